#include "scene/scene.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <string>

#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/util/user_report.h"
#include "render/render_context.h"
#include "scene/input/scene_mouse_event.h"
#include "scene/physics/physics_library.h"
#include "scene/physics/physics_object.h"

// Sections:
//   1. Construction, destruction, queries, tables
//   2. Group: adding, registering, removing
//   3. Drawing, change notices, device and keyboard forwarding
//   4. Update and physics
//   5. Mouse

namespace {
constexpr uint32_t kLightCategory = 7;
// A pick starts with nothing nearer than this (999999995904 as a float).
constexpr float kFarthestPick = 1e12f;

template <typename T>
T* query(INode* node) {
  void* out = nullptr;
  if (!node || node->QueryInterface(T::iid(), &out) != S_OK) return nullptr;
  return static_cast<T*>(out);
}

// The focus entries hold a node pointer; they are typed by the handler's
// interface, so the document readers and the XML writer leave them alone.
template <INode* CScene::*Member>
DescriptorEntry focus_entry(const char* key, const char* display, const GUID& type) {
  DescriptorEntry entry;
  AttributeDescriptor::assign(entry.record, key, display, type, 0, 0, sizeof(INode*));
  entry.copy_in = [](CNodeBase* node, const void* source) {
    std::memcpy(&(static_cast<CScene*>(node)->*Member), source, sizeof(INode*));
  };
  entry.copy_out = [](CNodeBase* node, void* destination) {
    std::memcpy(destination, &(static_cast<CScene*>(node)->*Member), sizeof(INode*));
  };
  return entry;
}
}  // namespace

// ---------------------------------------------------------------------------
// 1. Construction, destruction, queries, tables
// ---------------------------------------------------------------------------

CScene::CScene() {
  ensure_physics_library();
  // The collection is a member: a count that never falls to 0 keeps an
  // AddRef and Release pair elsewhere from deleting it. It has no parent,
  // since its add path registers with its parent and the scene would file
  // the light in it again.
  m_lights.AddRef();
  m_lights.set_uid(kLightCollectionUid);
  std::memset(static_cast<void*>(m_contacts), 0, sizeof m_contacts);

  m_world = dWorldCreate();
  m_space = dHashSpaceCreate(nullptr);
  m_fixed = std::make_unique<FixedShapes>();
  m_contact_group = dJointGroupCreate(0);
  dWorldSetGravity(m_world, m_gravity.x, m_gravity.y, m_gravity.z);
  dWorldSetCFM(m_world, 1e-5);
  dWorldSetERP(m_world, 0.3);
  dWorldSetAutoDisableFlag(m_world, 0);
  dWorldSetContactMaxCorrectingVel(m_world, 1.0);
  dWorldSetContactSurfaceLayer(m_world, 0.0);
  dWorldSetAutoDisableTime(m_world, 1.0);
}

CScene::~CScene() {
  // Geoms and bodies go before the space and world that hold them: ODE
  // destroys the geoms of a space with it, and a later destroy by their
  // owner would touch freed memory.
  while (!m_physics.empty()) m_physics.back()->detach_physics();
  dJointGroupDestroy(m_contact_group);
  m_fixed.reset();
  dSpaceDestroy(m_space);
  dWorldDestroy(m_world);
  release_children();
}

void CScene::release_children() {
  std::deque<INode*> children;
  children.swap(m_children);
  m_updatables.clear();
  m_updatables_filed.clear();
  m_renderables.clear();
  m_mouse_nodes.clear();
  m_device_resources.clear();
  m_capture_node = m_hover_node = nullptr;
  m_capture_handler = nullptr;
  m_mouse_focus_node = m_keyboard_focus_node = nullptr;
  m_mouse_focus = nullptr;
  m_keyboard_focus = nullptr;
  for (INode* child : children) {
    // A child that outlives the scene must not call into it.
    if (child->get_parent() == static_cast<INode*>(this)) child->set_parent(nullptr);
    child->Release();
  }
}

