// The render-object base: the Euler matrix convention, the change rules,
// set_local_matrix, chains of world matrices, the attribute table and the
// XML round trip with matrices rebuilt on load.
#include "scene/render_objects/render_object_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "node/registry/class_registry.h"
#include "node/geometry/geometry.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "support/scene/scene_parent_stand_in.h"
#include "support/scene/scene_stand_ins.h"

namespace {

// Single-precision pi, so quarter turns such as kPi / 2 are the float values the Vector3 angle
// fields hold.
constexpr float kPi = std::numbers::pi_v<float>;
// The same key builds the class GUID in get_class_id and registers the class in the XML test; the
// two must match for the loader to create a TestRenderObject from the saved element.
constexpr uint32_t kTestRenderObjectKey = 990220;
// Every TestRenderObject reports this box, so ChangeRules can check that a parent notice carries
// its maximum.x of 2.
const Box3 kBounds{{0, 0, 0}, {2, 2, 2}};

// A render object with fixed bounds that records the calling order.
class TestRenderObject : public CRenderObjectBase {
 public:
  // The function-local static builds the GUID once and keeps the returned reference valid for
  // every caller.
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(kTestRenderObjectKey);
    return id;
  }
  const char* get_class_name() override { return "CTestRenderObject"; }
  void render(CRenderContext*) override {}
  const Box3* get_bounds() override { return &kBounds; }
  bool is_transparent() override { return false; }
  // Records the index, then defers to the base handler; ChangeRules shows that the base then runs
  // update_world and changed, in that order.
  void attribute_changed(uint32_t index) override {
    calls.push_back("attribute_changed " + std::to_string(index));
    CRenderObjectBase::attribute_changed(index);
  }
  // Records the call and sends the notice with bounds that RecordingSceneParent logs; the base
  // changed() is not called here.
  void changed() override {
    calls.push_back("changed");
    notify_change_with_bounds();
  }

  // Entries appended by the overrides in call order; tests clear it just before the step whose
  // order they check.
  std::vector<std::string> calls;

 protected:
  // Delegates after recording so the world matrix is still computed and later checks can read it.
  void update_world() override {
    calls.push_back("update_world");
    CRenderObjectBase::update_world();
  }
};

// A derived class with a table of its own, continuing at index 3.
class TestGlowObject : public TestRenderObject {
 public:
  // The table is chained onto the base table, so indices 0 to 2 resolve to the base's own records
  // and glow takes index 3, giving a count of 4.
  static const DescriptorTable& attributes() {
    static const DescriptorTable table(
        &CRenderObjectBase::attributes(),
        {HALVREN_ATTRIBUTE(TestGlowObject, glow, "glow", "glow strength", type_code::kFloat)});
    return table;
  }
  // Without this override the get_attribute_* calls would see only the base table and miss glow.
  const DescriptorTable* attribute_table() override { return &attributes(); }
  float glow = 0.5f;
};

// Maps p through m as a point, so translation applies; the result is returned by value.
Point3 through(const Matrix4& m, const Point3& p) {
  Point3 out;
  return vec3_transform_coord(out, p, m);
}

// Works for any Vec3Like type; the default 1e-6 tolerance absorbs sin and cos rounding near kPi /
// 2, and callers pass 0 where the values must be exact, such as pure translations.
template <Vec3Like P>
void expect_point(const P& p, float x, float y, float z, float tolerance = 1e-6f) {
  EXPECT_NEAR(p.x, x, tolerance);
  EXPECT_NEAR(p.y, y, tolerance);
  EXPECT_NEAR(p.z, z, tolerance);
}

// Compares bytes rather than floats, so a recomputation that turned 0 into -0 or moved a single
// bit counts as a change; tests use it to prove that a matrix was left alone or rebuilt
// identically.
bool same_bits(const Matrix4& a, const Matrix4& b) { return std::memcmp(&a, &b, sizeof(Matrix4)) == 0; }

// Copies all three matrices when built, so equals() can later prove that a setter changed none of
// them.
struct MatrixSnapshot {
  explicit MatrixSnapshot(TestRenderObject& node)
      : local(*node.get_local_matrix()),
        transform(*node.get_local_transform()),
        world(*node.get_world_matrix()) {}
  bool equals(TestRenderObject& node) const {
    return same_bits(local, *node.get_local_matrix()) && same_bits(transform, *node.get_local_transform()) &&
           same_bits(world, *node.get_world_matrix());
  }
  Matrix4 local, transform, world;
};

