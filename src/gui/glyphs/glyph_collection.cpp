/*
 * Draws an indexed set of regular polygons through one shared polygon glyph and one shared colour,
 * and makes iterators that stand for a single index. Each collection draw first selects: it sets
 * the shared colour and the polygon's corner count from the index, then hands the rectangle or
 * point to the polygon. The corner change marks the polygon's vertices stale, so the polygon
 * rebuilds them before drawing. An iterator holds a collection reference and forwards its drawing
 * and size calls with its own index.
 */
#include "gui/glyphs/glyph_collection.h"

#include <algorithm>
#include <cmath>

#include "node/ports.h"

// ---------------------------------------------------------------------------
// CGlyphIterator
// ---------------------------------------------------------------------------

CGlyphIterator::CGlyphIterator(IGlyphCollection* collection, uint32_t index)
    : m_index(index), m_collection(collection) {
  // Balanced by the Release in the destructor, so the collection lives at least as long as the
  // iterator.
  m_collection->AddRef();
}

CGlyphIterator::~CGlyphIterator() { m_collection->Release(); }

HRESULT CGlyphIterator::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (is_equal_guid(riid, IID_IUnknown) || is_equal_guid(riid, IGlyphIterator::iid()) ||
      is_equal_guid(riid, IGlyph::iid())) {
    *out = static_cast<IGlyphIterator*>(this);
    return S_OK;
  }
  return E_QUERY_NOINTERFACE;
}

LONG CGlyphIterator::Release() {
  // The count starts at 1, so a single Release with no AddRef deletes the iterator.
  if (--m_ref <= 0) {
    delete this;
    return 0;
  }
  return m_ref;
}

void CGlyphIterator::draw_rect(CRenderContext* context, const FloatRect& rect) {
  m_collection->draw_rect(context, m_index, rect);
}
void CGlyphIterator::draw_int_rect(CRenderContext* context, const IntRect& rect) {
  m_collection->draw_int_rect(context, m_index, rect);
}
void CGlyphIterator::draw_at(CRenderContext* context, const Point2i& point) {
  m_collection->draw_at(context, m_index, point);
}

IntRect* CGlyphIterator::get_bounds(IntRect* out) {
  *out = IntRect{0, 0, get_width(), get_height()};
  return out;
}

// ---------------------------------------------------------------------------
// CPolygonGlyph
// ---------------------------------------------------------------------------

CPolygonGlyph::CPolygonGlyph(float centre_x, float centre_y, float radius, uint32_t corners,
                             tessaline::IMaterial* material)
    : CGlyphBase(material), m_centre_x(centre_x), m_centre_y(centre_y), m_radius(radius), m_corners(3) {
  // Goes through the clamp, so a count below 3 or above kMaxCorners never reaches the fill
  // operations.
  set_corner_count(corners);
}

void CPolygonGlyph::set_corner_count(uint32_t corners) {
  m_corners = std::clamp<uint32_t>(corners, 3, kMaxCorners);
  mark_stale();
}

void CPolygonGlyph::set_destination(const FloatRect& rect) {
  m_centre_x = (rect.left + rect.right) * 0.5f;
  m_centre_y = (rect.top + rect.bottom) * 0.5f;
  // For example, {0, 0, 64, 32} gives centre (32, 16) and radius 16, half the shorter side.
  m_radius = std::min(rect.right - rect.left, rect.bottom - rect.top) * 0.5f;
}

void CPolygonGlyph::draw_rect(CRenderContext* context, const FloatRect& rect) {
  set_destination(rect);
  mark_stale();
  render(context);
}

void CPolygonGlyph::draw_at(CRenderContext* context, const Point2i& point) {
  m_centre_x = static_cast<float>(point.x);
  m_centre_y = static_cast<float>(point.y);
  mark_stale();
  render(context);
}

void CPolygonGlyph::fill_vertices(GlyphVertex* out) {
  // Vertex 0 is at angle 0, so it lies at (cx, cy + r), below the centre. With 4 corners, radius
  // 32 and centre (32, 32), the corners are about (32, 64), (64, 32), (32, 0) and (0, 32). The
  // texture coordinates copy the pixel position.
  const double step = 2.0 * 3.14159265358979323846 / m_corners;
  for (uint32_t k = 0; k < m_corners; ++k) {
    const double a = step * k;
    GlyphVertex& v = out[k];
    v.x = m_centre_x + m_radius * static_cast<float>(std::sin(a));
    v.y = m_centre_y + m_radius * static_cast<float>(std::cos(a));
    v.z = 0.0f;
    v.u = v.x;
    v.v = v.y;
  }
}