HRESULT CScene::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = static_cast<INode*>(this);
  } else if (is_equal_guid(riid, INodeGroup::iid()) || is_equal_guid(riid, IChangeListener::iid())) {
    *out = static_cast<IChangeListener*>(this);
  } else if (is_equal_guid(riid, IKeyboardHandler::iid())) {
    *out = static_cast<IKeyboardHandler*>(this);
  } else if (is_equal_guid(riid, ISceneMouseHandler::iid())) {
    *out = static_cast<ISceneMouseHandler*>(this);
  } else if (is_equal_guid(riid, IDeviceResource::iid())) {
    *out = static_cast<IDeviceResource*>(this);
  } else if (is_equal_guid(riid, IUpdatable::iid())) {
    *out = static_cast<IUpdatable*>(this);
  } else {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  return S_OK;
}

const DescriptorTable& CScene::inputs() {
  static const DescriptorTable table(
      nullptr, {value_port_entry("render_overlays", "render overlays", type_code::kBool)});
  return table;
}

const DescriptorTable& CScene::outputs() {
  static const DescriptorTable table(nullptr,
                                     {port_entry("scene", "output scene", make_interface_id(kScenePortType))});
  return table;
}

const DescriptorTable& CScene::attributes() {
  static const DescriptorTable table(
      nullptr,
      {HALVREN_ATTRIBUTE(CScene, m_gravity, "gravity", "gravity", type_code::kVector3),
       focus_entry<&CScene::m_mouse_focus_node>("mouse_focus", "mouse focus", ISceneMouseHandler::iid()),
       focus_entry<&CScene::m_keyboard_focus_node>("keyboard_focus", "keyboard focus", IKeyboardHandler::iid()),
       HALVREN_ATTRIBUTE(CScene, m_world_step, "world_step", "world step", type_code::kFloat)});
  return table;
}

void CScene::apply_attributes(uint32_t index) {
  const float gravity[3] = {m_gravity.x, m_gravity.y, m_gravity.z};
  if (std::isfinite(gravity[0]) && std::isfinite(gravity[1]) && std::isfinite(gravity[2])) {
    dWorldSetGravity(m_world, gravity[0], gravity[1], gravity[2]);
  } else {
    log_line() << "Scene #" << get_uid() << ": the gravity is not finite; the world keeps its previous gravity.";
  }
  if (index == kMouseFocus) m_mouse_focus = query<ISceneMouseHandler>(m_mouse_focus_node);
  if (index == kKeyboardFocus) m_keyboard_focus = query<IKeyboardHandler>(m_keyboard_focus_node);
}

// ---------------------------------------------------------------------------
// 2. Group
// ---------------------------------------------------------------------------

HRESULT CScene::add_child(INode* node) {
  if (!node) return E_POINTER;
  m_children.push_back(node);
  node->set_parent(static_cast<INode*>(this));
  node->AddRef();
  if (auto* renderable = query<IRenderable>(node)) m_renderables.push_back(renderable);
  if (query<ISceneMouseHandler>(node)) m_mouse_nodes.push_back(node);
  if (auto* updatable = query<IUpdatable>(node)) {
    if (m_updatables_filed.insert(updatable).second) m_updatables.push_back(updatable);
  }
  if (auto* device = query<IDeviceResource>(node)) m_device_resources.push_back(device);
  register_node(node);
  return S_OK;
}

void CScene::register_node(INode* node) {
  if (!node) return;
  if (auto* group = query<INodeGroup>(node)) {
    for (uint32_t i = 0; i < group->get_child_count(); ++i)
      if (INode* child = group->get_child(i)) register_node(child);
  }
  pass_register_node(this, node);
  if (g_class_registry.get_category(node->get_class_id().w3) == kLightCategory) {
    // A light registered twice (moved within the tree) is filed once: the
    // collection keeps one reference per entry and lets go of one per
    // removal.
    bool filed = false;
    for (uint32_t i = 0; i < m_lights.get_child_count() && !filed; ++i) filed = m_lights.get_child(i) == node;
    if (!filed) m_lights.add_child(node);
  }
}

