// Index
//   - quad helpers
//   - CGlyphBase: ports, queries, IGlyph, buffers, render
//   - CRectGlyphBase and the three rectangle glyphs
#include "gui/glyphs/glyph.h"

#include <cmath>
#include <cstring>

#include "node/ports.h"
#include "node/typed_links.h"
#include "render/render_context.h"

// ---------------------------------------------------------------------------
// Quad helpers
// ---------------------------------------------------------------------------

void rect_corner(const FloatRect& rect, uint32_t corner, float* x, float* y) {
  // Corners 0 to 3 run left bottom, right bottom, right top, left top. A larger index wraps by
  // corner % 4, so corner 5 is right bottom.
  switch (corner % 4) {
    case 0: *x = rect.left; *y = rect.bottom; break;
    case 1: *x = rect.right; *y = rect.bottom; break;
    case 2: *x = rect.right; *y = rect.top; break;
    default: *x = rect.left; *y = rect.top; break;
  }
}

// The two triangles share the c0-c2 diagonal. The returned pointer sits just past the 6 indices,
// so callers can chain quad after quad.
uint16_t* write_quad_triangles(uint16_t* out, uint16_t c0, uint16_t c1, uint16_t c2, uint16_t c3) {
  const uint16_t list[6] = {c0, c1, c2, c0, c2, c3};
  std::memcpy(out, list, sizeof list);
  return out + 6;
}

// Four segments close the quad, starting with the c3-c0 side, for 8 indices.
uint16_t* write_quad_outline(uint16_t* out, uint16_t c0, uint16_t c1, uint16_t c2, uint16_t c3) {
  const uint16_t list[8] = {c3, c0, c0, c1, c1, c2, c2, c3};
  std::memcpy(out, list, sizeof list);
  return out + 8;
}

// ---------------------------------------------------------------------------
// CGlyphBase
// ---------------------------------------------------------------------------

const DescriptorTable& CGlyphBase::inputs() {
  static const DescriptorTable table(nullptr, {port_entry("material", "material", tessaline::IMaterial::iid())});
  return table;
}

const DescriptorTable& CGlyphBase::outputs() {
  static const DescriptorTable table(nullptr, {port_entry("glyph", "glyph", IGlyph::port_type_id())});
  return table;
}

// The material goes in as the link's local value, with no source node.
CGlyphBase::CGlyphBase(tessaline::IMaterial* material) { m_material_link.local = material; }

CGlyphBase::~CGlyphBase() {
  safe_release(m_vertices);
  safe_release(m_triangles);
  safe_release(m_lines);
}

HRESULT CGlyphBase::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (is_equal_guid(riid, IID_IUnknown)) {
    *out = static_cast<INode*>(this);
  } else if (is_equal_guid(riid, IGlyph::iid())) {
    *out = static_cast<IGlyph*>(this);
  } else if (is_equal_guid(riid, IDeviceResource::iid())) {
    *out = static_cast<IDeviceResource*>(this);
  } else if (is_equal_guid(riid, IMaterialListener::iid())) {
    *out = static_cast<IMaterialListener*>(this);
  } else {
    return E_QUERY_NOINTERFACE;
  }
  return S_OK;
}

LONG CGlyphBase::AddRef() { return CNodeBase::AddRef(); }

// Once the count falls to 0, the device buffers go first, then the node is cut from its links, and
// then it is deleted; the call returns 0 without reading the freed object.
LONG CGlyphBase::Release() {
  --m_ref;
  if (m_ref <= 0) {
    release();
    disconnect_node(this);
    delete this;
    return 0;
  }
  return m_ref;
}

const GUID& CGlyphBase::get_class_id() {
  static const GUID zero{0, 0, 0, 0};
  return zero;
}

InputLink* CGlyphBase::get_input_storage(uint32_t input) { return input == 0 ? &m_material_link : nullptr; }

void* CGlyphBase::get_input_data(uint32_t input) {
  if (input != 0) return nullptr;
  // Read back as an IUnknown* by the material's notice walk.
  return static_cast<IUnknown*>(static_cast<IMaterialListener*>(this));
}

