// Blit grids on the recording device: vertex columns and rows of each kind,
// collapsed and folded middles, cell index lists, material notices, and grid
// data of the wrong length (from documents) drawing nothing.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gui/glyph_test_support.h"
#include "gui/glyphs/blit_grid.h"

namespace {
using gui_test::FakeMaterial;
using gui_test::read_indices;
using gui_test::read_vertices;

// Each test gets an 800 x 600 recording device under the GUI projection and a FakeMaterial whose
// texel size defaults to 1/256.
class BlitGridTest : public gui_test::RecordingFixture {
 protected:
  // Distinct x and y of the vertex buffer, in vertex order.
  static std::vector<float> columns(const std::vector<GlyphVertex>& v, size_t count) {
    std::vector<float> out;
    for (size_t i = 0; i < count; ++i) out.push_back(v[i].x);
    return out;
  }
  // Takes the y of the first vertex of each row by stepping per_row vertices at a time: with 4 per
  // row, these are vertices 0, 4, 8 and 12.
  static std::vector<float> rows(const std::vector<GlyphVertex>& v, size_t per_row, size_t count) {
    std::vector<float> out;
    for (size_t i = 0; i < count; ++i) out.push_back(v[i * per_row].y);
    return out;
  }
  FakeMaterial material_;
};

// The outer cells keep their texel sizes and the rest of the rectangle goes to the stretched
// cells. For the 3 x 3 case the columns are 10, 10+4, 110-4 and 110. Natural sizes count the outer
// cells: 4 + 4 = 8 wide, and for 1 x 3, 13 + 14 = 27 high.
TEST_F(BlitGridTest, VertexColumnsRowsAndNaturalSizes) {
  const float grid3x3[8] = {0, 4, 12, 16, 0, 4, 12, 16};
  const float grid3x2[7] = {0, 4, 12, 16, 0, 10, 14};
  const float grid3x1[6] = {0, 4, 12, 16, 0, 19};
  const float grid1x3[6] = {0, 18, 0, 13, 43, 57};
  struct Case {
    const char* name;
    std::unique_ptr<CBlitGridBase> grid;
    FloatRect rect;
    uint32_t per_row, row_count;
    std::vector<float> xs, ys;
    int width, height;
  };
  Case cases[] = {
      {"3x3", std::make_unique<CRenderBlitGrid3x3>(grid3x3, &material_), {10, 10, 110, 50}, 4, 4,
       {10, 14, 106, 110}, {10, 14, 46, 50}, 8, 8},
      {"3x2", std::make_unique<CRenderBlitGrid3x2>(grid3x2, &material_), {0, 0, 50, 40}, 4, 3,
       {0, 4, 46, 50}, {0, 36, 40}, 8, 10},
      {"3x1", std::make_unique<CRenderBlitGrid3x1f>(grid3x1, &material_), {0, 0, 50, 30}, 4, 2,
       {0, 4, 46, 50}, {0, 30}, 8, 19},
      // One column stretched to a 5-pixel width.
      {"1x3", std::make_unique<CRenderBlitGrid1x3f>(grid1x3, &material_), {0, 0, 5, 100}, 2, 4,
       {0, 5}, {0, 13, 86, 100}, 18, 27},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.grid->AddRef();
    EXPECT_EQ(c.grid->get_width(), c.width);
    EXPECT_EQ(c.grid->get_height(), c.height);
    c.grid->draw_rect(context_.get(), c.rect);
    // Vertices per row times rows: 4 x 4 = 16 for the 3 x 3 grid and 2 x 4 = 8 for 1 x 3.
    const uint32_t n = c.per_row * c.row_count;
    const auto v = read_vertices(c.grid->vertex_buffer(), n);
    ASSERT_EQ(v.size(), n);
    EXPECT_EQ(columns(v, c.per_row), c.xs);
    EXPECT_EQ(rows(v, c.per_row, c.row_count), c.ys);
    const auto d = draws();
    ASSERT_FALSE(d.empty());
    // The last recorded draw must use exactly that vertex count, so the grid draws all of its
    // vertices in one call.
    EXPECT_EQ(d.back()->call.num_vertices, n);
  }
}

TEST_F(BlitGridTest, AtAPointTheMiddleCollapses) {
  const float data[8] = {0, 4, 12, 16, 0, 4, 12, 16};
  CRenderBlitGrid3x3 grid(data, &material_);
  grid.AddRef();
  // At a point the grid is drawn at its natural size, so the stretched middle gets no width: the
  // columns are 20, 24, 24, 28.
  grid.draw_at(context_.get(), Point2i{20, 30});
  const auto v = read_vertices(grid.vertex_buffer(), 16);
  EXPECT_EQ(columns(v, 4), (std::vector<float>{20, 24, 24, 28}));
  EXPECT_EQ(rows(v, 4, 4), (std::vector<float>{30, 34, 34, 38}));
  // Smaller than natural: the middle folds, the outer cells keep 4.
  grid.draw_rect(context_.get(), FloatRect{0, 0, 6, 6});
  // A 6-pixel width is less than the natural 8. The outer cells still take 4 each, so the third
  // column, 6 - 4 = 2, lands left of the second.
  EXPECT_EQ(columns(read_vertices(grid.vertex_buffer(), 16), 4), (std::vector<float>{0, 4, 2, 6}));
}

// Each cell's corners are listed top-left, top-right, bottom-right, bottom-left. With 4 vertices
// per row the first cell is 0, 1, 5, 4, and the 3 x 3 grid's last cell is 10, 11, 15, 14. With 2
// per row (1 x 3) the first cell is 0, 1, 3, 2.
TEST_F(BlitGridTest, CellIndexListsOfEachKind) {
  const float data[8] = {0, 1, 2, 3, 0, 1, 2, 3};
  struct Case {
    std::unique_ptr<CBlitGridBase> grid;
    std::vector<uint16_t> first_cells;  // corners of cells 0 and last
    uint32_t cells;
  };
  Case cases[] = {
      {std::make_unique<CRenderBlitGrid3x3>(data, &material_), {0, 1, 5, 4, 10, 11, 15, 14}, 9},
      {std::make_unique<CRenderBlitGrid3x1f>(data, &material_), {0, 1, 5, 4, 2, 3, 7, 6}, 3},
      {std::make_unique<CRenderBlitGrid1x3f>(data, &material_), {0, 1, 3, 2, 4, 5, 7, 6}, 3},
      {std::make_unique<CRenderBlitGrid3x2>(data, &material_), {0, 1, 5, 4, 6, 7, 11, 10}, 6},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.grid->get_class_name());
    c.grid->AddRef();
    c.grid->draw_rect(context_.get(), FloatRect{0, 0, 10, 10});
    // Each cell takes two triangles (6 indices) and four outline segments (8 indices).
    const auto tri = read_indices(c.grid->triangle_indices(), 6 * c.cells);
    const auto lines = read_indices(c.grid->line_indices(), 8 * c.cells);
    const uint16_t* f = c.first_cells.data();
    // Triangles are (a, b, c) and (a, c, d). The outline starts with the closing edge d to a, then
    // a to b, b to c and c to d.
    EXPECT_EQ(std::vector<uint16_t>(tri.begin(), tri.begin() + 6), (std::vector<uint16_t>{f[0], f[1], f[2], f[0], f[2], f[3]}));
    EXPECT_EQ(std::vector<uint16_t>(tri.end() - 6, tri.end()),
              (std::vector<uint16_t>{f[4], f[5], f[6], f[4], f[6], f[7]}));
    EXPECT_EQ(std::vector<uint16_t>(lines.begin(), lines.begin() + 8),
              (std::vector<uint16_t>{f[3], f[0], f[0], f[1], f[1], f[2], f[2], f[3]}));
    EXPECT_EQ(draws().back()->call.primitive_count, 2 * c.cells);
    // Clearing the log makes the outline the only recorded draw, so draws()[0] is that draw.
    log_->clear();
    c.grid->render_outline(context_.get());
    ASSERT_EQ(log_->draw_count(), 1u);
    EXPECT_EQ(draws()[0]->call.type, D3DPT_LINELIST);
    EXPECT_EQ(draws()[0]->call.primitive_count, 4 * c.cells);
  }
}

