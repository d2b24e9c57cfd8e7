// Text: CFont rasterises the printable characters of the GUI's code page
// (Windows-1252: ASCII and the letters above it, such as "\xFC") of a GDI
// font once into a square glyph texture (the atlas), keeps a texture
// rectangle per character and draws strings as textured quads through two
// recorded state blocks (one saves the caller's states, one holds the text
// states).
// Widgets lay text out with the measuring functions at the end.
//
//   CFont font("Helvetica", 12, 0);          // no device needed yet
//   font.draw_text_f(context, {10, 10}, 0xFFFFFFFF, "Hello", -1, 0);
//
// Index
//   - IFont, IFontListener
//   - CFont (state word, the node part, IFont, IDeviceResource, the atlas
//     build), FontGlyph
//   - measuring functions
//
// The atlas is rebuilt, and the device objects made again, at the first
// prepare after "font_name" or "height" changes. Everything here runs on
// the rendering thread.
#pragma once

#include <cstdint>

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

// max_chars counts the characters drawn or advanced over (32 to 255 but the
// code page's five undefined bytes); any
// negative value draws the whole text. A null text draws nothing. Colours
// are 0xAARRGGBB.
class IFont : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IFont)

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
  // The font's one glyph object, set to the character (valid until the
  // next call).
  virtual IGlyph* get_glyph(char c) = 0;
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

  static constexpr uint32_t kGlyphCount = 224;  // characters 32 to 255
  static constexpr uint32_t kVertexBufferBytes = 9600;
  static constexpr uint32_t kQuadsPerDraw = 50;
  // The atlas side never exceeds this (nor the device's limit): larger
  // fonts are drawn from a scaled-down atlas.
  static constexpr uint32_t kMaxAtlasSide = 2048;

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
  IGlyph* get_glyph(char c) override;
  int32_t get_spacing() override { return m_spacing; }

  // IDeviceResource: prepare is prepare_text_states; release and the
  // reserved operation drop the device objects.
  void prepare(CRenderContext* context) override { prepare_text_states(context); }
  void release() override { release_device_objects(); }
  void reserved() override { release_device_objects(); }

  // While the atlas must be built: rasterises the alphabet into a new
  // atlas (the GUI runs it at start-up before prepare). Clears bit 1 of
  // the state word even when the build fails.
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
  // Lays the alphabet out in the current texture size; paints it and
  // writes the glyph records unless measuring. D3DERR_MOREDATA when it
  // does not fit.
  HRESULT paint_alphabet(HDC dc, bool measure_only);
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
  const GlyphRecord& glyph_record(uint32_t index) const { return m_glyphs[index]; }
  CTexture* atlas() const { return m_atlas; }
  CSimpleTextureMaterial* material() const { return m_material; }
  IDirect3DVertexBuffer9* vertex_buffer() const { return m_vertex_buffer; }
  IDirect3DDevice9* device() const { return m_device; }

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
    // The record's size in pixels at the font's size, truncated; 0 for a
    // character outside the table.
    int32_t get_width() override;
    int32_t get_height() override;
    bool flag1() override { return true; }
    bool flag2() override { return false; }
    bool flag3() override { return true; }

    int32_t m_index = 0;

   private:
    CFont* m_owner;
    int16_t m_ref = 0;
  };

  void holder_changed(uint32_t) { m_state = kBuildAtlas | kMakeDeviceObjects; }
  void hold_device(IDirect3DDevice9* device);
  // The states both blocks record.
  void record_text_states(IDirect3DDevice9* device, CRenderContext* context, bool blending);
  // Tells every consumer of the "font" output whose input data answers
  // IFontListener.
  void notify_font_listeners();
  // Starts a drawing operation: false (nothing set) without device objects.
  bool begin_text(CRenderContext* context);
  // Vertex writing shared by the three paths: flushes every 50 quads.
  class QuadWriter;
  const GlyphRecord* glyph_of(int c) const;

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
  // Zero until painted: character 127, never painted, draws an empty quad.
  GlyphRecord m_glyphs[kGlyphCount] = {};
  int32_t m_spacing = 0;
  uint32_t m_state = kBuildAtlas | kMakeDeviceObjects;
  FontGlyph m_glyph{this};
};

// The registry's creator for class key 512354123.
INode* create_font();

// ---------------------------------------------------------------------------
// Measuring functions
//
// They read glyphs only through IFont::get_glyph and get_spacing. The
// advance of a character is its glyph width minus twice the spacing;
// characters the drawing skips (below 32, and the code page's undefined
// bytes) advance nothing.
// ---------------------------------------------------------------------------

// The height of the glyph of 'a'.
int32_t font_line_height(IFont* font);
// The sum of the advances of the text's characters, up to its end or
// max_chars characters (negative: the whole text); 0 for a null text and
// for a negative sum.
int32_t font_text_width(IFont* font, const char* text, int32_t max_chars);
// How many characters of the text are reached at x = width, starting from
// the spacing: the character that crosses the width counts. 0 when the
// width is not above the spacing, and for a null or empty text.
int32_t font_chars_fitting_width(IFont* font, const char* text, int32_t width);
// {widest line, line height x lines}; '\n' starts a line. Writes nothing
// for a null text or a null out.
void font_measure_text(IFont* font, const char* text, Vector2* out, int32_t max_chars);
// The same, truncated toward zero.
void font_measure_text_int(IFont* font, const char* text, Point2i* out, int32_t max_chars);
