// The class table as the program registers it at start-up: every row's key,
// class name, display name and category, creation by key and by name, and
// the identifier family of the class made. The rows are written out here
// on their own, not read from the registry's tables, so that a row changed
// there, a creator filed under a mistyped key or a class answering the
// wrong identifier fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "app/app_classes.h"
#include "node/guid.h"
#include "node/node.h"
#include "node/registry/class_registry.h"
#include "support/scene/scene_stand_ins.h"

namespace {

// The first three words of a class identifier; the last is the class key.
struct Family {
  // Each word is compared with the same word of the created class's GUID; the fourth word is
  // checked against the row's key instead.
  uint32_t w0, w1, w2;
};
// The family most rows use; rows differ from each other only in the key that fills the fourth
// word.
constexpr Family kClass{0x08CB5A6E, 0x3B1143E5, 0x961441DE};
// kSpinner and kGlyph share their third word and differ in the first two, so checking all three
// words tells the two families apart.
constexpr Family kSpinner{123123, 12314512, 125123};   // the drop box and the spinners
constexpr Family kGlyph{125123, 19314512, 125123};     // blit grids and render rectangles
constexpr Family kPhysical{2, 23, 1231};               // the physical render instances
constexpr Family kZero{0, 0, 0};                       // the render instance and the mesh instance

// One expected registry entry, written out by hand. The key serves both as the lookup key and as
// the last GUID word of the class it creates.
struct Row {
  // Must be unique across all rows; the test rejects a repeat through the std::set of keys.
  uint32_t key;
  // Compared with strcmp to the descriptor's name and to the created node's get_class_name(), and
  // used as the key for find_by_name and create_by_name.
  const char* class_name;
  // Unlike the key, a display name may repeat across rows: "Mesh Group" is the display name of
  // both CMeshGroup and CObjectRecipe.
  const char* display_name;
  // Checked twice, once on the descriptor and once through get_category(key), so the two lookups
  // must agree.
  uint32_t category;
  // Combined with key to form the full expected GUID, e.g. CDropBox expects {123123, 12314512,
  // 125123, 901287}.
  Family family;
};

// clang-format off
const Row kRows[] = {
    // Registered first: GUI, style, glyph and font classes.
    {7345123, "CBackView", "Background View", 41, kClass},
    {51235123, "CBorderContainer", "Border Container", 41, kClass},
    {15123512, "CButton", "Button", 41, kClass},
    {901287, "CDropBox", "List drop box", 41, kSpinner},
    {6126511, "CEditTextBox", "Text editing widget", 41, kClass},
    {8912512, "CIconView", "Icon view", 41, kClass},
    {8912513, "CListView", "List view", 41, kClass},
    {8912514, "CMenu", "Menu", 41, kClass},
    {504, "CNumBoxf", "Floating point number spinner", 41, kSpinner},
    {503, "CNumBoxi", "Integer point number spinner", 41, kSpinner},
    {8912518, "CRollDown", "Roll Down", 41, kClass},
    {51239034, "CScrollBar", "Scroll Bar", 41, kClass},
    {8912520, "CScrollable", "Scrollable view", 41, kClass},
    {8912890, "CScrollContainer", "Scroll Container", 41, kClass},
    {8917512, "CSimpleLabel", "Label", 41, kClass},
    {8912812, "CTabBox", "Tab box", 41, kClass},
    {8942512, "CToolBar", "Tool bar", 41, kClass},
    {8912517, "CTreeView", "List view", 41, kClass},
    {9012412, "CViewGroup", "View Group", 41, kClass},
    {9012415, "CViewGroupOverlapped", "View Group Overlaped", 41, kClass},
    {8974323, "C3DView", "3D View", 41, kClass},
    {87800234, "CTable", "Table", 41, kClass},
    {87800232, "CRow", "Table Row", 41, kClass},
    {87800233, "CCell", "Table Cell", 41, kClass},
    {87800231, "CBaseStyle", "Table Style", 48, kClass},
    {87800239, "CSimpleButtonStyle", "Simple Button Style", 48, kClass},
    {3349240, "CRenderBlitGrid3x3", "CRenderBlitGrid3x3", 49, kGlyph},
    {5349279, "CRenderBlitGrid3x1f", "CRenderBlitGrid3x1f", 49, kGlyph},
    {53423889, "CRenderBlitGrid1x3f", "CRenderBlitGrid1x3f", 49, kGlyph},
    {4341239, "CRenderRect", "CRenderRect", 49, kGlyph},
    {2341239, "CRenderRectSimple", "CRenderRectSimple", 49, kGlyph},
    {512354123, "CFont", "font", 49, kClass},
    // Registered second, after the interface types and the "modifiers" category.
    {516, "CFrustumSelection", "frustum selection", 16, kClass},
    {519, "CClickSelection", "click selection", 16, kClass},
    {513, "CCircleSelection", "circle selection", 16, kClass},
    {514, "CPolygonSelection", "polygon selection", 16, kClass},
    {512, "CRectSelection", "rectangle selection", 16, kClass},
    {518, "CClearSelection", "clear selection", 16, kClass},
    {141, "CAlignVertices", "align vertices to cube", 1, kClass},
    {134, "CApplyMaterial", "Apply material", 1, kClass},
    {124, "CAssignSmoothGroup", "Assign smooth group", 1, kClass},
    {132, "CCopyPolygons", "Polygon extrude", 1, kClass},
    {133, "CDeleteElements", "Delete elements", 1, kClass},
    {131, "CDetach", "Detach selection", 1, kClass},
    {152, "CSelectAll", "Select all", 1, kClass},
    {111, "CExtrude", "Extrude", 1, kClass},
    {139, "CFlipNormals", "Flip normals", 1, kClass},
    {138, "CInflate", "Inflate", 1, kClass},
    {135, "CVertexMerge", "Vertex merge", 1, kClass},
    {127, "CMeshSmooth", "Mesh smooth", 1, kClass},
    {136, "CPlugHole", "plug hole", 1, kClass},
    {112, "CPolygonExtrude", "Polygon extrude", 1, kClass},
    {102, "CRotate", "Rotate", 1, kClass},
    {103, "CScale", "Scale", 1, kClass},
    {101, "CStretch", "Stretch", 1, kClass},
    {100, "CSelectionCache", "Selection cache", 1, kClass},
    {128, "CSubdivide", "Subdivide", 1, kClass},
    {150, "CSubdivideSmooth", "Smooth subdivide", 1, kClass},
    {140, "CTextureNoise", "Texture noise", 1, kClass},
    {143, "CTranslate", "Translate", 1, kClass},
    {120, "CUVCube", "UV Cube", 1, kClass},
    {119, "CUVPlane", "UV Plane", 1, kClass},
    {129, "CTriangulate", "Triangulate", 1, kClass},
    {74, "CConeGenerator", "Cone", 2, kClass},
    {72, "CGridGenerator", "Grid", 2, kClass},
    {71, "CCubeGenerator", "Cube", 2, kClass},
    {73, "CCylinderGenerator", "Cylinder", 2, kClass},
    {78, "CPolygonGenerator", "Polygon", 2, kClass},
    {75, "CSphereGenerator", "Sphere", 2, kClass},
    {69, "CSquareGenerator", "Square", 2, kClass},
    {70, "CSuperEllipsoidGenerator", "Regular Polygon", 2, kClass},
    {94, "CTetrahedronGenerator", "Tetrahedron", 2, kClass},
    {95, "COctahedronGenerator", "Octahedron", 2, kClass},
    {99, "CDodecahedronGenerator", "Dodecahedron", 2, kClass},
    {96, "CIcosahedronGenerator", "Icosahedron", 2, kClass},
    {80, "CTorusGenerator", "Torus", 2, kClass},
    {77, "CRegularPolygonGenerator", "Regular Polygon", 2, kClass},
    {5, "CMeshGroup", "Mesh Group", 40, kClass},
    {702, "CObjectRecipe", "Mesh Group", 256, kClass},
    {803, "CRenderInstance", "Render Instance", 40, kZero},
    {17, "CMeshRenderInstance", "Mesh Render Instance", 40, kZero},
    {12354123, "CPhysicalRenderInstance", "Dynamic Physical Render Instance", 40, kPhysical},
    {12359123, "CStaticPhysicalRenderInstance", "Static Physical Render Instance", 40, kPhysical},
    {2, "CTransform", "Mesh render instance", 40, kClass},
    {13, "CCamera", "Camera", 40, kClass},
    {7, "CCursor", "Cursor", 8, kClass},
    {6, "CStretchManipulator", "Stretch manipulator", 8, kClass},
    {5002, "CSimpleTextureMaterial", "Unlit textured material", 3, kClass},
    {30, "CSimpleLitMaterial", "Lit textured material", 3, kClass},
    {8023, "CFresnelLitMaterial", "Fresnel material", 3, kClass},
    {33, "CNormalMapMaterial", "Lit textured material", 3, kClass},
    {39, "CFlatMaterial", "Flat Lit textured material", 3, kClass},
    {34, "CWireFrameMaterial", "WireFrame material", 3, kClass},
    {31, "CToonMaterial", "Toon material", 3, kClass},
    {37, "CCombinationMaterial", "Combination material", 3, kClass},
    {32, "CLayeredMaterial", "Layered material", 3, kClass},
    {20, "CSnapGrid", "Snap grid", 9, kClass},
    {14, "CPointLight", "Point light", 7, kClass},
    {15, "CDirectionalLight", "Directional light", 7, kClass},
    {501, "CEnvironmentMap", "Environment Map", 7, kClass},
    {50, "CPalette", "Palette", 5, kClass},
    {47, "CIndexedTexture", "Indexed Texture", 4, kClass},
    {40, "CTexture", "Texture", 4, kClass},
    {170, "CCircularGradientTexture", "Linear Gradient Texture", 4, kClass},
    {49, "CGradientTexture", "Linear Gradient Texture", 4, kClass},
    {41, "CPerlinTexture", "Perlin Texture", 4, kClass},
    {512412, "CPictureHook", "Picture hook", 40, kClass},
    {1512383, "CPictureHookGroup", "Picture hook group", 40, kClass},
    {1512384, "CPictureWall", "Picture wall", 40, kClass},
    {300, "CGenericRenderInstance", "Generic render instance", 40, kClass},
    {21, "CGlobalFog", "Global Fog", 40, kClass},
    {8974328, "CGlyphShapeCollection", "Glyph Shape Colleciton", 256, kClass},
    {8974330, "CList", "Editable List", 256, kClass},
    {8974326, "CListElem", "List Elem", 256, kClass},
    {9292312, "CTextureList", "Texture list", 256, kClass},
    {301, "CRenderGroup", "Render Group", 40, kClass},
    {256, "CScene", "Scene", 40, kClass},
    {524123, "CBaseRedirect", "Base Redirect", 256, kClass},
    {210, "CParticleSystem", "Particle System", 40, kClass},
};
// clang-format on

class ClassTable : public ::testing::Test {
 protected:
  // Starting from an empty registry makes register_program_classes() see no rows from an earlier
  // test. A key left over from such a test would otherwise pass here without being registered
  // again.
  void SetUp() override { clear_registry(); }
  // Leaves the registry empty for whatever test runs next in the same binary.
  void TearDown() override { clear_registry(); }
};

// Each row goes through three routes: the descriptor found by key, the descriptor found by name,
// and a node created by key and by name. All of them must agree with the row.
TEST_F(ClassTable, EveryRowIsRegisteredAndCreatesItsClass) {
  // Guards the table itself: a row dropped or added here without updating this count fails before
  // any lookup. The count must change whenever a row is added or removed.
  ASSERT_EQ(std::size(kRows), 119u);
  // False when a subsystem filed a creator under a key no row has.
  EXPECT_TRUE(register_program_classes());

  // Holds the keys seen so far; insert().second is false the second time a key appears.
  std::set<uint32_t> keys;
  for (const Row& row : kRows) {
    // Every failure inside this iteration is reported with the row's class name attached.
    SCOPED_TRACE(row.class_name);
    EXPECT_TRUE(keys.insert(row.key).second) << "key listed twice";
    // A null result means nothing was filed under this key. ASSERT_NE then ends the whole test,
    // not only this row, so later rows go unchecked.
    const ClassDescriptor* descriptor = g_class_registry.find_by_key(row.key);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_STREQ(descriptor->class_name, row.class_name);
    EXPECT_STREQ(descriptor->display_name, row.display_name);
    EXPECT_EQ(descriptor->category, row.category);
    EXPECT_EQ(g_class_registry.get_category(row.key), row.category);
    // Compares pointers, so the name lookup must return the very entry the key lookup found, not a
    // copy with equal fields.
    EXPECT_EQ(g_class_registry.find_by_name(row.class_name), descriptor);

    // The creator filed under the key must build the class the row names. A creator filed under
    // the wrong key shows up as a mismatch at the get_class_name check.
    INode* by_key = g_class_registry.create_by_key(row.key);
    ASSERT_NE(by_key, nullptr) << "no creator";
    // The reference taken here is balanced by the Release call after the identifier checks.
    by_key->AddRef();
    EXPECT_STREQ(by_key->get_class_name(), row.class_name);
    // Checked word by word, so a failure points to the word that differs; w3 must equal the key
    // the node was created by.
    const GUID& id = by_key->get_class_id();
    EXPECT_EQ(id.w0, row.family.w0);
    EXPECT_EQ(id.w1, row.family.w1);
    EXPECT_EQ(id.w2, row.family.w2);
    EXPECT_EQ(id.w3, row.key);
    by_key->Release();

    // A second creation path, by name, which must produce a node with the same name and identifier
    // as creation by key.
    INode* by_name = g_class_registry.create_by_name(row.class_name);
    ASSERT_NE(by_name, nullptr);
    by_name->AddRef();
    EXPECT_STREQ(by_name->get_class_name(), row.class_name);
    // Here the whole GUID is compared in one call, built from the row's family words followed by
    // its key.
    EXPECT_TRUE(is_equal_guid(by_name->get_class_id(), GUID{row.family.w0, row.family.w1, row.family.w2, row.key}));
    by_name->Release();
  }
}

}  // namespace
