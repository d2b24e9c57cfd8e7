// The producer protocol of the modifier base family: dirty words, telling
// consumers, the variants' masks, the extrusion record, the guards against
// cycles, wrong-typed links and stale sources, and long chains: told and
// built without recursion, linked at a cost that grows with their length.
#include <gtest/gtest.h>

#include <sstream>

#include "mesh/mesh_classes.h"
#include "mesh/modifiers/mesh_modifier_base.h"
#include "support/mesh/mesh_invariants.h"
#include "support/mesh/mesh_stand_ins.h"
#include "support/small_stack.h"
#include "node/util/log.h"
#include "node/ports.h"

namespace {

template <class Base>
class TestVariant : public Base {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(991050);
    return id;
  }
  const char* get_class_name() override { return "CTestVariant"; }
  const DescriptorTable* input_table() override {
    if constexpr (std::is_base_of_v<CExtrudeBase, Base>) return &CExtrudeBase::inputs();
    return &CMeshModifierBase::mesh_inputs();
  }
  InputLink* get_input_storage(uint32_t input) override {
    if constexpr (std::is_base_of_v<CExtrudeBase, Base>) return Base::get_input_storage(input);
    return input == 0 ? &link : nullptr;
  }
  void apply() override {
    ++applies;
    CMesh* input = nullptr;
    if (!this->begin_apply(input)) return;
    uint32_t changed = 0;
    this->output_mesh().copy_from(input, 0, &changed);
  }
  InputLink link{nullptr, nullptr, 0};
  int applies = 0;
};

// A mesh of one quad, built by hand:
//   3 --- 2
//   |     |
//   0 --- 1
void build_quad(CMeshBuilder& mesh) {
  mesh.reserve(4, 4, 1, nullptr);
  mesh.add_vertex({0, 0, 0});
  mesh.add_vertex({1, 0, 0});
  mesh.add_vertex({1, 1, 0});
  mesh.add_vertex({0, 1, 0});
  uint32_t f = mesh.add_polygon(0, 0);
  for (uint32_t v : {0u, 3u, 2u, 1u}) mesh.add_edge(f, v);
  mesh.link_twins();
}

template <class T>
T* make() {
  T* node = new T;
  node->AddRef();
  return node;
}

class ModifierBaseTest : public ::testing::Test {
 protected:
  void SetUp() override { set_log_stream(&log); }
  void TearDown() override {
    for (INode* node : nodes) disconnect_node(node);
    for (INode* node : nodes) node->Release();
    set_log_stream(nullptr);
  }
  template <class T>
  T* node() {
    T* n = make<T>();
    nodes.push_back(n);
    return n;
  }
  std::vector<INode*> nodes;
  std::ostringstream log;
};

TEST_F(ModifierBaseTest, FreshModifierWithoutSourceGivesTheEmptyMesh) {
  auto* m = node<PassThroughModifier>();
  EXPECT_EQ(m->get_dirty(), 0xFFFFFFFFu);
  auto* mesh = static_cast<CMesh*>(m->get_output(0));
  EXPECT_EQ(m->applies, 1);
  EXPECT_EQ(m->get_dirty(), 0u);
  EXPECT_EQ(mesh->get_face_count(), 0u);
  EXPECT_EQ(m->get_output(5), mesh);  // the index is not looked at
  EXPECT_EQ(m->applies, 1);
}

TEST_F(ModifierBaseTest, QueriesGiveTheListenerAndItsQueryGivesTheNode) {
  auto* m = node<PassThroughModifier>();
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
  ASSERT_EQ(m->QueryInterface(IMeshModifier::iid(), &a), S_OK);
  ASSERT_EQ(m->QueryInterface(IMeshListener::iid(), &b), S_OK);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, m->listener());
  ASSERT_EQ(static_cast<IMeshListener*>(a)->QueryInterface(INode::iid(), &c), S_OK);
  EXPECT_EQ(c, static_cast<INode*>(m));
  EXPECT_EQ(m->QueryInterface(IMeshGenerator::iid(), &c), E_QUERY_NOINTERFACE);
  EXPECT_EQ(c, nullptr);
  // The listener's add-ref and release are the node's.
  EXPECT_EQ(m->listener()->AddRef(), 2);
  EXPECT_EQ(m->listener()->Release(), 1);
}

