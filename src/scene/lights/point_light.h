// CPointLight and CDirectionalLight: the scene's lights.
//
// Both carry the nine light inputs (scene/lights/light_ports.h) and an
// overlay flag that the document's overlay toggle sets. The light
// collection the scene registers them with uploads them to the lit
// materials.
//
// A point light shows a cross while the overlay is on and can then be
// picked and dragged: the cross's half-length L = cross scale x intensity
// x 0.0155, where the cross scale is taken from the camera at each render
// so that the X and Y arms stay 15.5 x intensity pixels long at any depth.
// Picking tests a sphere of radius L round the position (as drawn, not the
// world position); a dragged light moves within a plane facing the camera
// through the grab point. One drag state serves every point light (only
// one can hold the mouse).
//
// A directional light shines along its orientation taken as a direction
// vector; it draws nothing and cannot be picked.
//
// Binary records after the base part (little-endian):
//   point:       u32 skipped; ambient, diffuse, specular (three floats
//                each, stored elements 0-2); falloff0, falloff1, falloff2,
//                range, intensity; position. 72 bytes.
//   directional: two u32 skipped; ambient, diffuse, specular; three floats
//                skipped; intensity; orientation (normalised unless zero);
//                position. 84 bytes.
// A payload cut short applies nothing and ends the records with a log line.
//
// Index
//   - CPointLight and its mouse handler
//   - CDirectionalLight
//   - creators
#pragma once

#include <cstdint>

#include "node/scene_interfaces.h"
#include "scene/lights/light_ports.h"
#include "scene/scene_object_base.h"

// ---------------------------------------------------------------------------
// CPointLight
// ---------------------------------------------------------------------------
class CPointLight : public CPositionedNode, public IOverlaySwitch {
 public:
  static constexpr uint32_t kClassKey = 14;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CPointLight";
  static constexpr uint32_t kPayloadBytes = 72;
  // Half-length of the cross per unit of scale and intensity.
  static constexpr float kCrossFactor = 0.0155f;

  CPointLight();
  // falloff1 1, range 1e8, diffuse and specular = colour.
  CPointLight(const Point3& position, const ColourARGB& colour);

  // IUnknown, INode, IRenderable, IPositioned: the light; ISceneMouseHandler
  // its dragging handler; IKeyboardHandler the default one; IOverlaySwitch
  // the light; anything else E_QUERY_NOINTERFACE.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  // INode
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  const DescriptorTable* input_table() override { return &LightPorts::inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return m_ports.storage(input); }
  IUnknown* get_input_value(uint32_t input) override { return m_ports.value(input); }
  void read_binary(FILE* file) override;

  // IRenderable: the cross while the overlay is on; bounds position +- L
  // with L from the last render.
  void render(CRenderContext* context) override;
  const Box3* get_bounds() override;

  // IOverlaySwitch: a different value is stored and the parent told.
  void set_overlay_enabled(bool enabled) override;

  // Picking (only while the overlay is on).
  bool hit_test(const Ray& ray, float* distance) override;
  bool hit_test(const Ray& ray) override;
  ISceneMouseHandler* mouse_handler() override { return &m_mouse; }

  LightPorts& ports() { return m_ports; }
  bool overlay_enabled() const { return m_overlay_enabled; }
  float cross_scale() const { return m_cross_scale; }
  // L as of the last render.
  float cross_half_length() { return m_cross_scale * m_ports.intensity() * kCrossFactor; }
  uint8_t hovered() const { return m_hover; }

 private:
  class MouseHandler final : public ISceneMouseHandler {
   public:
    explicit MouseHandler(CPointLight* owner) : m_owner(owner) {}
    bool hit_test(const Ray& ray, float* distance) override { return m_owner->hit_test(ray, distance); }
    bool hit_test(const Ray& ray) override { return m_owner->hit_test(ray); }
    HRESULT on_button_down(SceneMouseEvent* event) override;
    HRESULT on_wheel(SceneMouseEvent*) override { return S_OK; }
    HRESULT on_button_up(SceneMouseEvent* event) override;
    HRESULT on_move(SceneMouseEvent*) override { return S_OK; }
    HRESULT on_drag(SceneMouseEvent* event) override;
    HRESULT on_enter(SceneMouseEvent* event) override;
    HRESULT on_leave(SceneMouseEvent* event) override;
    HRESULT on_click(SceneMouseEvent*) override { return S_OK; }
    HRESULT on_double_click(SceneMouseEvent*) override { return S_OK; }

   private:
    CPointLight* m_owner;
  };

  void update_cross_scale(CRenderContext* context);
  void request_capture(bool on);

  LightPorts m_ports{this};
  MouseHandler m_mouse{this};
  bool m_overlay_enabled = false;
  float m_cross_scale = 1.0f;
  uint8_t m_hover = 0;
  Box3 m_bounds{};
};

// ---------------------------------------------------------------------------
// CDirectionalLight
// ---------------------------------------------------------------------------
class CDirectionalLight : public CSceneObjectBase, public IOverlaySwitch {
 public:
  static constexpr uint32_t kClassKey = 15;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CDirectionalLight";
  static constexpr uint32_t kPayloadBytes = 84;

  CDirectionalLight() = default;

  // As CSceneObjectBase (ISceneObject included, with the default mouse
  // handler), and IOverlaySwitch.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  const DescriptorTable* input_table() override { return &LightPorts::inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return m_ports.storage(input); }
  IUnknown* get_input_value(uint32_t input) override { return m_ports.value(input); }
  void read_binary(FILE* file) override;

  void render(CRenderContext*) override {}
  const Box3* get_bounds() override;

  // Stores a different value and tells the parent; nothing is drawn either
  // way.
  void set_overlay_enabled(bool enabled) override;

  LightPorts& ports() { return m_ports; }
  bool overlay_enabled() const { return m_overlay_enabled; }

 private:
  LightPorts m_ports{this};
  bool m_overlay_enabled = false;
};

INode* create_point_light();
INode* create_directional_light();
