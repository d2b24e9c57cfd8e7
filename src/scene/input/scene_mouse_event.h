// The scene mouse event: what a 3D view hands to scene nodes with every
// mouse operation. Scene nodes read the pick ray, record where they were
// hit and read the camera's local matrix (its third row is the camera's
// forward axis, which drags move along).
//
// This base holds the ray, the hit and a copy of the camera matrix; the 3D
// view derives its own event from it, adds the mouse state and reads the
// camera at the time of the call. It is a plain object reached by its C++
// type, never by an interface query.
#pragma once

#include "node/geometry/math_types.h"

class IMouseState;

class SceneMouseEvent {
 public:
  SceneMouseEvent();
  virtual ~SceneMouseEvent() = default;

  // For scene nodes.
  Ray* get_ray() { return &m_ray; }
  Point3* get_hit_point() { return &m_hit_point; }
  // Stores t and moves the hit point to origin + t * direction (a direction
  // that is not unit length scales the distance with it).
  void set_hit_distance(float t);
  float get_hit_distance() const { return m_hit_distance; }
  // Copies the camera's local matrix into out.
  virtual void get_camera_local_matrix(Matrix4* out);
  // The window's mouse behind the event (buttons, movement), for scene
  // code that steers by it; null in this base, the 3D view's event gives
  // its own.
  virtual IMouseState* mouse_state() { return nullptr; }

  // For the event's owner and for tests.
  void set_ray(const Ray& ray) { m_ray = ray; }
  // The matrix get_camera_local_matrix gives; the identity until set.
  void set_camera_local_matrix(const Matrix4& matrix) { m_camera_local = matrix; }

 private:
  Ray m_ray{};
  Point3 m_hit_point{};
  float m_hit_distance = 0.0f;
  Matrix4 m_camera_local;
};