// This is a fan from corner 0, giving n - 2 triangles. With 5 corners it writes (0, 1, 2), (0, 2,
// 3) and (0, 3, 4).
void CPolygonGlyph::fill_triangles(uint16_t* out) {
  // Corner numbers up to 65535: the cap keeps them within 16 bits.
  for (uint32_t k = 1; k + 1 < m_corners; ++k) {
    *out++ = 0;
    *out++ = static_cast<uint16_t>(k);
    *out++ = static_cast<uint16_t>(k + 1);
  }
}

// The closing line (n - 1, 0) comes first, then the n - 1 lines around, n in all. With 3 corners
// it writes (2, 0), (0, 1), (1, 2).
void CPolygonGlyph::fill_lines(uint16_t* out) {
  *out++ = static_cast<uint16_t>(m_corners - 1);
  *out++ = 0;
  for (uint32_t k = 0; k + 1 < m_corners; ++k) {
    *out++ = static_cast<uint16_t>(k);
    *out++ = static_cast<uint16_t>(k + 1);
  }
}

// ---------------------------------------------------------------------------
// CGlyphShapeCollection
// ---------------------------------------------------------------------------

const DescriptorTable& CGlyphShapeCollection::outputs() {
  // Typed as the registry's glyph-collection port type, which the lists'
  // "glyphs" inputs accept.
  static const DescriptorTable table(nullptr,
                                     {port_entry("glyphs", "output glyphs", IGlyphCollection::port_type_id())});
  return table;
}

CGlyphShapeCollection::CGlyphShapeCollection()
    : m_colour(new CSingleColour(0.0f, 0.0f, 0.0f, 1.0f)),
      m_polygon(new CPolygonGlyph(32.0f, 32.0f, 32.0f, 20, m_colour)) {
  // The collection's own references: no caller's add-ref and release pair
  // can free them under it.
  m_colour->AddRef();
  m_polygon->AddRef();
}

CGlyphShapeCollection::~CGlyphShapeCollection() {
  // The polygon goes first, while the colour it draws with is still held, because the glyph keeps
  // no reference on its material.
  m_polygon->Release();
  m_colour->Release();
}

HRESULT CGlyphShapeCollection::QueryInterface(REFIID riid, void** out) {
  if (out && is_equal_guid(riid, IGlyphCollection::iid())) {
    *out = static_cast<IGlyphCollection*>(this);
    return S_OK;
  }
  return CNodeBase::QueryInterface(riid, out);
}

void* CGlyphShapeCollection::get_output(uint32_t output) {
  return output == 0 ? static_cast<IGlyphCollection*>(this) : nullptr;
}

uint32_t CGlyphShapeCollection::corners_for_index(uint32_t index) {
  // The sum is widened to 64 bits so the largest index does not wrap. 0xFFFFFFFF + 3 becomes
  // 4294967298 and is held to 65536; index 5 gives 8.
  const uint64_t corners = static_cast<uint64_t>(index) + 3;
  return static_cast<uint32_t>(std::min<uint64_t>(corners, CPolygonGlyph::kMaxCorners));
}

void CGlyphShapeCollection::select(uint32_t index) {
  const float i = static_cast<float>(index);
  // The colour and polygon are shared, so every draw selects again first. Index 0 gives {0, 0, 1,
  // 0.5} and index 2 gives {0.8, 0.4, 1, 0.5}.
  const float colour[4] = {0.4f * i, 0.2f * i, 1.0f, 0.5f};
  m_colour->set_colour_swapped(colour);
  m_polygon->set_corner_count(corners_for_index(index));
}

void CGlyphShapeCollection::draw_rect(CRenderContext* context, uint32_t index, const FloatRect& rect) {
  select(index);
  m_polygon->draw_rect(context, rect);
}

void CGlyphShapeCollection::draw_int_rect(CRenderContext* context, uint32_t index, const IntRect& rect) {
  select(index);
  m_polygon->draw_int_rect(context, rect);
}

void CGlyphShapeCollection::draw_at(CRenderContext* context, uint32_t index, const Point2i& point) {
  select(index);
  m_polygon->draw_at(context, point);
}

IGlyphIterator** CGlyphShapeCollection::iterator_at(IGlyphIterator** out, uint32_t index) {
  *out = new CGlyphIterator(this, index);
  return out;
}
