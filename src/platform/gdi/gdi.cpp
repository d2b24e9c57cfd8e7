// GDI stand-in.
//
// Sections: object records and the handle table; device contexts; fonts
// and bitmaps; measuring; drawing text; MulDiv.
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/gdi/gdi_font.h"
#include "platform/utf8.h"

namespace {

// ---------------------------------------------------------------------------
// Object records and the handle table. A handle is the address of its
// record; every call looks it up in the table of live records first.

enum class Kind { dc, font, bitmap };

// Base of every record; a handle is a pointer to one. stock marks the shared records made on first
// use, which DeleteDC and DeleteObject refuse to destroy.
struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool stock = false;
};

struct Font : Object {
  Font() : Object(Kind::font) {}
  LOGFONTA log{};
  std::unique_ptr<platform::FontFace> face;
  // Counts the device contexts holding this font. DeleteObject refuses a font while the count is
  // above zero, and DeleteDC and SelectObject lower it when a context lets the font go.
  int selections = 0;  // DCs it is selected into
};

struct Bitmap : Object {
  Bitmap() : Object(Kind::bitmap) {}
  ~Bitmap() override { std::free(bits); }
  int width = 0;
  int height = 0;
  bool top_down = false;
  // Bytes per row: width * 4, with no padding. Rows are bottom-up unless top_down is set.
  size_t stride = 0;
  uint8_t* bits = nullptr;  // null for the stock bitmap: nothing to draw on
  // The one context a non-stock bitmap is selected into. SelectObject refuses to put it into a
  // second context, and DeleteObject refuses it while this is set. It stays null for the stock
  // bitmap, which many contexts share.
  Object* selected_in = nullptr;
};

struct Dc : Object {
  Dc() : Object(Kind::dc) {}
  Font* font = nullptr;
  Bitmap* bitmap = nullptr;
  // A new or compatible context starts with black text on an opaque white background, aligned
  // top-left.
  COLORREF text_colour = RGB(0, 0, 0);
  COLORREF bk_colour = RGB(255, 255, 255);
  int bk_mode = OPAQUE;
  UINT align = TA_TOP | TA_LEFT;
  int map_mode = MM_TEXT;
};

// Guards the live set and every field of every record. Each exported call that reads or changes
// them holds it for the whole call.
std::mutex g_mutex;
std::unordered_set<Object*>& live() {
  // Never deleted, so the set is still there for any call made while statics are being destroyed
  // at exit.
  static auto* objects = new std::unordered_set<Object*>;  // kept for the life of the process
  return *objects;
}

template <class T>
T* lookup(const void* handle, Kind kind) {
  auto* object = static_cast<Object*>(const_cast<void*>(handle));
  // The address is checked against the live set before kind is read. A stale or foreign pointer
  // gives null and is never dereferenced, as does a live record of another kind, such as a DC
  // passed as a font.
  if (!handle || !live().count(object) || object->kind != kind) return nullptr;
  return static_cast<T*>(object);
}

Dc* find_dc(HDC dc) { return lookup<Dc>(dc, Kind::dc); }

// The characters of an "A" call's count bytes, as Windows reads them under
// the UTF-8 code page: f(character, first byte, byte count) for each whole
// valid sequence, and (U+FFFD, byte, 1) for each byte that starts none.
template <class F>
void for_each_character(LPCSTR text, size_t count, F&& f) {
  const std::string_view bytes(text, count);
  for (size_t i = 0; i < bytes.size();) {
    const platform::Utf8Char c = platform::utf8_decode(bytes, i);
    // An invalid byte has length 0 here. It is reported as one byte of U+FFFD, so the loop always
    // moves on. "a\xFF" gives ('a', 0, 1), then (U+FFFD, 1, 1).
    const size_t length = c.length ? c.length : 1;
    f(c.length ? c.character : 0xFFFDu, i, length);
    i += length;
  }
}

template <class T>
T* add(std::unique_ptr<T> object) {
  // Ownership moves to the live set. Only destroy deletes the record, after removing it from the
  // set.
  T* raw = object.release();
  live().insert(raw);
  return raw;
}

