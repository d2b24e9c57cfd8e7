// Selection tools, the cache and the transform and UV modifiers in
// documents: creatable by key and name, the XML form saved and loaded
// again, and one graph read from XML and from ".3d" giving the same output.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>

#include "mesh/mesh_classes.h"
#include "mesh/mesh_selection.h"
#include "mesh/modifiers/transform_modifiers.h"
#include "mesh/modifiers/uv_modifiers.h"
#include "mesh/selection/selection_cache.h"
#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/util/user_report.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "support/mesh/mesh_invariants.h"
#include "support/scene_bytes.h"
#include "support/scene/scene_stand_ins.h"

namespace {

// The 4 x 4 identity in the text form the documents read, used for both matrices of each swept
// shape.
const char* kIdentity = "m(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1)";

// Each test gets a freshly filled registry and its own log; the fixture holds at most one document
// reference, in document, and releases it before loading or reading another.
class SelectionDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_stand_ins();
    register_mesh_classes();
    register_node_classes();
    set_log_stream(&log);
  }
  // The document is released before clear_registry, while its classes are still registered, and
  // the log stream is detached before the log member is destroyed.
  void TearDown() override {
    drop();
    set_log_stream(nullptr);
    clear_registry();
  }
  // Any earlier document is released first; callers assert the result is non-null to catch a parse
  // that yields no document.
  CSceneDocument* load(const std::string& text) {
    drop();
    document = load_xml_scene_from_text(text.data(), text.size(), "test.orx");
    return document;
  }
  // The bytes go through a temporary file rewound to its start, because read_binary takes a FILE;
  // the document's one reference is the one drop releases. The read's outcome is judged by which
  // nodes can be found afterwards, not by a return value.
  CSceneDocument* read(const std::vector<uint8_t>& bytes) {
    drop();
    FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    document = new CSceneDocument;
    document->AddRef();
    document->read_binary(file);
    std::fclose(file);
    return document;
  }
  // Nulling after the release makes a second drop, such as TearDown after load, do nothing.
  void drop() {
    if (document) document->Release();
    document = nullptr;
  }
  // With no document loaded every UID gives null, so callers can test the result instead of the
  // document.
  INode* find(uint32_t uid) { return document ? document->find_node_by_uid(uid) : nullptr; }
  // One node's XML text, so the tests can search it or compare it as a string.
  static std::string xml_of(INode* node) {
    std::ostringstream out;
    write_xml_node(out, node, 1);
    return out.str();
  }

  std::ostringstream log;
  CSceneDocument* document = nullptr;
};

// Each pair is a class key and the name that key must create; both creation paths must work, the
// key's node must report that name and the id made from the key. Only the keys from 512 up are
// selection tools, so only they answer query_selection_tool.
TEST_F(SelectionDocumentTest, EveryClassIsCreatableByKeyAndName) {
  const std::pair<uint32_t, const char*> classes[] = {
      {512, "CRectSelection"}, {513, "CCircleSelection"}, {514, "CPolygonSelection"}, {516, "CFrustumSelection"},
      {518, "CClearSelection"}, {519, "CClickSelection"}, {100, "CSelectionCache"},   {152, "CSelectAll"},
      {101, "CStretch"},        {102, "CRotate"},         {103, "CScale"},            {143, "CTranslate"},
      {138, "CInflate"},        {119, "CUVPlane"},        {120, "CUVCube"}};
  for (auto [key, name] : classes) {
    INode* a = g_class_registry.create_by_key(key);
    INode* b = g_class_registry.create_by_name(name);
    ASSERT_NE(a, nullptr) << key;
    ASSERT_NE(b, nullptr) << name;
    // The references are taken after the null checks, so each node lives through its checks and is
    // destroyed by its Release.
    a->AddRef();
    b->AddRef();
    EXPECT_STREQ(a->get_class_name(), name);
    EXPECT_TRUE(is_equal_guid(a->get_class_id(), make_class_id(key)));
    EXPECT_EQ(key >= 512, query_selection_tool(a) != nullptr) << name;
    a->Release();
    b->Release();
  }
}

