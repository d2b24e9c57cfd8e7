// The render instance classes on the recording device, fed by a cube
// generator: where each draws, notices, queries and ports, wrong-typed
// links, material relinks, and documents.
#include "scene/render_objects/render_instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/generators/parametric_generators.h"
#include "mesh/mesh_classes.h"
#include "node/registry/class_registry.h"
#include "node/geometry/geometry.h"
#include "node/util/log.h"
#include "node/ports.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/typed_links.h"
#include "node/document/xml_scene.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/render_classes.h"
#include "render/render_context.h"
#include "scene/scene_classes.h"
#include "scene/transform_node.h"
#include "support/render/recording_material.h"
#include "support/scene/scene_parent_stand_in.h"
#include "support/scene/scene_stand_ins.h"

namespace {

// Holds one reference for the test's lifetime.
template <typename T>
struct Held {
  // Raw pointer held through the node's reference count: the constructor adds one reference and
  // the destructor gives it back, so the node stays alive for the scope of the Held that owns it.
  T* node;
  Held() : node(new T) { node->AddRef(); }
  ~Held() { node->Release(); }
  T* operator->() const { return node; }
  T* get() const { return node; }
};

// Each test gets a freshly registered class set, a log captured into log_, a 64 by 64 recording
// device with its render context, and a recording material linked into the cube's input 0, so any
// instance later fed from the cube draws through that material.
class InstanceTest : public ::testing::Test {
 protected:
  // The registry is reset before the classes are registered, so nothing from an earlier test
  // remains, and the context is made only after the device it is built on.
  void SetUp() override {
    reset_registry_with_stand_ins();
    register_mesh_classes();
    register_render_classes();
    register_scene_classes();
    register_node_classes();
    set_log_stream(&log_);
    // An ASSERT inside SetUp ends the test here when no device can be made, so no later line runs
    // with a null device.
    ASSERT_EQ(platform::create_recording_device(64, 64, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
    material_ = RecordingMaterial::make();
    // Linking the material into the cube before any feed means every mesh the cube outputs already
    // carries it; its begin, draw and end calls are what RelinkedMaterialDrawsAfterTheOldOneIsGone
    // counts.
    ASSERT_TRUE(connect_typed_link(material_, 0, cube_.get(), 0));
  }
  // TearDown undoes SetUp in reverse: the cube is disconnected before the material is released,
  // the context is dropped before the device it was built on, and the log stream is cleared while
  // log_ still exists.
  void TearDown() override {
    if (document_) document_->Release();
    disconnect_node(cube_.get());
    material_->Release();
    context_.reset();
    device_->Release();
    set_log_stream(nullptr);
    clear_registry();
  }
  // The recording log of the fixture's device, which lists every draw with the device state it ran
  // under.
  platform::D3D9RecordingLog* log() { return platform::d3d9_recording_log(device_); }
  // Links the cube's mesh into input 0 of consumer.
  void feed(INode* consumer) { ASSERT_TRUE(connect_typed_link(cube_.get(), 0, consumer, 0)); }
  // In the D3D row layout the translation sits in m[3][0..2], which the tests read; the caller
  // must have drawn at least once, since back() needs a draw to exist.
  const D3DMATRIX& last_world() { return log()->draws().back()->state->world[0]; }
  // Reads a vertex buffer back through a read-only lock, so tests can check the positions the
  // instance baked into it.
  std::vector<InstanceVertex> vertices(IDirect3DVertexBuffer9* buffer) {
    std::vector<InstanceVertex> out;
    D3DVERTEXBUFFER_DESC desc{};
    buffer->GetDesc(&desc);
    void* p = nullptr;
    // A buffer that cannot be locked yields an empty vector rather than a failure.
    if (FAILED(buffer->Lock(0, 0, &p, D3DLOCK_READONLY))) return out;
    // The vertex count is the buffer size divided by 32 bytes per vertex: a 768-byte buffer reads
    // as 24 vertices.
    out.assign(static_cast<InstanceVertex*>(p), static_cast<InstanceVertex*>(p) + desc.Size / 32);
    buffer->Unlock();
    return out;
  }
  // The largest x over the buffer: 0.5 for the cube as built and 1.0 once x is scaled by two; an
  // empty or unlockable buffer yields -1e9, which fails any of those expectations.
  float max_x(IDirect3DVertexBuffer9* buffer) {
    float x = -1e9f;
    for (const InstanceVertex& v : vertices(buffer)) x = std::max(x, v.x);
    return x;
  }
  // Replaces the current document, releasing the old one, and empties the log first so logged()
  // sees only lines written by this load; a null result means the text did not load.
  CSceneDocument* load(const std::string& text) {
    if (document_) document_->Release();
    log_.str("");
    document_ = load_xml_scene_from_text(text.data(), text.size(), "test.orx");
    return document_;
  }
  template <class T>
  T* find(uint32_t uid) {
    return document_ ? dynamic_cast<T*>(document_->find_node_by_uid(uid)) : nullptr;
  }
  // True when the text appears anywhere in the log captured since the last load.
  bool logged(const char* text) const { return log_.str().find(text) != std::string::npos; }

  std::ostringstream log_;
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  RecordingMaterial* material_ = nullptr;
  // The single cube every test draws; feed() links its mesh output into each instance.
  Held<CCubeGenerator> cube_;
  // The fixture's own reference to the loaded document, released by the next load or by TearDown.
  CSceneDocument* document_ = nullptr;
};

// ---------------------------------------------------------------------------
// Where each class draws
// ---------------------------------------------------------------------------

TEST_F(InstanceTest, MeshInstanceDrawsAtTheLinkedTransform) {
  // A mesh instance with no transform on input 2 draws at identity, and the cube's vertices reach
  // x = 0.5.
  Held<CMeshRenderInstance> instance;
  feed(instance.get());
  instance->render(context_.get());
  ASSERT_EQ(log()->draw_count(), 1u);
  EXPECT_EQ(last_world().m[3][0], 0.0f) << "identity without a transform";
  EXPECT_FLOAT_EQ(max_x(instance->part().data().vertex_buffer()), 0.5f) << "unscaled";

  Held<CTransform> transform;
  const Point3 at{1, 2, 3};
  const Vector3 twice{2, 2, 2};
  transform->set_position(&at);
  transform->set_scale(&twice);
  // Input 2 is the "matrix" port, as PortsAndTheListenerEachInputGives checks.
  ASSERT_TRUE(connect_typed_link(transform.get(), 0, instance.get(), 2));
  // A new scale enters at the next rebuild.
  instance->part().data().add_dirty(0x01);
  instance->render(context_.get());
  // The position (1,2,3) arrives as the world translation, while the scale of 2 is baked into the
  // vertices instead: 0.5 times 2 gives the max x of 1.0 below.
  EXPECT_EQ(last_world().m[3][0], 1.0f);
  EXPECT_EQ(last_world().m[3][1], 2.0f);
  EXPECT_EQ(last_world().m[3][2], 3.0f);
  EXPECT_FLOAT_EQ(max_x(instance->part().data().vertex_buffer()), 1.0f) << "positions doubled";
}

// Only a linked source draws: a mesh placed straight into the input's local value leaves the
// instance without a draw or a vertex buffer.
TEST_F(InstanceTest, LocalValueOnMeshDrawsNothing) {
  Held<CMeshRenderInstance> instance;
  CMesh* mesh = static_cast<CMesh*>(cube_->get_output(0));
  instance->get_input_storage(0)->local = mesh;
  instance->render(context_.get());
  EXPECT_EQ(log()->draw_count(), 0u);
  EXPECT_EQ(instance->part().data().vertex_buffer(), nullptr);
  // Clears the borrowed mesh pointer before the instance is released.
  instance->get_input_storage(0)->local = nullptr;
}

// The parent's translation (0,5,0) plus the instance's own position (1,0,0) give (1,5,0); the
// transform at (100,100,100) on input 2 changes nothing for this class.
TEST_F(InstanceTest, RenderInstanceDrawsAtItsWorldMatrixAndIgnoresMatrix) {
  RecordingSceneParent parent;
  Matrix4 moved;
  matrix_translation(moved, 0, 5, 0);
  parent.set_world_matrix(moved);
  Held<CRenderInstance> instance;
  parent.adopt(instance.get());
  const Point3 at{1, 0, 0};
  instance->set_position(&at);
  feed(instance.get());
  Held<CTransform> transform;
  const Point3 far{100, 100, 100};
  transform->set_position(&far);
  ASSERT_TRUE(connect_typed_link(transform.get(), 0, instance.get(), 2));
  instance->render(context_.get());
  ASSERT_EQ(log()->draw_count(), 1u);
  EXPECT_EQ(last_world().m[3][0], 1.0f);
  EXPECT_EQ(last_world().m[3][1], 5.0f);
  EXPECT_EQ(last_world().m[3][2], 0.0f);
}

// Unlinked, the generic instance draws nothing and reports the unit box, max x 0.5; once linked it
// draws the source's buffers again at its own world position.
TEST_F(InstanceTest, GenericInstanceDrawsTheLinkedInstanceAgainAtItsOwnWorld) {
  Held<CRenderInstance> source;
  feed(source.get());
  const Vector3 tall{1, 3, 1};
  source->set_scale(&tall);
  Held<CGenericRenderInstance> copy;
  // Without a link: nothing drawn, the unit box.
  copy->render(context_.get());
  EXPECT_EQ(log()->draw_count(), 0u);
  EXPECT_FLOAT_EQ(copy->get_bounds()->maximum.x, 0.5f);

  ASSERT_TRUE(connect_typed_link(source.get(), 0, copy.get(), 0));
  RecordingSceneParent parent;
  Matrix4 moved;
  matrix_translation(moved, 0, 0, -7);
  parent.set_world_matrix(moved);
  parent.adopt(copy.get());
  const Point3 at{4, 0, 0};
  copy->set_position(&at);
  // The source draws first, so draws[0] is the source and its buffers exist before the copy reuses
  // them.
  source->render(context_.get());
  copy->render(context_.get());
  const auto draws = log()->draws();
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[1]->state->stream_buffer, draws[0]->state->stream_buffer) << "same buffers";
  EXPECT_EQ(draws[1]->state->indices, draws[0]->state->indices);
  // Own position x = 4, plus the parent's z = -7, make the copy's world translation.
  EXPECT_EQ(draws[1]->state->world[0].m[3][0], 4.0f);
  EXPECT_EQ(draws[1]->state->world[0].m[3][2], -7.0f) << "moves with its parent";
  // The copy returns the very bounds object of its source, so the source's y scale of 3 shows
  // through it: 0.5 times 3 gives 1.5.
  EXPECT_EQ(copy->get_bounds(), source->get_bounds());
  EXPECT_FLOAT_EQ(copy->get_bounds()->maximum.y, 1.5f);
}

// ---------------------------------------------------------------------------
// Notices
// ---------------------------------------------------------------------------

TEST_F(InstanceTest, NoticesGatherUntilTheNextDraw) {
  // Notices between draws combine by OR: 0x72 | 0x01 gives the 0x73 checked below, and the next
  // render rebuilds for all of them at once.
  Held<CMeshRenderInstance> instance;
  feed(instance.get());
  instance->render(context_.get());
  RenderInstanceData& data = instance->part().data();
  IDirect3DIndexBuffer9* old_indices = data.batches().at(0).index_buffer;
  // The extra reference keeps the old index buffer alive, so a rebuilt buffer cannot reuse its
  // address and the inequality below is meaningful.
  old_indices->AddRef();
  IMeshListener* listener = instance->part().mesh_listener();
  listener->on_input_changed(nullptr, 0x72);
  listener->on_input_changed(nullptr, 0x01);
  EXPECT_EQ(data.dirty(), 0x73u);
  instance->render(context_.get());
  EXPECT_NE(data.batches().at(0).index_buffer, old_indices) << "topology rebuilt as well";
  old_indices->Release();

  // A new instance told 0x80 before its first draw still builds everything.
  Held<CMeshRenderInstance> fresh;
  feed(fresh.get());
  fresh->part().mesh_listener()->on_input_changed(nullptr, 0x80);
  // The log is cleared so the count below covers only the fresh instance's draw.
  log()->clear();
  fresh->render(context_.get());
  EXPECT_EQ(log()->draw_count(), 1u);
}

// Of the two notices only 0x80 reaches the parent, as one child_changed that carries the instance
// and its bounds; this unfed instance reports the unit box, max x 0.5.
TEST_F(InstanceTest, MaterialNoticeTellsTheParentWithTheBounds) {
  RecordingSceneParent parent;
  Held<CMeshRenderInstance> instance;
  parent.adopt(instance.get());
  instance->part().mesh_listener()->on_input_changed(nullptr, 0x01);
  EXPECT_TRUE(parent.notices.empty());
  instance->part().mesh_listener()->on_input_changed(nullptr, 0x80);
  ASSERT_EQ(parent.of_kind("child_changed").size(), 1u);
  EXPECT_EQ(parent.notices[0].child, instance.get());
  ASSERT_TRUE(parent.notices[0].bounds.has_value());
  EXPECT_FLOAT_EQ(parent.notices[0].bounds->maximum.x, 0.5f);
}

// A matrix notice climbs past a parent that is no change listener and is delivered to the first
// ancestor that is, here the scene, as bounds_changed.
TEST_F(InstanceTest, MatrixNoticeReachesTheFirstListeningAncestor) {
  RecordingSceneParent scene;
  Held<CTransform> plain;  // a node between that is no change listener
  scene.adopt(plain.get());
  Held<CRenderInstance> instance;
  instance->set_parent(plain.get());
  instance->part().matrix_listener()->on_matrix_changed(nullptr);
  ASSERT_EQ(scene.of_kind("bounds_changed").size(), 1u);
  EXPECT_EQ(scene.of_kind("bounds_changed")[0].child, instance.get());
  Held<CMeshRenderInstance> orphan;
  orphan->part().matrix_listener()->on_matrix_changed(nullptr);  // nothing to tell, nothing happens
  // Detaches the instance before the Held releases it.
  instance->set_parent(nullptr);
}

// The first render makes three calls on the old material; after the cube is relinked and the old
// material released, the next draw goes to the new material only, in exactly the three calls
// listed.
TEST_F(InstanceTest, RelinkedMaterialDrawsAfterTheOldOneIsGone) {
  Held<CMeshRenderInstance> instance;
  feed(instance.get());
  RecordingMaterial* old_material = material_;
  instance->render(context_.get());
  EXPECT_EQ(old_material->calls.size(), 3u);
  material_ = RecordingMaterial::make();
  ASSERT_TRUE(connect_typed_link(material_, 0, cube_.get(), 0));
  old_material->Release();
  instance->render(context_.get());
  EXPECT_EQ(material_->calls, (std::vector<std::string>{"begin", "draw_indexed 0 0 24 0 12", "end"}));
}

// ---------------------------------------------------------------------------
// Drawing data shared by the instances of one mesh
// ---------------------------------------------------------------------------

// Four instances of the cube at one scale hold one set of buffers; a fifth
// at another scale has its own. A change of the cube rebuilds the shared
// set once, at the first draw after it; the others draw what it built.
TEST_F(InstanceTest, InstancesOfOneMeshAtOneScaleShareOneSetOfBuffers) {
  // Each Held lives behind its own unique_ptr, so erasing an element releases that one instance.
  std::vector<std::unique_ptr<Held<CRenderInstance>>> instances;
  for (int i = 0; i < 5; ++i) {
    instances.push_back(std::make_unique<Held<CRenderInstance>>());
    feed(instances.back()->get());
  }
  const Vector3 wide{2, 1, 1};
  (*instances[4])->set_scale(&wide);
  for (auto& instance : instances) (*instance)->render(context_.get());
  MeshDrawData* shared = (*instances[0])->part().data().shared();
  ASSERT_NE(shared, nullptr);
  // The four instances at scale one share one MeshDrawData with a user count of 4, while the fifth
  // at x scale 2 holds its own data with max x 1.0.
  for (int i = 1; i < 4; ++i) EXPECT_EQ((*instances[i])->part().data().shared(), shared) << i;
  EXPECT_EQ(shared->user_count(), 4u);
  EXPECT_NE((*instances[4])->part().data().shared(), shared);
  EXPECT_FLOAT_EQ(max_x((*instances[4])->part().data().vertex_buffer()), 1.0f);
  EXPECT_EQ(log()->draw_count(), 5u);

  // The build serial and the buffer address taken here let the test tell a rebuild from a reused
  // build.
  const uint64_t built = shared->built_serial();
  IDirect3DVertexBuffer9* before = shared->vertex_buffer();
  before->AddRef();  // so that a new buffer cannot take its address
  // Changing a segment count on the cube dirties the mesh; one pass over all five then rebuilds
  // the shared data once, giving a new buffer and a higher serial.
  cube_->m_x_segs.set(0, 3);
  for (auto& instance : instances) (*instance)->render(context_.get());
  EXPECT_EQ((*instances[0])->part().data().shared(), shared);
  EXPECT_NE(shared->vertex_buffer(), before);
  EXPECT_GT(shared->built_serial(), built);
  const uint64_t rebuilt = shared->built_serial();
  // A second pass with no change leaves the serial where it was.
  for (auto& instance : instances) (*instance)->render(context_.get());
  EXPECT_EQ(shared->built_serial(), rebuilt) << "nothing changed: nothing built";
  before->Release();

  // Erasing element 1 releases that instance, and the shared data's user count drops from 4 to 3.
  instances.erase(instances.begin() + 1);
  EXPECT_EQ(shared->user_count(), 3u);
}

// A new instance takes the shared data as the others left it, without
// building it again. One that heard of a change while it held no data
// passes the change on when the data it takes was built before it: here
// the only other holder no longer hears the cube.
TEST_F(InstanceTest, AnInstanceThatHeardOfAChangePassesItOnOnlyWhenItIsNews) {
  Held<CRenderInstance> first;
  feed(first.get());
  first->render(context_.get());
  MeshDrawData* shared = first->part().data().shared();
  ASSERT_NE(shared, nullptr);
  const uint64_t built = shared->built_serial();
  Held<CRenderInstance> late;
  feed(late.get());
  late->render(context_.get());
  EXPECT_EQ(late->part().data().shared(), shared);
  EXPECT_EQ(shared->built_serial(), built) << "a new instance does not rebuild built data";

  // late drops its buffers and first stops hearing the cube, so when the segment count changes
  // only late knows of it; on its next render late takes the shared data again and passes the
  // change on, raising the serial.
  late->part().data().release_buffers();
  cube_->disconnect_output(0, first.get());
  cube_->m_y_segs.set(0, 2);
  late->render(context_.get());
  EXPECT_EQ(late->part().data().shared(), shared);
  EXPECT_GT(shared->built_serial(), built);
  // Both instances now draw the same vertex buffer, the one late rebuilt.
  EXPECT_EQ(first->part().data().vertex_buffer(), late->part().data().vertex_buffer());
}

// The data goes with the mesh it was made from: a mesh freed while an
// instance still holds its data leaves that data to the instance alone,
// never to be found for a new mesh at the same address.
TEST_F(InstanceTest, DrawingDataNeverOutlivesItsMeshInTheList) {
  // The instance data outlives the mesh built in the inner block, a triangle of three vertices,
  // one polygon and three edges.
  RenderInstanceData held;
  MeshDrawData* orphan = nullptr;
  {
    auto mesh = std::make_unique<CMeshBuilder>();
    mesh->reserve(3, 3, 1, nullptr);
    for (int i = 0; i < 3; ++i) mesh->add_vertex({static_cast<float>(i), static_cast<float>(i % 2), 0});
    const uint32_t f = mesh->add_polygon(0, 0);
    for (uint32_t v : {0u, 1u, 2u}) mesh->add_edge(f, v);
    // Drawing attaches the shared data to the mesh, and the count below checks that it appears on
    // the mesh's list exactly once.
    held.draw(mesh.get(), context_.get(), Matrix4{}, {1, 1, 1});
    orphan = held.shared();
    ASSERT_NE(orphan, nullptr);
    const std::vector<IMeshAttachment*>& listed = mesh->attachments();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), static_cast<IMeshAttachment*>(orphan)), 1);
  }
  // Once the mesh is gone the orphaned data matches neither null nor a new mesh at a possibly
  // reused address.
  EXPECT_FALSE(orphan->is_for(nullptr, {1, 1, 1}));
  CMeshBuilder next;
  EXPECT_FALSE(orphan->is_for(&next, {1, 1, 1}));
}

