// The default mouse and keyboard sub-objects of scene nodes.
//
// Scene nodes answer ISceneMouseHandler and IKeyboardHandler with small
// member objects rather than with themselves, so that a class can swap in a
// handler of its own (the point light drags itself) while the rest keep
// these. The default mouse handler asks its owner for the two hit tests
// and tracks whether the pointer is over the owner; every other event does
// nothing. The default keyboard handler does nothing at all.
//
// Used by the scene-object bases and by every later scene class that needs
// the same defaults (render instances, physics objects).
#pragma once

#include <cstdint>

#include "node/geometry/math_types.h"
#include "node/scene_interfaces.h"

// What the default mouse handler asks of the node that owns it. Nothing is
// hit unless a class says how.
class SceneHitTarget {
 public:
  virtual bool hit_test(const Ray& ray, float* distance) {
    (void)ray;
    (void)distance;
    return false;
  }
  virtual bool hit_test(const Ray& ray) {
    (void)ray;
    return false;
  }

 protected:
  ~SceneHitTarget() = default;
};

class DefaultSceneMouseHandler final : public ISceneMouseHandler {
 public:
  explicit DefaultSceneMouseHandler(SceneHitTarget& owner) : m_owner(owner) {}
  DefaultSceneMouseHandler(const DefaultSceneMouseHandler&) = delete;
  DefaultSceneMouseHandler& operator=(const DefaultSceneMouseHandler&) = delete;

  bool hit_test(const Ray& ray, float* distance) override { return m_owner.hit_test(ray, distance); }
  bool hit_test(const Ray& ray) override { return m_owner.hit_test(ray); }
  HRESULT on_button_down(SceneMouseEvent*) override { return S_OK; }
  HRESULT on_wheel(SceneMouseEvent*) override { return S_OK; }
  HRESULT on_button_up(SceneMouseEvent*) override { return S_OK; }
  HRESULT on_move(SceneMouseEvent*) override { return S_OK; }
  HRESULT on_drag(SceneMouseEvent*) override { return S_OK; }
  // The scene's hover tracking sends these as the pointer crosses the owner.
  HRESULT on_enter(SceneMouseEvent*) override {
    m_hover = 1;
    return S_OK;
  }
  HRESULT on_leave(SceneMouseEvent*) override {
    m_hover = 0;
    return S_OK;
  }
  HRESULT on_click(SceneMouseEvent*) override { return S_OK; }
  HRESULT on_double_click(SceneMouseEvent*) override { return S_OK; }

  // 1 while the pointer is over the owner, else 0.
  uint8_t hover() const { return m_hover; }

 private:
  SceneHitTarget& m_owner;
  uint8_t m_hover = 0;
};

class DefaultKeyboardHandler final : public IKeyboardHandler {
 public:
  void key_down(uint32_t, IKeyState*) override {}
  void character(uint32_t, IKeyState*) override {}
  void key_up(uint32_t, IKeyState*) override {}
};