// The grid (2) feeds the cache (3), whose four tools are its children, in this order: rect,
// polygon, circle, frustum. The cache feeds CTranslate (4), which feeds CUVPlane (5). Nodes 6 to
// 9, 14 and 15 are unlinked and are there only for their attribute texts.
std::string graph_text() {
  std::string m = kIdentity;
  return "<orx><CScene id='1'>"
         "<CGridGenerator id='2' x_segs='2' y_segs='2' />"
         "<CSelectionCache id='3' mesh='get_node_from_uid(2)' fall_off_strength='0.25' >"
         "<CRectSelection id='10' boolop='0' elemtype='0' frustum_generator='frustum(rect(-0.25,-0.25,0.25,0.25)," +
         m + "," + m +
         ")' />"
         "<CPolygonSelection id='11' boolop='2' elemtype='0' "
         "frustum_generator='frustum(poly(p(0.5,0.5),p(0.75,0.5),p(0.75,0.25)),m(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1)," +
         m +
         ")' />"
         "<CCircleSelection id='12' boolop='2' elemtype='0' frustum_generator='frustum(ellipse(-3,-3,0.5,0.25)," + m +
         "," + m +
         ")' />"
         "<CFrustumSelection id='13' boolop='2' elemtype='0' "
         "frustum='frustum(plane(1,0,0,5),plane(0,1,0,5),plane(0,0,1,5),plane(-1,0,0,5),plane(0,-1,0,5),"
         "plane(0,0,-1,6))' />"
         "</CSelectionCache>"
         "<CTranslate id='4' mesh='get_node_from_uid(3)' translate='p(0,0,1)' />"
         "<CUVPlane id='5' mesh='get_node_from_uid(4)' lspacemat='m(2,0,0,0,0,2,0,0,0,0,1,0,0,0,0,1)' />"
         "<CRotate id='6' rotation='qt(0,0,0.6,0.8,1,2,3)' lspacemat='m(1,0,0,0,0,1,0,0,0,0,1,0,1,0,0,1)' />"
         "<CStretch id='7' target_bounds='box(-1,-1,-1,1,1,2)' />"
         "<CScale id='8' scale='v(2,3,4)' />"
         "<CInflate id='9' inflate='0.5' />"
         "<CSelectAll id='14' />"
         "<CUVCube id='15' />"
         "</CScene></orx>";
}

TEST_F(SelectionDocumentTest, XmlSaveAndLoadGiveTheSameTexts) {
  ASSERT_NE(load(graph_text()), nullptr);
  // Children keep the order of the text, so child 1 is the polygon and child 2 the circle.
  auto* cache = dynamic_cast<CSelectionCache*>(find(3));
  ASSERT_NE(cache, nullptr);
  ASSERT_EQ(cache->get_child_count(), 4u);
  EXPECT_EQ(cache->fall_off_strength(), 0.25f);
  auto* polygon = dynamic_cast<CPolygonSelection*>(cache->get_child(1));
  ASSERT_NE(polygon, nullptr);
  // Three points give three planes, one for each edge of the triangle.
  EXPECT_EQ(polygon->shape().points.size(), 3u);
  EXPECT_EQ(polygon->planes().size(), 3u);
  auto* circle = dynamic_cast<CCircleSelection*>(cache->get_child(2));
  EXPECT_EQ(circle->shape().centre_x, -3.0f);
  // The circle's text sets no far plane, so 3000 is the value a shape keeps when its text omits
  // it.
  EXPECT_EQ(circle->shape().far_plane, 3000.0f);

  // Only the prefixes up to the first matrix are matched; the matrices' exact number text is
  // checked by the whole-node comparison below.
  std::string cache_text = xml_of(cache);
  for (const char* piece : {"fall_off_strength='0.25'", "boolop='2'", "elemtype='0'",
                            "frustum_generator='frustum(rect(-0.25,-0.25,0.25,0.25)",
                            "frustum_generator='frustum(poly(p(0.5,0.5),p(0.75,0.5),p(0.75,0.25)),m(",
                            "frustum_generator='frustum(ellipse(-3,-3,0.5,0.25),m(", "frustum='frustum(plane(1,0,0,5)"})
    EXPECT_NE(cache_text.find(piece), std::string::npos) << piece << "\n" << cache_text;
  EXPECT_NE(xml_of(find(6)).find("rotation='qt(0,0,0.6,0.8,1,2,3)'"), std::string::npos);
  EXPECT_NE(xml_of(find(6)).find("lspacemat='m(1,0,0,0,0,1,0,0,0,0,1,0,1,0,0,1)'"), std::string::npos);
  EXPECT_NE(xml_of(find(7)).find("target_bounds='box(-1,-1,-1,1,1,2)'"), std::string::npos);
  EXPECT_NE(xml_of(find(8)).find("scale='v(2,3,4)'"), std::string::npos);
  EXPECT_NE(xml_of(find(4)).find("translate='p(0,0,1)'"), std::string::npos);
  EXPECT_NE(xml_of(find(9)).find("inflate='0.5'"), std::string::npos);

  // Every found node from 2 to 15 is written before and after a full save and reload; comparing
  // the two lists in order checks that saving and loading change no attribute text.
  std::vector<std::string> first;
  for (uint32_t uid = 2; uid <= 15; ++uid)
    if (INode* node = find(uid)) first.push_back(xml_of(node));
  std::ostringstream saved;
  write_xml_document(document, saved);
  ASSERT_NE(load(saved.str()), nullptr);
  std::vector<std::string> second;
  for (uint32_t uid = 2; uid <= 15; ++uid)
    if (INode* node = find(uid)) second.push_back(xml_of(node));
  EXPECT_EQ(first, second);
  // The tools are written inside the cache's text, not filed by UID.
  EXPECT_EQ(first.size(), 10u);
  // The cache, translate and UV plane outputs must still satisfy the mesh invariants after the
  // reload.
  for (uint32_t uid : {3u, 4u, 5u})
    EXPECT_TRUE(check_mesh_invariants(*static_cast<CMesh*>(find(uid)->get_output(0)))) << uid;
}