// ---------------------------------------------------------------------------
// Queries and ports
// ---------------------------------------------------------------------------

TEST_F(InstanceTest, QueriesAnswerTheirTables) {
  Held<CMeshRenderInstance> mesh_instance;
  Held<CRenderInstance> instance;
  Held<CGenericRenderInstance> generic;
  struct Row {
    uint32_t key;
    bool mesh, render, generic;
  };
  const Row rows[] = {
      {514, true, true, true},          // INode
      {2, true, true, true},            // IRenderable
      {1235414, false, true, true},     // ITransformable
      {1235412, false, true, true},     // IPositioned
      {3, true, true, false},           // ISceneMouseHandler
      {0, false, false, false},         // key 0: refused
      {205, true, true, false},         // IKeyboardHandler
      {4, true, true, false},           // IDeviceResource
      {6323, true, true, false},        // IMeshListener
      {812351, true, true, false},      // IMatrixListener
      {12312, true, true, false},       // IRenderInstance
      {12313, false, false, true},      // the generic instance's input listener
  };
  // Each row's key goes through make_interface_id and is queried on all three classes;
  // SCOPED_TRACE names the failing key.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(SUCCEEDED(mesh_instance->QueryInterface(make_interface_id(row.key), &out)), row.mesh);
    EXPECT_EQ(SUCCEEDED(instance->QueryInterface(make_interface_id(row.key), &out)), row.render);
    EXPECT_EQ(SUCCEEDED(generic->QueryInterface(make_interface_id(row.key), &out)), row.generic);
  }
  void* out = nullptr;
  // Asking for IRenderInstance gives the same pointer as output 0.
  instance->QueryInterface(IRenderInstance::iid(), &out);
  EXPECT_EQ(out, instance->get_output(0));
}