TEST_F(ModifierBaseTest, ChangesTellEveryConsumerInConnectionOrder) {
  auto* m = node<TestVariant<CExtrudeBase>>();
  auto* first = node<RecordingConsumer>();
  auto* second = node<RecordingConsumer>();
  m->connect_output(0, first, 0);
  m->connect_output(0, second, 0);
  first->calls.clear();
  second->calls.clear();
  m->get_output(0);
  m->m_bevel_size.set(0, 2.0f);
  void* mesh = &m->output_mesh();
  EXPECT_EQ(first->calls, (std::vector<ListenerCall>{{mesh, 0xE0000003u}}));
  EXPECT_EQ(second->calls, first->calls);

  // A source's notice: its flags, this modifier's mask of input 0 and what
  // was still dirty.
  first->calls.clear();
  m->listener()->on_input_changed(nullptr, 0x20000000u);
  EXPECT_EQ(first->calls.back().flags, 0x20000000u | 0xE0000073u | 0xE0000003u);

  // "smoothing_threshold" ORs nothing but still tells.
  m->get_output(0);
  first->calls.clear();
  m->m_smoothing_threshold.set(0, 0.5f);
  EXPECT_EQ(first->calls, (std::vector<ListenerCall>{{mesh, 0u}}));
  // An equal value is no change.
  m->m_smoothing_threshold.set(0, 0.5f);
  EXPECT_EQ(first->calls.size(), 1u);
}

// What a change of each input ORs into the dirty word, per variant.
template <class Base>
void expect_masks(const char* name, std::initializer_list<std::pair<uint32_t, uint32_t>> masks) {
  TestVariant<Base> m;
  m.AddRef();
  for (auto [input, bits] : masks) {
    m.get_output(0);
    m.on_attribute_changed(input);
    EXPECT_EQ(m.get_dirty(), bits) << name << " input " << input;
  }
  // Linking any input ORs the mask of input 0.
  auto* source = make<PassThroughModifier>();
  m.get_output(0);
  m.set_input_link(2, source, 0);
  EXPECT_EQ(m.get_dirty(), m.dirty_mask(0)) << name;
  m.clear_input_link(2);
  disconnect_node(&m);
  source->Release();
}

TEST_F(ModifierBaseTest, VariantMasks) {
  expect_masks<CMeshModifierBase>("base", {{0, 0x73}, {3, 0x73}});
  expect_masks<CSelectionModifierBase>("selection", {{0, 0x4}, {1, 0x4}});
  expect_masks<CDeformModifierBase>("deform", {{0, 0x3}, {7, 0x3}});
  expect_masks<CTopologyModifierBase>("topology", {{0, 0x72}});
  expect_masks<CUVModifierBase>("uv", {{0, 0x20000072}});
  expect_masks<CSmoothGroupModifierBase>("smooth group", {{0, 0x10}});
  expect_masks<CMaterialModifierBase>("material", {{0, 0x7A}});
  expect_masks<CExtrudeBase>("extrude",
                             {{0, 0xE0000073}, {1, 0xE0000073}, {2, 0xE0000003}, {3, 0xE0000003}, {4, 0}, {9, 0}});
}

TEST_F(ModifierBaseTest, ExtrudeLinkOnBevelOrsTheMeshMask) {
  auto* m = node<TestVariant<CExtrudeBase>>();
  auto* source = node<PassThroughModifier>();
  m->get_output(0);
  source->connect_output(0, m, 2);
  EXPECT_EQ(m->get_dirty(), 0xE0000073u);
}

TEST_F(ModifierBaseTest, ChainIsToldBeforeAnyApplyAndEachAppliesOnce) {
  CMeshBuilder quad;
  build_quad(quad);
  auto* a = node<PassThroughModifier>();
  auto* b = node<PassThroughModifier>();
  auto* c = node<PassThroughModifier>();
  auto* end = node<RecordingConsumer>();
  a->link.local = &quad;
  a->connect_output(0, b, 0);
  b->connect_output(0, c, 0);
  c->connect_output(0, end, 0);
  auto* mesh = end->pull();
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->get_face_count(), 1u);
  EXPECT_TRUE(check_mesh_invariants(*mesh));
  a->applies = b->applies = c->applies = 0;
  end->calls.clear();

  a->on_attribute_changed(0);
  ASSERT_EQ(end->calls.size(), 1u);
  EXPECT_EQ(end->calls[0].flags, 0x73u);
  EXPECT_EQ(a->applies + b->applies + c->applies, 0);
  end->pull();
  end->pull();
  EXPECT_EQ(a->applies, 1);
  EXPECT_EQ(b->applies, 1);
  EXPECT_EQ(c->applies, 1);
}

// A consumer hears a change once until its source is clean again; each
// rebuild must make the next change news to every consumer, the second as
// much as the first. The change comes through a link (a notice is passed
// on only to consumers that have not had it), twice, with a rebuild
// between.
TEST_F(ModifierBaseTest, AfterARebuildEveryConsumerHearsTheNextChange) {
  CMeshBuilder quad;
  build_quad(quad);
  auto* top = node<PassThroughModifier>();
  auto* m = node<PassThroughModifier>();
  auto* first = node<RecordingConsumer>();
  auto* second = node<RecordingConsumer>();
  top->link.local = &quad;
  top->connect_output(0, m, 0);
  m->connect_output(0, first, 0);
  m->connect_output(0, second, 0);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(first->pull()->get_face_count(), 1u);
    EXPECT_EQ(second->pull()->get_face_count(), 1u);
    EXPECT_EQ(m->get_dirty(), 0u);
    first->calls.clear();
    second->calls.clear();
    top->on_attribute_changed(0);
    EXPECT_EQ(first->calls.size(), 1u) << "round " << round;
    EXPECT_EQ(second->calls.size(), 1u) << "round " << round;
  }
}

