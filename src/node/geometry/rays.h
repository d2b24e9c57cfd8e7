// Planes, rays, frusta and segment tests, on the conventions of
// node/geometry/geometry.h (row vectors, translation in m[12..14]).
//
// A Plane is stored {d, a, b, c} with normal n = (a, b, c). Two sign
// conventions live side by side, each kept by the code that uses it:
//  - selection frusta (plane_point_in_front, frustum_contains_point,
//    plane_transform): a point is in front when n . p >= d;
//  - the camera and ray tests (ray_plane_intersect, ray_plane_intersection,
//    three_plane_intersection, plane_from_point_normal): the plane is
//    n . p + d = 0, and camera frusta hold a point when n . p + d >= 0.
//
// Sections:
//  1. Planes and frusta
//  2. Rays and pick rays
//  3. Segment crossing tests
#pragma once

#include "node/geometry/geometry.h"
#include "node/geometry/math_types.h"

// ---------------------------------------------------------------------------
// 1. Planes and frusta
// ---------------------------------------------------------------------------

// The unit normal of the triangle a, b, c: normalised (a - b) x (c - b);
// (0, 0, 0) for collinear points. No plane distance is produced.
Vector3& plane_from_points(Vector3& out, const Point3& a, const Point3& b, const Point3& c);

// The plane through point with the normalised normal: d = -n . point.
Plane plane_from_point_normal(const Point3& point, const Vector3& normal);

// a*x + b*y + c*z >= d (the selection-frustum convention).
bool plane_point_in_front(const Plane& plane, const Point3& point);

// True when the point is in front of all six planes (tested in order;
// false at the first plane it is behind). Selection-frustum convention.
bool frustum_contains_point(const Plane planes[6], const Point3& point);

// Moves a selection-frustum plane (n . p = d) by m: the point d*n is
// transformed with translation, the normal by the upper 3x3 and
// normalised, and d' = n' . P'.
Plane& plane_transform(Plane& plane, const Matrix4& m);

// The point shared by three planes n . p + d = 0. When the determinant
// n1 . (n2 x n3) is 0, out = (0, 0, 0) and the result is false.
bool three_plane_intersection(const Plane& p1, const Plane& p2, const Plane& p3, Point3& out);

// ---------------------------------------------------------------------------
// 2. Rays
// ---------------------------------------------------------------------------

// direction = the matrix's third row, origin = its translation row.
Ray& ray_from_matrix(Ray& destination, const Matrix4& m);

// out.direction = direction * upper 3x3; out.origin = origin * m with the
// translation, no division by w. out may be ray. Returns out.
Ray& ray_transform(const Ray& ray, Ray& out, const Matrix4& m);

// The ray parameter where the ray meets n . p + d = 0.
//  - ray parallel to the plane (n . direction == 0): t = 0, false;
//  - plane behind the ray origin (parameter < 0): false, t unchanged;
//  - otherwise t = the parameter, true (0 counts as a hit).
bool ray_plane_intersect(const Plane& plane, const Ray& ray, float& t);

// As ray_plane_intersect, except that a plane behind the ray still writes
// the (negative) parameter to t before answering false. Callers that cull
// by distance read t after a miss.
bool ray_plane_intersection(const Plane& plane, const Ray& ray, float& t);

// The ray-plane test of dragging: a hit whenever n . direction is not 0,
// whatever the sign of t; t and point (origin + t * direction) are written
// on a hit only. Either out pointer may be null.
bool ray_plane_hit(const Plane& plane, const Ray& ray, float* t, Point3* point);

// A ray against the sphere {centre, radius}. No radius above 0 (0, negative
// or NaN) is never hit. A ray that starts inside the sphere hits at t = 0;
// otherwise a sphere behind the origin or beside the ray is missed and a
// hit writes the distance of the first intersection (in units of the
// direction's length) to t, when t is not null.
bool ray_sphere_intersect(const Point3& centre, float radius, const Ray& ray, float* t);

// The pick ray through a point in normalised device coordinates: the point
// is unprojected at depth 1 (A) and depth 0 (B) with unproject (dividing
// by w); direction = normalised (A - B), origin = B; the ray is then
// moved by eye_to_world with ray_transform.
Ray& make_pick_ray(Ray& out, const Vector2& point, const Matrix4& unproject, const Matrix4& eye_to_world);

// ---------------------------------------------------------------------------
// 3. Segment crossing tests
// ---------------------------------------------------------------------------

// Whether the segments p0-p1 and q0-q1 cross. Touching at an end point
// counts as crossing; parallel and collinear segments (even overlapping
// ones) do not.
bool segments_intersect_2d(const Vector2& p0, const Vector2& p1, const Vector2& q0, const Vector2& q1);

// segments_intersect_2d with one coordinate dropped: axis & 3 chooses the
// coordinates kept, 0 -> (z, y), 1 -> (x, z), 2 -> (x, y). Callers pass the
// dominant axis of a polygon's normal; axis & 3 == 3 names no projection
// and answers false.
bool segments_intersect_projected(const Point3& p0, const Point3& p1, const Point3& q0, const Point3& q1,
                                  int axis);
