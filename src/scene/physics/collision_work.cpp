#include "scene/physics/collision_work.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>

#include "node/util/long_work.h"
#include "scene/physics/physics_object.h"

// Sections:
//   1. Scope, limits and helpers
//   2. A pair
//   3. Counting two meshes' triangle pairs
//   4. Stand-ins
//   5. The callbacks

using namespace collision_limits;

// ---------------------------------------------------------------------------
// 1. Scope, limits and helpers
// ---------------------------------------------------------------------------

namespace {
// The work the triangle callbacks answer to; ODE calls them on the thread
// that collides.
thread_local CollisionWork* t_work = nullptr;

// Inside one call a quit is looked for every so many triangle tests, and
// between calls every so many pairs without a mesh (before every call with
// a mesh).
constexpr uint32_t kTrianglesPerCheckpoint = 4096;
constexpr uint32_t kPairsPerCheckpoint = 256;
// Box tests (tree walks) between two checkpoints: about a millisecond.
constexpr uint64_t kBoxesPerCheckpoint = 65536;
// A notice counts a pair up to this many steps' budget (at most a tenth of
// a second), once for each pair it names.
constexpr uint64_t kNoticeCountSteps = 4;

std::atomic<uint64_t> g_step_tests{kStepTests};
// A stand-in is at least this thick (a flat mesh's box would have no
// depth to push out of).
constexpr dReal kThinnestStandIn = 1e-3;

bool is_mesh(dGeomID geom) { return dGeomGetClass(geom) == dTriMeshClass; }

dContactGeom* contact_at(dContactGeom* contacts, int stride, int i) {
  return reinterpret_cast<dContactGeom*>(reinterpret_cast<char*>(contacts) +
                                         static_cast<ptrdiff_t>(i) * stride);
}

uint64_t triangle_count(dGeomID mesh) {
  return static_cast<uint64_t>(std::max(dGeomTriMeshGetTriangleCount(mesh), 0));
}
}  // namespace

uint64_t collision_limits::step_tests() { return g_step_tests.load(std::memory_order_relaxed); }
void collision_limits::set_step_tests(uint64_t tests) {
  g_step_tests.store(tests ? tests : kStepTests, std::memory_order_relaxed);
}

CollisionWork::~CollisionWork() {
  for (dGeomID geom : m_stand_ins)
    if (geom) dGeomDestroy(geom);
}

CollisionWork::Scope::Scope(CollisionWork& work) : m_previous(t_work) { t_work = &work; }
CollisionWork::Scope::~Scope() { t_work = m_previous; }

void CollisionWork::begin_step() {
  m_account = {};
  m_step_tests = collision_limits::step_tests();
}

uint64_t CollisionWork::tests_left() const { return m_step_tests - std::min(m_account.tests, m_step_tests); }

void CollisionWork::charge(uint64_t tests) { m_account.tests += tests; }

// ---------------------------------------------------------------------------
// 2. A pair
// ---------------------------------------------------------------------------

bool CollisionWork::pair_without_room() {
  if (m_account.contacts < kStepContacts) return false;
  ++m_account.without_room;
  if (++m_pairs_since_checkpoint >= kPairsPerCheckpoint) {
    m_pairs_since_checkpoint = 0;
    long_work_checkpoint("colliding shapes");
  }
  return true;
}

void CollisionWork::boxes_tested(uint64_t count) {
  m_boxes_since_checkpoint += count;
  if (m_boxes_since_checkpoint >= kBoxesPerCheckpoint) {
    m_boxes_since_checkpoint = 0;
    long_work_checkpoint("colliding shapes");
  }
}

