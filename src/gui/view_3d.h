// C3DView: the view that shows a scene through a camera.
//
// Drawing fills the view's rectangle with its background colour (through
// the process-wide background glyph and material, SharedViewBackground),
// clears depth, puts the camera's viewport, projection and view on the
// render context, has the scene render itself clipped to the view and puts
// the context's transforms back (the viewport is left at the screen). A
// view without a camera writes "Error, no camera" instead; a view of zero
// or inverted size draws its background only.
//
// Pointer and key events become scene events (ViewSceneEvent: the window's
// mouse state plus a pick ray through the pixel under the pointer, in
// world space) and go to the view's adapter, the object in the one
// process-wide slot (set_scene_view_adapter). The default adapter passes
// them to the scene as the mouse-look controller does with mouse look off;
// the shell puts its controller in the slot before any view exists. One
// adapter serves every view, so a view hands it its own scene each time
// it makes itself the adapter's view, and takes both back when it goes.
//
// The view asks for a redraw whenever its scene says it changed: a child's
// change notice, or a step that left bodies or particles moving. A scene
// that is not stepped says nothing, so a view of it asks for nothing; the
// view never asks again from its own draw.
//
// Ports: inputs "scene" (a scene's output; its change listener), "camera"
// (a camera's output), "background_colour" (ColourARGB, local value
// (0, 0, 0, 1); a linked colour is not consulted); no outputs; the view's
// "bounds".
//
// Index
//   - ISceneViewAdapter, the adapter slot
//   - SharedViewBackground
//   - ViewSceneEvent
//   - C3DView
#pragma once

#include <cstdint>

#include "gui/view/view.h"
#include "node/values/value_objects.h"
#include "scene/scene.h"
#include "scene/input/scene_mouse_event.h"

class C3DView;
class CSingleColour;
class IGlyph;

// ---------------------------------------------------------------------------
// The adapter
// ---------------------------------------------------------------------------

// What a 3D view hands its events to. set_wrapped_node takes the node
// whose ISceneMouseHandler receives the scene events (the view's scene,
// or null); set_view names the view the events come from; draw_hook runs
// at the end of every draw of the adapter's view; forget_view drops the
// view and the scene it handed over when that view is the adapter's.
class ISceneViewAdapter : public ISceneMouseHandler, public IKeyboardHandler {
 public:
  virtual void set_wrapped_node(IUnknown* node) = 0;
  virtual void set_view(C3DView* view) = 0;
  virtual void draw_hook(CRenderContext* context) = 0;
  virtual void forget_view(C3DView* view) = 0;
  // The view named by the last set_view, or null.
  virtual C3DView* current_view() = 0;
  // True while the adapter keeps the view's mouse capture (mouse look): a
  // button's release must not let it go then, or the next press would go
  // to whatever lies under the hidden pointer.
  virtual bool holds_mouse(const C3DView*) { return false; }

 protected:
  ~ISceneViewAdapter() = default;
};

// The pass-through adapter: button down asks the view for the focus, then
// button down, wheel, button up, move and drag (and the hit tests) go to
// the wrapped handler; enter, leave, click, double click, keys and the
// draw hook do nothing.
class CPassThroughSceneAdapter : public ISceneViewAdapter {
 public:
  bool hit_test(const Ray& ray, float* distance) override;
  bool hit_test(const Ray& ray) override;
  HRESULT on_button_down(SceneMouseEvent* event) override;
  HRESULT on_wheel(SceneMouseEvent* event) override;
  HRESULT on_button_up(SceneMouseEvent* event) override;
  HRESULT on_move(SceneMouseEvent* event) override;
  HRESULT on_drag(SceneMouseEvent* event) override;
  HRESULT on_enter(SceneMouseEvent*) override { return S_OK; }
  HRESULT on_leave(SceneMouseEvent*) override { return S_OK; }
  HRESULT on_click(SceneMouseEvent*) override { return S_OK; }
  HRESULT on_double_click(SceneMouseEvent*) override { return S_OK; }
  void key_down(uint32_t, IKeyState*) override {}
  void character(uint32_t, IKeyState*) override {}
  void key_up(uint32_t, IKeyState*) override {}

  void set_wrapped_node(IUnknown* node) override;
  void set_view(C3DView* view) override { m_view = view; }
  void draw_hook(CRenderContext*) override {}
  void forget_view(C3DView* view) override;
  C3DView* current_view() override { return m_view; }

  IUnknown* wrapped_node() const { return m_node; }

 private:
  IUnknown* m_node = nullptr;
  ISceneMouseHandler* m_handler = nullptr;
  C3DView* m_view = nullptr;
};

// The adapter every new view takes: the one set last, else the
// pass-through (a process-wide object that is never destroyed).
ISceneViewAdapter* scene_view_adapter();
// Fills the slot; null puts the pass-through back. Views made before keep
// the adapter they took.
void set_scene_view_adapter(ISceneViewAdapter* adapter);

// ---------------------------------------------------------------------------
// The shared background
// ---------------------------------------------------------------------------

// One glyph and one constant-colour material for every 3D view, filled by
// the shell's static set-up: each view writes its colour into the
// material just before it draws the glyph. Without a material a view
// writes no colour, without a glyph it draws no rectangle.
struct SharedViewBackground {
  IGlyph* glyph = nullptr;
  CSingleColour* material = nullptr;
};
SharedViewBackground& shared_view_background();

