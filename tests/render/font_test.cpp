// CFont on the recording device: the atlas of the pinned faces, the layout
// rules, oversized fonts, the drawing log (flushes, skipped characters,
// states restored by every path), release then draw, the measuring
// functions against a font of fixed widths, rebuilds, references, the
// prepared notice and the XML form.
#include "render/font.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/ports.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "platform/d3d9/d3d9_device.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/materials/combination_material.h"
#include "render/materials/simple_materials.h"
#include "render/render_classes.h"
#include "render/render_context.h"
#include "render/textures/texture.h"
#include "support/scene/scene_stand_ins.h"

namespace {

const platform::d3d9::DeviceState& state_of(IDirect3DDevice9* device) {
  return platform::d3d9::device_from(device)->state();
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

TEST_F(FontTest, AtlasOfThePinnedFaces) {
  struct Case {
    const char* face;
    uint32_t height;
    int32_t spacing;
    int32_t side;
  } cases[] = {{"Helvetica", 10, 5, 256}, {"Helvetica", 12, 6, 512}, {"Times", 50, 23, 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.face) + " " + std::to_string(c.height));
    CFont font(c.face, c.height, 0);
    font.prepare(context_.get());
    EXPECT_EQ(font.state(), 0u);
    EXPECT_EQ(font.get_spacing(), c.spacing);
    EXPECT_EQ(font.texture_size(), c.side);  // the code page's 218 letters do not fit 128: the atlas doubles
    EXPECT_EQ(font.text_scale(), 1.0f);
    ASSERT_NE(font.atlas(), nullptr);
    const std::vector<BYTE>* texels = log_->texture_level(font.atlas()->device_texture(), 0);
    ASSERT_NE(texels, nullptr);
    ASSERT_EQ(texels->size(), static_cast<size_t>(c.side) * c.side * 4);

    // Every covered texel lies in some glyph's box, and every visible glyph
    // covers some texel of its own box.
    std::vector<bool> in_box(static_cast<size_t>(c.side) * c.side, false);
    auto alpha = [&](int x, int y) { return (*texels)[(static_cast<size_t>(y) * c.side + x) * 4 + 3]; };
    for (int ch = 32; ch < 256; ++ch) {
      if (ch == 127 || ch == 0x81 || ch == 0x8D || ch == 0x8F || ch == 0x90 || ch == 0x9D) continue;
      const CFont::GlyphRecord& g = font.glyph_record(ch - 32);
      ASSERT_TRUE(g.left >= 0 && g.top >= 0 && g.right <= 1 && g.bottom <= 1 && g.left < g.right && g.top < g.bottom)
          << ch;
      const int x0 = static_cast<int>(g.left * c.side), x1 = static_cast<int>(g.right * c.side);
      const int y0 = static_cast<int>(g.top * c.side), y1 = static_cast<int>(g.bottom * c.side);
      bool covered = false;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          in_box[static_cast<size_t>(y) * c.side + x] = true;
          covered = covered || alpha(x, y) != 0;
        }
      // The underscore's soft edge reaches one row below its cell, and the
      // ring of a capital A one row above, into the empty row the layout
      // keeps between lines of glyphs.
      if (y1 < c.side)
        for (int x = x0; x < x1; ++x) in_box[static_cast<size_t>(y1) * c.side + x] = true;
      if (y0 > 0)
        for (int x = x0; x < x1; ++x) in_box[static_cast<size_t>(y0 - 1) * c.side + x] = true;
      // The blanks of the code page: the space, the no-break space and the
      // soft hyphen (drawn only where a line breaks).
      if (ch != ' ' && ch != 0xA0 && ch != 0xAD) {
        EXPECT_TRUE(covered) << ch;
      }
    }
    size_t stray = 0;
    for (int y = 0; y < c.side; ++y)
      for (int x = 0; x < c.side; ++x) {
        if (alpha(x, y) != 0 && !in_box[static_cast<size_t>(y) * c.side + x] && ++stray < 12)
          ADD_FAILURE() << "stray " << x << "," << y << " alpha " << int(alpha(x, y));
        // Covered texels are white with the coverage as alpha.
        if (alpha(x, y) != 0) {
          ASSERT_EQ((*texels)[(static_cast<size_t>(y) * c.side + x) * 4], 0xFF);
        }
      }
    EXPECT_EQ(stray, 0u);
    const CFont::GlyphRecord& unpainted = font.glyph_record(127 - 32);
    EXPECT_EQ(unpainted.left, 0.0f);
    EXPECT_EQ(unpainted.right, 0.0f);
    EXPECT_EQ(unpainted.bottom, 0.0f);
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

  // A space advances without a quad; a tab and the code page's undefined
  // byte 0x81 neither draw nor advance: "a\t\x81b" puts b where "ab" does.
  draws = draws_during([&] { font.draw_text_f(context_.get(), {0, 0}, 0xFFFFFFFF, "a b", -1, 0); });
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->call.primitive_count, 4u);
  font.draw_text_f(context_.get(), {0, 0}, 0xFFFFFFFF, "ab", -1, 0);
  const std::vector<float> plain = written_vertices(font, 72);
  draws = draws_during([&] { font.draw_text_f(context_.get(), {0, 0}, 0xFFFFFFFF, "a\t\x81" "b", -1, 0); });
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->call.primitive_count, 4u);
  ASSERT_EQ(plain.size(), 72u);
  EXPECT_EQ(written_vertices(font, 72), plain);

  // max_chars 1 draws "a" only; -1 and -2 the whole text.
  draws = draws_during([&] { font.draw_text_f(context_.get(), {0, 0}, 0xFFFFFFFF, "ab", 1, 0); });
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->call.primitive_count, 2u);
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

  struct Path {
    const char* name;
    std::function<void()> draw;
  } paths[] = {
      {"draw_text_f", [&] { font.draw_text_f(context_.get(), {1, 2}, 0xFF00FF00, "Hi", -1, 0); }},
      {"draw_text", [&] { font.draw_text(context_.get(), {1, 2}, 0xFF00FF00, "Hi", -1, 0); }},
      {"draw_text_white", [&] { font.draw_text_white(context_.get(), {1, 2}, "Hi", -1, 0); }},
      {"draw_text_scaled",
       [&] { font.draw_text_scaled(context_.get(), {0, 0, 0.5f}, {0.1f, 0.1f}, 0xFF00FF00, "Hi", -1, 0x58); }},
      {"draw_text_3d", [&] { font.draw_text_3d(context_.get(), {0, 0}, {1, 1}, 0xFF00FF00, "Hi\nHi", -1, 0); }},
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

// Widths by character: 'W' 20, other drawn characters 10; height 12.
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
  IGlyph* get_glyph(char c) override {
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
    int32_t get_width() override { return c == 'W' ? 20 : 10; }
    int32_t get_height() override { return 12; }
    bool flag1() override { return true; }
    bool flag2() override { return false; }
    bool flag3() override { return true; }
    char c = 0;
  } m_glyph;
  int32_t m_spacing;
};

