// Text: CFont draws UTF-8 text with a GDI font as textured quads through
// two recorded state blocks (one saves the caller's states, one holds the
// text states). Its glyphs live in a square texture, the atlas: the
// printable ASCII characters are rasterised into it up front, every other
// character the font has when it is first drawn. A character the font lacks,
// and each byte that is not UTF-8, draws as a placeholder, a hollow box the
// height of a capital.
// Widgets lay text out with the measuring functions at the end, which walk
// the text as the drawing does.
//
//   CFont font("Helvetica", 12, 0);          // no device needed yet
//   font.draw_text_f(context, {10, 10}, 0xFFFFFFFF, "Hello \xD0\x96", -1, 0);
//
// Index
//   - IFont, IFontListener
//   - CFont (state word, the node part, IFont, IDeviceResource, the atlas:
//     its build, glyphs made on first use and its bound), FontGlyph
//   - measuring functions
//
// The atlas is rebuilt, and the device objects made again, at the first
// prepare after "font_name" or "height" changes. Everything here runs on
// the rendering thread.
//
// The atlas is bounded: it doubles while glyphs do not fit, up to 2048
// texels a side (or the device's limit). When it is full at that size, it
// is rebuilt with the glyphs drawn in the last second, at most once a
// second; a character that still finds no room draws as the placeholder
// (advancing by its own width, so layouts stay as they were measured) until
// a later rebuild makes room. So hostile text with thousands of distinct
// characters costs a bounded texture and at most one rebuild a second, and a
// frame that shows the same text again makes nothing.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "node/scene_interfaces.h"
#include "node/table_node.h"
#include "node/values/value_objects.h"
#include "platform/d3d9/d3d9.h"
#include "platform/gdi/gdi.h"
#include "render/glyph.h"

class CRenderContext;
class CTexture;
class CSimpleTextureMaterial;

// ---------------------------------------------------------------------------
// IFont, IFontListener
// ---------------------------------------------------------------------------

// Texts are UTF-8. max_chars counts characters: each whole valid sequence
// and each byte that starts none is one, whether it is drawn, only advanced
// over or skipped (control characters) and '\n' too; any negative value
// draws the whole text. A null text draws nothing. Colours are 0xAARRGGBB.
class IFont : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IFont)

  // get_glyph's argument for a byte that is not UTF-8 (no code point is this
  // large): its glyph is the placeholder.
  static constexpr uint32_t kInvalidByte = 0xFFFFFFFFu;

  // draw_text_f at the point converted to floats.
  virtual void draw_text(CRenderContext* context, const Point2i& at, uint32_t colour, const char* text,
                         int32_t max_chars, uint32_t flags) = 0;
  // Screen pixels, top-left of the first character's cell at the point;
  // '\n' starts a line one space-height lower. Flags are not used.
  virtual void draw_text_f(CRenderContext* context, const Vector2& at, uint32_t colour, const char* text,
                           int32_t max_chars, uint32_t flags) = 0;
  // draw_text in white with flags 0.
  virtual void draw_text_white(CRenderContext* context, const Point2i& at, const char* text, int32_t max_chars,
                               uint32_t flags) = 0;
  // Viewport-relative text: position x and y in -1..1, z the depth; scale
  // xs is the line height as a part of the viewport height. Flags: 8
  // centre horizontally, 0x10 centre vertically, 0x40 filtered.
  virtual void draw_text_scaled(CRenderContext* context, const Vector3& position, const Vector2& scale,
                                uint32_t colour, const char* text, int32_t max_chars, uint32_t flags) = 0;
  // Quads in model space (z = 0, facing -z) under the current transforms,
  // one texel per unit times the scale. Flag 0x40 (here or the font's)
  // filters.
  virtual void draw_text_3d(CRenderContext* context, const Vector2& position, const Vector2& scale,
                            uint32_t colour, const char* text, int32_t max_chars, uint32_t flags) = 0;
  // The font's one glyph object, set to the character, a code point (valid
  // until the next call): the placeholder for one the font lacks and for
  // kInvalidByte, a glyph of no size for a control character.
  virtual IGlyph* get_glyph(uint32_t character) = 0;
  // The side bearing in pixels: every character's cell carries it on both
  // sides, so the advance is the glyph width minus twice the spacing.
  virtual int32_t get_spacing() = 0;

 protected:
  ~IFont() = default;
};

