/*
 * Lists here hand out CIndexListIterator objects, which reach each element through the list's
 * element_at callback and hold a reference on the list while they live. List listeners are stored
 * as output-link records that carry no node. A list output is linked only after list_input_accepts
 * confirms the consumer's input is typed IList. list_link_makes_ring refuses a link when the
 * upstream chain reaches the consumer or runs deeper than max_link_depth(). CList keeps one
 * reference on each CListElem child in a vector, while static CListElem records ignore counting
 * altogether.
 */
#include "gui/lists/lists.h"

#include <cstring>

#include "node/document/link_chains.h"
#include "node/util/log.h"
#include "node/util/user_report.h"
#include "node/values/value_types.h"

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

void list_add_listener(OutputLinkArray* links, IListListener* listener) {
  // The record has a null node and input 0, and the listener sits in consumer_data. Duplicates are
  // not checked, so adding one listener twice makes two records.
  if (links && listener) links->push_back(OutputLink{nullptr, 0, listener});
}

void list_remove_listener(OutputLinkArray* links, IListListener* listener) {
  if (!links || !listener) return;
  // Matching is by listener pointer, and only the first match is erased, so a listener added twice
  // needs two removals.
  auto it = std::find_if(links->begin(), links->end(),
                         [&](const OutputLink& record) { return record.consumer_data == listener; });
  if (it != links->end()) links->erase(it);
}

bool list_input_accepts(INode* consumer, uint32_t consumer_input) {
  PortHandle port = input_port(consumer, consumer_input);
  // A missing port or descriptor leaves record null and falls through to the log line and refusal.
  const AttributeDescriptor* record = port ? port->get_descriptor() : nullptr;
  if (record && is_equal_guid(record->type, IList::iid())) return true;
  log_line() << "A list can only feed an input of type IList; input " << consumer_input << " of "
             << (consumer ? consumer->get_class_name() : "(null)") << " is not one.";
  return false;
}

bool list_link_makes_ring(INode* source, INode* consumer) {
  if (!source || !consumer) return false;
  // The walk goes no further up than the deepest chain of links a document
  // may hold: a chain deeper than that would be refused when the document
  // is checked anyway, it may be a ring through nodes we cannot tell apart
  // by address, and a walk per link that went all the way up would make a
  // long chain cost the square of its length to link.
  const uint32_t limit = max_link_depth();
  INode* node = source;
  // The walk ends when it reaches a node that is not an IListChainLink or a link with no source.
  // With limit 3 and a chain A→B→C→D from source A, it checks A, B and C, then leaves the loop
  // holding D.
  for (uint32_t steps = 0; node && steps < limit; ++steps) {
    if (node == consumer) {
      report_notice(
          "A list link from " + node_in_words(source) + " into " + node_in_words(consumer) +
          " would feed the list back into itself, a loop of links that would show nothing; the link is "
          "refused.");
      return true;
    }
    auto* link = dynamic_cast<IListChainLink*>(node);
    node = link ? link->list_chain_source() : nullptr;
  }
  // Past `limit` nodes the link would be `limit` + 1 links down its chain.
  if (node) {
    report_notice("A list link into " + node_in_words(consumer) +
                  " is refused: the lists behind it are chained more than " + std::to_string(limit) +
                  " links deep.");
    return true;
  }
  return false;
}

const DescriptorTable& glyph_list_inputs() {
  // The single "glyphs" input is typed by the IGlyphCollection iid.
  static const DescriptorTable table(nullptr, {port_entry("glyphs", "input glyphs", IGlyphCollection::iid())});
  return table;
}

const DescriptorTable& glyph_list_outputs() {
  static const DescriptorTable table(nullptr, {port_entry("list", "Output List", IList::port_type_id())});
  return table;
}

void link_sub_lists_to_parents(IList* list) {
  if (!list) return;
  // Iterators hold a reference on the list they walk; static lists never
  // free themselves, heap ones are held by their caller.
  IListIterator* it = nullptr;
  IListIterator* end = nullptr;
  list->begin(&it);
  list->end(&end);
  // If either iterator could not be made, nothing is walked; whichever one was made is still
  // released below.
  if (it && end) {
    for (; it->not_equal(end); it->next()) {
      IList* sub = it->get_sub_list();
      // Null sub-lists and sub-lists that are the list itself are skipped; any other sub-list is
      // parented and then descended depth first.
      if (!sub || sub == list) continue;
      sub->set_parent_list(list);
      link_sub_lists_to_parents(sub);
    }
  }
  if (it) it->Release();
  if (end) end->Release();
}

