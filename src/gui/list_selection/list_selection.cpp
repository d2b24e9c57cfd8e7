/*
 * Provides a list that passes another list's elements through while keeping its own selection and
 * expansion state per index. Source iterators are wrapped, so text, glyphs and indices come from
 * the source while is_selected, is_expanded and get_sub_list answer from this modifier. The source
 * is either a linked node output or a list held locally. Sub-lists get their own modifiers, made
 * on demand and cached by index; changes to the source's contents, and replacing the source or
 * link, empty that cache. Selection changes and source notices are forwarded to listeners naming
 * this modifier, and a modifier embedded in a widget counts its references through that widget.
 */
#include "gui/list_selection/list_selection.h"

#include <new>

#include "node/util/log.h"

namespace {

// Wraps a source iterator (owned). It holds a reference on a modifier that
// stands alone (a branch's, emptied from its cache on every notice); one
// embedded in a widget holds none, since the widget may keep the iterator
// and would then keep itself alive.
class CSelectionIterator final : public ISelectionIterator {
 public:
  // m_holds is fixed at construction, so the destructor releases the modifier only when this
  // constructor took a reference on it.
  CSelectionIterator(CListSelectionModifier* modifier, IListIterator* source)
      : m_source(source), m_modifier(modifier), m_holds(!modifier->is_member()) {
    if (m_holds) m_modifier->AddRef();
  }

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // Answers the three interfaces it implements through one pointer; for anything else it nulls
    // out and fails.
    if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, IListIterator::iid()) ||
        is_equal_guid(riid, ISelectionIterator::iid())) {
      *out = static_cast<ISelectionIterator*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return ++m_ref; }
  // Deletes itself when the 16-bit count falls to 0 or below; the count starts at 1 for the
  // creator.
  LONG Release() override {
    if (--m_ref <= 0) {
      delete this;
      return 0;
    }
    return m_ref;
  }

  const char* get_text() override { return m_source->get_text(); }
  // Selection and expansion are looked up by the source's index in the modifier's own sets, not
  // asked of the source.
  bool is_selected() override { return m_modifier->is_selected_at(get_index()); }
  bool is_expanded() override { return m_modifier->is_expanded_at(get_index()); }
  uint32_t get_attrib() override { return m_source->get_attrib(); }
  uintptr_t get_context_attrib() override { return m_source->get_context_attrib(); }
  int32_t get_offset() override { return m_source->get_offset(); }
  IGlyphIterator** get_glyph(IGlyphIterator** out) override { return m_source->get_glyph(out); }
  uint32_t get_image_index() override { return m_source->get_image_index(); }
  uint32_t get_index() override { return m_source->get_index(); }
  // Goes through the modifier's cache, so one index yields the same sub-modifier until the cache
  // is cleared.
  IList* get_sub_list() override { return m_modifier->sub_modifier_at(get_index(), m_source); }
  IList* get_list() override { return m_modifier; }
  void next() override { m_source->next(); }
  void previous() override { m_source->previous(); }
  bool not_equal(IListIterator* other) override { return !equal(other); }
  // Two iterators are equal when they share both index and modifier; a null other is never equal.
  bool equal(IListIterator* other) override {
    return other && other->get_index() == get_index() && other->get_list() == static_cast<IList*>(m_modifier);
  }
  void set_selected(bool value) override { m_modifier->set_selected(get_index(), value); }
  void set_expanded(bool value) override { m_modifier->set_expanded(get_index(), value); }

 private:
  ~CSelectionIterator() {
    // The source iterator is owned and always released here.
    m_source->Release();
    if (m_holds) m_modifier->Release();
  }

  int16_t m_ref = 1;
  IListIterator* m_source;
  CListSelectionModifier* m_modifier;
  bool m_holds;
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction and node
// ---------------------------------------------------------------------------

CListSelectionModifier::CListSelectionModifier(INode* owner) : m_owner(owner) { m_sub_modifiers.reserve(9); }

