/*
 * Draws a rectangle of texture cut into a grid of cells whose texel edges the grid data lists, x
 * edges first and then y edges. At each render the base glyph's buffers take positions from
 * vertex_columns and vertex_rows over the destination, texture coordinates from edge times texel
 * size, and indices from a fixed quad-corner table per kind. Grid data of the wrong length zeroes
 * every count, so nothing is built or drawn.
 */
#include "gui/glyphs/blit_grid.h"

namespace {
// Quad-corner tables (c0, c1, c2, c3 per cell, cells in row order).
constexpr uint16_t kCells3x3[] = {0, 1, 5, 4, 1, 2, 6, 5,   2,  3,  7,  6,  4,  5,  9,  8,  5,  6,
                                  10, 9, 6, 7, 11, 10, 8, 9, 13, 12, 9, 10, 14, 13, 10, 11, 15, 14};
// A vertex's index is row * columns + column, so with four vertex columns the first cell's corners
// 0, 1, 5, 4 are top left, top right, bottom right, bottom left.
constexpr uint16_t kCells3x1[] = {0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6};
// There are only two vertex columns here, so row r's corners are 2r and 2r + 1.
constexpr uint16_t kCells1x3[] = {0, 1, 3, 2, 2, 3, 5, 4, 4, 5, 7, 6};
constexpr uint16_t kCells3x2[] = {0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 4, 5, 9, 8, 5, 6, 10, 9, 6, 7, 11, 10};

template <class T>
const GUID& grid_class_id() {
  static const GUID id = make_glyph_class_id(T::kClassKey);
  return id;
}
}  // namespace

// ---------------------------------------------------------------------------
// CBlitGridBase
// ---------------------------------------------------------------------------

const DescriptorTable& CBlitGridBase::attributes() {
  static const DescriptorTable table(
      nullptr, {HALVREN_ATTRIBUTE(CBlitGridBase, m_grid_data, "grid_data", "grid data", type_code::kFloatArray)});
  return table;
}

// m_data_count is the edge count a kind needs, vertex columns plus vertex rows: 4 + 4 = 8 for 3 x
// 3, and 4 + 3 = 7 for 3 x 2.
CBlitGridBase::CBlitGridBase(uint32_t columns, uint32_t rows, const uint16_t* cells, uint32_t cell_count,
                             const float* data, tessaline::IMaterial* material)
    : CGlyphBase(material),
      m_columns(columns),
      m_rows(rows),
      m_cells(cells),
      m_cell_count(cell_count),
      m_data_count(columns + rows) {
  // Null data leaves the list empty, so nothing draws until grid data is set.
  if (data) m_grid_data.assign(data, data + m_data_count);
}

float CBlitGridBase::col(uint32_t i) const {
  // Each width is the gap between neighbouring x edges, and an index past the last column gives 0;
  // that is why the 1 x 3 kind's col(2) is 0. With x edges 185.5, 188.5, 199.5, 201.5, col(0) = 3,
  // col(1) = 11 and col(2) = 2, for a natural width of 5.
  if (!has_valid_data() || i + 1 >= m_columns) return 0.0f;
  return x_edge(i + 1) - x_edge(i);
}

float CBlitGridBase::row(uint32_t j) const {
  if (!has_valid_data() || j + 1 >= m_rows) return 0.0f;
  return y_edge(j + 1) - y_edge(j);
}

int32_t CBlitGridBase::get_width() { return has_valid_data() ? glyph_pixels(natural_width()) : 0; }
int32_t CBlitGridBase::get_height() { return has_valid_data() ? glyph_pixels(natural_height()) : 0; }

void CBlitGridBase::on_material_changed(tessaline::IMaterial* material) {
  if (!material) return;
  material->get_texel_size(&m_texel_size);
  mark_stale();
}

// A list of any length is taken. One that does not match m_data_count makes has_valid_data false
// rather than failing.
void CBlitGridBase::set_grid_data(const FloatArray& data) {
  m_grid_data = data;
  mark_stale();
}

void CBlitGridBase::on_attribute_set(uint32_t index) {
  (void)index;
  mark_stale();
}

// The outer columns keep their natural widths and the middle one takes the rest: destination left
// 10 and right 110 with the widths above give 10, 13, 108, 110.
void CBlitGridBase::vertex_columns(float* out) const {
  out[0] = m_rect.left;
  out[1] = m_rect.left + col(0);
  out[2] = m_rect.right - col(2);
  out[3] = m_rect.right;
}

