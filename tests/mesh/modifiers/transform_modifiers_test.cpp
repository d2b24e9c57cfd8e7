// The transform modifiers: rotation with partial weights and the local
// space sandwich (T = L . R . L^-1), stretch onto a target box, scale,
// translate and inflate by weight, "lspacemat" dirtying its node, slerp,
// and the records with every truncated prefix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>

#include "mesh/modifiers/transform_modifiers.h"
#include "mesh/selection/selection_test_fixtures.h"
#include "node/util/log.h"
#include "support/mesh/mesh_invariants.h"
#include "support/mesh/mesh_stand_ins.h"

using namespace selection_test;

namespace {

// Gives every vertex a weight: weight 1 is the current set, above 0 the
// second set.
void set_weights(CMesh& mesh, const std::vector<float>& weights) {
  // Rebuilds both sets from scratch so an earlier selection cannot leak in: for {1, 0.5, 0},
  // vertex 0 lands in both sets, vertex 1 only in the second set and vertex 2 in neither, while
  // all three keep their raw weight.
  CMeshSelection* s = mesh.get_selection();
  s->vertices.clear();
  s->second_vertices.clear();
  s->weights.resize(static_cast<uint32_t>(weights.size()));
  for (uint32_t v = 0; v < weights.size(); ++v) {
    s->vertices.set_bit(v, weights[v] == 1.0f);
    s->second_vertices.set_bit(v, weights[v] > 0.0f);
    s->weights[v] = weights[v];
  }
}

// Returns a copy of vertex v's position, so later changes to the mesh do not alter a point already
// taken.
Point3 at(CMesh& mesh, uint32_t v) { return (*mesh.positions)[v]; }

// Checks each coordinate to within 1e-5 and tags a failure with the expression's text; the
// do-while wrapper makes the macro one statement, so it is safe after an unbraced if.
#define EXPECT_POINT_NEAR(p, x_, y_, z_)      \
  do {                                        \
    Point3 q_ = (p);                          \
    EXPECT_NEAR(q_.x, (x_), 1e-5f) << #p;     \
    EXPECT_NEAR(q_.y, (y_), 1e-5f) << #p;     \
    EXPECT_NEAR(q_.z, (z_), 1e-5f) << #p;     \
  } while (0)

// The local-space matrices below are pure translations; the tests read the inverse's translation
// from m[12] and m[13], e.g. translation(0.5, 0.5, 0) gives m[12] = -0.5.
Matrix4 translation(float x, float y, float z) {
  Matrix4 m;
  matrix_translation(m, x, y, z);
  return m;
}

// A quaternion {0, 0, kSqrtHalf, kSqrtHalf} is a 90-degree turn about z, because sin 45 and cos 45
// both equal sqrt(0.5).
const float kSqrtHalf = std::sqrt(0.5f);

// Each test gets a fresh 3 x 3 grid whose vertex v sits at (-0.5 + 0.5 (v % 3), -0.5 + 0.5 (v /
// 3), 0), so vertex 4 is the origin and vertex 8 is (0.5, 0.5).
class TransformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_stream(&log);
    build_grid(source->output_mesh());
  }
  // Detaches the log before the log member is destroyed, so later tests cannot write into a dead
  // stream.
  void TearDown() override { set_log_stream(nullptr); }

  template <class M>
  CMesh& run(M* modifier) {
    // Every call wires the same source to a new modifier, so each modifier works on the untouched
    // grid and results are never chained.
    source->connect_output(0, modifier, 0);
    CMesh& out = *static_cast<CMesh*>(modifier->get_output(0));
    EXPECT_TRUE(check_mesh_invariants(out));
    return out;
  }

  // Receives everything the code logs while a test runs; the local-space test searches it for "no
  // inverse".
  std::ostringstream log;
  Held<MeshSource> source;
};

// ---------------------------------------------------------------------------
// CRotate
// ---------------------------------------------------------------------------

