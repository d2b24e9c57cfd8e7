/*
 * Holds the two fixed row tables of widget and node classes and turns them into ClassDescriptor
 * registrations. The tables are mutable: set_class_creator and set_class_creators patch creators
 * into the rows in place, and the creators are read only when register_widget_classes or
 * register_node_classes copies each row, so a creator set after its table was registered never
 * reaches the registry. register_node_classes fills the interface-type table and records category
 * 1 before the node rows, because register_class lists a key under its category only when that
 * category is already recorded.
 */
#include "node/registry/registered_classes.h"

#include <new>

#include "node/document/base_redirect.h"
#include "node/util/log.h"

namespace {

// clang-format off
RegisteredClassRow g_widget_rows[] = {
    {7345123, "CBackView", "Background View", 41, nullptr},
    {51235123, "CBorderContainer", "Border Container", 41, nullptr},
    {15123512, "CButton", "Button", 41, nullptr},
    {901287, "CDropBox", "List drop box", 41, nullptr},
    {6126511, "CEditTextBox", "Text editing widget", 41, nullptr},
    {8912512, "CIconView", "Icon view", 41, nullptr},
    {8912513, "CListView", "List view", 41, nullptr},
    {8912514, "CMenu", "Menu", 41, nullptr},
    {504, "CNumBoxf", "Floating point number spinner", 41, nullptr},
    {503, "CNumBoxi", "Integer point number spinner", 41, nullptr},
    {8912518, "CRollDown", "Roll Down", 41, nullptr},
    {51239034, "CScrollBar", "Scroll Bar", 41, nullptr},
    {8912520, "CScrollable", "Scrollable view", 41, nullptr},
    {8912890, "CScrollContainer", "Scroll Container", 41, nullptr},
    {8917512, "CSimpleLabel", "Label", 41, nullptr},
    {8912812, "CTabBox", "Tab box", 41, nullptr},
    {8942512, "CToolBar", "Tool bar", 41, nullptr},
    {8912517, "CTreeView", "List view", 41, nullptr},
    {9012412, "CViewGroup", "View Group", 41, nullptr},
    {9012415, "CViewGroupOverlapped", "View Group Overlaped", 41, nullptr},
    {8974323, "C3DView", "3D View", 41, nullptr},
    {87800234, "CTable", "Table", 41, nullptr},
    {87800232, "CRow", "Table Row", 41, nullptr},
    {87800233, "CCell", "Table Cell", 41, nullptr},
    {87800231, "CBaseStyle", "Table Style", 48, nullptr},
    {87800239, "CSimpleButtonStyle", "Simple Button Style", 48, nullptr},
    {3349240, "CRenderBlitGrid3x3", "CRenderBlitGrid3x3", 49, nullptr},
    {5349279, "CRenderBlitGrid3x1f", "CRenderBlitGrid3x1f", 49, nullptr},
    {53423889, "CRenderBlitGrid1x3f", "CRenderBlitGrid1x3f", 49, nullptr},
    {4341239, "CRenderRect", "CRenderRect", 49, nullptr},
    {2341239, "CRenderRectSimple", "CRenderRectSimple", 49, nullptr},
    {512354123, "CFont", "font", 49, nullptr},
};

// The registry indexes only key and class name, so rows may share a display name; the first row to
// register a key or name keeps it. Only CBaseRedirect has a creator here; every other row starts
// with null and gets one through set_class_creator.
RegisteredClassRow g_node_rows[] = {
    {516, "CFrustumSelection", "frustum selection", 16, nullptr},
    {519, "CClickSelection", "click selection", 16, nullptr},
    {513, "CCircleSelection", "circle selection", 16, nullptr},
    {514, "CPolygonSelection", "polygon selection", 16, nullptr},
    {512, "CRectSelection", "rectangle selection", 16, nullptr},
    {518, "CClearSelection", "clear selection", 16, nullptr},
    {141, "CAlignVertices", "align vertices to cube", 1, nullptr},
    {134, "CApplyMaterial", "Apply material", 1, nullptr},
    {124, "CAssignSmoothGroup", "Assign smooth group", 1, nullptr},
    {132, "CCopyPolygons", "Polygon extrude", 1, nullptr},
    {133, "CDeleteElements", "Delete elements", 1, nullptr},
    {131, "CDetach", "Detach selection", 1, nullptr},
    {152, "CSelectAll", "Select all", 1, nullptr},
    {111, "CExtrude", "Extrude", 1, nullptr},
    {139, "CFlipNormals", "Flip normals", 1, nullptr},
    {138, "CInflate", "Inflate", 1, nullptr},
    {135, "CVertexMerge", "Vertex merge", 1, nullptr},
    {127, "CMeshSmooth", "Mesh smooth", 1, nullptr},
    {136, "CPlugHole", "plug hole", 1, nullptr},
    {112, "CPolygonExtrude", "Polygon extrude", 1, nullptr},
    {102, "CRotate", "Rotate", 1, nullptr},
    {103, "CScale", "Scale", 1, nullptr},
    {101, "CStretch", "Stretch", 1, nullptr},
    {100, "CSelectionCache", "Selection cache", 1, nullptr},
    {128, "CSubdivide", "Subdivide", 1, nullptr},
    {150, "CSubdivideSmooth", "Smooth subdivide", 1, nullptr},
    {140, "CTextureNoise", "Texture noise", 1, nullptr},
    {143, "CTranslate", "Translate", 1, nullptr},
    {120, "CUVCube", "UV Cube", 1, nullptr},
    {119, "CUVPlane", "UV Plane", 1, nullptr},
    {129, "CTriangulate", "Triangulate", 1, nullptr},
    {74, "CConeGenerator", "Cone", 2, nullptr},
    {72, "CGridGenerator", "Grid", 2, nullptr},
    {71, "CCubeGenerator", "Cube", 2, nullptr},
    {73, "CCylinderGenerator", "Cylinder", 2, nullptr},
    {78, "CPolygonGenerator", "Polygon", 2, nullptr},
    {75, "CSphereGenerator", "Sphere", 2, nullptr},
    {69, "CSquareGenerator", "Square", 2, nullptr},
    {70, "CSuperEllipsoidGenerator", "Regular Polygon", 2, nullptr},
    {94, "CTetrahedronGenerator", "Tetrahedron", 2, nullptr},
    {95, "COctahedronGenerator", "Octahedron", 2, nullptr},
    {99, "CDodecahedronGenerator", "Dodecahedron", 2, nullptr},
    {96, "CIcosahedronGenerator", "Icosahedron", 2, nullptr},
    {80, "CTorusGenerator", "Torus", 2, nullptr},
    {77, "CRegularPolygonGenerator", "Regular Polygon", 2, nullptr},
    {5, "CMeshGroup", "Mesh Group", 40, nullptr},
    {702, "CObjectRecipe", "Mesh Group", 256, nullptr},
    {803, "CRenderInstance", "Render Instance", 40, nullptr},
    {17, "CMeshRenderInstance", "Mesh Render Instance", 40, nullptr},
    {12354123, "CPhysicalRenderInstance", "Dynamic Physical Render Instance", 40, nullptr},
    {12359123, "CStaticPhysicalRenderInstance", "Static Physical Render Instance", 40, nullptr},
    {2, "CTransform", "Mesh render instance", 40, nullptr},
    {13, "CCamera", "Camera", 40, nullptr},
    {7, "CCursor", "Cursor", 8, nullptr},
    {6, "CStretchManipulator", "Stretch manipulator", 8, nullptr},
    {5002, "CSimpleTextureMaterial", "Unlit textured material", 3, nullptr},
    {30, "CSimpleLitMaterial", "Lit textured material", 3, nullptr},
    {8023, "CFresnelLitMaterial", "Fresnel material", 3, nullptr},
    {33, "CNormalMapMaterial", "Lit textured material", 3, nullptr},
    {39, "CFlatMaterial", "Flat Lit textured material", 3, nullptr},
    {34, "CWireFrameMaterial", "WireFrame material", 3, nullptr},
    {31, "CToonMaterial", "Toon material", 3, nullptr},
    {37, "CCombinationMaterial", "Combination material", 3, nullptr},
    {32, "CLayeredMaterial", "Layered material", 3, nullptr},
    {20, "CSnapGrid", "Snap grid", 9, nullptr},
    {14, "CPointLight", "Point light", 7, nullptr},
    {15, "CDirectionalLight", "Directional light", 7, nullptr},
    {501, "CEnvironmentMap", "Environment Map", 7, nullptr},
    {50, "CPalette", "Palette", 5, nullptr},
    {47, "CIndexedTexture", "Indexed Texture", 4, nullptr},
    {40, "CTexture", "Texture", 4, nullptr},
    {170, "CCircularGradientTexture", "Linear Gradient Texture", 4, nullptr},
    {49, "CGradientTexture", "Linear Gradient Texture", 4, nullptr},
    {41, "CPerlinTexture", "Perlin Texture", 4, nullptr},
    {512412, "CPictureHook", "Picture hook", 40, nullptr},
    {1512383, "CPictureHookGroup", "Picture hook group", 40, nullptr},
    {1512384, "CPictureWall", "Picture wall", 40, nullptr},
    {300, "CGenericRenderInstance", "Generic render instance", 40, nullptr},
    {21, "CGlobalFog", "Global Fog", 40, nullptr},
    {8974328, "CGlyphShapeCollection", "Glyph Shape Colleciton", 256, nullptr},
    {8974330, "CList", "Editable List", 256, nullptr},
    {8974326, "CListElem", "List Elem", 256, nullptr},
    {9292312, "CTextureList", "Texture list", 256, nullptr},
    {301, "CRenderGroup", "Render Group", 40, nullptr},
    {256, "CScene", "Scene", 40, nullptr},
    {524123, "CBaseRedirect", "Base Redirect", 256, &create_base_redirect},
    {210, "CParticleSystem", "Particle System", 40, nullptr},
};
// clang-format on

const InterfaceTypeRecord g_interface_type_rows[] = {
    {23112, 12512, "IList", ""},
    {9123123, 23512, "IGlyphCollection", ""},
    {7904324, 7904323, "IGlyph", ""},
    {12412, 85123, "tessaline::ITexture", ""},
    {12412, 12413, "tessaline::IPalette", ""},
    {734523, 734522, "tessaline::IMaterial", ""},
    {1512312, 514, "INode", ""},
};

// Copies each row into a fresh descriptor at call time, so the creator registered is whatever the
// row holds at that moment.
void register_rows(const RegisteredClassRow* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    ClassDescriptor d;
    d.key = rows[i].key;
    d.class_name = rows[i].class_name;
    d.display_name = rows[i].display_name;
    d.creator = rows[i].creator;
    d.category = rows[i].category;
    g_class_registry.register_class(d);
  }
}
}  // namespace

