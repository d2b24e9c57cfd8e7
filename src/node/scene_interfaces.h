// The small interfaces that the scene document meets in the nodes it holds:
// per-frame update and its clock, device resources, views, cameras,
// overlay switches and save listeners; and the interfaces of scene
// objects: drawing, placement, transforms and scene input.
//
// Each is declared here with the operations the document and its readers
// and writer call, in slot order after query, release and add-ref; the
// subsystems that implement them (scene, rendering, GUI) add nothing before
// these slots.
//
// Index
//   - IFrameClock, IUpdatable
//   - IRenderable, IPositioned, ISceneObject, ITransformable
//   - ISceneMouseHandler, IKeyboardHandler (SceneMouseEvent is the scene's),
//     IKeyState, IMouseState
//   - IDeviceResource (CRenderContext is the rendering core's)
//   - IView, ICamera, ICameraListener, IOverlaySwitch, ISaveListener
//   - material_interface_id: the identifier the document files materials by
#pragma once

#include <cstdint>

#include "node/guid.h"
#include "node/geometry/math_types.h"
#include "node/node.h"

class CRenderContext;
class SceneMouseEvent;
struct FloatRect;
struct IntRect;
struct Point2i;
class IKeyState;
class IViewContainer;
class RectRegion;

// ---------------------------------------------------------------------------
// Per-frame update
// ---------------------------------------------------------------------------

// The timing object every update receives.
class IFrameClock : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IFrameClock)

  // Frame time in seconds.
  virtual float get_time() = 0;
  // Seconds since the previous frame.
  virtual float get_elapsed() = 0;
  // The fixed step, 1/60 s.
  virtual float get_fixed_step() = 0;
  // A second getter of the fixed step.
  virtual float get_fixed_step_again() = 0;

 protected:
  ~IFrameClock() = default;
};

// Documents, scenes and animated nodes advance once per update.
class IUpdatable : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IUpdatable)

  // Advances by one update. Answers true while the object will go on
  // changing without input (live particles, an enabled body, anything below
  // that does): whoever steps it keeps the frames coming on that answer, so
  // the answer comes from the walk that updates and never from a second
  // walk that could miss what the first one reaches.
  virtual bool update(IFrameClock* clock) = 0;
  // Called after update of the same object within the same update.
  virtual void post_update() = 0;

 protected:
  ~IUpdatable() = default;
};

// ---------------------------------------------------------------------------
// Scene objects
//
// One object answers every identifier of this family that its class lists
// with itself: the render objects all four, the scene-object base the first
// three, the positioned node the first two. The mesh subsystem's snap grid
// and stretch manipulator implement them too, as mixins beside INode.
// ---------------------------------------------------------------------------

// Anything the scene draws.
class IRenderable : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IRenderable)

  virtual void render(CRenderContext* context) = 0;
  // The object's bounds in its own space; null when it has none.
  virtual const Box3* get_bounds() = 0;
  virtual bool is_transparent() = 0;
  // Called by whoever owns the object when the owner's world matrix moved.
  // The scene-object bases read their parent again instead of using the
  // argument, which may be null.
  virtual void parent_matrix_changed(const Matrix4* parent_world) = 0;

 protected:
  ~IRenderable() = default;
};

// A renderable with a position in its parent's space.
class IPositioned : public IRenderable {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IPositioned)

  virtual void set_position(const Point3* position) = 0;
  virtual Point3* get_position() = 0;
  virtual Point3* get_world_position() = 0;

 protected:
  ~IPositioned() = default;
};

// A positioned object with an orientation: Euler angles in radians about x,
// then y, then z.
class ISceneObject : public IPositioned {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::ISceneObject)

  virtual void set_orientation(const Vector3* orientation) = 0;
  virtual Vector3* get_orientation() = 0;

 protected:
  ~ISceneObject() = default;
};

// A scene object with matrices; children ask their parent for it and chain
// their world matrix onto its get_world_matrix. The getters return the
// fields' addresses. Matrices are for row vectors: local = Rx * Ry * Rz * T,
// world = local * parent world; scale is kept beside them, in none of them.
class ITransformable : public ISceneObject {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::ITransformable)

  // The matrix the object draws with.
  virtual Matrix4* get_local_matrix() = 0;
  // Rotation and translation from orientation and position: the input of
  // the world update.
  virtual Matrix4* get_local_transform() = 0;
  virtual Matrix4* get_world_matrix() = 0;
  virtual Vector3* get_scale() = 0;
  virtual void set_scale(const Vector3* scale) = 0;
  // Both local matrices become the matrix and the position its translation
  // row; orientation, scale and the world matrix stay as they are.
  virtual void set_local_matrix(const Matrix4* matrix) = 0;
  // The object's own change notice (to its parent, usually).
  virtual void changed() = 0;
  // Rebuilds the matrices after attribute index changed.
  virtual void attribute_changed(uint32_t index) = 0;

 protected:
  ~ITransformable() = default;
};

