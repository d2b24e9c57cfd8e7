/*
 * Converts text between Windows-1252 bytes and UTF-8. code_page_byte is the single reverse mapping
 * that the three UTF-8-to-byte conversions share. utf8_to_code_page converts all or nothing,
 * utf8_to_ansi drops what has no byte, and code_page_stand_in writes "?" in its place. Each of
 * them walks the text with decode and advances by the decoded length.
 */
#include "platform/code_page.h"

namespace platform {
namespace {
// One character of UTF-8 at text[i] (length 0: not a valid sequence).
using Decoded = Utf8Char;
Decoded decode(std::string_view text, size_t i) { return utf8_decode(text, i); }
}  // namespace

const char kNoCodePageMapping[] = "No mapping for the Unicode character exists in the target multi-byte code page.";

uint32_t code_page_character(unsigned char byte) { return windows_1252_character(byte); }

bool is_code_page_hole(unsigned char byte) {
  const uint32_t character = code_page_character(byte);
  // A byte counts as a hole when its character falls in the C1 range 0x80–0x9F.
  return character >= 0x80 && character < 0xA0;
}

int code_page_byte(uint32_t character) {
  // For characters below 0x80 and from 0xA0 to 0xFF, the byte equals the character; for example,
  // 0xE9 returns 0xE9. Only the other characters search the 32 bytes from 0x80 to 0x9F.
  if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) return static_cast<int>(character);
  for (int byte = 0x80; byte < 0xA0; ++byte)
    if (windows_1252_character(static_cast<unsigned char>(byte)) == character) return byte;
  return -1;
}

std::string code_page_to_utf8(std::string_view text) { return windows_1252_to_utf8(text); }

TextConversion utf8_to_code_page(std::string_view text, std::string* out) {
  std::string converted;
  converted.reserve(text.size());
  bool outside = false;
  for (size_t i = 0; i < text.size();) {
    const Decoded d = decode(text, i);
    // Returning here, before the check at 485, makes invalid UTF-8 win even when an unmappable
    // character came earlier.
    if (d.length == 0) return TextConversion::kNotUtf8;
    const int byte = code_page_byte(d.character);
    // Scanning goes on after an unmappable character, so a later invalid sequence still yields
    // kNotUtf8.
    if (byte < 0) outside = true;
    else converted += static_cast<char>(byte);
    i += d.length;
  }
  if (outside) return TextConversion::kOutsideCodePage;
  // out is written only on success, and it may be null to test convertibility alone.
  if (out) *out = std::move(converted);
  return TextConversion::kConverted;
}

std::string utf8_to_ansi(const char* text) {
  std::string out;
  if (!text) return out;
  const std::string_view view(text);
  for (size_t i = 0; i < view.size();) {
    const Decoded d = decode(view, i);
    if (d.length == 0) {
      // A bad lead skips itself; a cut sequence skips what it had, so its
      // continuation bytes are not read as stray ones.
      size_t skip = 1;
      // Skipping stops at a non-continuation byte, at the end of the text, or after 4 bytes. For
      // E2 82 'A', i advances 2 and 'A' is kept.
      while (i + skip < view.size() && (static_cast<unsigned char>(view[i + skip]) & 0xC0) == 0x80 && skip < 4)
        ++skip;
      i += skip;
      continue;
    }
    // The C1 controls (the code page's holes among them) are not text.
    const bool control = d.character >= 0x80 && d.character < 0xA0;
    // Hole characters can have a byte, yet the control test drops them.
    if (const int byte = code_page_byte(d.character); byte >= 0 && !control) out += static_cast<char>(byte);
    i += d.length;
  }
  return out;
}

std::string code_page_stand_in(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const Decoded d = decode(utf8, i);
    // An invalid byte gives -1, so it becomes one "?" and the walk advances one byte.
    const int byte = d.length ? code_page_byte(d.character) : -1;
    out += byte >= 0 ? static_cast<char>(byte) : '?';
    i += d.length ? d.length : 1;
  }
  return out;
}

}  // namespace platform
