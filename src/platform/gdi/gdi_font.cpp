// Fonts behind the GDI stand-in.
//
// Sections: the font configuration (fontconfig, loaded once); the FreeType
// library; FontFace (metrics, advances, coverage).
#include "platform/gdi/gdi_font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/win32/debug_output.h"
#include "platform/program_data.h"

namespace platform {
namespace {

// ---------------------------------------------------------------------------
// The font configuration. Built on first use and kept for the life of the
// process (fontconfig and the faces refer to it).

std::mutex g_config_mutex;
// The process-wide configuration. It is set at most once to a non-null value, never destroyed, and
// only touched under g_config_mutex.
FcConfig* g_config = nullptr;
// The project configuration file that loaded. It stays empty while the system's configuration
// serves instead.
std::string g_config_path;

// The caller must hold g_config_mutex. The first successful call caches its result and later calls
// return it. The project file is tried first and the system default is the fallback. If the
// fallback also yields null, g_config stays null, so the next call tries the whole sequence again.
FcConfig* config_locked() {
  if (g_config) return g_config;
  // Beside the executable when the build was installed or copied, else in
  // the source tree while the program runs from its build tree; "" when the
  // program has no data.
  std::string path = find_program_data("fonts.conf");
  // A non-empty HALVREN_FONTS_CONF overrides the path found beside the program or in the source
  // tree.
  if (const char* env = std::getenv("HALVREN_FONTS_CONF"); env && *env) path = env;
  FcConfig* config = FcConfigCreate();
  // Parsing and building the font list must both succeed before the project configuration is
  // adopted.
  if (config && FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(path.c_str()), FcFalse) &&
      FcConfigBuildFonts(config)) {
    g_config = config;
    g_config_path = path;
    return g_config;
  }
  // The partly built configuration is released before the fallback replaces it.
  if (config) FcConfigDestroy(config);
  const std::string named = path.empty() ? "fonts.conf beside the program" : "\"" + path + "\"";
  OutputDebugStringA(("GDI: font configuration " + named +
                      " not found; using the system's fonts, text metrics will differ\n")
                         .c_str());
  g_config = FcInitLoadConfigAndFonts();
  g_config_path.clear();
  return g_config;
}

// ---------------------------------------------------------------------------
// The FreeType library, made once and kept.

std::mutex g_freetype_mutex;
// The library is made lazily by a function-local static, which C++ initialises once. It is null if
// FreeType fails to start, and it is never freed. Callers hold g_freetype_mutex around opening and
// closing faces.
FT_Library freetype() {
  static FT_Library library = [] {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
    return lib;
  }();
  return library;
}

// Computes units × ppem / units_per_em with a 64-bit product, rounding halves away from zero. For
// example, 1854 × 16 / 2048 = 14.48 gives 14, and -434 × 16 / 2048 = -3.39 gives -3.
int scale_round(int units, int ppem, int units_per_em) {
  if (units_per_em <= 0) return 0;
  const int64_t n = int64_t(units) * ppem;
  return int((n >= 0 ? n + units_per_em / 2 : n - units_per_em / 2) / units_per_em);
}

}  // namespace

// The pattern carries the family (when one is given), weight, slant and a scalable-only
// requirement. The configuration's rules and then the defaults are applied before FcFontMatch
// picks the best font. out is written only on success.
bool resolve_font_file(const char* face, int weight, bool italic, FontFile* out) {
  std::lock_guard<std::mutex> lock(g_config_mutex);
  FcConfig* config = config_locked();
  if (!config) return false;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  if (face && *face) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face));
  // The weight is on the GDI/OpenType scale: 0 or less becomes 400, and anything over 1000 is
  // clamped to 1000 before conversion to fontconfig's scale.
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight > 0 ? std::min(weight, 1000) : 400));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;
  FcChar8* file = nullptr;
  FcChar8* family = nullptr;
  int index = 0;
  // A match without a file name fails the call and leaves out unchanged. The index and family have
  // fallbacks of 0 and "".
  bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
  if (ok) {
    // The strings point into match, so they are copied before FcPatternDestroy releases it.
    out->path = reinterpret_cast<const char*>(file);
    out->index = FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch ? index : 0;
    out->family = FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family
                      ? reinterpret_cast<const char*>(family)
                      : "";
  }
  FcPatternDestroy(match);
  return ok;
}

// The configuration is loaded first, so the path reports what actually serves, not what was merely
// requested.
std::string font_config_path() {
  std::lock_guard<std::mutex> lock(g_config_mutex);
  config_locked();
  return g_config_path;
}

// ---------------------------------------------------------------------------
// FontFace.

struct FontFace::Impl {
  // The FreeType face is kept behind Impl, so the header needs no FreeType types.
  FT_Face face = nullptr;
};

