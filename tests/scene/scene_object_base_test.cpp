// The positioned node and the scene-object base: queries, world placement
// under a parent, change notices and the default input sub-objects.
#include "scene/scene_object_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "node/geometry/geometry.h"
#include "scene/input/scene_mouse_event.h"
#include "support/scene/scene_parent_stand_in.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// Bounds every test node reports from get_bounds; expect_bounds demands these exact corners, so a
// change notice must carry the node's own bounds and not a box derived from its position.
const Box3 kBounds{{-1, -2, -3}, {1, 2, 3}};

// A positioned node with fixed bounds whose hit tests record their calls.
class TestPositioned : public CPositionedNode {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(990211);
    return id;
  }
  const char* get_class_name() override { return "CTestPositioned"; }
  void render(CRenderContext*) override {}
  const Box3* get_bounds() override { return &kBounds; }
  // Writes the ray's origin x as the hit distance, so a test scripts the answer through the ray:
  // origin (4, 0, 0) gives 4. Both overloads log their call, so a test can tell which one the
  // default mouse handler forwarded to.
  bool hit_test(const Ray& ray, float* distance) override {
    calls.push_back("hit_test distance");
    if (distance) *distance = ray.origin.x;
    return true;
  }
  bool hit_test(const Ray&) override {
    calls.push_back("hit_test");
    return true;
  }
  // Hit tests that were forwarded here, in order; empty after a run of mouse events shows that the
  // default handler's event methods never hit-test.
  std::vector<std::string> calls;
};

// A scene object with fixed bounds and the default (missing) hit tests.
class TestSceneObject : public CSceneObjectBase {
 public:
  // Overrides no hit_test, so the base's default answers; HitTestsAskTheOwner shows it misses and
  // leaves the distance unwritten.
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(990212);
    return id;
  }
  const char* get_class_name() override { return "CTestSceneObject"; }
  void render(CRenderContext*) override {}
  const Box3* get_bounds() override { return &kBounds; }
};

// A positioned node with a mouse handler of its own, as the point light has.
class TestOwnHandler : public TestPositioned {
 public:
  // The handler is borrowed, not owned, and comes back unchanged from mouse_handler, so it must
  // outlive this node.
  explicit TestOwnHandler(ISceneMouseHandler* handler) : m_handler(handler) {}
  ISceneMouseHandler* mouse_handler() override { return m_handler; }

 private:
  ISceneMouseHandler* m_handler;
};

Matrix4 translation(float x, float y, float z) {
  Matrix4 m;
  matrix_translation(m, x, y, z);
  return m;
}

// The tolerance defaults to 1e-6 for values that go through trigonometry; callers pass 0 where
// only additions are involved and the result must be exact.
template <Vec3Like P>
void expect_point(const P& p, float x, float y, float z, float tolerance = 1e-6f) {
  EXPECT_NEAR(p.x, x, tolerance);
  EXPECT_NEAR(p.y, y, tolerance);
  EXPECT_NEAR(p.z, z, tolerance);
}

// Compares component by component, so q and -q, which describe the same rotation, count as
// different here; the expected values pin the sign as well.
void expect_quaternion(const Quaternion& q, const Quaternion& expected, float tolerance = 1e-6f) {
  EXPECT_NEAR(q.x, expected.x, tolerance);
  EXPECT_NEAR(q.y, expected.y, tolerance);
  EXPECT_NEAR(q.z, expected.z, tolerance);
  EXPECT_NEAR(q.w, expected.w, tolerance);
}

void expect_bounds(const RecordingSceneParent::Notice& notice, INode* child) {
  EXPECT_EQ(notice.kind, "child_changed");
  EXPECT_EQ(notice.child, child);
  ASSERT_TRUE(notice.bounds.has_value());
  expect_point(notice.bounds->minimum, -1, -2, -3, 0);
  expect_point(notice.bounds->maximum, 1, 2, 3, 0);
}