TEST(FontMeasureTest, MeasuringFunctions) {
  FixedFont font(2);  // advance 6, 'W' 16
  EXPECT_EQ(font_line_height(&font), 12);

  struct WidthCase {
    const char* text;
    int32_t max_chars;
    int32_t expected;
  } widths[] = {{nullptr, -1, 0},  {"", -1, 0},         {"ab", -1, 12},     {"ab", 1, 6},
                {"aW", -2, 22},    {"a\tb\x81", -1, 12}, {"a\nb", -1, 12},  {"abc", 0, 0}};
  for (const WidthCase& c : widths) EXPECT_EQ(font_text_width(&font, c.text, c.max_chars), c.expected) << c.text;
  FixedFont wide_spacing(8);  // advance -6
  EXPECT_EQ(font_text_width(&wide_spacing, "abc", -1), 0);

  struct FitCase {
    const char* text;
    int32_t width;
    int32_t expected;
  } fits[] = {
      {nullptr, 2, 0},  // width = spacing: the text is not read
      {"abc", 2, 0},    {"", 100, 0}, {nullptr, 100, 0},
      {"abc", 8, 1},    // 2 + 6 reaches 8
      {"abc", 10, 2},   // the character crossing the width counts
      {"abc", 1000, 3}, {"Wa", 18, 1},
  };
  for (const FitCase& c : fits)
    EXPECT_EQ(font_chars_fitting_width(&font, c.text, c.width), c.expected) << (c.text ? c.text : "null");

  struct MeasureCase {
    const char* text;
    int32_t max_chars;
    float width, height;
  } measures[] = {{"ab\nabc", -1, 18, 24}, {"abc\na", -1, 18, 24}, {"a\x01" "b\x9D", -1, 12, 12},
                  {"", -1, 0, 12},         {"abc", 2, 12, 12},     {"\n\n", -1, 0, 36}};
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
  EXPECT_EQ(glyph->get_width(), 7 + 2 * font.get_spacing() + 1);  // 8 wide + a spacing on each side
  EXPECT_EQ(glyph->get_height(), 17);
  for (char c : {'\n', '\x81', '\x9D', '\0', '\x1F'}) {
    glyph = font.get_glyph(c);
    EXPECT_EQ(glyph->get_width(), 0) << static_cast<int>(c);
    EXPECT_EQ(glyph->get_height(), 0) << static_cast<int>(c);
  }
  // The code page's letters above ASCII have glyphs of their own: u with a
  // diaeresis is as wide as u, and taller.
  const int32_t u_width = font.get_glyph('u')->get_width(), u_height = font.get_glyph('u')->get_height();
  EXPECT_EQ(font.get_glyph('\xFC')->get_width(), u_width);
  EXPECT_EQ(font.get_glyph('\xFC')->get_height(), u_height);  // the cell is the line's
  EXPECT_GT(font.get_glyph('\x80')->get_width(), 2 * font.get_spacing());  // the euro sign
  // The glyph lives inside the font: releasing it frees nothing.
  glyph->AddRef();
  EXPECT_EQ(glyph->Release(), 0);
  EXPECT_EQ(glyph->Release(), -1);
  EXPECT_EQ(font_line_height(&font), font.get_glyph('a')->get_height());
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
  EXPECT_EQ(font->texture_size(), 2048);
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