CollisionWork::PairResult CollisionWork::collide(dGeomID g1, dGeomID g2, int max, dContactGeom* contacts,
                                                 int stride) {
  PairResult result;
  if (pair_without_room()) {
    result.no_room = true;
    return result;
  }
  ++m_account.pairs;
  const bool mesh1 = is_mesh(g1);
  const bool mesh2 = is_mesh(g2);
  if (mesh1 || mesh2 || ++m_pairs_since_checkpoint >= kPairsPerCheckpoint) {
    m_pairs_since_checkpoint = 0;
    long_work_checkpoint("colliding shapes");
  }
  max = static_cast<int>(
      std::min<uint64_t>(static_cast<uint64_t>(std::max(max, 1)), kStepContacts - m_account.contacts));
  result.tests_left = tests_left();
  if (!mesh1 && !mesh2) {
    result.contacts = dCollide(g1, g2, max, contacts, stride);
  } else if (result.tests_left == 0) {
    // Even a call that is cut walks the mesh's tree (or, for two meshes,
    // the count walks both): once the budget is spent, none is made.
    result.stood_in = true;
  } else if (mesh1 && mesh2) {
    // ODE's mesh-mesh collider calls no triangle callback: the pair is
    // counted first.
    if (count_mesh_pair(g1, g2, result)) {
      charge(result.tests);
      result.contacts = dCollide(g1, g2, max, contacts, stride);
    } else {
      result.stood_in = true;
    }
  } else {
    // The mesh's array callback hears how many triangles the call is about
    // to test and cuts the call when they do not fit; a cut call pays for
    // what it went through at the share of counting.
    m_in_call = true;
    m_cut = false;
    m_touched = 0;
    result.contacts = dCollide(g1, g2, max, contacts, stride);
    m_in_call = false;
    result.tests = m_touched;
    result.tests_exact = true;
    result.past_a_whole_step = m_touched > m_step_tests;
    result.stood_in = m_cut;
    if (m_cut) charge(std::min((m_touched + kCountedPerTest - 1) / kCountedPerTest, tests_left()));
  }
  if (result.stood_in) {
    ++m_account.stood_in;
    result.contacts = collide_stand_ins(g1, g2, max, contacts, stride);
  }
  m_account.contacts += static_cast<uint32_t>(std::max(result.contacts, 0));
  return result;
}

bool CollisionWork::count_mesh_pair(dGeomID g1, dGeomID g2, PairResult& result) {
  const CollisionMeshShape* s1 = collision_mesh_shape(g1);
  const CollisionMeshShape* s2 = collision_mesh_shape(g2);
  // A mesh the shape factory did not make has no tree to count with, and
  // could take any time: it stands in (uncounted: tests 0, not exact).
  if (!s1 || !s2 || s1->triangle_count != triangle_count(g1) || s2->triangle_count != triangle_count(g2))
    return false;
  // The smaller mesh's frame: its triangles' boxes are tested as they lie,
  // the other's turned into it.
  const bool first_smaller = s1->triangle_count <= s2->triangle_count;
  const MeshPairFrame frame = first_smaller ? mesh_pair_frame(g1, g2) : mesh_pair_frame(g2, g1);
  // The count goes as far as a whole step: a pair past that stands in
  // whatever its true count, and is known to. Its box tests are charged
  // (up to what is left), so that once a count has spent the rest of the
  // step the pairs after it are not counted at all: a step counts at most
  // one pair beyond its budget.
  const uint64_t whole = m_step_tests;
  const MeshPairCount count = count_mesh_pairs(frame, first_smaller ? *s1 : *s2, first_smaller ? *s2 : *s1,
                                               whole, whole * kCountBoxesPerTest);
  charge(std::min((count.boxes_tested + kCountedPerTest - 1) / kCountedPerTest, tests_left()));
  result.tests = count.pairs;
  result.tests_exact = count.complete;
  result.past_a_whole_step = !count.complete;
  return count.complete && count.pairs <= tests_left();
}