// Queries `node` for each identifier: answered ones must give expected.
struct QueryCase {
  GUID iid;
  void* expected;  // null: refused
};
// Each query starts from a non-null seed, so a refusal has to write null itself. Taking the count
// before the queries and checking it after proves that no answered query adds a reference, which
// is why mouse_of and keyboard_of can hand out raw pointers without releasing them.
void expect_queries(CNodeBase* node, const std::vector<QueryCase>& cases) {
  const int16_t count = node->get_ref_count();
  for (const QueryCase& c : cases) {
    void* out = reinterpret_cast<void*>(1);
    const HRESULT result = node->QueryInterface(c.iid, &out);
    EXPECT_EQ(out, c.expected) << c.iid.w3;
    EXPECT_EQ(result, c.expected ? S_OK : E_QUERY_NOINTERFACE) << c.iid.w3;
  }
  EXPECT_EQ(node->get_ref_count(), count);  // no query added a reference
}

void* mouse_of(INode* node) {
  void* out = nullptr;
  node->QueryInterface(ISceneMouseHandler::iid(), &out);
  return out;
}
void* keyboard_of(INode* node) {
  void* out = nullptr;
  node->QueryInterface(IKeyboardHandler::iid(), &out);
  return out;
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

TEST(SceneObjectQueries, PositionedNodeAnswersItsFourAndTheSubObjects) {
  TestPositioned node;
  ASSERT_NE(mouse_of(&node), nullptr);
  ASSERT_NE(keyboard_of(&node), nullptr);
  // The mouse handler is a separate sub-object, not the node itself under another interface.
  EXPECT_NE(mouse_of(&node), static_cast<void*>(&node));
  expect_queries(&node, {
                            {IUnknown::iid(), static_cast<INode*>(&node)},
                            {INode::iid(), static_cast<INode*>(&node)},
                            {IRenderable::iid(), static_cast<IRenderable*>(&node)},
                            {IPositioned::iid(), static_cast<IPositioned*>(&node)},
                            {ISceneMouseHandler::iid(), node.mouse_handler()},
                            {IKeyboardHandler::iid(), node.keyboard_handler()},
                            // Key 0 is the render context's; scene objects answer key 3 only.
                            {make_interface_id(0), nullptr},
                            {ITransformable::iid(), nullptr},
                            {ISceneObject::iid(), nullptr},
                            {IFrameClock::iid(), nullptr},
                        });
}

TEST(SceneObjectQueries, SceneObjectBaseAnswersISceneObjectToo) {
  TestSceneObject node;
  expect_queries(&node, {
                            {IUnknown::iid(), static_cast<INode*>(&node)},
                            {INode::iid(), static_cast<INode*>(&node)},
                            {IRenderable::iid(), static_cast<IRenderable*>(&node)},
                            {IPositioned::iid(), static_cast<IPositioned*>(&node)},
                            {ISceneObject::iid(), static_cast<ISceneObject*>(&node)},
                            {ISceneMouseHandler::iid(), node.mouse_handler()},
                            {IKeyboardHandler::iid(), node.keyboard_handler()},
                            {make_interface_id(0), nullptr},
                            {ITransformable::iid(), nullptr},
                            {IUpdatable::iid(), nullptr},
                        });
}

TEST(SceneObjectQueries, AClassWithItsOwnMouseHandlerAnswersWithIt) {
  TestSceneObject other;  // lends its default handler as "our own"
  // `other` is declared first and so is destroyed last; the handler it lends stays valid for the
  // whole life of `node`.
  TestOwnHandler node(other.mouse_handler());
  EXPECT_EQ(mouse_of(&node), other.mouse_handler());
}

// ---------------------------------------------------------------------------
// Positioned node
// ---------------------------------------------------------------------------

TEST(PositionedNode, WorldPositionFollowsParentAndOwnPosition) {
  const Point3 start{1, 0, 0};

  TestPositioned orphan;
  orphan.set_position(&start);
  expect_point(*orphan.get_world_position(), 1, 0, 0, 0);

  RecordingSceneParent identity_parent;
  TestPositioned under_identity;
  under_identity.set_position(&start);
  identity_parent.adopt(&under_identity);
  expect_point(*under_identity.get_world_position(), 1, 0, 0, 0);

  // A parent that is a plain node places nothing.
  TestPositioned plain_parent;
  TestPositioned under_plain;
  under_plain.set_position(&start);
  under_plain.set_parent(&plain_parent);
  expect_point(*under_plain.get_world_position(), 1, 0, 0, 0);

  RecordingSceneParent parent;
  parent.set_world_matrix(translation(1, 2, 3));
  TestPositioned node;
  node.set_position(&start);
  parent.adopt(&node);
  // (1, 0, 0) moved by the parent's (1, 2, 3) gives (2, 2, 3).
  expect_point(*node.get_world_position(), 2, 2, 3, 0);
  EXPECT_TRUE(parent.notices.empty());  // adoption itself is no change

  // A new position is placed at once, and reported with the bounds.
  const Point3 moved{5, 0, 0};
  node.set_position(&moved);
  expect_point(*node.get_world_position(), 6, 2, 3, 0);
  ASSERT_EQ(parent.notices.size(), 1u);
  expect_bounds(parent.notices[0], &node);

  // The parent moves and tells its child.
  parent.set_world_matrix(translation(10, 0, 0));
  // The new parent translation is (10, 0, 0), so the child's (5, 0, 0) lands at 15. The notice
  // count stays at one because a move the parent drives is not reported back to it.
  parent.move_child(&node);
  expect_point(*node.get_world_position(), 15, 0, 0, 0);
  EXPECT_EQ(parent.notices.size(), 1u);
}

TEST(PositionedNode, SetterReportsOnlyChangesWhileAttributeWritesAlwaysReport) {
  RecordingSceneParent parent;
  parent.set_world_matrix(translation(0, 1, 0));
  TestPositioned node;
  parent.adopt(&node);
  const Point3 p{2, 3, 4};
  // The same point twice and then null add one notice only: the second call matches the stored
  // value, and null is ignored.
  node.set_position(&p);
  node.set_position(&p);
  node.set_position(nullptr);
  EXPECT_EQ(parent.notices.size(), 1u);

  // The attribute path does not compare.
  StoredPoint3 same{{2, 3, 4}};
  node.set_attribute(0, &same);
  ASSERT_EQ(parent.notices.size(), 2u);
  expect_bounds(parent.notices[1], &node);

  StoredPoint3 loaded{{7, 0, 0}};
  node.set_attribute(0, &loaded);
  // (7, 0, 0) under the parent's (0, 1, 0) gives (7, 1, 0).
  expect_point(*node.get_world_position(), 7, 1, 0, 0);
  node.set_attribute(0, nullptr);  // nothing to copy: nothing happens
  EXPECT_EQ(parent.notices.size(), 3u);

  // NaN never equals itself, so it counts as a change every time.
  const Point3 nan{std::nanf(""), 0, 0};
  node.set_position(&nan);
  node.set_position(&nan);
  EXPECT_EQ(parent.notices.size(), 5u);
}

TEST(PositionedNode, AttributeTable) {
  TestPositioned node;
  ASSERT_EQ(node.get_attribute_count(), 1u);
  const AttributeDescriptor* record = node.get_attribute_descriptor(0);
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->key, "position");
  EXPECT_STREQ(node.get_attribute_display_name(0), "object position");
  EXPECT_EQ(record->type_code(), type_code::kPoint3);
  EXPECT_EQ(node.get_attribute_size(0), sizeof(StoredPoint3));
  // An index past the table gives an empty name and size 0 instead of failing.
  EXPECT_STREQ(node.get_attribute_display_name(1), "");
  EXPECT_EQ(node.get_attribute_size(1), 0u);
}

