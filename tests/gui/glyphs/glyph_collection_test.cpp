// CGlyphShapeCollection and its iterators on the recording device: the
// polygon of glyph i, its colour, buffers that grow, iterators stepping and
// comparing, huge indices held to 16-bit corners, and iterators that keep
// their collection alive.
#include <gtest/gtest.h>

#include <cmath>

#include "gui/glyph_test_support.h"
#include "gui/glyphs/glyph_collection.h"
#include "node/ports.h"

namespace {
using gui_test::read_indices;
using gui_test::read_vertices;

// Each test gets a collection holding one reference. TearDown releases it only if the test has not
// already done so.
class GlyphCollectionTest : public gui_test::RecordingFixture {
 protected:
  void SetUp() override {
    RecordingFixture::SetUp();
    collection_ = new CGlyphShapeCollection();
    collection_->AddRef();
  }
  void TearDown() override {
    if (collection_) collection_->Release();
    // Releases the shader shared by the single-colour materials before the base TearDown releases
    // the device.
    CSingleColour::release_shared_shader();
    RecordingFixture::TearDown();
  }
  CGlyphShapeCollection* collection_ = nullptr;
};

TEST_F(GlyphCollectionTest, GlyphZeroIsARedTriangleInTheRectanglesCircle) {
  // Glyph 0 in a 64 x 32 rectangle: the centre is (32, 16) and the radius is 16, half of the
  // shorter side.
  collection_->draw_rect(context_.get(), 0, FloatRect{0, 0, 64, 32});
  CPolygonGlyph* polygon = collection_->polygon();
  EXPECT_EQ(polygon->centre_x(), 32.0f);
  EXPECT_EQ(polygon->centre_y(), 16.0f);
  EXPECT_EQ(polygon->radius(), 16.0f);
  const float* colour = collection_->polygon_material()->colour();
  EXPECT_EQ(colour[0], 1.0f);
  EXPECT_EQ(colour[1], 0.0f);
  EXPECT_EQ(colour[2], 0.0f);
  EXPECT_EQ(colour[3], 0.5f);
  const auto v = read_vertices(polygon->vertex_buffer(), 3);
  // Vertex 0 straight below the centre; u, v repeat x, y.
  EXPECT_FLOAT_EQ(v[0].x, 32.0f);
  EXPECT_FLOAT_EQ(v[0].y, 32.0f);
  // Vertex 1 is turned 2.0943951 radians, a third of a turn, from vertex 0, so the three corners
  // are evenly spaced.
  EXPECT_FLOAT_EQ(v[1].x, 32.0f + 16.0f * std::sin(2.0943951f));
  EXPECT_EQ(v[1].u, v[1].x);
  EXPECT_EQ(v[2].v, v[2].y);
  const auto d = draws();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0]->call.primitive_count, 1u);
  EXPECT_EQ(d[0]->call.num_vertices, 3u);
  // The pixel shader receives the colour red first.
  EXPECT_EQ(d[0]->state->ps_const[0][0], 1.0f);
  EXPECT_EQ(d[0]->state->ps_const[0][3], 0.5f);
}

// Glyph i has i + 3 corners, so index 5 makes 8. Its fan from vertex 0 has 6 triangles and 18
// indices. The later square (4 corners) reuses the 8-vertex buffers.
TEST_F(GlyphCollectionTest, MoreCornersRemakeTheBuffersFewerReuseThem) {
  collection_->draw_rect(context_.get(), 0, FloatRect{0, 0, 64, 64});
  CPolygonGlyph* polygon = collection_->polygon();
  EXPECT_EQ(polygon->prepared_vertex_count(), 3u);
  collection_->draw_rect(context_.get(), 5, FloatRect{0, 0, 64, 64});
  EXPECT_EQ(polygon->prepared_vertex_count(), 8u);
  EXPECT_EQ(read_indices(polygon->triangle_indices(), 18),
            (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5, 0, 5, 6, 0, 6, 7}));
  // Back to a square in the 8-corner buffers: its outline closes at 3.
  collection_->draw_rect(context_.get(), 1, FloatRect{0, 0, 64, 64});
  EXPECT_EQ(polygon->prepared_vertex_count(), 8u);
  polygon->render_outline(context_.get());
  // Only the square's 8 line indices are read, and its outline starts with the closing edge 3 to
  // 0.
  EXPECT_EQ(read_indices(polygon->line_indices(), 8), (std::vector<uint16_t>{3, 0, 0, 1, 1, 2, 2, 3}));
  EXPECT_EQ(draws().back()->call.primitive_count, 4u);
  EXPECT_EQ(draws().back()->call.type, D3DPT_LINELIST);
}