void destroy(Object* object) {
  live().erase(object);
  delete object;
}

// Stock objects, made on first use and never deleted.
Font* stock_font() {
  static Font* font = [] {
    auto f = std::make_unique<Font>();
    f->stock = true;
    f->log.lfHeight = -16;
    f->log.lfWeight = FW_NORMAL;
    std::strcpy(f->log.lfFaceName, "System");
    f->face = platform::FontFace::create("System", -16, FW_NORMAL, false, true);
    return add(std::move(f));
  }();
  // The record is registered even when the face could not be made. Callers then get null, and
  // CreateCompatibleDC fails as a result.
  return font->face ? font : nullptr;
}

Bitmap* stock_bitmap() {
  // Width and height are 1 but bits are null. A context on this bitmap clips every drawing to
  // nothing.
  static Bitmap* bitmap = [] {
    auto b = std::make_unique<Bitmap>();
    b->stock = true;
    b->width = b->height = 1;
    return add(std::move(b));
  }();
  return bitmap;
}

Dc* screen_dc() {
  static Dc* dc = [] {
    auto d = std::make_unique<Dc>();
    d->stock = true;
    d->bitmap = stock_bitmap();
    d->font = stock_font();
    // The stock font's count is raised like any selection, so the numbers stay matched when
    // another font is later selected into this context.
    if (d->font) ++d->font->selections;
    return add(std::move(d));
  }();
  return dc;
}

}  // namespace

// ---------------------------------------------------------------------------
// Device contexts.

HDC CreateCompatibleDC(HDC dc) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A null source is allowed. A non-null one must be a live context, though nothing from it is
  // copied.
  if (dc && !find_dc(dc)) return nullptr;
  Font* font = stock_font();
  if (!font) return nullptr;
  auto d = std::make_unique<Dc>();
  d->font = font;
  ++font->selections;
  d->bitmap = stock_bitmap();
  return reinterpret_cast<HDC>(add(std::move(d)));
}

BOOL DeleteDC(HDC handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Dc* dc = find_dc(handle);
  // The shared screen context from GetDC is stock and cannot be deleted.
  if (!dc || dc->stock) return FALSE;
  if (dc->font) --dc->font->selections;
  // Frees the bitmap so DeleteObject will accept it. The stock bitmap never has selected_in set,
  // so this check skips it.
  if (dc->bitmap && dc->bitmap->selected_in == dc) dc->bitmap->selected_in = nullptr;
  destroy(dc);
  return TRUE;
}

HDC GetDC(HWND) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Every window gets the same shared context. ReleaseDC leaves it alive.
  return reinterpret_cast<HDC>(screen_dc());
}

int ReleaseDC(HWND, HDC dc) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return find_dc(dc) ? 1 : 0;
}

int SetMapMode(HDC handle, int mode) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Dc* dc = find_dc(handle);
  // The mode must lie in the range MM_TEXT..MM_ANISOTROPIC. It is only stored and returned by
  // SetMapMode and GetMapMode. 0 means failure, since no valid previous mode is 0.
  if (!dc || mode < MM_TEXT || mode > MM_ANISOTROPIC) return 0;
  int previous = dc->map_mode;
  dc->map_mode = mode;
  return previous;
}

int GetMapMode(HDC handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Dc* dc = find_dc(handle);
  return dc ? dc->map_mode : 0;
}

int GetDeviceCaps(HDC handle, int index) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!find_dc(handle)) return 0;
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
      // A fixed 96 dots per inch on both axes, 32-bit colour and one plane. Any other index gives
      // 0.
      return 96;
    case BITSPIXEL:
      return 32;
    case PLANES:
      return 1;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Fonts and bitmaps.

