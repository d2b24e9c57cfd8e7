/*
 * Plane, ray and segment tests on the row-vector conventions of the geometry helpers. Each plane
 * function reads the normal from (a, b, c) and its offset from d under its own sign convention.
 * Ray parameters are never rescaled, so distances count lengths of the ray's direction.
 * make_pick_ray feeds unprojected points through ray_transform, and the projected segment test
 * reduces to the 2D one.
 */
#include "node/geometry/rays.h"

#include <algorithm>
#include <cmath>

namespace {
Vector3 plane_normal(const Plane& plane) { return Vector3{plane.a, plane.b, plane.c}; }
}  // namespace

// ---------------------------------------------------------------------------
// Planes and frusta
// ---------------------------------------------------------------------------

Vector3& plane_from_points(Vector3& out, const Point3& a, const Point3& b, const Point3& c) {
  Vector3 u, v;
  vec3_subtract(u, c, b);
  vec3_subtract(v, a, b);
  // Example: a = (1, 0, 0), b = origin, c = (0, 1, 0) gives v = (1, 0, 0), u = (0, 1, 0) and out =
  // (0, 0, 1).
  out = Vector3{u.z * v.y - u.y * v.z, u.x * v.z - u.z * v.x, u.y * v.x - u.x * v.y};  // v x u
  return vec3_normalize(out);
}

Plane plane_from_point_normal(const Point3& point, const Vector3& normal) {
  Vector3 n;
  vec3_normalized(n, normal);
  // d is negated so that n . p + d = 0 on the plane; point (0, 0, 5) with normal (0, 0, 2) gives n
  // = (0, 0, 1), d = -5.
  return Plane{-vec3_dot(n, point), n.x, n.y, n.z};
}

bool plane_point_in_front(const Plane& plane, const Point3& point) {
  return plane.a * point.x + plane.b * point.y + plane.c * point.z >= plane.d;
}

bool frustum_contains_point(const Plane planes[6], const Point3& point) {
  for (int i = 0; i < 6; ++i)
    if (!plane_point_in_front(planes[i], point)) return false;
  return true;
}

Plane& plane_transform(Plane& plane, const Matrix4& m) {
  Vector3 n = plane_normal(plane);
  // d * n lies on the plane n . p = d only when the incoming (a, b, c) has length 1.
  Point3 on_plane{plane.d * n.x, plane.d * n.y, plane.d * n.z};
  vec3_transform_coord(on_plane, on_plane, m);
  vec3_transform_normal_in_place(n, m);
  vec3_normalize(n);
  plane = Plane{vec3_dot(n, on_plane), n.x, n.y, n.z};
  return plane;
}

bool three_plane_intersection(const Plane& p1, const Plane& p2, const Plane& p3, Point3& out) {
  const Vector3 n1 = plane_normal(p1), n2 = plane_normal(p2), n3 = plane_normal(p3);
  Vector3 c23, c31, c12;
  cross_product(c23, n2, n3);
  cross_product(c31, n3, n1);
  cross_product(c12, n1, n2);
  const float determinant = vec3_dot(n1, c23);
  // Only an exact zero is rejected; nearly parallel planes yield a very distant point.
  if (determinant == 0.0f) {
    out = Point3{0, 0, 0};
    return false;
  }
  // Example: planes x = 1, y = 2, z = 3 stored with d = -1, -2, -3 give c23 = (1, 0, 0), c31 = (0,
  // 1, 0), c12 = (0, 0, 1), determinant 1, k = -1, out = (1, 2, 3).
  const float k = -1.0f / determinant;
  out = Point3{(p1.d * c23.x + p2.d * c31.x + p3.d * c12.x) * k,
               (p1.d * c23.y + p2.d * c31.y + p3.d * c12.y) * k,
               (p1.d * c23.z + p2.d * c31.z + p3.d * c12.z) * k};
  return true;
}

// ---------------------------------------------------------------------------
// Rays
// ---------------------------------------------------------------------------

Ray& ray_from_matrix(Ray& destination, const Matrix4& m) {
  // For a row-vector transform the third row is the local z axis in parent space; it is not
  // normalised.
  destination.direction = Vector3{m.m[8], m.m[9], m.m[10]};
  destination.origin = Point3{m.m[12], m.m[13], m.m[14]};
  return destination;
}

Ray& ray_transform(const Ray& ray, Ray& out, const Matrix4& m) {
  // Built in a local so that, when out is ray, no input field is overwritten before it is read.
  Ray result;
  vec3_transform_normal(result.direction, ray.direction, m);
  vec3_transform_coord(result.origin, ray.origin, m);
  out = result;
  return out;
}

bool ray_plane_intersect(const Plane& plane, const Ray& ray, float& t) {
  const float den = plane.a * ray.direction.x + plane.b * ray.direction.y + plane.c * ray.direction.z;
  if (den == 0.0f) {
    t = 0.0f;
    return false;
  }
  // Example: plane z = 5 (d = -5, n = (0, 0, 1)), origin 0, direction (0, 0, 2): den = 2, s = 2.5
  // direction lengths.
  const float s = -(plane.a * ray.origin.x + plane.b * ray.origin.y + plane.c * ray.origin.z + plane.d) / den;
  if (s < 0.0f) return false;
  t = s;
  return true;
}

