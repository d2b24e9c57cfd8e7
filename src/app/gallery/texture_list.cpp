// Index
//   1. The list-glyph material and quad
//   2. The list iterator
//   3. CTextureList: tables, queries, "src"
//   4. INodeGroup
//   5. IGlyphCollection
//   6. IList and the listeners
//   7. Loading a gallery
#include "app/gallery/texture_list.h"

#include <tinyxml.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gui/lists/lists.h"
#include "node/document/document_interface.h"
#include "node/document/file_references.h"
#include "node/document/resource_fetcher.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/util/user_report.h"
#include "render/process_resources.h"

// ---------------------------------------------------------------------------
// 1. The list-glyph material and quad
// ---------------------------------------------------------------------------

CSimpleTextureMaterial* list_glyph_material() {
  static CSimpleTextureMaterial* const material = [] {
    auto* made = new CSimpleTextureMaterial();
    made->AddRef();
    add_process_device_resource(made);
    return made;
  }();
  return material;
}

CRenderRect* list_glyph_quad() {
  static CRenderRect* const quad = [] {
    // Texel edges just inside the picture, mirrored left to right.
    auto* made = new CRenderRect({255.998046875f, 0.001953125f, 0.001953125f, 255.998046875f}, list_glyph_material());
    made->AddRef();
    add_process_device_resource(made);
    return made;
  }();
  return quad;
}

// ---------------------------------------------------------------------------
// 2. The list iterator: the list and an index, checked at every read, so a
//    reload under a held iterator reads the empty element or the end.
// ---------------------------------------------------------------------------
namespace {

class CTextureListIterator final : public IListIterator {
 public:
  CTextureListIterator(CTextureList* list, uint32_t index) : m_list(list), m_index(index) { m_list->AddRef(); }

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
    const LONG count = --m_ref;
    if (count <= 0) delete this;
    return count;
  }

  const char* get_text() override {
    tessaline::ITexture* texture = m_list->element_at(m_index);
    const char* name = texture ? texture->get_name() : nullptr;
    return name ? name : "";
  }
  bool is_selected() override { return false; }
  bool is_expanded() override { return false; }
  uint32_t get_attrib() override { return 0; }
  uintptr_t get_context_attrib() override { return 0; }
  int32_t get_offset() override { return 0; }
  IGlyphIterator** get_glyph(IGlyphIterator** out) override {
    if (!out) return out;
    *out = nullptr;
    if (m_list->element_at(m_index)) static_cast<IGlyphCollection*>(m_list)->iterator_at(out, m_index);
    return out;
  }
  uint32_t get_image_index() override { return m_index; }
  uint32_t get_index() override { return m_index; }
  IList* get_sub_list() override { return nullptr; }
  IList* get_list() override { return m_list; }
  void next() override { ++m_index; }
  void previous() override { --m_index; }
  bool not_equal(IListIterator* other) override { return !equal(other); }
  // Positions at or past the count all count as the end, so a walk with an
  // iterator kept across a reload that shrank the list still stops there.
  bool equal(IListIterator* other) override {
    if (!other || other->get_list() != static_cast<IList*>(m_list)) return false;
    return clamped(other->get_index()) == clamped(m_index);
  }

 private:
  ~CTextureListIterator() { m_list->Release(); }
  uint32_t clamped(uint32_t index) const {
    const uint32_t count = m_list->get_child_count();
    return index < count ? index : count;
  }

  int16_t m_ref = 1;
  CTextureList* m_list;
  uint32_t m_index;
};

// The node behind a texture pointer.
INode* node_of(tessaline::ITexture* texture) { return static_cast<INode*>(texture); }

}  // namespace

// ---------------------------------------------------------------------------
// 3. CTextureList: tables, queries, "src"
// ---------------------------------------------------------------------------

CTextureList::CTextureList() {
  m_src_link.local = &m_src;
  m_base_link.local = &m_base;
}

CTextureList::~CTextureList() {
  std::deque<tessaline::ITexture*> elements;
  elements.swap(m_elements);
  release_elements(elements);
}

const DescriptorTable& CTextureList::inputs() {
  static const DescriptorTable table(nullptr, {file_port_entry("src", "list source"),
                                               base_port_entry("base", "gallery base")});
  return table;
}

const DescriptorTable& CTextureList::outputs() {
  static const DescriptorTable table(nullptr, {port_entry("list", "Output List", IList::port_type_id()),
                                               port_entry("glyphs", "Output Glyphs",
                                                          IGlyphCollection::port_type_id())});
  return table;
}

