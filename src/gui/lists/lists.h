// The list producers of the GUI: elements, fixed arrays of elements built
// into the program (the menu tables), and the editable list that documents
// fill with element nodes. The interfaces and the node-group adapter live
// in node/node_list.h.
//
//   static CListElem items[] = {{"Open ...", 0, 5002, 0, 0, nullptr}, ...};
//   static TStaticListArray<CListElem> file_menu(items, std::size(items), nullptr);
//   menu->set_list(static_cast<IList*>(file_menu.get_output(0)));
//
// Index
//   - identifiers, list helpers (reading list inputs, listener records,
//     typed list outputs, refusing rings of list sources)
//   - CListElem: one element, a record of the static arrays and a node
//   - CGlyphLinkEndpoint: what a "glyphs" input gives its source
//   - TStaticListArray<T>
//   - CList: the editable list ("Editable List")
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "gui/glyphs/glyph_collection.h"
#include "node/node_list.h"
#include "node/ports.h"
#include "node/table_node.h"

namespace list_key {
constexpr uint32_t kSelectionIterator = 2723523;
constexpr uint32_t kEditableList = 23118;
constexpr uint32_t kStaticListClass = 17949155;
constexpr uint32_t kGlyphLinkEndpoint = 9123123;
// Item size of static and editable lists without a glyph collection.
constexpr int32_t kDefaultItemSize = 15;
}  // namespace list_key

// ---------------------------------------------------------------------------
// Helpers shared by every list producer and consumer
// ---------------------------------------------------------------------------

// The list a list input delivers: the linked source's output as it stands
// (document and widget lists belong to members, so the source node itself
// may not answer IList), else the local value.
inline IList* read_list_input(const InputLink& link) { return static_cast<IList*>(read_input_value(&link)); }

// Listener records are output links {null, 0, listener}: no node stands
// behind them, so disconnecting consumers never treats one as a node.
void list_add_listener(OutputLinkArray* links, IListListener* listener);
// Erases the first record whose listener is the given one.
void list_remove_listener(OutputLinkArray* links, IListListener* listener);
// Calls send(listener) for every record present when the notice went out (a
// listener may add or remove records while it is told).
template <typename Send>
void list_send(OutputLinkArray* links, Send&& send) {
  if (!links || links->empty()) return;
  std::vector<IListListener*> listeners;
  listeners.reserve(links->size());
  for (const OutputLink& record : *links)
    if (record.consumer_data) listeners.push_back(static_cast<IListListener*>(record.consumer_data));
  for (IListListener* listener : listeners) send(listener);
}
// Every record's data is called as a listener, so a list output feeds only
// inputs typed IList (whose data is their owner's listener). False, with a
// log line, for any other input.
bool list_input_accepts(INode* consumer, uint32_t consumer_input);

// A node that passes a list on from a list input of its own (the selection
// modifier, the widgets that embed one). Following these links upstream
// from a source tells whether a new link would close a ring, which would
// make every count and notice recurse without end.
class IListChainLink {
 public:
  // The node linked to the list input, or null.
  virtual INode* list_chain_source() = 0;

 protected:
  ~IListChainLink() = default;
};
// True when linking source into consumer's list input would close a ring
// (the chain upstream of source reaches consumer) or would make a chain
// deeper than a document may hold (max_link_depth,
// node/document/link_chains.h); the refusal is reported as a notice
// (node/util/user_report.h), which the "Errors" page shows.
bool list_link_makes_ring(INode* source, INode* consumer);

// ---------------------------------------------------------------------------
// CListElem
// ---------------------------------------------------------------------------
// Static records (made with the six-value constructor) answer 1 to
// add-ref and release and are never destroyed; elements made on the heap
// (by the registry, documents and insert_element) are counted like any
// node, starting at 0.
class CListElem : public CTableNode {
 public:
  static constexpr uint32_t kClassKey = 8974326;
  HALVREN_CLASS_ID(class_id, kClassKey)

