// The selection cache and select-all: combining tools by boolop, linear
// fall-off weights, the widened second sets, the tool list as a group, and
// the cache's record with tools of every kind, non-tools and hostile counts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "mesh/generators/parametric_generators.h"
#include "mesh/mesh_budget.h"
#include "mesh/mesh_classes.h"
#include "mesh/modifiers/transform_modifiers.h"
#include "mesh/modifiers/vertex_modifiers.h"
#include "mesh/selection/selection_cache.h"
#include "mesh/selection/selection_test_fixtures.h"
#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/util/long_work.h"
#include "node/util/user_report.h"
#include "node/registry/registered_classes.h"
#include "support/mesh/mesh_invariants.h"
#include "support/mesh/mesh_stand_ins.h"
#include "support/scene/scene_stand_ins.h"

using namespace selection_test;

namespace {

RectFrustum rect_shape(float left, float top, float right, float bottom) {
  RectFrustum shape;
  shape.rect = FloatRect{left, top, right, bottom};
  return shape;
}

// A rect tool over {-0.25, -0.25, 0.25, 0.25}, screen order.
CRectSelection* small_rect(uint32_t boolop, uint32_t elemtype = 0) {
  auto* tool = new CRectSelection;
  tool->set_boolop(boolop);
  tool->set_elemtype(elemtype);
  tool->set_shape(rect_shape(-0.25f, -0.25f, 0.25f, 0.25f));
  return tool;
}

class SelectionCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_stream(&log);
    cache->set_input_link(0, source.get(), 0);
  }
  void TearDown() override { set_log_stream(nullptr); }

  CMesh& output() { return *static_cast<CMesh*>(cache->get_output(0)); }
  std::vector<float> column_weights() {
    CMesh& out = output();
    std::vector<float> w;
    for (uint32_t v = 0; v < out.get_vertex_count(); v += 2) {
      EXPECT_EQ(out.get_selection()->get_weight(v), out.get_selection()->get_weight(v + 1));
      w.push_back(out.get_selection()->get_weight(v));
    }
    return w;
  }
  void add(INode* tool) { ASSERT_EQ(cache->add_child(tool), S_OK); }

  std::ostringstream log;
  Held<MeshSource> source;
  Held<CSelectionCache> cache;
};

// ---------------------------------------------------------------------------
// Weights on the strip (columns at x = 0, 0.75, 1.25, 3.25; distances
// outside the rectangle 0, 0.5, 1 and 3)
// ---------------------------------------------------------------------------

TEST_F(SelectionCacheTest, WeightsTable) {
  struct Case {
    const char* name;
    std::function<void(CSelectionCache*)> tools;
    float strength;
    std::vector<float> weights;
  } cases[] = {
      {"one tool, no fall-off", [](CSelectionCache* c) { c->add_child(small_rect(0)); }, 0, {1, 0, 0, 0}},
      {"one tool", [](CSelectionCache* c) { c->add_child(small_rect(0)); }, 2, {1, 0.75f, 0.5f, 0}},
      {"two identical tools, the second adds",
       [](CSelectionCache* c) {
         c->add_child(small_rect(0));
         c->add_child(small_rect(2));
       },
       2,
       {1, 1, 1, 0}},
      {"a clear tool", [](CSelectionCache* c) { c->add_child(new CClearSelection); }, 2, {0, 0, 0, 0}},
      {"a rect tool, then a click tool",
       [](CSelectionCache* c) {
         c->add_child(small_rect(0));
         auto* click = new CClickSelection;
         click->set_boolop(2);
         c->add_child(click);
       },
       2,
       {1, 0.75f, 0.5f, 0}},
  };
  for (const Case& c : cases) {
    Held<MeshSource> strip;
    build_strip(strip->output_mesh());
    Held<CSelectionCache> fresh;
    fresh->set_input_link(0, strip.get(), 0);
    c.tools(fresh.get());
    fresh->m_strength.set(0, c.strength);
    CMesh& out = *static_cast<CMesh*>(fresh->get_output(0));
    EXPECT_TRUE(check_mesh_invariants(out)) << c.name;
    std::vector<float> w;
    for (uint32_t v = 0; v < 8; v += 2) w.push_back(out.get_selection()->get_weight(v));
    EXPECT_EQ(w, c.weights) << c.name;
    if (std::string(c.name) == "a clear tool") {
      EXPECT_EQ(out.get_selection()->vertices.set_count(), 0u);
      EXPECT_EQ(out.get_selection()->second_vertices.set_count(), 0u);
      EXPECT_EQ(out.get_selection()->second_faces.set_count(), 0u);
    }
  }
}