HRESULT CTextureList::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IGlyphCollection::iid())) {
    *out = static_cast<IGlyphCollection*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IList::iid())) {
    *out = static_cast<IList*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, ITextureListener::iid())) {
    *out = &m_texture_listener;
    return S_OK;
  }
  if (is_equal_guid(riid, IDocument::iid())) {
    *out = static_cast<IDocument*>(&m_element_base);
    return S_OK;
  }
  return query_node_group_interface(this, this, riid, out);
}

void* CTextureList::get_output(uint32_t output) {
  if (output == kListOutput) return static_cast<IList*>(this);
  if (output == kGlyphsOutput) return static_cast<IGlyphCollection*>(this);
  return nullptr;
}

void CTextureList::connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) {
  if (output == kListOutput && !list_input_accepts(consumer, consumer_input)) return;
  CTableNode::connect_output(output, consumer, consumer_input);
}

void CTextureList::set_src(const std::string& src) { m_src.set_from_pointer(&src); }

void CTextureList::on_src_changed(uint32_t) { m_dirty = true; }

std::string CTextureList::document_base() {
  // The list itself answers IDocument: the document's base is asked of
  // the list's parent.
  IDocument* outer = find_owning_document(get_parent());
  const char* base = outer ? outer->get_base() : nullptr;
  return base ? base : "";
}

std::string CTextureList::elements_url(const std::string& document_base) const {
  if (m_read_url) return *m_read_url;
  return fetched_url(join_reference(document_base, m_src.get()).c_str());
}

bool CTextureList::has_own_base(uint32_t input) {
  // Under a URL base "base" is a name of the document's, which a save
  // rewrites as the URL it makes; only a document here lists a gallery
  // whose names are not its own.
  if (input != kBase) return false;
  const std::string outer = document_base();
  return !is_url_base(outer) && !fetched_url(join_reference(outer, m_src.get()).c_str()).empty();
}

const char* CTextureList::ElementBase::get_base() {
  const std::string outer = m_owner->document_base();
  const std::string& own = m_owner->base();
  // Under a URL base the list's own base is a name of the document's, and
  // stays on the server (join_base). A document here that lists a server's
  // gallery: the gallery's names are the server's, joined to the URL it
  // came from as a web browser joins them, so that a name such as
  // "/home/me/a.png" is asked of the server and no name reaches a file on
  // this computer. Galleries read from files keep naming what lies beside
  // the document, which is how a local gallery names its pictures.
  const std::string url = is_url_base(outer) ? std::string() : m_owner->elements_url(outer);
  m_joined = join_base(url.empty() ? outer : document_directory(url), own);
  return m_joined.c_str();
}

// ---------------------------------------------------------------------------
// 4. INodeGroup
// ---------------------------------------------------------------------------

HRESULT CTextureList::add_child(INode* node) {
  if (!node) return E_INVALIDARG;
  void* answer = nullptr;
  const HRESULT result = node->QueryInterface(tessaline::ITexture::iid(), &answer);
  if (result != S_OK || !answer) return result != S_OK ? result : E_QUERY_NOINTERFACE;
  auto* texture = static_cast<tessaline::ITexture*>(answer);
  node->AddRef();
  m_elements.push_back(texture);
  node->set_parent(this);
  return S_OK;
}

void CTextureList::remove_child(INode* node) {
  if (!node) return;
  std::deque<tessaline::ITexture*> removed;
  for (auto it = m_elements.begin(); it != m_elements.end();) {
    if (node_of(*it) == node) {
      removed.push_back(*it);
      it = m_elements.erase(it);
    } else {
      ++it;
    }
  }
  release_elements(removed);
}

INode* CTextureList::get_child(uint32_t index) {
  tessaline::ITexture* texture = element_at(index);
  return texture ? node_of(texture) : nullptr;
}

void CTextureList::release_elements(std::deque<tessaline::ITexture*>& elements) {
  for (tessaline::ITexture* texture : elements) {
    INode* node = node_of(texture);
    forget_subtree_uids(node);
    // A texture kept alive elsewhere must not tell a list it left.
    if (node->get_parent() == static_cast<INode*>(this)) node->set_parent(nullptr);
    node->Release();
  }
  elements.clear();
}

// ---------------------------------------------------------------------------
// 5. IGlyphCollection
// ---------------------------------------------------------------------------

