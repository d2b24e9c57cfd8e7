// What one physics step may spend on collisions, and its account.
//
// ODE's colliders cannot be stopped inside a call, and its triangle-mesh
// colliders can hold the GUI thread for seconds: two meshes in one place
// walk every pair of their triangles' boxes that meet and test the pairs of
// triangles under them (0.1 to 0.4 us a pair: two cones of 32,767 segments
// took over 30 s), and a box tests every triangle it covers (0.4 to 1 us
// each). So a step has a budget of triangle tests, and each call is asked
// first what it would take:
//   - a mesh against a box or a sphere: the triangles under the other shape,
//     which ODE hands to the mesh's array callback before it tests any; a
//     call past what is left of the budget is cut there (every triangle
//     test skipped) and collides again through a stand-in;
//   - two meshes: the triangles of each whose boxes reach into the overlap
//     of the two meshes' bounding boxes, counted from the owners' triangle
//     lists (a few ns a triangle); every pair of boxes ODE walks lies among
//     the product of the two.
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
//   3. The callbacks of every triangle-mesh geom
#pragma once

#include <ode/ode.h>

#include <cstdint>

#include "node/geometry/math_types.h"

// ---------------------------------------------------------------------------
// 1. Limits, and what the scene knows of a mesh shape
// ---------------------------------------------------------------------------

namespace collision_limits {
// Triangle tests (a pair of two meshes' triangles, or a triangle against a
// box or sphere) one step may take: about 0.1 s of the slowest kind.
constexpr uint64_t kStepTests = uint64_t{1} << 17;
// Contacts one step makes at most: ODE's step takes time and memory for
// each (4 to 7 us a contact), and a few hundred bodies in one place would
// make a million. 8,000 boxes resting on a floor make 32,000.
constexpr uint32_t kStepContacts = 32768;
// Two meshes whose triangle counts multiply to no more than this collide
// without being counted first.
constexpr uint64_t kUncountedPairs = 4096;
// Counting goes through this many triangles for the cost of one test.
constexpr uint64_t kCountedPerTest = 16;
}  // namespace collision_limits

// The triangle list under a triangle-mesh geom (in the geom's frame, as ODE
// has it) and the box round its vertices; the owner keeps it while the geom
// lives.
struct CollisionMeshShape {
  const float* vertices = nullptr;
  const uint32_t* indices = nullptr;
  uint32_t triangle_count = 0;
  Box3 box{};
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
    // The tests the pair would take as it is (for the notice): the product
    // of the two meshes' triangles counted in the overlap, or the
    // triangles a mesh had under the other shape.
    uint64_t tests = 0;
    // It alone would take more than a whole step may, not only more than
    // was left of this one.
    bool past_a_whole_step = false;
    // The step had made all the contacts it may: the pair was not collided.
    bool no_room = false;
  };
  // What the step since begin_step took.
  struct Account {
    // Triangle tests charged (counting at its share).
    uint64_t tests = 0;
    // Pairs collided (as they are or through stand-ins), those of them
    // that collided through stand-ins, pairs not collided for want of
    // room, contacts made.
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

  void begin_step() { m_account = {}; }
  const Account& account() const { return m_account; }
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

  // The callbacks' side (section 3).
  void triangles_touched(int count);
  bool triangle_may_be_tested();

 private:
  // The two stand-ins, made at first use (ODE may not be open yet when the
  // owner is built).
  void make_stand_ins();
  // The two meshes' tests: the product of their triangles whose boxes reach
  // into the overlap of the meshes' bounding boxes; the counting is
  // charged. Both counts are all the triangles when a shape is unknown or
  // counting would not fit.
  uint64_t mesh_pair_tests(dGeomID g1, dGeomID g2);
  int collide_stand_ins(dGeomID g1, dGeomID g2, int max, dContactGeom* contacts, int stride);
  void charge(uint64_t tests);

  Account m_account;
  // A call of a mesh against another shape is under way.
  bool m_in_call = false;
  bool m_cut = false;
  uint64_t m_touched = 0;
  uint32_t m_pairs_since_checkpoint = 0;
  uint32_t m_triangles_since_checkpoint = 0;
  dGeomID m_stand_ins[2] = {nullptr, nullptr};
};

// The shape behind a triangle-mesh geom, from the physics object that owns
// it; null when the owner is not one or has none.
const CollisionMeshShape* collision_mesh_shape(dGeomID mesh);
// How many of the shape's triangles have a box (in the mesh's frame) that
// meets the world box {min x, max x, min y, max y, min z, max z} as the
// mesh lies.
uint64_t triangles_reaching(dGeomID mesh, const CollisionMeshShape& shape, const dReal box[6]);

// ---------------------------------------------------------------------------
// 3. The callbacks of every triangle-mesh geom
// ---------------------------------------------------------------------------

// Given to dCreateTriMesh by the collision-shape factory: they tell the
// CollisionWork in scope how many triangles a call is about to test, and
// skip the tests of a call that does not fit.
int collision_triangle_callback(dGeomID mesh, dGeomID other, int triangle);
void collision_triangles_callback(dGeomID mesh, dGeomID other, const int* triangles, int count);