// ---------------------------------------------------------------------------
// Scene input
//
// These two tables have no query, release or add-ref: they are reached by
// querying the node (scene objects hand out sub-objects). Scene objects
// answer the mouse handler under key 3 only; key 0 names the render
// context.
// ---------------------------------------------------------------------------

// A scene node's mouse events. The hit tests take the pick ray in the
// node's parent space; the event results are 0 unless a handler says
// otherwise, and callers ignore them except to pass them on.
class ISceneMouseHandler {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::ISceneMouseHandler)

  // distance is read and written: on a hit the distance along the ray is
  // stored there.
  virtual bool hit_test(const Ray& ray, float* distance) = 0;
  virtual bool hit_test(const Ray& ray) = 0;
  virtual HRESULT on_button_down(SceneMouseEvent* event) = 0;
  virtual HRESULT on_wheel(SceneMouseEvent* event) = 0;
  virtual HRESULT on_button_up(SceneMouseEvent* event) = 0;
  virtual HRESULT on_move(SceneMouseEvent* event) = 0;
  virtual HRESULT on_drag(SceneMouseEvent* event) = 0;
  virtual HRESULT on_enter(SceneMouseEvent* event) = 0;
  virtual HRESULT on_leave(SceneMouseEvent* event) = 0;
  virtual HRESULT on_click(SceneMouseEvent* event) = 0;
  virtual HRESULT on_double_click(SceneMouseEvent* event) = 0;

 protected:
  ~ISceneMouseHandler() = default;
};

// Keyboard events of scene nodes and GUI views: the key code and the state
// of every key at the time.
class IKeyboardHandler {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IKeyboardHandler)

  virtual void key_down(uint32_t key, IKeyState* keys) = 0;
  virtual void character(uint32_t key, IKeyState* keys) = 0;
  virtual void key_up(uint32_t key, IKeyState* keys) = 0;

 protected:
  ~IKeyboardHandler() = default;
};

// The state of the keyboard at the time of a key event. The window's
// platform context implements it; tests use fakes.
class IKeyState : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IKeyState)

  // A modifier word; always 0.
  virtual uint32_t get_modifiers() = 0;
  // Whether the key (a virtual key: 16 shift, 17 control) is down now.
  virtual bool is_key_down(uint32_t key) = 0;

 protected:
  ~IKeyState() = default;
};

// The window's mouse at the time of a mouse event: positions in client
// pixels (x right, y down), movement since the previous move, wheel steps
// of the last wheel message, buttons (bit 0 left, bit 1 right).
class IMouseState : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IMouseState)

  virtual Vector2* get_position_f() = 0;
  virtual Vector2* get_movement_f() = 0;
  virtual Point2i* get_position() = 0;
  virtual Point2i* get_movement() = 0;
  virtual int32_t get_wheel_steps() = 0;
  // Milliseconds between the last button press and the current message.
  virtual uint32_t get_held_time() = 0;
  virtual uint32_t get_buttons() = 0;
  // A value nothing sets (0).
  virtual uint32_t get_unused_value() = 0;
  virtual IKeyState* get_key_state() = 0;
  virtual int32_t get_wheel_steps_again() = 0;

 protected:
  ~IMouseState() = default;
};

// ---------------------------------------------------------------------------
// Device resources
// ---------------------------------------------------------------------------

// An object that owns device objects, creates them in prepare on the
// rendering thread and drops them in release.
class IDeviceResource : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IDeviceResource)

  virtual void prepare(CRenderContext* context) = 0;
  virtual void release() = 0;
  // Forwarded by containers to their entries; empty everywhere else.
  virtual void reserved() = 0;

 protected:
  ~IDeviceResource() = default;
};

// ---------------------------------------------------------------------------
// Views, cameras, overlays, saving
// ---------------------------------------------------------------------------