TEST_F(TransformTest, RotateByWeight) {
  // 90 degrees about z, centred on vertex 8 (0.5, 0.5).
  set_weights(source->output_mesh(), {1, 0.5f, 0, 0, 1, 0, 0, 0, 1});
  Held<CRotate> rotate;
  // Weights: vertices 0, 4 and 8 are fully turned, vertex 1 is half turned, and the others stay
  // put.
  rotate->m_rotation.set(0, StoredQuatTranslation{{{0.5f, 0.5f, 0}, {0, 0, kSqrtHalf, kSqrtHalf}}});
  CMesh& out = run(rotate.get());
  // The expected spot for vertex 4 (the origin) comes from the same rotate-about-point helper, not
  // from a hard-coded number.
  Matrix4 r;
  matrix_rotate_about_point(r, Quaternion{0, 0, kSqrtHalf, kSqrtHalf}, Point3{0.5f, 0.5f, 0});
  Point3 expected;
  vec3_transform_coord(expected, Point3{0, 0, 0}, r);
  EXPECT_POINT_NEAR(at(out, 4), expected.x, expected.y, expected.z);
  EXPECT_POINT_NEAR(at(out, 8), 0.5f, 0.5f, 0);   // the centre never moves
  EXPECT_POINT_NEAR(at(out, 2), 0.5f, -0.5f, 0);  // weight 0
  // Weight 0.5: half-way round the arc, at the same distance from the centre.
  Point3 half = at(out, 1), full;
  vec3_transform_coord(full, Point3{0, -0.5f, 0}, r);
  // Its distance to the centre is hypot(-0.5, -1), about 1.118. A straight-line blend would land
  // inside that circle, so an equal distance shows the point moved along the arc.
  auto distance = [](Point3 p) { return std::hypot(p.x - 0.5f, p.y - 0.5f); };
  EXPECT_NEAR(distance(half), distance(Point3{0, -0.5f, 0}), 1e-5f);
  // Turned angles, in (-pi, pi].
  auto turned = [](Point3 p) {
    // Measures the angle from vertex 1's starting direction (-0.5, -1) about the centre; remainder
    // wraps it into (-pi, pi], so weight 0.5 must give half of the full angle.
    float a = std::atan2(p.y - 0.5f, p.x - 0.5f) - std::atan2(-1.0f, -0.5f);
    return std::remainder(a, 2 * 3.14159265f);
  };
  EXPECT_NEAR(turned(half), turned(full) / 2, 1e-5f);
  // The output owns its positions only.
  EXPECT_NE(out.positions.get(), source->output_mesh().positions.get());
  EXPECT_EQ(out.corners.get(), source->output_mesh().corners.get());
}

TEST_F(TransformTest, RotateWithIdentityQuaternionMovesNothing) {
  set_weights(source->output_mesh(), {1, 0.5f, 0.25f, 0, 1, 0, 0, 0, 1});
  Held<CRotate> rotate;
  // With the identity quaternion the centre (0.3, 0.1) has no effect, and so do the weights.
  rotate->m_rotation.set(0, StoredQuatTranslation{{{0.3f, 0.1f, 0}, {0, 0, 0, 1}}});
  CMesh& out = run(rotate.get());
  for (uint32_t v = 0; v < 9; ++v) {
    Point3 p = at(source->output_mesh(), v);
    EXPECT_POINT_NEAR(at(out, v), p.x, p.y, p.z);
  }
}

TEST_F(TransformTest, RotateInLocalSpaceTurnsAboutTheCentreLMapsOntoIt) {
  // L moves by (0.5, 0.5): the mesh point (0, 0) (vertex 4) is where L
  // puts the centre (0.5, 0.5), so it stays while vertex 8 turns about it.
  set_weights(source->output_mesh(), std::vector<float>(9, 1.0f));
  Held<CRotate> rotate;
  // The inverse is computed when the attribute is set, before any pull, as the next check shows.
  StoredMatrix4 local{translation(0.5f, 0.5f, 0)};
  rotate->set_attribute(0, &local);
  EXPECT_FLOAT_EQ(rotate->inverse_local_matrix().m[12], -0.5f);
  // The centre (0.5, 0.5) is given in L's space; L^-1 maps it back to the mesh origin, which is
  // vertex 4.
  rotate->m_rotation.set(0, StoredQuatTranslation{{{0.5f, 0.5f, 0}, {0, 0, kSqrtHalf, kSqrtHalf}}});
  CMesh& out = run(rotate.get());
  EXPECT_POINT_NEAR(at(out, 4), 0, 0, 0);
  Matrix4 r;
  // In mesh space the turn is about the origin, so vertex 8 at (0.5, 0.5) goes where a plain turn
  // about (0, 0) sends it.
  matrix_rotate_about_point(r, Quaternion{0, 0, kSqrtHalf, kSqrtHalf}, Point3{0, 0, 0});
  Point3 expected;
  vec3_transform_coord(expected, Point3{0.5f, 0.5f, 0}, r);
  EXPECT_POINT_NEAR(at(out, 8), expected.x, expected.y, expected.z);
}

