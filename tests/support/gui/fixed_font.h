// Text stand-ins for widget tests that check where captions land: a glyph
// of 7 x 12 (a character cell) that records the rectangles it is drawn in,
// and a font whose every character is that glyph, lines 12 high, no side
// bearing, recording each text it draws.
//
//   fixed_font::FixedFont font;
//   ... draw a widget whose style uses &font ...
//   EXPECT_EQ(font.drawn[0].text, "OK");
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/font.h"
#include "render/glyph.h"

namespace fixed_font {

class RecordingGlyph : public IGlyph {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  void draw_rect(CRenderContext*, const FloatRect&) override {}
  void draw_int_rect(CRenderContext*, const IntRect& r) override { rects.push_back(r); }
  void draw_at(CRenderContext*, const Point2i&) override {}
  int32_t get_width() override { return 7; }
  int32_t get_height() override { return 12; }
  bool flag1() override { return true; }
  bool flag2() override { return false; }
  bool flag3() override { return true; }
  std::vector<IntRect> rects;
};

class FixedFont : public IFont {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    *out = is_equal_guid(riid, IFont::iid()) ? static_cast<IFont*>(this) : nullptr;
    return *out ? S_OK : E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  // The whole text is recorded, whatever length the caller passes.
  void draw_text(CRenderContext*, const Point2i& at, uint32_t colour, const char* text, int32_t, uint32_t) override {
    drawn.push_back({at, colour, text});
  }
  void draw_text_f(CRenderContext*, const Vector2&, uint32_t, const char*, int32_t, uint32_t) override {}
  void draw_text_white(CRenderContext*, const Point2i&, const char*, int32_t, uint32_t) override {}
  void draw_text_scaled(CRenderContext*, const Vector3&, const Vector2&, uint32_t, const char*, int32_t,
                        uint32_t) override {}
  void draw_text_3d(CRenderContext*, const Vector2&, const Vector2&, uint32_t, const char*, int32_t,
                    uint32_t) override {}
  IGlyph* get_glyph(uint32_t) override { return &glyph; }
  int32_t get_spacing() override { return 0; }

  struct Drawn {
    Point2i at;
    uint32_t colour;
    std::string text;
  };
  std::vector<Drawn> drawn;
  RecordingGlyph glyph;
};

}  // namespace fixed_font
