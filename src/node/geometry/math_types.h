// Plain geometric types shared by every subsystem: vectors, points,
// quaternions, matrices, planes, rays, boxes and colours.
//
// These are the bare numbers (a Point3 is 12 bytes), as meshes and the
// geometry helpers use them. The stored forms of document values, which
// carry a trailing flag byte, are built on them by the value types.
//
// Matrices are 16 floats stored row by row: m[4r + c] is row r, column c.
// Points are row vectors transformed as v' = v * M, so translations sit in
// m[12], m[13], m[14], and the product A * B applies A first.
#pragma once

#include <cstdint>

struct Vector2 {
  float x, y;
};
struct Point2 {
  float u, v;
};
struct Vector3 {
  float x, y, z;
};
struct Point3 {
  float x, y, z;
};
struct Quaternion {
  float x, y, z, w;
};
struct Matrix4 {
  float m[16];
};
// The plane a*x + b*y + c*z + d = 0, stored {d, a, b, c}.
struct Plane {
  float d, a, b, c;
};
// Six floats: direction, then origin.
struct Ray {
  Vector3 direction;
  Point3 origin;
};
struct Box3 {
  Point3 minimum;
  Point3 maximum;
};
// Four floats in red, green, blue, alpha order, each 0 to 1.
struct Colour4f {
  float r, g, b, a;
};

static_assert(sizeof(Vector3) == 12 && sizeof(Point3) == 12 && sizeof(Point2) == 8);
static_assert(sizeof(Matrix4) == 64 && sizeof(Plane) == 16 && sizeof(Ray) == 24);
