// IMaterialListener: what a material calls on the input data of its
// consumers when something that changes its drawing changed under it (a
// texture it draws finished loading). Consumers answer it under the
// material output type.
//
// Declared in the node library rather than beside the materials so that
// every library above this one can listen: the mesh producers (a generator's
// "material" input, the material modifier's) sit below the rendering core,
// which only ever asks for this one interface.
#pragma once

#include "node/guid.h"
#include "platform/unknown.h"

namespace tessaline {
class IMaterial;
}

class IMaterialListener : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IMaterialPortType)

  virtual void on_material_changed(tessaline::IMaterial* material) = 0;

 protected:
  ~IMaterialListener() = default;
};