HFONT CreateFontIndirectA(const LOGFONTA* log) {
  if (!log) return nullptr;
  auto font = std::make_unique<Font>();
  font->log = *log;
  // Forces termination whatever the caller's name held, so the face lookup reads at most 31
  // characters.
  font->log.lfFaceName[LF_FACESIZE - 1] = '\0';
  const bool antialiased = log->lfQuality != NONANTIALIASED_QUALITY;
  // Only the name, height, weight (0 read as 400), italic flag and quality reach the face. Other
  // fields are kept in the record and read back by GetTextMetricsA.
  font->face =
      platform::FontFace::create(font->log.lfFaceName, log->lfHeight, log->lfWeight ? log->lfWeight : 400,
                                 log->lfItalic != 0, antialiased);
  // Returns null when no face can be made, before the lock is taken or anything is registered.
  if (!font->face) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  return reinterpret_cast<HFONT>(add(std::move(font)));
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision, DWORD clip_precision,
                  DWORD quality, DWORD pitch_and_family, LPCSTR face) {
  LOGFONTA log{};
  log.lfHeight = height;
  log.lfWidth = width;
  log.lfEscapement = escapement;
  log.lfOrientation = orientation;
  log.lfWeight = weight;
  log.lfItalic = BYTE(italic != 0);
  log.lfUnderline = BYTE(underline != 0);
  log.lfStrikeOut = BYTE(strike_out != 0);
  log.lfCharSet = BYTE(charset);
  log.lfOutPrecision = BYTE(out_precision);
  log.lfClipPrecision = BYTE(clip_precision);
  log.lfQuality = BYTE(quality);
  log.lfPitchAndFamily = BYTE(pitch_and_family);
  if (face) {
    // Longer names are cut to the record's 31 characters, as GDI does.
    std::strncpy(log.lfFaceName, face, LF_FACESIZE - 1);
  }
  return CreateFontIndirectA(&log);
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset) {
  // Cleared first, so the caller sees null on every failure path below.
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS || section || offset) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // Only an uncompressed 32-bit single-plane layout is accepted, the one pixel_at and fill write.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biBitCount != 32 ||
      h.biCompression != BI_RGB)
    return nullptr;
  const int64_t width = h.biWidth, height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
  // A negative height means top-down rows. Each side is capped at 32768, so the buffer is at most
  // 32768 * 4 * 32768 bytes.
  if (width <= 0 || height <= 0 || width > 32768 || height > 32768) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (dc && !find_dc(dc)) return nullptr;
  auto bitmap = std::make_unique<Bitmap>();
  bitmap->width = int(width);
  bitmap->height = int(height);
  bitmap->top_down = h.biHeight < 0;
  bitmap->stride = size_t(width) * 4;
  // calloc zeroes the pixels and checks height * stride for overflow.
  bitmap->bits = static_cast<uint8_t*>(std::calloc(size_t(height), bitmap->stride));
  if (!bitmap->bits) return nullptr;
  if (bits) *bits = bitmap->bits;
  return reinterpret_cast<HBITMAP>(add(std::move(bitmap)));
}

HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Dc* dc = find_dc(handle);
  if (!dc) return nullptr;
  // A font is always accepted. The previous font is returned (null if there was none) and the
  // counts move from it to the new one.
  if (Font* font = lookup<Font>(object, Kind::font)) {
    Font* previous = dc->font;
    if (previous) --previous->selections;
    dc->font = font;
    ++font->selections;
    return reinterpret_cast<HGDIOBJ>(previous);
  }
  if (Bitmap* bitmap = lookup<Bitmap>(object, Kind::bitmap)) {
    // A non-stock bitmap held by another context is refused with null. Selecting it again into the
    // same context is allowed.
    if (!bitmap->stock && bitmap->selected_in && bitmap->selected_in != dc) return nullptr;
    Bitmap* previous = dc->bitmap;
    if (previous && previous->selected_in == dc) previous->selected_in = nullptr;
    dc->bitmap = bitmap;
    if (!bitmap->stock) bitmap->selected_in = dc;
    return reinterpret_cast<HGDIOBJ>(previous);
  }
  // Null both for a handle that is not live and for a DC handle.
  return nullptr;
}