TEST_F(SelectionCacheTest, WeightedVerticesWidenTheSecondSets) {
  build_strip(source->output_mesh());
  add(small_rect(0));
  cache->m_strength.set(0, 2.0f);
  CMeshSelection* s = output().get_selection();
  // Column 0 is selected, columns 1 and 2 weighted: quads q0 and q1 (and
  // their corners) join the second sets, q2 only through column 2.
  EXPECT_EQ(s->vertices.set_count(), 2u);
  EXPECT_EQ(s->faces.set_count(), 0u);
  EXPECT_EQ(s->second_faces.set_count(), 3u);
  for (uint32_t v = 0; v < 6; ++v) EXPECT_TRUE(s->second_vertices.get_bit(v)) << v;
  EXPECT_FALSE(s->second_vertices.get_bit(6));
  // q2's corners at column 2 (8 and 11) and the corners before them.
  EXPECT_TRUE(s->second_corners.get_bit(8));
  EXPECT_TRUE(s->second_corners.get_bit(11));
  EXPECT_TRUE(s->second_corners.get_bit(10));
  EXPECT_FALSE(s->second_corners.get_bit(9));
}

int g_checkpoints = 0;
void count_checkpoint(const char*) { ++g_checkpoints; }

// A polygon of many points: each distance tests a point against every one
// of its planes (more than the 65,536 units of work between checkpoints),
// so the weights of even a few points are long work. With a fall-off, the
// distance of each of the strip's eight points (none inside) passes the
// long-work checkpoint, beyond what selecting with the same tool passes,
// which is all the cache does without a fall-off. The outline zigzags, so
// no two of its edges lie on one line (a smooth outline of so many points
// has runs of collinear float points, and one plane for each run).
TEST_F(SelectionCacheTest, SoftWeightsOfAManyPlanedRegionPassCheckpoints) {
  constexpr uint32_t kPoints = 100000;
  PolygonShape far_star;
  for (uint32_t k = 0; k < kPoints; ++k) {
    const float a = 6.2831853f * static_cast<float>(k) / kPoints;
    const float r = k % 2 ? 0.45f : 0.5f;
    far_star.points.push_back(Vector2{10 + r * std::sin(a), 10 + r * std::cos(a)});
  }
  auto checkpoints_with = [&](float strength) {
    Held<MeshSource> strip;
    build_strip(strip->output_mesh());
    Held<CSelectionCache> fresh;
    fresh->set_input_link(0, strip.get(), 0);
    auto* tool = new CPolygonSelection;
    tool->set_elemtype(0);
    tool->set_shape(far_star);
    fresh->add_child(tool);
    EXPECT_GT(tool->tested_plane_count(), SelectionWork::kUnitsPerCheckpoint);
    fresh->m_strength.set(0, strength);
    g_checkpoints = 0;
    set_long_work_handler(count_checkpoint);
    CMesh* out = static_cast<CMesh*>(fresh->get_output(0));
    set_long_work_handler(nullptr);
    EXPECT_EQ(out->get_selection()->vertices.set_count(), 0u);
    return g_checkpoints;
  };
  const int plain = checkpoints_with(0), soft = checkpoints_with(2);
  static_assert(kPoints > SelectionWork::kUnitsPerCheckpoint);
  EXPECT_GE(soft - plain, 8) << plain << " without fall-off, " << soft << " with";
}

