// The scene-node half of the scene mouse event: hit point from the hit
// distance, and the camera matrix copy.
#include "scene/input/scene_mouse_event.h"

#include <gtest/gtest.h>

#include <cmath>

#include "node/geometry/geometry.h"

namespace {

TEST(SceneMouseEvent, HitPointIsOriginPlusDistanceAlongTheDirection) {
  struct Case {
    Ray ray;
    float t;
    Point3 hit;
  };
  const Case cases[] = {
      {{{0, 0, 1}, {0, 0, 0}}, 2.0f, {0, 0, 2}},
      {{{1, 0, 0}, {1, 2, 3}}, 0.5f, {1.5f, 2, 3}},
      // A direction that is not unit length scales the distance with it.
      {{{0, 3, 0}, {0, 0, 0}}, 2.0f, {0, 6, 0}},
      {{{0, 0, 1}, {1, 1, 1}}, -1.0f, {1, 1, 0}},
  };
  for (const Case& c : cases) {
    SceneMouseEvent event;
    event.set_ray(c.ray);
    event.set_hit_distance(c.t);
    EXPECT_EQ(event.get_hit_distance(), c.t);
    const Point3& hit = *event.get_hit_point();
    EXPECT_FLOAT_EQ(hit.x, c.hit.x);
    EXPECT_FLOAT_EQ(hit.y, c.hit.y);
    EXPECT_FLOAT_EQ(hit.z, c.hit.z);
  }
}

TEST(SceneMouseEvent, TheViewsResetDistanceGivesAFinitePoint) {
  SceneMouseEvent event;
  event.set_ray({{0.6f, 0.0f, 0.8f}, {1, 2, 3}});
  event.set_hit_distance(-1e12f);
  const Point3& hit = *event.get_hit_point();
  EXPECT_TRUE(std::isfinite(hit.x) && std::isfinite(hit.y) && std::isfinite(hit.z));
  EXPECT_EQ(event.get_ray()->origin.y, 2.0f);
}

TEST(SceneMouseEvent, CameraLocalMatrixIsIdentityUntilSet) {
  SceneMouseEvent event;
  Matrix4 out;
  matrix_translation(out, 9, 9, 9);
  event.get_camera_local_matrix(&out);
  const Matrix4 identity = identity_matrix();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out.m[i], identity.m[i]) << i;

  Matrix4 camera;
  matrix_from_euler_translation(camera, 0.1f, 0.2f, 0.3f, 4, 5, 6);
  event.set_camera_local_matrix(camera);
  event.get_camera_local_matrix(&out);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out.m[i], camera.m[i]) << i;
  event.get_camera_local_matrix(nullptr);  // nothing to write into: nothing happens
}

}  // namespace
