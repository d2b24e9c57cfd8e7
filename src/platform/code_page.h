// The GUI's code page, Windows-1252, and its conversions to and from UTF-8.
//
// The program's text is 8-bit: the text box, the fonts, tab titles, node
// names and file names hold Windows-1252 bytes, as the system calls the
// program is written against take them. Everything around it speaks UTF-8
// (file names on disk, the command line, the file chooser, typed text, the
// window title, documents as editors write them), so the layer converts at
// its edges: what goes out becomes UTF-8, what comes in becomes code-page
// bytes.
//
// Every byte has a character. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 control characters of the
// same numbers, as Windows' own conversion maps them, so any byte string
// goes to UTF-8 and comes back unchanged. The other way a character outside
// the code page has no byte: the strict conversion refuses the whole text
// instead of putting a "?" in its place, since a name with a stand-in
// character could name another file.
//
//   std::string name;
//   switch (platform::utf8_to_code_page(argv[1], &name)) {
//     case platform::TextConversion::kConverted: ...          // name holds it
//     case platform::TextConversion::kOutsideCodePage: ...    // say why
//     case platform::TextConversion::kNotUtf8: ...            // bytes kept, or say why
//   }
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace platform {

// The character (Unicode code point) of a code-page byte.
uint32_t code_page_character(unsigned char byte);
// The code-page byte of a character, or -1 when the code page has none.
int code_page_byte(uint32_t character);
// True for the five bytes the code page leaves undefined: they stand for
// C1 controls, no letter to draw or show.
bool is_code_page_hole(unsigned char byte);

// Code-page text as UTF-8; never fails.
std::string code_page_to_utf8(std::string_view text);

enum class TextConversion {
  kConverted,        // every character has a byte; out holds the text
  kNotUtf8,          // the bytes are not UTF-8 (invalid, overlong, truncated); out untouched
  kOutsideCodePage,  // UTF-8, but a character has no byte in the code page; out untouched
};
// UTF-8 text as code-page bytes, all or nothing. Invalid UTF-8 is
// reported before a character outside the code page.
TextConversion utf8_to_code_page(std::string_view text, std::string* out);

// UTF-8 typed text as code-page bytes, keeping what converts: characters
// outside the code page, the C1 controls and invalid or truncated sequences
// are dropped (a keystroke that makes nothing types nothing).
std::string utf8_to_ansi(const char* text);

// A name the code page cannot hold, for showing only: "?" for each
// character without a byte and for each byte that is not UTF-8. Never for
// opening: "?" is a valid letter of file names here.
std::string code_page_stand_in(std::string_view utf8);

// The system's words for a text that has no code-page form (the text of
// ERROR_NO_UNICODE_TRANSLATION, without its line end).
extern const char kNoCodePageMapping[];

}  // namespace platform