// The XML graph and a binary graph built by hand, with the same nodes, attributes and links, must
// give bit-equal positions and UVs.
TEST_F(SelectionDocumentTest, BinaryAndXmlGraphsGiveTheSameOutput) {
  const std::string m = kIdentity;
  const std::string text = "<orx><CScene id='1'>"
                           "<CGridGenerator id='2' x_segs='2' y_segs='2' />"
                           "<CSelectionCache id='3' mesh='get_node_from_uid(2)' fall_off_strength='0.25' >"
                           "<CRectSelection id='10' boolop='0' elemtype='0' "
                           "frustum_generator='frustum(rect(-0.25,-0.25,0.25,0.25)," +
                           m + "," + m +
                           ")' /></CSelectionCache>"
                           "<CTranslate id='4' mesh='get_node_from_uid(3)' translate='p(0,0,1)' />"
                           "<CUVPlane id='5' mesh='get_node_from_uid(4)' "
                           "lspacemat='m(2,0,0,0,0,2,0,0,0,0,1,0,0,0,0,1)' />"
                           "</CScene></orx>";
  ASSERT_NE(load(text), nullptr);
  // The positions and UVs are copied out now, because read() releases this document and its
  // meshes.
  auto* xml_out = static_cast<CMesh*>(find(5)->get_output(0));
  std::vector<Point3> positions(xml_out->positions->data(), xml_out->positions->data() + xml_out->get_vertex_count());
  std::vector<Point2> uvs;
  // One UV for each corner, looked up through the corner's UV index in channel 0.
  for (uint32_t c = 0; c < xml_out->get_corner_count(); ++c)
    uvs.push_back(xml_out->get_uv(0, xml_out->get_corner_uv_index(0, c)));
  // The middle vertex moved.
  float lifted = 0;
  for (const Point3& p : positions) lifted += p.z;
  // At least 1 rather than exactly 1, so a fall-off that also lifts neighbours part of the way
  // still passes.
  EXPECT_GE(lifted, 1.0f);

  // The records follow the XML node by node: UIDs 2 to 5, with keys 100, 143 and 119, which the
  // first test ties to CSelectionCache, CTranslate and CUVPlane.
  SceneBytes bytes;
  bytes.record(72, 0, 2).u32(2).u32(2);
  // The fall-off 0.25 matches the cache's XML attribute; the rectangle that follows has the same
  // four numbers as the XML rect.
  bytes.record(100, 0, 3).u32(1).f32(0.25f).u32(1).raw({0, 0, 0, 0});
  for (float f : {-0.25f, -0.25f, 0.25f, 0.25f}) bytes.f32(f);
  // i % 5 == 0 is true for i = 0, 5, 10 and 15, the diagonal of a 4 x 4, so both matrices are the
  // identity, as kIdentity is in the XML.
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 16; ++i) bytes.f32(i % 5 == 0 ? 1.0f : 0.0f);
  bytes.record(143, 0, 4).f32(0).f32(0).f32(1);
  bytes.record(119, 0, 5);
  // The same sixteen numbers as the UV plane's lspacemat in the XML.
  for (float f : {2.f, 0.f, 0.f, 0.f, 0.f, 2.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f}) bytes.f32(f);
  bytes.end();
  // The links 2 to 3, 3 to 4 and 4 to 5 take the place of the XML's mesh='get_node_from_uid(...)'
  // attributes.
  bytes.links(2, {{{3, 0}}}).links(3, {{{4, 0}}}).links(4, {{{5, 0}}});
  ASSERT_NE(read(bytes.bytes()), nullptr);
  // A missing node 5 means the read stopped early; the log holds the reason.
  ASSERT_NE(find(5), nullptr) << log.str();
  auto* binary_out = static_cast<CMesh*>(find(5)->get_output(0));
  // The counts must match before positions are compared index by index.
  ASSERT_EQ(binary_out->get_vertex_count(), positions.size());
  for (uint32_t v = 0; v < positions.size(); ++v) {
    // Exact equality: both graphs run the same operations on the same numbers, so any difference
    // shows the two readers disagree.
    EXPECT_EQ((*binary_out->positions)[v].z, positions[v].z) << v;
    EXPECT_EQ((*binary_out->positions)[v].x, positions[v].x) << v;
  }
  ASSERT_EQ(binary_out->get_corner_count(), uvs.size());
  for (uint32_t c = 0; c < uvs.size(); ++c) {
    Point2 uv = binary_out->get_uv(0, binary_out->get_corner_uv_index(0, c));
    EXPECT_EQ(uv.u, uvs[c].u) << c;
    EXPECT_EQ(uv.v, uvs[c].v) << c;
  }
  EXPECT_TRUE(check_mesh_invariants(*binary_out));
}

