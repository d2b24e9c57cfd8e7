// FixedShapes: a scene's collision shapes that ride on no body, kept in a
// space of their own that is never collided with itself, and a box tree over
// where they lie.
//
// A shape without a body never moves by itself, and two of them never make
// a contact worth anything (a contact joint between no bodies does nothing).
// ODE's hash space would still pair every two shapes that share a place,
// each step, and keep a bit for every two shapes it holds: 10,000 fixed
// boxes in one place cost a step 50 million pairs, 140,000 anywhere 2.3 GiB
// of bits. So the scene's hash space holds only shapes on a body, and each
// step looks up, for each of them, the fixed shapes whose boxes meet its box
// in this tree (box_tree.h): the work is the moving shapes' lookups, however
// many fixed shapes there are.
//
// The tree is built again at the first step after a fixed shape came, left
// or moved (the owners say so through the scene, CScene::file_geom and
// CScene::fixed_geom_changed), which for a crowd of shapes that stay where
// they are is once.
//
//   FixedShapes fixed;                         // one per scene
//   dSpaceAdd(fixed.space(), geom); fixed.changed();
//   fixed.refresh(work);                       // in the step
//   fixed.meeting(aabb, work, [&](dGeomID g) { ... });
#pragma once

#include <ode/ode.h>

#include <cstdint>
#include <vector>

#include "scene/physics/box_tree.h"
#include "scene/physics/collision_work.h"

class FixedShapes {
 public:
  // Makes the space (ODE must be open).
  FixedShapes();
  // Destroys the space, with any shape still in it.
  ~FixedShapes();
  FixedShapes(const FixedShapes&) = delete;
  FixedShapes& operator=(const FixedShapes&) = delete;

  dSpaceID space() const { return m_space; }
  bool holds(dGeomID geom) const { return geom && dGeomGetSpace(geom) == m_space; }
  uint32_t count() const { return static_cast<uint32_t>(dSpaceGetNumGeoms(m_space)); }
  // A shape came into, left or moved within the space: the tree no longer
  // says where they lie. (A shape turned on or off needs no telling: the
  // lookups skip the shapes that are off.)
  void changed() { m_stale = true; }

  // Builds the tree again when it is stale; the shapes' boxes are read
  // with a checkpoint for a quit every few thousand (told to work).
  void refresh(CollisionWork& work);

  // visit(fixed shape) for each shape that is on and whose box meets aabb
  // (ODE's form: min x, max x, min y, max y, min z, max z), as of the last
  // refresh; the boxes tested are told to work.
  template <typename Visit>
  void meeting(const dReal aabb[6], CollisionWork& work, Visit&& visit) const {
    if (m_tree.empty()) return;
    const TreeBox box = tree_box(aabb);
    const uint64_t tested = m_tree.query(box, [&](uint32_t item) {
      dGeomID geom = m_geoms[item];
      if (dGeomIsEnabled(geom)) visit(geom);
      return true;
    });
    work.boxes_tested(tested);
  }

  // ODE's box in floats, rounded outwards (so that boxes that touch in
  // double precision still meet).
  static TreeBox tree_box(const dReal aabb[6]);

 private:
  dSpaceID m_space = nullptr;
  BoxTree m_tree;
  // The shape of each item of the tree.
  std::vector<dGeomID> m_geoms;
  bool m_stale = true;
};