// What the consumers of a font's "font" output answer (the GUI's styles):
// told with the font after each preparation, so they can lay text out
// again.
class IFontListener : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IFontListener)

  virtual void on_font_prepared(IFont* font) = 0;

 protected:
  ~IFontListener() = default;
};

// ---------------------------------------------------------------------------
// CFont
// ---------------------------------------------------------------------------
class CFont : public CTableNode, public IFont, public IDeviceResource {
 public:
  static constexpr uint32_t kClassKey = 512354123;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CFont";

  // Font flags.
  static constexpr uint32_t kBold = 1;
  static constexpr uint32_t kItalic = 2;
  static constexpr uint32_t kDepthTest = 4;
  static constexpr uint32_t kFiltered = 0x40;
  // draw_text_scaled flags.
  static constexpr uint32_t kCentreHorizontally = 8;
  static constexpr uint32_t kCentreVertically = 0x10;

  // State word bits.
  static constexpr uint32_t kBuildAtlas = 1;
  static constexpr uint32_t kMakeDeviceObjects = 2;

  // The glyph records made with the atlas: characters 32 to 127 (127, a
  // control character, has no glyph).
  static constexpr uint32_t kGlyphCount = 96;
  static constexpr uint32_t kVertexBufferBytes = 9600;
  static constexpr uint32_t kQuadsPerDraw = 50;
  // The atlas side never exceeds this (nor the device's limit): larger
  // fonts are drawn from a scaled-down atlas, and glyphs beyond the room it
  // has wait for a rebuild.
  static constexpr uint32_t kMaxAtlasSide = 2048;
  // A glyph drawn within this time is in use: a full atlas is rebuilt
  // without the others, at most once in this time.
  static constexpr uint32_t kInUseMilliseconds = 1000;
  // Characters whose width and glyph the font remembers; past it those
  // without a glyph in the atlas are forgotten (and measured again when
  // asked).
  static constexpr size_t kMaxKnownCharacters = 16384;

  struct GlyphRecord {
    float left, top, right, bottom;
  };

  // "Helvetica", 10 points, flags 0 (the registry's fonts).
  CFont();
  CFont(const char* face, uint32_t height, uint32_t flags);
  ~CFont() override;

  static const DescriptorTable& inputs();
  static const DescriptorTable& outputs();

  // IUnknown: IUnknown and INode give the node, IFont and IDeviceResource
  // their parts; no reference is added. Release at 0 or below cuts the
  // links and deletes the font with its device objects, atlas and material.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG Release() override;
  LONG AddRef() override;

  // INode
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* output_table() override { return &outputs(); }
  InputLink* get_input_storage(uint32_t input) override;
  IUnknown* get_input_value(uint32_t input) override;
  // The font's IFont, for any index.
  void* get_output(uint32_t output) override;

  // IFont
  void draw_text(CRenderContext* context, const Point2i& at, uint32_t colour, const char* text, int32_t max_chars,
                 uint32_t flags) override;
  void draw_text_f(CRenderContext* context, const Vector2& at, uint32_t colour, const char* text,
                   int32_t max_chars, uint32_t flags) override;
  void draw_text_white(CRenderContext* context, const Point2i& at, const char* text, int32_t max_chars,
                       uint32_t flags) override;
  void draw_text_scaled(CRenderContext* context, const Vector3& position, const Vector2& scale, uint32_t colour,
                        const char* text, int32_t max_chars, uint32_t flags) override;
  void draw_text_3d(CRenderContext* context, const Vector2& position, const Vector2& scale, uint32_t colour,
                    const char* text, int32_t max_chars, uint32_t flags) override;
  // Measures a character the font has on first use (its glyph goes into
  // the atlas when it is first drawn). Every size is 0 until the atlas is
  // built.
  IGlyph* get_glyph(uint32_t character) override;
  int32_t get_spacing() override { return m_spacing; }

