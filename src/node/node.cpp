/*
 * Implements the shared node plumbing: helpers that pass group requests and change notices one
 * level up to a node's parent, the query helpers that node classes answer QueryInterface with, the
 * base binary record of identity word and name, and CNodeBase's defaults. Passing goes through
 * parent_group_of, which asks the parent for INodeGroup, so each helper does nothing for a node
 * without a parent or whose parent is no group. CNodeBase keeps refused link texts in one
 * process-wide map guarded by a mutex, touched only by nodes that have kept one, and its Release
 * disconnects a node before deleting it.
 */
#include "node/node.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "node/util/file_helpers.h"
#include "node/util/user_report.h"
#include "node/ports.h"

namespace {
// Starts at 1, so identities given by CNodeBase differ from the 0 written for other nodes until
// the counter wraps; relaxed order is enough because fetch_add alone makes each fetched value
// distinct.
std::atomic<uint32_t> g_next_identity{1};

void write_u32_le(FILE* file, uint32_t value) {
  // Least significant byte first whatever the host's byte order: 0x01020304 is written as 04 03 02
  // 01.
  unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  std::fwrite(bytes, 1, 4, file);
}
}  // namespace

// ---------------------------------------------------------------------------
// Groups and change notices
// ---------------------------------------------------------------------------

INodeGroup* parent_group_of(INode* group_node) {
  if (!group_node) return nullptr;
  INode* parent = group_node->get_parent();
  if (!parent) return nullptr;
  void* group = nullptr;
  // A parent that does not answer S_OK for INodeGroup stops the pass here, and the helper's caller
  // then does nothing.
  if (parent->QueryInterface(INodeGroup::iid(), &group) != S_OK) return nullptr;
  return static_cast<INodeGroup*>(group);
}

// Each pass helper forwards one level only; the parent group's own implementation decides whether
// to pass the call further, which is how a request climbs to its final receiver.
void pass_request_triple_a(INode* group_node, uint32_t a, uint32_t b, uint32_t c) {
  if (INodeGroup* group = parent_group_of(group_node)) group->request_triple_a(a, b, c);
}

void pass_request_triple_b(INode* group_node, uint32_t a, uint32_t b, uint32_t c) {
  if (INodeGroup* group = parent_group_of(group_node)) group->request_triple_b(a, b, c);
}

void pass_register_node(INode* group_node, INode* node) {
  if (INodeGroup* group = parent_group_of(group_node)) group->register_node(node);
}

void pass_request_single(INode* group_node, INode* node) {
  if (INodeGroup* group = parent_group_of(group_node)) group->request_single(node);
}

void pass_forget_subtree_uids(INode* group_node, INode* node) {
  if (INodeGroup* group = parent_group_of(group_node)) group->forget_subtree_uids(node);
}