TEST(QuaternionSlerp, Cases) {
  Quaternion out;
  // d = -1: b is negated and the blend is linear: the identity for any t.
  for (float t : {0.0f, 0.3f, 1.0f}) {
    quaternion_slerp(Quaternion{0, 0, 0, 1}, Quaternion{0, 0, 0, -1}, out, t);
    EXPECT_EQ(out.w, 1.0f);
    EXPECT_EQ(out.x, 0.0f);
  }
  // Within 0.00001 of d = 1: linear, not normalised.
  Quaternion near{0.001f, 0, 0, 0.9999995f};
  quaternion_slerp(Quaternion{0, 0, 0, 1}, near, out, 0.25f);
  EXPECT_FLOAT_EQ(out.x, 0.25f * 0.001f);
  EXPECT_FLOAT_EQ(out.w, 0.75f + 0.25f * 0.9999995f);
  // 90 degrees, half way: 45 degrees.
  quaternion_slerp(Quaternion{0, 0, 0, 1}, Quaternion{0, 0, kSqrtHalf, kSqrtHalf}, out, 0.5f);
  EXPECT_NEAR(out.z, std::sin(3.14159265f / 8), 1e-6f);
  EXPECT_NEAR(out.w, std::cos(3.14159265f / 8), 1e-6f);
}

// ---------------------------------------------------------------------------
// CStretch
// ---------------------------------------------------------------------------

TEST_F(TransformTest, StretchOntoTheTargetBox) {
  // Five vertices spanning (0, 0, 0)-(2, 2, 2), two triangles.
  CMeshBuilder& mesh = source->output_mesh();
  mesh.reserve(5, 6, 2, nullptr);
  for (Point3 p : {Point3{0, 0, 0}, Point3{2, 0, 0}, Point3{0, 2, 0}, Point3{0, 0, 2}, Point3{2, 2, 2}})
    mesh.add_vertex(p);
  for (auto face : {std::vector<uint32_t>{0, 1, 2}, std::vector<uint32_t>{0, 3, 4}}) {
    uint32_t f = mesh.add_polygon(0, 0);
    for (uint32_t v : face) mesh.add_edge(f, v);
  }
  mesh.link_twins();
  // set_weights writes through get_selection, so the new mesh needs a selection first.
  mesh.ensure_selection(5, 6, 2);
  set_weights(mesh, {1, 1, 1, 1, 1});
  Held<CStretch> stretch;
  CMesh& out = run(stretch.get());
  // The measured box is 0..2 on every axis and the target is -0.5..0.5, so p maps to p / 2 - 0.5:
  // (0, 0, 2) becomes (-0.5, -0.5, 0.5).
  EXPECT_POINT_NEAR(at(out, 0), -0.5f, -0.5f, -0.5f);
  EXPECT_POINT_NEAR(at(out, 4), 0.5f, 0.5f, 0.5f);
  EXPECT_POINT_NEAR(at(out, 3), -0.5f, -0.5f, 0.5f);
  // measured_box reports the source box, before mapping, so its maximum x is still 2.
  EXPECT_EQ(stretch->measured_box().maximum.x, 2.0f);
}