void CScene::set_parent(INode* parent) {
  INode* before = get_parent();
  if (before == parent) return;
  pass_forget_subtree_uids(this, &m_lights);
  CNodeBase::set_parent(parent);
  pass_register_node(this, &m_lights);
}

bool CScene::is_within(INode* node, INode* ancestor) {
  uint32_t steps = 0;
  for (INode* at = node; at && steps < 100000; at = at->get_parent(), ++steps)
    if (at == ancestor) return true;
  return false;
}

void CScene::take_out_lights(INode* node) {
  std::vector<INode*> leaving;
  for (uint32_t i = 0; i < m_lights.get_child_count(); ++i)
    if (INode* light = m_lights.get_child(i); is_within(light, node)) leaving.push_back(light);
  for (INode* light : leaving) m_lights.remove_child(light);
}

void CScene::forget_subtree_uids(INode* node) {
  // Groups below the scene send this for the nodes they remove, and the
  // scene for its own children. It runs while the node is still in the
  // tree, so the walks up from its subtree reach it.
  if (node) {
    std::vector<CPhysicalObjectBase*> physics;
    for (CPhysicalObjectBase* object : m_physics)
      if (is_within(static_cast<INode*>(object), node)) physics.push_back(object);
    for (CPhysicalObjectBase* object : physics) object->detach_physics();
    take_out_lights(node);
    {
      BusyFlag::Scope busy(m_busy);
      if (is_within(m_capture_node, node)) {
        m_capture_node = nullptr;
        m_capture_handler = nullptr;
      }
    }
    if (is_within(m_hover_node, node)) m_hover_node = nullptr;
    if (is_within(m_mouse_focus_node, node)) {
      m_mouse_focus_node = nullptr;
      m_mouse_focus = nullptr;
    }
    if (is_within(m_keyboard_focus_node, node)) {
      m_keyboard_focus_node = nullptr;
      m_keyboard_focus = nullptr;
    }
  }
  pass_forget_subtree_uids(this, node);
}

void CScene::remove_child(INode* node) {
  auto child = std::find(m_children.begin(), m_children.end(), node);
  if (!node || child == m_children.end()) return;
  m_children.erase(child);
  if (auto* renderable = query<IRenderable>(node)) std::erase(m_renderables, renderable);
  if (auto* updatable = query<IUpdatable>(node); updatable && m_updatables_filed.erase(updatable))
    std::erase(m_updatables, updatable);
  if (auto* device = query<IDeviceResource>(node)) std::erase(m_device_resources, device);
  std::erase(m_mouse_nodes, node);

  forget_subtree_uids(node);
  if (node->get_parent() == static_cast<INode*>(this)) node->set_parent(nullptr);
  node->Release();
}

// ---------------------------------------------------------------------------
// 3. Drawing, change notices, device and keyboard forwarding
// ---------------------------------------------------------------------------

void CScene::render(CRenderContext* context) {
  if (!context) return;
  // A scene drawn inside another gives the outer scene its lights back.
  ILightSet* previous = context->get_current_object();
  context->set_current_object(static_cast<ILightSet*>(&m_lights));
  for (size_t i = 0; i < m_renderables.size(); ++i) m_renderables[i]->render(context);
  context->set_current_object(previous);
  if (IDirect3DDevice9* device = context->get_device()) device->SetRenderState(D3DRS_FOGENABLE, FALSE);
}

void CScene::set_mouse_capture(INode* node, bool on) {
  BusyFlag::Scope busy(m_busy);
  ISceneMouseHandler* handler = on ? query<ISceneMouseHandler>(node) : nullptr;
  m_capture_node = handler ? node : nullptr;
  m_capture_handler = handler;
}

bool CScene::child_changed(INode*, const Box3* bounds) {
  tell_consumers(bounds);
  return true;
}

