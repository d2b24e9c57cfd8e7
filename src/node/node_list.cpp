/*
 * Adapts a node group to IList. Its elements are the group's children by index, read live through
 * child_at. A child that is itself a group gets a sub-list adapter, made on demand and cached by
 * index. Iterators are small heap objects that carry only an index and the list, and sub-list
 * iterators keep their list alive by reference. Listeners are the records of output 0, whether
 * they come from linked consumer inputs or from add_listener. Every change notice empties the
 * sub-list cache and drops the cache's references.
 */
#include "node/node_list.h"

#include <algorithm>
#include <new>
#include <vector>

#include "node/util/log.h"

namespace {

// An iterator over a node-group adapter: {count, index, child, adapter}.
class CGroupListIterator final : public IListIterator {
 public:
  // An iterator into a sub-list holds a reference on it: the cache entry
  // goes on every notice, while views keep iterators into it. One into a
  // member list (the document's) holds none: a view of the document that
  // keeps an iterator would otherwise keep its own document alive.
  CGroupListIterator(CNodeGroupToIList* list, uint32_t index)
      : m_index(index), m_list(list), m_holds(!list->is_member()) {
    // For a sub-list, this reference lets the iterator outlive the cache entry that clear_cache
    // releases; the destructor gives it back.
    if (m_holds) m_list->AddRef();
  }

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, IListIterator::iid())) {
      *out = static_cast<IListIterator*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return ++m_ref; }
  LONG Release() override {
    // The count starts at 1, so the first Release of a newly handed-out iterator destroys it.
    if (--m_ref <= 0) {
      delete this;
      return 0;
    }
    return m_ref;
  }

  // The child is looked up again on each call. A child that is gone or has no name reads as an
  // empty string, which keeps get_text from ever returning null.
  const char* get_text() override {
    INode* child = m_list->child_at(m_index);
    const char* name = child ? child->get_name() : nullptr;
    return name ? name : "";
  }
  bool is_selected() override { return false; }
  bool is_expanded() override { return true; }
  uint32_t get_attrib() override { return 0; }
  // An index past the end gives 0, because child_at returns null there.
  uintptr_t get_context_attrib() override { return reinterpret_cast<uintptr_t>(m_list->child_at(m_index)); }
  int32_t get_offset() override { return 0; }
  IGlyphIterator** get_glyph(IGlyphIterator** out) override {
    if (out) *out = nullptr;
    return out;
  }
  uint32_t get_image_index() override { return m_index; }
  uint32_t get_index() override { return m_index; }
  IList* get_sub_list() override { return m_list->sub_list_at(m_index); }
  IList* get_list() override { return m_list; }
  void next() override { ++m_index; }
  void previous() override { --m_index; }
  bool not_equal(IListIterator* other) override { return !equal(other); }
  // Iterators of different lists never compare equal, even at the same index. A null other is
  // unequal, so not_equal(null) is true.
  bool equal(IListIterator* other) override {
    return other && other->get_index() == m_index && other->get_list() == static_cast<IList*>(m_list);
  }

 private:
  ~CGroupListIterator() {
    if (m_holds) m_list->Release();
  }

  // The child is looked up at every read, never kept: it may leave the
  // group (and be freed) while the iterator lives.
  int16_t m_ref = 1;
  uint32_t m_index = 0;
  CNodeGroupToIList* m_list;
  bool m_holds;
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

CNodeGroupToIList::CNodeGroupToIList(INode* owner) : m_owner(owner) { m_sub_lists.reserve(9); }

CNodeGroupToIList* CNodeGroupToIList::create_on(INodeGroup* group) {
  // With a null owner the adapter counts its own references, so is_member is false and its
  // iterators hold references on it. A failed allocation returns null.
  auto* list = new (std::nothrow) CNodeGroupToIList(nullptr);
  if (list) list->m_group = group;
  return list;
}

CNodeGroupToIList::~CNodeGroupToIList() {
  // Releases the cache's reference on each sub-list, then the group node this adapter holds when
  // it is a sub-list.
  clear_cache();
  if (m_held_node) m_held_node->Release();
}

HRESULT CNodeGroupToIList::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = static_cast<INode*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IList::iid())) {
    *out = static_cast<IList*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

// A member adapter has no count of its own: its references go to the owner, so it lives exactly as
// long as the owner does.
LONG CNodeGroupToIList::AddRef() { return m_owner ? m_owner->AddRef() : CNodeBase::AddRef(); }

LONG CNodeGroupToIList::Release() { return m_owner ? m_owner->Release() : CNodeBase::Release(); }

// ---------------------------------------------------------------------------
// Node
// ---------------------------------------------------------------------------

const DescriptorTable& CNodeGroupToIList::outputs() {
  static const DescriptorTable table(nullptr, {port_entry("list", "output list", IList::port_type_id())});
  return table;
}

void* CNodeGroupToIList::get_output(uint32_t output) {
  return output == 0 ? static_cast<IList*>(this) : nullptr;
}

void CNodeGroupToIList::connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) {
  // Every record's data is called as a listener, so only list inputs, whose
  // data is their owner's listener, may be linked.
  PortHandle port = input_port(consumer, consumer_input);
  const AttributeDescriptor* record = port ? port->get_descriptor() : nullptr;
  // The check matters because send casts each record's data to IListListener, so an input of
  // another type would be called through the wrong interface. A rejected link is only logged.
  if (!record || !is_equal_guid(record->type, IList::iid())) {
    log_line() << "A list can only feed an input of type IList; input " << consumer_input << " of "
               << (consumer ? consumer->get_class_name() : "(null)") << " is not one.";
    return;
  }
  CTableNode::connect_output(output, consumer, consumer_input);
}

