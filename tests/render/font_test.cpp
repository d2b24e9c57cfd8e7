// CFont on the recording device: the atlas of the pinned faces, the layout
// rules, oversized fonts, the drawing log (flushes, skipped characters,
// states restored by every path), release then draw, glyphs made on first
// use and the atlas's bound, a mixed line measured as it is drawn, the
// measuring functions against a font of fixed widths, rebuilds, references,
// the prepared notice and the XML form; and on the offscreen GL device, a
// Cyrillic letter and the placeholder in pixels.
#include "render/font.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "node/ports.h"
#include "node/registry/class_registry.h"
#include "node/registry/registered_classes.h"
#include "node/util/log.h"
#include "platform/d3d9/d3d9_device.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/gdi/gdi.h"
#include "platform/utf8.h"
#include "render/materials/combination_material.h"
#include "render/materials/simple_materials.h"
#include "render/render_classes.h"
#include "render/render_context.h"
#include "render/textures/texture.h"
#include "support/d3d_test_device.h"
#include "support/render/gdi_text.h"
#include "support/scene/scene_stand_ins.h"

namespace {

const platform::d3d9::DeviceState& state_of(IDirect3DDevice9* device) {
  return platform::d3d9::device_from(device)->state();
}

// The characters first..last as UTF-8.
std::string utf8_range(uint32_t first, uint32_t last) {
  std::string out;
  for (uint32_t c = first; c <= last; ++c) platform::append_utf8(out, c);
  return out;
}

LONG reference_count(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

class FontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::create_recording_device(200, 100, &device_), D3D_OK);
    g_d3d_device = device_;
    context_ = std::make_unique<CRenderContext>(device_);
    log_ = platform::d3d9_recording_log(device_);
  }
  void TearDown() override {
    context_.reset();
    g_d3d_device = nullptr;
    device_->Release();
  }
  std::vector<const platform::D3D9LogEntry*> draws_during(const std::function<void()>& what) {
    log_->clear();
    what();
    return log_->draws();
  }
  // The vertices the last draw wrote, as floats.
  std::vector<float> written_vertices(CFont& font, size_t floats) {
    void* bits = nullptr;
    std::vector<float> out(floats);
    if (font.vertex_buffer()->Lock(0, 0, &bits, D3DLOCK_READONLY) != D3D_OK || !bits) return {};
    std::memcpy(out.data(), bits, floats * sizeof(float));
    font.vertex_buffer()->Unlock();
    return out;
  }

  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  platform::D3D9RecordingLog* log_ = nullptr;
};

// ---------------------------------------------------------------------------
// Atlas
// ---------------------------------------------------------------------------

// The texel alpha of an atlas as uploaded.
struct AtlasTexels {
  const std::vector<BYTE>* texels;
  int side;
  int alpha(int x, int y) const { return (*texels)[(static_cast<size_t>(y) * side + x) * 4 + 3]; }
  // Texels with coverage inside the record's cell.
  int inked(const CFont::GlyphRecord& g) const {
    int count = 0;
    for (int y = static_cast<int>(g.top * side); y < static_cast<int>(g.bottom * side); ++y)
      for (int x = static_cast<int>(g.left * side); x < static_cast<int>(g.right * side); ++x)
        count += alpha(x, y) != 0;
    return count;
  }
};

TEST_F(FontTest, AtlasOfThePinnedFaces) {
  struct Case {
    const char* face;
    uint32_t height;
    int32_t spacing;
    int32_t side;
  } cases[] = {{"Helvetica", 10, 5, 256}, {"Helvetica", 12, 6, 256}, {"Times", 50, 23, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.face) + " " + std::to_string(c.height));
    CFont font(c.face, c.height, 0);
    font.prepare(context_.get());
    EXPECT_EQ(font.state(), 0u);
    EXPECT_EQ(font.get_spacing(), c.spacing);
    EXPECT_EQ(font.texture_size(), c.side);  // ASCII and the placeholder do not fit 128: the atlas doubles
    EXPECT_EQ(font.text_scale(), 1.0f);
    EXPECT_EQ(font.made_glyph_count(), 0u);  // nothing beyond ASCII before it is drawn
    ASSERT_NE(font.atlas(), nullptr);
    const std::vector<BYTE>* texels = log_->texture_level(font.atlas()->device_texture(), 0);
    ASSERT_NE(texels, nullptr);
    ASSERT_EQ(texels->size(), static_cast<size_t>(c.side) * c.side * 4);
    const AtlasTexels atlas{texels, c.side};

    // Every covered texel lies in some glyph's cell, and every visible glyph
    // covers some texel of its own cell.
    std::vector<bool> in_cell(static_cast<size_t>(c.side) * c.side, false);
    auto mark = [&](const CFont::GlyphRecord& g) {
      ASSERT_TRUE(g.left >= 0 && g.top >= 0 && g.right <= 1 && g.bottom <= 1 && g.left < g.right &&
                  g.top < g.bottom);
      for (int y = static_cast<int>(g.top * c.side); y < static_cast<int>(g.bottom * c.side); ++y)
        for (int x = static_cast<int>(g.left * c.side); x < static_cast<int>(g.right * c.side); ++x) {
          ASSERT_FALSE(in_cell[static_cast<size_t>(y) * c.side + x]) << "cells overlap at " << x << "," << y;
          in_cell[static_cast<size_t>(y) * c.side + x] = true;
        }
    };
    for (int ch = 32; ch < 127; ++ch) {
      SCOPED_TRACE(ch);
      mark(font.glyph_record(ch - 32));
      if (ch != ' ') {
        EXPECT_GT(atlas.inked(font.glyph_record(ch - 32)), 0);
      }
    }
    mark(font.placeholder_record());
    size_t stray = 0;
    for (int y = 0; y < c.side; ++y)
      for (int x = 0; x < c.side; ++x) {
        if (atlas.alpha(x, y) != 0 && !in_cell[static_cast<size_t>(y) * c.side + x] && ++stray < 12)
          ADD_FAILURE() << "stray " << x << "," << y << " alpha " << atlas.alpha(x, y);
        // Covered texels are white with the coverage as alpha.
        if (atlas.alpha(x, y) != 0) {
          ASSERT_EQ((*texels)[(static_cast<size_t>(y) * c.side + x) * 4], 0xFF);
        }
      }
    EXPECT_EQ(stray, 0u);
    // DEL is a control character: no glyph.
    const CFont::GlyphRecord& del = font.glyph_record(127 - 32);
    EXPECT_EQ(del.right - del.left, 0.0f);

    // The placeholder is a hollow box as high as the capital H, standing on
    // its baseline: ink on every side, none inside.
    const CFont::GlyphRecord& h = font.glyph_record('H' - 32);
    const CFont::GlyphRecord& box = font.placeholder_record();
    auto ink_rows = [&](const CFont::GlyphRecord& g) {
      std::vector<int> rows;
      for (int y = static_cast<int>(g.top * c.side); y < static_cast<int>(g.bottom * c.side); ++y) {
        bool any = false;
        for (int x = static_cast<int>(g.left * c.side); x < static_cast<int>(g.right * c.side); ++x)
          any = any || atlas.alpha(x, y) != 0;
        if (any) rows.push_back(y - static_cast<int>(g.top * c.side));
      }
      return rows;
    };
    const std::vector<int> h_rows = ink_rows(h), box_rows = ink_rows(box);
    ASSERT_FALSE(box_rows.empty());
    EXPECT_EQ(box_rows.front(), h_rows.front());
    EXPECT_EQ(box_rows.back(), h_rows.back());
    const int mid_y = static_cast<int>(box.top * c.side) + (box_rows.front() + box_rows.back()) / 2;
    std::vector<int> ink_columns;
    for (int x = static_cast<int>(box.left * c.side); x < static_cast<int>(box.right * c.side); ++x)
      if (atlas.alpha(x, mid_y) != 0) ink_columns.push_back(x);
    ASSERT_GE(ink_columns.size(), 2u);
    EXPECT_GT(ink_columns.back() - ink_columns.front(), 2);
    EXPECT_LT(ink_columns.size(), static_cast<size_t>(ink_columns.back() - ink_columns.front()));  // hollow
  }
}