TEST_F(ModifierBaseTest, ClearingTheSourceEmptiesTheOutput) {
  CMeshBuilder quad;
  build_quad(quad);
  auto* a = node<PassThroughModifier>();
  auto* b = node<PassThroughModifier>();
  auto* end = node<RecordingConsumer>();
  a->link.local = &quad;
  a->connect_output(0, b, 0);
  b->connect_output(0, end, 0);
  EXPECT_EQ(end->pull()->get_face_count(), 1u);
  end->calls.clear();
  a->disconnect_output(0, b);
  ASSERT_EQ(end->calls.size(), 1u);
  EXPECT_EQ(end->calls[0].flags, 0x73u);
  CMesh* mesh = end->pull();
  EXPECT_EQ(mesh->get_face_count(), 0u);
  EXPECT_EQ(mesh->get_vertex_count(), 0u);
}

TEST_F(ModifierBaseTest, AnInvalidInputKeepsThePreviousOutput) {
  CMeshBuilder quad;
  build_quad(quad);
  CMeshBuilder empty;
  auto* a = node<PassThroughModifier>();
  a->link.local = &quad;
  EXPECT_EQ(static_cast<CMesh*>(a->get_output(0))->get_face_count(), 1u);
  a->link.local = &empty;
  a->on_attribute_changed(0);
  EXPECT_EQ(static_cast<CMesh*>(a->get_output(0))->get_face_count(), 1u);
}

TEST_F(ModifierBaseTest, CyclesAreWalkedOnceAndPullsReturn) {
  auto* a = node<PassThroughModifier>();
  auto* b = node<PassThroughModifier>();
  auto* self = node<PassThroughModifier>();
  auto* end = node<RecordingConsumer>();
  a->connect_output(0, b, 0);
  b->connect_output(0, a, 0);
  b->connect_output(0, end, 0);
  self->connect_output(0, self, 0);
  end->pull_when_told = true;
  a->on_attribute_changed(0);
  EXPECT_FALSE(end->calls.empty());
  EXPECT_NE(end->pull(), nullptr);
  EXPECT_NE(a->get_output(0), nullptr);
  self->on_attribute_changed(0);
  EXPECT_NE(self->get_output(0), nullptr);
}

TEST_F(ModifierBaseTest, WrongTypedSourcesReadAsNoMesh) {
  auto* m = node<PassThroughModifier>();
  auto* material = node<MaterialStandIn>();
  auto* foreign = node<ForeignSource>();
  // Made by hand: no reader stands between.
  m->set_input_link(0, material, 0);
  m->get_output(0);
  EXPECT_EQ(m->last_input, nullptr);
  m->set_input_link(0, foreign, 0);
  m->get_output(0);
  EXPECT_EQ(m->last_input, nullptr);
  // A mesh output linked into an input of another type is never told.
  auto* leaf = node<MaterialStandIn>();  // no inputs: the connect is refused
  m->connect_output(0, leaf, 0);
  EXPECT_EQ(m->get_output_links(0)->size(), 0u);
}

TEST_F(ModifierBaseTest, ExtrudeRecordRestoresValuesWithoutTelling) {
  auto* m = node<TestVariant<CExtrudeBase>>();
  auto* end = node<RecordingConsumer>();
  m->connect_output(0, end, 0);
  m->get_output(0);
  end->calls.clear();
  FILE* file = std::tmpfile();
  const unsigned char bytes[] = {1, 2, 3, 4, 'x', 0, 3, 0, 0, 0, 0, 0, 0x40, 0x3F, 0, 0, 0x80, 0xBF};
  std::fwrite(bytes, 1, sizeof bytes, file);
  std::rewind(file);
  m->read_binary(file);
  std::fclose(file);
  EXPECT_STREQ(m->get_name(), "x");
  EXPECT_EQ(m->layer_count(), 3u);
  EXPECT_EQ(m->bevel_size(), 0.75f);
  EXPECT_EQ(m->extrusion_size(), -1.0f);
  EXPECT_TRUE(end->calls.empty());

  // Every cut prefix stops before the fields it cannot hold.
  for (size_t cut = 0; cut < sizeof bytes; ++cut) {
    auto* n = node<TestVariant<CExtrudeBase>>();
    FILE* f = std::tmpfile();
    std::fwrite(bytes, 1, cut, f);
    std::rewind(f);
    n->read_binary(f);
    std::fclose(f);
    EXPECT_EQ(n->layer_count(), 1u) << cut;
    EXPECT_EQ(n->bevel_size(), 0.0f) << cut;
  }
}