// ---------------------------------------------------------------------------
// The bound on selection work, on the strip: the small rectangle has four
// planes, so each point it tests costs 5 units. Selecting the strip's 8
// vertices costs 40, its faces 40 + 12 corners + 3 faces = 55; the
// fall-off of the 6 unselected vertices costs 30.
// ---------------------------------------------------------------------------

// A rectangle tool that counts what the cache asks of it.
class CountingRect : public CRectSelection {
 public:
  uint32_t apply(const CMesh* mesh, CDynamicBitSet* bits) override {
    ++applies;
    return CRectSelection::apply(mesh, bits);
  }
  float signed_distance(const Point3& point) override {
    ++distances;
    return CRectSelection::signed_distance(point);
  }
  int applies = 0;
  int distances = 0;
};

CountingRect* counting_rect(uint32_t boolop, uint32_t elemtype, uint32_t uid, const RectFrustum& shape) {
  auto* tool = new CountingRect;
  tool->set_boolop(boolop);
  tool->set_elemtype(elemtype);
  tool->set_shape(shape);
  tool->set_uid(uid);
  return tool;
}

struct WorkLimitScope {
  explicit WorkLimitScope(uint64_t units) { set_selection_work_limit(units); }
  ~WorkLimitScope() { set_selection_work_limit(kDefaultSelectionWorkLimit); }
};

TEST_F(SelectionCacheTest, StepsPastTheWorkBoundAreRefusedBeforeTheyStart) {
  const RectFrustum small = rect_shape(-0.25f, -0.25f, 0.25f, 0.25f);
  const RectFrustum wide = rect_shape(-0.25f, -0.25f, 1.0f, 0.25f);
  const std::string cache_words = "Selection: CSelectionCache #3 passes the bound on selection work: ";
  struct Case {
    const char* name;
    uint64_t limit;
    uint32_t elemtype;
    float strength;
    int tools;  // the small rectangle, then the wide one added as often
    std::vector<float> weights;
    uint32_t selected_vertices;
    std::vector<int> applies, distances;  // per tool
    std::string notice;                   // empty: none
  } cases[] = {
      // The small rectangle costs 40 units at most (8 points against its 4
      // planes, and the points); it costs 28: the two points inside take
      // 5 units each, the six to its right stop at its second plane (3
      // each). The fall-off then costs 30 (6 points, 5 each).
      {"all within, to the unit", 58, 0, 2, 1, {1, 0.75f, 0.5f, 0}, 2, {1}, {6}, ""},
      {"the fall-off one unit past", 57, 0, 2, 1, {1, 0, 0, 0}, 2, {1}, {0},
       cache_words +
           "its soft fall-off would test 6 points against 4 planes, so it is left out and the selection is hard."},
      {"the tool one unit past", 39, 0, 2, 1, {0, 0, 0, 0}, 0, {0}, {0},
       cache_words + "CRectSelection #11 would test 8 points against 4 planes, so it is left out and selects nothing."},
      {"faces within, to the unit", 55, 2, 0, 1, {0, 0, 0, 0}, 0, {1}, {0}, ""},
      {"faces one unit past", 54, 2, 0, 1, {0, 0, 0, 0}, 0, {0}, {0},
       cache_words + "CRectSelection #11 would test 8 points against 4 planes, so it is left out and selects nothing."},
      // The bound is the build's: the first tool spends it, the two wide
      // ones that would add to its selection are left out.
      {"later tools past", 40, 0, 0, 3, {1, 0, 0, 0}, 2, {1, 0, 0}, {0, 0, 0},
       cache_words +
           "CRectSelection #12 would test 8 points against 4 planes, so it is left out and selects nothing (and so "
           "is 1 more tool)."},
      // Tools left out give no fall-off either: the one that was applied
      // gives all of it, within what is left.
      {"later tools past, the fall-off within", 58, 0, 2, 3, {1, 0.75f, 0.5f, 0}, 2, {1, 0, 0}, {6, 0, 0},
       cache_words +
           "CRectSelection #12 would test 8 points against 4 planes, so it is left out and selects nothing (and so "
           "is 1 more tool)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Held<MeshSource> strip;
    build_strip(strip->output_mesh());
    Held<CSelectionCache> fresh;
    fresh->set_uid(3);
    fresh->set_input_link(0, strip.get(), 0);
    std::vector<CountingRect*> tools;
    for (int t = 0; t < c.tools; ++t) {
      tools.push_back(counting_rect(t == 0 ? 0 : 2, c.elemtype, 11 + t, t == 0 ? small : wide));
      fresh->add_child(tools.back());
    }
    fresh->m_strength.set(0, c.strength);
    take_notices();
    WorkLimitScope limit(c.limit);
    CMesh& out = *static_cast<CMesh*>(fresh->get_output(0));
    EXPECT_TRUE(check_mesh_invariants(out));
    std::vector<float> w;
    for (uint32_t v = 0; v < 8; v += 2) w.push_back(out.get_selection()->get_weight(v));
    EXPECT_EQ(w, c.weights);
    EXPECT_EQ(out.get_selection()->vertices.set_count(), c.selected_vertices);
    std::vector<int> applies, distances;
    for (CountingRect* tool : tools) {
      applies.push_back(tool->applies);
      distances.push_back(tool->distances);
    }
    EXPECT_EQ(applies, c.applies);
    EXPECT_EQ(distances, c.distances);
    const std::vector<std::string> notices = take_notices();
    if (c.notice.empty()) {
      EXPECT_TRUE(notices.empty()) << notices.front();
    } else {
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0], c.notice);
    }
  }
}

