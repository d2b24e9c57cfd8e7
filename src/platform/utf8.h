// UTF-8, the program's text, and Windows-1252, the text of older documents.
//
// Every text the program holds is UTF-8, as for a Windows program whose
// active code page is UTF-8: names pass unchanged between the disk, the
// command line, the dialogs, typed text and documents. What has to know
// characters (the font, the text box, the document readers, the log) walks
// the bytes with the functions here.
//
// A text need not be valid UTF-8 (a file name on disk is any bytes). The
// walk treats each byte that does not start a whole, shortest, valid
// sequence as a character of its own, so a caret never stands inside a
// valid character and a font draws one placeholder per bad byte.
//
//   for (size_t i = 0; i < text.size(); i = platform::utf8_next(text, i)) {
//     const platform::Utf8Char c = platform::utf8_decode(text, i);
//     if (c.length == 0) draw_placeholder(); else draw(c.character);
//   }
//
// Windows-1252 stays only to read older documents, which were written in
// that code page: windows_1252_to_utf8 converts their text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The character at text[i]: its code point and byte length, or a length of
// 0 when the bytes there are not a whole, shortest, valid sequence (a stray
// continuation byte, a lead without its continuations, an overlong form, a
// surrogate, past U+10FFFF) or i is past the end.
struct Utf8Char {
  uint32_t character;
  size_t length;
};
Utf8Char utf8_decode(std::string_view text, size_t i);
// The length of the valid sequence at text[i], or 0 (as utf8_decode).
size_t utf8_sequence_length(std::string_view text, size_t i);
// Where the character after the one at i starts: past a valid sequence, or
// one byte on from a byte that starts none. text.size() at the end.
size_t utf8_next(std::string_view text, size_t i);
// Where the character that ends at i starts (the inverse of utf8_next); 0
// at the start.
size_t utf8_previous(std::string_view text, size_t i);
// The number of characters (as utf8_next counts them).
size_t utf8_length(std::string_view text);
// The byte offset of character n (text.size() when the text is shorter).
size_t utf8_offset(std::string_view text, size_t n);
// True when the whole text is valid UTF-8 (an empty one is).
bool is_valid_utf8(std::string_view text);
// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, uint32_t character);
// True for the control characters, which are no text: the C0 controls,
// DEL and the C1 controls (U+0080 to U+009F).
constexpr bool is_control_character(uint32_t character) {
  return character < 0x20 || (character >= 0x7F && character < 0xA0);
}

// Windows-1252: the character of a byte. The five bytes the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 controls
// of the same numbers, as Windows' own conversion maps them.
uint32_t windows_1252_character(unsigned char byte);
// Windows-1252 text as UTF-8; never fails.
std::string windows_1252_to_utf8(std::string_view text);
// The byte of a character in Windows-1252 (the inverse of
// windows_1252_character), or -1 when the code page has none for it.
int windows_1252_byte(uint32_t character);
// The text with each byte that starts no UTF-8 character written as the
// UTF-8 of its Windows-1252 character, the rest as it is: what a document
// holds of a name that is not UTF-8 (a file name on disk is any bytes).
std::string utf8_from_any_bytes(std::string_view text);

}  // namespace platform
