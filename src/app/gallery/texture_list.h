// CTextureList ("Texture list", class key 9292312): the textures a gallery
// document lists, as a list of elements that picture walls, hook groups and
// list views show.
//
//   <gallery>
//     <CTexture name='Dunes' src='dunes.jpg' />
//     <CTexture name='Harbour' src='http://gallery.test/harbour.png' />
//   </gallery>
//
// Its input "src" names the gallery (a file relative to the enclosing
// document's directory, or an http URL). The first list call after "src"
// changed fetches and reads it: each element is one texture node in the
// scene document's XML form; element i's text is texture i's instance name
// and its glyph is texture i drawn on a quad.
//
// Relative image names inside a gallery resolve against the enclosing
// document's directory, unless the input "base" names another directory
// (relative to the document's, or absolute): the list answers IDocument for
// its elements with that base. A document saved into another directory
// gets a "base" naming its old directory, so the gallery's names keep
// naming the same images; "base" is written only when it is set. A
// document read from a URL gets that URL's directory, ending in "/", and
// its gallery's names are then joined to it as URLs ("/" between, "." and
// ".." resolved).
//
// A gallery that a document on this computer fetches from a server holds
// the server's names: they resolve against the URL the gallery was read
// from (its directory, with "base" joined to it as a URL), as a web
// browser resolves the names inside a page, and never reach this
// computer's files ("/home/me/a.png" there is asked of the server). Its
// "base" is then a name under that URL, which a save into another folder
// writes as it stands (IOwnBaseHook). Until the list has read its gallery
// (textures a saved document holds under it), that URL is the one "src"
// makes against the document's base; after a read, the one it was read
// from, kept while the list keeps what it read.
//
//   IList* list = static_cast<IList*>(texture_list->get_output(0));
//   IGlyphCollection* glyphs = list->get_glyphs();
//   for (uint32_t i = 0; i < list->get_count(); ++i)
//     glyphs->draw_rect(context, i, picture_rect(glyphs->get_width(i), glyphs->get_height(i)));
//
// Element sizes (IGlyphCollection::get_width / get_height) are those of the
// image as stored (source_size), or the in-memory image's (image_size) while
// no source size is known; 0 before either exists and past the count. A
// loaded image's in-memory size is the power of two that holds it, so
// aspect ratios must come from these sizes, never from the device texture.
//
// Reading a gallery, kept narrow because galleries come from anywhere:
//   - only classes of the registry's texture category are created; any
//     other element is skipped before a node exists (one log line each);
//   - a gallery text over kMaxGalleryBytes is not parsed, and of more than
//     kMaxGalleryTextures textures the first kMaxGalleryTextures are kept
//     (one log line for each cap);
//   - the list passes no registration up: gallery UIDs never enter the
//     document's UID map and no gallery node can change the document's base;
//   - a gallery's "id" attributes are ignored: every texture draws a UID
//     that no node of the document holds, so a saved document never holds a
//     gallery element whose id names one of its nodes; a texture that is
//     the element it replaces (same place, class, name and source) keeps
//     that element's UID, so a document saved with its list and read back
//     saves the same text;
//   - a fetch is tried once per "src": a failed one is not repeated until
//     "src" changes, so a dead server cannot stall every frame;
//   - a successful read replaces the elements (the old textures are let go
//     and the listeners told once); a failed one keeps them.
//
// Ownership: the list holds one reference per element and is the parent of
// each; iterators (list and glyph) hold a reference on the list and check
// their index at every read, so an iterator kept across a reload reads the
// empty element or the end, never a freed texture.
//
// Threads: everything runs on the GUI (rendering) thread. Texture-loaded
// notices reach the list there (the texture loader hands them over on that
// thread); the list tells its listeners under its busy flag.
//
// Index
//   - limits
//   - CTextureList: node, INodeGroup, IGlyphCollection, IList, texture
//     listener, loading (load_gallery, read_gallery_text)
//   - the shared list-glyph material and quad
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "gui/glyphs/glyph.h"
#include "gui/glyphs/glyph_collection.h"
#include "node/document/document_interface.h"
#include "node/document/own_base_hook.h"
#include "node/util/busy_flag.h"
#include "node/node_list.h"
#include "node/table_node.h"
#include "node/values/value_objects.h"
#include "render/materials/simple_materials.h"
#include "render/textures/texture.h"

class CSceneDocument;

namespace gallery_limits {
// A gallery text larger than this is not parsed.
constexpr size_t kMaxGalleryBytes = 4u * 1024 * 1024;
// Textures read from one gallery at most.
constexpr uint32_t kMaxGalleryTextures = 1024;
// The registry category of texture classes.
constexpr uint32_t kTextureCategory = 4;
// Cell size of the glyph collection.
constexpr int32_t kCellSize = 32;
}  // namespace gallery_limits