  // A heap element with no text.
  CListElem();
  // A static record: the text is not owned and must outlive the record.
  CListElem(const char* text, uint32_t attrib, uint32_t context_attrib, uint32_t image_index, int32_t offset,
            IList* sub_list);
  // A heap element with the caller's text pointer (not copied).
  static CListElem* create(const char* text, uint32_t attrib, uint32_t context_attrib, uint32_t image_index,
                           int32_t offset);
  ~CListElem() override;

  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override;
  LONG Release() override;

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CListElem"; }
  static const DescriptorTable& attributes();
  const DescriptorTable* attribute_table() override { return &attributes(); }
  // The name is the text: setting it copies the new text and owns it.
  const char* get_name() override { return m_text ? m_text : ""; }
  void set_name(const char* name) override;
  void write_binary(FILE*) override {}
  void read_binary(FILE*) override {}
  uint32_t get_uid() override { return m_uid; }
  void set_uid(uint32_t) override {}
  void set_parent(INode*) override {}

  const char* text() const { return m_text ? m_text : ""; }
  uint32_t attrib() const { return m_attrib; }
  uint32_t context_attrib() const { return m_context_attrib; }
  uint32_t image_index() const { return m_image_index; }
  int32_t offset() const { return m_offset; }
  IList* sub_list() const { return m_sub_list; }
  bool is_static() const { return m_static; }

  uint32_t m_attrib = 0;
  uint32_t m_context_attrib = 0;
  uint32_t m_image_index = 0;
  int32_t m_offset = 0;

 private:
  bool m_owns_text = false;
  bool m_static = false;
  char* m_text = nullptr;
  uint32_t m_uid = 0;
  IList* m_sub_list = nullptr;
};

// ---------------------------------------------------------------------------
// CGlyphLinkEndpoint: answers query, release and add-ref only (passed to its
// owner). A glyph collection that records its consumers records this.
// ---------------------------------------------------------------------------
class CGlyphLinkEndpoint final : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, list_key::kGlyphLinkEndpoint)
  explicit CGlyphLinkEndpoint(INode* owner) : m_owner(owner) {}
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return m_owner->AddRef(); }
  LONG Release() override { return m_owner->Release(); }

 private:
  INode* m_owner;
};

// The glyph collection a "glyphs" input delivers, or null.
inline IGlyphCollection* read_glyph_input(const InputLink& link) {
  return static_cast<IGlyphCollection*>(read_input_value(&link));
}
// The table of a list producer: input "glyphs", output "list".
const DescriptorTable& glyph_list_inputs();
const DescriptorTable& glyph_list_outputs();

// ---------------------------------------------------------------------------
// Index iterator shared by the static and the editable list. It holds a
// reference on its list, so a caller may keep it after the list's owner
// let the list go. Reads off the elements answer the empty element.
// ---------------------------------------------------------------------------
class CIndexListIterator final : public IListIterator {
 public:
  // Element access of the list walked.
  struct Source {
    IList* list;
    CListElem* (*element_at)(IList* list, uint32_t index);
  };
  CIndexListIterator(const Source& source, uint32_t index);

  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return ++m_ref; }
  LONG Release() override;

  const char* get_text() override;
  bool is_selected() override { return false; }
  bool is_expanded() override { return false; }
  uint32_t get_attrib() override;
  uintptr_t get_context_attrib() override;
  int32_t get_offset() override;
  IGlyphIterator** get_glyph(IGlyphIterator** out) override;
  uint32_t get_image_index() override;
  uint32_t get_index() override { return m_index; }
  IList* get_sub_list() override;
  IList* get_list() override { return m_source.list; }
  void next() override { ++m_index; }
  void previous() override { --m_index; }
  bool not_equal(IListIterator* other) override { return !equal(other); }
  bool equal(IListIterator* other) override {
    return other && other->get_index() == m_index && other->get_list() == m_source.list;
  }

 private:
  ~CIndexListIterator();
  CListElem* element() { return m_source.element_at(m_source.list, m_index); }

  int16_t m_ref = 1;
  uint32_t m_index;
  Source m_source;
};