TEST_F(FontTest, SpacingRule) {
  const int32_t cases[][2] = {{10, 4}, {15, 5}, {17, 6}, {74, 23}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(CFont::spacing_for_extent(c[0]), c[1]) << c[0];
}

TEST_F(FontTest, AHugeHeightShrinksIntoTheLargestAtlasAndStillDraws) {
  CFont font("Helvetica", 100000, 0);
  font.prepare(context_.get());
  EXPECT_LE(font.texture_size(), 2048);
  EXPECT_GT(font.texture_size(), 0);
  EXPECT_LT(font.text_scale(), 1.0f);
  const auto draws = draws_during([&] { font.draw_text_f(context_.get(), {0, 0}, 0xFFFFFFFF, "A", -1, 0); });
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->call.primitive_count, 2u);
}

// ---------------------------------------------------------------------------
// Drawing log
// ---------------------------------------------------------------------------

TEST_F(FontTest, FlushesAfterFiftyQuadsAndSkipsWhatItCannotDraw) {
  CFont font("Helvetica", 12, 0);
  const std::string sixty(60, 'W');
  auto draws = draws_during([&] { font.draw_text_f(context_.get(), {0, 0}, 0xFFFFFFFF, sixty.c_str(), -2, 0); });
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0]->call.type, D3DPT_TRIANGLELIST);
  EXPECT_EQ(draws[0]->call.primitive_count, 100u);
  EXPECT_EQ(draws[1]->call.primitive_count, 20u);
  EXPECT_EQ(draws[0]->state->fvf, static_cast<DWORD>(D3DFVF_XYZRHW | D3DFVF_TEX1));
  EXPECT_EQ(draws[0]->state->stream_stride, 24u);
  EXPECT_EQ(draws[0]->state->texture[0], font.atlas()->device_texture());
  EXPECT_EQ(draws[0]->state->render[D3DRS_ALPHATESTENABLE], static_cast<DWORD>(TRUE));

  // A space advances without a quad; a tab and DEL neither draw nor
  // advance: "a\t\x7F" "b" puts b where "ab" does.
  draws = draws_during([&] { font.draw_text_f(context_.get(), {0, 0}, 0xFFFFFFFF, "a b", -1, 0); });
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->call.primitive_count, 4u);
  font.draw_text_f(context_.get(), {0, 0}, 0xFFFFFFFF, "ab", -1, 0);
  const std::vector<float> plain = written_vertices(font, 72);
  draws = draws_during([&] {
    font.draw_text_f(context_.get(), {0, 0}, 0xFFFFFFFF,
                     "a\t\x7F"
                     "b",
                     -1, 0);
  });
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->call.primitive_count, 4u);
  ASSERT_EQ(plain.size(), 72u);
  EXPECT_EQ(written_vertices(font, 72), plain);
  // A byte that is not UTF-8, and half a character, draw one placeholder
  // each, never nothing: "\xD0" (a lead without its continuation) and
  // "\x81" (a stray continuation).
  draws = draws_during([&] {
    font.draw_text_f(context_.get(), {0, 0}, 0xFFFFFFFF,
                     "a\xD0"
                     "b\x81",
                     -1, 0);
  });
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->call.primitive_count, 8u);
  const std::vector<float> bad = written_vertices(font, 144);
  ASSERT_EQ(bad.size(), 144u);
  for (int quad : {1, 3}) {
    EXPECT_EQ(bad[quad * 36 + 4], font.placeholder_record().left) << quad;
    EXPECT_EQ(bad[quad * 36 + 5], font.placeholder_record().bottom) << quad;
  }

  // max_chars counts characters, the skipped ones too: 1 draws "a" only,
  // 2 of "a\tb" as well, 2 of "\xD0\x96b" the Cyrillic letter alone; -1
  // and -2 the whole text.
  struct Counted {
    const char* text;
    int32_t max_chars;
    UINT triangles;
  } counted[] = {{"ab", 1, 2},
                 {"a\tb", 2, 2},
                 {"a\tb", 3, 4},
                 {"\xD0\x96"
                  "b",
                  1, 2},
                 {"\xD0\x96"
                  "b",
                  2, 4},
                 {"a\nb", 2, 2}};
  for (const Counted& c : counted) {
    draws = draws_during([&] {
      font.draw_text_f(context_.get(), {0, 0}, 0xFFFFFFFF, c.text, c.max_chars, 0);
    });
    ASSERT_EQ(draws.size(), 1u) << c.text;
    EXPECT_EQ(draws[0]->call.primitive_count, c.triangles) << c.text << " " << c.max_chars;
  }
  // A null text draws nothing.
  EXPECT_TRUE(draws_during([&] { font.draw_text_f(context_.get(), {0, 0}, 0, nullptr, -1, 0); }).empty());
}

