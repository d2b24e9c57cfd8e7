// CListSelectionModifier: a list over another list that adds a selected and
// an expanded flag per element and an anchor (the element selected last).
// Every list-showing widget embeds one, so a widget keeps its own selection
// without touching its source; a tree shows each expanded branch through a
// further modifier, made on demand and cached by element index.
//
//   CListSelectionModifier* mod = CListSelectionModifier::create_on(list);
//   mod->select_single(3);                // listeners: (old anchor), (3)
//   IListIterator* it = nullptr;
//   mod->iterator_at(&it, 3);             // it->is_selected () is true
//
// Index
//   - ISelectionIterator: the iterator with set_selected / set_expanded
//   - CListSelectionModifier: the list, the listener of its source, the
//     selection operations, the sub-modifier cache
#pragma once

#include <cstdint>
#include <unordered_map>

#include "gui/lists/lists.h"
#include "mesh/dynamic_bit_set.h"

class ISelectionIterator : public IListIterator {
 public:
  HALVREN_INTERFACE_ID(iid, list_key::kSelectionIterator)
  virtual void set_selected(bool value) = 0;
  virtual void set_expanded(bool value) = 0;

 protected:
  ~ISelectionIterator() = default;
};

class CListSelectionModifier : public CTableNode, public IList, public IListListener, public IListChainLink {
 public:
  static constexpr uint32_t kClassKey = 20241;
  static constexpr uint32_t kNoAnchor = 0xFFFFFFFFu;
  HALVREN_CLASS_ID(class_id, kClassKey)

  // Empty: no source, empty sets, no anchor. A member of owner (a widget)
  // passes add-ref and release to it; without an owner it counts itself.
  explicit CListSelectionModifier(INode* owner = nullptr);
  // A heap modifier on a list held as the input's local value: it holds a
  // reference on that list and listens to it while it keeps it.
  static CListSelectionModifier* create_on(IList* list);
  ~CListSelectionModifier() override;

  // IUnknown and INode: the node; IList; the list port type: the listener.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override;
  LONG Release() override;

  // INode
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CListSelectionModifier"; }
  static const DescriptorTable& inputs();
  static const DescriptorTable& outputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* output_table() override { return &outputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_input : nullptr; }
  void* get_input_data(uint32_t input) override { return input == 0 ? static_cast<IListListener*>(this) : nullptr; }
  void* get_output(uint32_t output) override { return output == 0 ? static_cast<IList*>(this) : nullptr; }
  void connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) override;
  // A widget whose output is this selection answers its own output calls
  // with these, so that the links it makes name the widget as their source:
  // only list inputs are taken, and none that closes a ring.
  void connect_owner_output(INode* owner, uint32_t output, INode* consumer, uint32_t consumer_input);
  void disconnect_owner_output(INode* owner, uint32_t output, INode* consumer);
  // Stores the link (refusing one that closes a ring of list sources),
  // grows the sets to the new source's count and empties the sub-modifier
  // cache, whose branches belonged to the old source. No notice.
  void set_input_link(uint32_t input, INode* source, uint32_t source_output) override;
  void clear_input_link(uint32_t input) override;

  // IList
  IListIterator** begin(IListIterator** out) override;
  IListIterator** end(IListIterator** out) override;
  IListIterator** iterator_at(IListIterator** out, uint32_t index) override;
  uint32_t get_count() override;
  IList* get_parent_list() override;
  IGlyphCollection* get_glyphs() override;
  int32_t get_item_height() override;
  int32_t get_item_width() override;
  void add_listener(IListListener* listener) override { list_add_listener(get_output_links(0), listener); }
  void remove_listener(IListListener* listener) override { list_remove_listener(get_output_links(0), listener); }
  void set_parent_list(IList* parent) override;

  // IListListener: the source's notices.
  void on_list_changed(IList* list) override;
  void on_items_removed(IList* list, uint32_t first, uint32_t count) override;
  void on_items_inserted(IList* list, uint32_t first, uint32_t count) override;
  void on_selection_changed(IList* list, uint32_t index) override;
  void on_choice_made(IList* list) override;

  // IListChainLink
  INode* list_chain_source() override { return m_input.source; }

  // A list given by code: any link is cut (the source forgets its record),
  // the list becomes the input's local value (held, listened to), the sets
  // start empty at its count with no anchor, and listeners hear
  // on_list_changed. Null leaves no list.
  void set_local_list(IList* list);

  // Embedded in a widget (counting passes to it).
  bool is_member() const { return m_owner != nullptr; }
  // The source list, or null.
  IList* source() { return read_list_input(m_input); }
  uint32_t get_anchor() const { return m_anchor; }
  bool is_selected_at(uint32_t index) const { return m_selected.get_bit(index); }
  bool is_expanded_at(uint32_t index) const { return m_expanded.get_bit(index); }
  // Selects i alone as far as the anchor goes: sets i, clears the old
  // anchor's bit, tells listeners of the old anchor, then of i.
  void select_single(uint32_t index);
  void deselect(uint32_t index);
  void set_selected(uint32_t index, bool value);
  // No notice.
  void set_expanded(uint32_t index, bool value) { m_expanded.set_bit(index, value); }
  void notify_choice_made();
  // The modifier over element i's sub-list, made and cached on first
  // request (null when the element has none). No reference is added.
  IList* sub_modifier_at(uint32_t index, IListIterator* source_iterator);
  CListSelectionModifier* cached_sub_modifier(uint32_t index);
  size_t cached_sub_modifiers() const { return m_sub_modifiers.size(); }
  const CDynamicBitSet& selected_set() const { return m_selected; }
  const CDynamicBitSet& expanded_set() const { return m_expanded; }
  // Sends a notice to this modifier's own listeners.
  template <typename Send>
  void send(Send&& send_one) {
    list_send(get_output_links(0), send_one);
  }

 private:
  IListIterator** wrap(IListIterator** out, IListIterator* source_iterator);
  void grow_sets(uint32_t count, bool only_when_larger);
  void clear_cache();
  void hold_local(IList* list);
  void drop_local();

  INode* m_owner;
  InputLink m_input;
  // The local list this modifier holds a reference on and listens to.
  IList* m_held_local = nullptr;
  std::unordered_map<uint32_t, CListSelectionModifier*> m_sub_modifiers;
  CDynamicBitSet m_selected;
  CDynamicBitSet m_expanded;
  uint32_t m_anchor = kNoAnchor;
};
