#include "scene/physics/collision_work.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "node/util/long_work.h"
#include "scene/physics/physics_object.h"

// Sections:
//   1. Scope and helpers
//   2. A pair
//   3. Counting and stand-ins
//   4. The callbacks

using namespace collision_limits;

// ---------------------------------------------------------------------------
// 1. Scope and helpers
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

CollisionWork::~CollisionWork() {
  for (dGeomID geom : m_stand_ins)
    if (geom) dGeomDestroy(geom);
}

CollisionWork::Scope::Scope(CollisionWork& work) : m_previous(t_work) { t_work = &work; }
CollisionWork::Scope::~Scope() { t_work = m_previous; }

uint64_t CollisionWork::tests_left() const { return kStepTests - std::min(m_account.tests, kStepTests); }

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
  if (!mesh1 && !mesh2) {
    result.contacts = dCollide(g1, g2, max, contacts, stride);
  } else if (mesh1 && mesh2) {
    // ODE's mesh-mesh collider calls no triangle callback: the pair is
    // counted first.
    result.tests = mesh_pair_tests(g1, g2);
    result.past_a_whole_step = result.tests > kStepTests;
    if (result.tests <= tests_left()) {
      charge(result.tests);
      result.contacts = dCollide(g1, g2, max, contacts, stride);
    } else {
      result.stood_in = true;
    }
  } else if (tests_left() == 0) {
    // Even a call that is cut walks the mesh's tree and skips every
    // triangle it touched: once the budget is spent, none is made.
    result.stood_in = true;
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
    result.past_a_whole_step = m_touched > kStepTests;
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

// ---------------------------------------------------------------------------
// 3. Counting and stand-ins
// ---------------------------------------------------------------------------

const CollisionMeshShape* collision_mesh_shape(dGeomID mesh) {
  auto* unknown = static_cast<IUnknown*>(dGeomGetData(mesh));
  auto* owner = unknown ? dynamic_cast<CPhysicalObjectBase*>(unknown) : nullptr;
  return owner ? owner->mesh_shape() : nullptr;
}

uint64_t triangles_reaching(dGeomID mesh, const CollisionMeshShape& shape, const dReal box[6]) {
  // The world box in the mesh's frame (row k of ODE's rotation is the
  // world's axis k in mesh coordinates), as a box round it there.
  const dReal* r = dGeomGetRotation(mesh);
  const dReal* p = dGeomGetPosition(mesh);
  dReal centre[3];
  dReal half[3];
  for (int k = 0; k < 3; ++k) {
    centre[k] = 0.5 * (box[2 * k] + box[2 * k + 1]) - p[k];
    half[k] = 0.5 * (box[2 * k + 1] - box[2 * k]);
  }
  float low[3];
  float high[3];
  for (int axis = 0; axis < 3; ++axis) {
    dReal c = 0;
    dReal h = 0;
    for (int k = 0; k < 3; ++k) {
      c += r[k * 4 + axis] * centre[k];
      h += std::fabs(r[k * 4 + axis]) * half[k];
    }
    // The triangles lie in floats; a margin keeps one that only touches.
    h += 1e-5 * (1.0 + std::fabs(c) + h);
    low[axis] = static_cast<float>(c - h);
    high[axis] = static_cast<float>(c + h);
  }
  uint64_t count = 0;
  const float* v = shape.vertices;
  const uint32_t* index = shape.indices;
  for (uint32_t t = 0; t < shape.triangle_count; ++t, index += 3) {
    const float* a = v + 3 * static_cast<size_t>(index[0]);
    const float* b = v + 3 * static_cast<size_t>(index[1]);
    const float* c = v + 3 * static_cast<size_t>(index[2]);
    bool meets = true;
    for (int axis = 0; axis < 3 && meets; ++axis)
      meets = std::max({a[axis], b[axis], c[axis]}) >= low[axis] &&
              std::min({a[axis], b[axis], c[axis]}) <= high[axis];
    count += meets;
  }
  return count;
}

uint64_t CollisionWork::mesh_pair_tests(dGeomID g1, dGeomID g2) {
  const uint64_t n1 = triangle_count(g1);
  const uint64_t n2 = triangle_count(g2);
  const uint64_t all = n1 * n2;
  if (all <= kUncountedPairs) return all;
  const CollisionMeshShape* s1 = collision_mesh_shape(g1);
  const CollisionMeshShape* s2 = collision_mesh_shape(g2);
  // Counting costs little, but a step of many pairs may not pass its
  // budget through it either.
  if (!s1 || !s2 || s1->triangle_count != n1 || s2->triangle_count != n2 ||
      (n1 + n2 + kCountedPerTest - 1) / kCountedPerTest > tests_left())
    return all;
  dReal a1[6];
  dReal a2[6];
  dGeomGetAABB(g1, a1);
  dGeomGetAABB(g2, a2);
  dReal overlap[6];
  for (int axis = 0; axis < 3; ++axis) {
    overlap[2 * axis] = std::max(a1[2 * axis], a2[2 * axis]);
    overlap[2 * axis + 1] = std::min(a1[2 * axis + 1], a2[2 * axis + 1]);
    // Boxes that meet meet inside both meshes' boxes.
    if (!(overlap[2 * axis] <= overlap[2 * axis + 1])) return 0;
  }
  // The smaller first: when none of its triangles reaches in, the other
  // need not be counted.
  const bool first_smaller = n1 <= n2;
  const uint64_t k_small = triangles_reaching(first_smaller ? g1 : g2, first_smaller ? *s1 : *s2, overlap);
  uint64_t counted = first_smaller ? n1 : n2;
  uint64_t k_large = 0;
  if (k_small) {
    k_large = triangles_reaching(first_smaller ? g2 : g1, first_smaller ? *s2 : *s1, overlap);
    counted = n1 + n2;
  }
  charge((counted + kCountedPerTest - 1) / kCountedPerTest);
  return k_small * k_large;
}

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
// 4. The callbacks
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
