// The glyph family: nodes that draw themselves into a rectangle of the
// screen through a material, with vertex and index buffers of their own.
// Widgets never draw quads themselves; they hand a glyph a rectangle.
//
//   CRenderRect* icon = new CRenderRect({0.5f, 54.5f, 18.5f, 72.5f}, skin_material);
//   icon->AddRef();
//   icon->draw_at(context, {10, 10});    // 18 x 18 pixels, texel for pixel
//
// Index
//   - GlyphVertex, quad conventions
//   - CGlyphBase: the "CVoid" node (material input, glyph output, buffers,
//     render, render_outline, prepare, release, material notices)
//   - CRenderRectOutline2i, CRenderRectSimple, CRenderRect
//
// Every glyph works in screen pixels of the GUI's orthographic view:
// x grows right, y grows down, z = 0. Texel edges of the skin lie on texel
// centres (".5"); the platform layer moves transformed geometry by half a
// pixel, so those edges land texel for pixel.
//
// A glyph remembers the device its buffers were made on: drawn with another
// device it lets them go and makes new ones, so glyphs that outlive a device
// (the skin's) never draw with a dead device's buffers.
#pragma once

#include <cstdint>

#include "node/attributes.h"
#include "node/geometry/math_types.h"
#include "node/scene_interfaces.h"
#include "node/table_node.h"
#include "node/values/document_value_hook.h"
#include "node/values/value_types.h"
#include "platform/d3d9/d3d9.h"
#include "render/d3d_helpers.h"
#include "render/glyph.h"
#include "render/material.h"