// ---------------------------------------------------------------------------
// Scene-object base
// ---------------------------------------------------------------------------

TEST(SceneObjectBase, OrientationGivesTheLocalQuaternion) {
  // h is cos(pi/4): a quarter turn puts half the angle into the quaternion, so both the axis part
  // and w are h in size. The x part comes out as -h.
  const float h = std::sqrt(0.5f);
  struct Case {
    Vector3 orientation;
    Quaternion expected;
  };
  // The last three have a trace of -1, one for each branch of the
  // conversion that picks the largest diagonal element.
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 0, 1}},   {{kPi / 2, 0, 0}, {-h, 0, 0, h}}, {{kPi, 0, 0}, {1, 0, 0, 0}},
      {{0, kPi, 0}, {0, 1, 0, 0}}, {{0, 0, kPi}, {0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    TestSceneObject node;
    node.set_orientation(&c.orientation);
    SCOPED_TRACE(testing::Message() << c.orientation.x << " " << c.orientation.y << " " << c.orientation.z);
    expect_quaternion(node.get_orientation_quaternion(), c.expected);
    // Without a parent the world orientation is the local one.
    const Quaternion& world = node.get_world_orientation();
    const Quaternion& local = node.get_orientation_quaternion();
    EXPECT_EQ(world.x, local.x);
    EXPECT_EQ(world.y, local.y);
    EXPECT_EQ(world.z, local.z);
    EXPECT_EQ(world.w, local.w);
  }
}