// Steps: resolve the file, open the face under the FreeType lock, select the Unicode charmap, turn
// the GDI height into a pixel em size, set it, then scale the metrics. Each failure returns null.
std::unique_ptr<FontFace> FontFace::create(const char* face, int height, int weight, bool italic,
                                           bool antialiased) {
  FontFile file;
  if (!resolve_font_file(face, weight, italic, &file)) return nullptr;
  std::unique_ptr<FontFace> font(new FontFace);
  font->impl_ = std::make_unique<Impl>();
  font->file_ = file;
  font->antialiased_ = antialiased;
  {
    std::lock_guard<std::mutex> lock(g_freetype_mutex);
    FT_Library lib = freetype();
    // On failure, font is destroyed with a null face, so the destructor skips FT_Done_Face.
    if (!lib || FT_New_Face(lib, file.path.c_str(), file.index, &font->impl_->face) != 0) return nullptr;
  }
  FT_Face ft = font->impl_->face;
  FT_Select_Charmap(ft, FT_ENCODING_UNICODE);
  // A face reporting no units per em is scaled as if it had 2048.
  const int upem = ft->units_per_EM > 0 ? ft->units_per_EM : 2048;
  int win_ascent = ft->ascender, win_descent = -ft->descender, average = 0;
  // The OS/2 Windows ascent, descent and average width are used when the table exists and its
  // version is not 0xFFFF. Otherwise FreeType's ascender and descender are used, with an average
  // width of 0.
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
    win_ascent = os2->usWinAscent;
    win_descent = os2->usWinDescent;
    average = os2->xAvgCharWidth;
  }
  int ppem;
  if (height < 0) {
    // Negating INT32_MIN would overflow, so that value goes straight to the largest size.
    ppem = height == INT32_MIN ? 2048 : -height;
  } else if (height > 0) {
    // A cell height is converted to an em size. For example, height 20 with 2048 units per em and
    // Windows ascent 1854 plus descent 434 (2288) gives 40960 / 2288 = 17.9, rounded to 18 pixels.
    ppem = scale_round(height, upem, std::max(1, win_ascent + win_descent));
  } else {
    ppem = 16;
  }
  // The em size is limited to 1..2048 pixels, whichever branch produced it.
  ppem = std::clamp(ppem, 1, 2048);
  if (FT_Set_Pixel_Sizes(ft, 0, FT_UInt(ppem)) != 0) return nullptr;
  font->ppem_ = ppem;
  // The metrics use the same rounding as the em size, so the cell height is the sum of two
  // separately rounded values.
  font->ascent_ = scale_round(win_ascent, ppem, upem);
  font->descent_ = scale_round(win_descent, ppem, upem);
  font->average_width_ = scale_round(average, ppem, upem);
  font->max_width_ = scale_round(ft->max_advance_width, ppem, upem);
  return font;
}

FontFace::~FontFace() {
  if (impl_ && impl_->face) {
    std::lock_guard<std::mutex> lock(g_freetype_mutex);
    FT_Done_Face(impl_->face);
  }
}

// The result depends on the Unicode charmap selected in create.
unsigned FontFace::glyph_index(uint32_t c) { return FT_Get_Char_Index(impl_->face, c); }

// The glyph is loaded with the same hinting target as render, so advances match the drawn glyphs.
// The advance is 26.6 fixed point, rounded by adding 32 and then shifting: 600 (9.375 px) gives 9.
// A failed load yields 0, and for characters below 256 that 0 is cached too.
int FontFace::advance(uint32_t c) {
  if (c < 256 && advance_known_[c]) return advances_[c];
  int result = 0;
  const FT_Int32 flags = FT_LOAD_DEFAULT | (antialiased_ ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO);
  if (FT_Load_Glyph(impl_->face, glyph_index(c), flags) == 0)
    result = int((impl_->face->glyph->advance.x + 32) >> 6);
  if (c < 256) {
    advances_[c] = result;
    advance_known_[c] = true;
  }
  return result;
}

// The glyph's FreeType bitmap is converted into one byte per pixel, top row first. out is reset
// first, so a false return leaves it empty.
bool FontFace::render(uint32_t c, GlyphCoverage* out) {
  *out = GlyphCoverage{};
  const FT_Int32 flags = FT_LOAD_DEFAULT | (antialiased_ ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO);
  FT_Face ft = impl_->face;
  if (FT_Load_Glyph(ft, glyph_index(c), flags) != 0) return false;
  if (FT_Render_Glyph(ft->glyph, antialiased_ ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0)
    return false;
  const FT_Bitmap& bitmap = ft->glyph->bitmap;
  out->left = ft->glyph->bitmap_left;
  out->top = ft->glyph->bitmap_top;
  out->width = int(bitmap.width);
  out->rows = int(bitmap.rows);
  out->coverage.assign(size_t(out->width) * size_t(out->rows), 0);
  // A glyph without a buffer, such as a space, keeps its dimensions with all-zero coverage.
  if (!bitmap.buffer) return true;
  const int pitch = bitmap.pitch;
  for (int y = 0; y < out->rows; ++y) {
    // A negative pitch means the rows run upwards from the buffer's end.
    const unsigned char* row = pitch >= 0 ? bitmap.buffer + size_t(y) * size_t(pitch)
                                          : bitmap.buffer + size_t(out->rows - 1 - y) * size_t(-pitch);
    for (int x = 0; x < out->width; ++x) {
      uint8_t v;
      if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        // Mono bitmaps pack 8 pixels per byte, most significant bit first. Each pixel becomes
        // fully covered or empty.
        v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      } else if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
        // Grey bitmaps with fewer levels are stretched to 0..255. For example, with 16 levels, 15
        // becomes 255 and 8 becomes 136.
        v = bitmap.num_grays == 256 || bitmap.num_grays == 0
                ? row[x]
                : uint8_t(std::min(255, row[x] * 255 / std::max(1, bitmap.num_grays - 1)));
      } else {
        // Any other pixel mode contributes no coverage.
        v = 0;
      }
      out->coverage[size_t(y) * size_t(out->width) + size_t(x)] = v;
    }
  }
  return true;
}

}  // namespace platform
