// Generators and modifiers in documents: binary records, cut records,
// hostile counts, the XML form, wrong-typed links and cycles.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "mesh/generators/parametric_generators.h"
#include "mesh/generators/platonic_generators.h"
#include "mesh/mesh_classes.h"
#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "support/mesh/mesh_invariants.h"
#include "support/mesh/mesh_stand_ins.h"
#include "support/scene_bytes.h"
#include "support/scene/scene_stand_ins.h"

namespace {

// Fixture that, for every test, rebuilds the class registry with the mesh classes, node classes
// and CMaterialStandIn-style helpers. It captures the log in a stream and holds one document,
// which read or load replaces.
class GeneratorDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_stand_ins();
    register_mesh_classes();
    register_node_classes();
    register_mesh_stand_ins();
    set_log_stream(&log);
  }
  // Undoes SetUp in reverse: the document is released before the log stream is detached and the
  // registry cleared.
  void TearDown() override {
    drop();
    set_log_stream(nullptr);
    clear_registry();
  }
  // Writes only the first size bytes into a temporary file, so a record can be cut at any length;
  // with size 0 the file stays empty. The previous document is dropped and the log cleared first,
  // so logged() sees only messages from this read. The new document takes one reference here,
  // which drop gives back.
  CSceneDocument* read(const std::vector<uint8_t>& bytes, size_t size) {
    drop();
    log.str("");
    FILE* file = std::tmpfile();
    if (size) std::fwrite(bytes.data(), 1, size, file);
    std::rewind(file);
    document = new CSceneDocument;
    document->AddRef();
    document->read_binary(file);
    std::fclose(file);
    return document;
  }
  CSceneDocument* read(const std::vector<uint8_t>& bytes) { return read(bytes, bytes.size()); }
  // Like read, but from XML text; whatever the loader returns, possibly null, becomes the held
  // document.
  CSceneDocument* load(const std::string& text) {
    drop();
    log.str("");
    document = load_xml_scene_from_text(text.data(), text.size(), "test.orx");
    return document;
  }
  // Releases the held document if there is one and clears the pointer, so a second call does
  // nothing.
  void drop() {
    if (document) document->Release();
    document = nullptr;
  }
  // Looks a node up by uid and casts it to T; yields nullptr when there is no document, no such
  // node, or a node of another type.
  template <class T>
  T* find(uint32_t uid) {
    return document ? dynamic_cast<T*>(document->find_node_by_uid(uid)) : nullptr;
  }
  bool logged(const char* text) const { return log.str().find(text) != std::string::npos; }
  static std::string xml_of(INode* node) {
    std::ostringstream out;
    write_xml_node(out, node, 1);
    return out.str();
  }

  std::ostringstream log;
  CSceneDocument* document = nullptr;
};

// Each class must be creatable both by numeric key and by name, report that name, and carry the
// class id made from the key. Its default output must also pass the mesh invariants.
TEST_F(GeneratorDocumentTest, EveryClassIsCreatableByKeyAndName) {
  const std::pair<uint32_t, const char*> classes[] = {
      {69, "CSquareGenerator"},      {70, "CSuperEllipsoidGenerator"}, {71, "CCubeGenerator"},
      {72, "CGridGenerator"},        {73, "CCylinderGenerator"},       {74, "CConeGenerator"},
      {75, "CSphereGenerator"},      {77, "CRegularPolygonGenerator"}, {78, "CPolygonGenerator"},
      {80, "CTorusGenerator"},       {94, "CTetrahedronGenerator"},    {95, "COctahedronGenerator"},
      {96, "CIcosahedronGenerator"}, {99, "CDodecahedronGenerator"}};
  for (auto [key, name] : classes) {
    INode* a = g_class_registry.create_by_key(key);
    INode* b = g_class_registry.create_by_name(name);
    ASSERT_NE(a, nullptr) << key;
    ASSERT_NE(b, nullptr) << name;
    a->AddRef();
    b->AddRef();
    EXPECT_STREQ(a->get_class_name(), name);
    EXPECT_TRUE(is_equal_guid(a->get_class_id(), make_class_id(key)));
    EXPECT_TRUE(check_mesh_invariants(*static_cast<CMesh*>(a->get_output(0))));
    a->Release();
    b->Release();
  }
}