TEST(SceneObjectBase, WorldPlacementUnderParents) {
  const Vector3 orientation{kPi / 2, 0.25f, 0};
  const Point3 position{1, 0, 0};

  RecordingSceneParent identity_parent;
  TestSceneObject under_identity;
  identity_parent.adopt(&under_identity);
  under_identity.set_orientation(&orientation);
  under_identity.set_position(&position);
  const Quaternion& local = under_identity.get_orientation_quaternion();
  const Quaternion& world = under_identity.get_world_orientation();
  EXPECT_FLOAT_EQ(world.x, local.x);
  EXPECT_FLOAT_EQ(world.y, local.y);
  EXPECT_FLOAT_EQ(world.z, local.z);
  EXPECT_FLOAT_EQ(world.w, local.w);
  expect_point(*under_identity.get_world_position(), 1, 0, 0, 0);

  // A parent turned a quarter about z and moved by (1, 2, 3).
  Matrix4 w;
  matrix_from_euler_translation(w, 0, 0, kPi / 2, 1, 2, 3);
  RecordingSceneParent parent;
  parent.set_world_matrix(w);
  TestSceneObject node;
  node.set_orientation(&orientation);
  node.set_position(&position);
  parent.adopt(&node);
  // The quarter turn about z takes the local (1, 0, 0) to (0, 1, 0), and the parent's move then
  // gives (1, 3, 3). The default tolerance absorbs cos(pi/2), which is not exactly zero in float.
  expect_point(*node.get_world_position(), 1, 3, 3);
  const Quaternion expected =
      quaternion_product(node.get_orientation_quaternion(), quaternion_from_matrix(w));
  // The local rotation comes first and the parent's second; a tolerance of 0 requires the code to
  // combine them in exactly that order.
  expect_quaternion(node.get_world_orientation(), expected, 0);
  // `local` belongs to the node under the identity parent, which has the same orientation, so any
  // difference in z comes only from the parent's turn.
  EXPECT_GT(std::fabs(node.get_world_orientation().z - local.z), 0.1f);  // the parent's turn shows

  // The local matrix for picture walls: orientation and position together.
  Matrix4 local_matrix;
  node.compute_local_matrix(&local_matrix);
  // The translation sits in m[12..14], and it holds the local (1, 0, 0), not the world (1, 3, 3).
  expect_point(Point3{local_matrix.m[12], local_matrix.m[13], local_matrix.m[14]}, 1, 0, 0, 0);
}