TEST_F(TransformTest, StretchOfAFlatOrEmptySelection) {
  // The grid is flat: z maps to z + dmin - smin = -0.5; x and y already
  // span the target.
  set_weights(source->output_mesh(), std::vector<float>(9, 1.0f));
  Held<CStretch> stretch;
  CMesh& out = run(stretch.get());
  // A zero z span cannot be scaled, so z is only shifted by -0.5 - 0; x and y already span
  // -0.5..0.5, so they keep their values.
  EXPECT_POINT_NEAR(at(out, 8), 0.5f, 0.5f, -0.5f);
  EXPECT_POINT_NEAR(at(out, 0), -0.5f, -0.5f, -0.5f);

  // Nothing selected: the +-1e12 box maps without failing and nothing
  // moves.
  set_weights(source->output_mesh(), std::vector<float>(9, 0.0f));
  // Marks the source changed so that the next get_output recomputes with the empty selection.
  source->changed();
  CMesh& again = *static_cast<CMesh*>(stretch->get_output(0));
  // With no selected vertex, the measured box keeps its starting values of +-1e12, and the mapping
  // leaves even z alone.
  EXPECT_EQ(stretch->measured_box().minimum.x, 1e12f);
  EXPECT_POINT_NEAR(at(again, 8), 0.5f, 0.5f, 0);
}

// ---------------------------------------------------------------------------
// CScale, CTranslate, CInflate
// ---------------------------------------------------------------------------

TEST_F(TransformTest, ScaleTranslateAndInflateByWeight) {
  // Only vertex 4 (weight 1, at the origin) and vertex 5 (weight 0.5, at (0.5, 0, 0)) take part.
  set_weights(source->output_mesh(), {0, 0, 0, 0, 1, 0.5f, 0, 0, 0});
  Held<CScale> scale;
  scale->m_scale.set(0, StoredVector3{{2, 2, 2}});
  CMesh& scaled = run(scale.get());
  EXPECT_POINT_NEAR(at(scaled, 5), 0.75f, 0, 0);  // (0.5, 0, 0) half-way to (1, 0, 0)
  EXPECT_POINT_NEAR(at(scaled, 8), 0.5f, 0.5f, 0);

  Held<CTranslate> translate;
  translate->m_translate.set(0, StoredPoint3{{0, 1, 0}});
  // This starts again from the original grid: vertex 4 moves the whole (0, 1, 0), vertex 5 moves
  // half of it, and vertex 1 (weight 0) stays.
  CMesh& moved = run(translate.get());
  EXPECT_POINT_NEAR(at(moved, 4), 0, 1, 0);
  EXPECT_POINT_NEAR(at(moved, 5), 0.5f, 0.5f, 0);
  EXPECT_POINT_NEAR(at(moved, 1), 0, -0.5f, 0);

  // The grid faces point along -z (the clockwise rule).
  Held<CInflate> inflate;
  inflate->m_inflate.set(0, 2.0f);
  // Vertices move along their normal, -z here: vertex 4 moves -2, vertex 5 (half weight) moves -1,
  // and vertex 0 (weight 0) stays.
  CMesh& inflated = run(inflate.get());
  EXPECT_POINT_NEAR(at(inflated, 4), 0, 0, -2);
  EXPECT_POINT_NEAR(at(inflated, 5), 0.5f, 0, -1);
  EXPECT_POINT_NEAR(at(inflated, 0), -0.5f, -0.5f, 0);
}

// Every vertex has weight 1, so any movement from a default value would show here.
TEST_F(TransformTest, DefaultsMoveNothing) {
  set_weights(source->output_mesh(), std::vector<float>(9, 1.0f));
  Held<CScale> scale;
  Held<CTranslate> translate;
  Held<CInflate> inflate;
  for (CMesh* out : {&run(scale.get()), &run(translate.get()), &run(inflate.get())})
    for (uint32_t v = 0; v < 9; ++v) {
      Point3 p = at(source->output_mesh(), v);
      EXPECT_POINT_NEAR(at(*out, v), p.x, p.y, p.z);
    }
}

TEST_F(TransformTest, InflateLeavesAVertexWithoutCorners) {
  CMeshBuilder& mesh = source->output_mesh();
  mesh.reserve(4, 3, 1, nullptr);
  // Vertex 3 at (5, 5, 5) belongs to no face, so it has no normal to push along, even though its
  // weight is 1.
  for (Point3 p : {Point3{0, 0, 0}, Point3{1, 0, 0}, Point3{0, 1, 0}, Point3{5, 5, 5}}) mesh.add_vertex(p);
  uint32_t f = mesh.add_polygon(0, 0);
  for (uint32_t v : {0u, 1u, 2u}) mesh.add_edge(f, v);
  mesh.link_twins();
  mesh.ensure_selection(4, 3, 1);
  set_weights(mesh, {1, 1, 1, 1});
  Held<CInflate> inflate;
  inflate->m_inflate.set(0, 1.0f);
  CMesh& out = run(inflate.get());
  EXPECT_POINT_NEAR(at(out, 3), 5, 5, 5);
  EXPECT_POINT_NEAR(at(out, 0), 0, 0, -1);
}

