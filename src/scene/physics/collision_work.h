// What one physics step may spend on collisions, and its account.
//
// ODE's colliders cannot be stopped inside a call, and its triangle-mesh
// colliders can hold the GUI thread for seconds: two meshes in one place
// make its tree collider test every pair of triangles whose boxes meet and
// make contacts for every pair that touches (two cones of 32,767 segments
// took over 30 s), and a box tests every triangle it covers (0.4 to 1 us
// each). So a step has a budget of triangle tests, and each call is asked
// first what it would take:
//   - a mesh against a box or a sphere: the triangles under the other shape,
//     which ODE hands to the mesh's array callback before it tests any; a
//     call past what is left of the budget is cut there (every triangle
//     test skipped) and collides again through a stand-in;
//   - two meshes: the pairs of triangles whose boxes meet, one in the
//     other's frame, counted by walking the two meshes' own box trees
//     together (box_tree.h), about what ODE's tree collider goes on to test.
//     The count stops once it passes what is left of the step, so counting
//     costs no more than the step may spend; its box tests are charged at
//     a quarter of a triangle test each.
// A call that does not fit collides stand-ins: each mesh's bounding box in
// its own frame, turned and placed with it, against the other shape (or
// the other mesh's box), which costs what two boxes cost. Between calls,
// and every few thousand triangles inside one, the work is a checkpoint for
// a quit (node/util/long_work.h).
//
//   CollisionWork work;                      // one per scene
//   work.begin_step();
//   CollisionWork::Scope scope(work);        // around the space's collide
//   PairResult r = work.collide(g1, g2, 32, contacts, sizeof(dContact));
//
// Index
//   1. Limits, and what the scene knows of a mesh shape
//   2. CollisionWork
//   3. Counting the triangle pairs of two meshes
//   4. The callbacks of every triangle-mesh geom
#pragma once

#include <ode/ode.h>

#include <cstdint>

#include "node/geometry/math_types.h"
#include "scene/physics/box_tree.h"

// ---------------------------------------------------------------------------
// 1. Limits, and what the scene knows of a mesh shape
// ---------------------------------------------------------------------------

namespace collision_limits {
// Triangle tests (a pair of two meshes' triangles whose boxes meet, or a
// triangle against a box or sphere) one step may take: about a frame's
// time. ODE's mesh-mesh collider spends 55-150 ns on each pair the count
// finds (two cones of 256 to 1,024 segments in one place, two balls of 24
// or 96 segments in one place or touching; release build, busy machine),
// so this is 7-20 ms.
constexpr uint64_t kStepTests = uint64_t{1} << 17;
// Contacts one step makes at most: ODE's step takes time and memory for
// each (4 to 7 us a contact), and a few hundred bodies in one place would
// make a million. 8,000 boxes resting on a floor make 32,000.
constexpr uint32_t kStepContacts = 32768;
// Box tests made while counting (a walk of the meshes' trees, ours or
// ODE's before it hands a call its triangles) cost this many to one
// triangle test: 8-30 ns a box where the collider spends 55-150 ns a pair.
constexpr uint64_t kCountedPerTest = 4;
// A count of two meshes' pairs stops once it has tested this many boxes
// for each test it may count (for balls that touch or lie in one place,
// and for fans round one apex, it tests 1.3 to 8 boxes a pair it finds):
// past that the walk alone would take several steps' time, and the pair
// takes more than a step may.
constexpr uint64_t kCountBoxesPerTest = 16;
// The step's budget of triangle tests in force (kStepTests unless a test
// set another; 0 restores it). Every scene reads it at the start of a
// step.
uint64_t step_tests();
void set_step_tests(uint64_t tests);
}  // namespace collision_limits

// The triangle list under a triangle-mesh geom (in the geom's frame, as ODE
// has it), the box round its vertices and a box tree over its triangles;
// the owner keeps them while the geom lives.
struct CollisionMeshShape {
  const float* vertices = nullptr;
  const uint32_t* indices = nullptr;
  uint32_t triangle_count = 0;
  Box3 box{};
  BoxTree tree;
};

// ---------------------------------------------------------------------------
// 2. CollisionWork
// ---------------------------------------------------------------------------

class CollisionWork {
 public:
  // What one call of collide did.
  struct PairResult {
    int contacts = 0;
    // The pair collided through stand-ins.
    bool stood_in = false;
    // The triangle tests the pair takes as it is (for the notices): the
    // pairs of two meshes' triangles whose boxes meet, or the triangles a
    // mesh had under the other shape. Exact when tests_exact; otherwise
    // the pair takes at least this many (its count stopped there).
    uint64_t tests = 0;
    bool tests_exact = false;
    // What was left of the step's budget when the pair came.
    uint64_t tests_left = 0;
    // It alone would take more than a whole step may, not only more than
    // was left of this one (for two meshes: its count stopped short).
    bool past_a_whole_step = false;
    // The step had made all the contacts it may: the pair was not collided.
    bool no_room = false;
  };
  // What the step since begin_step took.
  struct Account {
    // Triangle tests charged (counting at its share).
    uint64_t tests = 0;
    // Pairs of shapes the scene's broad phase offered (each call of its
    // near test, also those it then left alone: two shapes on no body or
    // on one), pairs collided (as they are or through stand-ins), those of
    // them that collided through stand-ins, pairs not collided for want of
    // room, contacts made.
    uint32_t offered = 0;
    uint32_t pairs = 0;
    uint32_t stood_in = 0;
    uint32_t without_room = 0;
    uint32_t contacts = 0;
  };

