// Two small scene markers:
//
//   CCursor     a positioned marker the scene keeps as a child; draws
//               nothing, cannot be picked, bounds the unit box in its own
//               space. Binary record after the base part: the position
//               (three floats, through set_position, which tells a parent
//               the cursor already has).
//   CRayObject  the shell's pick ray, drawn as a line from its origin to
//               origin + 10 x direction while the overlay is on. It has no
//               registry row: the shell makes the one it keeps.
#pragma once

#include <cstdint>

#include "node/scene_interfaces.h"
#include "scene/scene_object_base.h"

// ---------------------------------------------------------------------------
// CCursor
// ---------------------------------------------------------------------------
class CCursor : public CPositionedNode {
 public:
  static constexpr uint32_t kClassKey = 7;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CCursor";

  // IUnknown, INode and IRenderable: the cursor; ISceneMouseHandler: a
  // handler that hits nothing and does nothing; anything else
  // E_QUERY_NOINTERFACE.
  HRESULT QueryInterface(REFIID riid, void** out) override;

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  void read_binary(FILE* file) override;

  void render(CRenderContext*) override {}
  const Box3* get_bounds() override;
};

// ---------------------------------------------------------------------------
// CRayObject
// ---------------------------------------------------------------------------
class CRayObject : public CNodeBase, public IRenderable {
 public:
  static constexpr uint32_t kClassKey = 8974325;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CRayObject";

  // IUnknown, INode and IRenderable: the object; IOverlaySwitch: its
  // switch; anything else E_QUERY_NOINTERFACE.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }

  // The ray, zero until set.
  void set_ray(const Ray& ray) { m_ray = ray; }
  const Ray& get_ray() const { return m_ray; }

  // White line of the ray while the overlay is on.
  void render(CRenderContext* context) override;
  // The per-axis box of origin and origin + direction.
  const Box3* get_bounds() override;
  bool is_transparent() override { return false; }
  void parent_matrix_changed(const Matrix4*) override {}

  IOverlaySwitch* overlay_switch() { return &m_overlay; }
  bool overlay_enabled() const { return m_overlay_enabled; }

 private:
  class OverlaySwitch final : public IOverlaySwitch {
   public:
    explicit OverlaySwitch(CRayObject* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner->QueryInterface(riid, out); }
    LONG AddRef() override { return m_owner->AddRef(); }
    LONG Release() override { return m_owner->Release(); }
    // A different value is stored and the parent told, with the bounds.
    void set_overlay_enabled(bool enabled) override;

   private:
    CRayObject* m_owner;
  };

  OverlaySwitch m_overlay{this};
  Ray m_ray{};
  bool m_overlay_enabled = false;
  Box3 m_bounds{};
};

INode* create_cursor();