// ---------------------------------------------------------------------------
// IList
// ---------------------------------------------------------------------------

IListIterator** CNodeGroupToIList::make_iterator(IListIterator** out, uint32_t index) {
  // Without an out slot no iterator is made; a failed allocation leaves *out null.
  if (!out) return out;
  *out = new (std::nothrow) CGroupListIterator(this, index);
  return out;
}

IListIterator** CNodeGroupToIList::begin(IListIterator** out) { return make_iterator(out, 0); }

// The end iterator is fixed at the count when it is made, so a walk stops at that index even if
// children are added or removed later.
IListIterator** CNodeGroupToIList::end(IListIterator** out) { return make_iterator(out, get_count()); }

IListIterator** CNodeGroupToIList::iterator_at(IListIterator** out, uint32_t index) {
  // Unlike end, iterator_at refuses the count itself: with 3 children, indexes 0 to 2 give
  // iterators and 3 gives null.
  if (index >= get_count()) {
    if (out) *out = nullptr;
    return out;
  }
  return make_iterator(out, index);
}

uint32_t CNodeGroupToIList::get_count() { return m_group ? m_group->get_child_count() : 0; }

INode* CNodeGroupToIList::child_at(uint32_t index) {
  if (!m_group || index >= m_group->get_child_count()) return nullptr;
  return m_group->get_child(index);
}

void CNodeGroupToIList::add_listener(IListListener* listener) {
  if (!listener) return;
  // The record has no consumer, so push_back never rejects it as a duplicate. Adding the same
  // listener twice gives two records, and it is told twice.
  if (OutputLinkArray* links = get_output_links(0)) links->push_back(OutputLink{nullptr, 0, listener});
}

void CNodeGroupToIList::remove_listener(IListListener* listener) {
  OutputLinkArray* links = get_output_links(0);
  if (!links) return;
  // Only the first record whose data is the listener is removed, whether it came from add_listener
  // or from a linked consumer.
  auto it = std::find_if(links->begin(), links->end(),
                         [&](const OutputLink& record) { return record.consumer_data == listener; });
  if (it != links->end()) links->erase(it);
}

template <typename Send>
void CNodeGroupToIList::send(Send&& send_one) {
  OutputLinkArray* links = get_output_links(0);
  if (!links || links->empty()) return;
  // A listener may add or remove listeners while it is told; the notice
  // goes to the records present when it was sent.
  std::vector<IListListener*> listeners;
  // Records with null data are skipped.
  listeners.reserve(links->size());
  for (const OutputLink& record : *links)
    if (record.consumer_data) listeners.push_back(static_cast<IListListener*>(record.consumer_data));
  for (IListListener* listener : listeners) send_one(listener);
}

void CNodeGroupToIList::set_group(INodeGroup* group) {
  m_group = group;
  send([this](IListListener* listener) { listener->on_list_changed(this); });
  clear_cache();
}

void CNodeGroupToIList::notify_inserted() {
  // The cache is emptied before listeners hear, so one that asks for sub-lists while handling the
  // notice gets adapters made over the current children.
  clear_cache();
  send([this](IListListener* listener) { listener->on_items_inserted(this, 0, 0); });
}

void CNodeGroupToIList::notify_removed() {
  clear_cache();
  send([this](IListListener* listener) { listener->on_items_removed(this, 0, 0); });
}

// ---------------------------------------------------------------------------
// Sub-lists
// ---------------------------------------------------------------------------

IList* CNodeGroupToIList::sub_list_at(uint32_t index) {
  auto it = m_sub_lists.find(index);
  // Repeated requests return the same adapter until the next clear.
  if (it != m_sub_lists.end()) return it->second;
  INode* child = child_at(index);
  if (!child) return nullptr;
  void* group = nullptr;
  // Only a child that answers INodeGroup gets a sub-list; any other child gives null.
  if (child->QueryInterface(INodeGroup::iid(), &group) != S_OK || !group) return nullptr;
  CNodeGroupToIList* sub = create_on(static_cast<INodeGroup*>(group));
  if (!sub) return nullptr;
  // The sub-list outlives its cache entry while iterators walk it, so it
  // keeps the group's node alive too.
  sub->m_held_node = child;
  // The sub-list's destructor releases this node reference.
  child->AddRef();
  sub->set_parent_list(this);
  // This reference belongs to the cache and is released in clear_cache; the caller gets none.
  sub->AddRef();
  m_sub_lists.emplace(index, sub);
  return sub;
}

void CNodeGroupToIList::clear_cache() {
  if (m_sub_lists.empty()) return;
  std::unordered_map<uint32_t, CNodeGroupToIList*> cached;
  // The map is swapped out first, so a release whose code reaches this list's cache finds it empty
  // instead of a map being walked.
  cached.swap(m_sub_lists);
  for (auto& [index, sub] : cached) sub->Release();
  // After the swap m_sub_lists is a fresh map, so the constructor's reservation is made again.
  m_sub_lists.reserve(9);
}