// A glyph's size or place in whole pixels. Texel rectangles and grid data
// come from documents as any float, so out-of-range values saturate and NaN
// counts as 0 instead of converting with undefined behaviour.
inline int32_t glyph_pixels(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

class CRenderContext;

// ---------------------------------------------------------------------------
// Vertices and quads
// ---------------------------------------------------------------------------

// XYZ | TEX1: 20 bytes.
struct GlyphVertex {
  float x, y, z, u, v;
};
static_assert(sizeof(GlyphVertex) == 20);
constexpr DWORD kGlyphFvf = D3DFVF_XYZ | D3DFVF_TEX1;  // 0x102

// Corner i of a rectangle (taken mod 4): 0 = (left, bottom),
// 1 = (right, bottom), 2 = (right, top), 3 = (left, top).
void rect_corner(const FloatRect& rect, uint32_t corner, float* x, float* y);
// The two triangles (c0, c1, c2), (c0, c2, c3) of a quad; returns out + 6.
uint16_t* write_quad_triangles(uint16_t* out, uint16_t c0, uint16_t c1, uint16_t c2, uint16_t c3);
// The outline (c3, c0), (c0, c1), (c1, c2), (c2, c3); returns out + 8.
uint16_t* write_quad_outline(uint16_t* out, uint16_t c0, uint16_t c1, uint16_t c2, uint16_t c3);

// ---------------------------------------------------------------------------
// CGlyphBase
// ---------------------------------------------------------------------------
// Input 0 "material" (a material output, or a tessaline::IMaterial* as the
// local value), output 0 "glyph" (the IGlyph part). Queries: IUnknown gives
// the node, IGlyph, IDeviceResource and the material listener identifier
// give those parts; INode is not answered (reach a glyph's node through the
// node pointer). The glyph holds no reference on its material.
//
// A concrete glyph gives its shape through the counts and fill operations;
// the base does the buffer work and the drawing.
class CGlyphBase : public CTableNode, public IGlyph, public IDeviceResource, public IMaterialListener {
 public:
  static const DescriptorTable& inputs();
  static const DescriptorTable& outputs();

  ~CGlyphBase() override;

  // IUnknown. Release at 0 or below drops the buffers, cuts the links and
  // deletes the glyph.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override;
  LONG Release() override;

  // INode: "CVoid" with the all-zero identifier unless a class says more.
  const GUID& get_class_id() override;
  const char* get_class_name() override { return "CVoid"; }
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* output_table() override { return &outputs(); }
  InputLink* get_input_storage(uint32_t input) override;
  // The material port hands its sources the glyph's material listener.
  void* get_input_data(uint32_t input) override;
  // Output 0: the IGlyph part; null for any other index.
  void* get_output(uint32_t output) override;

  // IGlyph
  // Stores the rectangle, marks the vertices stale and renders.
  void draw_rect(CRenderContext* context, const FloatRect& rect) override;
  void draw_int_rect(CRenderContext* context, const IntRect& rect) override;
  // (x, y, x + natural width, y + natural height), then as draw_rect.
  void draw_at(CRenderContext* context, const Point2i& point) override;
  int32_t get_width() override { return 1; }
  int32_t get_height() override { return 1; }
  bool flag1() override { return true; }
  bool flag2() override { return false; }
  bool flag3() override { return true; }

  // IDeviceResource: prepare makes the vertex buffer (filled) and both
  // index lists for the current shape on the context's device; release lets
  // all three go (the prepared count keeps its value).
  void prepare(CRenderContext* context) override;
  void release() override;
  void reserved() override {}

  // IMaterialListener: nothing unless a class keeps a texel size.
  void on_material_changed(tessaline::IMaterial* material) override { (void)material; }

  // The filled shape, and the outline of every cell as lines, through the
  // current material; nothing without a material or a device.
  virtual void render(CRenderContext* context);
  virtual void render_outline(CRenderContext* context);

  // Display name and byte size of attribute i (null and 0 past the table).
  const char* get_attribute_display_name(uint32_t index);
  uint32_t get_attribute_size(uint32_t index);

  // The material drawn with: a linked source that answers the material
  // query, else the local value; null when neither gives one.
  tessaline::IMaterial* current_material();
  // Stores the material as the local value of input 0 (no link).
  void set_material_local(tessaline::IMaterial* material);
  void mark_stale() { m_stale = true; }

  // For tests and owners.
  bool stale() const { return m_stale; }
  uint32_t prepared_vertex_count() const { return m_prepared; }
  IDirect3DVertexBuffer9* vertex_buffer() const { return m_vertices; }
  IDirect3DIndexBuffer9* triangle_indices() const { return m_triangles; }
  IDirect3DIndexBuffer9* line_indices() const { return m_lines; }

 protected:
  explicit CGlyphBase(tessaline::IMaterial* material = nullptr);

  // The shape. Counts are those of the current geometry; a vertex count of
  // 0 means there is nothing to draw (and nothing is made).
  virtual uint32_t vertex_count() = 0;
  virtual uint32_t triangle_count() = 0;
  virtual uint32_t line_count() = 0;
  // vertex_count() vertices, 3 x triangle_count() and 2 x line_count()
  // indices.
  virtual void fill_vertices(GlyphVertex* out) = 0;
  virtual void fill_triangles(uint16_t* out) = 0;
  virtual void fill_lines(uint16_t* out) = 0;
  // Where draw_rect puts its rectangle (integer-rectangle glyphs truncate).
  virtual void set_destination(const FloatRect& rect) = 0;

 private:
  // Steps shared by render and render_outline: the device, buffers made for
  // it and big enough, vertices refilled when stale. False: draw nothing.
  bool ready_to_draw(CRenderContext* context, IDirect3DDevice9** device);
  bool refill_vertices();
  void refill_indices();

  InputLink m_material_link;
  IDirect3DVertexBuffer9* m_vertices = nullptr;
  IDirect3DIndexBuffer9* m_triangles = nullptr;
  IDirect3DIndexBuffer9* m_lines = nullptr;
  // The device the buffers belong to (resources keep its object allocated,
  // so the address cannot be reused while they live).
  IDirect3DDevice9* m_device = nullptr;
  bool m_stale = false;
  uint32_t m_prepared = 0;
  // The vertex count the index lists were written for.
  uint32_t m_indexed_for = 0;
};

// ---------------------------------------------------------------------------
// Rectangle glyphs: four vertices, two triangles, four outline lines.
// ---------------------------------------------------------------------------
class CRectGlyphBase : public CGlyphBase {
 protected:
  using CGlyphBase::CGlyphBase;
  uint32_t vertex_count() override { return 4; }
  uint32_t triangle_count() override { return 2; }
  uint32_t line_count() override { return 4; }
  void fill_triangles(uint16_t* out) override;
  void fill_lines(uint16_t* out) override;
};

// A class identifier of the rectangle and grid glyphs: {125123, 19314512,
// 125123, key}.
constexpr GUID make_glyph_class_id(uint32_t key) { return make_special_class_id(125123, 19314512, 125123, key); }

// A filled integer rectangle with an outline in a second material. Not in
// the class registry.
class CRenderRectOutline2i : public CRectGlyphBase {
 public:
  static constexpr uint32_t kClassKey = 9341239;
  static constexpr const char* kClassName = "CRenderRectOutline2i";

  CRenderRectOutline2i(tessaline::IMaterial* outline, tessaline::IMaterial* fill);

  const GUID& get_class_id() override;
  const char* get_class_name() override { return kClassName; }

  // The rectangle (floats truncated toward zero), then render only.
  // draw_int_rect draws the fill in the fill material, then the outline in
  // the outline material.
  void draw_int_rect(CRenderContext* context, const IntRect& rect) override;

  // A material node is linked to input 0; null clears the input. The
  // glyph's own material notice follows.
  void set_material(tessaline::IMaterial* material);
  const IntRect& destination() const { return m_rect; }

 protected:
  void fill_vertices(GlyphVertex* out) override;
  void set_destination(const FloatRect& rect) override;

 private:
  IntRect m_rect{0, 0, 0, 0};
  tessaline::IMaterial* m_outline;
  tessaline::IMaterial* m_fill;
};

// An untextured float rectangle, natural size 1 x 1.
class CRenderRectSimple : public CRectGlyphBase {
 public:
  static constexpr uint32_t kClassKey = 2341239;
  static constexpr const char* kClassName = "CRenderRectSimple";

  explicit CRenderRectSimple(tessaline::IMaterial* material = nullptr);

  const GUID& get_class_id() override;
  const char* get_class_name() override { return kClassName; }
  const FloatRect& destination() const { return m_rect; }

 protected:
  void fill_vertices(GlyphVertex* out) override;
  void set_destination(const FloatRect& rect) override { m_rect = rect; }

 private:
  FloatRect m_rect{0, 0, 0, 0};
};

// A part of the texture, given in texels ("uv_coords"), drawn into a
// rectangle; natural size is the texel rectangle's, truncated. The texel
// size comes from the material at construction (1/256 without one) and
// from its change notices, which rescale the texel rectangle so the same
// part of the picture stays selected.
//
// The rectangle as given (the attribute, which get_attribute answers) is
// kept apart from the rescaled one that is drawn (texels()): a document
// gets back the value it gave, in the texel size a new glyph starts with,
// however often the texture changed size.
class CRenderRect : public CRectGlyphBase, public IDocumentValueHook {
 public:
  static constexpr uint32_t kClassKey = 4341239;
  static constexpr const char* kClassName = "CRenderRect";

  CRenderRect();
  CRenderRect(const FloatRect& texels, tessaline::IMaterial* material);

  static const DescriptorTable& attributes();
  const DescriptorTable* attribute_table() override { return &attributes(); }
  const GUID& get_class_id() override;
  const char* get_class_name() override { return kClassName; }

  int32_t get_width() override;
  int32_t get_height() override;
  void on_material_changed(tessaline::IMaterial* material) override;

  // The rectangle drawn (rescaled for the current texel size).
  const FloatRect& texels() const { return m_drawn; }
  // The rectangle as given, for the texel size it was given in.
  const FloatRect& given_texels() const { return m_texels; }
  void set_texels(const FloatRect& texels);
  const Vector2& texel_size() const { return m_texel_size; }
  const FloatRect& destination() const { return m_rect; }

  // IDocumentValueHook: "uv_coords" for the texel size of a new glyph,
  // when it was given for another.
  bool get_document_value(uint32_t index, void* out) override;

 protected:
  void fill_vertices(GlyphVertex* out) override;
  void set_destination(const FloatRect& rect) override { m_rect = rect; }
  void on_attribute_set(uint32_t index) override;

 private:
  static constexpr float kDefaultTexelSize = 1.0f / 256.0f;
  // The given rectangle becomes the drawn one at the current texel size.
  void draw_given_texels_at_current_size();

  StoredFloatRect m_texels{};
  FloatRect m_drawn{0, 0, 0, 0};
  FloatRect m_rect{0, 0, 0, 0};
  Vector2 m_texel_size{kDefaultTexelSize, kDefaultTexelSize};
  Vector2 m_given_texel_size{kDefaultTexelSize, kDefaultTexelSize};
};
