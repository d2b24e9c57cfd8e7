// A camera's operations for stand-ins that only need something answering
// ICamera: the identity for every matrix, no frustum planes, clip planes
// 0.5 .. 15000, a 50 degree field of view and forward +z. Position,
// orientation and viewport keep what is set; the rest ignores its calls.
// Header-only, so the fuzz targets can use it without the test libraries.
//
//   class Camera : public CTableNode, public FixedCamera { ... QueryInterface ... };
#pragma once

#include "node/geometry/geometry.h"
#include "node/scene_interfaces.h"
#include "node/values/value_types.h"

class FixedCamera : public ICamera {
 public:
  bool contains_point(const Point3*) override { return true; }
  bool accepts(void*) override { return true; }
  Matrix4* get_local_matrix() override { return &matrix; }
  const Matrix4* get_view_matrix() override { return &matrix; }
  const Matrix4* get_projection_matrix() override { return &matrix; }
  const Matrix4* get_inverse_projection() override { return &matrix; }
  const Plane* get_frustum() override { return planes; }
  Vector3* get_forward_axis(Vector3* out) override { return &(*out = Vector3{0, 0, 1}); }
  float* get_clip_planes(float* out) override { return out[0] = 0.5f, out[1] = 15000.0f, out; }
  float get_fov() override { return 50.0f; }
  void orbit(const Vector2*, const Point3*) override {}
  void set_position(const Point3* p) override { position = *p; }
  void set_orientation(const Vector3* o) override { orientation = *o; }
  Point3* get_position() override { return &position; }
  Vector3* get_orientation() override { return &orientation; }
  void set_clip_planes(float, float) override {}
  void set_fov(float) override {}
  void set_viewport(const FloatRect* rect) override { viewport = *rect; }
  FloatRect* get_viewport() override { return &viewport; }

  Matrix4 matrix = identity_matrix();
  Plane planes[6]{};
  FloatRect viewport{0, 0, 0, 0};
  Point3 position{0, 0, 0};
  Vector3 orientation{0, 0, 0};
};