BOOL DeleteObject(HGDIOBJ handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (Font* font = lookup<Font>(handle, Kind::font)) {
    if (font->stock || font->selections > 0) return FALSE;
    destroy(font);
    return TRUE;
  }
  if (Bitmap* bitmap = lookup<Bitmap>(handle, Kind::bitmap)) {
    if (bitmap->stock || bitmap->selected_in) return FALSE;
    destroy(bitmap);
    return TRUE;
  }
  return FALSE;
}

// ---------------------------------------------------------------------------
// Colours, modes and measuring.

COLORREF SetTextColor(HDC handle, COLORREF colour) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Dc* dc = find_dc(handle);
  if (!dc) return CLR_INVALID;
  // Only the low 24 bits are kept, so the stored colour always has a zero top byte.
  return std::exchange(dc->text_colour, colour & 0x00FFFFFF);
}

COLORREF GetTextColor(HDC handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Dc* dc = find_dc(handle);
  return dc ? dc->text_colour : CLR_INVALID;
}

COLORREF SetBkColor(HDC handle, COLORREF colour) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Dc* dc = find_dc(handle);
  if (!dc) return CLR_INVALID;
  return std::exchange(dc->bk_colour, colour & 0x00FFFFFF);
}

COLORREF GetBkColor(HDC handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Dc* dc = find_dc(handle);
  return dc ? dc->bk_colour : CLR_INVALID;
}

int SetBkMode(HDC handle, int mode) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Dc* dc = find_dc(handle);
  // A mode other than OPAQUE or TRANSPARENT is refused with 0, and the stored mode is left as it
  // was.
  if (!dc || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
  return std::exchange(dc->bk_mode, mode);
}

UINT SetTextAlign(HDC handle, UINT align) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Dc* dc = find_dc(handle);
  if (!dc) return GDI_ERROR;
  return std::exchange(dc->align, align);
}

UINT GetTextAlign(HDC handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Dc* dc = find_dc(handle);
  return dc ? dc->align : GDI_ERROR;
}

BOOL GetTextExtentPoint32A(HDC handle, LPCSTR text, int count, SIZE* size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Dc* dc = find_dc(handle);
  if (!dc || !dc->font || !size || count < 0 || (count > 0 && !text)) return FALSE;
  // Widths are summed in 64 bits and capped at INT32_MAX, so a long run cannot wrap. cy is the
  // cell height even when count is 0.
  int64_t width = 0;
  for_each_character(text, size_t(count),
                     [&](uint32_t c, size_t, size_t) { width += dc->font->face->advance(c); });
  size->cx = LONG(std::min<int64_t>(width, INT32_MAX));
  size->cy = dc->font->face->cell_height();
  return TRUE;
}

BOOL GetTextMetricsA(HDC handle, TEXTMETRICA* metrics) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Dc* dc = find_dc(handle);
  if (!dc || !dc->font || !metrics) return FALSE;
  platform::FontFace& face = *dc->font->face;
  const LOGFONTA& log = dc->font->log;
  *metrics = TEXTMETRICA{};
  metrics->tmHeight = face.cell_height();
  metrics->tmAscent = face.ascent();
  metrics->tmDescent = face.descent();
  // The cell height above the em, never negative. A 19-pixel cell on a 16-pixel em gives 3.
  metrics->tmInternalLeading = std::max(0, face.cell_height() - face.em_pixels());
  metrics->tmAveCharWidth = face.average_width();
  metrics->tmMaxCharWidth = face.max_width();
  metrics->tmWeight = log.lfWeight ? log.lfWeight : FW_NORMAL;
  metrics->tmDigitizedAspectX = metrics->tmDigitizedAspectY = 96;
  metrics->tmFirstChar = 0x20;
  metrics->tmLastChar = 0xFF;
  metrics->tmDefaultChar = 0x1F;
  metrics->tmBreakChar = 0x20;
  metrics->tmItalic = log.lfItalic;
  metrics->tmUnderlined = log.lfUnderline;
  metrics->tmStruckOut = log.lfStrikeOut;
  // Variable pitch combined with the vector flag: the face is reported as an outline font.
  metrics->tmPitchAndFamily = BYTE(VARIABLE_PITCH | 0x04);  // TMPF_VECTOR: an outline font
  metrics->tmCharSet = log.lfCharSet;
  return TRUE;
}