// Iterators of a list of count elements: begin, end and iterator_at.
IListIterator** make_index_iterator(IListIterator** out, const CIndexListIterator::Source& source, uint32_t index);

// Calls set_parent_list (list) on every sub-list of list's elements, and
// the same for their sub-lists, depth first.
void link_sub_lists_to_parents(IList* list);

// ---------------------------------------------------------------------------
// TStaticListArray<T>: a list over a fixed array of records built into the
// program. Static arrays live until the program ends, so counting never
// frees them.
// ---------------------------------------------------------------------------
template <typename T = CListElem>
class TStaticListArray : public CTableNode, public IList {
 public:
  HALVREN_CLASS_ID(class_id, list_key::kStaticListClass)

  TStaticListArray(T* elements, uint32_t count, IGlyphCollection* glyphs)
      : m_endpoint(this), m_elements(elements), m_count(elements ? count : 0) {
    m_glyphs.local = glyphs;
    link_sub_lists_to_parents(this);
  }

  // IUnknown and INode give the node, the glyph-link key the endpoint; the
  // list is reached through the output only.
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (is_equal_guid(riid, CGlyphLinkEndpoint::iid())) {
      *out = &m_endpoint;
      return S_OK;
    }
    return query_node_interface(this, riid, out);
  }
  LONG AddRef() override { return ++m_ref; }
  LONG Release() override { return m_ref > 1 ? --m_ref : 1; }

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "TStaticListArray"; }
  const DescriptorTable* input_table() override { return &glyph_list_inputs(); }
  const DescriptorTable* output_table() override { return &glyph_list_outputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_glyphs : nullptr; }
  void* get_input_data(uint32_t input) override { return input == 0 ? &m_endpoint : nullptr; }
  void* get_output(uint32_t output) override { return output == 0 ? static_cast<IList*>(this) : nullptr; }
  void connect_output(uint32_t output, INode* consumer, uint32_t input) override {
    if (list_input_accepts(consumer, input)) CTableNode::connect_output(output, consumer, input);
  }

  IListIterator** begin(IListIterator** out) override { return make_index_iterator(out, source(), 0); }
  IListIterator** end(IListIterator** out) override { return make_index_iterator(out, source(), m_count); }
  IListIterator** iterator_at(IListIterator** out, uint32_t index) override {
    if (index >= m_count) {
      if (out) *out = nullptr;
      return out;
    }
    return make_index_iterator(out, source(), index);
  }
  uint32_t get_count() override { return m_count; }
  IList* get_parent_list() override { return m_parent_list; }
  IGlyphCollection* get_glyphs() override { return read_glyph_input(m_glyphs); }
  int32_t get_item_height() override {
    IGlyphCollection* glyphs = get_glyphs();
    return glyphs ? glyphs->get_cell_height() : list_key::kDefaultItemSize;
  }
  int32_t get_item_width() override {
    IGlyphCollection* glyphs = get_glyphs();
    return glyphs ? glyphs->get_cell_width() : list_key::kDefaultItemSize;
  }
  void add_listener(IListListener* listener) override { list_add_listener(get_output_links(0), listener); }
  void remove_listener(IListListener* listener) override { list_remove_listener(get_output_links(0), listener); }
  void set_parent_list(IList* parent) override { m_parent_list = parent; }

 private:
  static CListElem* element_at(IList* list, uint32_t index) {
    auto* self = static_cast<TStaticListArray*>(list);
    return index < self->m_count ? &self->m_elements[index] : nullptr;
  }
  CIndexListIterator::Source source() { return {static_cast<IList*>(this), &element_at}; }

  CGlyphLinkEndpoint m_endpoint;
  InputLink m_glyphs;
  T* m_elements;
  uint32_t m_count;
  IList* m_parent_list = nullptr;
};