// Builds a stand-alone modifier with no owner over a list it holds directly, with both sets sized
// to the list's count.
CListSelectionModifier* CListSelectionModifier::create_on(IList* list) {
  auto* modifier = new (std::nothrow) CListSelectionModifier(nullptr);
  // A failed nothrow allocation makes create_on return null.
  if (!modifier) return nullptr;
  modifier->hold_local(list);
  uint32_t count = list ? list->get_count() : 0;
  // A null list gives empty sets.
  modifier->m_selected.resize(count, false);
  modifier->m_expanded.resize(count, false);
  return modifier;
}

CListSelectionModifier::~CListSelectionModifier() {
  // Releases every cached sub-modifier, then the held list together with its listener
  // registration.
  clear_cache();
  drop_local();
}

void CListSelectionModifier::hold_local(IList* list) {
  // Any earlier local list is released first; a linked source's record is only overwritten, so
  // callers disconnect it beforehand, as set_local_list does.
  drop_local();
  m_input.source = nullptr;
  m_input.source_output = kNoOutput;
  // Kept both as the input's local object and in m_held_local, which records the reference this
  // modifier owns.
  m_input.local = list;
  m_held_local = list;
  if (list) {
    // The reference and the listener registration are taken together here and undone together in
    // drop_local.
    list->AddRef();
    list->add_listener(this);
  }
}

void CListSelectionModifier::drop_local() {
  IList* held = m_held_local;
  m_held_local = nullptr;
  // The input's local pointer is cleared only while it still names the held list.
  if (m_input.local == held) m_input.local = nullptr;
  if (held) {
    held->remove_listener(this);
    held->Release();
  }
}

HRESULT CListSelectionModifier::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IList::iid())) {
    *out = static_cast<IList*>(this);
    return S_OK;
  }
  // A producer linked to this input notifies the modifier through the listener side.
  if (is_equal_guid(riid, IList::port_type_id())) {
    *out = static_cast<IListListener*>(this);
    return S_OK;
  }
  return query_node_interface(this, riid, out);
}

// An embedded modifier shares its owner's count, so the widget stays alive while anyone holds the
// modifier; only a stand-alone one counts itself.
LONG CListSelectionModifier::AddRef() { return m_owner ? m_owner->AddRef() : CNodeBase::AddRef(); }

LONG CListSelectionModifier::Release() { return m_owner ? m_owner->Release() : CNodeBase::Release(); }

const DescriptorTable& CListSelectionModifier::inputs() {
  static const DescriptorTable table(nullptr, {port_entry("list", "input list", IList::iid())});
  return table;
}

const DescriptorTable& CListSelectionModifier::outputs() {
  static const DescriptorTable table(nullptr, {port_entry("list", "output list", IList::port_type_id())});
  return table;
}

void CListSelectionModifier::connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) {
  if (!list_input_accepts(consumer, consumer_input)) return;
  // The ring test starts from the owner when there is one, since that is the node consumers see as
  // the source.
  if (list_link_makes_ring(m_owner ? m_owner : this, consumer)) return;
  CTableNode::connect_output(output, consumer, consumer_input);
}

void CListSelectionModifier::connect_owner_output(INode* owner, uint32_t output, INode* consumer,
                                                  uint32_t consumer_input) {
  OutputLinkArray* links = get_output_links(output);
  if (!links || !list_input_accepts(consumer, consumer_input)) return;
  if (list_link_makes_ring(owner, consumer)) return;
  // The record names owner as the producer, so consumers later disconnect from the widget.
  connect_output_to_input(owner, *links, output, consumer, consumer_input);
}

void CListSelectionModifier::disconnect_owner_output(INode* owner, uint32_t output, INode* consumer) {
  if (OutputLinkArray* links = get_output_links(output)) disconnect_output_links(owner, *links, output, consumer);
}

void CListSelectionModifier::set_input_link(uint32_t input, INode* source, uint32_t source_output) {
  if (input != 0) return;
  // A link that would close a ring is refused before anything changes, and the old input stays in
  // place.
  if (source && list_link_makes_ring(source, m_owner ? m_owner : this)) return;
  // Linking a node replaces any local list. The cache is cleared, and the sets are only enlarged
  // to the new count, never cut.
  drop_local();
  CTableNode::set_input_link(input, source, source_output);
  clear_cache();
  if (IList* list = this->source()) grow_sets(list->get_count(), true);
}