void CTextureList::draw_rect(CRenderContext* context, uint32_t index, const FloatRect& rect) {
  tessaline::ITexture* texture = element_at(index);
  if (!context || !texture) return;
  CSimpleTextureMaterial* material = list_glyph_material();
  material->set_texture(node_of(texture));
  list_glyph_quad()->draw_rect(context, rect);
  material->set_texture(nullptr);
}

void CTextureList::draw_int_rect(CRenderContext* context, uint32_t index, const IntRect& rect) {
  draw_rect(context, index,
            FloatRect{static_cast<float>(rect.left), static_cast<float>(rect.top), static_cast<float>(rect.right),
                      static_cast<float>(rect.bottom)});
}

void CTextureList::draw_at(CRenderContext* context, uint32_t index, const Point2i& point) {
  const float x = static_cast<float>(point.x);
  const float y = static_cast<float>(point.y);
  draw_rect(context, index,
            FloatRect{x, y, x + static_cast<float>(get_width(index)), y + static_cast<float>(get_height(index))});
}

uint32_t CTextureList::get_count() {
  load_if_dirty();
  return static_cast<uint32_t>(m_elements.size());
}

IGlyphIterator** CTextureList::iterator_at(IGlyphIterator** out, uint32_t index) {
  if (out) *out = new (std::nothrow) CGlyphIterator(this, index);
  return out;
}

namespace {
// The stored image's side, else the in-memory image's while no stored size
// is known.
int32_t texture_side(tessaline::ITexture* texture, bool width) {
  if (!texture) return 0;
  const ImageSize* source = texture->source_size();
  const ImageSize* image = texture->image_size();
  const uint32_t stored = source ? (width ? source->width : source->height) : 0;
  const uint32_t held = image ? (width ? image->width : image->height) : 0;
  const uint32_t side = stored ? stored : held;
  return side > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(side);
}
}  // namespace

int32_t CTextureList::get_width(uint32_t index) { return texture_side(element_at(index), true); }
int32_t CTextureList::get_height(uint32_t index) { return texture_side(element_at(index), false); }

// ---------------------------------------------------------------------------
// 6. IList and the listeners
// ---------------------------------------------------------------------------

IListIterator** CTextureList::end(IListIterator** out) { return iterator_at(out, get_count()); }

IListIterator** CTextureList::iterator_at(IListIterator** out, uint32_t index) {
  if (!out) return out;
  const uint32_t count = get_count();
  *out = new (std::nothrow) CTextureListIterator(this, index < count ? index : count);
  return out;
}

void CTextureList::add_listener(IListListener* listener) {
  if (listener) list_add_listener(get_output_links(kListOutput), listener);
}

void CTextureList::remove_listener(IListListener* listener) {
  list_remove_listener(get_output_links(kListOutput), listener);
}

void CTextureList::notify_list_changed() {
  BusyFlag::Scope busy(m_busy);
  list_send(get_output_links(kListOutput), [this](IListListener* listener) { listener->on_list_changed(this); });
}

// ---------------------------------------------------------------------------
// 7. Loading a gallery
// ---------------------------------------------------------------------------

namespace {
// The start of a line of the "Errors" page about the list's gallery.
std::string gallery_in_words(CTextureList* list) {
  std::string words = "Texture list: " + node_in_words(list) + ": the gallery";
  return list->src().empty() ? words : words + " " + list->src();
}
}  // namespace

void CTextureList::load_if_dirty() {
  if (m_dirty && !m_loading) load_gallery();
}

void CTextureList::load_gallery() {
  const std::string src = m_src.get();
  if (src.empty() || m_loading) return;
  // One attempt per source: a dead server must not stall every frame.
  m_dirty = false;
  m_loading = true;

  INode* owner = find_owner_document(this);
  // Not the list's own IDocument: "src" is the document's name.
  IDocument* document = find_owning_document(get_parent());
  const char* base = document ? document->get_base() : nullptr;
  CResourceFetcher fetcher(base, src.c_str());
  const size_t size = fetcher.get_size();
  FetchData data(fetcher.detach_data());
  // A list that does not load leaves its walls and hooks bare: the
  // "Errors" page says why, once per source.
  if (get_fetch_error() != 0) {
    const std::string url = fetcher.url_other_than(src);
    report_notice(gallery_in_words(this) + " could not be fetched" + (url.empty() ? "" : " from " + url) + ": " +
                  fetch_failure_in_words() + "; it is not tried again until the source changes.");
  } else if (!data) {
    report_notice(gallery_in_words(this) + " is empty; it is not tried again until the source changes.");
  } else {
    read_gallery_text(data.get(), size, dynamic_cast<CSceneDocument*>(owner),
                      fetched_url(fetcher.get_name()));
  }
  m_loading = false;
}