TEST_F(SelectionCacheTest, TheWorkBoundIsSaidOnceUntilABuildStaysWithinIt) {
  build_strip(source->output_mesh());
  const RectFrustum small = rect_shape(-0.25f, -0.25f, 0.25f, 0.25f);
  CountingRect* tool = counting_rect(0, 0, 11, small);
  add(tool);
  take_notices();
  // Each build after the region is set again.
  auto notices_of_a_build = [&](uint64_t limit) {
    WorkLimitScope scope(limit);
    tool->set_shape(small);
    EXPECT_EQ(output().get_vertex_count(), 8u);
    return take_notices().size();
  };
  EXPECT_EQ(notices_of_a_build(39), 1u);
  EXPECT_EQ(notices_of_a_build(39), 0u);
  EXPECT_EQ(notices_of_a_build(40), 0u);
  EXPECT_EQ(tool->applies, 1);
  EXPECT_EQ(notices_of_a_build(39), 1u);
}

// ---------------------------------------------------------------------------
// Combining tools on the grid
// ---------------------------------------------------------------------------

TEST_F(SelectionCacheTest, BoolopsCombineToolByTool) {
  build_grid(source->output_mesh());
  add(small_rect(0));
  EXPECT_EQ(output().get_selection()->vertices.set_count(), 1u);

  // The same region subtracted leaves nothing.
  add(small_rect(4));
  EXPECT_EQ(output().get_selection()->vertices.set_count(), 0u);
  EXPECT_EQ(cache->get_child_count(), 2u);

  // A replace tool drops the tools before it.
  add(small_rect(2));
  EXPECT_EQ(cache->get_child_count(), 3u);
  auto* wide = small_rect(0, 2);
  wide->set_shape(rect_shape(-0.75f, -0.75f, 0.25f, 0.25f));
  add(wide);
  EXPECT_EQ(cache->get_child_count(), 1u);
  CMeshSelection* s = output().get_selection();
  EXPECT_EQ(s->faces.set_count(), 1u);
  EXPECT_EQ(s->vertices.set_count(), 4u);
  for (uint32_t v = 0; v < 9; ++v) EXPECT_EQ(s->get_weight(v), s->vertices.get_bit(v) ? 1.0f : 0.0f);
  EXPECT_TRUE(check_mesh_invariants(output()));
}