void CListSelectionModifier::set_local_list(IList* list) {
  if (INode* source = m_input.source) {
    const uint32_t output = m_input.source_output;
    // The record names the widget when the link went to its list input,
    // else this modifier.
    if (m_owner) source->disconnect_output(output, m_owner);
    source->disconnect_output(output, this);
    // Checked again because the disconnect calls above may already have emptied the link.
    if (m_input.source) CTableNode::clear_input_link(0);
  }
  if (list != m_held_local) hold_local(list);
  clear_cache();
  // Shrinking to 0 first drops every old bit before the sets grow to the new count.
  m_selected.resize(0, false);
  m_expanded.resize(0, false);
  const uint32_t count = list ? list->get_count() : 0;
  m_selected.resize(count, false);
  m_expanded.resize(count, false);
  // The anchor's index referred to the old list.
  m_anchor = kNoAnchor;
  send([this](IListListener* listener) { listener->on_list_changed(this); });
}

void CListSelectionModifier::clear_input_link(uint32_t input) {
  if (input != 0) return;
  drop_local();
  CTableNode::clear_input_link(input);
  clear_cache();
}

// ---------------------------------------------------------------------------
// IList
// ---------------------------------------------------------------------------

IListIterator** CListSelectionModifier::wrap(IListIterator** out, IListIterator* source_iterator) {
  // With nowhere to store the result, the source iterator is still released so that its reference
  // is not lost.
  if (!out) {
    if (source_iterator) source_iterator->Release();
    return out;
  }
  *out = nullptr;
  if (!source_iterator) return out;
  // The wrapper takes over the source iterator's reference; if the allocation fails, that
  // reference is released here.
  auto* it = new (std::nothrow) CSelectionIterator(this, source_iterator);
  if (!it) {
    source_iterator->Release();
    return out;
  }
  *out = it;
  return out;
}

IListIterator** CListSelectionModifier::begin(IListIterator** out) {
  IListIterator* it = nullptr;
  if (IList* list = source()) list->begin(&it);
  return wrap(out, it);
}

IListIterator** CListSelectionModifier::end(IListIterator** out) {
  IListIterator* it = nullptr;
  if (IList* list = source()) list->end(&it);
  return wrap(out, it);
}

IListIterator** CListSelectionModifier::iterator_at(IListIterator** out, uint32_t index) {
  IListIterator* it = nullptr;
  IList* list = source();
  // An out-of-range index gives a null iterator without reaching the source.
  if (list && index < list->get_count()) list->iterator_at(&it, index);
  return wrap(out, it);
}

uint32_t CListSelectionModifier::get_count() {
  IList* list = source();
  return list ? list->get_count() : 0;
}

IList* CListSelectionModifier::get_parent_list() {
  IList* list = source();
  return list ? list->get_parent_list() : nullptr;
}

IGlyphCollection* CListSelectionModifier::get_glyphs() {
  IList* list = source();
  return list ? list->get_glyphs() : nullptr;
}

int32_t CListSelectionModifier::get_item_height() {
  IList* list = source();
  // Without a source the item size falls back to 16 by 16, which the icon view's layout then pads.
  return list ? list->get_item_height() : 16;
}

int32_t CListSelectionModifier::get_item_width() {
  IList* list = source();
  return list ? list->get_item_width() : 16;
}

void CListSelectionModifier::set_parent_list(IList* parent) {
  if (IList* list = source()) list->set_parent_list(parent);
}

// ---------------------------------------------------------------------------
// The source's notices
// ---------------------------------------------------------------------------

void CListSelectionModifier::grow_sets(uint32_t count, bool only_when_larger) {
  // With only_when_larger set, the sets change only when the count exceeds the selected set's
  // size. Otherwise both are resized to the exact count, shrinking as well as growing.
  if (only_when_larger && count <= m_selected.bit_count()) return;
  m_expanded.resize(count, true);
  m_selected.resize(count, true);
}

void CListSelectionModifier::on_list_changed(IList*) {
  grow_sets(get_count(), true);
  // The branches cached under each index belonged to the old contents.
  clear_cache();
  send([this](IListListener* listener) { listener->on_list_changed(this); });
}

void CListSelectionModifier::on_items_removed(IList*, uint32_t first, uint32_t count) {
  // first and count do not move any bits: state stays at its index, and the sets are only resized
  // to the new count.
  grow_sets(get_count(), false);
  clear_cache();
  send([&](IListListener* listener) { listener->on_items_removed(this, first, count); });
}