void CScene::tell_consumers(const Box3* bounds) {
  BusyFlag::Scope busy(m_busy);
  if (OutputLinkArray* links = get_output_links(0)) {
    // A consumer may unlink itself while it hears the notice.
    const std::vector<OutputLink> records = links->records();
    for (const OutputLink& link : records)
      if (auto* listener = query<ISceneListener>(link.consumer))
        listener->scene_changed(static_cast<INode*>(this), 0, bounds);
  }
}

void CScene::prepare(CRenderContext* context) {
  for (size_t i = 0; i < m_device_resources.size(); ++i) m_device_resources[i]->prepare(context);
}
void CScene::release() {
  for (size_t i = 0; i < m_device_resources.size(); ++i) m_device_resources[i]->release();
}
void CScene::reserved() {
  for (size_t i = 0; i < m_device_resources.size(); ++i) m_device_resources[i]->reserved();
}

void CScene::key_down(uint32_t key, IKeyState* keys) {
  if (m_keyboard_focus) m_keyboard_focus->key_down(key, keys);
}
void CScene::character(uint32_t key, IKeyState* keys) {
  if (m_keyboard_focus) m_keyboard_focus->character(key, keys);
}
void CScene::key_up(uint32_t key, IKeyState* keys) {
  if (m_keyboard_focus) m_keyboard_focus->key_up(key, keys);
}

// ---------------------------------------------------------------------------
// 4. Update and physics
// ---------------------------------------------------------------------------

bool CScene::step(IFrameClock* clock) {
  const float fixed = clock ? clock->get_fixed_step() : 0.0f;
  bool changing = false;
  if (std::isfinite(fixed) && fixed > 0.0f) {
    dJointGroupEmpty(m_contact_group);
    m_collision_work.begin_step();
    {
      CollisionWork::Scope scope(m_collision_work);
      dSpaceCollide(m_space, this, &CScene::near_callback);
      collide_with_fixed();
    }
    dWorldQuickStep(m_world, fixed);
    disable_runaway_bodies();
    // Bodies never fall asleep, so one that is enabled moves on; this
    // also covers a body whose owner sits where no update reaches.
    changing = has_enabled_bodies();
  } else if (!m_bad_step_logged) {
    m_bad_step_logged = true;
    log_line() << "Scene #" << get_uid() << ": the fixed step " << fixed
               << " is not a number above 0; the physics does not step.";
  }
  // Every entry is updated, whatever the ones before it answered.
  for (size_t i = 0; i < m_updatables.size(); ++i)
    if (m_updatables[i]->update(clock)) changing = true;
  if (changing) tell_consumers(nullptr);
  return changing;
}

void CScene::post_update() {
  for (size_t i = 0; i < m_updatables.size(); ++i) m_updatables[i]->post_update();
}

void CScene::near_callback(void* data, dGeomID g1, dGeomID g2) { static_cast<CScene*>(data)->collide(g1, g2); }

void CScene::collide_with_fixed() {
  m_fixed->refresh(m_collision_work);
  if (m_fixed->count() == 0) return;
  // The hash space hands its shapes out in list order: reading them by
  // rising index walks the list once. Nothing here adds or removes one.
  const int n = dSpaceGetNumGeoms(m_space);
  for (int i = 0; i < n; ++i) {
    dGeomID moving = dSpaceGetGeom(m_space, i);
    if (!dGeomIsEnabled(moving)) continue;
    dReal aabb[6];
    dGeomGetAABB(moving, aabb);
    m_fixed->meeting(aabb, m_collision_work, [&](dGeomID fixed) { collide(moving, fixed); });
  }
}

void CScene::file_geom(dGeomID geom) {
  if (!geom) return;
  dSpaceID wanted = dGeomGetBody(geom) ? m_space : m_fixed->space();
  dSpaceID now = dGeomGetSpace(geom);
  if (now == wanted) return;
  if (now) dSpaceRemove(now, geom);
  dSpaceAdd(wanted, geom);
  if (now == m_fixed->space() || wanted == m_fixed->space()) m_fixed->changed();
}