TEST_F(SelectionCacheTest, GroupOperations) {
  build_grid(source->output_mesh());
  Held<MaterialStandIn> material;
  EXPECT_EQ(cache->add_child(material.get()), E_QUERY_NOINTERFACE);
  EXPECT_EQ(cache->get_child_count(), 0u);
  EXPECT_EQ(cache->get_child(5), nullptr);

  // The group is answered through INodeGroup.
  void* group = nullptr;
  ASSERT_EQ(cache->QueryInterface(INodeGroup::iid(), &group), S_OK);
  EXPECT_EQ(group, static_cast<INodeGroup*>(cache.get()));

  auto* tool = small_rect(0);
  tool->AddRef();
  add(tool);
  EXPECT_EQ(tool->get_ref_count(), 2);
  EXPECT_EQ(output().get_selection()->vertices.set_count(), 1u);

  // Moving a listed tool marks the cache dirty.
  tool->set_shape(rect_shape(-0.75f, -0.75f, 0.25f, 0.25f));
  EXPECT_NE(cache->get_dirty(), 0u);
  EXPECT_EQ(output().get_selection()->vertices.set_count(), 4u);

  cache->remove_child(tool);
  EXPECT_EQ(tool->get_ref_count(), 1);
  EXPECT_EQ(tool->get_parent(), nullptr);
  tool->Release();
}

TEST_F(SelectionCacheTest, WithoutToolsTheInputPassesThrough) {
  build_grid(source->output_mesh());
  CMesh& out = output();
  EXPECT_EQ(out.get_vertex_count(), 9u);
  EXPECT_EQ(out.positions.get(), source->output_mesh().positions.get());
  EXPECT_EQ(out.get_selection()->vertices.set_count(), 0u);
  EXPECT_TRUE(check_mesh_invariants(out));

  // After the last tool goes, the selection the output kept stays.
  auto* tool = small_rect(0);
  tool->AddRef();
  add(tool);
  EXPECT_EQ(output().get_selection()->vertices.set_count(), 1u);
  cache->remove_child(tool);
  tool->Release();
  EXPECT_EQ(output().get_selection()->vertices.set_count(), 1u);
  EXPECT_EQ(output().get_selection()->get_weight(4), 1.0f);
}

TEST_F(SelectionCacheTest, FallOffInputsMarkSelectionAndTell) {
  build_grid(source->output_mesh());
  Held<RecordingConsumer> consumer;
  cache->connect_output(0, consumer.get(), 0);
  add(small_rect(0));
  cache->get_output(0);
  consumer->calls.clear();
  cache->m_type.set(0, 3u);
  ASSERT_EQ(consumer->calls.size(), 1u);
  EXPECT_EQ(consumer->calls[0].flags, 4u);
  EXPECT_EQ(cache->get_dirty(), 4u);
}

TEST_F(SelectionCacheTest, SelectAllSelectsEverything) {
  build_grid(source->output_mesh());
  Held<CSelectAll> all;
  all->set_input_link(0, source.get(), 0);
  CMesh& out = *static_cast<CMesh*>(all->get_output(0));
  CMeshSelection* s = out.get_selection();
  EXPECT_EQ(s->vertices.set_count(), 9u);
  EXPECT_EQ(s->corners.set_count(), 16u);
  EXPECT_EQ(s->faces.set_count(), 4u);
  for (uint32_t v = 0; v < 9; ++v) EXPECT_EQ(s->get_weight(v), 1.0f);
  EXPECT_NE(s, source->output_mesh().get_selection());
  EXPECT_TRUE(check_mesh_invariants(out));
  EXPECT_EQ(all->dirty_mask(0), 4u);
}