TEST_F(InstanceTest, PortsAndTheListenerEachInputGives) {
  Held<CMeshRenderInstance> instance;
  ASSERT_EQ(instance->get_input_count(), 3u);
  ASSERT_EQ(instance->get_output_count(), 1u);
  const char* keys[] = {"mesh", "depreciate", "matrix"};
  const char* names[] = {"input mesh", "depreciated input", "input matrix"};
  const uint32_t types[] = {960, 960, 1235414};
  for (uint32_t i = 0; i < 3; ++i) {
    PortHandle port = input_port(instance.get(), i);
    EXPECT_STREQ(port->get_key(), keys[i]);
    EXPECT_STREQ(port->get_descriptor()->display, names[i]);
    EXPECT_EQ(port->get_descriptor()->type_code(), types[i]);
    EXPECT_EQ(port->get_links(), 0u);
  }
  // Inputs 0 and 1 both hand out the mesh listener and input 2 the matrix listener, so a linked
  // source reaches the matching listener.
  EXPECT_EQ(instance->get_input_data(0), static_cast<IMeshListener*>(instance->part().mesh_listener()));
  EXPECT_EQ(instance->get_input_data(1), static_cast<IMeshListener*>(instance->part().mesh_listener()));
  EXPECT_EQ(instance->get_input_data(2), static_cast<IMatrixListener*>(instance->part().matrix_listener()));
  PortHandle out = output_port(instance.get(), 0);
  EXPECT_STREQ(out->get_key(), "instance");
  // The output's type 12313 is the key the generic instance answers in the query table, and the
  // generic's "render" input type 12312 is the IRenderInstance key.
  EXPECT_EQ(out->get_descriptor()->type_code(), 12313u);
  Held<CGenericRenderInstance> generic;
  EXPECT_EQ(generic->get_input_count(), 1u);
  EXPECT_EQ(generic->get_output_count(), 0u);
  PortHandle render = input_port(generic.get(), 0);
  EXPECT_STREQ(render->get_key(), "render");
  EXPECT_EQ(render->get_descriptor()->type_code(), 12312u);
}