void* CGlyphBase::get_output(uint32_t output) { return output == 0 ? static_cast<IGlyph*>(this) : nullptr; }

// Every draw marks the vertices stale, so ready_to_draw rewrites the positions for the new
// rectangle even when the buffers stay.
void CGlyphBase::draw_rect(CRenderContext* context, const FloatRect& rect) {
  set_destination(rect);
  m_stale = true;
  render(context);
}

void CGlyphBase::draw_int_rect(CRenderContext* context, const IntRect& rect) {
  draw_rect(context, FloatRect{static_cast<float>(rect.left), static_cast<float>(rect.top),
                               static_cast<float>(rect.right), static_cast<float>(rect.bottom)});
}

// This draws the glyph at its own size: point (5, 7) with width 20 and height 10 draws into {5, 7,
// 25, 17}.
void CGlyphBase::draw_at(CRenderContext* context, const Point2i& point) {
  const float x = static_cast<float>(point.x);
  const float y = static_cast<float>(point.y);
  draw_rect(context, FloatRect{x, y, x + static_cast<float>(get_width()), y + static_cast<float>(get_height())});
}

tessaline::IMaterial* CGlyphBase::current_material() {
  void* material = nullptr;
  if (m_material_link.source) {
    // A linked output's pointer is untyped; the source node is what can be
    // asked.
    if (m_material_link.source->QueryInterface(tessaline::IMaterial::iid(), &material) != S_OK) return nullptr;
    return static_cast<tessaline::IMaterial*>(material);
  }
  // The local value is put there in code, always as a material pointer.
  return static_cast<tessaline::IMaterial*>(m_material_link.local);
}

// Any linked source is dropped, so current_material reads this pointer.
void CGlyphBase::set_material_local(tessaline::IMaterial* material) {
  m_material_link = InputLink{nullptr, material, kNoOutput};
}

const char* CGlyphBase::get_attribute_display_name(uint32_t index) {
  const AttributeDescriptor* record = get_attribute_descriptor(index);
  return record ? record->display : nullptr;
}

uint32_t CGlyphBase::get_attribute_size(uint32_t index) {
  const AttributeDescriptor* record = get_attribute_descriptor(index);
  return record ? record->size : 0;
}