  // IDeviceResource: prepare is prepare_text_states; release and the
  // reserved operation drop the device objects.
  void prepare(CRenderContext* context) override { prepare_text_states(context); }
  void release() override { release_device_objects(); }
  void reserved() override { release_device_objects(); }

  // While the atlas must be built: rasterises the printable ASCII
  // characters and the placeholder into a new atlas (the GUI runs it at
  // start-up before prepare) and forgets the glyphs made since. Clears bit
  // 1 of the state word even when the build fails.
  void build_glyph_texture(CRenderContext* context);
  // While the device objects must be made: builds the atlas if due, makes
  // the vertex buffer and records both state blocks, then tells the "font"
  // output's consumers.
  void prepare_text_states(CRenderContext* context);
  // Drops the vertex buffer, both blocks and the device; the next prepare
  // makes them again.
  void release_device_objects();

  // Rasterising steps (public for tests of the layout rules).
  // A GDI font of the face and size at the current text scale; null when
  // none can be made.
  HFONT create_gdi_font(HDC dc);
  // The spacing for the extent height of "x": 30 % of it, rounded up (the
  // 32-bit 0.3 is slightly above 0.3, so 10 gives 4).
  static int32_t spacing_for_extent(int32_t extent_height);

  // Accessors.
  const std::string& face() const { return m_face.get(); }
  uint32_t height() const { return m_height.get(); }
  uint32_t flags() const { return m_flags; }
  IStringValue* face_holder() { return &m_face; }
  IUIntValue* height_holder() { return &m_height; }
  uint32_t state() const { return m_state; }
  int32_t texture_size() const { return m_texture_width; }
  float text_scale() const { return m_text_scale; }
  // The record of character index + 32 (ASCII).
  const GlyphRecord& glyph_record(uint32_t index) const { return m_ascii[index].record; }
  const GlyphRecord& placeholder_record() const { return m_placeholder.record; }
  // The record of a character beyond ASCII in the atlas; null when it has
  // none there (not drawn yet, lacking from the font, or waiting for room).
  const GlyphRecord* atlas_record(uint32_t character) const;
  // Characters beyond ASCII with a glyph in the atlas, and all the font
  // remembers.
  size_t made_glyph_count() const;
  size_t known_character_count() const { return m_characters.size(); }
  CTexture* atlas() const { return m_atlas; }
  CSimpleTextureMaterial* material() const { return m_material; }
  IDirect3DVertexBuffer9* vertex_buffer() const { return m_vertex_buffer; }
  IDirect3DDevice9* device() const { return m_device; }

  // Tests: a smaller largest atlas side (0: kMaxAtlasSide) and their own
  // millisecond clock (null: timeGetTime), both taking effect at once.
  void set_atlas_limit(uint32_t side) { m_atlas_limit = side; }
  void set_clock(uint32_t (*clock)()) { m_clock = clock; }

 private:
  // The font's glyph object: a member, never freed on its own.
  class FontGlyph final : public IGlyph {
   public:
    explicit FontGlyph(CFont* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override;
    LONG AddRef() override { return ++m_ref; }
    LONG Release() override { return --m_ref; }
    // Glyphs of the font draw through IFont; these do nothing.
    void draw_rect(CRenderContext*, const FloatRect&) override {}
    void draw_int_rect(CRenderContext*, const IntRect&) override {}
    void draw_at(CRenderContext*, const Point2i&) override {}
    // The character's cell in pixels at the font's size, truncated.
    int32_t get_width() override;
    int32_t get_height() override;
    bool flag1() override { return true; }
    bool flag2() override { return false; }
    bool flag3() override { return true; }

    // The cell in atlas texels.
    int32_t m_cell_width = 0;
    int32_t m_cell_height = 0;

   private:
    CFont* m_owner;
    int16_t m_ref = 0;
  };

