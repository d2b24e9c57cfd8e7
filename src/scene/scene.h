// CScene: the root of a loaded scene and the owner of its physics world.
//
// Children are kept in insertion order with one reference each and filed,
// without references, by what they answer: IRenderable (render list),
// ISceneMouseHandler (mouse list, the nodes themselves), IUpdatable and
// IDeviceResource. Lights anywhere below the scene are filed in the
// embedded light collection, which the scene hands to the render context
// as the current light set while its render list draws.
//
// Physics: an ODE world (gravity from "gravity", (0, 8, 0) by default: +Y
// points down the screen), a hash space for the shapes on a body, a space
// of the fixed shapes (no body) with a box tree over them
// (physics/fixed_shapes.h), and a contact group. A step (the scene's
// update) empties the contact group, collides the hash space with itself,
// then each of its shapes with the fixed shapes whose boxes meet its box
// (two fixed shapes are never paired), advances the world by the clock's
// fixed step and then updates the children, which is when dynamic objects
// copy their pose back. The collisions of one step are bounded
// (physics/collision_work.h): triangle meshes whose triangles would take
// too long collide through their bounding boxes, and a step makes at most
// so many contacts; either is said once on the Errors page. Physics
// objects that make a geom or body here register with the scene and file
// their geoms with it (file_geom); the scene detaches them when they, or a
// node above them, leave it, and before it destroys its spaces and world.
//
// Mouse events are picked against the mouse list (nearest hit wins, ties
// keep the earlier node) and go to the node under the pointer, or to the
// node that captured the mouse; keyboard events go to the keyboard focus.
//
// Output 0 "scene" (port type 612512) delivers the scene's
// IChangeListener; its consumers (3D views) hear of every child change
// through ISceneListener, and after every step that left something moving:
// a scene that is not stepped asks its views for nothing.
//
// Index
//   1. ISceneListener
//   2. CScene: node, group and change listener, device and keyboard
//      forwarding, update, mouse, physics
#pragma once

#include <ode/ode.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "node/attributes.h"
#include "node/node.h"
#include "node/scene_interfaces.h"
#include "node/table_node.h"
#include "node/util/busy_flag.h"
#include "node/values/value_objects.h"
#include "node/values/value_types.h"
#include "scene/lights/light_collection.h"
#include "scene/physics/collision_work.h"
#include "scene/physics/fixed_shapes.h"

class CPhysicalObjectBase;

// ---------------------------------------------------------------------------
// 1. ISceneListener (key 612512): the consumer side of a scene's "scene"
//    output. The scene finds it by querying each consumer node.
// ---------------------------------------------------------------------------
class ISceneListener : public IUnknown {
 public:
  static constexpr uint32_t kKey = 612512;
  HALVREN_INTERFACE_ID(iid, kKey)

  // output is 0; bounds are the changed child's bounds (may be null).
  virtual void scene_changed(INode* scene, uint32_t output, const Box3* bounds) = 0;

 protected:
  ~ISceneListener() = default;
};