void CBlitGridBase::fill_vertices(GlyphVertex* out) {
  float xs[4] = {};
  float ys[4] = {};
  vertex_columns(xs);
  vertex_rows(ys);
  for (uint32_t r = 0; r < m_rows; ++r) {
    for (uint32_t c = 0; c < m_columns; ++c) {
      GlyphVertex& v = out[r * m_columns + c];
      v.x = xs[c];
      v.y = ys[r];
      v.z = 0.0f;
      // Texture coordinates come from the texel edges and positions from the destination, so the
      // outer cells show their own texels at any size.
      v.u = x_edge(c) * m_texel_size.x;
      v.v = y_edge(r) * m_texel_size.y;
    }
  }
}

void CBlitGridBase::fill_triangles(uint16_t* out) {
  // Each cell writes 6 indices, matching triangle_count's 2 triangles per cell. fill_lines
  // likewise writes 8 per cell for its 4 lines.
  for (uint32_t i = 0; i < m_cell_count; ++i) {
    const uint16_t* c = m_cells + 4 * i;
    out = write_quad_triangles(out, c[0], c[1], c[2], c[3]);
  }
}

void CBlitGridBase::fill_lines(uint16_t* out) {
  for (uint32_t i = 0; i < m_cell_count; ++i) {
    const uint16_t* c = m_cells + 4 * i;
    out = write_quad_outline(out, c[0], c[1], c[2], c[3]);
  }
}

// ---------------------------------------------------------------------------
// The four kinds
// ---------------------------------------------------------------------------

CRenderBlitGrid3x3::CRenderBlitGrid3x3() : CRenderBlitGrid3x3(nullptr, nullptr) {}
CRenderBlitGrid3x3::CRenderBlitGrid3x3(const float* data, tessaline::IMaterial* material)
    : CBlitGridBase(4, 4, kCells3x3, 9, data, material) {}
const GUID& CRenderBlitGrid3x3::get_class_id() { return grid_class_id<CRenderBlitGrid3x3>(); }
void CRenderBlitGrid3x3::vertex_rows(float* out) const {
  const FloatRect& r = destination();
  out[0] = r.top;
  out[1] = r.top + row(0);
  out[2] = r.bottom - row(2);
  out[3] = r.bottom;
}

CRenderBlitGrid3x1f::CRenderBlitGrid3x1f() : CRenderBlitGrid3x1f(nullptr, nullptr) {}
CRenderBlitGrid3x1f::CRenderBlitGrid3x1f(const float* data, tessaline::IMaterial* material)
    : CBlitGridBase(4, 2, kCells3x1, 3, data, material) {}
const GUID& CRenderBlitGrid3x1f::get_class_id() { return grid_class_id<CRenderBlitGrid3x1f>(); }
void CRenderBlitGrid3x1f::vertex_rows(float* out) const {
  out[0] = destination().top;
  out[1] = destination().bottom;
}

CRenderBlitGrid1x3f::CRenderBlitGrid1x3f() : CRenderBlitGrid1x3f(nullptr, nullptr) {}
CRenderBlitGrid1x3f::CRenderBlitGrid1x3f(const float* data, tessaline::IMaterial* material)
    : CBlitGridBase(2, 4, kCells1x3, 3, data, material) {}
const GUID& CRenderBlitGrid1x3f::get_class_id() { return grid_class_id<CRenderBlitGrid1x3f>(); }
void CRenderBlitGrid1x3f::vertex_columns(float* out) const {
  out[0] = destination().left;
  out[1] = destination().right;
}
void CRenderBlitGrid1x3f::vertex_rows(float* out) const {
  const FloatRect& r = destination();
  out[0] = r.top;
  out[1] = r.top + row(0);
  out[2] = r.bottom - row(2);
  out[3] = r.bottom;
}

CRenderBlitGrid3x2::CRenderBlitGrid3x2(const float* data, tessaline::IMaterial* material)
    : CBlitGridBase(4, 3, kCells3x2, 6, data, material) {}
const GUID& CRenderBlitGrid3x2::get_class_id() { return grid_class_id<CRenderBlitGrid3x2>(); }
// The top cell row stretches, and the bottom row keeps row(1), the height between y1 and y2.
void CRenderBlitGrid3x2::vertex_rows(float* out) const {
  const FloatRect& r = destination();
  out[0] = r.top;
  out[1] = r.bottom - row(1);
  out[2] = r.bottom;
}
