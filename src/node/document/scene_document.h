// CSceneDocument: the root node of everything read from one scene file.
//
// Its children are the top-level nodes of the file; through their groups it
// reaches every node. It keeps the map from UID to node that the readers
// resolve links with, the base directory against which resource names are
// resolved, the children sorted by interface (updatables, device resources,
// materials) so per-frame updates and device events reach them, and the
// first view among its children, which the shell shows.
//
// Ownership: the document holds one reference on each child. Releasing its
// last reference cuts every link of its tree (disconnect_node), detaches the
// children from it and releases them.
//
//   auto* document = new CSceneDocument;
//   document->AddRef();
//   document->add_child(scene);            // registers the scene's subtree
//   INode* node = document->find_node_by_uid(12);
//   document->Release();
//
// Index
//   - CSceneDocument: node, group, update and device fan-out, document
//   - helpers: get_input_string, find_input_port_by_key
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "node/document/document_interface.h"
#include "node/node_iterator.h"
#include "node/node_list.h"
#include "node/scene_interfaces.h"
#include "node/table_node.h"
#include "node/values/value_objects.h"

// Class keys and UIDs the document's default view relies on.
namespace default_view {
constexpr uint32_t kViewClassKey = 8974323;  // C3DView
constexpr uint32_t kCameraClassKey = 13;     // CCamera
constexpr uint32_t kSceneClassKey = 256;     // CScene
constexpr uint32_t kBaseRedirectClassKey = 524123;
constexpr uint32_t kViewUid = 93512323;
constexpr uint32_t kCameraUid = 151225123;
}  // namespace default_view