// ---------------------------------------------------------------------------
// ViewSceneEvent
// ---------------------------------------------------------------------------

// The scene event of a 3D view: the ray and hit of SceneMouseEvent, the
// window's mouse state (its operations forwarded; zeros while there is
// none) and the camera operations, which read the view's camera at the
// call and write the identity without a camera. Its count moves but never
// frees it: it lives in the view.
class ViewSceneEvent final : public SceneMouseEvent, public IMouseState {
 public:
  explicit ViewSceneEvent(C3DView& view) : m_view(view) {}

  // IUnknown and IMouseState give the event; nothing else.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return ++m_ref; }
  LONG Release() override { return --m_ref; }

  Vector2* get_position_f() override;
  Vector2* get_movement_f() override;
  Point2i* get_position() override;
  Point2i* get_movement() override;
  int32_t get_wheel_steps() override;
  uint32_t get_held_time() override;
  uint32_t get_buttons() override;
  uint32_t get_unused_value() override;
  IKeyState* get_key_state() override;
  int32_t get_wheel_steps_again() override;

  void get_camera_local_matrix(Matrix4* out) override;
  void get_camera_projection(Matrix4* out);
  void get_camera_view(Matrix4* out);
  void get_camera_inverse_projection(Matrix4* out);
  IMouseState* mouse_state() override { return this; }

  void set_state(IMouseState* state) { m_state = state; }
  IMouseState* state() const { return m_state; }

 private:
  C3DView& m_view;
  IMouseState* m_state = nullptr;
  int16_t m_ref = 0;
  // What the pointer-returning operations give while there is no state.
  Vector2 m_zero_f{0, 0};
  Point2i m_zero{0, 0};
};

// ---------------------------------------------------------------------------
// C3DView
// ---------------------------------------------------------------------------
class C3DView : public CView {
 public:
  static constexpr uint32_t kClassKey = 8974323;
  static constexpr const char* kClassName = "C3DView";
  HALVREN_CLASS_ID(class_id, kClassKey)
  enum Input : uint32_t { kScene = 0, kCamera, kBackground, kInputCount };
  static constexpr const char* kNoCameraText = "Error, no camera";

  C3DView();
  ~C3DView() override;

  // What CView answers, then the scene listener (612512) and the camera
  // listener (70982).
  HRESULT QueryInterface(REFIID riid, void** out) override;

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < kInputCount ? &m_links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override { return input == kBackground ? &m_background : nullptr; }
  void* get_input_data(uint32_t input) override;
  // The link, then the scene to the adapter (when this view is the
  // adapter's), then a redraw.
  void set_input_link(uint32_t input, INode* source, uint32_t source_output) override;
  void clear_input_link(uint32_t input) override;

  void draw(CRenderContext* context) override;

  // IMouseHandler and IKeyboardHandler: scene events to the adapter.
  void button_down(IMouseState* state) override;
  void wheel(IMouseState* state) override;
  void button_up(IMouseState* state) override;
  void move(IMouseState* state) override;
  void drag(IMouseState* state) override;
  void enter(IMouseState* state) override;
  void leave(IMouseState* state) override;
  void click(IMouseState*) override {}
  void double_click(IMouseState*) override {}
  void key_down(uint32_t key, IKeyState* keys) override;
  void character(uint32_t key, IKeyState* keys) override;
  void key_up(uint32_t key, IKeyState* keys) override;

  // The camera input's camera, or null.
  ICamera* get_camera();
  // The camera input's node, or null.
  INode* camera_node();
  // The scene input's node and its change listener, or null.
  INode* scene_node();
  IChangeListener* scene_listener();
  // Fills the scene event from the state (see the header comment).
  void prepare_event(IMouseState* state);

  ViewSceneEvent& scene_event() { return m_event; }
  ISceneViewAdapter* adapter() const { return m_adapter; }
  IColourValue* background() { return &m_background; }
  // A view whose right <= left or bottom <= top.
  bool is_degenerate() const { return m_bounds.right <= m_bounds.left || m_bounds.bottom <= m_bounds.top; }

 private:
  class SceneListener final : public ISceneListener {
   public:
    explicit SceneListener(C3DView& view) : m_view(view) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_view.QueryInterface(riid, out); }
    LONG AddRef() override { return m_view.AddRef(); }
    LONG Release() override { return m_view.Release(); }
    void scene_changed(INode*, uint32_t, const Box3*) override { m_view.invalidate(); }

   private:
    C3DView& m_view;
  };
  class CameraListener final : public ICameraListener {
   public:
    explicit CameraListener(C3DView& view) : m_view(view) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_view.QueryInterface(riid, out); }
    LONG AddRef() override { return m_view.AddRef(); }
    LONG Release() override { return m_view.Release(); }
    void camera_changed() override { m_view.invalidate(); }

   private:
    C3DView& m_view;
  };

  // Makes this the adapter's view and hands it this view's scene.
  void become_adapter_view();
  void background_changed(uint32_t) { invalidate(); }

  SceneListener m_scene_listener{*this};
  CameraListener m_camera_listener{*this};
  InputLink m_links[kInputCount];
  TPropertyHolder<type_code::kColour, C3DView> m_background;
  ViewSceneEvent m_event{*this};
  ISceneViewAdapter* m_adapter;
};

INode* create_3d_view();