  // A glyph's cell in the atlas, in texels: the advance with the spacing on
  // both sides, the font's cell height high.
  struct Cell {
    int32_t x, y, width, height;
  };
  struct AtlasGlyph {
    Cell cell;
    GlyphRecord record;
  };
  // A character beyond ASCII.
  struct Character {
    AtlasGlyph glyph{};
    // Its cell width: the advance plus twice the spacing (the
    // placeholder's for a character the font lacks).
    int32_t width = 0;
    bool in_font = false;
    bool in_atlas = false;
    uint32_t last_drawn = 0;
  };
  // What one character of a text draws: the atlas glyph of its quad and the
  // cell width it advances by (they differ only for a character waiting for
  // room, which draws the placeholder).
  struct Drawn {
    const AtlasGlyph* glyph;
    int32_t width;
  };
  class Packer;
  class AtlasLock;

  void holder_changed(uint32_t) { m_state = kBuildAtlas | kMakeDeviceObjects; }
  void hold_device(IDirect3DDevice9* device);
  // The states both blocks record.
  void record_text_states(IDirect3DDevice9* device, CRenderContext* context, bool blending);
  // Records both blocks again (after the atlas changed); false when a block
  // cannot be made.
  bool record_state_blocks(IDirect3DDevice9* device, CRenderContext* context);
  // Tells every consumer of the "font" output whose input data answers
  // IFontListener.
  void notify_font_listeners();
  // Starts a drawing operation: makes the glyphs the text needs, captures
  // and applies. False (nothing set) without device objects.
  bool begin_text(CRenderContext* context, const char* text, int32_t max_chars);
  // Vertex writing shared by the three paths: flushes every 50 quads.
  class QuadWriter;
  // Walks the text as every drawing path does.
  template <class NewLine, class Glyph>
  void walk_text(const char* text, int32_t max_chars, NewLine&& new_line, Glyph&& glyph);
  // The glyph a character beyond ASCII draws; advances p past it.
  Drawn drawn_character(const char*& p);

  // The atlas.
  // Measures the printable ASCII characters and lays them and the
  // placeholder out in the current texture size; with bits (the locked
  // atlas) it also paints them. D3DERR_MOREDATA when they do not fit.
  HRESULT paint_alphabet(HDC dc, uint8_t* bits, size_t pitch);
  // The GDI objects kept from the build for making glyphs later.
  void close_gdi();
  // Paints the UTF-8 text of one character into the scratch bitmap and its
  // coverage into the cell of the locked atlas; false when GDI fails.
  bool paint_character(const char* bytes, int length, const Cell& cell, uint8_t* bits, size_t pitch);
  void paint_placeholder(const Cell& cell, uint8_t* bits, size_t pitch);
  bool make_scratch(int32_t width, int32_t height);
  GlyphRecord record_of(const Cell& cell) const;
  // The texture rectangles of every glyph in the atlas, after the atlas's
  // size or their cells changed.
  void update_records();
  // A new blank atlas texture of the side, locked: *bits and *pitch are its
  // texels (*bits null when it cannot be locked).
  CTexture* new_atlas(CRenderContext* context, int32_t side, uint8_t** bits, size_t* pitch);
  // A character beyond ASCII: found, or measured and remembered.
  Character& character(uint32_t code);
  Character measure_character(uint32_t code);
  // Makes the atlas glyphs of the text's characters beyond ASCII (up to
  // max_chars characters) and marks those it holds as drawn now.
  void make_glyphs(CRenderContext* context, const char* text, int32_t max_chars);
  // Places a character's cell, growing or rebuilding the atlas when it is
  // full; false when it finds no room.
  bool place(CRenderContext* context, Character& c, uint32_t now, AtlasLock& lock, Cell* out);
  // Moves the atlas's glyphs into a new atlas of the side: where they were
  // when growing, else packed again without the glyphs beyond ASCII not
  // drawn since `since`.
  bool move_atlas(CRenderContext* context, int32_t side, bool repack, uint32_t since, AtlasLock& lock);
  int32_t max_atlas_side() const;