void CScene::fixed_geom_changed(dGeomID geom) {
  if (m_fixed->holds(geom)) m_fixed->changed();
}

void CScene::collide(dGeomID g1, dGeomID g2) {
  m_collision_work.pair_offered();
  dBodyID b1 = dGeomGetBody(g1);
  dBodyID b2 = dGeomGetBody(g2);
  // Joints attached to no body do nothing; two fixed shapes need no test.
  if (!b1 && !b2) return;
  // A step that made all its contacts skips the rest before it walks the
  // bodies' joints, which it has filled.
  if (m_collision_work.pair_without_room()) {
    note_no_room();
    return;
  }
  if (b1 && b2 && dAreConnectedExcluding(b1, b2, dJointTypeContact)) return;
  // The step's bounds decide how the pair collides, if at all.
  const CollisionWork::PairResult pair = m_collision_work.collide(g1, g2, static_cast<int>(kContactCount),
                                                                  &m_contacts[0].geom, sizeof(dContact));
  if (pair.stood_in) note_stand_in(g1, g2, pair);
  const int n = pair.contacts;
  if (n <= 0) return;
  // The owners are asked only for pairs that touch (boxes that overlap
  // need not).
  auto* u1 = static_cast<IUnknown*>(dGeomGetData(g1));
  auto* u2 = static_cast<IUnknown*>(dGeomGetData(g2));
  IPhysicalObject* o1 = nullptr;
  IPhysicalObject* o2 = nullptr;
  void* out = nullptr;
  if (u1 && u1->QueryInterface(IPhysicalObject::iid(), &out) == S_OK) o1 = static_cast<IPhysicalObject*>(out);
  if (u2 && u2->QueryInterface(IPhysicalObject::iid(), &out) == S_OK) o2 = static_cast<IPhysicalObject*>(out);
  // Every record the collision filled gets the same surface: friction is
  // the product of both objects' (an object that does not answer counts 1).
  const float friction = (o1 ? o1->get_friction() : 1.0f) * (o2 ? o2->get_friction() : 1.0f);
  for (int i = 0; i < n; ++i) {
    dSurfaceParameters& surface = m_contacts[i].surface;
    surface.mode = dContactBounce | dContactSoftCFM;
    surface.mu = friction;
    surface.mu2 = friction;
    surface.bounce = 0.1;
    surface.bounce_vel = 0.1;
    surface.soft_cfm = 1e-7;
  }
  if (o1) o1->on_contacts(u2, m_contacts, static_cast<uint32_t>(n));
  if (o2) o2->on_contacts(u1, m_contacts, static_cast<uint32_t>(n));
  for (int i = 0; i < n; ++i) {
    dJointID joint = dJointCreateContact(m_world, m_contact_group, &m_contacts[i]);
    dJointAttach(joint, b1, b2);
  }
}

namespace {
// A few pairs are named one by one; a document that makes many says so
// once more and stops there.
constexpr size_t kPairsNamed = 8;

std::string geom_in_words(dGeomID geom) {
  void* out = nullptr;
  auto* unknown = static_cast<IUnknown*>(dGeomGetData(geom));
  if (!unknown || unknown->QueryInterface(INode::iid(), &out) != S_OK || !out) return "a shape of no node";
  return node_in_words(static_cast<INode*>(out));
}
}  // namespace

