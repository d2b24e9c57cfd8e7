#include "mesh/mesh_classes.h"

#include "mesh/generators/parametric_generators.h"
#include "mesh/generators/platonic_generators.h"
#include "mesh/modifiers/transform_modifiers.h"
#include "mesh/modifiers/uv_modifiers.h"
#include "mesh/selection/selection_cache.h"
#include "mesh/modifiers/extrude_modifiers.h"
#include "mesh/modifiers/face_data_modifiers.h"
#include "mesh/modifiers/subdivide_modifiers.h"
#include "mesh/modifiers/topology_modifiers.h"
#include "mesh/modifiers/vertex_modifiers.h"
#include "mesh/producers/mesh_interfaces.h"
#include "mesh/tools/modelling_aids.h"
#include "mesh/tools/object_recipe.h"
#include "node/registry/class_registry.h"
#include "node/registry/registered_classes.h"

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

  // Selection tools, the selection cache and select-all.
  set_class_creator(512, &create_node_of<CRectSelection>);
  set_class_creator(513, &create_node_of<CCircleSelection>);
  set_class_creator(514, &create_node_of<CPolygonSelection>);
  set_class_creator(516, &create_node_of<CFrustumSelection>);
  set_class_creator(518, &create_node_of<CClearSelection>);
  set_class_creator(519, &create_node_of<CClickSelection>);
  set_class_creator(100, &create_node_of<CSelectionCache>);
  set_class_creator(152, &create_node_of<CSelectAll>);

  // Transform and UV projection modifiers.
  set_class_creator(101, &create_node_of<CStretch>);
  set_class_creator(102, &create_node_of<CRotate>);
  set_class_creator(103, &create_node_of<CScale>);
  set_class_creator(143, &create_node_of<CTranslate>);
  set_class_creator(138, &create_node_of<CInflate>);
  set_class_creator(119, &create_node_of<CUVPlane>);
  set_class_creator(120, &create_node_of<CUVCube>);

  // Recipe, snap grid and stretch manipulator.
  set_class_creator(702, &create_node_of<CObjectRecipe>);
  set_class_creator(20, &create_node_of<CSnapGrid>);
  set_class_creator(6, &create_node_of<CStretchManipulator>);

  // Topology, vertex, face-data, extrusion and subdivision modifiers.
  set_class_creator(133, &create_node_of<CDeleteElements>);
  set_class_creator(129, &create_node_of<CTriangulate>);
  set_class_creator(131, &create_node_of<CDetach>);
  set_class_creator(141, &create_node_of<CAlignVertices>);
  set_class_creator(127, &create_node_of<CMeshSmooth>);
  set_class_creator(136, &create_node_of<CPlugHole>);
  set_class_creator(135, &create_node_of<CVertexMerge>);
  set_class_creator(124, &create_node_of<CAssignSmoothGroup>);
  set_class_creator(134, &create_node_of<CApplyMaterial>);
  set_class_creator(139, &create_node_of<CFlipNormals>);
  set_class_creator(111, &create_node_of<CExtrude>);
  set_class_creator(112, &create_node_of<CPolygonExtrude>);
  set_class_creator(132, &create_node_of<CCopyPolygons>);
  set_class_creator(128, &create_node_of<CSubdivide>);
  set_class_creator(150, &create_node_of<CSubdivideSmooth>);
}
