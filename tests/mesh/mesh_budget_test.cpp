// The ledger of the memory budget: passing charges, which wait for other
// passing charges rather than be refused because of them, charges handed
// from one holder to another, and collision triangles counted per
// document.
#include "mesh/mesh_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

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

}  // namespace