TEST_F(FontTest, EveryPathPutsTheBlockStatesBack) {
  CFont font("Helvetica", 12, CFont::kFiltered);
  font.prepare(context_.get());
  IDirect3DTexture9* other = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &other, nullptr), D3D_OK);
  // A caller's states, none of them the text states.
  device_->SetTexture(0, other);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  device_->SetRenderState(D3DRS_ZENABLE, TRUE);
  device_->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  device_->SetRenderState(D3DRS_LIGHTING, TRUE);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);

  // Enough letters beyond ASCII to outgrow the atlas: the text states are
  // recorded again with the new one, which draw_text_scaled takes from them.
  const int32_t first_side = font.texture_size();
  const std::string letters = utf8_range(0x410, 0x44F) + utf8_range(0x391, 0x3A9) + utf8_range(0x3B1, 0x3C9);
  struct Path {
    const char* name;
    std::function<void()> draw;
  } paths[] = {
      {"draw_text_scaled, a new atlas",
       [&] {
         font.draw_text_scaled(context_.get(), {0, 0, 0.5f}, {0.1f, 0.1f}, 0xFF00FF00, letters.c_str(), -1,
                               0x58);
         EXPECT_GT(font.texture_size(), first_side);
       }},
      {"draw_text_f",
       [&] {
         font.draw_text_f(context_.get(), {1, 2}, 0xFF00FF00, "Hi", -1, 0);
       }},
      {"draw_text",
       [&] {
         font.draw_text(context_.get(), {1, 2}, 0xFF00FF00, "Hi", -1, 0);
       }},
      {"draw_text_white",
       [&] {
         font.draw_text_white(context_.get(), {1, 2}, "Hi", -1, 0);
       }},
      {"draw_text_scaled",
       [&] {
         font.draw_text_scaled(context_.get(), {0, 0, 0.5f}, {0.1f, 0.1f}, 0xFF00FF00, "Hi", -1, 0x58);
       }},
      {"draw_text_3d",
       [&] {
         font.draw_text_3d(context_.get(), {0, 0}, {1, 1}, 0xFF00FF00, "Hi\nHi", -1, 0);
       }},
  };
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    const platform::d3d9::DeviceState before = state_of(device_);
    const auto draws = draws_during(path.draw);
    ASSERT_FALSE(draws.empty());
    // The text was drawn with the text states...
    EXPECT_EQ(draws[0]->state->texture[0], font.atlas()->device_texture());
    EXPECT_EQ(draws[0]->state->render[D3DRS_ALPHABLENDENABLE], static_cast<DWORD>(TRUE));
    EXPECT_EQ(draws[0]->state->render[D3DRS_TEXTUREFACTOR],
              std::string(path.name) == "draw_text_white" ? 0xFFFFFFFFu : 0xFF00FF00u);
    // ...and every state the blocks hold is back.
    const platform::d3d9::DeviceState& after = state_of(device_);
    for (DWORD s = 0; s < platform::d3d9::kRenderStateCount; ++s)
      if (s != D3DRS_TEXTUREFACTOR) {
        ASSERT_EQ(after.render[s], before.render[s]) << "render state " << s;
      }
    for (DWORD stage = 0; stage < 2; ++stage)
      for (DWORD s = 0; s < platform::d3d9::kStageStateCount; ++s)
        ASSERT_EQ(after.stage[stage][s], before.stage[stage][s]) << "stage " << stage << " state " << s;
    for (DWORD s = 0; s < platform::d3d9::kSamplerStateCount; ++s)
      ASSERT_EQ(after.sampler[0][s], before.sampler[0][s]) << "sampler state " << s;
    EXPECT_EQ(after.texture[0], static_cast<IDirect3DBaseTexture9*>(other));
  }
  device_->SetTexture(0, nullptr);
  other->Release();
}

TEST_F(FontTest, ScaledAndModelPathsDrawWhatTheyAreGiven) {
  CFont font("Helvetica", 12, 0);
  auto draws = draws_during(
      [&] { font.draw_text_scaled(context_.get(), {0, 0, 0.25f}, {0.1f, 0.1f}, 0xFF0000FF, "ab\nc", -1, 0); });
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->call.primitive_count, 6u);
  EXPECT_EQ(draws[0]->state->render[D3DRS_TEXTUREFACTOR], 0xFF0000FFu);  // the colour is used
  EXPECT_EQ(draws[0]->state->render[D3DRS_LIGHTING], static_cast<DWORD>(FALSE));
  const std::vector<float> scaled = written_vertices(font, 36);
  ASSERT_EQ(scaled.size(), 36u);
  EXPECT_EQ(scaled[2], 0.25f);  // z is the position's

  draws = draws_during([&] { font.draw_text_3d(context_.get(), {5, 7}, {2, 3}, 0xFF00FF00, "H\nH", -1, 0); });
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->state->fvf, static_cast<DWORD>(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
  EXPECT_EQ(draws[0]->state->stream_stride, 32u);
  const std::vector<float> model = written_vertices(font, 96);
  ASSERT_EQ(model.size(), 96u);
  // First vertex of each quad: (x, y) at the line start; the second line
  // steps down by the space's height times the vertical scale.
  const float line = (font.glyph_record(0).bottom - font.glyph_record(0).top) * font.texture_size() * 3.0f;
  EXPECT_FLOAT_EQ(model[0], 5.0f - font.get_spacing() * 2.0f);
  EXPECT_FLOAT_EQ(model[1], 7.0f);
  EXPECT_FLOAT_EQ(model[48], model[0]);
  EXPECT_FLOAT_EQ(model[49], 7.0f - line);
  EXPECT_EQ(model[5], -1.0f);  // facing -z
}

TEST_F(FontTest, ReleaseThenDrawMakesTheObjectsAgain) {
  CFont font("Helvetica", 12, 0);
  font.prepare(context_.get());
  for (IDeviceResource* resource : {static_cast<IDeviceResource*>(&font)}) {
    for (int which = 0; which < 2; ++which) {
      if (which == 0)
        resource->release();
      else
        resource->reserved();
      EXPECT_EQ(font.vertex_buffer(), nullptr);
      EXPECT_EQ(font.device(), nullptr);
      const auto draws = draws_during([&] { font.draw_text_f(context_.get(), {0, 0}, 0xFFFFFFFF, "Hi", -1, 0); });
      ASSERT_EQ(draws.size(), 1u);
      EXPECT_EQ(draws[0]->call.primitive_count, 4u);
    }
  }
}

