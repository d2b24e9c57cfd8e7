// The fifteen topology, vertex, face-data, extrusion and subdivision
// modifiers as nodes: creation, change bits, records, the XML form, output
// size limits, selections left from an earlier apply, hostile shapes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

#include "mesh/mesh_classes.h"
#include "mesh/modifiers/extrude_modifiers.h"
#include "mesh/modifiers/face_data_modifiers.h"
#include "mesh/modifiers/modifier_fixtures.h"
#include "mesh/modifiers/subdivide_modifiers.h"
#include "mesh/modifiers/topology_modifiers.h"
#include "mesh/modifiers/vertex_modifiers.h"
#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/util/user_report.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "support/mesh/mesh_invariants.h"
#include "support/mesh/mesh_stand_ins.h"
#include "support/scene_bytes.h"
#include "support/scene/scene_stand_ins.h"

using namespace modifier_test;

namespace {

// One row per modifier class: its registry key and name, the flags a consumer should receive, and
// which input carries its parameter.
struct ClassRow {
  uint32_t key;
  const char* name;
  uint32_t mask;        // dirty_mask (0): links and source notices
  uint32_t parameter;   // bits a parameter change ORs (0: no parameter)
  uint32_t input;       // that parameter's input index
};

// Fifteen rows, one per class; the keys are shared with the record and limit tests below.
const ClassRow kClasses[] = {
    {133, "CDeleteElements", 0x73, 0, 0},     {129, "CTriangulate", 0x73, 0x73, 1},
    {131, "CDetach", 0x73, 0, 0},             {141, "CAlignVertices", 3, 0, 0},
    {127, "CMeshSmooth", 3, 3, 1},            {136, "CPlugHole", 0x72, 0, 0},
    {135, "CVertexMerge", 0x73, 0x73, 1},     {124, "CAssignSmoothGroup", 0x10, 0x10, 1},
    {134, "CApplyMaterial", 0x7A, 0, 0},      {139, "CFlipNormals", 0x73, 0, 0},
    {111, "CExtrude", 0xE0000073, 0xE0000003, 2}, {112, "CPolygonExtrude", 0xE0000073, 0xE0000003, 3},
    {132, "CCopyPolygons", 0xE0000073, 0xE0000073, 1}, {128, "CSubdivide", 0x73, 0x73, 2},
    {150, "CSubdivideSmooth", 3, 3, 1}};

class ModifierDocumentTest : public ::testing::Test {
 protected:
  // The registry is rebuilt before each test, and log lines go into `log` so tests can search
  // them.
  void SetUp() override {
    reset_registry_with_stand_ins();
    register_mesh_classes();
    register_node_classes();
    register_mesh_stand_ins();
    set_log_stream(&log);
  }
  // The document is released while the registry still exists. The output limit is restored because
  // one test lowers it.
  void TearDown() override {
    drop();
    set_log_stream(nullptr);
    clear_registry();
    set_mesh_output_limit(kDefaultMeshOutputLimit);
  }
  // Writes only the first `size` bytes (none when size is 0), so cut prefixes can be read. The
  // AddRef here is matched by drop.
  CSceneDocument* read(const std::vector<uint8_t>& bytes, size_t size) {
    drop();
    FILE* file = std::tmpfile();
    if (size) std::fwrite(bytes.data(), 1, size, file);
    std::rewind(file);
    document = new CSceneDocument;
    document->AddRef();
    document->read_binary(file);
    std::fclose(file);
    return document;
  }
  CSceneDocument* load(const std::string& text) {
    drop();
    document = load_xml_scene_from_text(text.data(), text.size(), "test.orx");
    return document;
  }
  void drop() {
    if (document) document->Release();
    document = nullptr;
  }
  template <class T>
  T* find(uint32_t uid) {
    return document ? dynamic_cast<T*>(document->find_node_by_uid(uid)) : nullptr;
  }
  static std::string xml_of(INode* node) {
    std::ostringstream out;
    write_xml_node(out, node, 1);
    return out.str();
  }
  // The caller owns the reference taken here and must Release it; null for an unknown key.
  static CMeshModifierBase* create(uint32_t key) {
    INode* node = g_class_registry.create_by_key(key);
    if (node) node->AddRef();
    return dynamic_cast<CMeshModifierBase*>(node);
  }