// Makes buffers for the current shape on the context's device. m_device is taken before the early
// returns, so later calls know which device the buffers belong to. m_prepared records the vertex
// count the buffers were made for, and a shape of 0 vertices makes nothing.
void CGlyphBase::prepare(CRenderContext* context) {
  IDirect3DDevice9* device = context ? context->get_device() : nullptr;
  if (!device) return;
  const uint32_t vertices = vertex_count();
  // Buffers of another device, or too small for the shape, are remade.
  if (device != m_device || (m_vertices && m_prepared < vertices)) release();
  m_device = device;
  // Buffers already made for this device, with room enough, are kept as they are.
  if (m_vertices) return;
  m_prepared = vertices;
  if (vertices == 0) return;

  // The buffer is dynamic and write-only in the default pool, and refill_vertices locks it with
  // discard. A vertex buffer that cannot be filled is dropped.
  if (device->CreateVertexBuffer(vertices * sizeof(GlyphVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kGlyphFvf,
                                 D3DPOOL_DEFAULT, &m_vertices, nullptr) == D3D_OK) {
    if (!refill_vertices()) safe_release(m_vertices);
  }
  const uint32_t lines = line_count();
  // Sizes count indices of 16 bits each: 2 per line and 3 per triangle.
  if (lines > 0) device->CreateIndexBuffer(lines * 2 * sizeof(uint16_t), 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &m_lines,
                                           nullptr);
  const uint32_t triangles = triangle_count();
  if (triangles > 0)
    device->CreateIndexBuffer(triangles * 3 * sizeof(uint16_t), 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &m_triangles,
                              nullptr);
  refill_indices();
}

// m_indexed_for records the vertex count the index lists were written for, and ready_to_draw
// compares against it to catch a shape that changed.
void CGlyphBase::refill_indices() {
  m_indexed_for = vertex_count();
  void* bits = nullptr;
  if (m_lines) {
    // An offset and size of 0 lock the whole buffer. A buffer that cannot be locked is released,
    // so render or render_outline skips its kind of drawing.
    if (m_lines->Lock(0, 0, &bits, 0) == D3D_OK && bits) {
      fill_lines(static_cast<uint16_t*>(bits));
      m_lines->Unlock();
    } else {
      safe_release(m_lines);
    }
  }
  bits = nullptr;
  if (m_triangles) {
    if (m_triangles->Lock(0, 0, &bits, 0) == D3D_OK && bits) {
      fill_triangles(static_cast<uint16_t*>(bits));
      m_triangles->Unlock();
    } else {
      safe_release(m_triangles);
    }
  }
}

// m_prepared is left as it was, and prepare sets it again when it makes new buffers.
void CGlyphBase::release() {
  safe_release(m_vertices);
  safe_release(m_triangles);
  safe_release(m_lines);
  m_device = nullptr;
}

bool CGlyphBase::refill_vertices() {
  void* bits = nullptr;
  // With no buffer or a failed lock this returns false, and the vertices stay stale.
  if (!m_vertices || m_vertices->Lock(0, 0, &bits, D3DLOCK_DISCARD) != D3D_OK || !bits) return false;
  auto* vertices = static_cast<GlyphVertex*>(bits);
  // z and the texture coordinates of untextured glyphs are not the
  // shapes' business: they start at 0.
  std::memset(vertices, 0, vertex_count() * sizeof(GlyphVertex));
  fill_vertices(vertices);
  m_vertices->Unlock();
  return true;
}

// The steps run in order. A device change drops the old buffers, then missing buffers are made,
// then buffers too small for the current count are remade, then index lists are rewritten for a
// changed count. Stale vertices are refilled last, so they go into the buffers that will be drawn.
bool CGlyphBase::ready_to_draw(CRenderContext* context, IDirect3DDevice9** device_out) {
  IDirect3DDevice9* device = context ? context->get_device() : nullptr;
  if (!device) return false;
  const uint32_t needed = vertex_count();
  // Nothing to draw (a grid without usable data): nothing is made either.
  if (needed == 0) return false;
  // Buffers of another device are never drawn with.
  if (m_device && m_device != device) release();
  if (!m_vertices) {
    prepare(context);
    if (!m_vertices) return false;
  }
  // For example, buffers made for 4 vertices are remade for a shape that now needs 6. Buffers made
  // for 6 are kept for a shape needing 3, and only the indices are rewritten.
  if (m_prepared < needed) {
    release();
    prepare(context);
    if (!m_vertices) return false;
  }
  // A smaller shape in bigger buffers (a polygon with fewer corners): its
  // index lists differ, the closing outline line above all.
  if (m_indexed_for != needed) refill_indices();
  if (m_stale) {
    if (!refill_vertices()) return false;
    // The flag is cleared only after a successful refill, so a failed lock is tried again at the
    // next draw.
    m_stale = false;
  }
  *device_out = device;
  return true;
}

// The material is checked first, so a glyph without one makes no buffers. The counts come from the
// current shape, which may be smaller than the buffers.
void CGlyphBase::render(CRenderContext* context) {
  tessaline::IMaterial* material = current_material();
  if (!material) return;
  IDirect3DDevice9* device = nullptr;
  if (!ready_to_draw(context, &device) || !m_triangles) return;
  const uint32_t triangles = triangle_count();
  device->SetFVF(kGlyphFvf);
  device->SetIndices(m_triangles);
  material->begin(context);
  device->SetStreamSource(0, m_vertices, 0, sizeof(GlyphVertex));
  // Through the material: an effect material draws in its passes (a lone
  // picture hook's lit material among them); the others pass the call
  // straight to the device.
  material->draw_indexed_primitive(context, D3DPT_TRIANGLELIST, 0, 0, vertex_count(), 0, triangles);
  material->end();
}

void CGlyphBase::render_outline(CRenderContext* context) {
  tessaline::IMaterial* material = current_material();
  if (!material) return;
  IDirect3DDevice9* device = nullptr;
  // The same prepared-count check as render: a shape that grew since its
  // buffers were made must not be drawn from them.
  if (!ready_to_draw(context, &device) || !m_lines) return;
  material->begin(context);
  device->SetFVF(kGlyphFvf);
  device->SetIndices(m_lines);
  device->SetStreamSource(0, m_vertices, 0, sizeof(GlyphVertex));
  // This draws line_count primitives over the same vertices as the fill, through the line index
  // list.
  material->draw_indexed_primitive(context, D3DPT_LINELIST, 0, 0, vertex_count(), 0, line_count());
  material->end();
}

// ---------------------------------------------------------------------------
// Rectangle glyphs
// ---------------------------------------------------------------------------

void CRectGlyphBase::fill_triangles(uint16_t* out) { write_quad_triangles(out, 0, 1, 2, 3); }
// Both index lists use corners 0 to 3 in rect_corner's order, the same order fill_rect_positions
// writes.
void CRectGlyphBase::fill_lines(uint16_t* out) { write_quad_outline(out, 0, 1, 2, 3); }

namespace {
// Only positions are written, and the texture coordinates stay as refill_vertices zeroed them
// unless the caller sets them.
void fill_rect_positions(GlyphVertex* out, const FloatRect& rect) {
  for (uint32_t i = 0; i < 4; ++i) rect_corner(rect, i, &out[i].x, &out[i].y);
}
}  // namespace

// CRenderRectOutline2i

CRenderRectOutline2i::CRenderRectOutline2i(tessaline::IMaterial* outline, tessaline::IMaterial* fill)
    : m_outline(outline), m_fill(fill) {}

const GUID& CRenderRectOutline2i::get_class_id() {
  static const GUID id = make_glyph_class_id(kClassKey);
  return id;
}

// The destination is kept as whole pixels through glyph_pixels, and fill_vertices turns it back
// into floats.
void CRenderRectOutline2i::set_destination(const FloatRect& rect) {
  m_rect = IntRect{glyph_pixels(rect.left), glyph_pixels(rect.top), glyph_pixels(rect.right),
                   glyph_pixels(rect.bottom)};
}

void CRenderRectOutline2i::fill_vertices(GlyphVertex* out) {
  fill_rect_positions(out, FloatRect{static_cast<float>(m_rect.left), static_cast<float>(m_rect.top),
                                     static_cast<float>(m_rect.right), static_cast<float>(m_rect.bottom)});
}

// A material is linked as a source whose output 0 feeds input 0, so current_material reaches it
// through the link. Null cuts any existing link and clears the input. Either way,
// on_material_changed then sees the new material.
void CRenderRectOutline2i::set_material(tessaline::IMaterial* material) {
  if (material) {
    // Linked, so the material counts this glyph among its consumers.
    material->connect_output(0, this, 0);
  } else {
    if (InputLink* link = get_input_storage(0)) {
      if (link->source) link->source->disconnect_output(link->source_output, this);
      *link = InputLink{nullptr, nullptr, 0};
    }
  }
  on_material_changed(material);
}

// The fill and the outline share one set of buffers: the fill material is linked and the triangles
// drawn, then the outline material is linked and the lines drawn from the same vertices. m_rect is
// set directly, without set_destination's glyph_pixels conversion, and marked stale once for both
// draws.
void CRenderRectOutline2i::draw_int_rect(CRenderContext* context, const IntRect& rect) {
  set_material(m_fill);
  m_rect = rect;
  mark_stale();
  render(context);
  set_material(m_outline);
  render_outline(context);
}

// CRenderRectSimple

CRenderRectSimple::CRenderRectSimple(tessaline::IMaterial* material) : CRectGlyphBase(material) {}

const GUID& CRenderRectSimple::get_class_id() {
  static const GUID id = make_glyph_class_id(kClassKey);
  return id;
}

// Only positions are written, so the texture coordinates stay at 0.
void CRenderRectSimple::fill_vertices(GlyphVertex* out) { fill_rect_positions(out, m_rect); }

// CRenderRect

const DescriptorTable& CRenderRect::attributes() {
  static const DescriptorTable table(
      nullptr, {HALVREN_ATTRIBUTE(CRenderRect, m_texels, "uv_coords", "uv coordinates", type_code::kFloatRect)});
  return table;
}

CRenderRect::CRenderRect() = default;

// The glyph's own rectangle is the texel rectangle's size placed at the origin: texels {16, 32,
// 48, 40} give m_rect {0, 0, 32, 8}. The given texels are recorded against the material's texel
// size.
CRenderRect::CRenderRect(const FloatRect& texels, tessaline::IMaterial* material) : CRectGlyphBase(material) {
  static_cast<FloatRect&>(m_texels) = texels;
  m_rect = FloatRect{0, 0, texels.right - texels.left, texels.bottom - texels.top};
  if (material) material->get_texel_size(&m_texel_size);
  draw_given_texels_at_current_size();
}

const GUID& CRenderRect::get_class_id() {
  static const GUID id = make_glyph_class_id(kClassKey);
  return id;
}

// Both are measured on the drawn rectangle, which follows texture size changes, not on the given
// one.
int32_t CRenderRect::get_width() { return glyph_pixels(double(m_drawn.right) - m_drawn.left); }
int32_t CRenderRect::get_height() { return glyph_pixels(double(m_drawn.bottom) - m_drawn.top); }

// The given texels are taken as drawn, and the texel size they were given at is recorded as the
// base for on_material_changed's scaling.
void CRenderRect::draw_given_texels_at_current_size() {
  m_drawn = m_texels;
  m_given_texel_size = m_texel_size;
}

void CRenderRect::set_texels(const FloatRect& texels) {
  static_cast<FloatRect&>(m_texels) = texels;
  draw_given_texels_at_current_size();
  mark_stale();
}

// Any attribute set is taken as new texels at the current texture size.
void CRenderRect::on_attribute_set(uint32_t index) {
  (void)index;
  draw_given_texels_at_current_size();
  mark_stale();
}

void CRenderRect::on_material_changed(tessaline::IMaterial* material) {
  if (!material) return;
  Vector2 size = m_texel_size;
  material->get_texel_size(&size);
  // A texture of another size: keep the same part of the picture. The
  // drawn rectangle is made from the given one each time, so it does not
  // drift however often the size changes.
  if (size.x != 0.0f && size.y != 0.0f) {
    // The scale runs from the size the texels were given at. A given texel size of 1/256 and a new
    // one of 1/512 give sx = 2, so left 16 becomes 32, and 32 * 1/512 lands on the same texture
    // coordinate 16/256.
    const float sx = m_given_texel_size.x / size.x;
    const float sy = m_given_texel_size.y / size.y;
    m_drawn = FloatRect{m_texels.left * sx, m_texels.top * sy, m_texels.right * sx, m_texels.bottom * sy};
  }
  m_texel_size = size;
  mark_stale();
}

bool CRenderRect::get_document_value(uint32_t index, void* out) {
  if (index != 0 || !out) return false;
  // For texels given at the default texel size this returns false and leaves out untouched.
  if (m_given_texel_size.x == kDefaultTexelSize && m_given_texel_size.y == kDefaultTexelSize) return false;
  // A new glyph reads the text for the default texel size.
  const float sx = m_given_texel_size.x / kDefaultTexelSize;
  const float sy = m_given_texel_size.y / kDefaultTexelSize;
  // Copying m_texels keeps the value's other stored parts, and only the rectangle is replaced. A
  // given texel size half the default gives sx = 0.5, so left 32 is stored as 16.
  StoredFloatRect value = m_texels;
  static_cast<FloatRect&>(value) =
      FloatRect{m_texels.left * sx, m_texels.top * sy, m_texels.right * sx, m_texels.bottom * sy};
  std::memcpy(out, &value, sizeof value);
  return true;
}

void CRenderRect::fill_vertices(GlyphVertex* out) {
  fill_rect_positions(out, m_rect);
  // Texture coordinates use the same corner order as the positions, so each corner of m_rect shows
  // the matching corner of m_drawn, scaled to the texture.
  for (uint32_t i = 0; i < 4; ++i) {
    float u = 0, v = 0;
    rect_corner(m_drawn, i, &u, &v);
    out[i].u = u * m_texel_size.x;
    out[i].v = v * m_texel_size.y;
  }
}