// ---------------------------------------------------------------------------
// Measuring functions
// ---------------------------------------------------------------------------

// Widths by character: 'W' 20, the placeholder of a byte that is not UTF-8
// 14, other drawn characters 10; height 12.
class FixedFont : public IFont {
 public:
  explicit FixedFont(int32_t spacing) : m_spacing(spacing) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  void draw_text(CRenderContext*, const Point2i&, uint32_t, const char*, int32_t, uint32_t) override {}
  void draw_text_f(CRenderContext*, const Vector2&, uint32_t, const char*, int32_t, uint32_t) override {}
  void draw_text_white(CRenderContext*, const Point2i&, const char*, int32_t, uint32_t) override {}
  void draw_text_scaled(CRenderContext*, const Vector3&, const Vector2&, uint32_t, const char*, int32_t,
                        uint32_t) override {}
  void draw_text_3d(CRenderContext*, const Vector2&, const Vector2&, uint32_t, const char*, int32_t,
                    uint32_t) override {}
  IGlyph* get_glyph(uint32_t c) override {
    m_glyph.c = c;
    return &m_glyph;
  }
  int32_t get_spacing() override { return m_spacing; }

 private:
  struct Glyph : IGlyph {
    HRESULT QueryInterface(REFIID, void** out) override {
      *out = nullptr;
      return E_QUERY_NOINTERFACE;
    }
    LONG AddRef() override { return 1; }
    LONG Release() override { return 1; }
    void draw_rect(CRenderContext*, const FloatRect&) override {}
    void draw_int_rect(CRenderContext*, const IntRect&) override {}
    void draw_at(CRenderContext*, const Point2i&) override {}
    // Like the font's glyph, wrong characters would have a size here; the
    // measuring functions must not ask.
    int32_t get_width() override { return c == 'W' ? 20 : c == IFont::kInvalidByte ? 14 : 10; }
    int32_t get_height() override { return 12; }
    bool flag1() override { return true; }
    bool flag2() override { return false; }
    bool flag3() override { return true; }
    uint32_t c = 0;
  } m_glyph;
  int32_t m_spacing;
};

TEST(FontMeasureTest, MeasuringFunctions) {
  FixedFont font(2);  // advance 6, 'W' 16, a byte that is not UTF-8 10
  EXPECT_EQ(font_line_height(&font), 12);

  // Texts are UTF-8 and max_chars counts characters: a whole sequence is
  // one ("\xC3\xA9" e acute, the doughnut emoji's four bytes), and so is
  // each byte that starts none (a stray continuation, a cut sequence).
  struct WidthCase {
    const char* text;
    int32_t max_chars;
    int32_t expected;
  } widths[] = {{nullptr, -1, 0},
                {"", -1, 0},
                {"ab", -1, 12},
                {"ab", 1, 6},
                {"aW", -2, 22},
                {"a\tb", -1, 12},
                {"a\tb", 2, 6},  // the tab counts, though it advances nothing
                {"a\nb", -1, 12},
                {"abc", 0, 0},
                {"\xC3\xA9"
                 "b",
                 1, 6},
                {"\xF0\x9F\x8D\xA9"
                 "a",
                 -1, 12},
                {"a\x81", -1, 16},
                {"\xE2\x82"
                 "a",
                 2, 20},
                {"\xE2\x82"
                 "a",
                 -1, 26}};
  for (const WidthCase& c : widths) EXPECT_EQ(font_text_width(&font, c.text, c.max_chars), c.expected) << c.text;
  FixedFont wide_spacing(8);  // advance -6
  EXPECT_EQ(font_text_width(&wide_spacing, "abc", -1), 0);

  struct FitCase {
    const char* text;
    int32_t width;
    int32_t expected;
  } fits[] = {
      {nullptr, 2, 0},  // width = spacing: the text is not read
      {"abc", 2, 0},
      {"", 100, 0},
      {nullptr, 100, 0},
      {"abc", 8, 1},   // 2 + 6 reaches 8
      {"abc", 10, 2},  // the character crossing the width counts
      {"abc", 1000, 3},
      {"Wa", 18, 1},
      // Characters, not bytes: a caret position.
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 10, 2},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 1000, 3},
      {"\x81\x81", 12, 1},
  };
  for (const FitCase& c : fits)
    EXPECT_EQ(font_chars_fitting_width(&font, c.text, c.width), c.expected) << (c.text ? c.text : "null");

  struct MeasureCase {
    const char* text;
    int32_t max_chars;
    float width, height;
  } measures[] = {{"ab\nabc", -1, 18, 24},
                  {"abc\na", -1, 18, 24},
                  {"a\x01"
                   "b\x9D",
                   -1, 22, 12},
                  {"", -1, 0, 12},
                  {"abc", 2, 12, 12},
                  {"\n\n", -1, 0, 36},
                  {"\xC3\xA9\n\xD0\x96\xD0\x96", -1, 12, 24},
                  {"ab\ncd", 3, 12, 24}};
  for (const MeasureCase& c : measures) {
    Vector2 size{-1, -1};
    font_measure_text(&font, c.text, &size, c.max_chars);
    EXPECT_EQ(size.x, c.width) << c.text;
    EXPECT_EQ(size.y, c.height) << c.text;
    Point2i whole{-1, -1};
    font_measure_text_int(&font, c.text, &whole, c.max_chars);
    EXPECT_EQ(whole.x, static_cast<int32_t>(c.width));
    EXPECT_EQ(whole.y, static_cast<int32_t>(c.height));
  }
  Vector2 untouched{-1, -1};
  font_measure_text(&font, nullptr, &untouched, -1);
  EXPECT_EQ(untouched.x, -1.0f);
  font_measure_text(&font, "abc", nullptr, -1);  // no crash, nothing written
}

