// Fonts behind the GDI stand-in: face names resolved through the project's
// own font configuration, and FreeType faces that answer GDI's questions
// (cell metrics, advance widths, glyph coverage).
//
// Face resolution uses a private fontconfig configuration read from
// data/fonts.conf (or the file named by HALVREN_FONTS_CONF), which lists
// only the project's font directories and pins the substitutions, so the
// result does not depend on what else the machine has installed:
// "Helvetica"/"Arial" -> Liberation Sans, "Times"/"Times New Roman" ->
// Liberation Serif, "Courier New" -> Liberation Mono, anything unknown ->
// DejaVu Sans.
//
// Metrics follow GDI for a font requested by em height: the ascent and
// descent are the OS/2 table's Windows ascent and descent scaled to the em
// size and rounded, the cell height is their sum (no line gap), and advance
// widths are whole pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The font file a face name resolves to.
struct FontFile {
  std::string path;
  int index = 0;
  std::string family;  // the family actually chosen
};

// Resolves a GDI face name with a GDI weight (400 regular, 700 bold) and
// slant. False only when no font at all can be found.
bool resolve_font_file(const char* face, int weight, bool italic, FontFile* out);

// The configuration file in use ("" when the project file was not found and
// the system's configuration serves instead).
std::string font_config_path();

// One glyph's coverage bitmap, placed relative to the pen position on the
// baseline: column left, row -top (y grows downwards).
struct GlyphCoverage {
  int left = 0;
  int top = 0;
  int width = 0;
  int rows = 0;
  std::vector<uint8_t> coverage;  // width × rows, 0..255
};

// A face at one pixel size. Not thread-safe by itself: the GDI layer
// serialises every call.
class FontFace {
 public:
  // height as GDI's lfHeight: negative = em height in pixels, positive =
  // cell height, 0 = a default of 16 pixels em. Null when no font loads.
  static std::unique_ptr<FontFace> create(const char* face, int height, int weight, bool italic,
                                          bool antialiased);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  int ascent() const { return ascent_; }
  int descent() const { return descent_; }
  int cell_height() const { return ascent_ + descent_; }
  int em_pixels() const { return ppem_; }
  int average_width() const { return average_width_; }
  int max_width() const { return max_width_; }
  const FontFile& file() const { return file_; }

  // The face's glyph for a character (a code point); 0 when it has none
  // (FreeType's missing glyph, which still draws as the face's box).
  unsigned glyph_index(uint32_t c);
  // Advance width in pixels of a character.
  int advance(uint32_t c);
  // The coverage of a character; false when it cannot be rendered (the
  // character then still advances).
  bool render(uint32_t c, GlyphCoverage* out);

 private:
  FontFace() = default;

  struct Impl;
  std::unique_ptr<Impl> impl_;
  FontFile file_;
  bool antialiased_ = true;
  int ppem_ = 0;
  int ascent_ = 0;
  int descent_ = 0;
  int average_width_ = 0;
  int max_width_ = 0;
  // Advances of the first 256 characters, the ones asked most.
  int advances_[256];
  bool advance_known_[256] = {};
};

}  // namespace platform
