// The mesh group: wiring in every arrival order, what it leaves out and
// frees, the transform pass-through with and without a transform, the
// producer rule against the producer identities, and both document forms.
#include "scene/groups/mesh_group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/generators/parametric_generators.h"
#include "mesh/mesh_classes.h"
#include "mesh/modifiers/topology_modifiers.h"
#include "mesh/producers/mesh_producer.h"
#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/ports.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/typed_links.h"
#include "node/document/xml_scene.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/render_classes.h"
#include "render/render_context.h"
#include "scene/camera.h"
#include "scene/groups/render_group.h"
#include "scene/lights/point_light.h"
#include "scene/scene.h"
#include "scene/scene_classes.h"
#include "scene/transform_node.h"
#include "support/render/recording_material.h"
#include "support/scene_bytes.h"
#include "support/scene/scene_stand_ins.h"

namespace {

// Each test starts from a registry holding the scene classes and a log written into log_. Nodes
// built with make() carry one reference owned by the test, and the document carries another.
// TearDown gives all of these back before it detaches the log and empties the registry.
class MeshGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_scene_classes();
    set_log_stream(&log_);
  }
  // Held nodes and the document are released while log_ and the registry are still in place, so
  // anything they do on release still finds both.
  void TearDown() override {
    for (INode* node : held_) node->Release();
    if (document_) document_->Release();
    set_log_stream(nullptr);
    clear_registry();
  }
  // The reference taken here belongs to the test through held_. A group that accepts the node adds
  // its own, which is why a member reads a count of 2 while it sits in a group.
  template <class T>
  T* make() {
    T* node = new T;
    node->AddRef();
    held_.push_back(node);
    return node;
  }
  // Reads the link stored on the given input index and answers null when that input has no link
  // storage.
  static INode* source_of(INode* node, uint32_t input) {
    InputLink* link = dynamic_cast<CNodeBase*>(node)->get_input_storage(input);
    return link ? link->source : nullptr;
  }
  // Only output 0 is read, the one every producer in these tests feeds its successor through.
  static std::vector<INode*> consumers_of(INode* node) {
    std::vector<INode*> out;
    if (auto* links = dynamic_cast<CNodeBase*>(node)->get_output_links(0))
      for (const OutputLink& link : *links) out.push_back(link.consumer);
    return out;
  }
  // The bytes are read through a read-only memory FILE. document_ is overwritten without a release
  // here, so callers that reload release and null the previous document first.
  CSceneDocument* load_binary(const std::vector<uint8_t>& bytes) {
    FILE* file = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    document_ = new CSceneDocument;
    document_->AddRef();
    document_->read_binary(file);
    fclose(file);
    return document_;
  }
  // Unlike load_binary, this releases any earlier document itself. The result can be null, which
  // the XML test asserts against.
  CSceneDocument* load_xml(const std::string& text) {
    if (document_) document_->Release();
    document_ = load_xml_scene_from_text(text.data(), text.size(), "group.orx");
    return document_;
  }
  std::string save() {
    std::ostringstream out;
    write_xml_document(document_, out);
    return out.str();
  }
  // The scene is the document's first child. This answers null when no document is loaded or that
  // child is not a scene.
  CScene* scene() { return document_ ? dynamic_cast<CScene*>(document_->get_child(0)) : nullptr; }

  std::ostringstream log_;
  std::vector<INode*> held_;
  // Holds one reference, given back in TearDown or before a reload.
  CSceneDocument* document_ = nullptr;
};