  CollisionWork() = default;
  ~CollisionWork();
  CollisionWork(const CollisionWork&) = delete;
  CollisionWork& operator=(const CollisionWork&) = delete;

  // While it lives, the triangle callbacks on this thread answer to work
  // (outside any, they let ODE test every triangle, as without them).
  class Scope {
   public:
    explicit Scope(CollisionWork& work);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    CollisionWork* m_previous;
  };

  // Empties the account and takes the budget in force for the step.
  void begin_step();
  const Account& account() const { return m_account; }
  // The budget of the step under way.
  uint64_t step_tests() const { return m_step_tests; }
  uint64_t tests_left() const;

  // dCollide of the two geoms (at most max contacts into contacts, stride
  // bytes apart, and no more than the step has room for), or of their
  // stand-ins when the pair does not fit what is left of the step; the
  // tests and contacts it takes are charged. Stand-in contacts name the
  // pair's own geoms. Nothing once the step has made kStepContacts. Call
  // it within a Scope of this object.
  PairResult collide(dGeomID g1, dGeomID g2, int max, dContactGeom* contacts, int stride);
  // True, the pair counted as not collided, when the step has made all the
  // contacts it may: a caller asks before anything else it does for a pair
  // (a full step's bodies hold thousands of joints to walk).
  bool pair_without_room();
  // The scene's near test was called for a pair.
  void pair_offered() { ++m_account.offered; }
  // The pair's whole count of triangle tests, for a notice that names it
  // once: two meshes are counted to their end, or as far as 4 steps'
  // budget (then *exact is false and the pair takes at least *tests);
  // anything else is left as it is. Not charged to the step.
  void count_for_notice(dGeomID g1, dGeomID g2, uint64_t* tests, bool* exact);
  // A checkpoint for a quit every so many calls: for work between pairs
  // (a walk over the fixed shapes under the moving ones) that tells the
  // boxes it tested.
  void boxes_tested(uint64_t count);

  // The callbacks' side (section 4).
  void triangles_touched(int count);
  bool triangle_may_be_tested();

 private:
  // The two stand-ins, made at first use (ODE may not be open yet when the
  // owner is built).
  void make_stand_ins();
  // Two meshes: counts their pairs up to what is left of the step (the
  // counting charged), into result's tests; answers whether the count
  // fits what is left.
  bool count_mesh_pair(dGeomID g1, dGeomID g2, PairResult& result);
  int collide_stand_ins(dGeomID g1, dGeomID g2, int max, dContactGeom* contacts, int stride);
  void charge(uint64_t tests);

  Account m_account;
  uint64_t m_step_tests = collision_limits::kStepTests;
  // A call of a mesh against another shape is under way.
  bool m_in_call = false;
  bool m_cut = false;
  uint64_t m_touched = 0;
  uint32_t m_pairs_since_checkpoint = 0;
  uint32_t m_triangles_since_checkpoint = 0;
  uint64_t m_boxes_since_checkpoint = 0;
  dGeomID m_stand_ins[2] = {nullptr, nullptr};
};

// The shape behind a triangle-mesh geom, from the physics object that owns
// it; null when the owner is not one or has none.
const CollisionMeshShape* collision_mesh_shape(dGeomID mesh);

// ---------------------------------------------------------------------------
// 3. Counting the triangle pairs of two meshes
// ---------------------------------------------------------------------------

// A box in double precision (the second mesh's boxes in the first's frame).
struct WideBox {
  double lo[3];
  double hi[3];
};
// Where the second mesh lies in the first one's frame, from their geoms'
// poses: a point p of the second is m * p + t in the first.
struct MeshPairFrame {
  double m[9];  // row by row
  double t[3];
};
MeshPairFrame mesh_pair_frame(dGeomID first, dGeomID second);
// Triangle t's box in its mesh's own frame.
TreeBox triangle_box(const CollisionMeshShape& shape, uint32_t t);
// The box round the corners of the second mesh's triangle t in the first
// mesh's frame.
WideBox triangle_box_in(const MeshPairFrame& frame, const CollisionMeshShape& second, uint32_t t);
bool boxes_meet(const TreeBox& a, const WideBox& b);

struct MeshPairCount {
  // Pairs of triangles, one of each mesh, whose boxes meet (triangle_box
  // of the first's, triangle_box_in of the second's): all of them when
  // complete, else as far as the count went.
  uint64_t pairs = 0;
  // Boxes tested on the way (pairs of tree nodes and of triangles).
  uint64_t boxes_tested = 0;
  bool complete = false;
};
// Counts by walking the two shapes' trees together; stops, incomplete,
// once the pairs pass pair_limit or the boxes tested pass box_limit. A
// checkpoint for a quit every few thousand boxes.
MeshPairCount count_mesh_pairs(const MeshPairFrame& frame, const CollisionMeshShape& first,
                               const CollisionMeshShape& second, uint64_t pair_limit, uint64_t box_limit);

// ---------------------------------------------------------------------------
// 4. The callbacks of every triangle-mesh geom
// ---------------------------------------------------------------------------

// Given to dCreateTriMesh by the collision-shape factory: they tell the
// CollisionWork in scope how many triangles a call is about to test, and
// skip the tests of a call that does not fit.
int collision_triangle_callback(dGeomID mesh, dGeomID other, int triangle);
void collision_triangles_callback(dGeomID mesh, dGeomID other, const int* triangles, int count);
