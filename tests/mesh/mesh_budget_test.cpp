// The ledger of the memory budget: passing charges, which wait for other
// passing charges rather than be refused because of them, charges handed
// from one holder to another, and collision triangles counted per
// document. Then what producers hold under it: the selection a selection
// modifier makes, and a plug hole's output with what its search holds.
#include "mesh/mesh_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mesh/generators/parametric_generators.h"
#include "mesh/mesh_selection.h"
#include "mesh/modifiers/transform_modifiers.h"
#include "mesh/modifiers/vertex_modifiers.h"
#include "mesh/selection/selection_cache.h"
#include "mesh/selection/selection_test_fixtures.h"
#include "node/util/user_report.h"

namespace {

// Generous for a loaded machine; a wake takes microseconds.
constexpr std::chrono::seconds kWakeDeadline{20};

// Declared after a future whose thread waits for the budget: when the test
// stops early, the holder's charge goes first, which wakes that thread, so
// the future's destructor (which joins it) does not hang the suite.
struct ReleasedFirst {
  const void* holder;
  ~ReleasedFirst() { mesh_budget::release(holder); }
};

class MeshBudgetLedger : public ::testing::Test {
 protected:
  void SetUp() override { mesh_budget::set_limit(1000); }
  void TearDown() override {
    for (const int* holder : {&a, &b, &c}) mesh_budget::release(holder);
    mesh_budget::set_limit(mesh_budget::kDefaultMeshBudget);
    mesh_budget::set_collision_triangle_limit(mesh_budget::kDefaultCollisionTriangleLimit);
  }
  int a = 0, b = 0, c = 0;
};

// A passing charge that fits only once another passing charge falls waits
// for it; one that would not fit without the others is refused at once,
// as is one past what other (lasting) charges leave.
TEST_F(MeshBudgetLedger, PassingChargesWaitOnlyForOtherPassingCharges) {
  ASSERT_TRUE(mesh_budget::charge_passing(&a, 600));
  auto waiting = std::async(std::launch::async, [&] { return mesh_budget::charge_passing(&b, 600); });
  const ReleasedFirst unblock{&a};
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_FALSE(mesh_budget::charge_passing(&c, 1001));
  mesh_budget::record(&a, 300);  // the decode is over; a reduced copy stays
  // A wake that never came would fail here rather than hang the suite.
  ASSERT_EQ(waiting.wait_for(kWakeDeadline), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(mesh_budget::in_use(), 900u);

  mesh_budget::record(&b, 500);  // a lasting charge
  EXPECT_FALSE(mesh_budget::charge_passing(&c, 300));
  EXPECT_EQ(mesh_budget::held(&c), 0u);
}

// A passing charge that becomes lasting without falling leaves a waiter
// nothing to wait for: it is woken and refused.
TEST_F(MeshBudgetLedger, AChargeThatStopsPassingWakesItsWaiters) {
  ASSERT_TRUE(mesh_budget::charge_passing(&a, 600));
  auto waiting = std::async(std::launch::async, [&] { return mesh_budget::charge_passing(&b, 600); });
  const ReleasedFirst unblock{&a};
  const auto deadline = std::chrono::steady_clock::now() + kWakeDeadline;
  while (mesh_budget::passing_waiters() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(mesh_budget::passing_waiters(), 1u);
  mesh_budget::record(&a, 600);
  ASSERT_EQ(waiting.wait_for(kWakeDeadline), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(mesh_budget::in_use(), 600u);
}

// A mesh's charge that does not fit only because a picture is decoding
// waits for the decode, as another decode would, rather than leave the
// mesh unbuilt because of when the pictures happened to load; one past
// what lasting charges leave is refused at once.
TEST_F(MeshBudgetLedger, AMeshChargeWaitsForDecodesButNotForLastingCharges) {
  ASSERT_TRUE(mesh_budget::charge_passing(&a, 600));
  auto waiting = std::async(std::launch::async, [&] { return mesh_budget::charge(&b, 600); });
  const ReleasedFirst unblock{&a};
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  mesh_budget::record(&a, 300);  // the decode is over; a reduced copy stays
  ASSERT_EQ(waiting.wait_for(kWakeDeadline), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(mesh_budget::in_use(), 900u);

  // Nothing is decoding: refused at once.
  EXPECT_FALSE(mesh_budget::charge(&c, 200));
  EXPECT_EQ(mesh_budget::held(&c), 0u);
  // Past what the lasting charges leave even once the decode is over.
  ASSERT_TRUE(mesh_budget::charge_passing(&a, 300));
  EXPECT_FALSE(mesh_budget::charge(&c, 401));
}

TEST_F(MeshBudgetLedger, TransferMovesTheWholeCharge) {
  mesh_budget::record(&a, 400);
  mesh_budget::record(&b, 100);
  mesh_budget::transfer(&a, &b);
  EXPECT_EQ(mesh_budget::held(&a), 0u);
  EXPECT_EQ(mesh_budget::held(&b), 400u);
  EXPECT_EQ(mesh_budget::in_use(), 400u);
}

// The collision triangle limit holds per document; the bytes stay one
// budget for all.
TEST_F(MeshBudgetLedger, CollisionTrianglesCountPerDocument) {
  using mesh_budget::CollisionCharge;
  const int first = 0, second = 0;
  mesh_budget::set_collision_triangle_limit(100);
  EXPECT_EQ(mesh_budget::charge_collision(&a, &first, 10, 80), CollisionCharge::kCharged);
  EXPECT_EQ(mesh_budget::charge_collision(&b, &first, 10, 30), CollisionCharge::kTooManyTriangles);
  EXPECT_EQ(mesh_budget::charge_collision(&b, &second, 10, 80), CollisionCharge::kCharged);
  EXPECT_EQ(mesh_budget::charge_collision(&c, &second, 981, 10), CollisionCharge::kPastBudget);
  EXPECT_EQ(mesh_budget::document_collision_triangles(&first), 80u);
  EXPECT_EQ(mesh_budget::collision_triangles_in_use(), 160u);
  // A holder charged again in another document leaves the first.
  EXPECT_EQ(mesh_budget::charge_collision(&a, &second, 10, 20), CollisionCharge::kCharged);
  EXPECT_EQ(mesh_budget::document_collision_triangles(&first), 0u);
  EXPECT_EQ(mesh_budget::document_collision_triangles(&second), 100u);
  mesh_budget::release(&b);
  EXPECT_EQ(mesh_budget::collision_triangles_held(&b), 0u);
  EXPECT_EQ(mesh_budget::collision_triangles_in_use(), 20u);
}

// ---------------------------------------------------------------------------
// Producers under the budget
// ---------------------------------------------------------------------------

using selection_test::Held;

class MeshBudgetProducers : public ::testing::Test {
 protected:
  void SetUp() override { take_notices(); }
  void TearDown() override { mesh_budget::set_limit(mesh_budget::kDefaultMeshBudget); }

  static CMesh* output(CMeshProducer* node) { return static_cast<CMesh*>(node->get_output(0)); }
  // The budget refusals reported since the last call.
  static std::vector<std::string> refusals() {
    std::vector<std::string> found;
    for (const std::string& line : take_notices())
      if (line.rfind("Mesh budget: ", 0) == 0) found.push_back(line);
    return found;
  }
};

// A chain of selection caches over one grid, each with a tool that
// selects every vertex: each link shares the grid's channels and holds a
// selection of its own, which it is charged for; a modifier after it that
// shares the selection is not. Past the budget the link that does not fit
// is refused (its output left empty, said once), the links after it get
// no valid mesh, and what is charged stays within the limit.
TEST_F(MeshBudgetProducers, EachSelectionOfAChainIsChargedAndTheOnePastTheBudgetRefused) {
  constexpr int kLinks = 40;
  // Selections that fit beside the grid: enough that the limit also holds
  // the estimate the grid is checked at before it builds.
  constexpr int kFitting = 30;
  // A 60 x 60 grid and the links after it, let go from the last.
  struct Chain {
    Held<CGridGenerator> grid;
    std::vector<std::unique_ptr<Held<CSelectionCache>>> links;
    Chain() {
      grid->m_x_segs.set(0, 60);
      grid->m_y_segs.set(0, 60);
      INode* previous = grid.get();
      for (int i = 0; i < kLinks; ++i) {
        links.push_back(std::make_unique<Held<CSelectionCache>>());
        CSelectionCache* cache = links.back()->get();
        auto* everything = new CFrustumSelection;
        everything->set_elemtype(0);
        cache->add_child(everything);
        cache->set_input_link(0, previous, 0);
        previous = cache;
      }
    }
    ~Chain() {
      while (!links.empty()) links.pop_back();
    }
    CSelectionCache* link(int i) const { return links[i]->get(); }
  };
  uint64_t grid_bytes = 0, selection_bytes = 0;
  {
    Chain chain;
    Held<CScale> scale;
    scale->set_input_link(0, chain.link(kLinks - 1), 0);
    CMesh* scaled = output(scale.get());
    ASSERT_TRUE(scaled->is_valid());
    grid_bytes = mesh_budget::held(chain.grid.get());
    CMesh* first = output(chain.link(0));
    ASSERT_EQ(first->get_selection()->vertices.set_count(), 61u * 61u);
    selection_bytes = mesh_budget::held(chain.link(0));
    EXPECT_EQ(selection_bytes, first->get_selection()->get_memory_size());
    EXPECT_GE(selection_bytes, CMeshSelection::memory_size_for(61 * 61, 4 * 60 * 60, 60 * 60));
    for (int i = 0; i < kLinks; ++i) EXPECT_EQ(mesh_budget::held(chain.link(i)), selection_bytes) << i;
    // The scale owns its positions and shares the last link's selection.
    EXPECT_EQ(scaled->get_selection(), output(chain.link(kLinks - 1))->get_selection());
    EXPECT_EQ(mesh_budget::held(scale.get()), scaled->positions->capacity() * sizeof(Point3));
  }
  EXPECT_EQ(mesh_budget::in_use(), 0u);
  EXPECT_TRUE(refusals().empty());

  const uint64_t limit = grid_bytes + kFitting * selection_bytes + selection_bytes / 2;
  mesh_budget::set_limit(limit);
  Chain chain;
  EXPECT_FALSE(output(chain.link(kLinks - 1))->is_valid());
  for (int i = 0; i < kLinks; ++i) EXPECT_EQ(output(chain.link(i))->is_valid(), i < kFitting) << i;
  const std::vector<std::string> lines = refusals();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("CSelectionCache"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("it is not built"), std::string::npos) << lines[0];
  EXPECT_LE(mesh_budget::in_use(), limit);
}

// Two grids with every face selected and their rims plugged. With room for
// everything but the large plug, the large plug is refused with its
// reason, before it builds anything, and the small chain builds whole.
// What a built plug is charged is what its output owns, its own selection
// included.
TEST_F(MeshBudgetProducers, APlugHolePastTheBudgetIsRefusedAndTheRestBuilds) {
  struct Chain {
    Held<CGridGenerator> grid;
    Held<CSelectAll> all;
    Held<CPlugHole> plug;
    explicit Chain(int segments) {
      grid->m_x_segs.set(0, segments);
      grid->m_y_segs.set(0, segments);
      all->set_input_link(0, grid.get(), 0);
      plug->set_input_link(0, all.get(), 0);
      plug->set_name(segments > 10 ? "large" : "small");
    }
  };
  uint64_t large_plug = 0, everything = 0;
  {
    Chain small(4), large(120);
    CMesh* plugged = output(large.plug.get());
    ASSERT_GT(plugged->get_face_count(), 120u * 120u);
    ASSERT_TRUE(output(small.plug.get())->is_valid());
    large_plug = mesh_budget::held(large.plug.get());
    EXPECT_EQ(large_plug, plugged->get_memory_size());
    EXPECT_GT(plugged->get_memory_size(), plugged->get_selection()->get_memory_size());
    EXPECT_EQ(plugged->get_selection()->owner(), plugged);
    everything = mesh_budget::in_use();
  }
  ASSERT_TRUE(refusals().empty());

  const uint64_t limit = everything - large_plug / 2;
  mesh_budget::set_limit(limit);
  Chain small(4), large(120);
  EXPECT_FALSE(output(large.plug.get())->is_valid());
  EXPECT_EQ(mesh_budget::held(large.plug.get()), 0u);
  CMesh* closed = output(small.plug.get());
  ASSERT_TRUE(closed->is_valid());
  ASSERT_GT(closed->get_face_count(), 4u * 4u);
  EXPECT_TRUE(closed->is_face_selected(16));
  const std::vector<std::string> lines = refusals();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("CPlugHole 'large'"), std::string::npos) << lines[0];
  EXPECT_LE(mesh_budget::in_use(), limit);
}

}  // namespace