TEST_F(GlyphCollectionTest, HugeIndicesAreHeldToSixteenBitCorners) {
  // Corners are index + 3, capped at 65536 so every corner fits a 16-bit index: 65533 + 3 is
  // exactly 65536, and anything larger is capped.
  EXPECT_EQ(CGlyphShapeCollection::corners_for_index(0), 3u);
  EXPECT_EQ(CGlyphShapeCollection::corners_for_index(65533), 65536u);
  EXPECT_EQ(CGlyphShapeCollection::corners_for_index(70000), 65536u);
  EXPECT_EQ(CGlyphShapeCollection::corners_for_index(0xFFFFFFFFu), 65536u);
  for (uint32_t index : {70000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(index);
    log_->clear();
    collection_->draw_rect(context_.get(), index, FloatRect{0, 0, 64, 64});
    const auto d = draws();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0]->call.num_vertices, 65536u);
    // A fan of 65536 corners has 65536 - 2 = 65534 triangles, and the last one ends on corner
    // 65535.
    EXPECT_EQ(d[0]->call.primitive_count, 65534u);
    const auto tri = read_indices(collection_->polygon()->triangle_indices(), 3 * 65534);
    EXPECT_EQ(tri[3 * 65533 + 2], 65535u);
  }
  // The colour still follows the index.
  EXPECT_FLOAT_EQ(collection_->polygon_material()->colour()[2], 0.4f * 4294967295.0f);
}

TEST_F(GlyphCollectionTest, IteratorsStepCompareAndDraw) {
  IGlyphIterator* begin = nullptr;
  IGlyphIterator* end = nullptr;
  collection_->begin(&begin);
  collection_->end(&end);
  // The end iterator sits at index 22, and 22 calls to next bring begin there.
  EXPECT_EQ(end->get_index(), 22u);
  for (int i = 0; i < 22; ++i) {
    EXPECT_FALSE(begin->equals(end));
    begin->next();
  }
  EXPECT_TRUE(begin->equals(end));
  IntRect bounds{};
  begin->get_bounds(&bounds);
  EXPECT_EQ(bounds.right, 64);
  EXPECT_EQ(bounds.bottom, 64);
  // The iterator is itself the glyph it points at.
  EXPECT_EQ(begin->get_glyph(), static_cast<IGlyph*>(begin));
  void* out = nullptr;
  EXPECT_EQ(begin->QueryInterface(IGlyph::iid(), &out), S_OK);
  EXPECT_TRUE(begin->flag1());
  EXPECT_FALSE(begin->flag3());
  // draw_at moves the shared polygon's centre, the radius stays.
  begin->draw_at(context_.get(), Point2i{100, 120});
  EXPECT_EQ(collection_->polygon()->centre_x(), 100.0f);
  EXPECT_EQ(collection_->polygon()->centre_y(), 120.0f);
  EXPECT_EQ(collection_->polygon()->radius(), 32.0f);
  EXPECT_EQ(collection_->polygon()->corner_count(), 25u);
  IGlyphIterator* at = nullptr;
  collection_->iterator_at(&at, 0);
  // Stepping back from index 0 leaves the iterator invalid.
  at->previous();
  EXPECT_FALSE(at->is_valid());
  at->Release();
  begin->Release();
  end->Release();
}

// The iterator keeps a reference to its collection. After the test's own reference is released it
// still draws, and releasing it frees the collection.
TEST_F(GlyphCollectionTest, AnIteratorOutlivesItsCollectionsOtherReferences) {
  IGlyphIterator* it = nullptr;
  collection_->iterator_at(&it, 4);
  collection_->Release();  // the test's reference
  collection_ = nullptr;
  it->draw_rect(context_.get(), FloatRect{0, 0, 32, 32});
  // The reported width stays 64 whatever size the rectangle is drawn at.
  EXPECT_EQ(it->get_width(), 64);
  EXPECT_EQ(log_->draw_count(), 1u);
  it->Release();  // frees the collection (ASan checks both)
}

TEST_F(GlyphCollectionTest, PortsAndQueries) {
  EXPECT_EQ(collection_->get_output_count(), 1u);
  EXPECT_EQ(collection_->get_input_count(), 0u);
  PortHandle port = output_port(collection_, 0);
  ASSERT_TRUE(port);
  EXPECT_STREQ(port->get_key(), "glyphs");
  EXPECT_TRUE(is_equal_guid(port->get_descriptor()->type, make_interface_id(9123123)));
  void* out = nullptr;
  EXPECT_EQ(collection_->QueryInterface(IGlyphCollection::iid(), &out), S_OK);
  // Asking for IGlyphCollection returns the collection's output 0.
  EXPECT_EQ(out, collection_->get_output(0));
  EXPECT_EQ(collection_->QueryInterface(INode::iid(), &out), S_OK);
  // The collection does not answer as a single glyph, so the query fails with this code.
  EXPECT_EQ(collection_->QueryInterface(IGlyph::iid(), &out), static_cast<HRESULT>(0x80040002));
  // The three-corner glyph has no material until one is set.
  CTriangleGlyph triangle(10, 10, 5);
  triangle.AddRef();
  triangle.draw_rect(context_.get(), FloatRect{0, 0, 10, 10});
  EXPECT_EQ(triangle.vertex_buffer(), nullptr);
}

}  // namespace
