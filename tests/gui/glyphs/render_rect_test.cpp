// The glyph base and the three rectangle glyphs on the recording device:
// vertices in corner order, texture coordinates, the index lists, drawing
// at natural size, no material, release and redraw, material notices, the
// queries a glyph answers, and buffers remade for another device.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "gui/glyph_test_support.h"
#include "gui/glyphs/glyph.h"

namespace {
using gui_test::FakeMaterial;
using gui_test::read_indices;
using gui_test::read_vertices;

// Supplies context_ on a recording device, log_ of its calls and draws(), which the tests use to
// draw and then read back each recorded draw with its device state.
class RenderRectTest : public gui_test::RecordingFixture {};

// One row of the table below: make builds a new glyph over the given material, and textured picks
// whether the uv checks expect the texel rectangle scaled by 1/256 or zeros.
struct RectCase {
  const char* name;
  std::function<CGlyphBase*(tessaline::IMaterial*)> make;
  bool textured;
};

TEST_F(RenderRectTest, CornerOrderIndexListsAndOneDraw) {
  FakeMaterial material;
  const RectCase cases[] = {
      {"simple", [](tessaline::IMaterial* m) { return new CRenderRectSimple(m); }, false},
      {"texel rect", [](tessaline::IMaterial* m) { return new CRenderRect({16.5f, 32.5f, 48.5f, 40.5f}, m); }, true},
      {"outline", [](tessaline::IMaterial* m) { return new CRenderRectOutline2i(m, m); }, false},
  };
  for (const RectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case so that draws() sees only this glyph's draw.
    log_->clear();
    CGlyphBase* glyph = c.make(&material);
    // Paired with the Release at the end of the case.
    glyph->AddRef();
    // The outline glyph links its materials; the others hold them locally.
    if (auto* outline = dynamic_cast<CRenderRectOutline2i*>(glyph)) outline->set_material(&material);
    glyph->draw_rect(context_.get(), FloatRect{10, 20, 110, 70});
    const auto v = read_vertices(glyph->vertex_buffer(), 4);
    ASSERT_EQ(v.size(), 4u);
    // Corner order is bottom-left, bottom-right, top-right, top-left, so the destination {10, 20,
    // 110, 70}, read as left, top, right, bottom, gives (10, 70), (110, 70), (110, 20), (10, 20).
    const float expected[4][2] = {{10, 70}, {110, 70}, {110, 20}, {10, 20}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(v[i].x, expected[i][0]);
      EXPECT_EQ(v[i].y, expected[i][1]);
      EXPECT_EQ(v[i].z, 0.0f);
    }
    // FakeMaterial's texel size is 1/256. Corner 0 (bottom-left) takes the left and bottom texels,
    // 16.5 and 40.5, and corner 2 (top-right) takes the right and top, 48.5 and 32.5, each divided
    // by 256.
    if (c.textured) {
      EXPECT_FLOAT_EQ(v[0].u, 16.5f / 256);
      EXPECT_FLOAT_EQ(v[0].v, 40.5f / 256);
      EXPECT_FLOAT_EQ(v[2].u, 48.5f / 256);
      EXPECT_FLOAT_EQ(v[2].v, 32.5f / 256);
    } else {
      // Untextured glyphs leave u and v at zero.
      EXPECT_EQ(v[1].u, 0.0f);
      EXPECT_EQ(v[1].v, 0.0f);
    }
    // Two triangles, 0-1-2 and 0-2-3, cover the quad. The line list walks the four edges from the
    // top-left corner: left, bottom, right, top.
    EXPECT_EQ(read_indices(glyph->triangle_indices(), 6), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(read_indices(glyph->line_indices(), 8), (std::vector<uint16_t>{3, 0, 0, 1, 1, 2, 2, 3}));
    const auto d = draws();
    // Only the fill is drawn here, even for the outline glyph: one indexed triangle list of 2
    // triangles over 4 vertices.
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0]->call.type, D3DPT_TRIANGLELIST);
    EXPECT_TRUE(d[0]->call.indexed);
    EXPECT_EQ(d[0]->call.primitive_count, 2u);
    EXPECT_EQ(d[0]->call.num_vertices, 4u);
    // 0x102 is the D3D vertex format with an untransformed position and one texture pair, which
    // matches the 20-byte stride of five floats: x, y, z, u, v.
    EXPECT_EQ(d[0]->state->fvf, 0x102u);
    EXPECT_EQ(d[0]->state->stream_stride, 20u);
    EXPECT_EQ(d[0]->state->stream_buffer, glyph->vertex_buffer());
    EXPECT_EQ(d[0]->state->indices, glyph->triangle_indices());
    glyph->Release();
  }
  // Across all three cases, every begin on the material was matched by an end.
  EXPECT_EQ(material.begins, material.ends);
}