// A select-all after a select-all, with at most vertex moves between,
// would make the very same selection again: it shares it, holds nothing
// and is charged nothing, also after the source is rebuilt in its place
// with another size. After a modifier that makes new faces it makes its
// own.
//
//   grid -> all 1 -> scale -> all 2 -> all 3 -> plug hole -> all 4
TEST_F(SelectionCacheTest, SelectAllsAfterASelectAllShareItsSelection) {
  // Each after its source, so that each goes first.
  Held<CGridGenerator> grid;
  Held<CSelectAll> all1;
  Held<CScale> scale;
  Held<CSelectAll> all2, all3;
  Held<CPlugHole> plug;
  Held<CSelectAll> all4;
  const std::vector<std::pair<INode*, INode*>> links = {{grid.get(), all1.get()},  {all1.get(), scale.get()},
                                                        {scale.get(), all2.get()}, {all2.get(), all3.get()},
                                                        {all3.get(), plug.get()},  {plug.get(), all4.get()}};
  for (const auto& [from, to] : links) from->connect_output(0, to, 0);
  auto mesh_of = [](CMeshProducer* node) { return static_cast<CMesh*>(node->get_output(0)); };
  for (int segments : {3, 5}) {
    SCOPED_TRACE(segments);
    grid->m_x_segs.set(0, segments);
    CMesh* last = mesh_of(all3.get());
    ASSERT_TRUE(last->is_valid());
    const uint32_t nv = last->get_vertex_count(), nc = last->get_corner_count();
    EXPECT_EQ(nv, (segments + 1u) * 21u);
    CMeshSelection* first = mesh_of(all1.get())->get_selection();
    EXPECT_EQ(last->get_selection(), first);
    EXPECT_EQ(mesh_of(all2.get())->get_selection(), first);
    EXPECT_EQ(first->vertices.bit_count(), nv);
    EXPECT_EQ(first->vertices.set_count(), nv);
    EXPECT_EQ(first->corners.set_count(), nc);
    EXPECT_EQ(first->get_weight(nv - 1), 1.0f);
    EXPECT_GT(mesh_budget::held(all1.get()), 0u);
    EXPECT_EQ(mesh_budget::held(all2.get()), 0u);
    EXPECT_EQ(mesh_budget::held(all3.get()), 0u);
    EXPECT_TRUE(check_mesh_invariants(*last));

    CMesh* plugged = mesh_of(all4.get());
    EXPECT_NE(plugged->get_selection(), mesh_of(plug.get())->get_selection());
    EXPECT_EQ(plugged->get_selection()->faces.set_count(), plugged->get_face_count());
    EXPECT_GT(mesh_budget::held(all4.get()), 0u);
  }
}

// ---------------------------------------------------------------------------
// The record
// ---------------------------------------------------------------------------

class SelectionCacheRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_stream(&log);
    clear_registry();
    register_mesh_classes();
    register_node_classes();
  }
  void TearDown() override {
    set_log_stream(nullptr);
    clear_registry();
  }
  std::vector<uint8_t> cache_record(uint32_t count, const std::vector<std::vector<uint8_t>>& tools) {
    std::vector<uint8_t> b;
    put_u32(b, 77);
    for (char ch : std::string("cache")) b.push_back(static_cast<uint8_t>(ch));
    b.push_back(0);
    put_u32(b, count);
    put_f32(b, 0.5f);
    put_u32(b, 1);
    for (const auto& tool : tools) b.insert(b.end(), tool.begin(), tool.end());
    return b;
  }
  static std::vector<uint8_t> tool_header(uint8_t boolop, uint8_t elemtype, uint32_t key) {
    uint32_t stored = key - 512;
    return {boolop, elemtype, static_cast<uint8_t>(stored), static_cast<uint8_t>(stored >> 8)};
  }
  std::ostringstream log;
};