// ---------------------------------------------------------------------------
// CListElem
// ---------------------------------------------------------------------------

CListElem::CListElem() = default;

// m_static is true, so AddRef and Release do nothing. m_owns_text stays false, so the destructor
// never frees the text.
CListElem::CListElem(const char* text, uint32_t attrib, uint32_t context_attrib, uint32_t image_index,
                     int32_t offset, IList* sub_list)
    : m_attrib(attrib),
      m_context_attrib(context_attrib),
      m_image_index(image_index),
      m_offset(offset),
      m_static(true),
      m_text(const_cast<char*>(text)),
      m_sub_list(sub_list) {}

CListElem* CListElem::create(const char* text, uint32_t attrib, uint32_t context_attrib, uint32_t image_index,
                             int32_t offset) {
  // With nothrow, an allocation failure returns null. The new element is counted normally, and its
  // text pointer is stored, not copied.
  auto* element = new (std::nothrow) CListElem();
  if (!element) return nullptr;
  element->m_text = const_cast<char*>(text);
  element->m_attrib = attrib;
  element->m_context_attrib = context_attrib;
  element->m_image_index = image_index;
  element->m_offset = offset;
  return element;
}

CListElem::~CListElem() {
  if (m_owns_text) delete[] m_text;
}

HRESULT CListElem::QueryInterface(REFIID riid, void** out) { return query_node_interface(this, riid, out); }

// Static records answer 1 without touching the counter, so they are never deleted.
LONG CListElem::AddRef() { return m_static ? 1 : CNodeBase::AddRef(); }

LONG CListElem::Release() { return m_static ? 1 : CNodeBase::Release(); }

const DescriptorTable& CListElem::attributes() {
  static const DescriptorTable table(
      nullptr, {HALVREN_ATTRIBUTE(CListElem, m_attrib, "attrib", "attribute", type_code::kUInt),
                HALVREN_ATTRIBUTE(CListElem, m_context_attrib, "context_attrib", "attribute", type_code::kUInt),
                HALVREN_ATTRIBUTE(CListElem, m_image_index, "image_index", "image idx", type_code::kUInt),
                HALVREN_ATTRIBUTE(CListElem, m_offset, "offset", "text offset", type_code::kInt)});
  return table;
}

void CListElem::set_name(const char* name) {
  // A null name becomes a copy of the empty string. If allocation fails, the old text is kept
  // unchanged.
  const char* source = name ? name : "";
  size_t length = std::strlen(source);
  char* copy = new (std::nothrow) char[length + 1];
  if (!copy) return;
  std::memcpy(copy, source, length + 1);
  // The old text is freed only after the copy succeeds and only if it is owned; borrowed text is
  // just replaced.
  if (m_owns_text) delete[] m_text;
  m_text = copy;
  m_owns_text = true;
}

// ---------------------------------------------------------------------------
// CGlyphLinkEndpoint
// ---------------------------------------------------------------------------