TEST_F(RenderRectTest, NaturalSizes) {
  FakeMaterial material;
  CRenderRect mark({51.5f, 226.5f, 58.5f, 233.5f}, &material);
  mark.AddRef();
  // Natural size is the size of the texel rectangle: 58.5 - 51.5 = 7 and 233.5 - 226.5 = 7.
  EXPECT_EQ(mark.get_width(), 7);
  EXPECT_EQ(mark.get_height(), 7);
  // Drawn at (100, 200) at that size, corner 3 (top-left) lands on the point and corner 1
  // (bottom-right) lands at (107, 207).
  mark.draw_at(context_.get(), Point2i{100, 200});
  const auto v = read_vertices(mark.vertex_buffer(), 4);
  EXPECT_EQ(v[3].x, 100.0f);
  EXPECT_EQ(v[3].y, 200.0f);
  EXPECT_EQ(v[1].x, 107.0f);
  EXPECT_EQ(v[1].y, 207.0f);

  CRenderRect fractional({0.0f, 0.0f, 7.9f, 3.99f}, &material);
  // Fractional sizes are cut, not rounded: 7.9 gives 7 and 3.99 gives 3.
  EXPECT_EQ(fractional.get_width(), 7);
  EXPECT_EQ(fractional.get_height(), 3);

  CRenderRectSimple simple(&material);
  simple.AddRef();
  // The simple glyph has no texel rectangle and reports 1 x 1, so draw_at (5, 6) gives a
  // destination that ends at (6, 7).
  EXPECT_EQ(simple.get_width(), 1);
  EXPECT_EQ(simple.get_height(), 1);
  simple.draw_at(context_.get(), Point2i{5, 6});
  EXPECT_EQ(simple.destination().right, 6.0f);
  EXPECT_EQ(simple.destination().bottom, 7.0f);
}

TEST_F(RenderRectTest, WithoutMaterialNothingIsMade) {
  CRenderRect rect({0.5f, 0.5f, 8.5f, 8.5f}, nullptr);
  rect.AddRef();
  // Every draw path, and render_outline too, runs with a null material.
  rect.draw_rect(context_.get(), FloatRect{0, 0, 8, 8});
  rect.draw_at(context_.get(), Point2i{1, 1});
  rect.render_outline(context_.get());
  // No buffer was made and nothing reached the device.
  EXPECT_EQ(rect.vertex_buffer(), nullptr);
  EXPECT_EQ(rect.triangle_indices(), nullptr);
  EXPECT_EQ(rect.line_indices(), nullptr);
  EXPECT_EQ(log_->draw_count(), 0u);
  // Without a material the texel size stays 1/256.
  EXPECT_EQ(rect.texel_size().x, 1.0f / 256);
}

TEST_F(RenderRectTest, ReleaseThenDrawMakesAndFillsBuffersAgain) {
  FakeMaterial material;
  CRenderRectSimple rect(&material);
  rect.AddRef();
  rect.draw_rect(context_.get(), FloatRect{0, 0, 4, 4});
  // release drops the device buffers but keeps the prepared vertices, so the count still reads 4.
  rect.release();
  EXPECT_EQ(rect.vertex_buffer(), nullptr);
  EXPECT_EQ(rect.prepared_vertex_count(), 4u);
  // The next draw remakes all three buffers and fills them with the new rectangle, so corner 2
  // (top-right) now has x 40.
  rect.draw_rect(context_.get(), FloatRect{20, 30, 40, 50});
  ASSERT_NE(rect.vertex_buffer(), nullptr);
  ASSERT_NE(rect.triangle_indices(), nullptr);
  ASSERT_NE(rect.line_indices(), nullptr);
  EXPECT_EQ(read_vertices(rect.vertex_buffer(), 4)[2].x, 40.0f);
  // One draw before the release and one after it.
  EXPECT_EQ(log_->draw_count(), 2u);
}

TEST_F(RenderRectTest, ADifferentDeviceGetsItsOwnBuffers) {
  FakeMaterial material;
  CRenderRectSimple rect(&material);
  rect.AddRef();
  // The first draw makes the buffers on the fixture's device.
  rect.draw_rect(context_.get(), FloatRect{0, 0, 4, 4});
  IDirect3DDevice9* other = nullptr;
  ASSERT_EQ(platform::create_recording_device(64, 64, &other), D3D_OK);
  {
    CRenderContext second(other);
    // Drawing through a context on another device remakes the vertex buffer there. GetDevice adds
    // a reference, which is given back by the owner->Release below.
    rect.draw_rect(&second, FloatRect{1, 1, 5, 5});
    IDirect3DDevice9* owner = nullptr;
    ASSERT_EQ(rect.vertex_buffer()->GetDevice(&owner), D3D_OK);
    EXPECT_EQ(owner, other);
    owner->Release();
    // The scope ends the second context before the glyph's buffers and the other device are
    // released.
    EXPECT_EQ(platform::d3d9_recording_log(other)->draw_count(), 1u);
  }
  rect.release();
  other->Release();
}