  std::ostringstream log;
  CSceneDocument* document = nullptr;
};

TEST_F(ModifierDocumentTest, CreatableByKeyAndNameAndChangeBits) {
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.name);
    INode* by_name = g_class_registry.create_by_name(row.name);
    ASSERT_NE(by_name, nullptr);
    by_name->AddRef();
    EXPECT_TRUE(is_equal_guid(by_name->get_class_id(), make_class_id(row.key)));
    by_name->Release();

    CMeshModifierBase* node = create(row.key);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->get_class_name(), row.name);
    Node<RecordingConsumer> consumer;
    node->connect_output(0, consumer.node, 0);
    // Pulls first so the node is clean and will forward the next notice, clears the record, runs
    // the change, and returns the last flags received. It returns 0xDEAD when nothing arrived, a
    // value no row expects.
    auto told = [&](auto change) {
      node->get_output(0);
      consumer->calls.clear();
      change();
      return consumer->calls.empty() ? 0xDEADu : consumer->calls.back().flags;
    };
    // A source's notice with flags 0, then one with 0x20000000.
    EXPECT_EQ(told([&] { node->listener()->on_input_changed(nullptr, 0); }), row.mask);
    // Flags carried by the source's notice are ORed onto the class mask.
    EXPECT_EQ(told([&] { node->listener()->on_input_changed(nullptr, 0x20000000); }), row.mask | 0x20000000);
    // A link on any input ORs the mask of input 0.
    Node<PassThroughModifier> source;
    // Linking a source to input 0 sends the same mask as a plain source notice.
    EXPECT_EQ(told([&] { source->connect_output(0, node, 0); }), row.mask);
    source->disconnect_output(0, node);
    if (row.parameter != 0) {
      // The parameter may be an int, float or unsigned value; whichever cast succeeds is set, and
      // only one of these lambdas' branches runs.
      auto* holder = dynamic_cast<IIntValue*>(node->get_input_value(row.input));
      auto* real = dynamic_cast<IFloatValue*>(node->get_input_value(row.input));
      auto* whole = dynamic_cast<IUIntValue*>(node->get_input_value(row.input));
      EXPECT_EQ(told([&] {
                  if (holder) holder->set(0, 5);
                  if (real) real->set(0, 0.5f);
                  if (whole) whole->set(0, 3);
                }),
                row.parameter);
    }
    node->disconnect_output(0, consumer.node);
    node->Release();
  }
}