// ---------------------------------------------------------------------------
// 2. CScene
// ---------------------------------------------------------------------------
class CScene : public CTableNode,
               public IChangeListener,
               public IKeyboardHandler,
               public ISceneMouseHandler,
               public IDeviceResource,
               public IUpdatable {
 public:
  static constexpr uint32_t kClassKey = 256;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CScene";
  // The type of the "scene" output; 3D views' "scene" inputs are typed by
  // the change listener's key (60980), which accepts only this.
  static constexpr uint32_t kScenePortType = ISceneListener::kKey;
  static constexpr uint32_t kLightCollectionUid = 0xFEFE5123u;
  static constexpr uint32_t kContactCount = 32;

  enum Attribute : uint32_t { kGravity = 0, kMouseFocus, kKeyboardFocus, kWorldStep };

  CScene();
  ~CScene() override;

  // IUnknown and INode: the node; INodeGroup and IChangeListener: the group
  // part; IKeyboardHandler, ISceneMouseHandler, IDeviceResource,
  // IUpdatable. Anything else E_QUERY_NOINTERFACE. No reference is added.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  // INode: input 0 "render_overlays" (a bool, read nowhere); output 0
  // "scene", delivering the IChangeListener for any index; attributes
  // "gravity", "mouse_focus", "keyboard_focus" (nodes, never in files),
  // "world_step" (stored and saved, never read: the step is the clock's).
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  static const DescriptorTable& inputs();
  static const DescriptorTable& outputs();
  static const DescriptorTable& attributes();
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* output_table() override { return &outputs(); }
  const DescriptorTable* attribute_table() override { return &attributes(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_overlays_link : nullptr; }
  IUnknown* get_input_value(uint32_t input) override { return input == 0 ? &m_render_overlays : nullptr; }
  void* get_output(uint32_t) override { return static_cast<IChangeListener*>(this); }

  // INodeGroup. The two triple requests and request_single stay empty.
  void request_triple_a(uint32_t, uint32_t, uint32_t) override {}
  void request_triple_b(uint32_t, uint32_t, uint32_t) override {}
  // Registers the node's subtree first, then passes the node to the
  // parent's group and files it in the light collection when its class is
  // a light (category 7).
  void register_node(INode* node) override;
  // The embedded light collection goes with the scene: registered with
  // the new parent's group (a document then finds it by its UID, so that a
  // material's "lights" input can name it), forgotten by the old one.
  void set_parent(INode* parent) override;
  void request_single(INode*) override {}
  HRESULT add_child(INode* node) override;
  // For a child: it leaves every list, forget_subtree_uids runs for it
  // (below), its parent is cleared and its reference dropped. Nothing for
  // a node that is not a child.
  void remove_child(INode* node) override;
  uint32_t get_child_count() override { return static_cast<uint32_t>(m_children.size()); }
  INode* get_child(uint32_t index) override { return index < m_children.size() ? m_children[index] : nullptr; }
  // A subtree is leaving (this scene's child, or a node a group below
  // removes): its physics objects are detached, its lights leave the
  // collection, capture, hover and focus naming it are cleared; then the
  // request goes up to the document.
  void forget_subtree_uids(INode* node) override;

  // IChangeListener
  // The light collection as the current light set, the render list in
  // order, the previous light set back, then fog off.
  void render(CRenderContext* context) override;
  void set_mouse_capture(INode* node, bool on) override;
  void bounds_changed(INode*, const Box3*) override {}
  // Every consumer of "scene" hears (this, 0, bounds); answers true.
  bool child_changed(INode* child, const Box3* bounds) override;
  // The scene never carries a child's shape on a body of its own.
  uint32_t attach_physics(INode*) override { return 0; }

  // IKeyboardHandler: passed to the keyboard focus, when there is one.
  void key_down(uint32_t key, IKeyState* keys) override;
  void character(uint32_t key, IKeyState* keys) override;
  void key_up(uint32_t key, IKeyState* keys) override;

  // ISceneMouseHandler. The hit tests serve a scene inside another scene's
  // mouse list: the distance form answers the nearest hit of the mouse
  // list (as a move picks) and writes its distance; the ray form whether
  // anything is hit. Neither changes the hover node.
  bool hit_test(const Ray& ray, float* distance) override;
  bool hit_test(const Ray& ray) override;
  HRESULT on_button_down(SceneMouseEvent* event) override;
  HRESULT on_wheel(SceneMouseEvent* event) override;
  HRESULT on_button_up(SceneMouseEvent* event) override;
  HRESULT on_move(SceneMouseEvent* event) override;
  HRESULT on_drag(SceneMouseEvent* event) override;
  HRESULT on_enter(SceneMouseEvent*) override { return S_OK; }
  HRESULT on_leave(SceneMouseEvent*) override { return S_OK; }
  HRESULT on_click(SceneMouseEvent* event) override;
  HRESULT on_double_click(SceneMouseEvent* event) override;

  // IDeviceResource: each call goes to the device list in order.
  void prepare(CRenderContext* context) override;
  void release() override;
  void reserved() override;

  // IUpdatable: update is step; post_update goes to the update list.
  bool update(IFrameClock* clock) override { return step(clock); }
  void post_update() override;

  // Empties the contacts, collides, advances the world by the clock's
  // fixed step (skipped, logged once, when that is not a finite number
  // above 0), disables bodies that left the range ODE can take, then
  // updates the update list. Answers whether the scene goes on changing
  // without input: the world stepped and holds an enabled body, or an
  // entry of the update list answered so (a render group does for its
  // members, at any depth). When it does, the consumers of "scene" hear
  // of it, as of a child's change, so that the views showing the scene
  // draw it again.
  bool step(IFrameClock* clock);
  // Gravity again from the attribute (a non-finite one is refused); a
  // focus node set by attribute index is queried once for its handler.
  void apply_attributes(uint32_t index);
  // True while a registered body is enabled.
  bool has_enabled_bodies() const;

  // Physics objects with a geom or body in this scene. An object that
  // makes or drops its body while registered says so (body_changed).
  void register_physics(CPhysicalObjectBase* object);
  void unregister_physics(CPhysicalObjectBase* object);
  void body_changed(CPhysicalObjectBase* object);
  const std::vector<CPhysicalObjectBase*>& physics_objects() const { return m_physics; }
  // Puts a geom of this scene's objects (made in no space) into the space
  // it belongs to: the hash space when it rides on a body, else the fixed
  // shapes'. Called again whenever its body changes.
  void file_geom(dGeomID geom);
  // A geom moved, or is about to be destroyed: when it is a fixed shape,
  // the tree over them is built again before the next lookup.
  void fixed_geom_changed(dGeomID geom);

  dWorldID world() const { return m_world; }
  // The shapes on a body.
  dSpaceID space() const { return m_space; }
  // The shapes on no body.
  dSpaceID fixed_space() const { return m_fixed->space(); }
  dJointGroupID contact_group() const { return m_contact_group; }
  // The contact records of the last collided pair.
  const dContact* contacts() const { return m_contacts; }
  // What the collisions of the last step took.
  const CollisionWork::Account& last_step_collisions() const { return m_collision_work.account(); }
  CLightCollection& light_collection() { return m_lights; }
  const Vector3& gravity() const { return m_gravity; }
  float world_step() const { return m_world_step; }

  INode* capture_node() const { return m_capture_node; }
  INode* hover_node() const { return m_hover_node; }
  float hover_distance() const { return m_hover_distance; }
  INode* mouse_focus_node() const { return m_mouse_focus_node; }
  INode* keyboard_focus_node() const { return m_keyboard_focus_node; }
  IKeyboardHandler* keyboard_focus() const { return m_keyboard_focus; }

 protected:
  void on_attribute_set(uint32_t index) override { apply_attributes(index); }

 private:
  // Every consumer of "scene" hears (this, 0, bounds).
  void tell_consumers(const Box3* bounds);
  static void near_callback(void* data, dGeomID g1, dGeomID g2);
  // Each enabled shape of the hash space with the fixed shapes under it.
  void collide_with_fixed();
  void collide(dGeomID g1, dGeomID g2);
  // The Errors-page notices of bounded collisions: a pair past a whole
  // step's budget once per pair (the first few pairs), a step past its
  // budget and a step without room for more contacts once per scene.
  void note_stand_in(dGeomID g1, dGeomID g2, const CollisionWork::PairResult& pair);
  void note_no_room();
  void disable_runaway_bodies();
  // The nearest node of the mouse list under the ray; null when none.
  INode* pick(const Ray& ray, float* distance);
  // The button-like events: to the captor, else to the hover node (with
  // the hit distance set on the event when set_distance).
  template <typename Call>
  HRESULT route(SceneMouseEvent* event, bool set_distance, Call call);
  // True when node is below (or is) ancestor.
  static bool is_within(INode* node, INode* ancestor);
  void take_out_lights(INode* node);
  void release_children();

  InputLink m_overlays_link;
  TValueObject<type_code::kBool> m_render_overlays{this, false};

  // Attributes.
  StoredVector3 m_gravity{{0.0f, 8.0f, 0.0f}};
  INode* m_mouse_focus_node = nullptr;
  INode* m_keyboard_focus_node = nullptr;
  float m_world_step = 0.02f;
  ISceneMouseHandler* m_mouse_focus = nullptr;
  IKeyboardHandler* m_keyboard_focus = nullptr;

  dWorldID m_world = nullptr;
  dSpaceID m_space = nullptr;
  // Made after the world is opened, destroyed before it is closed.
  std::unique_ptr<FixedShapes> m_fixed;
  dJointGroupID m_contact_group = nullptr;
  dContact m_contacts[kContactCount];
  CollisionWork m_collision_work;
  std::set<std::pair<const void*, const void*>> m_noticed_pairs;
  bool m_more_pairs_noticed = false;
  bool m_step_budget_noticed = false;
  bool m_no_room_noticed = false;

  CLightCollection m_lights;

  std::vector<IUpdatable*> m_updatables;
  // Which updatables and physical objects are filed, beside their lists:
  // a document of 100,000 instances must not search the list for each.
  std::unordered_set<IUpdatable*> m_updatables_filed;
  std::vector<IRenderable*> m_renderables;
  std::vector<INode*> m_mouse_nodes;
  std::vector<IDeviceResource*> m_device_resources;
  std::deque<INode*> m_children;
  std::vector<CPhysicalObjectBase*> m_physics;
  std::unordered_set<CPhysicalObjectBase*> m_physics_filed;
  // The body of each entry of m_physics (null when it has none), side by
  // side: the range check after every step reads the bodies from here
  // rather than from the objects, which lie scattered in memory.
  std::vector<dBodyID> m_bodies;

  INode* m_capture_node = nullptr;
  ISceneMouseHandler* m_capture_handler = nullptr;
  INode* m_hover_node = nullptr;
  float m_hover_distance = 0.0f;
  BusyFlag m_busy;
  bool m_bad_step_logged = false;
};

INode* create_scene();