TEST_F(RenderRectTest, MaterialChangeRescalesTheTexelRectangle) {
  FakeMaterial material;  // 1/256 at construction
  auto* rect = new CRenderRect({10.5f, 20.5f, 30.5f, 40.5f}, &material);
  rect->AddRef();
  // A texture twice as wide: left and right double, the picture stays.
  material.set_texel_size(1.0f / 512, 1.0f / 256);
  // The rectangle is rescaled by old over new texel size, (1/256) / (1/512) = 2 across, so 10.5
  // becomes 21 and 30.5 becomes 61. The vertical texel size is unchanged, so top stays 20.5. The
  // glyph is marked stale for its next draw.
  rect->on_material_changed(&material);
  EXPECT_FLOAT_EQ(rect->texels().left, 21.0f);
  EXPECT_FLOAT_EQ(rect->texels().right, 61.0f);
  EXPECT_FLOAT_EQ(rect->texels().top, 20.5f);
  EXPECT_TRUE(rect->stale());
  // A null material is ignored, and the rectangle keeps its last scale.
  rect->on_material_changed(nullptr);
  EXPECT_FLOAT_EQ(rect->texels().left, 21.0f);
  // Linked to the material's output, the notice arrives through the link.
  material.connect_output(0, rect, 0);
  material.set_texel_size(1.0f / 256, 1.0f / 256);
  material.changed();
  // Back at 1/256 the factor is (1/512) / (1/256) = 0.5, which returns left to 10.5.
  EXPECT_FLOAT_EQ(rect->texels().left, 10.5f);
  rect->Release();  // cuts the link before the material goes
}

TEST_F(RenderRectTest, QueriesAndPorts) {
  CRenderRectSimple rect(nullptr);
  // out starts non-null so the test can see that a refused query writes null.
  void* out = reinterpret_cast<void*>(1);
  // INode is refused with this code, although IUnknown below resolves to the INode base.
  EXPECT_EQ(rect.QueryInterface(INode::iid(), &out), static_cast<HRESULT>(0x80040002));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(rect.QueryInterface(IGlyph::iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<IGlyph*>(&rect));
  EXPECT_EQ(rect.QueryInterface(IDeviceResource::iid(), &out), S_OK);
  EXPECT_EQ(rect.QueryInterface(IMaterialListener::iid(), &out), S_OK);
  EXPECT_EQ(rect.QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<INode*>(&rect));
  // Output 0 hands out the glyph as IGlyph. The node has one input and one output.
  EXPECT_EQ(rect.get_output(0), static_cast<void*>(static_cast<IGlyph*>(&rect)));
  EXPECT_EQ(rect.get_input_count(), 1u);
  EXPECT_EQ(rect.get_output_count(), 1u);
  EXPECT_STREQ(rect.get_class_name(), "CRenderRectSimple");
  EXPECT_TRUE(is_equal_guid(rect.get_class_id(), make_special_class_id(125123, 19314512, 125123, 2341239)));
  EXPECT_TRUE(rect.flag1());
  EXPECT_FALSE(rect.flag2());
  EXPECT_TRUE(rect.flag3());
  // A CRenderRect built without arguments still names its one attribute, which is stored as a
  // StoredFloatRect.
  CRenderRect textured;
  EXPECT_STREQ(textured.get_attribute_display_name(0), "uv coordinates");
  EXPECT_EQ(textured.get_attribute_size(0), sizeof(StoredFloatRect));
}

TEST_F(RenderRectTest, OutlineGlyphDrawsFillThenOutline) {
  FakeMaterial fill, outline;
  CRenderRectOutline2i rect(&outline, &fill);
  rect.AddRef();
  // The integer draw runs the fill and then the outline, and begins each material once.
  rect.draw_int_rect(context_.get(), IntRect{2, 3, 12, 13});
  const auto d = draws();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0]->call.type, D3DPT_TRIANGLELIST);
  EXPECT_EQ(d[1]->call.type, D3DPT_LINELIST);
  // Four lines, one per edge, drawn from the eight line indices.
  EXPECT_EQ(d[1]->call.primitive_count, 4u);
  EXPECT_EQ(d[1]->state->indices, rect.line_indices());
  EXPECT_EQ(fill.begins, 1);
  EXPECT_EQ(outline.begins, 1);
  // The outline material stays linked; its output lists the glyph once.
  EXPECT_EQ(rect.get_input_storage(0)->source, static_cast<INode*>(&outline));
  // The fill material is held locally and has no links.
  EXPECT_EQ(fill.get_output_links(0)->size(), 0u);
  EXPECT_EQ(outline.get_output_links(0)->size(), 1u);
  // draw_rect truncates the sides and draws the fill only.
  rect.draw_rect(context_.get(), FloatRect{1.9f, 2.9f, 5.5f, 6.5f});
  // 1.9 becomes 1 and 6.5 becomes 6.
  EXPECT_EQ(rect.destination().left, 1);
  EXPECT_EQ(rect.destination().bottom, 6);
  // Clearing the material cuts the input link and takes the glyph off the outline material's
  // output.
  rect.set_material(nullptr);
  EXPECT_EQ(rect.get_input_storage(0)->source, nullptr);
  EXPECT_EQ(outline.get_output_links(0)->size(), 0u);
}

}  // namespace