// ---------------------------------------------------------------------------
// Wrong-typed links
// ---------------------------------------------------------------------------

TEST_F(InstanceTest, WrongTypedLinksReadAsUnlinked) {
  // Made in code, past every check: a material on "matrix" and on "render".
  Held<CMeshRenderInstance> instance;
  feed(instance.get());
  // set_input_link skips the type checks; the material on "matrix" then reads as unlinked, so the
  // draw stays at identity.
  instance->set_input_link(2, material_, 0);
  instance->render(context_.get());
  ASSERT_EQ(log()->draw_count(), 1u);
  EXPECT_EQ(last_world().m[3][0], 0.0f);
  Held<CGenericRenderInstance> generic;
  generic->set_input_link(0, material_, 0);
  generic->render(context_.get());
  // The generic instance linked to a material draws nothing, so the count stays at 1, and it keeps
  // the unit box.
  EXPECT_EQ(log()->draw_count(), 1u);
  EXPECT_FLOAT_EQ(generic->get_bounds()->maximum.x, 0.5f);
  // The links are cleared before the instances are released.
  generic->clear_input_link(0);
  instance->clear_input_link(2);

  // In a document: refused with a log line.
  const std::string text =
      "<orx><CScene id='1'>"
      "<CSimpleTextureMaterial id='2' />"
      "<CCubeGenerator id='3' />"
      "<CMeshRenderInstance id='4' mesh='get_node_from_uid(3)' matrix='get_node_from_uid(2)' />"
      "<CGenericRenderInstance id='5' render='get_node_from_uid(2)' />"
      "</CScene></orx>";
  // The document still loads; each refused link writes a log line that names its port, and leaves
  // the input without a source.
  ASSERT_NE(load(text), nullptr);
  EXPECT_TRUE(logged("matrix")) << log_.str();
  EXPECT_TRUE(logged("render")) << log_.str();
  auto* loaded = find<CMeshRenderInstance>(4);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->get_input_storage(2)->source, nullptr);
  EXPECT_EQ(find<CGenericRenderInstance>(5)->get_input_storage(0)->source, nullptr);
}