void CListSelectionModifier::on_items_inserted(IList*, uint32_t first, uint32_t count) {
  grow_sets(get_count(), false);
  clear_cache();
  send([&](IListListener* listener) { listener->on_items_inserted(this, first, count); });
}

void CListSelectionModifier::on_selection_changed(IList*, uint32_t index) {
  IList* list = source();
  // Mirrored only for an index the source still has: the source's own state is read and copied
  // into this modifier's set.
  if (!list || index >= list->get_count()) return;
  IListIterator* it = nullptr;
  list->iterator_at(&it, index);
  if (!it) return;
  bool selected = it->is_selected();
  it->Release();
  // set_selected sends a notice only when the bit changed, so a repeated source notice is not
  // echoed.
  set_selected(index, selected);
}

void CListSelectionModifier::on_choice_made(IList*) { notify_choice_made(); }

// ---------------------------------------------------------------------------
// Selection
// ---------------------------------------------------------------------------

void CListSelectionModifier::select_single(uint32_t index) {
  // An index past the set, or one already selected, returns without a notice.
  if (index >= m_selected.bit_count() || m_selected.get_bit(index)) return;
  m_selected.set_bit(index, true);
  // Only the anchor is cleared, so indices selected through set_selected stay selected. The old
  // anchor's notice goes out before the new one's, and is sent even when that anchor lay outside
  // the set.
  uint32_t old_anchor = m_anchor;
  if (old_anchor < m_selected.bit_count()) m_selected.set_bit(old_anchor, false);
  send([&](IListListener* listener) { listener->on_selection_changed(this, old_anchor); });
  m_anchor = index;
  send([&](IListListener* listener) { listener->on_selection_changed(this, index); });
}

void CListSelectionModifier::deselect(uint32_t index) {
  if (!m_selected.get_bit(index)) return;
  m_selected.set_bit(index, false);
  if (m_anchor == index) m_anchor = kNoAnchor;
  send([&](IListListener* listener) { listener->on_selection_changed(this, index); });
}

void CListSelectionModifier::set_selected(uint32_t index, bool value) {
  if (!m_selected.set_bit(index, value)) return;
  // Selecting makes the index the anchor; deselecting leaves the anchor unchanged, even when it is
  // this index.
  if (value) m_anchor = index;
  send([&](IListListener* listener) { listener->on_selection_changed(this, index); });
}

void CListSelectionModifier::notify_choice_made() {
  send([this](IListListener* listener) { listener->on_choice_made(this); });
}

// ---------------------------------------------------------------------------
// Sub-modifiers
// ---------------------------------------------------------------------------

IList* CListSelectionModifier::sub_modifier_at(uint32_t index, IListIterator* source_iterator) {
  // A cached entry is returned whatever the iterator now points at; it stays valid only until the
  // cache is cleared.
  auto it = m_sub_modifiers.find(index);
  if (it != m_sub_modifiers.end()) return it->second;
  IList* sub = source_iterator ? source_iterator->get_sub_list() : nullptr;
  if (!sub) return nullptr;
  CListSelectionModifier* modifier = create_on(sub);
  if (!modifier) return nullptr;
  // The cache owns this reference and gives it up in clear_cache; the returned pointer is
  // borrowed.
  modifier->AddRef();
  m_sub_modifiers.emplace(index, modifier);
  return modifier;
}

CListSelectionModifier* CListSelectionModifier::cached_sub_modifier(uint32_t index) {
  auto it = m_sub_modifiers.find(index);
  return it == m_sub_modifiers.end() ? nullptr : it->second;
}

void CListSelectionModifier::clear_cache() {
  if (m_sub_modifiers.empty()) return;
  // Swapped out before releasing, so a sub-modifier whose release reaches back into this modifier
  // finds an empty cache.
  std::unordered_map<uint32_t, CListSelectionModifier*> cached;
  cached.swap(m_sub_modifiers);
  for (auto& [index, modifier] : cached) modifier->Release();
  // Room for nine entries is reserved again, matching the constructor, since the swap left the
  // member empty.
  m_sub_modifiers.reserve(9);
}
