// CPolygonTriangulator: ring loading, classification, the point and
// crossing tests, ear cutting into triangles and into strips.
//
// Sections:
//  1. Free helpers
//  2. Loading and classifying the ring
//  3. Point and crossing tests
//  4. Triangles
//  5. Strips
#include "mesh/polygon_triangulator.h"

#include "node/rays.h"

namespace {

// The two coordinates kept when projecting along an axis: 0 -> (z, y),
// 1 -> (x, z), 2 -> (x, y).
void project(const Point3& p, int axis, float& u, float& v) {
  switch (axis) {
    case 0:
      u = p.z;
      v = p.y;
      break;
    case 1:
      u = p.x;
      v = p.z;
      break;
    default:
      u = p.x;
      v = p.y;
      break;
  }
}

// A + (B - A) * 0.5 per component.
Point3 midpoint(const Point3& a, const Point3& b) {
  return Point3{a.x + (b.x - a.x) * 0.5f, a.y + (b.y - a.y) * 0.5f, a.z + (b.z - a.z) * 0.5f};
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Free helpers
// ---------------------------------------------------------------------------

int is_convex_corner(const Vector3& a, const Vector3& b, const Vector3& n) {
  Vector3 c;
  cross_product(c, a, b);
  return (c.x * n.x > 0.0f || c.y * n.y > 0.0f || c.z * n.z > 0.0f) ? 1 : 0;
}

uint32_t triangulate_face_fan(FaceRef face, uint32_t* out) {
  const CMesh* mesh = face.mesh;
  uint32_t n = mesh->get_face_corner_count(face.face);
  if (n < 3) return 0;
  MeshIndex first = mesh->get_face_first_corner(face.face);
  MeshIndex v0 = mesh->get_corner_vertex(first);
  for (uint32_t k = 0; k + 2 < n; ++k) {
    *out++ = mesh->get_corner_vertex(first + k + 2);
    *out++ = mesh->get_corner_vertex(first + k + 1);
    *out++ = v0;
  }
  return 3 * (n - 2);
}

// ---------------------------------------------------------------------------
// 2. Loading and classifying the ring
// ---------------------------------------------------------------------------

void CPolygonTriangulator::load(FaceRef face, bool vertices) {
  const CMesh* mesh = face.mesh;
  normal_ = mesh->get_face_normal(face.face);
  uint32_t n = mesh->get_face_corner_count(face.face);
  if (n <= kInlineRecords) {
    ring_ = records_;
  } else {
    large_.resize(n);
    ring_ = large_.data();
  }
  corner_count_ = n;
  head_ = n > 0 ? ring_ : nullptr;
  MeshIndex first = mesh->get_face_first_corner(face.face);
  for (uint32_t k = 0; k < n; ++k) {
    TriangulatorRecord& r = ring_[k];
    MeshIndex corner = first + k;
    r.position = mesh->get_corner_position(corner);
    r.corner = corner;
    r.index = vertices ? mesh->get_corner_vertex(corner) : corner;
    r.previous = &ring_[(k + n - 1) % n];
    r.next = &ring_[(k + 1) % n];
    r.reflex = 0;
    r.active = 1;
  }
  classify_corners();
}

void CPolygonTriangulator::load_face(FaceRef face) { load(face, false); }

void CPolygonTriangulator::load_face_with_vertices(FaceRef face) { load(face, true); }

void CPolygonTriangulator::classify_corners() {
  flagged_count_ = 0;
  active_count_ = corner_count_;
  if (head_ == nullptr) return;
  TriangulatorRecord* r = head_;
  for (uint32_t k = 0; k < corner_count_; ++k, r = r->next) {
    vec3_subtract(r->edge, r->next->position, r->position);
    r->active = 1;
  }
  bool classify = corner_count_ >= 4;
  for (uint32_t k = 0; k < corner_count_; ++k, r = r->next) {
    r->reflex = classify ? static_cast<uint8_t>(is_convex_corner(r->previous->edge, r->edge, normal_)) : 0;
    flagged_count_ += r->reflex;
  }
}

// ---------------------------------------------------------------------------
// 3. Point and crossing tests
// ---------------------------------------------------------------------------

bool CPolygonTriangulator::contains_point(const Point3& point, int axis) const {
  bool inside = false;
  float pu, pv;
  project(point, axis, pu, pv);
  const TriangulatorRecord* q = head_;
  for (uint32_t k = 0; k < corner_count_; ++k, q = q->next) {
    float qu, qv, ru, rv;
    project(q->position, axis, qu, qv);
    project(q->next->position, axis, ru, rv);
    if ((qv < pv) != (rv < pv)) {
      float crossing = (pv - qv) / (rv - qv) * (ru - qu);
      if (pu - qu > crossing) inside = !inside;
    }
  }
  return inside;
}

bool CPolygonTriangulator::diagonal_crosses_edge(const TriangulatorRecord* a, const TriangulatorRecord* b,
                                                 int axis) const {
  const TriangulatorRecord* r = head_;
  for (uint32_t k = 0; k < corner_count_; ++k, r = r->next) {
    const TriangulatorRecord* start = r->previous;
    if (start == a || start == b || r == a || r == b) continue;
    if (segments_intersect_projected(b->position, a->position, start->position, r->position, axis))
      return true;
  }
  return false;
}

uint32_t CPolygonTriangulator::fan_from_ring(uint32_t* out) const {
  if (corner_count_ < 3) return 0;
  const TriangulatorRecord* h = head_;
  const TriangulatorRecord* second = h->next;
  for (uint32_t k = 0; k + 2 < corner_count_; ++k, second = second->next) {
    *out++ = second->next->index;
    *out++ = second->index;
    *out++ = h->index;
  }
  return 3 * (corner_count_ - 2);
}

// ---------------------------------------------------------------------------
// 4. Triangles
// ---------------------------------------------------------------------------

void CPolygonTriangulator::cut(TriangulatorRecord* b, TriangulatorRecord* a) {
  for (TriangulatorRecord* r = b->next; r != a; r = r->next) --corner_count_;
  b->next = a;
  a->previous = b;
  head_ = b;
  classify_corners();
}

TriangulatorRecord* CPolygonTriangulator::first_flagged() const {
  TriangulatorRecord* r = head_;
  for (uint32_t k = 0; k < corner_count_; ++k, r = r->next)
    if (r->reflex) return r;
  return head_;
}

void CPolygonTriangulator::deactivate(TriangulatorRecord* record) {
  if (record->active) {
    record->active = 0;
    --active_count_;
  }
}

TriangulatorRecord* CPolygonTriangulator::next_active(TriangulatorRecord* record) const {
  TriangulatorRecord* r = record->next;
  while (!r->active && r != record) r = r->next;
  return r;
}

bool CPolygonTriangulator::is_valid_ear(const TriangulatorRecord* a, const TriangulatorRecord* b,
                                        int axis) const {
  return contains_point(midpoint(a->position, b->position), axis) && !diagonal_crosses_edge(a, b, axis);
}

uint32_t CPolygonTriangulator::triangulate_face(FaceRef face, uint32_t* out) {
  uint32_t n = face.mesh->get_face_corner_count(face.face);
  if (n < 3) return 0;
  if (n == 3) return triangulate_face_fan(face, out);
  load_face_with_vertices(face);
  if (flagged_count_ == 0) return triangulate_face_fan(face, out);

  int axis = dominant_axis(normal_);
  uint32_t* start = out;
  TriangulatorRecord* t = first_flagged()->previous;
  while (corner_count_ > 2) {
    TriangulatorRecord* a = t->next;
    TriangulatorRecord* b = t->previous;
    if (is_valid_ear(a, b, axis)) {
      uint32_t tip = t->index;
      cut(b, a);
      // Against the face's corner order, like the fans.
      *out++ = b->index;
      *out++ = a->index;
      *out++ = tip;
      if (flagged_count_ == 0) break;
      t = first_flagged()->previous;
    } else {
      deactivate(t);
      if (active_count_ == 0) break;
      t = next_active(t);
    }
  }
  if (corner_count_ > 2) out += fan_from_ring(out);
  return static_cast<uint32_t>(out - start);
}

uint32_t CPolygonTriangulator::triangulate_faces(uint32_t* out, FaceRef first, FaceRef end) {
  uint32_t written = 0;
  for (uint32_t f = first.face; f < end.face; ++f)
    written += triangulate_face(FaceRef{first.mesh, f}, out + written);
  return written;
}

// ---------------------------------------------------------------------------
// 5. Strips
// ---------------------------------------------------------------------------

uint32_t CPolygonTriangulator::triangulate_strips(FaceRef face, uint32_t* out) {
  load_face(face);
  if (corner_count_ < 3) {
    out[0] = 0;
    return 0;
  }
  int axis = dominant_axis(normal_);
  uint32_t run = 0;      // position of the current run's length word
  uint32_t length = 0;   // its k
  uint32_t written = 0;  // words of the runs so far
  out[run] = 0;
  int side = 0;
  TriangulatorRecord* remembered[2] = {nullptr, nullptr};
  TriangulatorRecord* t = first_flagged()->previous;
  TriangulatorRecord* a = t->next;
  TriangulatorRecord* b = t->previous;
  while (corner_count_ > 2) {
    if (length == 0) {
      a = t->next;
      b = t->previous;
    } else if (side == 0) {
      a = remembered[0]->next;
    } else {
      b = remembered[1]->previous;
    }
    bool valid = flagged_count_ == 0 || is_valid_ear(a, b, axis);
    if (valid) {
      if (b != a) cut(b, a);
      if (length == 0) {
        out[run] = length = 3;
        out[run + 1] = t->index;
        out[run + 2] = a->index;
        out[run + 3] = b->index;
        remembered[0] = a;
        remembered[1] = b;
        t = b;
      } else {
        TriangulatorRecord* r = side == 0 ? a : b;
        remembered[side] = r;
        side ^= 1;
        out[run] = ++length;
        out[run + length] = r->index;
        t = r;
      }
      written = run + 1 + length;
    } else {
      if (length > 0) {
        run = written;
        length = 0;
        out[run] = 0;
      }
      deactivate(t);
      if (active_count_ == 0) break;
      t = next_active(t);
      side = 0;
    }
  }
  if (written > 0) return written;
  if (face.mesh->get_face_corner_count(face.face) == 4) {
    a = t->next;
    b = t->previous;
    out[0] = 4;
    out[1] = t->index;
    out[2] = a->index;
    out[3] = b->index;
    out[4] = a->next->index;
    return 5;
  }
  return 0;
}