TEST_F(FontTest, GlyphOfTheRealFont) {
  CFont font("Helvetica", 12, 0);
  // Nothing measures before the atlas is built.
  for (uint32_t c : {uint32_t{'a'}, uint32_t{0x416}, IFont::kInvalidByte})
    EXPECT_EQ(font.get_glyph(c)->get_width(), 0);
  EXPECT_EQ(font.known_character_count(), 0u);
  font.prepare(context_.get());
  IGlyph* glyph = font.get_glyph('H');
  EXPECT_EQ(glyph, font.get_glyph('a'));  // one object, re-pointed
  void* out = nullptr;
  EXPECT_EQ(glyph->QueryInterface(IGlyph::iid(), &out), S_OK);
  EXPECT_EQ(out, glyph);
  EXPECT_TRUE(glyph->flag1());
  EXPECT_FALSE(glyph->flag2());
  EXPECT_TRUE(glyph->flag3());
  glyph = font.get_glyph('x');
  EXPECT_EQ(glyph->get_width(), 8 + 2 * font.get_spacing());  // 8 wide + a spacing on each side
  EXPECT_EQ(glyph->get_height(), 17);
  for (uint32_t c : {uint32_t{'\n'}, uint32_t{0}, uint32_t{0x1F}, uint32_t{0x7F}}) {
    glyph = font.get_glyph(c);
    EXPECT_EQ(glyph->get_width(), 0) << c;
    EXPECT_EQ(glyph->get_height(), 0) << c;
  }
  // Letters beyond ASCII are measured from the font: u with a diaeresis is
  // as wide as u, the euro sign has a width of its own.
  const int32_t u_width = font.get_glyph('u')->get_width();
  EXPECT_EQ(font.get_glyph(0xFC)->get_width(), u_width);
  EXPECT_EQ(font.get_glyph(0xFC)->get_height(), 17);  // the cell is the line's
  EXPECT_GT(font.get_glyph(0x20AC)->get_width(), 2 * font.get_spacing());
  // What the font lacks, and what no UTF-8 is, measures as the placeholder:
  // CJK, an emoji, a C1 control, a surrogate, past U+10FFFF, a bad byte.
  const int32_t placeholder = font.get_glyph(IFont::kInvalidByte)->get_width();
  EXPECT_GT(placeholder, 2 * font.get_spacing());
  EXPECT_EQ(font.get_glyph(IFont::kInvalidByte)->get_height(), 17);
  for (uint32_t c : {0x65E5u, 0x1F369u, 0x80u, 0xD800u, 0x110000u})
    EXPECT_EQ(font.get_glyph(c)->get_width(), placeholder) << c;
  // The glyph lives inside the font: releasing it frees nothing.
  glyph->AddRef();
  EXPECT_EQ(glyph->Release(), 0);
  EXPECT_EQ(glyph->Release(), -1);
  EXPECT_EQ(font_line_height(&font), font.get_glyph('a')->get_height());
  // Measured, not drawn: nothing was made.
  EXPECT_EQ(font.made_glyph_count(), 0u);
}

// A letter beyond ASCII gets its glyph when it is first drawn, in free
// space of the atlas, and keeps it; one the font lacks never gets one.
TEST_F(FontTest, AGlyphIsMadeOnFirstUse) {
  CFont font("Helvetica", 12, 0);
  font.prepare(context_.get());
  const CTexture* atlas = font.atlas();
  const uint32_t zhe = 0x416;
  EXPECT_EQ(font.atlas_record(zhe), nullptr);
  EXPECT_GT(font.get_glyph(zhe)->get_width(), 0);  // measuring makes nothing
  EXPECT_EQ(font.atlas_record(zhe), nullptr);

  auto draws = draws_during([&] {
    font.draw_text_f(context_.get(), {0, 0}, 0xFFFFFFFF, "\xD0\x96\xE6\x97\xA5", -1, 0);
  });
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->call.primitive_count, 4u);  // the letter and the placeholder of the CJK one
  const CFont::GlyphRecord* record = font.atlas_record(zhe);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(font.atlas_record(0x65E5), nullptr);
  EXPECT_EQ(font.made_glyph_count(), 1u);
  EXPECT_EQ(font.atlas(), atlas);  // there was room
  const std::vector<float> quads = written_vertices(font, 72);
  ASSERT_EQ(quads.size(), 72u);
  EXPECT_EQ(quads[4], record->left);
  EXPECT_EQ(quads[5], record->bottom);
  EXPECT_EQ(quads[36 + 4], font.placeholder_record().left);
  // Its cell has ink in the uploaded atlas, and no other glyph's cell
  // changed.
  const AtlasTexels texels{log_->texture_level(font.atlas()->device_texture(), 0), font.texture_size()};
  ASSERT_NE(texels.texels, nullptr);
  EXPECT_GT(texels.inked(*record), 10);
  EXPECT_TRUE(record->right <= font.glyph_record(0).left || record->top >= font.glyph_record(0).bottom ||
              record->bottom <= font.glyph_record(0).top || record->left >= font.glyph_record(0).right);

  // Drawn again: the same glyph.
  font.draw_text_f(context_.get(), {0, 0}, 0xFFFFFFFF, "\xD0\x96", -1, 0);
  EXPECT_EQ(font.atlas_record(zhe), record);
  EXPECT_EQ(font.made_glyph_count(), 1u);
}

// The bound: a small atlas limit (as a large font at the real one) holds
// some of a hostile text's thousands of distinct characters; the others
// draw as the placeholder at their own advance. Drawing the same text again
// makes and rebuilds nothing; a second later, new text rebuilds the atlas
// without the glyphs not in use.
uint32_t g_now = 5000;
uint32_t test_clock() { return g_now; }