void CScene::note_stand_in(dGeomID g1, dGeomID g2, const CollisionWork::PairResult& pair) {
  const bool whole = pair.past_a_whole_step;
  if (!whole && m_step_budget_noticed) return;
  std::pair<const void*, const void*> key;
  if (whole) {
    key = std::minmax<const void*>(dGeomGetData(g1), dGeomGetData(g2));
    if (m_noticed_pairs.count(key)) return;
    if (m_noticed_pairs.size() >= kPairsNamed) {
      if (!m_more_pairs_noticed)
        report_notice(
            "Physics: more pairs of triangle meshes collide through their bounding boxes; they are not "
            "named one by one.");
      m_more_pairs_noticed = true;
      return;
    }
  }
  // The step stops counting a pair where it no longer fits; the notice,
  // said once, gives the pair's whole count.
  uint64_t tests = pair.tests;
  bool exact = pair.tests_exact;
  if (!exact) m_collision_work.count_for_notice(g1, g2, &tests, &exact);
  const std::string count =
      !exact && tests == 0 ? "an uncounted number" : (exact ? "" : "at least ") + std::to_string(tests);
  const std::string budget = std::to_string(m_collision_work.step_tests());
  const std::string names = geom_in_words(g1) + " and " + geom_in_words(g2);
  if (!whole) {
    m_step_budget_noticed = true;
    report_notice("Physics: the collisions of one step would take more than " + budget + " triangle tests; " +
                  names + " would take " + count + " of them where " + std::to_string(pair.tests_left) +
                  " were left, so they, and the pairs after them in such steps, collide through the bounding "
                  "boxes of their triangle meshes.");
    return;
  }
  m_noticed_pairs.insert(key);
  // A pair of few triangle tests may still take too many box tests to
  // count them.
  const std::string past = exact && tests <= m_collision_work.step_tests()
                               ? ", and more box tests to count them than a step may take"
                               : ", past the " + budget + " a step may take";
  report_notice("Physics: " + names + " would take " + count + " triangle tests to collide" + past +
                "; while that holds, they collide through the bounding boxes of their triangle meshes.");
}

void CScene::note_no_room() {
  if (m_no_room_noticed) return;
  m_no_room_noticed = true;
  report_notice(
      "Physics: the shapes of one step touch in more than " +
      std::to_string(collision_limits::kStepContacts) +
      " contacts, the most a step makes; the pairs past them pass through each other in such steps.");
}

void CScene::disable_runaway_bodies() {
  for (size_t i = 0; i < m_bodies.size(); ++i) {
    dBodyID body = m_bodies[i];
    assert(body == m_physics[i]->get_body());
    if (!body) continue;
    // The position first: the pull reads it next anyway, while the enabled
    // flag lies elsewhere in the body and matters only for a body out of
    // range.
    const dReal* p = dBodyGetPosition(body);
    bool ok = true;
    for (int k = 0; k < 3 && ok; ++k) ok = std::isfinite(p[k]) && std::fabs(p[k]) < kPhysicsLimit;
    if (ok || !dBodyIsEnabled(body)) continue;
    dBodyDisable(body);
    for (dGeomID geom = dBodyGetFirstGeom(body); geom; geom = dBodyGetNextGeom(geom)) dGeomDisable(geom);
    log_line() << "Physics: " << node_in_words(static_cast<INode*>(m_physics[i]))
               << " left the range the physics can take (1e8) and is stopped.";
  }
}

bool CScene::has_enabled_bodies() const {
  for (dBodyID body : m_bodies)
    if (body && dBodyIsEnabled(body)) return true;
  return false;
}

void CScene::register_physics(CPhysicalObjectBase* object) {
  if (object && m_physics_filed.insert(object).second) {
    m_physics.push_back(object);
    m_bodies.push_back(object->get_body());
  }
}

