// CTransform: matrices from its attributes, notices, world = local whatever
// the parent, queries, and its binary record with every cut prefix.
#include "scene/transform_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <sstream>
#include <vector>

#include "node/geometry/geometry.h"
#include "node/util/log.h"
#include "support/scene/scene_parent_stand_in.h"

namespace {

// Holds one reference to a fresh CTransform for the test's scope: the constructor takes it and the
// destructor gives it back, and operator-> lets the test call the node's methods directly.
struct Held {
  CTransform* node = new CTransform;
  Held() { node->AddRef(); }
  ~Held() { node->Release(); }
  CTransform* operator->() const { return node; }
};

// Compares the 16 floats exactly against the identity: index i lies on the diagonal when i % 5 ==
// 0, so m[0], m[5], m[10] and m[15] must be 1 and every other element 0.
bool is_identity(const Matrix4& m) {
  for (int i = 0; i < 16; ++i)
    if (m.m[i] != ((i % 5 == 0) ? 1.0f : 0.0f)) return false;
  return true;
}

TEST(Transform, StartsAtTheIdentityAndTurnsByItsOrientation) {
  Held t;
  EXPECT_TRUE(is_identity(*t->get_local_matrix()));
  EXPECT_TRUE(is_identity(*t->get_world_matrix()));
  const Vector3 turn{0, std::numbers::pi_v<float> / 2, 0};
  // A quarter turn about y (pi/2) makes the first row (0, 0, 1, 0) within 1e-6, because the cosine
  // is near 0 and the sine is 1.
  t->set_orientation(&turn);
  const float* row = t->get_local_matrix()->m;
  EXPECT_NEAR(row[0], 0, 1e-6);
  EXPECT_NEAR(row[1], 0, 1e-6);
  EXPECT_NEAR(row[2], 1, 1e-6);
  EXPECT_NEAR(row[3], 0, 1e-6);
}

TEST(Transform, ScaleChangesNoMatrixAndNotifiesOnce) {
  RecordingSceneParent parent;
  Held t;
  parent.adopt(t.node);
  const Vector3 big{2, 3, 4};
  t->set_scale(&big);
  // The second call passes an equal scale, so the single expected notice shows that an unchanged
  // value notifies no one. The matrix stays the identity, so scale is kept as an attribute but not
  // folded into the local matrix.
  t->set_scale(&big);
  EXPECT_TRUE(is_identity(*t->get_local_matrix()));
  EXPECT_EQ(parent.of_kind("child_changed").size(), 1u);
  EXPECT_EQ(t->get_scale()->z, 4.0f);
}

TEST(Transform, WorldIsLocalWhateverTheParent) {
  RecordingSceneParent parent;
  Matrix4 moved;
  matrix_translation(moved, 10, 0, 0);
  parent.set_world_matrix(moved);
  Held t;
  parent.adopt(t.node);
  const Point3 at{1, 2, 3};
  t->set_position(&at);
  // The parent sits at x = 10, yet the world matrix is the very local transform, and its m[12] is
  // the node's own 1 rather than 11.
  parent.move_child(t.node);
  EXPECT_EQ(t->get_world_matrix(), t->get_local_transform());
  EXPECT_EQ(t->get_world_matrix()->m[12], 1.0f);
  EXPECT_EQ(t->get_world_position()->x, 1.0f);
}

TEST(Transform, AnswersNodeRenderableAndTransformableOnly) {
  Held t;
  // Each row pairs an interface key with whether QueryInterface must succeed for it; on a failure
  // the key is streamed out to name the row.
  const std::pair<uint32_t, bool> rows[] = {{514, true}, {2, true}, {1235414, true}, {1235412, false}, {1235413, false}};
  for (const auto& [key, answered] : rows) {
    void* out = nullptr;
    EXPECT_EQ(SUCCEEDED(t->QueryInterface(make_interface_id(key), &out)), answered) << key;
  }
  EXPECT_EQ(t->get_output(0), static_cast<INode*>(t.node));
  EXPECT_EQ(t->get_output_count(), 1u);
  EXPECT_EQ(t->get_input_count(), 0u);
  EXPECT_EQ(t->get_attribute_count(), 3u);
}

// The base record (identity word, name "t"), then position (1, 2, 3),
// orientation (0, 0.5, 0), scale (2, 2, 2).
std::vector<uint8_t> record() {
  // Six bytes of base record: the four-byte word 7, then "t" and its terminator. The nine native
  // floats add 36 bytes, for 42 in all.
  std::vector<uint8_t> bytes = {7, 0, 0, 0, 't', 0};
  const float values[9] = {1, 2, 3, 0, 0.5f, 0, 2, 2, 2};
  const auto* raw = reinterpret_cast<const uint8_t*>(values);
  bytes.insert(bytes.end(), raw, raw + sizeof values);
  return bytes;
}

TEST(Transform, BinaryRecordLandsWholeOrNotAtAll) {
  std::ostringstream log;
  // Routes the log to a local stream. The reset to null at the end keeps later tests from writing
  // to it once it is gone.
  set_log_stream(&log);
  const std::vector<uint8_t> bytes = record();
  // Every cut from 6 bytes (the base record alone) up to the whole 42 is read from a temporary
  // file. The name reads each time. A cut anywhere in the floats must leave all three attributes
  // at their defaults and log a line naming CTransform.
  for (size_t size = 6; size <= bytes.size(); ++size) {
    SCOPED_TRACE(size);
    // Cleared for each size, so each check sees only that read's messages.
    log.str("");
    Held t;
    FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, size, file);
    std::rewind(file);
    t->read_binary(file);
    std::fclose(file);
    EXPECT_STREQ(t->get_name(), "t");
    if (size == bytes.size()) {
      EXPECT_EQ(t->get_position()->z, 3.0f);
      EXPECT_EQ(t->get_orientation()->y, 0.5f);
      EXPECT_EQ(t->get_scale()->x, 2.0f);
      // Position z lands in m[14], just as x lands in m[12]: translation sits in elements 12 to
      // 14.
      EXPECT_EQ(t->get_local_matrix()->m[14], 3.0f);
      EXPECT_EQ(log.str(), "");
    } else {
      EXPECT_EQ(t->get_position()->x, 0.0f);
      EXPECT_EQ(t->get_orientation()->y, 0.0f);
      EXPECT_EQ(t->get_scale()->x, 1.0f);
      EXPECT_TRUE(is_identity(*t->get_local_matrix()));
      EXPECT_NE(log.str().find("CTransform"), std::string::npos) << log.str();
    }
  }
  set_log_stream(nullptr);
}

}  // namespace