TEST_F(FontTest, TheAtlasStaysWithinItsBound) {
  CFont font("Helvetica", 12, 0);
  font.set_clock(test_clock);
  font.prepare(context_.get());
  const int32_t limit = font.texture_size();
  font.set_atlas_limit(static_cast<uint32_t>(limit));
  // About 300 letters the font has, then 3000 CJK characters it lacks.
  const std::string hostile = utf8_range(0x100, 0x17F) + utf8_range(0x391, 0x3A9) + utf8_range(0x3B1, 0x3C9) +
                              utf8_range(0x400, 0x45F) + utf8_range(0x4E00, 0x4E00 + 2999);
  const size_t characters = platform::utf8_length(hostile);
  const int32_t width = font_text_width(&font, hostile.c_str(), -1);

  auto draws = draws_during([&] {
    font.draw_text_f(context_.get(), {0, 0}, 0xFFFFFFFF, hostile.c_str(), -1, 0);
  });
  EXPECT_EQ(font.texture_size(), limit);
  const size_t made = font.made_glyph_count();
  EXPECT_GT(made, 20u);
  EXPECT_LT(made, 300u);
  UINT triangles = 0;
  for (const auto* draw : draws) triangles += draw->call.primitive_count;
  EXPECT_EQ(triangles, 2 * characters);  // every character a quad, most of them placeholders
  // The line is as wide as measured before the atlas filled.
  EXPECT_EQ(font_text_width(&font, hostile.c_str(), -1), width);

  // The same text again, a moment later: nothing made, nothing rebuilt.
  g_now += 10;
  const CTexture* atlas = font.atlas();
  font.draw_text_f(context_.get(), {0, 0}, 0xFFFFFFFF, hostile.c_str(), -1, 0);
  EXPECT_EQ(font.atlas(), atlas);
  EXPECT_EQ(font.made_glyph_count(), made);
  // Even new letters wait within the second.
  const std::string greek_extended = utf8_range(0x1F00, 0x1F15);
  font.draw_text_f(context_.get(), {0, 0}, 0xFFFFFFFF, greek_extended.c_str(), -1, 0);
  EXPECT_EQ(font.atlas(), atlas);
  EXPECT_EQ(font.atlas_record(0x1F00), nullptr);
  // Waiting letters draw the placeholder at their own advance, not at the
  // placeholder's: each quad, the letter after them too, starts where the
  // measured width of what comes before it ends.
  const std::string waiting = "A" + greek_extended + "B";
  const size_t count = platform::utf8_length(waiting);
  const int32_t s = font.get_spacing();
  const int32_t placeholder = font.get_glyph(IFont::kInvalidByte)->get_width() - 2 * s;
  size_t other_advances = 0;  // letters whose advance is not the placeholder's
  for (size_t k = 1; k + 1 < count; ++k) {
    const auto at = static_cast<int32_t>(k);
    other_advances += font_text_width(&font, waiting.c_str(), at + 1) - font_text_width(&font, waiting.c_str(), at) !=
                      placeholder;
  }
  EXPECT_GT(other_advances, 5u);
  const auto waiting_draws = draws_during([&] {
    font.draw_text_f(context_.get(), {10, 0}, 0xFFFFFFFF, waiting.c_str(), -1, 0);
  });
  ASSERT_EQ(waiting_draws.size(), 1u);
  ASSERT_EQ(waiting_draws[0]->call.primitive_count, 2 * count);
  const std::vector<float> quads = written_vertices(font, 36 * count);
  ASSERT_EQ(quads.size(), 36 * count);
  for (size_t k = 0; k < count; ++k) {
    const int32_t before = font_text_width(&font, waiting.c_str(), static_cast<int32_t>(k));
    EXPECT_FLOAT_EQ(quads[k * 36], 10.0f - s + before - 0.5f) << k;
    EXPECT_EQ(quads[k * 36 + 4] == font.placeholder_record().left, k > 0 && k + 1 < count) << k;
  }

  // A second on, the new letters find room in a rebuilt atlas of the same
  // size, which keeps only them.
  g_now += CFont::kInUseMilliseconds;
  font.draw_text_f(context_.get(), {0, 0}, 0xFFFFFFFF, greek_extended.c_str(), -1, 0);
  EXPECT_NE(font.atlas(), atlas);
  EXPECT_EQ(font.texture_size(), limit);
  EXPECT_NE(font.atlas_record(0x1F00), nullptr);
  EXPECT_EQ(font.made_glyph_count(), platform::utf8_length(greek_extended));
  // ASCII and the placeholder moved with it.
  const AtlasTexels texels{log_->texture_level(font.atlas()->device_texture(), 0), font.texture_size()};
  ASSERT_NE(texels.texels, nullptr);
  EXPECT_GT(texels.inked(font.glyph_record('H' - 32)), 10);
  EXPECT_GT(texels.inked(font.placeholder_record()), 10);
  EXPECT_GT(texels.inked(*font.atlas_record(0x1F00)), 10);

  // What the font remembers is bounded too.
  const std::string many =
      utf8_range(0x4E00, 0x4E00 + static_cast<uint32_t>(CFont::kMaxKnownCharacters) + 2000);
  EXPECT_GT(font_text_width(&font, many.c_str(), -1), 0);
  EXPECT_LE(font.known_character_count(), CFont::kMaxKnownCharacters);
}

// A line of ASCII, accented, Cyrillic and Greek letters, CJK and emoji the
// font lacks and a byte that is not UTF-8: each character's advance is the
// GDI font's (the placeholder's for the last three kinds), the quads stand
// where the measuring functions put the characters, and the caret
// positions they give are characters.
TEST_F(FontTest, AMixedLineMeasuresAsItDraws) {
  CFont font("Helvetica", 12, 0);
  font.prepare(context_.get());
  const int32_t s = font.get_spacing();
  const int32_t placeholder = font.get_glyph(IFont::kInvalidByte)->get_width() - 2 * s;
  struct Piece {
    const char* bytes;
    bool in_font;
  } const pieces[] = {{"A", true},
                      {"\xC3\xA9", true},
                      {" ", true},
                      {"\xD0\x96", true},
                      {"\xCF\x89", true},
                      {"\xE6\x97\xA5", false},
                      {"\xF0\x9F\x8D\xA9", false},
                      {"\xFF", false},
                      {"!", true}};
  std::string line;
  std::vector<int32_t> advances;
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT gdi_font = CreateFontA(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH, "Helvetica");
  HGDIOBJ previous = SelectObject(dc, gdi_font);
  for (const Piece& piece : pieces) {
    line += piece.bytes;
    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32A(dc, piece.bytes, static_cast<int>(std::strlen(piece.bytes)), &size));
    advances.push_back(piece.in_font ? size.cx : placeholder);
  }
  SelectObject(dc, previous);
  DeleteObject(gdi_font);
  DeleteDC(dc);

  int32_t sum = 0;
  for (size_t k = 0; k <= advances.size(); ++k) {
    EXPECT_EQ(font_text_width(&font, line.c_str(), static_cast<int32_t>(k)), sum) << k;
    if (k > 0) {
      // A click just past the middle of character k - 1 puts the caret
      // after it.
      EXPECT_EQ(font_chars_fitting_width(&font, line.c_str(), s + sum - advances[k - 1] / 2 + 1),
                static_cast<int32_t>(k))
          << k;
    }
    if (k < advances.size()) sum += advances[k];
  }
  EXPECT_EQ(font_text_width(&font, line.c_str(), -1), sum);
  Point2i size{};
  font_measure_text_int(&font, line.c_str(), &size, -1);
  EXPECT_EQ(size.x, sum);
  EXPECT_EQ(size.y, 17);

  // Drawn at x = 10: quad k (the space has none) starts where the characters
  // before it end, less the spacing and the half-texel offset.
  const auto draws = draws_during([&] {
    font.draw_text_f(context_.get(), {10, 0}, 0xFFFFFFFF, line.c_str(), -1, 0);
  });
  ASSERT_EQ(draws.size(), 1u);
  ASSERT_EQ(draws[0]->call.primitive_count, 2 * (advances.size() - 1));
  const std::vector<float> quads = written_vertices(font, 36 * (advances.size() - 1));
  ASSERT_FALSE(quads.empty());
  size_t quad = 0;
  int32_t x = 0;
  for (size_t k = 0; k < advances.size(); ++k) {
    if (std::strcmp(pieces[k].bytes, " ") != 0) {
      EXPECT_FLOAT_EQ(quads[quad * 36], 10.0f - s + x - 0.5f) << k;
      const bool placeholder_quad = quads[quad * 36 + 4] == font.placeholder_record().left;
      EXPECT_EQ(placeholder_quad, !pieces[k].in_font) << k;
      ++quad;
    }
    x += advances[k];
  }
  // max_chars counts characters: 5 draws "A", e acute, Zhe and omega.
  const auto five = draws_during([&] {
    font.draw_text_f(context_.get(), {10, 0}, 0xFFFFFFFF, line.c_str(), 5, 0);
  });
  ASSERT_EQ(five.size(), 1u);
  EXPECT_EQ(five[0]->call.primitive_count, 8u);
}