const RegisteredClassRow* widget_class_rows(size_t* count) {
  // The element count comes from the array's size at compile time; count may be null when only the
  // pointer is wanted.
  if (count) *count = sizeof g_widget_rows / sizeof g_widget_rows[0];
  return g_widget_rows;
}

const RegisteredClassRow* node_class_rows(size_t* count) {
  if (count) *count = sizeof g_node_rows / sizeof g_node_rows[0];
  return g_node_rows;
}

bool set_class_creator(uint32_t key, ClassCreator creator) {
  bool found = false;
  // Both tables are scanned in full and every row with the key is updated, so a key present in
  // both tables gets the creator in each; found records whether any row matched.
  for (RegisteredClassRow& row : g_widget_rows)
    if (row.key == key) row.creator = creator, found = true;
  for (RegisteredClassRow& row : g_node_rows)
    if (row.key == key) row.creator = creator, found = true;
  if (!found) log_line() << "No class row has the key " << key << "; its creator is not registered";
  return found;
}

bool set_class_creators(std::initializer_list<ClassCreatorEntry> entries) {
  bool all = true;
  // set_class_creator is evaluated before && all, so every entry is applied and logged even after
  // a failure; for entries A (has a row), B (none), C (has a row), A and C are filled, B is
  // logged, and the result is false.
  for (const ClassCreatorEntry& entry : entries) all = set_class_creator(entry.key, entry.creator) && all;
  return all;
}

// No category is added here, so widget rows join a category's class_keys only if add_category ran
// for that id beforehand.
void register_widget_classes() { register_rows(g_widget_rows, sizeof g_widget_rows / sizeof g_widget_rows[0]); }

void register_node_classes() {
  // Interface types go in first; a key registered earlier keeps its earlier record.
  for (const InterfaceTypeRecord& record : g_interface_type_rows) register_interface_type(record);
  // Zero-terminated, because add_category reads up to the first zero; the single entry becomes the
  // category's interface key list.
  static const uint32_t modifier_interfaces[] = {514, 0};
  // Must precede register_rows so rows with category 1 are appended to this category's class_keys;
  // nothing is added if id 1 is listed already.
  g_class_registry.add_category(1, "modifiers", "Mesh modification nodes", modifier_interfaces);
  register_rows(g_node_rows, sizeof g_node_rows / sizeof g_node_rows[0]);
}