// Answered by views and widgets; the first child of a document that answers
// it becomes the document's view. A view is a node; the GUI's view base
// (src/gui/view) implements these operations, the GUI's groups route
// events and redraw requests through them. Bounds are absolute client
// pixels with all four edges inside.
class IView : public virtual INode {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IView)

  virtual void draw(CRenderContext* context) = 0;
  virtual const IntRect& get_bounds() = 0;
  virtual uint8_t get_state() = 0;
  virtual bool get_state_extra() = 0;
  virtual bool contains_point(const Point2i& point) = 0;
  // With notify, the parent container hears child_bounds_changed with the
  // old rectangle; without, nobody is told.
  virtual void set_bounds(const IntRect& rect, bool notify) = 0;
  virtual void detach_parent() = 0;
  virtual IViewContainer* get_parent_container() = 0;
  virtual void set_focused() = 0;
  virtual void clear_focused() = 0;
  // request_redraw of the whole bounds (tag ignored).
  virtual void invalidate(uint32_t tag = 0) = 0;
  // The node of the view's style (it may not answer the style interface),
  // or null.
  virtual INode* get_style() = 0;
  // The end of a frame's drawing: groups empty their bookkeeping.
  virtual void end_redraw(CRenderContext* context) = 0;
  virtual void request_redraw_region(const RectRegion& region, bool notify, uint32_t tag) = 0;
  virtual void request_redraw(const IntRect& rect, bool notify, uint32_t tag) = 0;
  virtual const char* get_attribute_display_name(uint32_t index) = 0;
  virtual uint32_t get_attribute_size(uint32_t index) = 0;
  virtual InputLink* get_input_storage(uint32_t input) = 0;

 protected:
  ~IView() = default;
};

// Answered by cameras; the document links its default view to the first
// node that answers it, the 3D view reads its matrices and culling its
// frustum. Matrices follow the row-vector convention of ITransformable;
// planes are {d, a, b, c}, a point inside when a*x + b*y + c*z + d >= 0.
// The camera looks along its local -z.
class ICamera : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::ICamera)

  // Inside all six planes of the frustum as last built (not rebuilt here).
  virtual bool contains_point(const Point3* point) = 0;
  // Answers true; the argument is not examined.
  virtual bool accepts(void* unused) = 0;
  // The local matrix (ITransformable's getter: one override serves both).
  virtual Matrix4* get_local_matrix() = 0;
  // The cached matrices, each rebuilt first when stale.
  virtual const Matrix4* get_view_matrix() = 0;
  virtual const Matrix4* get_projection_matrix() = 0;
  virtual const Matrix4* get_inverse_projection() = 0;
  // The six world-space planes {d, a, b, c}, rebuilt first when stale:
  // the -x, +y, +x and -y sides, near, far.
  virtual const Plane* get_frustum() = 0;
  // The local z axis in the parent's space; returns out.
  virtual Vector3* get_forward_axis(Vector3* out) = 0;
  // out[0] = near, out[1] = far; returns out.
  virtual float* get_clip_planes(float* out) = 0;
  // The full vertical field of view in degrees.
  virtual float get_fov() = 0;
  // Turns the camera by delta (pixels) about centre, keeping its distance
  // from it; with its own position as centre it turns in place.
  virtual void orbit(const Vector2* delta, const Point3* centre) = 0;
  // The signatures of ITransformable's, so one override serves both.
  virtual void set_position(const Point3* position) = 0;
  virtual void set_orientation(const Vector3* orientation) = 0;
  virtual Point3* get_position() = 0;
  virtual Vector3* get_orientation() = 0;
  virtual void set_clip_planes(float near_distance, float far_distance) = 0;
  virtual void set_fov(float fov) = 0;
  // The pixel rectangle of the view the camera draws into (its aspect
  // shapes the projection); an equal rectangle changes nothing.
  virtual void set_viewport(const FloatRect* viewport) = 0;
  virtual FloatRect* get_viewport() = 0;

 protected:
  ~ICamera() = default;
};

// The consumer side of a camera's "camera" output (the output's type, 70982,
// names it): the 3D view gives it as its camera input's data and redraws
// when told.
class ICameraListener : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, 70982)

  virtual void camera_changed() = 0;

 protected:
  ~ICameraListener() = default;
};

// Answered by nodes that draw overlays (cameras, lights, fog).
class IOverlaySwitch : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IOverlaySwitch)

  virtual void set_overlay_enabled(bool enabled) = 0;

 protected:
  ~IOverlaySwitch() = default;
};

// Called on a node just before the XML writer writes it (the palette writes
// its palette file there, textures their embedded pixels). directory is the
// directory of the file being written, or null when the writer was given
// none: then nothing may be written beside the document.
class ISaveListener : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::ISaveListener)

  virtual void on_save(const char* directory) = 0;
  // The file the last on_save wrote (or found holding its bytes) for input
  // i, as the directory given and the file's name, while the input still
  // holds the text that save left there; null when there is none. Under a
  // URL base no name the node holds leads to a file on this computer, so
  // the writer names the file from the directory it writes into.
  virtual const char* saved_file(uint32_t input) {
    (void)input;
    return nullptr;
  }

 protected:
  ~ISaveListener() = default;
};

// The identifier of the materials' interface (key 734522); the document
// keeps the materials among its children by it.
inline const GUID& material_interface_id() {
  static const GUID id = make_interface_id(interface_key::IMaterial);
  return id;
}