// A default-constructed grid has no data. Data of 5 or 9 floats is the wrong length for a 3 x 3
// grid, which needs 8.
TEST_F(BlitGridTest, WrongLengthOrEmptyDataIsInertUntilValidDataArrives) {
  CRenderBlitGrid3x3 empty;
  empty.AddRef();
  empty.set_material_local(&material_);
  empty.draw_rect(context_.get(), FloatRect{0, 0, 50, 50});
  EXPECT_EQ(empty.vertex_buffer(), nullptr);

  for (size_t count : {5u, 9u}) {
    SCOPED_TRACE(count);
    CRenderBlitGrid3x3 grid;
    grid.AddRef();
    grid.set_material_local(&material_);
    FloatArray data(count, 2.5f);
    // Attribute 0 is the grid data, the one displayed as "grid data".
    grid.set_attribute(0, &data);  // as a document sets it
    EXPECT_EQ(grid.get_width(), 0);
    EXPECT_EQ(grid.get_height(), 0);
    grid.draw_rect(context_.get(), FloatRect{0, 0, 50, 50});
    grid.draw_at(context_.get(), Point2i{3, 3});
    grid.render_outline(context_.get());
    EXPECT_EQ(grid.vertex_buffer(), nullptr);
    EXPECT_EQ(grid.line_indices(), nullptr);
    // None of the three drawing calls records anything while the data is invalid.
    EXPECT_EQ(log_->draw_count(), 0u);
    // Valid data set afterwards draws.
    FloatArray good{0, 4, 12, 16, 0, 4, 12, 16};
    grid.set_attribute(0, &good);
    // The natural width counts the outer cells of the valid data: 4 + 4 = 8.
    EXPECT_EQ(grid.get_width(), 8);
    grid.draw_rect(context_.get(), FloatRect{0, 0, 50, 50});
    EXPECT_EQ(log_->draw_count(), 1u);
    FloatArray back;
    grid.get_attribute(0, &back);
    // Reading attribute 0 returns the floats that were set.
    EXPECT_EQ(back, good);
    // Each loop pass checks for zero draws, so the log has to start empty.
    log_->clear();
  }
}