class CSceneDocument : public CTableNode,
                       public INodeGroup,
                       public IUpdatable,
                       public IDeviceResource,
                       public IDocument {
 public:
  CSceneDocument();
  ~CSceneDocument() override;

  // IUnknown: IUnknown and INode give the document; INodeGroup, IUpdatable,
  // IDeviceResource and IDocument give those interfaces. No reference is
  // added.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  // INode: inputs "src", "base" (strings) and "render_overlays" (bool); no
  // outputs, but get_output(0) is the list view's IList. Reading binary is
  // the binary scene reader; writing binary and connecting outputs do
  // nothing.
  const GUID& get_class_id() override { return scene_document_class_id(); }
  const char* get_class_name() override { return "CSceneDocument"; }
  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override;
  IUnknown* get_input_value(uint32_t input) override;
  void* get_output(uint32_t output) override;
  void connect_output(uint32_t, INode*, uint32_t) override {}
  void disconnect_output(uint32_t, INode*) override {}
  void write_binary(FILE*) override {}
  void read_binary(FILE* file) override;
  // A name set here is the document's own: the XML writer keeps it in the
  // root element. set_path_name names a document that has none by the path
  // it was read from (shown, never written).
  void set_name(const char* name) override;
  void set_path_name(const char* path);
  bool has_own_name() const { return m_own_name; }

  // INodeGroup
  void request_triple_a(uint32_t a, uint32_t b, uint32_t c) override;
  void request_triple_b(uint32_t a, uint32_t b, uint32_t c) override;
  void register_node(INode* node) override { register_uid(node); }
  // Tells the list view that items were inserted.
  void request_single(INode* node) override;
  HRESULT add_child(INode* node) override;
  void remove_child(INode* node) override;
  // Drops the UID entries of the node and its subtree that still name
  // those nodes; groups anywhere in the tree send it when they remove a
  // child.
  void forget_subtree_uids(INode* node) override;
  uint32_t get_child_count() override { return static_cast<uint32_t>(m_children.size()); }
  INode* get_child(uint32_t index) override;

  // IUpdatable and IDeviceResource: each call goes to every entry of the
  // list, in list order. update answers true when any entry did.
  bool update(IFrameClock* clock) override;
  void post_update() override;
  void prepare(CRenderContext* context) override;
  void release() override;
  void reserved() override;

  // IDocument. Once the document has an origin that is a URL, every base
  // set is resolved against it as a name the document holds (join_base,
  // file_references.h), so that no base redirect of a server's document
  // leads to this computer's files; a base that would is refused with a
  // notice, and the origin stays the base.
  void set_base(const char* base) override;
  // The base of the place the document was read from (its directory, or
  // its URL's): the readers set it before any node is added.
  void set_origin_base(const char* base);
  const std::string& origin_base() const { return m_origin; }
  const char* get_base() override { return m_base.get().c_str(); }

  // Files the node and its subtree under their UIDs (a UID taken already
  // keeps its first node; when the document's own text gave that UID to
  // both, the log and the "Errors" page name the UID, both nodes and the
  // one links to it reach); a CBaseRedirect's text becomes the base
  // directory.
  void register_uid(INode* node);
  // The readers call this for each node whose UID the file gives (an XML
  // "id", a binary record's UID), before the node is added. UID 0 ("none")
  // is not counted. UIDs the program gives its own nodes (a scene's light
  // collection, the default view and camera, the binary reader's scene)
  // never come through here, so they are never reported as taken twice.
  void note_uid_from_text(uint32_t uid);
  // A document reports this many duplicate UIDs, then says that it stops.
  static constexpr uint32_t kDuplicateUidReports = 20;
  // The node registered under the UID, or null.
  INode* find_node_by_uid(uint32_t uid) const;
  // Gives a node another UID and files it under that one alone: its entry
  // under the old UID goes, when the old UID named it. Its subtree is not
  // walked.
  void change_uid(INode* node, uint32_t uid);
  // The first child added that answers IView, or null (not owned).
  IView* get_view() const { return m_view; }
  INode* get_view_node() const { return m_view_node; }
  // Inverts "render_overlays" and passes the new value to every node of the
  // tree that answers IOverlaySwitch.
  void toggle_render_overlays();
  bool get_render_overlays() const { return m_render_overlays.get(); }
  // New iterators over the document's tree, at the first match; the caller
  // releases them.
  INodeIterator* find_first_with_interface(const GUID& iid);
  INodeIterator* find_first_of_class(const GUID& class_id);
  // A C3DView (UID 93512323) linked to the first camera of the tree (or to
  // a new camera, UID 151225123, added as a child) and to the first scene,
  // added as a child. Classes are created through the registry by key.
  void create_default_view();

  CNodeGroupToIList& list_view() { return m_list; }
  // The lists filed by add_child (interface pointers, not owned).
  const std::vector<IUpdatable*>& updatables() const { return m_updatables; }
  const std::vector<IDeviceResource*>& device_resources() const { return m_device_resources; }
  const std::vector<void*>& materials() const { return m_materials; }
  const std::unordered_map<uint32_t, INode*>& uid_map() const { return m_uids; }

 private:
  void forget_subtree(INode* node);
  void tear_down();
  void report_duplicate_uid(INode* first, INode* other);
  // True when the file gave the UID to more than one node.
  bool given_twice(uint32_t uid) const;

  InputLink m_src_link;
  InputLink m_base_link;
  InputLink m_overlays_link;
  TValueObject<type_code::kString> m_src{this};
  TValueObject<type_code::kString> m_base{this};
  TValueObject<type_code::kBool> m_render_overlays{this, true};

  CNodeGroupToIList m_list{this};
  std::unordered_map<uint32_t, INode*> m_uids;
  std::deque<INode*> m_children;
  IView* m_view = nullptr;
  INode* m_view_node = nullptr;
  std::vector<IDeviceResource*> m_device_resources;
  std::vector<void*> m_materials;
  std::vector<IUpdatable*> m_updatables;
  std::string m_origin;
  bool m_tearing_down = false;
  bool m_own_name = false;
  uint32_t m_duplicate_uids = 0;
  // How many nodes the file gave each UID (note_uid_from_text).
  std::unordered_map<uint32_t, uint32_t> m_text_uids;
};

// When input i of the node has a value object that answers IStringValue,
// copies its text to out and returns true; otherwise false.
bool get_input_string(INode* node, uint32_t input, std::string* out);

// The node's input port whose key equals the text exactly (letter case
// significant), or null.
PortHandle find_input_port_by_key(INode* node, const char* key);
