#include "scene/physics/fixed_shapes.h"

#include <algorithm>
#include <cmath>

namespace {
// Boxes beyond this (a plane's infinite one) are held at it; every shape
// the physics objects make lies far inside (physics_object.h, 1e8).
constexpr double kFarthest = 1e30;

float down(double value) {
  value = std::clamp(value, -kFarthest, kFarthest);
  float f = static_cast<float>(value);
  if (static_cast<double>(f) > value) f = std::nextafter(f, -HUGE_VALF);
  return f;
}
float up(double value) {
  value = std::clamp(value, -kFarthest, kFarthest);
  float f = static_cast<float>(value);
  if (static_cast<double>(f) < value) f = std::nextafter(f, HUGE_VALF);
  return f;
}
}  // namespace

// A simple space: it is never collided, and it adds and removes a shape in
// constant time.
FixedShapes::FixedShapes() : m_space(dSimpleSpaceCreate(nullptr)) {}

FixedShapes::~FixedShapes() { dSpaceDestroy(m_space); }

TreeBox FixedShapes::tree_box(const dReal aabb[6]) {
  TreeBox box;
  for (int k = 0; k < 3; ++k) {
    box.lo[k] = down(aabb[2 * k]);
    box.hi[k] = up(aabb[2 * k + 1]);
  }
  return box;
}

void FixedShapes::refresh(CollisionWork& work) {
  if (!m_stale) return;
  m_stale = false;
  const int n = dSpaceGetNumGeoms(m_space);
  m_geoms.clear();
  m_geoms.reserve(static_cast<size_t>(n));
  std::vector<TreeBox> boxes;
  boxes.reserve(static_cast<size_t>(n));
  // The space hands its shapes out in list order: reading them by rising
  // index walks the list once.
  for (int i = 0; i < n; ++i) {
    dGeomID geom = dSpaceGetGeom(m_space, i);
    dReal aabb[6];
    dGeomGetAABB(geom, aabb);
    m_geoms.push_back(geom);
    boxes.push_back(tree_box(aabb));
    work.boxes_tested(1);
  }
  m_tree.build(boxes);
}