bool ray_plane_hit(const Plane& plane, const Ray& ray, float* t, Point3* point) {
  const float den = plane.a * ray.direction.x + plane.b * ray.direction.y + plane.c * ray.direction.z;
  if (den == 0.0f) return false;
  const float s = -(plane.a * ray.origin.x + plane.b * ray.origin.y + plane.c * ray.origin.z + plane.d) / den;
  if (t) *t = s;
  if (point)
    *point = Point3{ray.origin.x + s * ray.direction.x, ray.origin.y + s * ray.direction.y,
                    ray.origin.z + s * ray.direction.z};
  return true;
}

bool ray_sphere_intersect(const Point3& centre, float radius, const Ray& ray, float* t) {
  // A point-sized sphere is not something to pick, even on its centre.
  if (!(radius > 0.0f)) return false;
  const Vector3 diff{ray.origin.x - centre.x, ray.origin.y - centre.y, ray.origin.z - centre.z};
  const float diff_squared = diff.x * diff.x + diff.y * diff.y + diff.z * diff.z;
  const float r_squared = radius * radius;
  if (diff_squared < r_squared) {
    if (t) *t = 0.0f;
    return true;
  }
  const float dir_squared =
      ray.direction.x * ray.direction.x + ray.direction.y * ray.direction.y + ray.direction.z * ray.direction.z;
  if (!(dir_squared > 0.0f)) return false;
  const float b = -(diff.x * ray.direction.x + diff.y * ray.direction.y + diff.z * ray.direction.z);
  // With the origin outside, b < 0 makes both roots negative (their sum is 2b / |d|^2, their
  // product positive), so the sphere lies behind.
  if (b < 0.0f) return false;
  // With a direction of any length: |o + s d - c|^2 = r^2 solved for s.
  // b^2 - |d|^2 |diff|^2 is -|diff x d|^2, which keeps the discriminant
  // exact for a small sphere far away instead of the difference of two
  // large, nearly equal numbers.
  const Vector3 cross{diff.y * ray.direction.z - diff.z * ray.direction.y,
                      diff.z * ray.direction.x - diff.x * ray.direction.z,
                      diff.x * ray.direction.y - diff.y * ray.direction.x};
  const float disc = dir_squared * r_squared - (cross.x * cross.x + cross.y * cross.y + cross.z * cross.z);
  if (disc < 0.0f) return false;
  // The nearer root, as (|diff|^2 - r^2) / (b + sqrt(disc)) to avoid the
  // cancellation of b - sqrt(disc).
  if (t) *t = (diff_squared - r_squared) / (b + std::sqrt(disc));
  return true;
}

bool ray_plane_intersection(const Plane& plane, const Ray& ray, float& t) {
  const float den = plane.a * ray.direction.x + plane.b * ray.direction.y + plane.c * ray.direction.z;
  if (den == 0.0f) {
    t = 0.0f;
    return false;
  }
  t = -(plane.a * ray.origin.x + plane.b * ray.origin.y + plane.c * ray.origin.z + plane.d) / den;
  return !(t < 0.0f);
}

Ray& make_pick_ray(Ray& out, const Vector2& point, const Matrix4& unproject, const Matrix4& eye_to_world) {
  Vector4 far_h, near_h;
  vec4_transform(far_h, Vector4{point.x, point.y, 1.0f, 1.0f}, unproject);
  vec4_transform(near_h, Vector4{point.x, point.y, 0.0f, 1.0f}, unproject);
  Point3 far_point, near_point;
  vec4_homogeneous_divide(far_point, far_h);
  vec4_homogeneous_divide(near_point, near_h);
  Ray eye;
  vec3_subtract(eye.direction, far_point, near_point);
  // Normalised in eye space; after eye_to_world the length stays 1 only when that matrix's upper
  // 3x3 keeps lengths.
  vec3_normalize(eye.direction);
  eye.origin = near_point;
  return ray_transform(eye, out, eye_to_world);
}

// ---------------------------------------------------------------------------
// Segment crossing tests
// ---------------------------------------------------------------------------

bool segments_intersect_2d(const Vector2& p0, const Vector2& p1, const Vector2& q0, const Vector2& q1) {
  const Vector2 d1{p1.x - p0.x, p1.y - p0.y}, d2{q1.x - q0.x, q1.y - q0.y};
  // den is the 2D cross d1 x d2; s and t solve p0 + s d1 = q0 + t d2, so both must lie in [0, 1].
  const float den = d2.y * d1.x - d1.y * d2.x;
  if (den == 0.0f) return false;
  const float inv = 1.0f / den;
  const Vector2 w{p0.x - q0.x, p0.y - q0.y};
  const float s = (d2.x * w.y - d2.y * w.x) * inv;
  const float t = (d1.x * w.y - d1.y * w.x) * inv;
  // Example: (0, 0)-(2, 0) against (1, -1)-(1, 1): den = 4, w = (-1, 1), s = t = 0.5, crossing at
  // (1, 0).
  return std::min(s, t) >= 0.0f && std::max(s, t) <= 1.0f;
}

bool segments_intersect_projected(const Point3& p0, const Point3& p1, const Point3& q0, const Point3& q1,
                                  int axis) {
  Vector2 (*project)(const Point3&);
  // The mask keeps two low bits, so axis 4 acts as 0 and 6 as 2; each captureless lambda converts
  // to the function pointer.
  switch (axis & 3) {
    case 0:
      project = [](const Point3& p) { return Vector2{p.z, p.y}; };
      break;
    case 1:
      project = [](const Point3& p) { return Vector2{p.x, p.z}; };
      break;
    case 2:
      project = [](const Point3& p) { return Vector2{p.x, p.y}; };
      break;
    default:
      // No axis has code 3; projecting along it would read past the point.
      return false;
  }
  return segments_intersect_2d(project(p0), project(p1), project(q0), project(q1));
}
