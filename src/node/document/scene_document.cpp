// Sections:
//   1. Construction and teardown
//   2. IUnknown and INode
//   3. INodeGroup
//   4. Update and device fan-out, IDocument
//   5. UID registration and lookups
//   6. Overlays and the default view
//   7. Helpers
#include "node/document/scene_document.h"

#include <algorithm>
#include <cstring>

#include "node/document/binary_scene.h"
#include "node/document/file_references.h"
#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/util/user_report.h"

namespace {

template <typename T>
T* query(INode* node, const GUID& iid) {
  void* out = nullptr;
  if (!node || node->QueryInterface(iid, &out) != S_OK) return nullptr;
  return static_cast<T*>(out);
}

template <typename T>
void erase_all(std::vector<T>& list, T entry) {
  list.erase(std::remove(list.begin(), list.end(), entry), list.end());
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Construction and teardown
// ---------------------------------------------------------------------------

CSceneDocument::CSceneDocument() {
  m_src_link.source_output = 0;
  m_base_link.source_output = 0;
  m_overlays_link.source_output = 0;
  m_list.set_group(this);
}

CSceneDocument::~CSceneDocument() { tear_down(); }

void CSceneDocument::tear_down() {
  m_tearing_down = true;
  // Cut every link of the tree first, while all its nodes are alive, so no
  // node that outlives the document keeps a record of one that goes.
  if (INodeIterator* it = make_node_iterator(this)) {
    for (; it->is_valid(); it->advance()) disconnect_node(it->get_current());
    it->Release();
  }
  m_list.set_group(nullptr);
  m_view = nullptr;
  m_view_node = nullptr;
  m_updatables.clear();
  m_device_resources.clear();
  m_materials.clear();
  m_uids.clear();
  std::deque<INode*> children;
  children.swap(m_children);
  for (INode* child : children) {
    if (child->get_parent() == static_cast<INode*>(this)) child->set_parent(nullptr);
    child->Release();
  }
}

// ---------------------------------------------------------------------------
// 2. IUnknown and INode
// ---------------------------------------------------------------------------

HRESULT CSceneDocument::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = static_cast<INode*>(this);
  } else if (is_equal_guid(riid, INodeGroup::iid())) {
    *out = static_cast<INodeGroup*>(this);
  } else if (is_equal_guid(riid, IUpdatable::iid())) {
    *out = static_cast<IUpdatable*>(this);
  } else if (is_equal_guid(riid, IDeviceResource::iid())) {
    *out = static_cast<IDeviceResource*>(this);
  } else if (is_equal_guid(riid, IDocument::iid())) {
    *out = static_cast<IDocument*>(this);
  } else {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  return S_OK;
}

const DescriptorTable& CSceneDocument::inputs() {
  static const DescriptorTable table(
      nullptr, {
                   value_port_entry("src", "source", type_code::kString),
                   value_port_entry("base", "base", type_code::kString),
                   value_port_entry("render_overlays", "render overlays", type_code::kBool),
               });
  return table;
}

InputLink* CSceneDocument::get_input_storage(uint32_t input) {
  switch (input) {
    case 0:
      return &m_src_link;
    case 1:
      return &m_base_link;
    case 2:
      return &m_overlays_link;
    default:
      return nullptr;
  }
}

IUnknown* CSceneDocument::get_input_value(uint32_t input) {
  switch (input) {
    case 0:
      return &m_src;
    case 1:
      return &m_base;
    case 2:
      return &m_render_overlays;
    default:
      return nullptr;
  }
}

void* CSceneDocument::get_output(uint32_t output) {
  return output == 0 ? static_cast<IList*>(&m_list) : nullptr;
}

void CSceneDocument::read_binary(FILE* file) { read_binary_scene(this, file); }

void CSceneDocument::set_name(const char* name) {
  CTableNode::set_name(name);
  m_own_name = name != nullptr;
}

void CSceneDocument::set_path_name(const char* path) {
  CTableNode::set_name(path);
  m_own_name = false;
}

// ---------------------------------------------------------------------------
// 3. INodeGroup
// ---------------------------------------------------------------------------

void CSceneDocument::request_triple_a(uint32_t a, uint32_t b, uint32_t c) {
  pass_request_triple_a(this, a, b, c);
}

void CSceneDocument::request_triple_b(uint32_t a, uint32_t b, uint32_t c) {
  pass_request_triple_b(this, a, b, c);
}

void CSceneDocument::request_single(INode*) { m_list.notify_inserted(); }

HRESULT CSceneDocument::add_child(INode* node) {
  // The document as its own child would make every walk of the tree endless.
  if (!node || node == static_cast<INode*>(this) || m_tearing_down) return E_INVALIDARG;
  m_children.push_back(node);
  node->set_parent(this);
  node->AddRef();

  if (void* material = nullptr; node->QueryInterface(material_interface_id(), &material) == S_OK && material)
    m_materials.push_back(material);
  if (auto* updatable = query<IUpdatable>(node, IUpdatable::iid())) m_updatables.push_back(updatable);
  if (auto* resource = query<IDeviceResource>(node, IDeviceResource::iid()))
    m_device_resources.push_back(resource);
  if (!m_view) {
    if (auto* view = query<IView>(node, IView::iid())) {
      m_view = view;
      m_view_node = node;
    }
  }
  register_uid(node);
  return S_OK;
}

void CSceneDocument::remove_child(INode* node) {
  if (!node || m_tearing_down) return;
  auto it = std::find(m_children.begin(), m_children.end(), node);
  // A node that is not a child holds no reference of the document.
  if (it == m_children.end()) return;
  m_children.erase(it);

  if (void* material = nullptr; node->QueryInterface(material_interface_id(), &material) == S_OK && material)
    erase_all(m_materials, material);
  if (auto* updatable = query<IUpdatable>(node, IUpdatable::iid())) erase_all(m_updatables, updatable);
  if (auto* resource = query<IDeviceResource>(node, IDeviceResource::iid()))
    erase_all(m_device_resources, resource);

  // The map and the view must not go on naming a node the document may be
  // about to free.
  forget_subtree(node);
  if (node->get_parent() == static_cast<INode*>(this)) node->set_parent(nullptr);
  if (m_view_node == node) {
    m_view = nullptr;
    m_view_node = nullptr;
  }
  // Cached sub-lists are filed by child index, which has just changed.
  m_list.notify_removed();
  node->Release();
}

INode* CSceneDocument::get_child(uint32_t index) {
  return index < m_children.size() ? m_children[index] : nullptr;
}

void CSceneDocument::forget_subtree_uids(INode* node) {
  if (node && !m_tearing_down) forget_subtree(node);
}

// Erases the map entries of the node and of its subtree, each only where the
// entry names that very node.
void CSceneDocument::forget_subtree(INode* node) {
  auto forget = [this](INode* n) {
    auto found = m_uids.find(n->get_uid());
    if (found != m_uids.end() && found->second == n) m_uids.erase(found);
  };
  forget(node);
  if (INodeIterator* it = make_node_iterator(node_group_of(node))) {
    for (; it->is_valid(); it->advance()) forget(it->get_current());
    it->Release();
  }
}

// ---------------------------------------------------------------------------
// 4. Update and device fan-out, IDocument
// ---------------------------------------------------------------------------

// By index, so an entry that changes the lists while it is called does not
// invalidate the walk.
bool CSceneDocument::update(IFrameClock* clock) {
  // Every entry is updated, whatever the ones before it answered.
  bool changing = false;
  for (size_t i = 0; i < m_updatables.size(); ++i)
    if (m_updatables[i]->update(clock)) changing = true;
  return changing;
}

void CSceneDocument::post_update() {
  for (size_t i = 0; i < m_updatables.size(); ++i) m_updatables[i]->post_update();
}

void CSceneDocument::prepare(CRenderContext* context) {
  for (size_t i = 0; i < m_device_resources.size(); ++i) m_device_resources[i]->prepare(context);
}

void CSceneDocument::release() {
  for (size_t i = 0; i < m_device_resources.size(); ++i) m_device_resources[i]->release();
}

void CSceneDocument::reserved() {
  for (size_t i = 0; i < m_device_resources.size(); ++i) m_device_resources[i]->reserved();
}

void CSceneDocument::set_origin_base(const char* base) {
  m_origin = base ? base : "";
  set_base(base);
}

void CSceneDocument::set_base(const char* base) {
  std::string text = base ? base : "";
  // A document read from a URL takes every base its nodes give (a base
  // redirect) as a name resolved against its own URL: one that would lead
  // to this computer's files leaves the base at the document's URL.
  if (is_url_base(m_origin)) {
    if (!text.empty() && !is_url_base(join_reference(m_origin, text))) {
      const char* name = get_name();
      report_notice(std::string("Document ") + (name ? name : "") + ": the base " + text +
                    " would lead to files on this computer, which a document read from a URL never "
                    "reads; its names stay under " +
                    m_origin + ".");
    }
    text = join_base(m_origin, text);
  }
  m_base.set_from_pointer(&text);
}

// ---------------------------------------------------------------------------
// 5. UID registration and lookups
// ---------------------------------------------------------------------------

void CSceneDocument::register_uid(INode* node) {
  if (!node || m_tearing_down) return;
  // The subtree in pre-order, with an explicit stack so a deep tree cannot
  // exhaust the call stack.
  struct Level {
    INodeGroup* group;
    uint32_t next;
  };
  std::vector<Level> stack;
  INode* current = node;
  for (;;) {
    if (current) {
      m_list.notify_removed();
      const auto [entry, added] = m_uids.emplace(current->get_uid(), current);
      if (!added && entry->second != current && given_twice(current->get_uid()))
        report_duplicate_uid(entry->second, current);
      m_list.notify_removed();
      if (is_equal_guid(current->get_class_id(), make_class_id(default_view::kBaseRedirectClassKey))) {
        std::string base;
        if (get_input_string(current, 0, &base)) set_base(base.c_str());
      }
      if (INodeGroup* group = node_group_of(current)) stack.push_back(Level{group, 0});
    }
    if (stack.empty()) return;
    Level& top = stack.back();
    if (top.next >= top.group->get_child_count()) {
      stack.pop_back();
      current = nullptr;
      continue;
    }
    current = top.group->get_child(top.next++);
  }
}

void CSceneDocument::note_uid_from_text(uint32_t uid) {
  if (uid != 0) ++m_text_uids[uid];
}

bool CSceneDocument::given_twice(uint32_t uid) const {
  const auto it = m_text_uids.find(uid);
  return it != m_text_uids.end() && it->second > 1;
}

// Links name nodes by UID, so a second node given a UID is one that links
// cannot reach, neither from another node nor, in either form of document,
// from its own record or element: the document keeps the first, and says
// so.
void CSceneDocument::report_duplicate_uid(INode* first, INode* other) {
  if (m_duplicate_uids > kDuplicateUidReports) return;
  const std::string document = std::string("Document ") + get_name() + ": ";
  if (++m_duplicate_uids > kDuplicateUidReports) {
    report_notice(document + "further nodes with a UID taken already are not reported.");
    return;
  }
  const std::string uid = std::to_string(first->get_uid());
  report_notice(document + "two nodes have the UID " + uid + ", " + node_class_and_name(first) + " and " +
                node_class_and_name(other) + "; links from and to " + uid + " reach only the first, " +
                node_class_and_name(first) + ".");
}

INode* CSceneDocument::find_node_by_uid(uint32_t uid) const {
  auto it = m_uids.find(uid);
  return it == m_uids.end() ? nullptr : it->second;
}

void CSceneDocument::change_uid(INode* node, uint32_t uid) {
  if (!node) return;
  const auto old = m_uids.find(node->get_uid());
  if (old != m_uids.end() && old->second == node) m_uids.erase(old);
  node->set_uid(uid);
  m_uids.emplace(uid, node);
}

INodeIterator* CSceneDocument::find_first_with_interface(const GUID& iid) {
  return make_node_iterator(this, NodeFilter::kInterface, iid);
}

INodeIterator* CSceneDocument::find_first_of_class(const GUID& class_id) {
  return make_node_iterator(this, NodeFilter::kClass, class_id);
}

// ---------------------------------------------------------------------------
// 6. Overlays and the default view
// ---------------------------------------------------------------------------

void CSceneDocument::toggle_render_overlays() {
  bool enabled = !m_render_overlays.get();
  m_render_overlays.set_from_pointer(&enabled);
  INodeIterator* it = make_node_iterator(this);
  if (!it) return;
  for (; it->is_valid(); it->advance()) {
    if (auto* overlay = query<IOverlaySwitch>(it->get_current(), IOverlaySwitch::iid()))
      overlay->set_overlay_enabled(enabled);
  }
  it->Release();
}

namespace {
// The first node of the walk, or null; releases the iterator.
INode* first_of(INodeIterator* it) {
  if (!it) return nullptr;
  INode* node = it->get_current();
  it->Release();
  return node;
}
}  // namespace

void CSceneDocument::create_default_view() {
  INode* view = g_class_registry.create_by_key(default_view::kViewClassKey);
  if (!view) {
    log_line() << "Failed to create the default view: class " << default_view::kViewClassKey
               << " is not registered.";
    return;
  }
  view->AddRef();
  view->set_uid(default_view::kViewUid);

  PortHandle port = find_input_port_by_key(view, "background_colour");
  auto* view_base = dynamic_cast<CNodeBase*>(view);
  if (port && view_base) {
    if (IColourValue* colour =
            query_value_interface<type_code::kColour>(view_base->get_input_value(port->get_index()))) {
      StoredColour grey{};
      grey.r = grey.g = grey.b = 0.5f;
      grey.a = 1.0f;
      colour->set_from_pointer(&grey);
    }
  }

  INode* camera = first_of(find_first_with_interface(ICamera::iid()));
  if (!camera) {
    camera = g_class_registry.create_by_key(default_view::kCameraClassKey);
    if (camera) {
      camera->set_uid(default_view::kCameraUid);
      add_child(camera);
    } else {
      log_line() << "Failed to create a camera for the default view: class " << default_view::kCameraClassKey
                 << " is not registered.";
    }
  }
  if (camera) camera->connect_output(0, view, 1);

  if (INode* scene = first_of(find_first_of_class(make_class_id(default_view::kSceneClassKey))))
    scene->connect_output(0, view, 0);

  add_child(view);
  view->Release();
}

// ---------------------------------------------------------------------------
// 7. Helpers
// ---------------------------------------------------------------------------

bool get_input_string(INode* node, uint32_t input, std::string* out) {
  auto* base = dynamic_cast<CNodeBase*>(node);
  if (!base || input >= node->get_input_count()) return false;
  IStringValue* value = query_value_interface<type_code::kString>(base->get_input_value(input));
  if (!value) return false;
  if (out) *out = *value->value_address();
  return true;
}

PortHandle find_input_port_by_key(INode* node, const char* key) {
  if (!node || !key) return nullptr;
  uint32_t count = node->get_input_count();
  for (uint32_t i = 0; i < count; ++i) {
    PortHandle port = input_port(node, i);
    if (port && std::strcmp(port->get_key(), key) == 0) return port;
  }
  return nullptr;
}