// ---------------------------------------------------------------------------
// Lifecycle
// ---------------------------------------------------------------------------

// A consumer whose input 0 answers IFontListener, as the GUI's styles do.
class FontConsumer : public CTableNode {
 public:
  static const DescriptorTable& inputs() {
    static const DescriptorTable table(nullptr, {port_entry("font", "font", IFont::iid())});
    return table;
  }
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(0x7E5702);
    return id;
  }
  const char* get_class_name() override { return "FontConsumer"; }
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &link : nullptr; }
  void* get_input_data(uint32_t input) override { return input == 0 ? &listener : nullptr; }
  struct Listener : IFontListener {
    FontConsumer* owner = nullptr;
    HRESULT QueryInterface(REFIID riid, void** out) override {
      if (is_equal_guid(riid, IFontListener::iid())) {
        *out = static_cast<IFontListener*>(this);
        return S_OK;
      }
      *out = nullptr;
      return E_QUERY_NOINTERFACE;
    }
    LONG AddRef() override { return 1; }
    LONG Release() override { return 1; }
    void on_font_prepared(IFont* font) override { owner->told.push_back(font); }
  };
  FontConsumer() { listener.owner = this; }
  InputLink link;
  Listener listener;
  std::vector<IFont*> told;
};

TEST_F(FontTest, ChangesRebuildAndNothingLeaks) {
  const LONG device_references = reference_count(device_);
  auto* font = new CFont();
  font->AddRef();
  EXPECT_EQ(font->face(), "Helvetica");
  EXPECT_EQ(font->height(), 10u);
  EXPECT_EQ(font->state(), 3u);
  EXPECT_NE(font->material(), nullptr);  // made by the constructor, no device touched
  EXPECT_EQ(reference_count(device_), device_references);

  FontConsumer consumer;
  auto* leaf = new TestLeaf;
  leaf->AddRef();
  leaf->label.store("kept");
  // Direct links to a float and a string input, as code could make them.
  font->connect_output(0, leaf, 2);
  font->connect_output(0, leaf, 3);
  font->connect_output(0, &consumer, 0);

  font->prepare(context_.get());
  EXPECT_EQ(font->texture_size(), 256);
  ASSERT_EQ(consumer.told.size(), 1u);
  EXPECT_EQ(consumer.told[0], static_cast<IFont*>(font));
  EXPECT_EQ(leaf->label.get(), "kept");
  EXPECT_EQ(leaf->size.get(), 1.0f);
  EXPECT_EQ(reference_count(device_), device_references + 1);  // one, held by the font

  // The same value changes nothing; a new one rebuilds at the next prepare.
  font->height_holder()->set(0, 10);
  EXPECT_EQ(font->state(), 0u);
  font->prepare(context_.get());
  EXPECT_EQ(consumer.told.size(), 1u);
  font->height_holder()->set(0, 50);
  EXPECT_EQ(font->state(), 3u);
  font->prepare(context_.get());
  EXPECT_EQ(font->texture_size(), 1024);
  EXPECT_EQ(consumer.told.size(), 2u);
  // The holder's notice rebuilds as well.
  font->face_holder()->notify(0, "");
  EXPECT_EQ(font->state(), 3u);
  font->prepare(context_.get());
  EXPECT_EQ(consumer.told.size(), 3u);
  EXPECT_EQ(reference_count(device_), device_references + 1);

  disconnect_node(font);
  font->Release();
  leaf->Release();
  // Atlas, material, buffers and blocks are gone (LeakSanitizer checks the
  // memory); the device has its references back.
  EXPECT_EQ(reference_count(device_), device_references);
}

TEST_F(FontTest, BuildBeforePrepareAsTheSkinDoes) {
  CFont font("Helvetica", 12, 0);
  font.build_glyph_texture(context_.get());
  EXPECT_EQ(font.state() & CFont::kBuildAtlas, 0u);
  EXPECT_NE(font.state() & CFont::kMakeDeviceObjects, 0u);
  EXPECT_EQ(font.vertex_buffer(), nullptr);
  font.prepare(context_.get());
  EXPECT_EQ(font.state(), 0u);
  EXPECT_NE(font.vertex_buffer(), nullptr);
}

TEST_F(FontTest, UnknownFaceFallsBackAndAFailedBuildIsNotRetried) {
  CFont font("No Such Face", 12, CFont::kBold | CFont::kItalic);
  font.prepare(context_.get());
  EXPECT_GT(font.texture_size(), 0);
  EXPECT_EQ(font.state(), 0u);
}

// ---------------------------------------------------------------------------
// Registry and XML form
// ---------------------------------------------------------------------------

