#include "platform/code_page.h"

namespace platform {
namespace {

// The characters of the bytes 0x80..0x9F; the undefined bytes keep their
// own numbers (the C1 controls).
constexpr uint16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// One character of UTF-8 at text[i]: its code point and length, or a length
// of 0 when the bytes there are not a whole, shortest, valid sequence (a
// stray continuation byte, a lead without its continuations, an overlong
// form, a surrogate, past U+10FFFF).
struct Decoded {
  uint32_t character;
  size_t length;
};
Decoded decode(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return {lead, 1};
  size_t length = 0;
  uint32_t c = 0, minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1Fu, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0Fu, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07u, minimum = 0x10000;
  } else {
    return {0, 0};
  }
  if (i + length > text.size()) return {0, 0};
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (next & 0x3Fu);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
  return {c, length};
}

}  // namespace

const char kNoCodePageMapping[] = "No mapping for the Unicode character exists in the target multi-byte code page.";

uint32_t code_page_character(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte;
}

bool is_code_page_hole(unsigned char byte) {
  const uint32_t character = code_page_character(byte);
  return character >= 0x80 && character < 0xA0;
}

size_t utf8_sequence_length(std::string_view text, size_t i) { return i < text.size() ? decode(text, i).length : 0; }

int code_page_byte(uint32_t character) {
  if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) return static_cast<int>(character);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == character) return 0x80 + i;
  return -1;
}

std::string code_page_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) append_utf8(out, code_page_character(static_cast<unsigned char>(c)));
  return out;
}

TextConversion utf8_to_code_page(std::string_view text, std::string* out) {
  std::string converted;
  converted.reserve(text.size());
  bool outside = false;
  for (size_t i = 0; i < text.size();) {
    const Decoded d = decode(text, i);
    if (d.length == 0) return TextConversion::kNotUtf8;
    const int byte = code_page_byte(d.character);
    if (byte < 0) outside = true;
    else converted += static_cast<char>(byte);
    i += d.length;
  }
  if (outside) return TextConversion::kOutsideCodePage;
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
      while (i + skip < view.size() && (static_cast<unsigned char>(view[i + skip]) & 0xC0) == 0x80 && skip < 4)
        ++skip;
      i += skip;
      continue;
    }
    // The C1 controls (the code page's holes among them) are not text.
    const bool control = d.character >= 0x80 && d.character < 0xA0;
    if (const int byte = code_page_byte(d.character); byte >= 0 && !control) out += static_cast<char>(byte);
    i += d.length;
  }
  return out;
}

std::string code_page_stand_in(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const Decoded d = decode(utf8, i);
    const int byte = d.length ? code_page_byte(d.character) : -1;
    out += byte >= 0 ? static_cast<char>(byte) : '?';
    i += d.length ? d.length : 1;
  }
  return out;
}

}  // namespace platform