TEST_F(TransformTest, WithoutSelectionOrInputMeshes) {
  Held<MeshSource> bare;
  CMeshBuilder& mesh = bare->output_mesh();
  build_grid(mesh);
  // With no selection, translate leaves every vertex where it was, as vertex 8 shows.
  mesh.set_selection(nullptr);
  Held<CTranslate> translate;
  translate->m_translate.set(0, StoredPoint3{{1, 1, 1}});
  // Linked directly, not through run, so the bare source is this node's only input.
  translate->set_input_link(0, bare.get(), 0);
  CMesh& out = *static_cast<CMesh*>(translate->get_output(0));
  EXPECT_POINT_NEAR(at(out, 8), 0.5f, 0.5f, 0);
  // A removed source empties the output.
  translate->clear_input_link(0);
  EXPECT_EQ(static_cast<CMesh*>(translate->get_output(0))->get_vertex_count(), 0u);
}

// ---------------------------------------------------------------------------
// Dirty rules of the local space
// ---------------------------------------------------------------------------

TEST_F(TransformTest, SettingTheLocalSpaceAppliesAtTheNextPull) {
  set_weights(source->output_mesh(), std::vector<float>(9, 1.0f));
  Held<CRotate> rotate;
  Held<RecordingConsumer> consumer;
  rotate->connect_output(0, consumer.get(), 0);
  rotate->m_rotation.set(0, StoredQuatTranslation{{{0, 0, 0}, {0, 0, kSqrtHalf, kSqrtHalf}}});
  run(rotate.get());
  // A pull clears every dirty bit.
  EXPECT_EQ(rotate->get_dirty(), 0u);
  consumer->calls.clear();
  StoredMatrix4 local{translation(0.5f, 0, 0)};
  // Setting L notifies the consumer at once, exactly once, with flags 3, but the new geometry only
  // appears at the next pull.
  rotate->set_attribute(0, &local);
  ASSERT_EQ(consumer->calls.size(), 1u);
  EXPECT_EQ(consumer->calls[0].flags, 3u);
  // The rotation is now about (-0.5, 0): vertex 3 stays.
  CMesh& out = *static_cast<CMesh*>(rotate->get_output(0));
  // The centre (0, 0) in L's space is the mesh point (-0.5, 0) under L^-1, which is vertex 3's
  // spot.
  EXPECT_POINT_NEAR(at(out, 3), -0.5f, 0, 0);

  // A parameter change ORs 3; a singular L keeps its inverse and says so.
  rotate->m_rotation.set(0, StoredQuatTranslation{{{0, 0, 0}, {0, 0, 0, 1}}});
  EXPECT_EQ(rotate->get_dirty(), 3u);
  // An all-zero matrix has no inverse, so the inverse stays the one from translation(0.5, 0, 0),
  // and the failure goes only to the log.
  StoredMatrix4 singular{};
  rotate->set_attribute(0, &singular);
  EXPECT_FLOAT_EQ(rotate->inverse_local_matrix().m[12], -0.5f);
  EXPECT_NE(log.str().find("no inverse"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

struct RecordCase {
  // body is the byte count after the base record; the truncation test uses it to split each record
  // into base and body.
  const char* name;
  std::function<INode*()> make;   // a node with non-default values
  std::function<INode*()> fresh;  // a default node
  size_t body;                    // bytes after the base record
};

// The caller receives one reference from AddRef and must Release it; both record tests do so for
// each node.
template <class T>
T* held_new_of() {
  T* node = new T;
  node->AddRef();
  return node;
}
// Returns the node as INode* so the template fits the std::function<INode*()> fields of
// RecordCase.
template <class T>
INode* held_new() {
  return held_new_of<T>();
}

std::vector<RecordCase> record_cases() {
  return {
      {"rotate",
       []() -> INode* {
         auto* r = held_new_of<CRotate>();
         r->m_rotation.set(0, StoredQuatTranslation{{{1, 2, 3}, {0, kSqrtHalf, 0, kSqrtHalf}}});
         // L = translation(4, 5, 6), so the inverse read back must have m[13] = -5.
         r->store_local_matrix(translation(4, 5, 6));
         return r;
       },
       held_new<CRotate>, 92},
      {"stretch",
       []() -> INode* {
         auto* s = held_new_of<CStretch>();
         s->m_target.set(0, StoredBox3{{{-1, -2, -3}, {1, 2, 3}}});
         s->store_local_matrix(translation(1, 0, 0));
         return s;
       },
       held_new<CStretch>, 88},
      {"scale",
       []() -> INode* {
         auto* s = held_new_of<CScale>();
         s->m_scale.set(0, StoredVector3{{2, 3, 4}});
         return s;
       },
       held_new<CScale>, 12},
      {"translate",
       []() -> INode* {
         auto* t = held_new_of<CTranslate>();
         t->m_translate.set(0, StoredPoint3{{-1, 0.5f, 7}});
         return t;
       },
       held_new<CTranslate>, 12},
      {"inflate",
       []() -> INode* {
         auto* i = held_new_of<CInflate>();
         i->m_inflate.set(0, 0.125f);
         return i;
       },
       held_new<CInflate>, 4},
  };
}

// Log output from reading goes to a local stream and never reaches the console.
TEST(TransformRecords, ReadBackTheSameBytesAndRecomputeTheInverse) {
  std::ostringstream log;
  set_log_stream(&log);
  for (const RecordCase& c : record_cases()) {
    INode* original = c.make();
    std::vector<uint8_t> bytes = written(original);
    INode* read = c.fresh();
    with_file(bytes, [&](FILE* file) { read->read_binary(file); });
    std::vector<uint8_t> again = written(read);
    // The first four bytes are excluded, because the test compares everything after them.
    EXPECT_EQ(std::vector<uint8_t>(again.begin() + 4, again.end()), std::vector<uint8_t>(bytes.begin() + 4, bytes.end()))
        << c.name;
    // The record size is 4 bytes, then the class name and its terminating NUL, then the body.
    EXPECT_EQ(bytes.size(), 4 + std::strlen(original->get_class_name()) + 1 + c.body) << c.name;
    if (auto* rotate = dynamic_cast<CRotate*>(read)) {
      EXPECT_EQ(rotate->inverse_local_matrix().m[13], -5.0f);
      // After a read, the rotate node has every dirty bit set and an inverse rebuilt from the
      // stored L.
      EXPECT_EQ(rotate->get_dirty(), 0xFFFFFFFFu);
    }
    if (auto* stretch = dynamic_cast<CStretch*>(read)) {
      EXPECT_EQ(stretch->inverse_local_matrix().m[12], -1.0f);
    }
    original->Release();
    read->Release();
  }
  set_log_stream(nullptr);
}

TEST(TransformRecords, EveryTruncatedPrefixEndsCleanly) {
  std::ostringstream log;
  set_log_stream(&log);
  for (const RecordCase& c : record_cases()) {
    INode* original = c.make();
    std::vector<uint8_t> bytes = written(original);
    INode* plain = c.fresh();
    std::vector<uint8_t> defaults = written(plain);
    plain->Release();
    // base is the length of everything before the body, so a cut at or before base reaches none of
    // the body.
    size_t base = bytes.size() - c.body;
    // Tries every cut from an empty file up to one byte short of the full record.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      INode* read = c.fresh();
      // Reads an incomplete record; the only check is that the node can still be written
      // afterwards.
      with_file(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)),
                [&](FILE* file) { read->read_binary(file); });
      // Whatever was not reached keeps its default.
      std::vector<uint8_t> after = written(read);
      // Only cuts that stop before the body are checked: then the body written back must equal a
      // default node's. Cuts inside the body are not checked.
      if (cut <= base) {
        EXPECT_EQ(std::vector<uint8_t>(after.end() - static_cast<long>(c.body), after.end()),
                  std::vector<uint8_t>(defaults.end() - static_cast<long>(c.body), defaults.end()))
            << c.name << " cut at " << cut;
      }
      read->Release();
    }
    original->Release();
  }
  set_log_stream(nullptr);
}

}  // namespace
