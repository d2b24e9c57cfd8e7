// Blit grids: a picture of the skin texture cut into cells along texel
// edges and drawn into a rectangle of any size. Outer cells keep their
// natural size, middle cells stretch.
//
//   kind     grid data                          vertices  cells
//   3 x 3    x0 x1 x2 x3  y0 y1 y2 y3           4 x 4     9
//   3 x 1    x0 x1 x2 x3  y0 y1                 4 x 2     3   (one row, stretched)
//   1 x 3    x0 x1        y0 y1 y2 y3           2 x 4     3   (one column, stretched)
//   3 x 2    x0 x1 x2 x3  y0 y1 y2              4 x 3     6   (top row stretches)
//
//   const float frame[8] = {185.5f, 188.5f, 199.5f, 201.5f, 91.5f, 94.5f, 103.5f, 107.5f};
//   CRenderBlitGrid3x3 grid(frame, skin_material);
//   grid.draw_rect(context, {10, 10, 110, 50});
//
// A destination smaller than the natural size folds the middle cells
// (negative width); the outer cells keep their size.
//
// "grid_data" comes from documents too. A list that does not hold exactly
// the kind's count of edges would make every draw read past it, so such a
// grid (an empty one included) draws nothing, makes no device object and
// has natural size 0 x 0 until a list of the right length is set.
#pragma once

#include <cstdint>

#include "gui/glyphs/glyph.h"

class CBlitGridBase : public CGlyphBase {
 public:
  static const DescriptorTable& attributes();
  const DescriptorTable* attribute_table() override { return &attributes(); }

  int32_t get_width() override;
  int32_t get_height() override;
  // The new texel size; the grid data stays.
  void on_material_changed(tessaline::IMaterial* material) override;

  // True when the grid data holds exactly the kind's count of edges.
  bool has_valid_data() const { return m_grid_data.size() == m_data_count; }
  const FloatArray& grid_data() const { return m_grid_data; }
  void set_grid_data(const FloatArray& data);
  const Vector2& texel_size() const { return m_texel_size; }
  const FloatRect& destination() const { return m_rect; }

  // Column widths and row heights of the texture picture (0 for an edge
  // the data lacks).
  float col(uint32_t i) const;
  float row(uint32_t j) const;

 protected:
  // columns, rows: vertex columns and rows (4 or 2 by 2, 3 or 4);
  // cells: the quad-corner table, 4 entries per cell.
  CBlitGridBase(uint32_t columns, uint32_t rows, const uint16_t* cells, uint32_t cell_count, const float* data,
                tessaline::IMaterial* material);

  uint32_t vertex_count() override { return has_valid_data() ? m_columns * m_rows : 0; }
  uint32_t triangle_count() override { return has_valid_data() ? 2 * m_cell_count : 0; }
  uint32_t line_count() override { return has_valid_data() ? 4 * m_cell_count : 0; }
  void fill_vertices(GlyphVertex* out) override;
  void fill_triangles(uint16_t* out) override;
  void fill_lines(uint16_t* out) override;
  void set_destination(const FloatRect& rect) override { m_rect = rect; }
  void on_attribute_set(uint32_t index) override;

  // Vertex column and row positions for the destination.
  virtual void vertex_columns(float* out) const;
  virtual void vertex_rows(float* out) const = 0;
  virtual float natural_width() const { return col(0) + col(2); }
  virtual float natural_height() const = 0;

  // Edge x(i) and y(j) of the grid data.
  float x_edge(uint32_t i) const { return m_grid_data[i]; }
  float y_edge(uint32_t j) const { return m_grid_data[(m_columns) + j]; }

 private:
  uint32_t m_columns;
  uint32_t m_rows;
  const uint16_t* m_cells;
  uint32_t m_cell_count;
  uint32_t m_data_count;
  FloatArray m_grid_data;
  FloatRect m_rect{0, 0, 100, 100};
  Vector2 m_texel_size{1.0f / 256.0f, 1.0f / 256.0f};
};

class CRenderBlitGrid3x3 : public CBlitGridBase {
 public:
  static constexpr uint32_t kClassKey = 3349240;
  static constexpr const char* kClassName = "CRenderBlitGrid3x3";
  static constexpr uint32_t kDataCount = 8;

  CRenderBlitGrid3x3();
  // data: 8 floats.
  CRenderBlitGrid3x3(const float* data, tessaline::IMaterial* material);
  const GUID& get_class_id() override;
  const char* get_class_name() override { return kClassName; }

 protected:
  void vertex_rows(float* out) const override;
  float natural_height() const override { return row(0) + row(2); }
};

class CRenderBlitGrid3x1f : public CBlitGridBase {
 public:
  static constexpr uint32_t kClassKey = 5349279;
  static constexpr const char* kClassName = "CRenderBlitGrid3x1f";
  static constexpr uint32_t kDataCount = 6;

  CRenderBlitGrid3x1f();
  CRenderBlitGrid3x1f(const float* data, tessaline::IMaterial* material);
  const GUID& get_class_id() override;
  const char* get_class_name() override { return kClassName; }

 protected:
  void vertex_rows(float* out) const override;
  float natural_height() const override { return row(0); }
};

class CRenderBlitGrid1x3f : public CBlitGridBase {
 public:
  static constexpr uint32_t kClassKey = 53423889;
  static constexpr const char* kClassName = "CRenderBlitGrid1x3f";
  static constexpr uint32_t kDataCount = 6;

  CRenderBlitGrid1x3f();
  CRenderBlitGrid1x3f(const float* data, tessaline::IMaterial* material);
  const GUID& get_class_id() override;
  const char* get_class_name() override { return kClassName; }

 protected:
  void vertex_columns(float* out) const override;
  void vertex_rows(float* out) const override;
  float natural_width() const override { return col(0); }
  float natural_height() const override { return row(0) + row(2); }
};

// Not in the class registry (the skin's frame decoration uses it).
class CRenderBlitGrid3x2 : public CBlitGridBase {
 public:
  static constexpr uint32_t kClassKey = 3349239;
  static constexpr const char* kClassName = "CRenderBlitGrid3x2";
  static constexpr uint32_t kDataCount = 7;

  CRenderBlitGrid3x2(const float* data, tessaline::IMaterial* material);
  const GUID& get_class_id() override;
  const char* get_class_name() override { return kClassName; }

 protected:
  void vertex_rows(float* out) const override;
  float natural_height() const override { return row(0); }
};