HRESULT CGlyphLinkEndpoint::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // The endpoint answers itself only for IUnknown and its own key; counting goes to the owner.
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, iid())) {
    *out = static_cast<IUnknown*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

// ---------------------------------------------------------------------------
// CIndexListIterator
// ---------------------------------------------------------------------------

CIndexListIterator::CIndexListIterator(const Source& source, uint32_t index) : m_index(index), m_source(source) {
  // The list is kept alive while the iterator lives and is released in the destructor.
  m_source.list->AddRef();
}

CIndexListIterator::~CIndexListIterator() { m_source.list->Release(); }

HRESULT CIndexListIterator::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, IListIterator::iid())) {
    *out = static_cast<IListIterator*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

LONG CIndexListIterator::Release() {
  // The iterator deletes itself when the count drops to zero or below.
  if (--m_ref <= 0) {
    delete this;
    return 0;
  }
  return m_ref;
}

const char* CIndexListIterator::get_text() {
  // An index outside the list yields a null element. This covers the end iterator and previous()
  // from 0, which wraps to the largest uint32_t. In those cases the getters answer "", 0 or null.
  CListElem* e = element();
  return e ? e->text() : "";
}
uint32_t CIndexListIterator::get_attrib() {
  CListElem* e = element();
  return e ? e->attrib() : 0;
}
uintptr_t CIndexListIterator::get_context_attrib() {
  CListElem* e = element();
  return e ? e->context_attrib() : 0;
}
int32_t CIndexListIterator::get_offset() {
  CListElem* e = element();
  return e ? e->offset() : 0;
}
uint32_t CIndexListIterator::get_image_index() {
  CListElem* e = element();
  return e ? e->image_index() : 0;
}
IList* CIndexListIterator::get_sub_list() {
  CListElem* e = element();
  return e ? e->sub_list() : nullptr;
}

IGlyphIterator** CIndexListIterator::get_glyph(IGlyphIterator** out) {
  // *out is cleared first and filled only when both the element and the list's glyph collection
  // exist, at the element's image index.
  if (!out) return out;
  *out = nullptr;
  CListElem* e = element();
  IGlyphCollection* glyphs = m_source.list->get_glyphs();
  if (e && glyphs) glyphs->iterator_at(out, e->image_index());
  return out;
}

IListIterator** make_index_iterator(IListIterator** out, const CIndexListIterator::Source& source, uint32_t index) {
  // The iterator starts with a count of 1, owned by the caller. If allocation fails, *out is null.
  if (out) *out = new (std::nothrow) CIndexListIterator(source, index);
  return out;
}

// ---------------------------------------------------------------------------
// CList
// ---------------------------------------------------------------------------

CList::CList() : m_endpoint(this) {}

CList::~CList() {
  // Swapping empties m_elements before any element is released.
  std::vector<CListElem*> elements;
  elements.swap(m_elements);
  for (CListElem* element : elements) element->Release();
}

HRESULT CList::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // IList and the editable key both give the IList pointer; the glyph-link key gives the embedded
  // endpoint.
  if (is_equal_guid(riid, IList::iid()) || is_equal_guid(riid, editable_iid())) {
    *out = static_cast<IList*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, CGlyphLinkEndpoint::iid())) {
    *out = &m_endpoint;
    return S_OK;
  }
  return query_node_group_interface(this, this, riid, out);
}

HRESULT CList::add_child(INode* node) {
  if (!node) return E_INVALIDARG;
  auto* element = dynamic_cast<CListElem*>(node);
  // A non-element child is reported as success but is not kept.
  if (!element) return S_OK;  // only elements belong in a list
  element->AddRef();
  m_elements.push_back(element);
  return S_OK;
}

void CList::remove_child(INode* node) {
  auto* element = dynamic_cast<CListElem*>(node);
  if (!element) return;
  // Each copy of the element in the vector holds a reference, so each one is released once after
  // all copies are erased.
  size_t held = static_cast<size_t>(std::count(m_elements.begin(), m_elements.end(), element));
  if (held == 0) return;
  forget_subtree_uids(element);
  m_elements.erase(std::remove(m_elements.begin(), m_elements.end(), element), m_elements.end());
  for (size_t i = 0; i < held; ++i) element->Release();
}

IListIterator** CList::iterator_at(IListIterator** out, uint32_t index) {
  // An index at or past the count gives a null iterator, unlike end(), which builds one at the
  // count.
  if (index >= get_count()) {
    if (out) *out = nullptr;
    return out;
  }
  return make_index_iterator(out, source(), index);
}

IList* CList::get_parent_list() {
  INode* parent = get_parent();
  void* list = nullptr;
  // The parent must answer IList; otherwise the result is null.
  if (!parent || parent->QueryInterface(IList::iid(), &list) != S_OK) return nullptr;
  return static_cast<IList*>(list);
}

int32_t CList::get_item_height() {
  IGlyphCollection* glyphs = get_glyphs();
  // Without glyphs, the default item size of 15 is used.
  return glyphs ? glyphs->get_cell_height() : list_key::kDefaultItemSize;
}

int32_t CList::get_item_width() {
  IGlyphCollection* glyphs = get_glyphs();
  return glyphs ? glyphs->get_cell_width() : list_key::kDefaultItemSize;
}

LONG CList::insert_element(const char* text, uint32_t attrib, uint32_t context_attrib, uint32_t image_index,
                           int32_t offset) {
  CListElem* element = CListElem::create(text, attrib, context_attrib, image_index, offset);
  // create leaves the count at 0, so the AddRef below is the list's own reference, and it returns
  // 1.
  if (!element) return 0;
  m_elements.push_back(element);
  return element->AddRef();
}

uint32_t CList::remove_element_at(uint32_t index) {
  // An index past the end leaves the list unchanged and the current count is returned.
  if (index < m_elements.size()) {
    CListElem* element = m_elements[index];
    m_elements.erase(m_elements.begin() + index);
    element->Release();
  }
  return get_count();
}

void CList::remove_all() {
  // Swapping empties the list first; each former element is then released once.
  std::vector<CListElem*> elements;
  elements.swap(m_elements);
  for (CListElem* element : elements) element->Release();
}