TEST_F(MeshGroupTest, WiresThePipelineInEveryArrivalOrder) {
  // G comes before M, and M before N, in every string, so the producers vector also records the
  // order the chain is expected to run in.
  const char* orders[] = {"IGMNT", "GMNIT", "GITMN", "TGIMN", "GMNTI", "ITGMN", "GMTNI", "TIGMN"};
  // G generator, M and N modifiers (arriving in that order among
  // themselves), I instance, T transform.
  for (const char* order : orders) {
    SCOPED_TRACE(order);
    auto* group = make<CMeshGroup>();
    auto* g = make<CCubeGenerator>();
    auto* m = make<CTriangulate>();
    auto* n = make<CTriangulate>();
    auto* i = make<CMeshRenderInstance>();
    auto* t = make<CTransform>();
    // This instance is never added to the group. It shows that wiring the group leaves alone a
    // link the generator already has outside it.
    INode* outside = make<CMeshRenderInstance>();
    std::vector<INode*> producers;
    for (const char* c = order; *c; ++c) {
      INode* node = *c == 'G' ? static_cast<INode*>(g) : *c == 'M' ? static_cast<INode*>(m)
                  : *c == 'N' ? static_cast<INode*>(n) : *c == 'I' ? static_cast<INode*>(i) : static_cast<INode*>(t);
      // The instance and the transform are added mid-chain in some orders, so the wiring cannot
      // depend on all producers being present first.
      ASSERT_EQ(group->add_child(node), S_OK);
      EXPECT_EQ(node->get_parent(), static_cast<INode*>(group));
      if (*c == 'G' || *c == 'M' || *c == 'N') producers.push_back(node);
      // A producer also feeding a node outside the group keeps that link.
      if (*c == 'G') {
        ASSERT_TRUE(connect_typed_link(g, 0, outside, 0));
      }
    }
    // Input 0 of the instance takes the mesh from the last producer, and input 2 takes the
    // transform.
    EXPECT_EQ(source_of(i, 0), producers.back());
    EXPECT_EQ(source_of(i, 2), static_cast<INode*>(t));
    for (size_t k = 1; k < producers.size(); ++k) EXPECT_EQ(source_of(producers[k], 0), producers[k - 1]);
    // The last producer is skipped because its consumer is the instance. Both lists are sorted
    // because only the set of consumers is checked, not their order.
    for (size_t k = 0; k + 1 < producers.size(); ++k) {
      std::vector<INode*> expected{producers[k + 1]};
      if (producers[k] == g) expected.insert(expected.begin(), outside);
      std::vector<INode*> got = consumers_of(producers[k]);
      std::sort(got.begin(), got.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(got, expected) << "producer " << k << " feeds only its successor";
    }
    // Instance and transform at the front, producers behind in order.
    ASSERT_EQ(group->get_child_count(), 5u);
    // The instance and transform take slots 0 and 1 in whichever order they arrived, so only slots
    // 2 to 4 are checked exactly. Slot 5 is past the end and answers null.
    for (size_t k = 0; k < producers.size(); ++k) EXPECT_EQ(group->get_child(2 + k), producers[k]);
    EXPECT_EQ(group->get_child(5), nullptr);
    EXPECT_EQ(group->instance_node(), static_cast<INode*>(i));
    // Drops the outside link so that it does not outlive this order's nodes.
    disconnect_node(outside);
  }
}

// The light, camera and nested group are each answered with S_OK but are neither added nor given a
// parent.
TEST_F(MeshGroupTest, LeavesOutOtherNodesAndFreesEverythingItAccepted) {
  // This group is made without make() so the test can release it itself and watch the members'
  // counts drop.
  auto* group = new CMeshGroup;
  group->AddRef();
  auto* light = make<CPointLight>();
  auto* camera = make<CCamera>();
  auto* nested = make<CMeshGroup>();
  // This cube has no test reference, so it lives only as long as the nested group that owns it.
  auto* nested_cube = new CCubeGenerator;
  ASSERT_EQ(nested->add_child(nested_cube), S_OK);
  for (INode* node : {static_cast<INode*>(light), static_cast<INode*>(camera), static_cast<INode*>(nested)}) {
    EXPECT_EQ(group->add_child(node), S_OK);
    EXPECT_EQ(node->get_parent(), nullptr);
  }
  EXPECT_EQ(group->get_child_count(), 0u);
  // Without an instance: nothing drawn, the unit box, transparent.
  EXPECT_TRUE(group->is_transparent());
  // The box reaches 0.5 on x, half of a unit side.
  EXPECT_EQ(group->get_bounds()->maximum.x, 0.5f);

  auto* first = make<CMeshRenderInstance>();
  auto* cube = make<CCubeGenerator>();
  // The first instance, the cube and the second instance are all kept: three members.
  ASSERT_EQ(group->add_child(first), S_OK);
  ASSERT_EQ(group->add_child(cube), S_OK);
  auto* second = make<CMeshRenderInstance>();
  ASSERT_EQ(group->add_child(second), S_OK);
  // A later instance takes over as the group's instance. The earlier one keeps its link to the
  // cube.
  EXPECT_EQ(group->instance_node(), static_cast<INode*>(second));
  EXPECT_EQ(source_of(first, 0), static_cast<INode*>(cube)) << "the first stays linked";
  EXPECT_EQ(source_of(second, 0), static_cast<INode*>(cube));
  EXPECT_EQ(group->get_child_count(), 3u);
  // The count is the test's reference plus the group's own.
  EXPECT_EQ(first->get_ref_count(), 2) << "the test's and the group's";

  // Removal: out of the members, links and reference kept until the group goes.
  group->remove_child(cube);
  EXPECT_EQ(group->get_child_count(), 2u);
  // Removing the cube drops it from the member count only. Its link to the second instance and the
  // group's reference both stay, hence the count of 2.
  EXPECT_EQ(source_of(second, 0), static_cast<INode*>(cube));
  EXPECT_EQ(cube->get_ref_count(), 2);
  group->remove_child(light);  // not a member: nothing
  EXPECT_EQ(group->get_child_count(), 2u);

  // The last release of the group gives back one reference from every node it accepted, the
  // removed cube included, and clears their parents. Each count falls back to the test's 1.
  group->Release();
  EXPECT_EQ(first->get_ref_count(), 1);
  EXPECT_EQ(cube->get_ref_count(), 1);
  EXPECT_EQ(first->get_parent(), nullptr);
  EXPECT_EQ(cube->get_parent(), nullptr);
}

TEST_F(MeshGroupTest, MemorySizeIsTheProducersSum) {
  auto* group = make<CMeshGroup>();
  auto* cube = make<CCubeGenerator>();
  auto* tri = make<CTriangulate>();
  auto* instance = make<CMeshRenderInstance>();
  group->add_child(cube);
  group->add_child(tri);
  group->add_child(instance);
  // Each producer is asked for its output before measuring. The cube's size being above zero keeps
  // the sum check from passing as 0 == 0, and the instance adds nothing to the sum.
  cube->get_output(0);
  tri->get_output(0);
  auto size_of = [](CMeshProducer* node) { return node->listener()->get_memory_size(); };
  EXPECT_GT(size_of(cube), 0u);
  EXPECT_EQ(group->get_memory_size(), size_of(cube) + size_of(tri));
}

TEST_F(MeshGroupTest, TransformOperationsFollowTheTransformOrAnswerTheFixedPlacement) {
  auto* group = make<CMeshGroup>();
  const Point3 at{1, 2, 3};
  // With no transform member, set_position is ignored. The getters answer a fixed placement:
  // origin, unit scale and identity matrices.
  group->set_position(&at);
  EXPECT_EQ(group->get_position()->x, 0.0f);
  group->get_position()->x = 9;  // written through the pointer: not lasting
  EXPECT_EQ(group->get_position()->x, 0.0f);
  EXPECT_EQ(group->get_scale()->y, 1.0f);
  EXPECT_EQ(group->get_world_matrix()->m[0], 1.0f);
  EXPECT_EQ(group->get_local_transform()->m[12], 0.0f);
  // A null parent matrix is accepted without a transform member.
  group->parent_matrix_changed(nullptr);

  auto* transform = make<CTransform>();
  auto* instance = make<CMeshRenderInstance>();
  // The instance is added before the transform, so linking the transform to the instance happens
  // when the transform arrives.
  group->add_child(instance);
  group->add_child(transform);
  group->set_position(&at);
  EXPECT_EQ(transform->get_position()->y, 2.0f);
  // The group answers the transform's own position object. The world matrix keeps translation in
  // elements 12 to 14, so z = 3 appears at m[14].
  EXPECT_EQ(group->get_position(), transform->get_position());
  EXPECT_EQ(group->get_world_matrix()->m[14], 3.0f);
  EXPECT_EQ(instance->part().linked_transform(), static_cast<ITransformable*>(transform));
  void* out = nullptr;
  // The group answers as a render instance and as a transformable, but not as a change listener.
  EXPECT_EQ(group->QueryInterface(IChangeListener::iid(), &out), E_QUERY_NOINTERFACE);
  EXPECT_EQ(group->QueryInterface(IRenderInstance::iid(), &out), S_OK);
  EXPECT_EQ(group->QueryInterface(ITransformable::iid(), &out), S_OK);
}

TEST_F(MeshGroupTest, ARenderGroupDrawsMeshGroupsWithAndWithoutATransform) {
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(platform::create_recording_device(64, 64, &device), D3D_OK);
  RecordingMaterial* material = RecordingMaterial::make();
  std::vector<D3DMATRIX> worlds;
  {
    CRenderContext context(device);
    // Neither group nor its members get references from the test. Releasing the render group is
    // what frees them.
    auto* render_group = new CRenderGroup;
    render_group->AddRef();
    for (bool with_transform : {false, true}) {
      auto* group = new CMeshGroup;
      group->add_child(new CMeshRenderInstance);
      auto* cube = new CCubeGenerator;
      // Linking the material into each cube gives the drawn mesh its material.
      connect_typed_link(material, 0, cube, 0);
      group->add_child(cube);
      if (with_transform) {
        auto* t = new CTransform;
        const Point3 at{5, 0, 0};
        t->set_position(&at);
        group->add_child(t);
      }
      render_group->add_member(group);
    }
    // The parent world is identity plus a translation of 10 on y. The second group's transform
    // adds x = 5, so the two draws expect translations (0, 10) and (5, 10).
    Matrix4 world;
    set_identity_matrix(world);
    world.m[13] = 10;
    render_group->instance()->draw(&context, world, Vector3{1, 1, 1});
    // Only stream 0's world matrix of each recorded draw is kept, since the log is read before the
    // device goes away.
    for (const auto* draw : platform::d3d9_recording_log(device)->draws()) worlds.push_back(draw->state->world[0]);
    // The material is unlinked while the cubes still exist, then the render group is released. The
    // context's scope closes before the material and device are released.
    disconnect_node(material);
    render_group->Release();
  }
  material->Release();
  device->Release();
  ASSERT_EQ(worlds.size(), 2u);
  // In a D3DMATRIX, row 3 carries the translation: m[3][0] is x and m[3][1] is y.
  EXPECT_EQ(worlds[0].m[3][0], 0.0f);
  EXPECT_EQ(worlds[0].m[3][1], 10.0f);
  EXPECT_EQ(worlds[1].m[3][0], 5.0f);
  EXPECT_EQ(worlds[1].m[3][1], 10.0f);
}

TEST_F(MeshGroupTest, ProducerRuleAgreesWithTheProducerIdentitiesForEveryClass) {
  std::vector<std::string> differing;
  // For every class both row tables list, compare two things: whether output 0 carries the mesh
  // listener type, and whether the object answers as a mesh generator or modifier.
  for (auto rows : {&node_class_rows, &widget_class_rows}) {
    size_t count = 0;
    const RegisteredClassRow* row = rows(&count);
    for (size_t k = 0; k < count; ++k) {
      INode* node = g_class_registry.create_by_key(row[k].key);
      // Keys the registry cannot build are skipped, not counted as differing.
      if (!node) continue;
      node->AddRef();
      PortHandle port = output_port(node, 0);
      const bool typed = port && is_equal_guid(port->get_descriptor()->type, IMeshListener::iid());
      void* out = nullptr;
      const bool identity = node->QueryInterface(IMeshGenerator::iid(), &out) == S_OK ||
                            node->QueryInterface(IMeshModifier::iid(), &out) == S_OK;
      // Names are collected rather than failed one at a time, so a single message lists every
      // class where the two disagree.
      if (typed != identity) differing.push_back(row[k].class_name);
      // The port handle is dropped before the node's last reference goes.
      port.reset();
      node->Release();
    }
  }
  EXPECT_TRUE(differing.empty()) << ::testing::PrintToString(differing);
}

// ---------------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------------

TEST_F(MeshGroupTest, BinaryRecordReadsTheGroupWithItsChildren) {
  // The records make a group named grp (UID 10) holding UIDs 11 to 14. UID 14 nests UID 15, and
  // UIDs 20 and 21 follow at scene level. The test expects the nested pair to be dropped, leaving
  // the scene with group, camera and the node with UID 21.
  SceneBytes bytes;
  bytes.record(5, 4, 10, "grp");
  bytes.record(71, 0, 11).u32(1).u32(1).u32(1);
  bytes.record(129, 0, 12);
  bytes.record(17, 0, 13);
  bytes.record(5, 1, 14);
  bytes.record(71, 0, 15).u32(1).u32(1).u32(1);
  bytes.record(13, 0, 20);
  for (int k = 0; k < 6; ++k) bytes.u32(0);  // six words the camera skips
  for (int k = 0; k < 6; ++k) bytes.f32(0);  // orientation, position
  bytes.record(17, 0, 21);
  bytes.end();
  // A link entry from UID 11's output to input 0 of UID 21, resolved after all records are read.
  bytes.links(11, {{{21, 0}}});
  CSceneDocument* document = load_binary(bytes.bytes());
  CScene* root = scene();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->get_child_count(), 3u) << log_.str();
  auto* group = dynamic_cast<CMeshGroup*>(root->get_child(0));
  ASSERT_NE(group, nullptr);
  EXPECT_STREQ(group->get_name(), "grp");
  // The group keeps the instance, cube and triangulate node and wires them cube to triangulate to
  // instance. The nested group and its child are left out.
  ASSERT_EQ(group->get_child_count(), 3u);
  INode* instance = document->find_node_by_uid(13);
  INode* cube = document->find_node_by_uid(11);
  INode* tri = document->find_node_by_uid(12);
  ASSERT_TRUE(instance && cube && tri);
  EXPECT_EQ(group->get_child(0), instance);
  EXPECT_EQ(source_of(instance, 0), tri);
  EXPECT_EQ(source_of(tri, 0), cube);
  EXPECT_EQ(document->find_node_by_uid(14), nullptr);
  EXPECT_EQ(document->find_node_by_uid(15), nullptr);
  EXPECT_NE(dynamic_cast<CCamera*>(root->get_child(1)), nullptr);
  EXPECT_EQ(source_of(root->get_child(2), 0), cube) << "the link entry found the member by UID";

  // Drawing builds the instance's buffers from the triangulated cube.
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(platform::create_recording_device(64, 64, &device), D3D_OK);
  RecordingMaterial* material = RecordingMaterial::make();
  // The cube needs the material linked in before drawing.
  connect_typed_link(material, 0, cube, 0);
  {
    CRenderContext context(device);
    group->render(&context);
    auto* drawn = dynamic_cast<CMeshRenderInstance*>(instance);
    EXPECT_NE(drawn->part().data().vertex_buffer(), nullptr);
    const auto draws = platform::d3d9_recording_log(device)->draws();
    EXPECT_EQ(draws.size(), 1u);
    if (!draws.empty()) {
      // A cube has 6 faces, and at two triangles a face that makes 12.
      EXPECT_EQ(draws.back()->call.primitive_count, 12u) << "two triangles a face";
    }
  }
  disconnect_node(material);
  material->Release();

  // Every cut prefix and hostile child counts: no crash, a log line.
  const std::vector<uint8_t> whole = bytes.bytes();
  // Every third prefix from 8 bytes on is loaded. The only expectation is that none of them
  // crashes.
  for (size_t cut = 8; cut < whole.size(); cut += 3) {
    // load_binary overwrites document_ without a release, so the previous document is released and
    // nulled first.
    document_->Release();
    document_ = nullptr;
    log_.str("");
    load_binary(std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
  }
  device->Release();
  // One child record follows a declared count of 5, of the largest unsigned value and of the
  // largest signed value. Each load must write something to the log.
  for (uint32_t children : {5u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
    SceneBytes hostile;
    hostile.record(5, children, 10);
    hostile.record(71, 0, 11).u32(1).u32(1).u32(1);
    hostile.end();
    document_->Release();
    document_ = nullptr;
    log_.str("");
    load_binary(hostile.bytes());
    EXPECT_FALSE(log_.str().empty()) << children;
  }
}

TEST_F(MeshGroupTest, XmlFormLoadsWiresAndSavesWithoutTheNestedGroup) {
  // The group holds an instance, cube, triangulate node, a nested group and a transform at (1, 2,
  // 3). The nested group is expected to be dropped and the other four to be wired as in the binary
  // form.
  const std::string text =
      "<orx><CScene id='1'>"
      "<CMeshGroup id='10' name='grp'>"
      "<CMeshRenderInstance id='13' />"
      "<CCubeGenerator id='11' />"
      "<CTriangulate id='12' />"
      "<CMeshGroup id='14'><CCubeGenerator id='15' /></CMeshGroup>"
      "<CTransform id='16' position='p(1,2,3)' />"
      "</CMeshGroup>"
      "</CScene></orx>";
  ASSERT_NE(load_xml(text), nullptr) << log_.str();
  // The same checks run on the loaded document and on the reload of its save. An ASSERT failure
  // inside returns only from the lambda.
  auto check = [&]() {
    auto* group = dynamic_cast<CMeshGroup*>(document_->find_node_by_uid(10));
    ASSERT_NE(group, nullptr);
    INode* instance = document_->find_node_by_uid(13);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(group->get_child_count(), 4u);
    EXPECT_EQ(source_of(instance, 0), document_->find_node_by_uid(12));
    EXPECT_EQ(source_of(document_->find_node_by_uid(12), 0), document_->find_node_by_uid(11));
    EXPECT_EQ(source_of(instance, 2), document_->find_node_by_uid(16));
    EXPECT_EQ(document_->find_node_by_uid(14), nullptr);
    EXPECT_EQ(group->get_position()->z, 3.0f);
  };
  check();
  const std::string saved = save();
  // The saved text has no trace of the nested group, and the group writes its name before its id.
  EXPECT_EQ(saved.find("id='14'"), std::string::npos);
  EXPECT_NE(saved.find("<CMeshGroup name='grp' id='10'"), std::string::npos) << saved;
  ASSERT_NE(load_xml(saved), nullptr) << saved;
  check();
  // Instance and transform in the order they came, ahead of the producers:
  // the next save writes the members in the same order.
  auto* group = dynamic_cast<CMeshGroup*>(document_->find_node_by_uid(10));
  // The instance and transform keep slots 0 and 1 in the order they came. The second save
  // therefore matches the first byte for byte.
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->get_child(0), document_->find_node_by_uid(13));
  EXPECT_EQ(group->get_child(1), document_->find_node_by_uid(16));
  EXPECT_EQ(save(), saved);
}

}  // namespace