// ---------------------------------------------------------------------------
// CList: the editable list. Its children are its elements: it takes
// CListElem children (one reference each) and ignores any other class.
// Editing sends no notices; views see the new count at their next draw.
// ---------------------------------------------------------------------------
class CList : public CTableNode, public INodeGroup, public IList {
 public:
  static constexpr uint32_t kClassKey = 8974330;
  HALVREN_CLASS_ID(class_id, kClassKey)
  HALVREN_INTERFACE_ID(editable_iid, list_key::kEditableList)

  CList();
  ~CList() override;

  // IUnknown, INode: the node; INodeGroup; IList and 23118: the list; the
  // glyph-link key: the endpoint.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CList"; }
  const DescriptorTable* input_table() override { return &glyph_list_inputs(); }
  const DescriptorTable* output_table() override { return &glyph_list_outputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_glyphs : nullptr; }
  void* get_input_data(uint32_t input) override { return input == 0 ? &m_endpoint : nullptr; }
  void* get_output(uint32_t output) override { return output == 0 ? static_cast<IList*>(this) : nullptr; }
  void connect_output(uint32_t output, INode* consumer, uint32_t input) override {
    if (list_input_accepts(consumer, input)) CTableNode::connect_output(output, consumer, input);
  }

  // INodeGroup
  void request_triple_a(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_a(this, a, b, c); }
  void request_triple_b(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_b(this, a, b, c); }
  void register_node(INode* node) override { pass_register_node(this, node); }
  void request_single(INode* node) override { pass_request_single(this, node); }
  void forget_subtree_uids(INode* node) override { pass_forget_subtree_uids(this, node); }
  HRESULT add_child(INode* node) override;
  void remove_child(INode* node) override;
  // The elements are the children, so a saved list writes them.
  uint32_t get_child_count() override { return static_cast<uint32_t>(m_elements.size()); }
  INode* get_child(uint32_t index) override { return index < m_elements.size() ? m_elements[index] : nullptr; }

  // IList
  IListIterator** begin(IListIterator** out) override { return make_index_iterator(out, source(), 0); }
  IListIterator** end(IListIterator** out) override { return make_index_iterator(out, source(), get_count()); }
  IListIterator** iterator_at(IListIterator** out, uint32_t index) override;
  uint32_t get_count() override { return static_cast<uint32_t>(m_elements.size()); }
  // The parent node's list, or null.
  IList* get_parent_list() override;
  IGlyphCollection* get_glyphs() override { return read_glyph_input(m_glyphs); }
  int32_t get_item_height() override;
  int32_t get_item_width() override;
  void add_listener(IListListener* listener) override { list_add_listener(get_output_links(0), listener); }
  void remove_listener(IListListener* listener) override { list_remove_listener(get_output_links(0), listener); }
  void set_parent_list(IList*) override {}

  // Appends a heap element with the caller's text pointer (not copied: the
  // caller keeps it alive); returns the list's add-ref of it (1).
  LONG insert_element(const char* text, uint32_t attrib, uint32_t context_attrib, uint32_t image_index,
                      int32_t offset);
  // Removes and releases element i; returns the new count (the count,
  // unchanged, for an index past the end).
  uint32_t remove_element_at(uint32_t index);
  void remove_all();

 private:
  static CListElem* element_at(IList* list, uint32_t index) {
    auto* self = static_cast<CList*>(list);
    return index < self->m_elements.size() ? self->m_elements[index] : nullptr;
  }
  CIndexListIterator::Source source() { return {static_cast<IList*>(this), &element_at}; }

  CGlyphLinkEndpoint m_endpoint;
  InputLink m_glyphs;
  std::vector<CListElem*> m_elements;
};
