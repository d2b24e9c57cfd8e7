// Lists: the enumerable data behind menus, tool bars and list views, and
// the adapter that shows the children of a node group as a list.
//
// Index
//   - identifiers (IList 12512, list port type 23112, IListIterator)
//   - IList, IListIterator, IListListener
//   - CNodeGroupToIList: one element per child of a node group, with a
//     cached sub-list for every child that is a group itself
//
// Walking a list (the pattern of every view):
//
//   IListIterator* it = nullptr;
//   IListIterator* end = nullptr;
//   list->begin(&it);
//   list->end(&end);
//   for (; it->not_equal(end); it->next()) draw(it->get_text());
//   it->Release();
//   end->Release();
#pragma once

#include <cstdint>
#include <unordered_map>

#include "node/table_node.h"

class IGlyphCollection;
class IGlyphIterator;
class IList;

// ---------------------------------------------------------------------------
// IListIterator: a heap object owned by the caller, count 1 when handed out;
// Release destroys it at zero.
// ---------------------------------------------------------------------------
class IListIterator : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IListIterator)

  // The element's text (not owned by the caller; never null).
  virtual const char* get_text() = 0;
  virtual bool is_selected() = 0;
  virtual bool is_expanded() = 0;
  virtual uint32_t get_attrib() = 0;
  // The command number sent when the element is chosen (the node-group
  // adapter gives the child node's address).
  virtual uintptr_t get_context_attrib() = 0;
  virtual int32_t get_offset() = 0;
  // The element's icon, add-referenced, or null; the caller releases it.
  virtual IGlyphIterator** get_glyph(IGlyphIterator** out) = 0;
  virtual uint32_t get_image_index() = 0;
  virtual uint32_t get_index() = 0;
  // The element's sub-list, or null. No reference is added.
  virtual IList* get_sub_list() = 0;
  virtual IList* get_list() = 0;
  virtual void next() = 0;
  virtual void previous() = 0;
  // Positions differ: indexes differ, or the lists differ.
  virtual bool not_equal(IListIterator* other) = 0;
  // Same index of the same list.
  virtual bool equal(IListIterator* other) = 0;

 protected:
  ~IListIterator() = default;
};

// ---------------------------------------------------------------------------
// IListListener. Every sender passes first and count as 0; receivers treat
// both item notices as a possible change of the element count.
// ---------------------------------------------------------------------------
class IListListener : public IUnknown {
 public:
  // Consumers of lists answer this key with their listener.
  HALVREN_INTERFACE_ID(iid, interface_key::IListPortType)

  virtual void on_list_changed(IList* list) = 0;
  virtual void on_items_removed(IList* list, uint32_t first, uint32_t count) = 0;
  virtual void on_items_inserted(IList* list, uint32_t first, uint32_t count) = 0;
  virtual void on_selection_changed(IList* list, uint32_t index) = 0;
  virtual void on_choice_made(IList* list) = 0;

 protected:
  ~IListListener() = default;
};

// ---------------------------------------------------------------------------
// IList
// ---------------------------------------------------------------------------
class IList : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IList)
  // The type of "list" output ports.
  HALVREN_INTERFACE_ID(port_type_id, interface_key::IListPortType)

  // New iterators for the caller: at index 0, at the count, at index (null
  // when index is not below the count).
  virtual IListIterator** begin(IListIterator** out) = 0;
  virtual IListIterator** end(IListIterator** out) = 0;
  virtual IListIterator** iterator_at(IListIterator** out, uint32_t index) = 0;
  virtual uint32_t get_count() = 0;
  // The list this one is a sub-list of, or null.
  virtual IList* get_parent_list() = 0;
  virtual IGlyphCollection* get_glyphs() = 0;
  virtual int32_t get_item_height() = 0;
  virtual int32_t get_item_width() = 0;
  virtual void add_listener(IListListener* listener) = 0;
  virtual void remove_listener(IListListener* listener) = 0;
  virtual void set_parent_list(IList* parent) = 0;

 protected:
  ~IList() = default;
};

// ---------------------------------------------------------------------------
// CNodeGroupToIList
//
// Output 0, "list", delivers the IList. The listeners are the records of
// that output: a consumer node linked to it contributes {consumer, input,
// its listener}, and add_listener a record {null, 0, listener} (no node
// stands behind it, so disconnecting consumers never touches it). Only
// inputs typed IList may be linked, since every record's data is called as
// a listener.
//
// Made as a member of its owner (the scene document), it passes add-ref and
// release to the owner; made alone (the sub-lists), it counts for itself.
// ---------------------------------------------------------------------------
class CNodeGroupToIList : public CTableNode, public IList {
 public:
  static constexpr uint32_t kClassKey = 20341;
  HALVREN_CLASS_ID(class_id, kClassKey)

  // A member of owner (may be null: then counted on its own), no group yet.
  explicit CNodeGroupToIList(INode* owner = nullptr);
  // A heap adapter on the given group.
  static CNodeGroupToIList* create_on(INodeGroup* group);
  ~CNodeGroupToIList() override;

  // IUnknown: IUnknown and INode give the node, IList the list.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override;
  LONG Release() override;

  // INode
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CNodeGroupToIList"; }
  static const DescriptorTable& outputs();
  const DescriptorTable* output_table() override { return &outputs(); }
  void* get_output(uint32_t output) override;
  void connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) override;

  // IList
  IListIterator** begin(IListIterator** out) override;
  IListIterator** end(IListIterator** out) override;
  IListIterator** iterator_at(IListIterator** out, uint32_t index) override;
  uint32_t get_count() override;
  IList* get_parent_list() override { return m_parent_list; }
  IGlyphCollection* get_glyphs() override { return nullptr; }
  int32_t get_item_height() override { return 16; }
  int32_t get_item_width() override { return 16; }
  void add_listener(IListListener* listener) override;
  void remove_listener(IListListener* listener) override;
  void set_parent_list(IList* parent) override { m_parent_list = parent; }

  // Stores the group, tells every listener the list changed, then empties
  // the sub-list cache.
  void set_group(INodeGroup* group);
  INodeGroup* get_group() const { return m_group; }
  // Empty the sub-list cache, then send items-inserted / items-removed
  // (this list, 0, 0) to every listener.
  void notify_inserted();
  void notify_removed();

  // The sub-list of child index: a cached adapter over the child's group,
  // made on first request; null when there is no such child or it is not a
  // group. No reference is added.
  IList* sub_list_at(uint32_t index);
  // Made as a member of an owner (its counting passes to the owner).
  bool is_member() const { return m_owner != nullptr; }
  // The number of adapters in the sub-list cache.
  size_t cached_sub_lists() const { return m_sub_lists.size(); }
  // The child at index, or null.
  INode* child_at(uint32_t index);

 private:
  IListIterator** make_iterator(IListIterator** out, uint32_t index);
  void clear_cache();
  template <typename Send>
  void send(Send&& send_one);

  INode* m_owner;
  IList* m_parent_list = nullptr;
  INodeGroup* m_group = nullptr;
  // A sub-list's group node, held while the sub-list lives.
  INode* m_held_node = nullptr;
  std::unordered_map<uint32_t, CNodeGroupToIList*> m_sub_lists;
};