// ---------------------------------------------------------------------------
// Matrix convention
// ---------------------------------------------------------------------------

TEST(RenderObjectBase, EulerAnglesRotateAboutXThenYThenZ) {
  struct Case {
    Vector3 orientation;
    Point3 point, expected;
  };
  const Case cases[] = {
      {{0, kPi / 2, 0}, {1, 0, 0}, {0, 0, 1}},  // note the sign of the y rotation
      {{0, 0, kPi / 2}, {1, 0, 0}, {0, 1, 0}},
      {{kPi / 2, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      // x first, then y: (0, 1, 0) goes to (0, 0, 1), then to (-1, 0, 0).
      {{kPi / 2, kPi / 2, 0}, {0, 1, 0}, {-1, 0, 0}},
  };
  // A fresh node for each case keeps an earlier orientation from carrying over; the position stays
  // at its default.
  for (const Case& c : cases) {
    TestRenderObject node;
    node.set_orientation(&c.orientation);
    SCOPED_TRACE(testing::Message() << c.orientation.x << " " << c.orientation.y << " " << c.orientation.z);
    expect_point(through(*node.get_local_transform(), c.point), c.expected.x, c.expected.y, c.expected.z);
    // With only an orientation set, the local matrix and the local transform match bit for bit.
    EXPECT_TRUE(same_bits(*node.get_local_matrix(), *node.get_local_transform()));
  }

  TestRenderObject turned_y;
  const Vector3 y_quarter{0, kPi / 2, 0};
  turned_y.set_orientation(&y_quarter);
  // Row 0 is the image of the x axis, (0, 0, 1, 0) for a quarter turn about y; elements 1 and 3
  // come out exactly 0, while element 0 is only near 0 because cos(kPi / 2) in float is not
  // exactly zero.
  const float* row0 = turned_y.get_local_transform()->m;
  EXPECT_NEAR(row0[0], 0, 1e-6f);
  EXPECT_EQ(row0[1], 0.0f);
  EXPECT_NEAR(row0[2], 1, 1e-6f);
  EXPECT_EQ(row0[3], 0.0f);

  // The position is the translation whatever the angles.
  for (const Vector3& angles : {Vector3{0, 0, 0}, Vector3{0.3f, 1.2f, -0.5f}, Vector3{kPi, -kPi / 3, 2}}) {
    TestRenderObject node;
    node.set_orientation(&angles);
    const Point3 p{1, 2, 3};
    node.set_position(&p);
    // Tolerance 0: the origin lands exactly on the position for any angles, so the translation is
    // stored unrotated in m[12..14], and the last column stays (0, 0, 0, 1) as the checks below
    // require.
    expect_point(through(*node.get_local_transform(), {0, 0, 0}), 1, 2, 3, 0);
    const float* m = node.get_local_transform()->m;
    EXPECT_EQ(m[3], 0.0f);
    EXPECT_EQ(m[7], 0.0f);
    EXPECT_EQ(m[11], 0.0f);
    EXPECT_EQ(m[15], 1.0f);
  }
}

// ---------------------------------------------------------------------------
// Change rules
// ---------------------------------------------------------------------------

TEST(RenderObjectBase, ChangeRules) {
  // The parent logs each notice a child sends, with the child pointer and optional bounds.
  RecordingSceneParent parent;
  TestRenderObject node;
  parent.adopt(&node);
  const Point3 p{1, 2, 3};
  const Vector3 angles{0.1f, 0.2f, 0.3f};
  node.set_position(&p);
  node.set_orientation(&angles);
  // One notice for each setter that changed a value: the position and the orientation make two.
  ASSERT_EQ(parent.notices.size(), 2u);
  EXPECT_EQ(parent.notices[0].child, &node);
  ASSERT_TRUE(parent.notices[0].bounds.has_value());
  EXPECT_EQ(parent.notices[0].bounds->maximum.x, 2.0f);

  // The same value again: nothing moves, nobody hears.
  const MatrixSnapshot before(node);
  node.calls.clear();
  node.set_position(&p);
  node.set_orientation(&angles);
  EXPECT_TRUE(before.equals(node));
  // An equal value returns before attribute_changed, so nothing is logged and no notice is sent.
  EXPECT_TRUE(node.calls.empty());
  EXPECT_EQ(parent.notices.size(), 2u);

  // Scale enters no matrix but is still a change.
  const Vector3 scale{2, 3, 4};
  node.set_scale(&scale);
  EXPECT_TRUE(before.equals(node));
  // The notice count goes from 2 to 3 although all three matrices are unchanged.
  EXPECT_EQ(parent.notices.size(), 3u);
  EXPECT_EQ(node.get_scale()->y, 3.0f);

  // Setter -> attribute_changed -> world update -> changed.
  node.calls.clear();
  const Point3 q{4, 5, 6};
  node.set_position(&q);
  EXPECT_EQ(node.calls, (std::vector<std::string>{"attribute_changed 0", "update_world", "changed"}));

  // An attribute write takes the same path, for any index.
  node.calls.clear();
  // Index 2 is scale in the base table; the write takes a StoredVector3 rather than a plain
  // Vector3.
  StoredVector3 stored_scale{{2, 3, 4}};
  node.set_attribute(2, &stored_scale);
  EXPECT_EQ(node.calls, (std::vector<std::string>{"attribute_changed 2", "update_world", "changed"}));

  // Nothing to copy from: nothing at all.
  node.calls.clear();
  const size_t notices = parent.notices.size();
  // Null input for each of indices 0 to 2, each setter and set_local_matrix leaves the call log
  // empty and adds no notice.
  for (uint32_t i = 0; i < 3; ++i) node.set_attribute(i, nullptr);
  node.set_position(nullptr);
  node.set_orientation(nullptr);
  node.set_scale(nullptr);
  node.set_local_matrix(nullptr);
  EXPECT_TRUE(node.calls.empty());
  EXPECT_EQ(parent.notices.size(), notices);
}

TEST(RenderObjectBase, SetLocalMatrixMovesThePositionButNotTheWorldUntilTheParentMoves) {
  RecordingSceneParent parent;
  // The lambda builds the parent's world matrix, a translation by (0, 0, 10), in a single
  // expression.
  parent.set_world_matrix([] {
    Matrix4 m;
    matrix_translation(m, 0, 0, 10);
    return m;
  }());
  TestRenderObject node;
  parent.adopt(&node);
  const Vector3 angles{0.5f, 0, 0};
  // Set after adopt, so the world matrix already includes the parent's translation before
  // world_before is taken.
  node.set_orientation(&angles);
  const Matrix4 world_before = *node.get_world_matrix();

  Matrix4 moved;
  matrix_translation(moved, 7, 8, 9);
  node.calls.clear();
  // set_local_matrix skips attribute_changed and update_world and calls only changed; the position
  // is read back from the translation (7, 8, 9), while the orientation field keeps its 0.5.
  node.set_local_matrix(&moved);
  EXPECT_EQ(node.calls, std::vector<std::string>{"changed"});
  expect_point(*node.get_position(), 7, 8, 9, 0);
  EXPECT_EQ(node.get_orientation()->x, 0.5f);
  EXPECT_TRUE(same_bits(*node.get_local_matrix(), moved));
  EXPECT_TRUE(same_bits(*node.get_local_transform(), moved));
  // Because update_world did not run, the world matrix still holds its value from before the call.
  EXPECT_TRUE(same_bits(*node.get_world_matrix(), world_before));

  // Once the parent pushes its world matrix, the world is the new local (7, 8, 9) moved by the
  // parent's (0, 0, 10), which gives (7, 8, 19).
  parent.move_child(&node);
  expect_point(through(*node.get_world_matrix(), {0, 0, 0}), 7, 8, 19, 0);
  expect_point(*node.get_world_position(), 7, 8, 19, 0);
}

// ---------------------------------------------------------------------------
// Chains
// ---------------------------------------------------------------------------

TEST(RenderObjectBase, WorldMatrixChainsOntoATransformableParent) {
  TestRenderObject parent;
  const Vector3 quarter_z{0, 0, kPi / 2};
  const Point3 parent_at{10, 0, 0};
  parent.set_orientation(&quarter_z);
  parent.set_position(&parent_at);

  TestRenderObject child;
  const Point3 child_at{1, 0, 0};
  const Vector3 quarter_x{kPi / 2, 0, 0};
  child.set_position(&child_at);
  child.set_orientation(&quarter_x);
  // Setting the parent computes the world matrix at once; the checks below read it without any
  // further call.
  child.set_parent(&parent);

  // The child's (0, 1, 0) turns to (0, 0, 1) under its own rotation, stays
  // there under the parent's z turn; its origin (1, 0, 0) becomes (0, 1, 0),
  // then moves by (10, 0, 0).
  expect_point(*child.get_world_position(), 10, 1, 0);
  expect_point(through(*child.get_world_matrix(), {0, 1, 0}), 10, 1, 1);
  Matrix4 expected;
  // The world is the local transform times the parent's world, in that order, so the child's own
  // rotation applies first; the bit comparison proves that exactly this product is stored.
  matrix_product_evaluate(expected, MatrixProduct{*child.get_local_transform(), *parent.get_world_matrix()});
  EXPECT_TRUE(same_bits(*child.get_world_matrix(), expected));

  // Nothing walks down: the child hears of the parent's move only when told.
  const Point3 parent_moved{20, 0, 0};
  parent.set_position(&parent_moved);
  expect_point(*child.get_world_position(), 10, 1, 0);
  // The child's world changes only when this is called; a null argument is enough for it to reread
  // the parent.
  child.parent_matrix_changed(nullptr);
  expect_point(*child.get_world_position(), 20, 1, 0);
}

TEST(RenderObjectBase, ParentWithoutTransformGivesTheLocalTransform) {
  TestGroup plain;  // a node that is no ITransformable
  TestRenderObject node;
  const Point3 p{1, 2, 3};
  const Vector3 angles{0.3f, 0.2f, 0.1f};
  node.set_position(&p);
  node.set_orientation(&angles);
  node.set_parent(&plain);
  // A parent that is not ITransformable contributes nothing, so the world matrix is the local
  // transform bit for bit.
  EXPECT_TRUE(same_bits(*node.get_world_matrix(), *node.get_local_transform()));
  expect_point(*node.get_world_position(), 1, 2, 3, 0);
}

TEST(RenderObjectBase, RecordingParentMovesItsChild) {
  RecordingSceneParent parent;
  TestRenderObject node;
  const Point3 p{1, 0, 0};
  node.set_position(&p);
  parent.adopt(&node);
  // Before the parent sets any matrix, the world position equals the local position of (1, 0, 0).
  expect_point(*node.get_world_position(), 1, 0, 0, 0);
  Matrix4 turned;
  // A quarter turn about z with a translation of (0, 0, 5): the child's (1, 0, 0) turns to (0, 1,
  // 0), then rises to (0, 1, 5).
  matrix_from_euler_translation(turned, 0, 0, kPi / 2, 0, 0, 5);
  parent.set_world_matrix(turned);
  parent.move_child(&node);
  expect_point(*node.get_world_position(), 0, 1, 5);
  expect_point(through(*node.get_world_matrix(), {0, 0, 0}), 0, 1, 5);
}

// ---------------------------------------------------------------------------
// Queries and attributes
// ---------------------------------------------------------------------------

TEST(RenderObjectBase, QueryTable) {
  TestRenderObject node;
  struct Case {
    GUID iid;
    void* expected;
  };
  // IUnknown yields the INode base pointer, so identity comparisons must go through that base.
  const Case cases[] = {
      {IUnknown::iid(), static_cast<INode*>(&node)},
      {IRenderable::iid(), static_cast<IRenderable*>(&node)},
      {INode::iid(), static_cast<INode*>(&node)},
      {ITransformable::iid(), static_cast<ITransformable*>(&node)},
      {IPositioned::iid(), static_cast<IPositioned*>(&node)},
      {ISceneObject::iid(), static_cast<ISceneObject*>(&node)},
      {ISceneMouseHandler::iid(), nullptr},
      {IChangeListener::iid(), nullptr},
      {make_interface_id(0), nullptr},
  };
  for (const Case& c : cases) {
    // Preset to a non-null value to prove that a failed query writes nullptr instead of leaving
    // the old value.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(node.QueryInterface(c.iid, &out), c.expected ? S_OK : E_QUERY_NOINTERFACE) << c.iid.w3;
    EXPECT_EQ(out, c.expected) << c.iid.w3;
  }
  // The count stays 0, so the successful queries above did not raise it.
  EXPECT_EQ(node.get_ref_count(), 0);
}

TEST(RenderObjectBase, AttributeTableContinuesInDerivedClasses) {
  struct Row {
    const char* key;
    const char* display;
    uint32_t code;
    uint32_t size;
  };
  // The base table's three records in index order; each size is that of the stored form.
  const Row rows[] = {
      {"position", "object position", type_code::kPoint3, sizeof(StoredPoint3)},
      {"orientation", "object orientation", type_code::kVector3, sizeof(StoredVector3)},
      {"scale", "object scale", type_code::kVector3, sizeof(StoredVector3)},
  };
  TestGlowObject node;
  ASSERT_EQ(node.get_attribute_count(), 4u);
  for (uint32_t i = 0; i < 3; ++i) {
    const AttributeDescriptor* record = node.get_attribute_descriptor(i);
    ASSERT_NE(record, nullptr);
    // Pointer equality shows that the derived table reuses the base's records rather than copying
    // them.
    EXPECT_EQ(record, CRenderObjectBase::attributes().get(i));  // the base's own record
    EXPECT_STREQ(record->key, rows[i].key);
    EXPECT_STREQ(node.get_attribute_display_name(i), rows[i].display);
    EXPECT_EQ(record->type_code(), rows[i].code);
    EXPECT_EQ(node.get_attribute_size(i), rows[i].size);
  }
  EXPECT_STREQ(node.get_attribute_key(3), "glow");
  EXPECT_STREQ(node.get_attribute_display_name(3), "glow strength");
  // An index past the end gives an empty string, not a null pointer.
  EXPECT_STREQ(node.get_attribute_display_name(4), "");
  EXPECT_EQ(node.position_storage(), node.get_position());
  EXPECT_EQ(node.orientation_storage(), node.get_orientation());
  EXPECT_EQ(node.scale_storage(), node.get_scale());
  // Scale starts at (1, 1, 1) on a new node.
  expect_point(*node.get_scale(), 1, 1, 1, 0);
}

// ---------------------------------------------------------------------------
// XML
// ---------------------------------------------------------------------------

TEST(RenderObjectBase, XmlRoundTripRebuildsTheMatrices) {
  // The registry must know the key before loading, or the loader could not create the saved
  // element.
  reset_registry_with_stand_ins();
  g_class_registry.register_class({kTestRenderObjectKey, "CTestRenderObject", "Test render object",
                                   &create_node_of<TestRenderObject>, 40});

  CSceneDocument* document = new CSceneDocument();
  // This AddRef balances the Release after the write.
  document->AddRef();
  auto* node = new TestRenderObject();
  ASSERT_EQ(document->add_child(node), S_OK);
  const Vector3 angles{0.3f, 1.2f, -0.5f};
  const Point3 position{1, 2, 3};
  const Vector3 scale{2, 2, 2};
  node->set_orientation(&angles);
  node->set_position(&position);
  node->set_scale(&scale);
  const Matrix4 local_before = *node->get_local_matrix();

  std::ostringstream saved;
  write_xml_document(document, saved);
  document->Release();

  const std::string text = saved.str();
  CSceneDocument* loaded = load_xml_scene_from_text(text.data(), text.size(), "scene.orx");
  ASSERT_NE(loaded, nullptr) << text;
  TestRenderObject* back = nullptr;
  // The loop stops at the first child that is a TestRenderObject, so any other children in the
  // loaded document are skipped.
  for (uint32_t i = 0; i < loaded->get_child_count() && !back; ++i)
    back = dynamic_cast<TestRenderObject*>(loaded->get_child(i));
  ASSERT_NE(back, nullptr) << text;
  expect_point(*back->get_position(), 1, 2, 3, 0);
  expect_point(*back->get_orientation(), 0.3f, 1.2f, -0.5f, 0);
  expect_point(*back->get_scale(), 2, 2, 2, 0);
  // Only position, orientation and scale are saved; loading recomputes the matrices from them, and
  // the result matches the originals bit for bit.
  EXPECT_TRUE(same_bits(*back->get_local_matrix(), local_before));
  EXPECT_TRUE(same_bits(*back->get_local_transform(), local_before));
  loaded->Release();
  // Clears the registry so later tests do not see the class registered above.
  clear_registry();
}

}  // namespace