// Texture coordinates are grid texels times the material's texel size. A new texel size changes u
// and v only; positions and the stored data stay as they were.
TEST_F(BlitGridTest, MaterialChangeMovesTextureCoordinatesOnly) {
  const float data[6] = {0.5f, 21.5f, 36.5f, 51.5f, 72.5f, 91.5f};
  CRenderBlitGrid3x1f grid(data, &material_);
  grid.AddRef();
  grid.draw_rect(context_.get(), FloatRect{0, 0, 100, 19});
  const auto before = read_vertices(grid.vertex_buffer(), 8);
  // Edge 21.5 times the default texel size: 21.5 / 256.
  EXPECT_FLOAT_EQ(before[1].u, 21.5f / 256);
  material_.set_texel_size(1.0f / 128, 1.0f / 64);
  grid.on_material_changed(&material_);
  EXPECT_EQ(grid.grid_data()[1], 21.5f);
  grid.draw_rect(context_.get(), FloatRect{0, 0, 100, 19});
  const auto after = read_vertices(grid.vertex_buffer(), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(after[i].x, before[i].x);
    EXPECT_EQ(after[i].y, before[i].y);
  }
  EXPECT_FLOAT_EQ(after[1].u, 21.5f / 128);
  // Vertex 4 is the first vertex of the second row, whose edge is data[5] = 91.5, so its v is 91.5
  // x 1/64.
  EXPECT_FLOAT_EQ(after[4].v, 91.5f / 64);
}

TEST_F(BlitGridTest, NoMaterialDrawsNothing) {
  const float data[8] = {0, 4, 12, 16, 0, 4, 12, 16};
  // Without a material the grid builds no vertex buffer, records no draw, and still reports its
  // attribute's display name.
  CRenderBlitGrid3x3 grid(data, nullptr);
  grid.AddRef();
  grid.draw_rect(context_.get(), FloatRect{0, 0, 50, 50});
  EXPECT_EQ(grid.vertex_buffer(), nullptr);
  EXPECT_EQ(log_->draw_count(), 0u);
  EXPECT_STREQ(grid.get_attribute_display_name(0), "grid data");
}

}  // namespace