void CScene::unregister_physics(CPhysicalObjectBase* object) {
  if (!m_physics_filed.erase(object)) return;
  // Filed once; most often the last one filed (the scene's teardown takes
  // them from the back).
  for (size_t i = m_physics.size(); i-- > 0;) {
    if (m_physics[i] != object) continue;
    m_physics.erase(m_physics.begin() + static_cast<std::ptrdiff_t>(i));
    m_bodies.erase(m_bodies.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
}

void CScene::body_changed(CPhysicalObjectBase* object) {
  // The object that just made its body is most often the last registered.
  for (size_t i = m_physics.size(); i-- > 0;)
    if (m_physics[i] == object) {
      m_bodies[i] = object->get_body();
      break;
    }
}

// ---------------------------------------------------------------------------
// 5. Mouse
// ---------------------------------------------------------------------------

INode* CScene::pick(const Ray& ray, float* distance) {
  INode* best = nullptr;
  float best_distance = kFarthestPick;
  float hit_distance = -kFarthestPick;
  for (size_t i = 0; i < m_mouse_nodes.size(); ++i) {
    ISceneMouseHandler* handler = query<ISceneMouseHandler>(m_mouse_nodes[i]);
    if (handler && handler->hit_test(ray, &hit_distance) && hit_distance < best_distance) {
      best = m_mouse_nodes[i];
      best_distance = hit_distance;
    }
  }
  if (distance) *distance = best_distance;
  return best;
}

bool CScene::hit_test(const Ray& ray, float* distance) {
  float nearest = kFarthestPick;
  INode* best = pick(ray, &nearest);
  if (best && distance) *distance = nearest;
  return best != nullptr;
}

bool CScene::hit_test(const Ray& ray) {
  for (size_t i = 0; i < m_mouse_nodes.size(); ++i)
    if (ISceneMouseHandler* handler = query<ISceneMouseHandler>(m_mouse_nodes[i]); handler && handler->hit_test(ray))
      return true;
  return false;
}

HRESULT CScene::on_move(SceneMouseEvent* event) {
  if (!event) return E_POINTER;
  if (m_capture_handler) return m_capture_handler->on_move(event);
  INode* best = pick(*event->get_ray(), &m_hover_distance);
  if (!best) {
    if (ISceneMouseHandler* old = query<ISceneMouseHandler>(m_hover_node)) old->on_leave(event);
    m_hover_node = nullptr;
    return S_OK;
  }
  ISceneMouseHandler* handler = query<ISceneMouseHandler>(best);
  if (!handler) return E_QUERY_NOINTERFACE;
  if (best != m_hover_node) {
    event->set_hit_distance(m_hover_distance);
    if (ISceneMouseHandler* old = query<ISceneMouseHandler>(m_hover_node)) old->on_leave(event);
    m_hover_node = best;
    handler->on_enter(event);
  }
  return handler->on_move(event);
}

template <typename Call>
HRESULT CScene::route(SceneMouseEvent* event, bool set_distance, Call call) {
  if (!event) return E_POINTER;
  if (m_capture_handler) return call(m_capture_handler, event);
  if (!m_hover_node) return S_OK;
  void* out = nullptr;
  HRESULT result = m_hover_node->QueryInterface(ISceneMouseHandler::iid(), &out);
  if (result != S_OK || !out) return result;
  if (set_distance) event->set_hit_distance(m_hover_distance);
  return call(static_cast<ISceneMouseHandler*>(out), event);
}

HRESULT CScene::on_button_down(SceneMouseEvent* event) {
  return route(event, true, [](ISceneMouseHandler* h, SceneMouseEvent* e) { return h->on_button_down(e); });
}
HRESULT CScene::on_wheel(SceneMouseEvent* event) {
  return route(event, true, [](ISceneMouseHandler* h, SceneMouseEvent* e) { return h->on_wheel(e); });
}
HRESULT CScene::on_button_up(SceneMouseEvent* event) {
  return route(event, true, [](ISceneMouseHandler* h, SceneMouseEvent* e) { return h->on_button_up(e); });
}
HRESULT CScene::on_click(SceneMouseEvent* event) {
  return route(event, true, [](ISceneMouseHandler* h, SceneMouseEvent* e) { return h->on_click(e); });
}
HRESULT CScene::on_double_click(SceneMouseEvent* event) {
  return route(event, true, [](ISceneMouseHandler* h, SceneMouseEvent* e) { return h->on_double_click(e); });
}
HRESULT CScene::on_drag(SceneMouseEvent* event) {
  return route(event, false, [](ISceneMouseHandler* h, SceneMouseEvent* e) { return h->on_drag(e); });
}

INode* create_scene() { return new CScene; }