// The records of the fourteen classes: the bytes after the base record and
// what the holders (or "poly") hold afterwards.
TEST_F(GeneratorDocumentTest, RecordsSetTheParameters) {
  SceneBytes bytes;
  // record takes the class key first and the uid third, then the class's own fields; the cone
  // reads segments and then slices.
  bytes.record(74, 0, 1).u32(5).u32(6);
  bytes.record(73, 0, 2).u32(7).u32(8);
  bytes.record(71, 0, 3).u32(2).u32(3).u32(4);
  bytes.record(72, 0, 4).u32(9).u32(10);
  bytes.record(75, 0, 5).u32(11).u32(12);
  bytes.record(70, 0, 6).u32(13).u32(14).f32(0.25f).f32(0.75f);
  bytes.record(80, 0, 7).u32(15).u32(16).f32(2.0f).f32(3.0f).f32(0.125f);
  // The polygon record holds a point count, 2, then three floats per point, so the second point's
  // z is the sixth float, 6.
  bytes.record(78, 0, 8).u32(2).f32(1).f32(2).f32(3).f32(4).f32(5).f32(6);
  // These five classes and the dodecahedron below take no fields after the base record.
  bytes.record(77, 0, 9).record(69, 0, 10).record(94, 0, 11).record(95, 0, 12).record(96, 0, 13);
  bytes.record(99, 0, 14).end();
  read(bytes.bytes());
  EXPECT_EQ(find<CConeGenerator>(1)->m_segments.get(), 5);
  EXPECT_EQ(find<CConeGenerator>(1)->m_slices.get(), 6);
  EXPECT_EQ(find<CCylinderGenerator>(2)->m_slices.get(), 8);
  auto* cube = find<CCubeGenerator>(3);
  // Folding the three counts into digits checks x, y and z together: 2·100 + 3·10 + 4 = 234.
  EXPECT_EQ(cube->m_x_segs.get() * 100 + cube->m_y_segs.get() * 10 + cube->m_z_segs.get(), 234);
  EXPECT_EQ(find<CGridGenerator>(4)->m_y_segs.get(), 10);
  EXPECT_EQ(find<CSphereGenerator>(5)->m_slices.get(), 12);
  auto* ellipsoid = find<CSuperEllipsoidGenerator>(6);
  EXPECT_EQ(ellipsoid->m_theta.get(), 0.25f);  // the record holds theta first
  EXPECT_EQ(ellipsoid->m_omega.get(), 0.75f);
  auto* torus = find<CTorusGenerator>(7);
  EXPECT_EQ(torus->m_theta.get(), 2.0f);
  EXPECT_EQ(torus->m_omega.get(), 3.0f);
  EXPECT_EQ(torus->m_tube_radius.get(), 0.125f);
  auto* polygon = find<CPolygonGenerator>(8);
  ASSERT_EQ(polygon->m_poly.size(), 2u);
  EXPECT_EQ(polygon->m_poly[1].z, 6.0f);
  for (uint32_t uid = 9; uid <= 14; ++uid) ASSERT_NE(document->find_node_by_uid(uid), nullptr) << uid;
  // Reading also adds the default view node, under its fixed uid.
  EXPECT_NE(document->find_node_by_uid(default_view::kViewUid), nullptr);
}

TEST_F(GeneratorDocumentTest, CutRecordsEndCleanly) {
  const std::vector<std::vector<uint8_t>> records = {
      SceneBytes().record(71, 0, 3, "c").u32(2).u32(3).u32(4).bytes(),
      SceneBytes().record(80, 0, 7, "t").u32(15).u32(16).f32(2).f32(3).f32(0.5f).bytes(),
      SceneBytes().record(78, 0, 8, "p").u32(1).f32(1).f32(2).f32(3).bytes(),
      SceneBytes().record(70, 0, 6).u32(4).u32(4).f32(1).f32(1).bytes(),
  };
  for (const auto& full : records) {
    // Every cut length from 8 up to one byte short of the full record must end the read with a
    // "Binary scene" message and no crash.
    for (size_t cut = 8; cut < full.size(); ++cut) {
      read(full, cut);
      EXPECT_TRUE(logged("Binary scene")) << cut;
      // Byte 20 of the full record is used as the uid to look up; if the cut still created the
      // node, its mesh must be consistent.
      if (auto* node = find<CMeshProducer>(full[20])) {
        EXPECT_TRUE(check_mesh_invariants(*static_cast<CMesh*>(node->get_output(0))));
      }
    }
  }
}