void notify_parent_of_change(INode* node, const Box3* bounds) {
  if (!node) return;
  INode* parent = node->get_parent();
  if (!parent) return;
  void* listener = nullptr;
  // A parent that answers S_OK but yields a null pointer is treated as having no listener.
  if (parent->QueryInterface(IChangeListener::iid(), &listener) != S_OK || !listener) return;
  // The answer of child_changed, whether the notice was taken, is dropped here.
  static_cast<IChangeListener*>(listener)->child_changed(node, bounds);
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

HRESULT query_node_interface(INode* node, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // Any identifier other than these two clears *out before returning E_QUERY_NOINTERFACE, so the
  // caller is not left with an earlier pointer.
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = node;
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

HRESULT query_node_group_interface(INode* node, INodeGroup* group, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = node;
    return S_OK;
  }
  // The group is passed separately because it is another base of the implementing class, and its
  // address can differ from the node's.
  if (is_equal_guid(riid, INodeGroup::iid())) {
    *out = group;
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

// ---------------------------------------------------------------------------
// Base binary record
// ---------------------------------------------------------------------------

void node_write_binary_base(INode* node, FILE* file) {
  if (!node || !file) return;
  uint32_t identity = 0;
  // dynamic_cast is needed because INode is a virtual base of CNodeBase; a node of any other class
  // writes identity 0.
  if (auto* base = dynamic_cast<CNodeBase*>(node)) identity = base->get_identity();
  write_u32_le(file, identity);
  const char* name = node->get_name();
  // get_name gives the class name when none was set, so this branch is taken only for a null or
  // explicitly empty name; the lone 0 byte reads back as an empty name.
  if (!name || !*name) {
    std::fputc(0, file);
    return;
  }
  // The length plus one writes the terminating NUL that marks where the name ends: "box" takes 4
  // bytes.
  std::fwrite(name, 1, std::strlen(name) + 1, file);
}

bool node_read_binary_base(INode* node, FILE* file) {
  if (!node || !file) return false;
  unsigned char identity[4];
  // The identity word is read only to move past it; the node keeps the identity its constructor
  // gave.
  if (std::fread(identity, 1, 4, file) != 4) return false;
  // At most 255 bytes of name are read, as a 256-byte buffer holds. A
  // texture's name is the file it shows, so a cut one is said, with what
  // is kept of it: a notice, as the document itself is read whole.
  bool complete = false;
  bool cut = false;
  const std::string name = read_document_string(file, kMaxBinaryNameBytes, &complete, &cut);
  if (!complete) return false;  // cut inside the name: leave it unset
  if (cut)
    report_load_notice(std::string("Binary scene: the name of a ") + node->get_class_name() +
                       " is longer than the " + std::to_string(kMaxBinaryNameBytes) +
                       " bytes a name may have there; it is cut to: " + name);
  // An empty name leaves the node's current name as it is.
  if (!name.empty()) node->set_name(name.c_str());
  return true;
}

// ---------------------------------------------------------------------------
// CNodeBase
// ---------------------------------------------------------------------------

CNodeBase::CNodeBase() : m_identity(g_next_identity.fetch_add(1, std::memory_order_relaxed)) {}

namespace {
// The refused links of every node that has one (keep_refused_link), by
// node: few nodes have one, so they cost the others nothing.
struct RefusedLinks {
  std::mutex mutex;
  // Each node's entry holds pairs of input index and link text, at most one pair per input, in the
  // order the inputs were first kept.
  std::unordered_map<const CNodeBase*, std::vector<std::pair<uint32_t, std::string>>> by_node;
};
RefusedLinks& refused_links() {
  // Never destroyed: nodes may go from other static objects' destructors.
  static auto* links = new RefusedLinks;
  return *links;
}
}  // namespace

CNodeBase::~CNodeBase() {
  // The flag spares nodes that never kept a link from taking the shared lock when they are
  // destroyed.
  if (!m_has_refused_links) return;
  RefusedLinks& links = refused_links();
  std::lock_guard<std::mutex> lock(links.mutex);
  links.by_node.erase(this);
}

void CNodeBase::keep_refused_link(uint32_t input, const std::string& text) {
  RefusedLinks& links = refused_links();
  std::lock_guard<std::mutex> lock(links.mutex);
  // operator[] creates the node's entry on first use; the flag is set under the lock so later
  // lookups and the destructor look in the map.
  auto& kept = links.by_node[this];
  m_has_refused_links = true;
  // A second link kept for the same input replaces the earlier text instead of adding a second
  // pair.
  for (auto& [index, link] : kept)
    if (index == input) {
      link = text;
      return;
    }
  kept.emplace_back(input, text);
}

const std::string* CNodeBase::refused_link(uint32_t input) const {
  if (!m_has_refused_links) return nullptr;
  RefusedLinks& links = refused_links();
  std::lock_guard<std::mutex> lock(links.mutex);
  const auto found = links.by_node.find(this);
  if (found == links.by_node.end()) return nullptr;
  for (const auto& [index, link] : found->second)
    if (index == input) return &link;
  return nullptr;
}

HRESULT CNodeBase::QueryInterface(REFIID riid, void** out) { return query_node_interface(this, riid, out); }

LONG CNodeBase::AddRef() { return ++m_ref; }

LONG CNodeBase::Release() {
  // The count is tested with <= 0, so a node that was never AddRef'd is also deleted by a single
  // Release.
  --m_ref;
  if (m_ref <= 0) {
    // Links hold no references, so a node that goes away while linked would
    // leave its sources and consumers pointing at freed memory: cut them
    // while the whole object still answers its virtual operations.
    disconnect_node(this);
    delete this;
    return 0;
  }
  return m_ref;
}

// With no ports, the begin, end and indexed lookups all store a null handle in *out and return out
// itself.
IPort** CNodeBase::input_ports_begin(IPort** out) {
  if (out) *out = nullptr;
  return out;
}
IPort** CNodeBase::input_ports_end(IPort** out) {
  if (out) *out = nullptr;
  return out;
}
IPort** CNodeBase::get_input_port(IPort** out, uint32_t) {
  if (out) *out = nullptr;
  return out;
}
IPort** CNodeBase::output_ports_begin(IPort** out) {
  if (out) *out = nullptr;
  return out;
}
IPort** CNodeBase::output_ports_end(IPort** out) {
  if (out) *out = nullptr;
  return out;
}
IPort** CNodeBase::get_output_port(IPort** out, uint32_t) {
  if (out) *out = nullptr;
  return out;
}

const char* CNodeBase::get_name() {
  // The flag, not the text, decides: a name explicitly set to "" gives "" rather than the class
  // name.
  if (m_has_name) return m_name.c_str();
  return get_class_name();
}

void CNodeBase::set_name(const char* name) {
  if (!name) {  // no text: back to the class name
    m_name.clear();
    m_has_name = false;
    return;
  }
  // Copy before replacing: the text may be this node's own name buffer.
  std::string copy(name);
  m_name = std::move(copy);
  m_has_name = true;
}

void CNodeBase::set_input_link(uint32_t input, INode* source, uint32_t source_output) {
  // The default storage lookup answers null for every input, so on classes without storage this
  // call does nothing.
  if (InputLink* link = get_input_storage(input)) {
    link->source = source;
    // Linking clears local so the input no longer holds the value it would yield while unlinked.
    link->local = nullptr;
    link->source_output = source_output;
  }
}

void CNodeBase::clear_input_link(uint32_t input) {
  if (InputLink* link = get_input_storage(input)) {
    link->source = nullptr;
    link->local = nullptr;
    // kNoOutput marks the input as having no source output.
    link->source_output = kNoOutput;
  }
}

const AttributeDescriptor* CNodeBase::get_attribute_descriptor(uint32_t) {
  // One value-initialized record serves every index, so callers get a non-null descriptor even
  // though the attribute count is 0.
  static const AttributeDescriptor zero{};
  return &zero;
}

const char* CNodeBase::get_attribute_key(uint32_t) { return ""; }

InputLink* CNodeBase::get_input_storage(uint32_t) { return nullptr; }
