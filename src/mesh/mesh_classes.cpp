#include "mesh/mesh_classes.h"

#include "mesh/producers/mesh_interfaces.h"
#include "node/class_registry.h"
#include "node/registered_classes.h"

void register_mesh_classes() {
  register_interface_type({interface_key::IMeshListener, interface_key::IMeshInput, "IMeshInput", ""});
}