void CollisionWork::count_for_notice(dGeomID g1, dGeomID g2, uint64_t* tests, bool* exact) {
  if (!is_mesh(g1) || !is_mesh(g2)) return;
  const CollisionMeshShape* s1 = collision_mesh_shape(g1);
  const CollisionMeshShape* s2 = collision_mesh_shape(g2);
  if (!s1 || !s2) return;
  const bool first_smaller = s1->triangle_count <= s2->triangle_count;
  const MeshPairFrame frame = first_smaller ? mesh_pair_frame(g1, g2) : mesh_pair_frame(g2, g1);
  const uint64_t cap = kNoticeCountSteps * m_step_tests;
  const MeshPairCount count = count_mesh_pairs(frame, first_smaller ? *s1 : *s2, first_smaller ? *s2 : *s1,
                                               cap, cap * kCountBoxesPerTest);
  *exact = count.complete;
  *tests = count.pairs;
}

// ---------------------------------------------------------------------------
// 3. Counting two meshes' triangle pairs
// ---------------------------------------------------------------------------

const CollisionMeshShape* collision_mesh_shape(dGeomID mesh) {
  auto* unknown = static_cast<IUnknown*>(dGeomGetData(mesh));
  auto* owner = unknown ? dynamic_cast<CPhysicalObjectBase*>(unknown) : nullptr;
  return owner ? owner->mesh_shape() : nullptr;
}

MeshPairFrame mesh_pair_frame(dGeomID first, dGeomID second) {
  // ODE's rotation R (3 rows of 4) takes a geom's own frame to the world:
  // w = R p + position. The second's point in the first's frame is
  // R1^T (R2 p + p2 - p1).
  const dReal* r1 = dGeomGetRotation(first);
  const dReal* r2 = dGeomGetRotation(second);
  const dReal* p1 = dGeomGetPosition(first);
  const dReal* p2 = dGeomGetPosition(second);
  MeshPairFrame f;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += static_cast<double>(r1[k * 4 + i]) * r2[k * 4 + j];
      f.m[i * 3 + j] = sum;
    }
    double t = 0;
    for (int k = 0; k < 3; ++k) t += static_cast<double>(r1[k * 4 + i]) * (p2[k] - p1[k]);
    f.t[i] = t;
  }
  return f;
}

TreeBox triangle_box(const CollisionMeshShape& shape, uint32_t t) {
  const uint32_t* index = shape.indices + 3 * static_cast<size_t>(t);
  const float* a = shape.vertices + 3 * static_cast<size_t>(index[0]);
  const float* b = shape.vertices + 3 * static_cast<size_t>(index[1]);
  const float* c = shape.vertices + 3 * static_cast<size_t>(index[2]);
  TreeBox box;
  for (int k = 0; k < 3; ++k) {
    box.lo[k] = std::min({a[k], b[k], c[k]});
    box.hi[k] = std::max({a[k], b[k], c[k]});
  }
  return box;
}

WideBox triangle_box_in(const MeshPairFrame& f, const CollisionMeshShape& second, uint32_t t) {
  const uint32_t* index = second.indices + 3 * static_cast<size_t>(t);
  WideBox box{{1e300, 1e300, 1e300}, {-1e300, -1e300, -1e300}};
  for (int corner = 0; corner < 3; ++corner) {
    const float* v = second.vertices + 3 * static_cast<size_t>(index[corner]);
    for (int i = 0; i < 3; ++i) {
      const double x = f.m[i * 3] * v[0] + f.m[i * 3 + 1] * v[1] + f.m[i * 3 + 2] * v[2] + f.t[i];
      box.lo[i] = std::min(box.lo[i], x);
      box.hi[i] = std::max(box.hi[i], x);
    }
  }
  return box;
}

bool boxes_meet(const TreeBox& a, const WideBox& b) {
  for (int k = 0; k < 3; ++k)
    if (!(a.lo[k] <= b.hi[k] && b.lo[k] <= a.hi[k])) return false;
  return true;
}

