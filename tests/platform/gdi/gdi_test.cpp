// GDI stand-in: face resolution through the project font configuration,
// cell metrics and extents, UTF-8 text and glyph indices, painting a glyph
// into a DIB section the way the font rasteriser does, object bookkeeping
// and MulDiv.
#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/gdi_font.h"

namespace {

std::string file_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

TEST(GdiFonts, FaceNamesResolveToThePinnedFiles) {
  EXPECT_NE(platform::font_config_path().find("fonts.conf"), std::string::npos)
      << "the project configuration must be in use";
  struct Case {
    const char* face;
    int weight;
    bool italic;
    const char* file;
  };
  const Case cases[] = {
      {"Helvetica", 400, false, "LiberationSans-Regular.ttf"},
      {"helvetica", 400, false, "LiberationSans-Regular.ttf"},
      {"Arial", 700, false, "LiberationSans-Bold.ttf"},
      {"Times", 400, false, "LiberationSerif-Regular.ttf"},
      {"Times", 400, true, "LiberationSerif-Italic.ttf"},
      {"Times New Roman", 700, true, "LiberationSerif-BoldItalic.ttf"},
      {"Courier New", 400, false, "LiberationMono-Regular.ttf"},
      {"Comic Sans MS", 400, false, "DejaVuSans.ttf"},
      {"Courier", 400, false, "DejaVuSans.ttf"},
      {"", 400, false, "DejaVuSans.ttf"},
      {"Wingdings", 700, false, "DejaVuSans-Bold.ttf"},
  };
  for (const Case& c : cases) {
    platform::FontFile file;
    ASSERT_TRUE(platform::resolve_font_file(c.face, c.weight, c.italic, &file)) << c.face;
    EXPECT_EQ(file_name(file.path), c.file) << c.face << " " << c.weight << (c.italic ? " italic" : "");
  }
}

// A memory DC with a font selected, released in reverse order as the font
// rasteriser does.
class GdiText : public ::testing::Test {
 protected:
  void SetUp() override {
    dc_ = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc_, nullptr);
    EXPECT_EQ(SetMapMode(dc_, MM_TEXT), MM_TEXT);
    // Helvetica 12 at 96 dpi: height -MulDiv(12, 96, 72) = -16.
    font_ = CreateFontA(-MulDiv(12, GetDeviceCaps(dc_, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                        VARIABLE_PITCH, "Helvetica");
    ASSERT_NE(font_, nullptr);
    old_font_ = SelectObject(dc_, font_);
    ASSERT_NE(old_font_, nullptr);
  }
  void TearDown() override {
    if (old_font_) SelectObject(dc_, old_font_);
    if (font_) {
      EXPECT_TRUE(DeleteObject(font_));
    }
    if (dc_) {
      EXPECT_TRUE(DeleteDC(dc_));
    }
  }
  SIZE extent(const char* text) {
    SIZE size{-1, -1};
    EXPECT_TRUE(GetTextExtentPoint32A(dc_, text, int(std::strlen(text)), &size));
    return size;
  }

  HDC dc_ = nullptr;
  HFONT font_ = nullptr;
  HGDIOBJ old_font_ = nullptr;
};

TEST_F(GdiText, CellHeightIsTheWindowsAscentPlusDescent) {
  // Liberation Sans: usWinAscent 1854, usWinDescent 434, 2048 units per em;
  // at 16 pixels per em: round(14.48) + round(3.39) = 14 + 3.
  TEXTMETRICA tm;
  ASSERT_TRUE(GetTextMetricsA(dc_, &tm));
  EXPECT_EQ(tm.tmAscent, 14);
  EXPECT_EQ(tm.tmDescent, 3);
  EXPECT_EQ(tm.tmHeight, 17);
  EXPECT_EQ(tm.tmInternalLeading, 1);
  for (int c = 32; c <= 126; ++c) {
    char text[2] = {char(c), 0};
    EXPECT_EQ(extent(text).cy, 17) << "character " << c;
  }
}

TEST_F(GdiText, ExtentsAreSumsOfWholePixelAdvances) {
  // Advances of Liberation Sans at 16 px: 'x' 1024 units -> 8, 'i' 455 -> 4,
  // 'W' 1933 -> 15, space 569 -> 4.
  EXPECT_EQ(extent("x").cx, 8);
  EXPECT_EQ(extent("i").cx, 4);
  EXPECT_EQ(extent("W").cx, 15);
  EXPECT_EQ(extent(" ").cx, 4);
  EXPECT_EQ(extent("Wix x").cx, 15 + 4 + 8 + 4 + 8);
  EXPECT_EQ(extent("").cx, 0);
  SIZE size;
  EXPECT_FALSE(GetTextExtentPoint32A(dc_, "x", -1, &size));
  EXPECT_FALSE(GetTextExtentPoint32A(nullptr, "x", 1, &size));
  // The picture-wall font: Times 50 -> em 67 px, Liberation Serif
  // (usWinAscent 1825, usWinDescent 443): 60 + 14.
  HFONT times =
      CreateFontA(-MulDiv(50, 96, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH, "Times");
  ASSERT_NE(times, nullptr);
  HGDIOBJ previous = SelectObject(dc_, times);
  EXPECT_EQ(previous, reinterpret_cast<HGDIOBJ>(font_));
  EXPECT_EQ(extent("x").cy, 74);
  SelectObject(dc_, previous);
  EXPECT_TRUE(DeleteObject(times));
}

// The "A" calls read UTF-8, as under a UTF-8 code page: counts are bytes,
// a whole sequence is one character, a byte that starts none is U+FFFD.
TEST_F(GdiText, TextIsUtf8) {
  EXPECT_EQ(extent("\xC3\xA9").cx, extent("e").cx);  // e acute advances as e
  EXPECT_GT(extent("\xD0\x96").cx, 0);               // Cyrillic Zhe
  EXPECT_EQ(extent("a\xD0\x96").cx, extent("a").cx + extent("\xD0\x96").cx);
  const LONG replacement = extent("\xEF\xBF\xBD").cx;
  EXPECT_EQ(extent("\xFF").cx, replacement);
  EXPECT_EQ(extent("\xD0").cx, replacement);  // a lead without its continuation
  EXPECT_EQ(extent("\xE6\x97"
                   "a")
                .cx,
            2 * replacement + extent("a").cx);
  SIZE size{};
  ASSERT_TRUE(GetTextExtentPoint32A(dc_, "\xD0\x96\xD0\x96", 2, &size));  // two bytes: one letter
  EXPECT_EQ(size.cx, extent("\xD0\x96").cx);
}

// One index a UTF-16 unit; what the face lacks is 0xFFFF with the flag, 0
// without; a character beyond U+FFFF is two units without a glyph.
TEST_F(GdiText, GlyphIndicesMarkWhatTheFaceLacks) {
  struct Case {
    const char* text;
    std::vector<bool> present;  // per unit
  } const cases[] = {
      {"A", {true}},
      {"\xC3\xA9", {true}},                  // e acute
      {"\xD0\x96\xCF\x89", {true, true}},    // Cyrillic Zhe, Greek omega
      {"\xD7\x90", {true}},                  // Hebrew alef
      {"\xE6\x97\xA5", {false}},             // CJK
      {"\xF0\x9F\x8D\xA9", {false, false}},  // an emoji: two units
      {"A\xE6\x97\xA5"
       "b",
       {true, false, true}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const int count = static_cast<int>(std::strlen(c.text));
    std::vector<WORD> marked(count + 1, 0x1234), plain(count + 1, 0x1234);
    ASSERT_EQ(GetGlyphIndicesA(dc_, c.text, count, marked.data(), GGI_MARK_NONEXISTING_GLYPHS),
              c.present.size());
    ASSERT_EQ(GetGlyphIndicesA(dc_, c.text, count, plain.data(), 0), c.present.size());
    for (size_t unit = 0; unit < c.present.size(); ++unit) {
      if (c.present[unit]) {
        EXPECT_NE(marked[unit], 0xFFFF) << unit;
        EXPECT_NE(marked[unit], 0) << unit;
        EXPECT_EQ(plain[unit], marked[unit]) << unit;
      } else {
        EXPECT_EQ(marked[unit], 0xFFFF) << unit;
        EXPECT_EQ(plain[unit], 0) << unit;
      }
    }
    EXPECT_EQ(marked[c.present.size()], 0x1234) << "nothing written past the units";
  }
  WORD index = 0;
  EXPECT_EQ(GetGlyphIndicesA(dc_, "A", -1, &index, 0), GDI_ERROR);
  EXPECT_EQ(GetGlyphIndicesA(nullptr, "A", 1, &index, 0), GDI_ERROR);
  EXPECT_EQ(GetGlyphIndicesA(dc_, "A", 1, nullptr, 0), GDI_ERROR);
}

// Paints "H" white on black into a 32-bit top-down DIB section at (2, 3),
// as the font atlas does, and reads the blue bytes back.
TEST_F(GdiText, PaintsGreyScaleCoverageInsideTheCell) {
  const int width = 32, height = 24;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  ASSERT_NE(bits, nullptr);
  auto* pixels = static_cast<uint32_t*>(bits);
  for (int i = 0; i < width * height; ++i) pixels[i] = 0x00555555;  // to see the cell fill
  HGDIOBJ old_bitmap = SelectObject(dc_, bitmap);
  ASSERT_NE(old_bitmap, nullptr);
  EXPECT_EQ(SetTextColor(dc_, 0xFFFFFF), RGB(0, 0, 0));
  EXPECT_EQ(SetBkColor(dc_, 0x000000), RGB(255, 255, 255));
  EXPECT_EQ(SetTextAlign(dc_, TA_TOP), TA_TOP);
  ASSERT_TRUE(ExtTextOutA(dc_, 2, 3, ETO_OPAQUE, nullptr, "H", 1, nullptr));

  const int cell_w = extent("H").cx, cell_h = extent("H").cy;
  int covered = 0, partial = 0, top_row = height, bottom_row = -1;
  unsigned total = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t p = pixels[y * width + x];
      const bool in_cell = x >= 2 && x < 2 + cell_w && y >= 3 && y < 3 + cell_h;
      if (!in_cell) {
        EXPECT_EQ(p, 0x00555555u) << "outside the cell at " << x << "," << y;
        continue;
      }
      const uint32_t b = p & 0xff;
      EXPECT_EQ(p, b * 0x010101u) << "grey, fourth byte 0, at " << x << "," << y;
      total += b;
      if (b) top_row = std::min(top_row, y), bottom_row = std::max(bottom_row, y);
      if (b == 255)
        ++covered;
      else if (b > 0)
        ++partial;
    }
  }
  // 'H' at 16 px em: the cap height (1409 units -> 11 px, hinted to 12)
  // stands on the baseline at the cell top + ascent = 3 + 14.
  EXPECT_EQ(bottom_row, 3 + 14 - 1);
  EXPECT_EQ(top_row, 3 + 14 - 12);
  EXPECT_GE(covered, 12);
  EXPECT_LT(covered + partial, cell_w * cell_h / 2);
  EXPECT_GT(total, 255u * 26);
  // Two stems on a row below the bar.
  const int mid = 3 + 14 - 5;
  int runs = 0;
  bool inside = false;
  for (int x = 2; x < 2 + cell_w; ++x) {
    const bool on = (pixels[mid * width + x] & 0xff) > 128;
    if (on && !inside) ++runs;
    inside = on;
  }
  EXPECT_EQ(runs, 2) << "two stems on the row above the bar";

  EXPECT_EQ(SelectObject(dc_, old_bitmap), reinterpret_cast<HGDIOBJ>(bitmap));
  EXPECT_TRUE(DeleteObject(bitmap));
}

// A letter of two bytes paints as one character; with advances given, it
// moves the pen by the sum of its bytes' entries.
TEST_F(GdiText, PaintsUtf8AndAdvancesByTheBytesEntries) {
  const int width = 48, height = 24;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  HGDIOBJ old_bitmap = SelectObject(dc_, bitmap);
  SetTextColor(dc_, 0xFFFFFF);
  SetBkColor(dc_, 0);
  auto paint = [&](const char* text, const INT* dx) {
    std::memset(bits, 0, size_t(width) * height * 4);
    EXPECT_TRUE(ExtTextOutA(dc_, 1, 1, 0, nullptr, text, UINT(std::strlen(text)), dx));
    const auto* pixels = static_cast<const uint32_t*>(bits);
    return std::vector<uint32_t>(pixels, pixels + width * height);
  };
  const std::vector<uint32_t> zhe_i = paint("\xD0\x96i", nullptr);
  EXPECT_GT(std::count_if(zhe_i.begin(), zhe_i.end(), [](uint32_t p) { return p != 0; }), 20);
  EXPECT_NE(zhe_i, paint("\xEF\xBF\xBDi", nullptr)) << "not drawn as U+FFFD";
  const INT zhe = extent("\xD0\x96").cx;
  const INT lead_holds_it[3] = {zhe, 0, 4}, split[3] = {zhe - 3, 3, 4};
  EXPECT_EQ(paint("\xD0\x96i", lead_holds_it), zhe_i);
  EXPECT_EQ(paint("\xD0\x96i", split), zhe_i);
  SelectObject(dc_, old_bitmap);
  EXPECT_TRUE(DeleteObject(bitmap));
}

TEST_F(GdiText, AlignmentAndClippingRectangle) {
  const int width = 40, height = 40;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};  // bottom-up
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  HGDIOBJ old_bitmap = SelectObject(dc_, bitmap);
  auto row = [&](int y) { return static_cast<uint32_t*>(bits) + (height - 1 - y) * width; };
  SetBkColor(dc_, RGB(255, 0, 0));  // red: the pixel's third byte
  // Baseline at y = 20, right edge at x = 30: the opaque cell spans rows
  // 6 .. 22 and ends at column 29.
  SetTextAlign(dc_, TA_BASELINE | TA_RIGHT);
  ASSERT_TRUE(ExtTextOutA(dc_, 30, 20, 0, nullptr, "x", 1, nullptr));
  EXPECT_EQ(row(6)[29], 0x00FF0000u);
  EXPECT_EQ(row(22)[22], 0x00FF0000u);
  EXPECT_EQ(row(5)[29], 0u);
  EXPECT_EQ(row(23)[29], 0u);
  EXPECT_EQ(row(10)[30], 0u);
  EXPECT_EQ(row(10)[21], 0u);
  // ETO_OPAQUE | ETO_CLIPPED with a rectangle fills it and draws nothing
  // outside it.
  SetTextAlign(dc_, TA_TOP | TA_LEFT);
  SetBkColor(dc_, RGB(0, 255, 0));
  RECT r{0, 30, 4, 34};
  ASSERT_TRUE(ExtTextOutA(dc_, 0, 32, ETO_OPAQUE | ETO_CLIPPED, &r, "WW", 2, nullptr));
  EXPECT_EQ(row(30)[0], 0x0000FF00u);  // above the cell, inside the rectangle
  for (int y = 24; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (x >= 4 || y < 30 || y >= 34) {
        EXPECT_EQ(row(y)[x], 0u) << x << "," << y;
      }
  // Drawing far off the bitmap is clipped, not a crash.
  EXPECT_TRUE(ExtTextOutA(dc_, INT_MIN, INT_MAX, 0, nullptr, "WWW", 3, nullptr));
  EXPECT_TRUE(ExtTextOutA(dc_, -100000, 5, 0, nullptr, "WWW", 3, nullptr));
  SelectObject(dc_, old_bitmap);
  EXPECT_TRUE(DeleteObject(bitmap));
}

TEST(GdiObjects, HandlesAreCheckedAndSelectedObjectsStay) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
  EXPECT_EQ(GetDeviceCaps(nullptr, LOGPIXELSY), 0);
  HFONT font =
      CreateFontA(-10, 0, 0, 0, 700, 0, 0, 0, DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0, "Helvetica");
  ASSERT_NE(font, nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  EXPECT_FALSE(DeleteObject(font)) << "a selected font stays";
  EXPECT_FALSE(DeleteObject(old)) << "stock objects stay";
  SelectObject(dc, old);
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_FALSE(DeleteObject(font)) << "a deleted handle is stale";
  EXPECT_EQ(SelectObject(dc, font), nullptr);
  EXPECT_EQ(SetTextColor(reinterpret_cast<HDC>(font), 0), CLR_INVALID);

  // Bad DIB headers.
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -4, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biWidth = 0;
  EXPECT_EQ(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  info.bmiHeader.biWidth = 100000;
  EXPECT_EQ(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);

  // A bitmap lives in one DC at a time.
  info.bmiHeader.biWidth = 4;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  HDC other = CreateCompatibleDC(dc);
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
  EXPECT_EQ(SelectObject(other, bitmap), nullptr);
  EXPECT_TRUE(DeleteDC(dc));  // releases the bitmap
  EXPECT_NE(SelectObject(other, bitmap), nullptr);
  (void)old_bitmap;
  EXPECT_TRUE(DeleteDC(other));
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(GetMapMode(dc), 0);
}

TEST(GdiObjects, LongFaceNamesAndOddHeights) {
  const std::string long_name(100, 'Q');
  for (int height : {0, 1, -1, 16, -3000, INT_MIN, INT_MAX}) {
    HFONT font =
        CreateFontA(height, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, NONANTIALIASED_QUALITY, 0, long_name.c_str());
    ASSERT_NE(font, nullptr) << height;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size;
    EXPECT_TRUE(GetTextExtentPoint32A(dc, "Ag", 2, &size));
    EXPECT_GT(size.cy, 0);
    SelectObject(dc, old);
    DeleteDC(dc);
    EXPECT_TRUE(DeleteObject(font));
  }
  EXPECT_NE(CreateFontA(-12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, nullptr), nullptr);
}

TEST(GdiMulDiv, RoundsToNearestWithHalvesAwayFromZero) {
  struct Case {
    int a, b, c, result;
  };
  const Case cases[] = {
      {12, 96, 72, 16},
      {10, 96, 72, 13},
      {50, 96, 72, 67},
      {1, 1, 2, 1},
      {-1, 1, 2, -1},
      {3, 1, 2, 2},
      {-3, 1, 2, -2},
      {5, 1, -2, -3},
      {1, 1, 3, 0},
      {2, 1, 3, 1},
      {-2, 1, 3, -1},
      {7, 7, 0, -1},
      {INT_MAX, 2, 1, -1},
      {INT_MAX, 2, 2, INT_MAX},
      {INT_MIN, 1, 1, INT_MIN},
      {INT_MIN, -1, 1, -1},
      {65536, 65536, 65536, 65536},
  };
  for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.result) << c.a << "*" << c.b << "/" << c.c;
}

}  // namespace
