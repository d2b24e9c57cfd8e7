/*
 * Decodes, walks and validates UTF-8 and converts between Windows-1252 and Unicode. Every walker
 * rests on utf8_decode, whose length is 0 for any bad or truncated sequence; the walkers step over
 * such a byte alone, so they always advance and never split a valid character.
 */
#include "platform/utf8.h"

namespace platform {
namespace {
// The characters of the bytes 0x80..0x9F; the undefined bytes keep their
// own numbers (the C1 controls).
constexpr uint16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

// Returns the code point and byte count of the sequence at i, or {0, 0} past the end, on a stray
// continuation byte or on a malformed sequence.
Utf8Char utf8_decode(std::string_view text, size_t i) {
  if (i >= text.size()) return {0, 0};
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
  // Rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80), values past U+10FFFF and
  // surrogate halves, so each code point has only one accepted encoding.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
  return {c, length};
}

size_t utf8_sequence_length(std::string_view text, size_t i) { return utf8_decode(text, i).length; }

// A bad byte counts as one step, so a loop over utf8_next ends even on arbitrary bytes.
size_t utf8_next(std::string_view text, size_t i) {
  if (i >= text.size()) return text.size();
  const size_t length = utf8_sequence_length(text, i);
  return i + (length ? length : 1);
}

size_t utf8_previous(std::string_view text, size_t i) {
  if (i == 0) return 0;
  if (i > text.size()) i = text.size();
  // A valid sequence is at most four bytes: the character ending at i is
  // the longest one that starts within them and ends exactly there, else
  // the single byte before i.
  for (size_t back = 4; back >= 2; --back) {
    if (back > i) continue;
    // A continuation byte has length 0, so only a lead byte exactly back bytes before i can match
    // here.
    if (utf8_sequence_length(text, i - back) == back) return i - back;
  }
  return i - 1;
}

size_t utf8_length(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i = utf8_next(text, i)) ++n;
  return n;
}

// When n exceeds the character count this stops at text.size() and never goes past it.
size_t utf8_offset(std::string_view text, size_t n) {
  size_t i = 0;
  while (n > 0 && i < text.size()) i = utf8_next(text, i), --n;
  return i;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Picks the shortest form by range: 0xE9 gives C3 A9, and 0x4E2D gives E4 B8 AD.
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

uint32_t windows_1252_character(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte;
}

std::string windows_1252_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) append_utf8(out, windows_1252_character(static_cast<unsigned char>(c)));
  return out;
}

// The inverse of windows_1252_character: ASCII and 0xA0..0xFF map to themselves, the rest by a
// linear search of kHigh, and -1 when no byte encodes the character.
int windows_1252_byte(uint32_t character) {
  if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) return static_cast<int>(character);
  for (int i = 0; i < 0x20; ++i)
    if (kHigh[i] == character) return 0x80 + i;
  return -1;
}

// Keeps each valid UTF-8 sequence as it stands and reads every other byte as Windows-1252, so text
// mixing both encodings comes out as valid UTF-8.
std::string utf8_from_any_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8_sequence_length(text, i);
    if (length == 0) {
      append_utf8(out, windows_1252_character(static_cast<unsigned char>(text[i])));
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace platform