// Records: the bytes after the base record, read through the binary
// document reader; a write gives the same bytes back; every cut prefix is
// read without harm.
TEST_F(ModifierDocumentTest, RecordsReadWriteAndCut) {
  // The third argument is the node's uid, as the find calls below show; the class fields follow
  // each header.
  SceneBytes bytes;
  bytes.record(128, 0, 2, "sub").u32(7).u32(3);
  bytes.record(150, 0, 3, "smooth").u32(2).u32(4);
  // Stored as unsigned, read back as the signed group -6.
  bytes.record(124, 0, 4, "group").u32(uint32_t(-6));
  bytes.record(134, 0, 5, "material").u32(0xAABBCCDD);
  bytes.record(112, 0, 6, "extrude").u32(4).f32(0.5f).f32(-2.0f).end();
  ASSERT_NE(read(bytes.bytes(), bytes.bytes().size()), nullptr);
  auto* sub = find<CSubdivide>(2);
  auto* smooth = find<CSubdivideSmooth>(3);
  auto* group = find<CAssignSmoothGroup>(4);
  auto* extrude = find<CPolygonExtrude>(6);
  ASSERT_TRUE(sub && smooth && group && find<CApplyMaterial>(5) && extrude);
  EXPECT_EQ(sub->m_mode.get(), 7);
  EXPECT_EQ(sub->m_iterations.get(), 3);
  EXPECT_EQ(smooth->m_mode.get(), 2);
  EXPECT_EQ(smooth->m_iterations.get(), 4);
  EXPECT_EQ(group->m_group.get(), -6);
  EXPECT_EQ(extrude->layer_count(), 4u);
  EXPECT_EQ(extrude->bevel_size(), 0.5f);
  EXPECT_EQ(extrude->extrusion_size(), -2.0f);

  // Written back: base record then the same fields (the material's 4
  // reserved bytes as 0).
  auto body_of = [](INode* node) {
    FILE* file = std::tmpfile();
    node->write_binary(file);
    std::vector<uint8_t> out(std::ftell(file));
    std::rewind(file);
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), file), out.size());
    std::fclose(file);
    // Skips the first 4 bytes, then treats the first zero byte as the end of the name; the bytes
    // after it are the class's own fields.
    size_t name_end = std::find(out.begin() + 4, out.end(), 0) - out.begin();
    return std::vector<uint8_t>(out.begin() + name_end + 1, out.end());
  };
  EXPECT_EQ(body_of(sub), (std::vector<uint8_t>{7, 0, 0, 0, 3, 0, 0, 0}));
  // -6 as a little-endian two's-complement 32-bit value: FA FF FF FF.
  EXPECT_EQ(body_of(group), (std::vector<uint8_t>{0xFA, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(body_of(find<INode>(5)), (std::vector<uint8_t>{0, 0, 0, 0}));

  // Reading marks nothing dirty and tells nobody.
  Node<RecordingConsumer> consumer;
  group->connect_output(0, consumer.node, 0);
  group->get_output(0);
  consumer->calls.clear();
  FILE* file = std::tmpfile();
  group->write_binary(file);
  std::rewind(file);
  // The node reads back its own bytes.
  group->read_binary(file);
  std::fclose(file);
  EXPECT_EQ(group->get_dirty(), 0u);
  EXPECT_TRUE(consumer->calls.empty());
  group->disconnect_output(0, consumer.node);

  // Every proper prefix, from empty to one byte short, is read into a fresh document; the test
  // passes if none of them crashes.
  for (size_t cut = 0; cut < bytes.bytes().size(); ++cut) read(bytes.bytes(), cut);
}

TEST_F(ModifierDocumentTest, XmlKeepsParametersAndAChainSurvivesSaveAndLoad) {
  // Nodes 2 through 6 form a linked chain. The other nodes only carry parameters; tolerence is the
  // attribute name as the class spells it.
  const std::string text =
      "<orx><CScene id='1'>"
      "<CGridGenerator id='2' x_segs='3' y_segs='3' />"
      "<CSelectAll id='3' mesh='get_node_from_uid(2)' />"
      "<CPolygonExtrude id='4' mesh='get_node_from_uid(3)' layer_count='2' extrusion_size='1' bevel_size='0.1' />"
      "<CSubdivide id='5' mesh='get_node_from_uid(4)' iterations='3' subdivide_mode='1' />"
      "<CTriangulate id='6' mesh='get_node_from_uid(5)' iterations='2' triangulate_type='1' />"
      "<CSubdivideSmooth id='7' smooth_mode='2' /><CAssignSmoothGroup id='8' smooth_group='9' />"
      "<CMeshSmooth id='9' iterations='4' /><CVertexMerge id='10' tolerence='0.25' />"
      "<CExtrude id='11' layer_count='5' /><CCopyPolygons id='12' layer_count='6' />"
      "<CMaterialStandIn id='20' /><CApplyMaterial id='13' material='get_node_from_uid(20)' />"
      "<CDeleteElements id='14' /><CDetach id='15' /><CAlignVertices id='16' /><CPlugHole id='17' />"
      "<CFlipNormals id='18' />"
      "</CScene></orx>";
  ASSERT_NE(load(text), nullptr);
  // The written attribute order differs from the input text, so the match uses the order the
  // writer produces.
  EXPECT_NE(xml_of(find<INode>(4)).find("layer_count='2' bevel_size='0.1' extrusion_size='1'"), std::string::npos);
  EXPECT_NE(xml_of(find<INode>(5)).find("iterations='3' subdivide_mode='1'"), std::string::npos);
  EXPECT_NE(xml_of(find<INode>(10)).find("tolerence='0.25'"), std::string::npos);
  EXPECT_NE(xml_of(find<INode>(13)).find("material='get_node_from_uid(20)'"), std::string::npos);
  auto* last = static_cast<CMesh*>(find<INode>(6)->get_output(0));
  EXPECT_TRUE(check_mesh_invariants(*last));
  // 9 quads extruded in 2 layers: 9 caps and 72 walls; the caps split into
  // 36 quads, then 72 triangles; the walls stay.
  EXPECT_EQ(last->get_face_count(), 72u + 72u);
  // Kept so the chain's output can be compared after the reload.
  uint32_t vertices = last->get_vertex_count(), corners = last->get_corner_count();

  // Each node's XML before the save must equal its XML after the reload; uids with no node are
  // skipped on both passes.
  std::ostringstream saved;
  write_xml_document(document, saved);
  std::vector<std::string> first;
  for (uint32_t uid = 2; uid <= 20; ++uid)
    if (INode* node = find<INode>(uid)) first.push_back(xml_of(node));
  ASSERT_NE(load(saved.str()), nullptr);
  std::vector<std::string> second;
  for (uint32_t uid = 2; uid <= 20; ++uid)
    if (INode* node = find<INode>(uid)) second.push_back(xml_of(node));
  EXPECT_EQ(first, second);
  last = static_cast<CMesh*>(find<INode>(6)->get_output(0));
  EXPECT_EQ(last->get_face_count(), 144u);
  EXPECT_EQ(last->get_vertex_count(), vertices);
  EXPECT_EQ(last->get_corner_count(), corners);
}

TEST_F(ModifierDocumentTest, OutputsAboveTheLimitAreRefused) {
  CMeshBuilder grid;
  build_grid(grid, 2, 2);
  select_faces(grid, {0});
  // The three extrusion classes, each with a layer count far above any limit: the output is
  // invalid and the log gets exactly one line.
  for (uint32_t key : {111u, 112u, 132u}) {
    CMeshModifierBase* node = create(key);
    auto* extrude = static_cast<CExtrudeBase*>(node);
    extrude->m_layer_count.set(0, 4000000000u);
    log.str("");
    CMesh* out = run(*node, grid);
    EXPECT_FALSE(out->is_valid()) << key;
    std::string lines = log.str();
    EXPECT_NE(lines.find("above the limit"), std::string::npos) << key;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << key;
    node->Release();
  }

  // Chained subdivisions: 24, 96, 384, 1536 faces of 4 corners; the fourth
  // pass passes a limit of 5000 corners.
  set_mesh_output_limit(5000);
  CMeshBuilder cube;
  build_cube(cube);
  select_all_faces(cube);
  std::vector<std::unique_ptr<Node<CSubdivide>>> nodes;
  CMesh* mesh = &cube;
  for (int level = 0; level < 4; ++level) {
    nodes.push_back(std::make_unique<Node<CSubdivide>>());
    if (level == 0) {
      (*nodes[0])->get_input_storage(0)->local = mesh;
    } else {
      (*nodes[level - 1])->connect_output(0, nodes[level]->node, 0);
    }
    // Cleared before every pull, so the check after the loop sees only the fourth pass's log.
    log.str("");
    mesh = static_cast<CMesh*>((*nodes[level])->get_output(0));
  }
  EXPECT_FALSE(mesh->is_valid());
  EXPECT_NE(log.str().find("CSubdivide"), std::string::npos);
  // The refusal reaches the Errors page too, naming the node.
  bool noticed = false;
  // rfind at position 0 tests for the prefix "Mesh limit: CSubdivide".
  for (const std::string& line : take_notices())
    noticed |= line.rfind("Mesh limit: CSubdivide", 0) == 0 && line.find("above the limit of 5000") != std::string::npos;
  EXPECT_TRUE(noticed);
  // The links are cut before the vector destroys the nodes.
  for (size_t i = 1; i < nodes.size(); ++i) (*nodes[i - 1])->disconnect_output(0, nodes[i]->node);
}

// Apply with selection A, then B, on one node; a fresh node applied with B
// gives the same output.
TEST_F(ModifierDocumentTest, OutputSelectionsCarryNothingFromAnEarlierApply) {
  // The delete, extrusion, plug-hole and subdivision classes, each checked with a reused node and
  // with a fresh node.
  for (uint32_t key : {133u, 111u, 112u, 132u, 136u, 128u, 150u}) {
    SCOPED_TRACE(key);
    auto make_input = [](CMeshBuilder& mesh, std::initializer_list<uint32_t> faces) {
      build_cube(mesh);
      select_faces(mesh, faces);
    };
    CMeshBuilder a, b;
    make_input(a, {0, 1, 2, 3, 4});
    make_input(b, {5});
    if (key == 136) {
      // Plug hole needs open rims: both inputs lose a side first.
      Node<CDeleteElements> del;
      CMeshBuilder* inputs[] = {&a, &b};
      for (CMeshBuilder* m : inputs) {
        CMesh* open = run(*del, *m);
        // The builder is emptied and refilled from the delete output, then its twins are relinked,
        // so each input has open rims.
        m->reserve(0, 0, 0, nullptr);
        m->copy_attributes(open, nullptr, false);
        m->link_twins();
      }
      select_faces(a, {0, 1});
      select_faces(b, {2, 3, 4});
    }
    // reused sees input A and then B; fresh sees only B. Any state left over from A would make the
    // two outputs differ.
    CMeshModifierBase* reused = create(key);
    CMeshModifierBase* fresh = create(key);
    run(*reused, a);
    CMesh* x = run(*reused, b);
    CMesh* y = run(*fresh, b);
    ASSERT_EQ(x->get_vertex_count(), y->get_vertex_count());
    ASSERT_EQ(x->get_face_count(), y->get_face_count());
    ASSERT_EQ(x->get_corner_count(), y->get_corner_count());
    for (uint32_t v = 0; v < x->get_vertex_count(); ++v) {
      // memcmp compares the bits, so even 0 against -0 counts as a difference.
      EXPECT_EQ(std::memcmp(&(*x->positions)[v], &(*y->positions)[v], sizeof(Point3)), 0) << v;
      EXPECT_EQ(x->get_selection()->get_weight(v), y->get_selection()->get_weight(v)) << v;
    }
    CMeshSelection* sx = x->get_selection();
    CMeshSelection* sy = y->get_selection();
    std::pair<CDynamicBitSet*, CDynamicBitSet*> sets[] = {
        {&sx->vertices, &sy->vertices}, {&sx->corners, &sy->corners}, {&sx->faces, &sy->faces},
        {&sx->second_vertices, &sy->second_vertices}, {&sx->second_corners, &sy->second_corners},
        {&sx->second_faces, &sy->second_faces}};
    for (auto [p, q] : sets) {
      // Runs to the longer bit count, so a bit set past the end of the shorter set still shows.
      for (uint32_t i = 0; i < std::max(p->bit_count(), q->bit_count()); ++i)
        EXPECT_EQ(p->get_bit(i), q->get_bit(i)) << i;
    }
    reused->Release();
    fresh->Release();
  }
}

// Faces of 0, 1 and 2 corners, an edge shared by three faces, a bow-tie
// vertex, a vertex without corners and a partial selection, through every
// class: no hang, invariants hold, no plug face below 3 corners.
//
//   9 (loose)      4         two triangles 0-1-4 and 2-3-4 meet at 4 only;
//                 / \        0-1 is shared by faces 0-1-5, 1-0-6 and 0-1-7
//     0----1----2----3
TEST_F(ModifierDocumentTest, HostileShapesThroughEveryClass) {
  CMeshBuilder mesh;
  mesh.reserve(10, 24, 9, nullptr);
  for (Point3 p : {Point3{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {1.5f, 1, 0}, {0.5f, -1, 0}, {0.5f, 0, 1},
                   {0.5f, 0, -1}, {7, 7, 7}, {9, 9, 9}})
    mesh.add_vertex(p);
  auto face = [&](std::initializer_list<uint32_t> vertices) {
    // Every face is built with the same add_polygon arguments.
    uint32_t f = mesh.add_polygon(1, 0);
    for (uint32_t v : vertices) mesh.add_edge(f, v);
  };
  face({0, 1, 4});
  face({2, 3, 4});
  face({0, 1, 5});
  face({1, 0, 6});
  face({0, 1, 7});
  // Faces with zero, one and two corners.
  face({});
  face({8});
  face({8, 2});
  mesh.link_twins();
  add_corner_values(mesh);
  ASSERT_TRUE(check_mesh_invariants(mesh));
  // A partial selection, every face, and only the second triangle.
  const std::vector<std::vector<uint32_t>> selections = {{0, 3, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {1}};
  for (const ClassRow& row : kClasses) {
    for (const auto& faces : selections) {
      SCOPED_TRACE(std::string(row.name) + " " + std::to_string(faces.size()));
      select_faces(mesh, {});
      // Face bits are set directly and the other selections are brought up to date from them. The
      // loose vertex 9 is then selected, with no corner behind it.
      for (uint32_t f : faces) mesh.get_selection()->faces.set_bit(f, true);
      mesh.get_selection()->update_from_kind(2, &mesh);
      mesh.get_selection()->vertices.set_bit(9, true);
      CMeshModifierBase* node = create(row.key);
      // The extrusion classes run with 2 layers.
      if (auto* extrude = dynamic_cast<CExtrudeBase*>(node)) extrude->m_layer_count.set(0, 2);
      CMesh* out = run(*node, mesh);
      EXPECT_TRUE(check_mesh_invariants(*out));
      EXPECT_TRUE(values_in_range(*out));
      // Faces added by plug hole start at the input's face count and must have at least 3 corners.
      if (row.key == 136) {
        for (uint32_t f = mesh.get_face_count(); f < out->get_face_count(); ++f)
          EXPECT_GE(out->get_face_corner_count(f), 3u);
      }
      node->Release();
    }
  }
}

}  // namespace