class CTextureList : public CTableNode,
                     public INodeGroup,
                     public IGlyphCollection,
                     public IList,
                     public IOwnBaseHook {
 public:
  static constexpr uint32_t kClassKey = 9292312;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CTextureList";

  // Inputs and outputs.
  enum Input : uint32_t { kSrc = 0, kBase = 1 };
  enum Output : uint32_t { kListOutput = 0, kGlyphsOutput = 1 };

  CTextureList();
  ~CTextureList() override;

  static const DescriptorTable& inputs();
  static const DescriptorTable& outputs();

  // IUnknown: IUnknown and INode give the node, INodeGroup, IGlyphCollection
  // and IList their parts, the texture port type the texture listener,
  // IDocument the elements' base directory.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  // INode
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* output_table() override { return &outputs(); }
  InputLink* get_input_storage(uint32_t input) override {
    return input == kSrc ? &m_src_link : input == kBase ? &m_base_link : nullptr;
  }
  IUnknown* get_input_value(uint32_t input) override {
    return input == kSrc ? static_cast<IUnknown*>(&m_src) : input == kBase ? static_cast<IUnknown*>(&m_base) : nullptr;
  }
  // Output 0: the IList part; output 1: the IGlyphCollection part.
  void* get_output(uint32_t output) override;
  // Output 0's records are also the listener records, whose data is called
  // as a listener: only list inputs may link to it.
  void connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) override;

  // INodeGroup. Registration is not passed up (see the file comment); the
  // forget-UIDs request is, so no lookup can return a removed texture.
  void request_triple_a(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_a(this, a, b, c); }
  void request_triple_b(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_b(this, a, b, c); }
  void register_node(INode*) override {}
  void request_single(INode* node) override { pass_request_single(this, node); }
  void forget_subtree_uids(INode* node) override { pass_forget_subtree_uids(this, node); }
  // Appends a node that answers tessaline::ITexture, takes one reference and
  // becomes its parent; anything else fails with the query's error (null:
  // E_INVALIDARG).
  HRESULT add_child(INode* node) override;
  // Removes the texture, sends forget-UIDs, clears its parent and releases
  // it; nothing for a node that is not an element.
  void remove_child(INode* node) override;
  // The elements as they stand (no load is started: writers and tree walks
  // see what the list holds).
  uint32_t get_child_count() override { return static_cast<uint32_t>(m_elements.size()); }
  INode* get_child(uint32_t index) override;

  // IGlyphCollection: glyph i is texture i on the list-glyph quad. Drawing an
  // index at or past the count draws nothing. Drawing and sizes do not start
  // a load.
  void draw_rect(CRenderContext* context, uint32_t index, const FloatRect& rect) override;
  void draw_int_rect(CRenderContext* context, uint32_t index, const IntRect& rect) override;
  // Into (x, y, x + width (index), y + height (index)).
  void draw_at(CRenderContext* context, uint32_t index, const Point2i& point) override;
  // IGlyphCollection::get_count and IList::get_count share one
  // implementation (the element count after a pending load).
  uint32_t get_count() override;
  IGlyphIterator** begin(IGlyphIterator** out) override { return iterator_at(out, 0); }
  IGlyphIterator** end(IGlyphIterator** out) override { return iterator_at(out, get_count()); }
  IGlyphIterator** iterator_at(IGlyphIterator** out, uint32_t index) override;
  int32_t get_cell_height() override { return gallery_limits::kCellSize; }
  int32_t get_cell_width() override { return gallery_limits::kCellSize; }
  bool flag1(uint32_t) override { return true; }
  bool flag2(uint32_t) override { return false; }
  bool flag3(uint32_t) override { return true; }
  // The stored image's size (see the file comment); 0 past the count.
  int32_t get_width(uint32_t index) override;
  int32_t get_height(uint32_t index) override;

  // IList. begin, end, iterator_at and get_count first read the gallery when
  // "src" changed. iterator_at at or past the count gives the end iterator.
  IListIterator** begin(IListIterator** out) override { return iterator_at(out, 0); }
  IListIterator** end(IListIterator** out) override;
  IListIterator** iterator_at(IListIterator** out, uint32_t index) override;
  IList* get_parent_list() override { return nullptr; }
  IGlyphCollection* get_glyphs() override { return this; }
  int32_t get_item_height() override { return gallery_limits::kCellSize; }
  int32_t get_item_width() override { return gallery_limits::kCellSize; }
  void add_listener(IListListener* listener) override;
  // Erases the listener's record, so a listener may be destroyed after it.
  void remove_listener(IListListener* listener) override;
  void set_parent_list(IList*) override {}

  // Loading.
  // When "src" changed since the last attempt: fetches it (relative to the
  // enclosing document's base directory) and reads it with
  // read_gallery_text. Any attempt clears the dirty flag; an empty "src"
  // leaves it set.
  void load_gallery();
  // Reads a gallery text (size bytes, which need not end in 0) into the
  // list, for the document that encloses it (null: none; only used to keep
  // new UIDs clear of the document's), read from url (empty: a local file).
  // On success the elements are replaced, their names resolve against url
  // from then on, and the listeners are told once; on failure (too large,
  // not XML, no "gallery" element) the list keeps what it holds. The reason
  // of a failure goes on the "Errors" page (report_notice), as does that of
  // a fetch that failed; every element skipped is logged. True on success.
  bool read_gallery_text(const char* data, size_t size, CSceneDocument* document,
                         const std::string& url = {});

  // Sets "src" through its value object (as a document does); a different
  // text marks the list dirty.
  void set_src(const std::string& src);
  const std::string& src() const { return m_src.get(); }
  // "base" (empty: the document's directory) and the directory the
  // elements' names resolve against.
  void set_base(const std::string& base) { m_base.store(base); }
  const std::string& base() const { return m_base.get(); }
  const char* element_base() { return m_element_base.get_base(); }
  // The URL the elements came from, for a document whose base is
  // document_base: the one they were read from, or before any read the one
  // "src" makes against that base (fetched_url); empty for a local file.
  std::string elements_url(const std::string& document_base) const;
  bool is_dirty() const { return m_dirty; }
  // Element i without starting a load, or null past the end.
  tessaline::ITexture* element_at(uint32_t index) const {
    return index < m_elements.size() ? m_elements[index] : nullptr;
  }
  // Tells every listener the list changed (under the busy flag).
  void notify_list_changed();
  ITextureListener* texture_listener() { return &m_texture_listener; }

  // IOwnBaseHook: "base" resolves against the gallery's URL when a document
  // on this computer lists a server's gallery.
  bool has_own_base(uint32_t input) override;

 private:
  void on_src_changed(uint32_t input);
  // Takes the elements out, clears their parent and releases them.
  void release_elements(std::deque<tessaline::ITexture*>& elements);
  // Starts a pending load unless one runs already.
  void load_if_dirty();
  // New elements that are the old ones at the same places take their UIDs.
  void keep_uids_of(const std::deque<tessaline::ITexture*>& old, CSceneDocument* document);
  // The base directory of the enclosing document ("" without one).
  std::string document_base();

  class TextureListener final : public ITextureListener {
   public:
    explicit TextureListener(CTextureList* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner->QueryInterface(riid, out); }
    LONG AddRef() override { return m_owner->AddRef(); }
    LONG Release() override { return m_owner->Release(); }
    void texture_changed(tessaline::ITexture*, uintptr_t) override { m_owner->notify_list_changed(); }
    void texture_changed_b(uintptr_t, uintptr_t, uintptr_t) override { m_owner->notify_list_changed(); }
    void texture_changed_c(uintptr_t, uintptr_t) override { m_owner->notify_list_changed(); }

   private:
    CTextureList* m_owner;
  };

  // The elements' IDocument: "base" joined to the enclosing document's, or
  // to the URL of a server's gallery listed by a document here.
  class ElementBase final : public IDocument {
   public:
    explicit ElementBase(CTextureList* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner->QueryInterface(riid, out); }
    LONG AddRef() override { return m_owner->AddRef(); }
    LONG Release() override { return m_owner->Release(); }
    void set_base(const char* base) override { m_owner->set_base(base ? base : ""); }
    const char* get_base() override;

   private:
    CTextureList* m_owner;
    std::string m_joined;
  };

  InputLink m_src_link;
  InputLink m_base_link;
  TPropertyHolder<type_code::kString, CTextureList> m_src{this, kSrc, &CTextureList::on_src_changed};
  TValueObject<type_code::kString> m_base{this};
  ElementBase m_element_base{this};
  TextureListener m_texture_listener{this};
  std::deque<tessaline::ITexture*> m_elements;
  // Where the elements were read from: unset before the first read, empty
  // for a local file, else the URL.
  std::optional<std::string> m_read_url;
  BusyFlag m_busy;
  bool m_dirty = false;
  bool m_loading = false;
};

// ---------------------------------------------------------------------------
// The list-glyph objects: one CSimpleTextureMaterial and one CRenderRect over
// it (texels {255.998046875, 0.001953125, 0.001953125, 255.998046875}, the
// image mirrored left to right), shared by every texture list. Built on
// first use, never destroyed; both join the process-wide list of device
// resources, so their device objects go before the device does.
// ---------------------------------------------------------------------------
CSimpleTextureMaterial* list_glyph_material();
CRenderRect* list_glyph_quad();
