/*
 * Registers the mesh subsystem's node classes with the registry. One function records the mesh
 * interface type, then hands a single table to set_class_creators. The table pairs numeric class
 * keys with create_node_of creators for the generator, selection, transform, UV, topology, vertex,
 * face-data, extrusion and subdivision classes, and for the recipe, snap grid and stretch
 * manipulator.
 */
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

// Returns only what set_class_creators reports for the whole table. The result of the interface
// registration is neither checked nor passed on.
bool register_mesh_classes() {
  // Runs before the creators are set. It pairs the listener key with the input key under the name
  // IMeshInput, and passes an empty string as the last field.
  register_interface_type({interface_key::IMeshListener, interface_key::IMeshInput, "IMeshInput", ""});
  // The table is grouped by kind of class, not sorted by key. Key 6 comes after 702, and 152 sits
  // among the selection entries. A new entry belongs in its kind's group, with a key not used
  // anywhere else in the list.
  return set_class_creators({
      // Generators.
      {69, &create_node_of<CSquareGenerator>},
      {70, &create_node_of<CSuperEllipsoidGenerator>},
      {71, &create_node_of<CCubeGenerator>},
      {72, &create_node_of<CGridGenerator>},
      {73, &create_node_of<CCylinderGenerator>},
      {74, &create_node_of<CConeGenerator>},
      {75, &create_node_of<CSphereGenerator>},
      {77, &create_node_of<CRegularPolygonGenerator>},
      {78, &create_node_of<CPolygonGenerator>},
      {80, &create_node_of<CTorusGenerator>},
      {94, &create_node_of<CTetrahedronGenerator>},
      {95, &create_node_of<COctahedronGenerator>},
      {96, &create_node_of<CIcosahedronGenerator>},
      {99, &create_node_of<CDodecahedronGenerator>},
      // Selection tools, the selection cache and select-all.
      {512, &create_node_of<CRectSelection>},
      {513, &create_node_of<CCircleSelection>},
      {514, &create_node_of<CPolygonSelection>},
      {516, &create_node_of<CFrustumSelection>},
      {518, &create_node_of<CClearSelection>},
      {519, &create_node_of<CClickSelection>},
      {100, &create_node_of<CSelectionCache>},
      {152, &create_node_of<CSelectAll>},
      // Transform and UV projection modifiers.
      {101, &create_node_of<CStretch>},
      {102, &create_node_of<CRotate>},
      {103, &create_node_of<CScale>},
      {143, &create_node_of<CTranslate>},
      {138, &create_node_of<CInflate>},
      {119, &create_node_of<CUVPlane>},
      {120, &create_node_of<CUVCube>},
      // Recipe, snap grid and stretch manipulator.
      {702, &create_node_of<CObjectRecipe>},
      {20, &create_node_of<CSnapGrid>},
      {6, &create_node_of<CStretchManipulator>},
      // Topology, vertex, face-data, extrusion and subdivision modifiers.
      {133, &create_node_of<CDeleteElements>},
      {129, &create_node_of<CTriangulate>},
      {131, &create_node_of<CDetach>},
      {141, &create_node_of<CAlignVertices>},
      {127, &create_node_of<CMeshSmooth>},
      {136, &create_node_of<CPlugHole>},
      {135, &create_node_of<CVertexMerge>},
      {124, &create_node_of<CAssignSmoothGroup>},
      {134, &create_node_of<CApplyMaterial>},
      {139, &create_node_of<CFlipNormals>},
      {111, &create_node_of<CExtrude>},
      {112, &create_node_of<CPolygonExtrude>},
      {132, &create_node_of<CCopyPolygons>},
      {128, &create_node_of<CSubdivide>},
      {150, &create_node_of<CSubdivideSmooth>},
  });
}