DWORD GetGlyphIndicesA(HDC handle, LPCSTR text, int count, WORD* indices, DWORD flags) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Dc* dc = find_dc(handle);
  if (!dc || !dc->font || count < 0 || (count > 0 && (!text || !indices))) return GDI_ERROR;
  // A missing glyph becomes 0xFFFF when the caller asks for marks, otherwise 0.
  const WORD none = (flags & GGI_MARK_NONEXISTING_GLYPHS) ? WORD(0xFFFF) : WORD(0);
  DWORD units = 0;
  for_each_character(text, size_t(count), [&](uint32_t c, size_t, size_t) {
    // A character above U+FFFF fills two entries, as a UTF-16 surrogate pair would. Its sequence
    // is 4 bytes, so no more than count entries are ever written.
    if (c > 0xFFFF) {
      indices[units++] = none;
      indices[units++] = none;
      return;
    }
    const unsigned glyph = dc->font->face->glyph_index(c);
    // Real glyph indices are capped at 0xFFFE, so they never match the 0xFFFF marker.
    indices[units++] = glyph == 0 ? none : WORD(std::min(glyph, 0xFFFEu));
  });
  // The number of WORD entries written. This can be fewer than count when sequences span several
  // bytes.
  return units;
}

// ---------------------------------------------------------------------------
// Drawing text.

namespace {

struct Clip {
  int left, top, right, bottom;  // right and bottom exclusive
  bool empty() const { return left >= right || top >= bottom; }
};

Clip intersect(Clip a, Clip b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

uint8_t* pixel_at(Bitmap& b, int x, int y) {
  // Bottom-up bitmaps store the last row first. With height 10, y = 0 maps to row 9.
  const size_t row = size_t(b.top_down ? y : b.height - 1 - y);
  return b.bits + row * b.stride + size_t(x) * 4;
}

void fill(Bitmap& b, Clip area, COLORREF colour) {
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) {
      uint8_t* p = pixel_at(b, x, y);
      p[0] = GetBValue(colour);
      p[1] = GetGValue(colour);
      p[2] = GetRValue(colour);
      // The fourth byte is always zeroed, in fill and again in the text loop.
      p[3] = 0;
    }
}

uint8_t blend(uint8_t under, uint8_t over, uint8_t coverage) {
  // A rounded linear mix. Coverage 255 gives over, 0 gives under. Mixing 0 and 255 at coverage 128
  // gives (32640 + 127) / 255 = 128.
  return uint8_t((under * (255 - coverage) + over * coverage + 127) / 255);
}

}  // namespace

