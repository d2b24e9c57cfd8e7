#include "mesh/mesh_classes.h"

#include "mesh/generators/parametric_generators.h"
#include "mesh/generators/platonic_generators.h"
#include "mesh/producers/mesh_interfaces.h"
#include "node/class_registry.h"
#include "node/registered_classes.h"

void register_mesh_classes() {
  register_interface_type({interface_key::IMeshListener, interface_key::IMeshInput, "IMeshInput", ""});

  // Generators.
  set_class_creator(69, &create_node_of<CSquareGenerator>);
  set_class_creator(70, &create_node_of<CSuperEllipsoidGenerator>);
  set_class_creator(71, &create_node_of<CCubeGenerator>);
  set_class_creator(72, &create_node_of<CGridGenerator>);
  set_class_creator(73, &create_node_of<CCylinderGenerator>);
  set_class_creator(74, &create_node_of<CConeGenerator>);
  set_class_creator(75, &create_node_of<CSphereGenerator>);
  set_class_creator(77, &create_node_of<CRegularPolygonGenerator>);
  set_class_creator(78, &create_node_of<CPolygonGenerator>);
  set_class_creator(80, &create_node_of<CTorusGenerator>);
  set_class_creator(94, &create_node_of<CTetrahedronGenerator>);
  set_class_creator(95, &create_node_of<COctahedronGenerator>);
  set_class_creator(96, &create_node_of<CIcosahedronGenerator>);
  set_class_creator(99, &create_node_of<CDodecahedronGenerator>);
}