// ---------------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------------

TEST_F(InstanceTest, ClassesAreCreatableByKeyAndName) {
  // Each class is made both by key and by name; both must give the named class, with the key in w3
  // of its class id.
  const std::pair<uint32_t, const char*> classes[] = {
      {2, "CTransform"}, {17, "CMeshRenderInstance"}, {803, "CRenderInstance"}, {300, "CGenericRenderInstance"}};
  for (const auto& [key, name] : classes) {
    SCOPED_TRACE(name);
    for (INode* node : {g_class_registry.create_by_key(key), g_class_registry.create_by_name(name)}) {
      ASSERT_NE(node, nullptr);
      // The AddRef and Release pair balances the count of each newly created node.
      node->AddRef();
      EXPECT_STREQ(node->get_class_name(), name);
      EXPECT_EQ(node->get_class_id().w3, key);
      node->Release();
    }
  }
}

TEST_F(InstanceTest, XmlRoundTripKeepsLinksAndAttributes) {
  const std::string text =
      "<orx><CScene id='1'>"
      "<CCubeGenerator id='3' />"
      "<CTransform id='4' position='p(1,2,3)' orientation='v(0,1,0)' scale='v(2,2,2)' />"
      "<CMeshRenderInstance id='5' mesh='get_node_from_uid(3)' matrix='get_node_from_uid(4)' />"
      "<CRenderInstance id='6' mesh='get_node_from_uid(3)' position='p(4,5,6)' scale='v(1,2,1)' />"
      "<CGenericRenderInstance id='7' render='get_node_from_uid(6).instance' position='p(0,0,-3)' />"
      "<CGenericRenderInstance id='8' render='get_node_from_uid(6)' />"
      "</CScene></orx>";
  // Load, write, check the loaded values, then load the written text and write it again: the
  // second text must equal the first.
  ASSERT_NE(load(text), nullptr);
  std::ostringstream first;
  write_xml_document(document_, first);
  auto* transform = find<CTransform>(4);
  ASSERT_NE(transform, nullptr);
  // The position's x of 1 lands at m[12] of the local matrix.
  EXPECT_EQ(transform->get_local_matrix()->m[12], 1.0f);
  EXPECT_EQ(find<CMeshRenderInstance>(5)->get_input_storage(2)->source, transform);
  EXPECT_EQ(find<CGenericRenderInstance>(7)->get_input_storage(0)->source, find<CRenderInstance>(6));
  EXPECT_EQ(find<CRenderInstance>(6)->get_scale()->y, 2.0f);
  const std::string saved = first.str();
  EXPECT_NE(saved.find("CMeshRenderInstance"), std::string::npos);
  // Each link as the document named it: with the output's key, or without.
  EXPECT_NE(saved.find("id='7' render='get_node_from_uid(6).instance'"), std::string::npos) << saved;
  // The trailing space checks that this attribute ends here, with no output key after it.
  EXPECT_NE(saved.find("id='8' render='get_node_from_uid(6)' "), std::string::npos) << saved;
  ASSERT_NE(load(saved), nullptr) << saved;
  std::ostringstream second;
  write_xml_document(document_, second);
  EXPECT_EQ(second.str(), saved);
}

}  // namespace