BOOL ExtTextOutA(HDC handle, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count,
                 const INT* dx) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Dc* dc = find_dc(handle);
  if (!dc || !dc->font || (count > 0 && !text) || count > INT_MAX) return FALSE;
  platform::FontFace& face = *dc->font->face;
  Bitmap& bitmap = *dc->bitmap;
  // Null bits (the stock bitmap) give empty bounds, so every fill and glyph below is clipped away.
  const Clip bounds{0, 0, bitmap.bits ? bitmap.width : 0, bitmap.bits ? bitmap.height : 0};
  Clip clip = bounds;
  if (rect) {
    const Clip box{int(rect->left), int(rect->top), int(rect->right), int(rect->bottom)};
    // ETO_CLIPPED limits the glyphs to rect. ETO_OPAQUE fills rect with the background colour even
    // without clipping, limited only to the bitmap.
    if (options & ETO_CLIPPED) clip = intersect(clip, box);
    if (options & ETO_OPAQUE) fill(bitmap, intersect(bounds, box), dc->bk_colour);
  }

  // Each character with its advance.
  struct Placed {
    uint32_t character;
    int64_t advance;
  };
  std::vector<Placed> characters;
  characters.reserve(count);
  int64_t total = 0;
  for_each_character(text, count, [&](uint32_t c, size_t first, size_t length) {
    int64_t advance = 0;
    // In an "A" call dx has one entry per byte, so a character's advance is the sum of the entries
    // for all its bytes.
    if (dx)
      for (size_t k = first; k < first + length; ++k) advance += dx[k];
    else
      advance = face.advance(c);
    characters.push_back({c, advance});
    total += advance;
  });
  int64_t left = x;
  // Horizontal alignment moves the start so that x names the left edge, the centre or the right
  // end of the whole run. A run 40 wide at x = 100 centred starts at 80.
  switch (dc->align & (TA_CENTER | TA_RIGHT)) {
    case TA_CENTER:
      left -= total / 2;
      break;
    case TA_RIGHT:
      left -= total;
      break;
    default:
      break;
  }
  int64_t top = y;
  // Vertical alignment picks which line y names: the top, the baseline (top moves up by the
  // ascent) or the bottom of the cell. With ascent 13, y = 20 on the baseline gives top 7.
  switch (dc->align & TA_BASELINE) {
    case TA_BASELINE:
      top -= face.ascent();
      break;
    case TA_BOTTOM:
      top -= face.cell_height();
      break;
    default:
      break;
  }
  // Keeps each 64-bit edge inside int range before it becomes a Clip. Off-screen runs then still
  // intersect to an empty area.
  auto to_int = [](int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN / 2, INT_MAX / 2)); };
  // An opaque background covers the whole run's cell, left to left + total, limited by the clip.
  if (dc->bk_mode == OPAQUE)
    fill(bitmap,
         intersect(clip, {to_int(left), to_int(top), to_int(left + total), to_int(top + face.cell_height())}),
         dc->bk_colour);

  const uint8_t colour[3] = {GetBValue(dc->text_colour), GetGValue(dc->text_colour),
                             GetRValue(dc->text_colour)};
  int64_t pen = left;
  const int64_t baseline = top + face.ascent();
  platform::GlyphCoverage glyph;
  for (const Placed& placed : characters) {
    // Glyphs that fail to render, or any glyph when the clip is empty, are skipped. The pen still
    // moves by their advance, so later characters keep their place.
    if (!clip.empty() && face.render(placed.character, &glyph)) {
      // glyph.top is measured up from the baseline, hence the subtraction. Coverage rows are
      // glyph.width bytes apart.
      const int64_t gx = pen + glyph.left, gy = baseline - glyph.top;
      const Clip area =
          intersect(clip, {to_int(gx), to_int(gy), to_int(gx + glyph.width), to_int(gy + glyph.rows)});
      for (int py = area.top; py < area.bottom; ++py) {
        const uint8_t* cov = glyph.coverage.data() + size_t(py - gy) * size_t(glyph.width);
        for (int px = area.left; px < area.right; ++px) {
          const uint8_t a = cov[px - gx];
          // Zero coverage leaves the pixel untouched, including its fourth byte.
          if (!a) continue;
          uint8_t* p = pixel_at(bitmap, px, py);
          for (int k = 0; k < 3; ++k) p[k] = blend(p[k], colour[k], a);
          p[3] = 0;
        }
      }
    }
    pen += placed.advance;
  }
  return TRUE;
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count) {
  // A negative count is refused here, because as a UINT it would become a huge length.
  if (count < 0) return FALSE;
  return ExtTextOutA(dc, x, y, 0, nullptr, text, UINT(count), nullptr);
}

// ---------------------------------------------------------------------------
// MulDiv.

int MulDiv(int a, int b, int c) {
  // Division by zero gives -1, as does a result outside int range below.
  if (c == 0) return -1;
  const int64_t product = int64_t(a) * b;
  int64_t quotient = product / c;
  const int64_t remainder = product % c;
  // The result is rounded to nearest, with halves going away from zero. MulDiv(10, 3, 4): 30 / 4 =
  // 7 remainder 2, and 2 * 2 >= 4, so the result is 8. MulDiv(-10, 3, 4) gives -8.
  if (2 * (remainder < 0 ? -remainder : remainder) >= (c < 0 ? -int64_t(c) : c))
    quotient += ((product < 0) != (c < 0)) ? -1 : 1;
  if (quotient > INT_MAX || quotient < INT_MIN) return -1;
  return int(quotient);
}
