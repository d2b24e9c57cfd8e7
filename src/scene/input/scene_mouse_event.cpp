/*
 * Starts the event with an identity camera matrix, keeps the hit point on the ray as the distance
 * is set, and copies the matrix out.
 */
#include "scene/input/scene_mouse_event.h"

#include "node/geometry/geometry.h"

SceneMouseEvent::SceneMouseEvent() { set_identity_matrix(m_camera_local); }

void SceneMouseEvent::set_hit_distance(float t) {
  m_hit_distance = t;
  m_hit_point.x = m_ray.origin.x + t * m_ray.direction.x;
  m_hit_point.y = m_ray.origin.y + t * m_ray.direction.y;
  m_hit_point.z = m_ray.origin.z + t * m_ray.direction.z;
}

void SceneMouseEvent::get_camera_local_matrix(Matrix4* out) {
  // A null out is ignored.
  if (out) *out = m_camera_local;
}