  InputLink m_links[2];
  TPropertyHolder<type_code::kString, CFont> m_face{this, 0, &CFont::holder_changed, &CFont::holder_changed,
                                                    std::string("Helvetica")};
  TPropertyHolder<type_code::kUInt, CFont> m_height{this, 1, &CFont::holder_changed, &CFont::holder_changed, 10u};
  uint32_t m_flags = 0;
  IDirect3DDevice9* m_device = nullptr;
  CTexture* m_atlas = nullptr;
  CSimpleTextureMaterial* m_material = nullptr;
  IDirect3DVertexBuffer9* m_vertex_buffer = nullptr;
  IDirect3DStateBlock9* m_saved_block = nullptr;
  IDirect3DStateBlock9* m_text_block = nullptr;
  int32_t m_texture_width = 0;
  int32_t m_texture_height = 0;
  float m_text_scale = 1.0f;
  // Zero until built: every size measures 0 before.
  AtlasGlyph m_ascii[kGlyphCount] = {};
  AtlasGlyph m_placeholder = {};
  int32_t m_spacing = 0;
  uint32_t m_state = kBuildAtlas | kMakeDeviceObjects;
  FontGlyph m_glyph{this};

  // Made on first use; the key is the code point.
  std::unordered_map<uint32_t, Character> m_characters;
  // The free space of the atlas: where each line of cells ends.
  std::vector<int32_t> m_line_ends;
  // The cell height and the placeholder's box (rows from the cell top).
  int32_t m_cell_height = 0;
  int32_t m_cap_top = 0;
  int32_t m_baseline = 0;
  // The narrowest cell refused since the atlas last changed: wider ones are
  // not tried again.
  int32_t m_refused_width = 0;
  bool m_rebuilt = false;
  uint32_t m_last_rebuild = 0;
  uint32_t m_atlas_limit = 0;
  uint32_t (*m_clock)() = nullptr;
  // What character() answers when it remembers nothing (no atlas yet).
  Character m_unmeasured;
  HDC m_dc = nullptr;
  HFONT m_gdi_font = nullptr;
  HGDIOBJ m_previous_font = nullptr;
  HBITMAP m_scratch = nullptr;
  HGDIOBJ m_previous_bitmap = nullptr;
  uint32_t* m_scratch_bits = nullptr;
  int32_t m_scratch_width = 0;
  int32_t m_scratch_height = 0;
};

// The registry's creator for class key 512354123.
INode* create_font();

// ---------------------------------------------------------------------------
// Measuring functions
//
// They read glyphs only through IFont::get_glyph and get_spacing, and walk
// the UTF-8 text as the drawing does: a byte that is not UTF-8 is one
// character, asked for as IFont::kInvalidByte. The advance of a character
// is its glyph width minus twice the spacing; control characters (which the
// drawing skips) and '\n' advance nothing but count as characters.
// ---------------------------------------------------------------------------

// The height of the glyph of 'a'.
int32_t font_line_height(IFont* font);
// The sum of the advances of the text's characters, up to its end or
// max_chars characters (negative: the whole text); 0 for a null text and
// for a negative sum.
int32_t font_text_width(IFont* font, const char* text, int32_t max_chars);
// How many characters of the text are reached at x = width, starting from
// the spacing: the character that crosses the width counts. 0 when the
// width is not above the spacing, and for a null or empty text. A count of
// characters, not bytes (a caret position).
int32_t font_chars_fitting_width(IFont* font, const char* text, int32_t width);
// {widest line, line height x lines}; '\n' starts a line. Writes nothing
// for a null text or a null out.
void font_measure_text(IFont* font, const char* text, Vector2* out, int32_t max_chars);
// The same, truncated toward zero.
void font_measure_text_int(IFont* font, const char* text, Point2i* out, int32_t max_chars);
