// The interfaces through which mesh producers (generators and modifiers)
// and their consumers meet.
//
//   IMeshListener   6323        every mesh consumer's "mesh" input gives it
//                               as its port data; also the type of every
//                               "mesh" output port
//   IMeshInput      960         the type of every "mesh" input port
//   IMeshModifier   0x35314C2E  identity of modifiers (no operations)
//   IMeshGenerator  451234      identity of generators (no operations)
//
// The materials themselves belong to the rendering core, which sits above
// this library; producers compare port types with the material output type
// (734523) and hear a material's change notices through IMaterialListener
// (node/material_listener.h), the one interface the materials call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "node/guid.h"
#include "node/material_listener.h"
#include "node/scene_interfaces.h"
#include "platform/unknown.h"

class IMeshListener : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IMeshListener)

  // A source's output changed. data is the source's mesh, flags its whole
  // dirty word, so change bits gather down the graph.
  virtual void on_input_changed(void* data, uint32_t flags) = 0;
  // Bytes held by the channels the listener's own output mesh owns.
  virtual size_t get_memory_size() = 0;

 protected:
  ~IMeshListener() = default;
};

struct IMeshInput {
  HALVREN_INTERFACE_ID(iid, interface_key::IMeshInput)
};

struct IMeshModifier {
  HALVREN_INTERFACE_ID(iid, interface_key::IMeshModifier)
};

struct IMeshGenerator {
  HALVREN_INTERFACE_ID(iid, interface_key::IMeshGenerator)
};

// The type of material output ports (the render core's material port type).
// Every generator's "material" input is typed with material_interface_id
// (node/scene_interfaces.h).
inline const GUID& material_port_type_id() {
  static const GUID id = make_interface_id(interface_key::IMaterialPortType);
  return id;
}