namespace {
// A node box of the second tree in the first's frame: the box round the
// turned box, widened a little so that it holds every triangle box below
// it however the sums round.
WideBox node_box_in(const MeshPairFrame& f, const TreeBox& box) {
  double centre[3];
  double half[3];
  for (int k = 0; k < 3; ++k) {
    centre[k] = 0.5 * (static_cast<double>(box.lo[k]) + box.hi[k]);
    half[k] = 0.5 * (static_cast<double>(box.hi[k]) - box.lo[k]);
  }
  WideBox out;
  for (int i = 0; i < 3; ++i) {
    double c = f.t[i];
    double h = 0;
    for (int k = 0; k < 3; ++k) {
      c += f.m[i * 3 + k] * centre[k];
      h += std::fabs(f.m[i * 3 + k]) * half[k];
    }
    h += 1e-9 * (1.0 + std::fabs(c) + h);
    out.lo[i] = c - h;
    out.hi[i] = c + h;
  }
  return out;
}

float extent(const TreeBox& box) {
  return (box.hi[0] - box.lo[0]) + (box.hi[1] - box.lo[1]) + (box.hi[2] - box.lo[2]);
}
}  // namespace

MeshPairCount count_mesh_pairs(const MeshPairFrame& frame, const CollisionMeshShape& first,
                               const CollisionMeshShape& second, uint64_t pair_limit, uint64_t box_limit) {
  MeshPairCount out;
  const BoxTree& ta = first.tree;
  const BoxTree& tb = second.tree;
  if (ta.empty() || tb.empty()) {
    out.complete = true;
    return out;
  }
  // Depth first over pairs of nodes, the larger of the two split: the
  // stack holds at most one pending pair a level of either tree.
  struct NodePair {
    uint32_t a, b;
  };
  NodePair stack[2 * BoxTree::kStackDepth];
  uint32_t top = 0;
  stack[top++] = NodePair{0, 0};
  uint64_t since_checkpoint = 0;
  while (top > 0) {
    const NodePair p = stack[--top];
    const BoxTree::Node& na = ta.node(p.a);
    const BoxTree::Node& nb = tb.node(p.b);
    uint64_t tested = 1;
    if (boxes_meet(na.box, node_box_in(frame, nb.box))) {
      if (na.is_leaf() && nb.is_leaf()) {
        TreeBox boxes_a[BoxTree::kLeafSize];
        for (uint32_t i = 0; i < na.count; ++i) boxes_a[i] = triangle_box(first, ta.item_at(na.first + i));
        for (uint32_t j = 0; j < nb.count; ++j) {
          const WideBox box_b = triangle_box_in(frame, second, tb.item_at(nb.first + j));
          for (uint32_t i = 0; i < na.count; ++i) {
            ++tested;
            if (boxes_meet(boxes_a[i], box_b) && ++out.pairs > pair_limit) {
              out.boxes_tested += tested;
              return out;
            }
          }
        }
      } else if (nb.is_leaf() || (!na.is_leaf() && extent(na.box) >= extent(nb.box))) {
        stack[top++] = NodePair{na.first, p.b};
        stack[top++] = NodePair{na.first + 1, p.b};
      } else {
        stack[top++] = NodePair{p.a, nb.first};
        stack[top++] = NodePair{p.a, nb.first + 1};
      }
    }
    out.boxes_tested += tested;
    if (out.boxes_tested > box_limit) return out;
    since_checkpoint += tested;
    if (since_checkpoint >= kBoxesPerCheckpoint) {
      since_checkpoint = 0;
      long_work_checkpoint("colliding shapes");
    }
  }
  out.complete = true;
  return out;
}

// ---------------------------------------------------------------------------
// 4. Stand-ins
// ---------------------------------------------------------------------------

void CollisionWork::make_stand_ins() {
  // They belong to no space: nothing but this object collides them.
  for (dGeomID& stand_in : m_stand_ins)
    if (!stand_in) stand_in = dCreateBox(nullptr, 1, 1, 1);
}