// Lassos of 800 and 1,600 points with a soft fall-off over a sphere of
// 700 x 700 segments are ordinary work (the lasso stops most points at one
// of its first planes; the fall-off tests half a million points against
// its planes) and select as they would with no bound at all. Here about a
// thirty-second of it: a sphere of 125 x 125 segments under a thirty-second
// of the bound.
TEST_F(SelectionDocumentTest, LassosOverALargeSphereSelectAsWithNoBound) {
  // One run's per-vertex selection bits and weights, and the notices it raised.
  struct Outcome {
    std::vector<bool> selected;
    std::vector<float> weights;
    std::vector<std::string> notices;
  };
  // Builds a lasso of the given number of points on a circle of radius 0.3 and selects with the
  // given work limit. For k = 0 the text is "p(0.30000,-0.00000)", and later points are prefixed
  // with a comma. The limit is restored before any early return, so later runs start from the
  // default.
  auto select = [&](int points, uint64_t limit) {
    std::string poly;
    char point[48];
    for (int k = 0; k < points; ++k) {
      const double angle = 2 * std::numbers::pi * k / points;
      // Clockwise, as a lasso drawn on the screen is (y down).
      std::snprintf(point, sizeof point, "%sp(%.5f,%.5f)", k ? "," : "", 0.3 * std::cos(angle), -0.3 * std::sin(angle));
      poly += point;
    }
    // Emptying the notices first leaves only this run's notices in outcome.notices.
    take_notices();
    set_selection_work_limit(limit);
    load("<orx><CSphereGenerator id='1' segments='125' slices='125' />"
         "<CSelectionCache id='2' mesh='get_node_from_uid(1)' fall_off_strength='0.5'>"
         "<CPolygonSelection id='3' boolop='0' elemtype='0' frustum_generator='frustum(poly(" +
         poly + "))' /></CSelectionCache></orx>");
    Outcome outcome;
    const auto* mesh = static_cast<CMesh*>(find(2)->get_output(0));
    set_selection_work_limit(kDefaultSelectionWorkLimit);
    // No mesh or no selection gives an empty outcome, which the size assertion below then rejects.
    if (!mesh || !mesh->get_selection()) return outcome;
    for (uint32_t v = 0; v < mesh->get_vertex_count(); ++v) {
      outcome.selected.push_back(mesh->get_selection()->vertices.get_bit(v));
      outcome.weights.push_back(mesh->get_selection()->get_weight(v));
    }
    outcome.notices = take_notices();
    return outcome;
  };
  for (int points : {800, 1600}) {
    SCOPED_TRACE(points);
    const Outcome unbounded = select(points, UINT64_MAX);
    // The threshold only confirms that the whole sphere was selected against.
    ASSERT_GT(unbounded.selected.size(), 15000u);
    const auto selected = std::count(unbounded.selected.begin(), unbounded.selected.end(), true);
    EXPECT_GT(selected, 100);
    // The weights strictly between 0 and 1 form the fall-off rim, which must be wider than the
    // hard selection.
    EXPECT_GT(std::count_if(unbounded.weights.begin(), unbounded.weights.end(), [](float w) { return w > 0 && w < 1; }),
              selected)
        << "the fall-off weighs a rim wider than the selection";
    // At a thirty-second of the default limit the run must raise no notice and give exactly the
    // same bits and weights as the unbounded run.
    const Outcome bounded = select(points, kDefaultSelectionWorkLimit / 32);
    EXPECT_TRUE(bounded.notices.empty()) << bounded.notices.front();
    EXPECT_EQ(bounded.selected, unbounded.selected);
    EXPECT_EQ(bounded.weights, unbounded.weights);
  }
}

}  // namespace