TEST(SceneObjectBase, SettersReportOnceAndAttributeWritesRebuild) {
  RecordingSceneParent parent;
  TestSceneObject node;
  parent.adopt(&node);
  const Vector3 turn{0, 0, kPi};
  node.set_orientation(&turn);
  node.set_orientation(&turn);
  const Point3 p{1, 1, 1};
  node.set_position(&p);
  node.set_position(&p);
  // Each setter was called twice with the same value, so two notices means each one reported only
  // its first call.
  ASSERT_EQ(parent.notices.size(), 2u);
  expect_bounds(parent.notices[0], &node);

  // A document writes the orientation: the quaternion follows.
  StoredVector3 loaded{{kPi, 0, 0}};
  node.set_attribute(1, &loaded);
  // The written orientation of pi about x is turned into a quaternion again straight away, (1, 0,
  // 0, 0), and the write is reported even though no setter ran.
  expect_quaternion(node.get_orientation_quaternion(), {1, 0, 0, 0});
  EXPECT_EQ(parent.notices.size(), 3u);

  ASSERT_EQ(node.get_attribute_count(), 2u);
  EXPECT_STREQ(node.get_attribute_key(1), "orientation");
  EXPECT_STREQ(node.get_attribute_display_name(1), "object orientation");
  EXPECT_EQ(node.get_attribute_descriptor(1)->type_code(), type_code::kVector3);
  EXPECT_EQ(node.get_attribute_size(1), sizeof(StoredVector3));
}

// ---------------------------------------------------------------------------
// Default input sub-objects
// ---------------------------------------------------------------------------

TEST(DefaultHandlers, MouseHandlerTracksHoverAndDoesNothingElse) {
  TestPositioned node;
  auto* mouse = static_cast<ISceneMouseHandler*>(mouse_of(&node));
  SceneMouseEvent event;
  event.set_ray({{0, 0, 1}, {0, 0, 0}});

  // on_enter raises hover to 1, and only on_leave lowers it; every other event leaves it alone and
  // returns S_OK.
  EXPECT_EQ(mouse->on_enter(&event), S_OK);
  EXPECT_EQ(node.hover(), 1);
  using Event = HRESULT (ISceneMouseHandler::*)(SceneMouseEvent*);
  for (Event e :
       {&ISceneMouseHandler::on_button_down, &ISceneMouseHandler::on_wheel, &ISceneMouseHandler::on_button_up,
        &ISceneMouseHandler::on_move, &ISceneMouseHandler::on_drag, &ISceneMouseHandler::on_click,
        &ISceneMouseHandler::on_double_click}) {
    EXPECT_EQ((mouse->*e)(&event), S_OK);
    EXPECT_EQ(node.hover(), 1);
  }
  // The handler never writes a hit distance, so the event keeps the 0 it was created with.
  EXPECT_EQ(event.get_hit_distance(), 0.0f);
  EXPECT_EQ(mouse->on_leave(&event), S_OK);
  EXPECT_EQ(node.hover(), 0);
  EXPECT_TRUE(node.calls.empty());
}

TEST(DefaultHandlers, HitTestsAskTheOwner) {
  TestPositioned node;
  auto* mouse = static_cast<ISceneMouseHandler*>(mouse_of(&node));
  float distance = 0;
  EXPECT_TRUE(mouse->hit_test(Ray{{0, 0, 1}, {4, 0, 0}}, &distance));
  EXPECT_EQ(distance, 4.0f);
  EXPECT_TRUE(mouse->hit_test(Ray{{0, 0, 1}, {0, 0, 0}}));
  EXPECT_EQ(node.calls, (std::vector<std::string>{"hit_test distance", "hit_test"}));

  // A class that says nothing about hits is never hit.
  TestSceneObject plain;
  auto* plain_mouse = static_cast<ISceneMouseHandler*>(mouse_of(&plain));
  distance = 7;
  // On a miss the distance is left untouched: the 7 set just before is still there afterwards.
  EXPECT_FALSE(plain_mouse->hit_test(Ray{{0, 0, 1}, {0, 0, 0}}, &distance));
  EXPECT_EQ(distance, 7.0f);
  EXPECT_FALSE(plain_mouse->hit_test(Ray{{0, 0, 1}, {0, 0, 0}}));

  auto* keyboard = static_cast<IKeyboardHandler*>(keyboard_of(&plain));
  // The default keyboard handler accepts a null key state; the test only requires that these calls
  // return.
  keyboard->key_down(65, nullptr);
  keyboard->character(65, nullptr);
  keyboard->key_up(65, nullptr);
}

}  // namespace