TEST_F(GeneratorDocumentTest, HostilePointCountEndsTheRecords) {
  SceneBytes bytes;
  // The count claims 4294967295 points, but only nine floats, three points' worth, follow before
  // the next record.
  bytes.record(78, 0, 8, "p").u32(0xFFFFFFFFu);
  for (int i = 0; i < 9; ++i) bytes.f32(1.0f);
  bytes.record(71, 0, 9).u32(1).u32(1).u32(1).end();
  read(bytes.bytes());
  auto* polygon = find<CPolygonGenerator>(8);
  ASSERT_NE(polygon, nullptr);
  EXPECT_EQ(polygon->m_poly.size(), 0u);
  // The cube with uid 9 sits after the bad count and is never created, yet the document still gets
  // its default view.
  EXPECT_EQ(document->find_node_by_uid(9), nullptr);  // the records ended
  EXPECT_TRUE(logged("more than the rest of the file can hold"));
  EXPECT_NE(document->find_node_by_uid(default_view::kViewUid), nullptr);
}

TEST_F(GeneratorDocumentTest, HostileRecordCountsKeepTheirValues) {
  SceneBytes bytes;
  // 0x80000000 and 0xFFFFFFFF read as INT32_MIN and -1. The holders keep these values and the XML
  // writes them back unchanged, while the built meshes use clamped counts.
  bytes.record(75, 0, 5).u32(0x80000000u).u32(0xFFFFFFFFu);
  bytes.record(72, 0, 4).u32(0xFFFFFFFFu).u32(0x80000000u).end();
  read(bytes.bytes());
  auto* sphere = find<CSphereGenerator>(5);
  EXPECT_EQ(sphere->m_segments.get(), INT32_MIN);
  const CMesh& s = *static_cast<CMesh*>(sphere->get_output(0));
  EXPECT_EQ(s.get_vertex_count(), 5u);  // clamped to 3 x 3
  EXPECT_TRUE(check_mesh_invariants(s));
  EXPECT_NE(xml_of(sphere).find("segments='-2147483648' slices='-1'"), std::string::npos);
  // The grid's x and y are both negative as int32, and its mesh comes out as a single face.
  EXPECT_EQ(static_cast<CMesh*>(find<CGridGenerator>(4)->get_output(0))->get_face_count(), 1u);
}