TEST_F(FontTest, CreatableByNameAndKeyWithTheirXmlForms) {
  reset_registry_with_stand_ins();
  register_render_classes();
  register_widget_classes();
  register_node_classes();
  struct Case {
    uint32_t key;
    const char* name;
  } cases[] = {{5002, "CSimpleTextureMaterial"}, {37, "CCombinationMaterial"}, {512354123, "CFont"}};
  for (const Case& c : cases) {
    for (INode* node : {g_class_registry.create_by_key(c.key), g_class_registry.create_by_name(c.name)}) {
      ASSERT_NE(node, nullptr) << c.name;
      EXPECT_STREQ(node->get_class_name(), c.name);
      EXPECT_TRUE(is_equal_guid(node->get_class_id(), make_class_id(c.key)));
      node->AddRef();
      node->Release();
    }
  }
  EXPECT_TRUE(interface_type_accepts(interface_key::IFont, interface_key::IFontListener));
  EXPECT_FALSE(interface_type_accepts(interface_key::IFont, interface_key::IMaterialPortType));

  std::ostringstream log;
  set_log_stream(&log);
  const std::string text =
      "<?xml version='1.0' ?><orx>"
      "<CFont id='3' font_name='Times' height='50'/>"
      "<CSimpleTextureMaterial id='4' colour='argb(1,1,0,0)' material_flags='1'/>"
      "<CSimpleTextureMaterial id='5'/>"
      "<CCombinationMaterial id='6' material_1='get_node_from_uid(4)' material_2='get_node_from_uid(5)' material_7='get_node_from_uid(4)'/>"
      "</orx>";
  CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), "doc.orx");
  ASSERT_NE(document, nullptr) << log.str();
  auto* font = dynamic_cast<CFont*>(document->find_node_by_uid(3));
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->face(), "Times");
  EXPECT_EQ(font->height(), 50u);
  auto* textured = dynamic_cast<CSimpleTextureMaterial*>(document->find_node_by_uid(4));
  ASSERT_NE(textured, nullptr);
  EXPECT_EQ(textured->colour().r, 1.0f);
  EXPECT_EQ(textured->colour().b, 0.0f);
  EXPECT_EQ(textured->get_material_flags(), 1u);
  auto* combination = dynamic_cast<CCombinationMaterial*>(document->find_node_by_uid(6));
  ASSERT_NE(combination, nullptr);
  EXPECT_EQ(combination->input_material(0), static_cast<tessaline::IMaterial*>(textured));
  EXPECT_NE(combination->input_material(1), nullptr);
  EXPECT_EQ(combination->input_material(2), nullptr);
  EXPECT_EQ(combination->input_material(6), static_cast<tessaline::IMaterial*>(textured));

  std::ostringstream out;
  write_xml_document(document, out);
  const std::string saved = out.str();
  for (const char* expected : {"font_name='Times'", "height='50'", "material_1='get_node_from_uid(4)'",
                               "material_2='get_node_from_uid(5)'", "material_7='get_node_from_uid(4)'",
                               "colour='argb(1,1,0,0)'", "material_flags='1'"})
    EXPECT_NE(saved.find(expected), std::string::npos) << expected << "\n" << saved;
  document->Release();
  set_log_stream(nullptr);
  clear_registry();
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Pixels on the offscreen GL device
// ---------------------------------------------------------------------------

class FontPixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    t_ = halvren_test::D3DTestDevice::create(64, 48, &error);
    ASSERT_TRUE(t_) << error;
    g_d3d_device = t_->device();
    context_ = std::make_unique<CRenderContext>(t_->device());
    t_->device()->SetRenderState(D3DRS_ZENABLE, FALSE);
  }
  void TearDown() override {
    font_.reset();
    context_.reset();
    g_d3d_device = nullptr;
    t_.reset();
  }
  halvren_test::D3DImage drawn(const char* text) {
    t_->device()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    t_->device()->BeginScene();
    font_->draw_text_f(context_.get(), {10, 10}, 0xFFFFFFFF, text, -1, 0);
    t_->device()->EndScene();
    return t_->read_back();
  }
  // Rows and columns with ink (red channel above half).
  static bool lit(const halvren_test::D3DImage& image, int x, int y) {
    return ((image.at(x, y) >> 16) & 0xFF) > 128;
  }

  std::unique_ptr<halvren_test::D3DTestDevice> t_;
  std::unique_ptr<CRenderContext> context_;
  std::unique_ptr<CFont> font_ = std::make_unique<CFont>("Helvetica", 12, 0);
};

// A Cyrillic letter draws as the GDI font paints it; a CJK character the
// font lacks and a byte that is not UTF-8 draw the same hollow box, as high
// as the capital H.
TEST_F(FontPixelsTest, ACyrillicLetterDrawsInkAndAMissingGlyphItsBox) {
  const halvren_test::D3DImage zhe = drawn("\xD0\x96");
  const halvren_test::D3DImage expected = halvren_test::gdi_text_picture(64, 48, 10, 10, "\xD0\x96");
  int inked = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      inked += (expected.at(x, y) & 0xFF) != 0;
      ASSERT_TRUE(halvren_test::rgb_near(zhe, x, y, expected.at(x, y) & 0xFFFFFF, 2)) << x << "," << y;
    }
  EXPECT_GT(inked, 15);

  auto ink_box = [](const halvren_test::D3DImage& image) {
    IntRect box{64, 48, -1, -1};
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        if (lit(image, x, y))
          box = IntRect{std::min(box.left, x), std::min(box.top, y), std::max(box.right, x),
                        std::max(box.bottom, y)};
    return box;
  };
  const IntRect h = ink_box(drawn("H"));
  const halvren_test::D3DImage missing = drawn("\xE6\x97\xA5");
  const IntRect box = ink_box(missing);
  ASSERT_GE(box.right, box.left + 3);
  EXPECT_EQ(box.top, h.top);
  EXPECT_EQ(box.bottom, h.bottom);
  // Lit along its four sides, dark inside.
  const int mid_x = (box.left + box.right) / 2, mid_y = (box.top + box.bottom) / 2;
  EXPECT_TRUE(lit(missing, box.left, mid_y));
  EXPECT_TRUE(lit(missing, box.right, mid_y));
  EXPECT_TRUE(lit(missing, mid_x, box.top));
  EXPECT_TRUE(lit(missing, mid_x, box.bottom));
  EXPECT_FALSE(lit(missing, mid_x, mid_y)) << halvren_test::dump_png(missing, "missing");
  const halvren_test::D3DImage bad_byte = drawn("\xFF");
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(bad_byte.at(x, y), missing.at(x, y)) << x << "," << y;
}

}  // namespace