bool CTextureList::read_gallery_text(const char* data, size_t size, CSceneDocument* document,
                                     const std::string& url) {
  using namespace gallery_limits;
  if (size > kMaxGalleryBytes) {
    report_notice(gallery_in_words(this) + " has " + std::to_string(size) + " bytes, more than " +
                  std::to_string(kMaxGalleryBytes) + "; it is not read.");
    return false;
  }
  // Named by its source, which the reader's log lines then give (one says
  // when an older list in the code page is converted).
  TiXmlDocument xml(src().c_str());
  if (!parse_xml_text(xml, data, size)) {
    report_notice(gallery_in_words(this) + (size == 0 ? " is empty" : " is not XML") + "; the list keeps what it holds.");
    return false;
  }
  TiXmlElement* gallery = TiXmlHandle(&xml).FirstChild("gallery").ToElement();
  if (!gallery) {
    report_notice(gallery_in_words(this) + " has no \"gallery\" element; the list keeps what it holds.");
    return false;
  }

  // Only texture classes are made: any other element goes before a node of
  // its class exists (its creator never runs), and past the cap the rest go.
  uint32_t kept = 0;
  bool capped = false;
  for (TiXmlElement* element = gallery->FirstChildElement(); element;) {
    TiXmlElement* next = element->NextSiblingElement();
    const char* tag = element->Value();
    const ClassDescriptor* descriptor = tag ? g_class_registry.find_by_name(tag) : nullptr;
    if (!descriptor || descriptor->category != kTextureCategory) {
      log_line() << "Texture list: " << log_name(tag ? tag : "") << " is not a texture class; the element is skipped.";
      gallery->RemoveChild(element);
    } else if (kept >= kMaxGalleryTextures) {
      if (!capped)
        log_line() << "Texture list: the gallery lists more than " << kMaxGalleryTextures
                   << " textures; the first " << kMaxGalleryTextures << " are kept.";
      capped = true;
      gallery->RemoveChild(element);
    } else {
      // Texture elements hold no children; none is read from a gallery.
      element->Clear();
      // Nor is an "id": gallery textures stay out of the document's UID map,
      // so a chosen id could equal a document node's, and once the document
      // is saved with the list, its reader's link pass (which finds nodes by
      // UID) would apply this element's attributes to that node. Drawn UIDs
      // are clear of every UID the document holds.
      element->RemoveAttribute("id");
      ++kept;
    }
    element = next;
  }

  std::deque<tessaline::ITexture*> old;
  old.swap(m_elements);
  // Before any texture is made: a texture may be asked for its picture
  // (and so for its base) as soon as it exists.
  m_read_url = url;
  read_xml_node(document, gallery->FirstChildElement(), this);
  keep_uids_of(old, document);
  release_elements(old);
  notify_list_changed();
  return true;
}

namespace {
// The text of a node's "src" input ("" without one).
std::string source_text(INode* node) {
  std::string text;
  if (PortHandle port = find_input_port_by_key(node, "src")) get_input_string(node, port->get_index(), &text);
  return text;
}
}  // namespace

void CTextureList::keep_uids_of(const std::deque<tessaline::ITexture*>& old, CSceneDocument* document) {
  // The texture at the same place with the same class, name and source is
  // the same picture: it keeps its UID, so a document saved with the list
  // and read again writes the same text. A UID that names a node of the
  // document is never taken (see the file comment).
  for (size_t i = 0; i < m_elements.size() && i < old.size(); ++i) {
    INode* now = node_of(m_elements[i]);
    INode* before = node_of(old[i]);
    if (std::strcmp(now->get_class_name(), before->get_class_name()) != 0 ||
        std::strcmp(now->get_name(), before->get_name()) != 0 || source_text(now) != source_text(before))
      continue;
    const uint32_t uid = before->get_uid();
    if (document && document->find_node_by_uid(uid)) continue;
    bool taken = false;
    for (tessaline::ITexture* other : m_elements) taken = taken || node_of(other)->get_uid() == uid;
    if (!taken) now->set_uid(uid);
  }
}