TEST_F(GeneratorDocumentTest, XmlRoundTripAndGoldenLines) {
  const std::string text =
      "<orx><CScene id='1'>"
      "<CSphereGenerator id='2' />"
      "<CTorusGenerator id='7' segments='20' slices='20' tube_radius='0.5' theta='1' omega='1' />"
      "<CPolygonGenerator id='3' poly='poly(p(0,0,0),p(1,0,0),p(0,1,0))' />"
      "<CIcosahedronGenerator id='4' />"
      "<CConeGenerator id='5' segments='-1' slices='7' pitch='0.5' />"
      "<CCubeGenerator id='6' x_segs='2' y_segs='3' z_segs='2147483647' />"
      "<CGridGenerator id='8' x_segs='3' />"
      "<CSuperEllipsoidGenerator id='9' omega='2' theta='0.5' />"
      "<CCylinderGenerator id='10' /><CRegularPolygonGenerator id='11' sides='5' />"
      "<CSquareGenerator id='12' /><CTetrahedronGenerator id='13' />"
      "<COctahedronGenerator id='14' /><CDodecahedronGenerator id='15' />"
      "<CMaterialStandIn id='20' />"
      "<CSphereGenerator id='21' material='get_node_from_uid(20)' />"
      "</CScene></orx>";
  ASSERT_NE(load(text), nullptr);
  // The sphere was given no counts, yet its segments and slices, 20 each, are written; the
  // icosahedron writes only its id.
  EXPECT_EQ(xml_of(find<INode>(2)), "<CSphereGenerator id='2' segments='20' slices='20' />\n");
  EXPECT_EQ(xml_of(find<INode>(7)),
            "<CTorusGenerator id='7' segments='20' slices='20' tube_radius='0.5' theta='1' omega='1' />\n");
  EXPECT_EQ(xml_of(find<INode>(3)), "<CPolygonGenerator id='3' poly='poly(p(0,0,0),p(1,0,0),p(0,1,0))' />\n");
  EXPECT_EQ(xml_of(find<INode>(4)), "<CIcosahedronGenerator id='4' />\n");
  EXPECT_NE(xml_of(find<INode>(21)).find("material='get_node_from_uid(20)'"), std::string::npos);
  // Three points make one face of three corners.
  EXPECT_EQ(static_cast<CMesh*>(find<INode>(3)->get_output(0))->get_corner_count(), 3u);

  // Save and load again: the same texts for every node.
  std::ostringstream saved;
  // The whole document is saved and reloaded, and each node's XML must read the same before and
  // after.
  write_xml_document(document, saved);
  std::vector<std::string> first;
  for (uint32_t uid = 2; uid <= 21; ++uid)
    if (INode* node = find<INode>(uid)) first.push_back(xml_of(node));
  ASSERT_NE(load(saved.str()), nullptr);
  std::vector<std::string> second;
  for (uint32_t uid = 2; uid <= 21; ++uid)
    if (INode* node = find<INode>(uid)) second.push_back(xml_of(node));
  EXPECT_EQ(first, second);
  // Sixteen nodes exist among uids 2..21: the fourteen generators 2..15, the material node 20 and
  // the sphere 21.
  EXPECT_EQ(first.size(), 16u);
  for (uint32_t uid = 2; uid <= 21; ++uid) {
    // Uid 20 is the CMaterialStandIn node and has no mesh output to check.
    if (INode* node = find<INode>(uid); node && uid != 20) {
      EXPECT_TRUE(check_mesh_invariants(*static_cast<CMesh*>(node->get_output(0)))) << uid;
    }
  }
}

TEST_F(GeneratorDocumentTest, WrongTypedLinksAreRefusedAndCyclesLoad) {
  const std::string text =
      "<orx><CScene id='1'>"
      "<CMaterialStandIn id='20' />"
      "<CPassThrough id='2' mesh='get_node_from_uid(20)' />"
      "<CPassThrough id='3' mesh='get_node_from_uid(4)' />"
      "<CPassThrough id='4' mesh='get_node_from_uid(3)' />"
      "<CPassThrough id='5' mesh='get_node_from_uid(5)' />"
      "<CSphereGenerator id='6' />"
      "<CPassThrough id='7' mesh='get_node_from_uid(6)' />"
      "<CRecordingConsumer id='8' mesh='get_node_from_uid(7)' />"
      "</CScene></orx>";
  // Node 2's mesh input names a material, so that link is refused and something is logged. Nodes 3
  // and 4 link to each other and 5 to itself, and each must still return an output.
  ASSERT_NE(load(text), nullptr);
  auto* wrong = find<PassThroughModifier>(2);
  EXPECT_EQ(wrong->link.source, nullptr);
  EXPECT_FALSE(log.str().empty());
  for (uint32_t uid : {2u, 3u, 4u, 5u, 6u, 7u})
    EXPECT_NE(find<INode>(uid)->get_output(0), nullptr) << uid;
  // The chain sphere 6 → pass-through 7 → consumer 8 passes on the default 20 by 20 sphere, which
  // has 380 faces.
  EXPECT_EQ(find<RecordingConsumer>(8)->pull()->get_face_count(), 380u);

  // The binary form: a material's output into a modifier's mesh input.
  SceneBytes bytes;
  bytes.record(mesh_stand_in::kMaterial, 0, 20).record(mesh_stand_in::kPassThrough, 0, 2).end();
  bytes.links(20, {{{2, 0}}});
  read(bytes.bytes());
  // As in the XML case, the binary link from the material is refused, yet the modifier still
  // yields an output.
  EXPECT_EQ(find<PassThroughModifier>(2)->link.source, nullptr);
  EXPECT_NE(find<INode>(2)->get_output(0), nullptr);
}

}  // namespace