TEST_F(ModifierBaseTest, LastReleaseDestroysAndSharedChannelsLiveOn) {
  CMeshBuilder quad;
  build_quad(quad);
  auto* a = make<PassThroughModifier>();
  auto* b = make<PassThroughModifier>();
  a->link.local = &quad;
  a->connect_output(0, b, 0);
  // b's mesh shares a's output channels.
  CMesh* shared = static_cast<CMesh*>(b->get_output(0));
  ASSERT_EQ(shared->get_face_count(), 1u);
  a->Release();  // cuts the link; b's output keeps the channels
  EXPECT_EQ(shared->get_vertex_count(), 4u);
  float sum = 0;
  for (uint32_t v = 0; v < shared->get_vertex_count(); ++v) sum += (*shared->positions)[v].x;
  EXPECT_EQ(sum, 2.0f);
  EXPECT_TRUE(check_mesh_invariants(*shared));
  EXPECT_EQ(static_cast<CMesh*>(b->get_output(0))->get_face_count(), 0u);
  b->Release();
}

// Counts the notices its source sends it (each change a link brings or a
// source reports).
class CountingModifier : public PassThroughModifier {
 public:
  static inline uint64_t notices = 0;

 protected:
  uint32_t source_change_bits(uint32_t flags) override {
    ++notices;
    return PassThroughModifier::source_change_bits(flags);
  }
};

// Linking a chain of fresh producers (all bits dirty) must not tell the
// whole chain below every new link: a consumer that already has a change
// passes it on to nobody. In either order the notices stay near one a
// link, where telling everything below would send n * n / 2.
TEST_F(ModifierBaseTest, LinkingAChainCostsAboutOneNoticeALink) {
  constexpr size_t kLinks = 2000;
  for (const bool from_the_end : {false, true}) {
    std::vector<CountingModifier*> chain;
    for (size_t i = 0; i < kLinks; ++i) chain.push_back(node<CountingModifier>());
    auto* end = node<RecordingConsumer>();
    chain.back()->connect_output(0, end, 0);
    CountingModifier::notices = 0;
    for (size_t k = 1; k < kLinks; ++k) {
      const size_t i = from_the_end ? kLinks - k : k;
      chain[i - 1]->connect_output(0, chain[i], 0);
    }
    EXPECT_LE(CountingModifier::notices, 2 * kLinks) << (from_the_end ? "from the end" : "from the top");
    EXPECT_LE(end->calls.size(), 2u);

    // Once built, a change at the top reaches every node, and the end once.
    CMeshBuilder quad;
    build_quad(quad);
    chain.front()->link.local = &quad;
    end->pull();
    end->calls.clear();
    CountingModifier::notices = 0;
    chain.front()->on_attribute_changed(0);
    EXPECT_EQ(CountingModifier::notices, kLinks - 1);
    EXPECT_EQ(end->calls.size(), 1u);
    chain.front()->link.local = nullptr;
  }
}

// A chain far longer than a small stack could recurse through is linked,
// built, told of a change, rebuilt and cut apart on that stack.
TEST_F(ModifierBaseTest, LongChainsAreToldAndBuiltWithoutRecursion) {
  constexpr size_t kLinks = 5000;
  CMeshBuilder quad;
  build_quad(quad);
  std::vector<PassThroughModifier*> chain;
  for (size_t i = 0; i < kLinks; ++i) chain.push_back(node<PassThroughModifier>());
  auto* end = node<RecordingConsumer>();
  chain.front()->link.local = &quad;
  ASSERT_TRUE(run_on_small_stack(kSmallStack, [&] {
    chain.back()->connect_output(0, end, 0);
    for (size_t i = 1; i < kLinks; ++i) chain[i - 1]->connect_output(0, chain[i], 0);
    CMesh* mesh = end->pull();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->get_face_count(), 1u);
    EXPECT_TRUE(check_mesh_invariants(*mesh));
    for (PassThroughModifier* m : chain) m->applies = 0;
    end->calls.clear();

    chain.front()->on_attribute_changed(0);
    ASSERT_EQ(end->calls.size(), 1u);
    EXPECT_EQ(end->calls[0].flags, 0x73u);
    EXPECT_EQ(end->pull()->get_face_count(), 1u);
    size_t applied_once = 0;
    for (PassThroughModifier* m : chain) applied_once += m->applies == 1;
    EXPECT_EQ(applied_once, kLinks);

    // Cutting the chain apart tells what is left below each cut.
    for (PassThroughModifier* m : chain) disconnect_node(m);
  }));
}

}  // namespace