TEST_F(SelectionCacheRecordTest, ToolsOfEveryKindReadAndWriteBack) {
  Held<CSelectionCache> original;
  auto* rect = small_rect(0);
  original->add_child(rect);
  auto* circle = new CCircleSelection;
  circle->set_boolop(2);
  original->add_child(circle);
  auto* polygon = new CPolygonSelection;
  polygon->set_boolop(3);
  PolygonShape shape;
  shape.points = {{0, 0}, {1, 0}, {1, 1}};
  polygon->set_shape(shape);
  original->add_child(polygon);
  for (INode* tool : std::initializer_list<INode*>{new CFrustumSelection, new CClearSelection, new CClickSelection}) {
    query_selection_tool(tool)->set_boolop(2);
    original->add_child(tool);
  }
  original->m_strength.set(0, 0.25f);
  std::vector<uint8_t> bytes = written(original.get());

  Held<CSelectionCache> read;
  with_file(bytes, [&](FILE* file) { read->read_binary(file); });
  ASSERT_EQ(read->get_child_count(), 6u);
  EXPECT_EQ(read->fall_off_strength(), 0.25f);
  EXPECT_EQ(read->fall_off_type(), 1u);
  EXPECT_STREQ(read->get_child(0)->get_class_name(), "CRectSelection");
  EXPECT_STREQ(read->get_child(2)->get_class_name(), "CPolygonSelection");
  EXPECT_EQ(query_selection_tool(read->get_child(2))->get_boolop(), 3u);
  EXPECT_EQ(dynamic_cast<CPolygonSelection*>(read->get_child(2))->shape().points.size(), 3u);
  // Tools read from a record take UIDs from one counter.
  EXPECT_EQ(read->get_child(1)->get_uid(), read->get_child(0)->get_uid() + 1);
  EXPECT_GE(read->get_child(0)->get_uid(), CSelectionCache::kFirstToolUid);
  // Written again, the same bytes.
  std::vector<uint8_t> again = written(read.get());
  EXPECT_EQ(std::vector<uint8_t>(again.begin() + 4, again.end()), std::vector<uint8_t>(bytes.begin() + 4, bytes.end()));
}

TEST_F(SelectionCacheRecordTest, WritingLeavesTheListAlone) {
  Held<CSelectionCache> cache;
  auto* first = small_rect(0);
  cache->add_child(first);
  auto* adder = small_rect(2);
  cache->add_child(adder);
  // A replace tool given its boolop after it was added: the tools before
  // it change nothing, so only it and those after it are written.
  auto* late = small_rect(2);
  cache->add_child(late);
  late->set_boolop(0);
  std::vector<uint8_t> bytes = written(cache.get());
  EXPECT_EQ(cache->get_child_count(), 3u);
  Held<CSelectionCache> read;
  with_file(bytes, [&](FILE* file) { read->read_binary(file); });
  EXPECT_EQ(read->get_child_count(), 1u);
}

TEST_F(SelectionCacheRecordTest, KeysThatNameNoToolEndTheRead) {
  // 702, 803, 5002 and 8023 are registered classes; give them stand-ins
  // that are not tools.
  clear_registry();
  for (uint32_t key : {702u, 803u, 5002u, 8023u})
    g_class_registry.register_class({key, "", "", &create_node_of<MaterialStandIn>, 1});
  register_mesh_classes();
  register_node_classes();
  for (uint32_t key : {702u, 803u, 5002u, 8023u, 9999u}) {
    std::vector<uint8_t> tool = tool_header(0, 0, key);
    put_u32(tool, 0);
    log.str("");
    Held<CSelectionCache> cache;
    with_file(cache_record(2, {tool, tool}), [&](FILE* file) { cache->read_binary(file); });
    EXPECT_EQ(cache->get_child_count(), 0u) << key;
    EXPECT_NE(log.str().find(std::to_string(key)), std::string::npos) << key;
    EXPECT_NE(log.str().find("the read stops"), std::string::npos) << key;
  }
}

TEST_F(SelectionCacheRecordTest, HostileCountsAndCutRecords) {
  log.str("");
  Held<CSelectionCache> cache;
  with_file(cache_record(0xFFFFFFFFu, {}), [&](FILE* file) { cache->read_binary(file); });
  EXPECT_EQ(cache->get_child_count(), 0u);
  EXPECT_NE(log.str().find("more than the file holds"), std::string::npos);

  std::vector<uint8_t> rect = tool_header(0, 0, 512);
  for (int i = 0; i < 36; ++i) put_f32(rect, 0.0f);
  std::vector<uint8_t> whole = cache_record(2, {rect, rect});
  for (size_t cut = 0; cut < whole.size(); cut += 3) {
    Held<CSelectionCache> partial;
    with_file(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cut)),
              [&](FILE* file) { partial->read_binary(file); });
    EXPECT_LE(partial->get_child_count(), 1u) << cut;
  }
}

}  // namespace