namespace {
// stand_in over mesh: the box round its shape's vertices in the mesh's
// frame, turned and placed with it; for a mesh of no known shape, its
// bounding box in the world's axes.
void place_over(dGeomID stand_in, dGeomID mesh) {
  const CollisionMeshShape* shape = collision_mesh_shape(mesh);
  if (!shape) {
    dReal aabb[6];
    dGeomGetAABB(mesh, aabb);
    dGeomBoxSetLengths(stand_in, std::max(aabb[1] - aabb[0], kThinnestStandIn),
                       std::max(aabb[3] - aabb[2], kThinnestStandIn),
                       std::max(aabb[5] - aabb[4], kThinnestStandIn));
    dGeomSetPosition(stand_in, 0.5 * (aabb[0] + aabb[1]), 0.5 * (aabb[2] + aabb[3]),
                     0.5 * (aabb[4] + aabb[5]));
    dMatrix3 identity;
    dRSetIdentity(identity);
    dGeomSetRotation(stand_in, identity);
    return;
  }
  const Box3& box = shape->box;
  const dReal local[3] = {0.5 * (static_cast<dReal>(box.minimum.x) + box.maximum.x),
                          0.5 * (static_cast<dReal>(box.minimum.y) + box.maximum.y),
                          0.5 * (static_cast<dReal>(box.minimum.z) + box.maximum.z)};
  const dReal* rotation = dGeomGetRotation(mesh);
  const dReal* position = dGeomGetPosition(mesh);
  dVector3 offset;
  dMultiply0_331(offset, rotation, local);
  dGeomBoxSetLengths(stand_in,
                     std::max<dReal>(static_cast<dReal>(box.maximum.x) - box.minimum.x, kThinnestStandIn),
                     std::max<dReal>(static_cast<dReal>(box.maximum.y) - box.minimum.y, kThinnestStandIn),
                     std::max<dReal>(static_cast<dReal>(box.maximum.z) - box.minimum.z, kThinnestStandIn));
  dGeomSetPosition(stand_in, position[0] + offset[0], position[1] + offset[1], position[2] + offset[2]);
  dGeomSetRotation(stand_in, rotation);
}
}  // namespace

int CollisionWork::collide_stand_ins(dGeomID g1, dGeomID g2, int max, dContactGeom* contacts, int stride) {
  make_stand_ins();
  dGeomID s1 = g1;
  dGeomID s2 = g2;
  if (is_mesh(g1)) place_over(s1 = m_stand_ins[0], g1);
  if (is_mesh(g2)) place_over(s2 = m_stand_ins[1], g2);
  const int n = dCollide(s1, s2, max, contacts, stride);
  // The contacts are the pair's: whoever reads them finds its own geoms.
  for (int i = 0; i < n; ++i) {
    dContactGeom* contact = contact_at(contacts, stride, i);
    contact->g1 = g1;
    contact->g2 = g2;
    contact->side1 = -1;
    contact->side2 = -1;
  }
  return n;
}

// ---------------------------------------------------------------------------
// 5. The callbacks
// ---------------------------------------------------------------------------

void CollisionWork::triangles_touched(int count) {
  if (!m_in_call || count <= 0) return;
  m_touched += static_cast<uint64_t>(count);
  if (m_cut) return;
  if (static_cast<uint64_t>(count) > tests_left())
    m_cut = true;
  else
    charge(static_cast<uint64_t>(count));
}

bool CollisionWork::triangle_may_be_tested() {
  if (!m_in_call) return true;
  if (m_cut) return false;
  if (++m_triangles_since_checkpoint >= kTrianglesPerCheckpoint) {
    m_triangles_since_checkpoint = 0;
    long_work_checkpoint("colliding shapes");
  }
  return true;
}

int collision_triangle_callback(dGeomID, dGeomID, int) {
  CollisionWork* work = t_work;
  return !work || work->triangle_may_be_tested() ? 1 : 0;
}

void collision_triangles_callback(dGeomID, dGeomID, const int*, int count) {
  if (CollisionWork* work = t_work) work->triangles_touched(count);
}
