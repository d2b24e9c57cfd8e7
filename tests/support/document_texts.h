// Texts in many scripts for the tests of documents, each as a file stores
// it and as the program holds it once read (UTF-8).
//
// The first rows are UTF-8, as documents are written now: they are stored
// as they are held. The last rows are older documents', written in the
// Windows-1252 code page under a declaration that says UTF-8; the readers
// convert them. Their bytes are no valid UTF-8, else they could not be told
// from it.
#pragma once

#include <string>

namespace halvren_test {

struct DocumentText {
  const char* what;
  std::string stored;  // the bytes in the file
  std::string held;    // the text once read
};

inline const DocumentText kDocumentTexts[] = {
    {"Latin-1", "Caf\xC3\xA9 cr\xC3\xA8me \xC3\xBC\xC3\x9F", "Caf\xC3\xA9 cr\xC3\xA8me \xC3\xBC\xC3\x9F"},
    // Куб
    {"Cyrillic", "\xD0\x9A\xD1\x83\xD0\xB1", "\xD0\x9A\xD1\x83\xD0\xB1"},
    // Σφαίρα
    {"Greek", "\xCE\xA3\xCF\x86\xCE\xB1\xCE\xAF\xCF\x81\xCE\xB1", "\xCE\xA3\xCF\x86\xCE\xB1\xCE\xAF\xCF\x81\xCE\xB1"},
    // 円環
    {"CJK", "\xE5\x86\x86\xE7\x92\xB0", "\xE5\x86\x86\xE7\x92\xB0"},
    // קוביה
    {"Hebrew", "\xD7\xA7\xD7\x95\xD7\x91\xD7\x99\xD7\x94", "\xD7\xA7\xD7\x95\xD7\x91\xD7\x99\xD7\x94"},
    // 🍩, four bytes
    {"emoji", "\xF0\x9F\x8D\xA9", "\xF0\x9F\x8D\xA9"},
    // Würfel №5 ✓
    {"signs", "W\xC3\xBCrfel \xE2\x84\x96" "5 \xE2\x9C\x93", "W\xC3\xBCrfel \xE2\x84\x96" "5 \xE2\x9C\x93"},
    // Older documents. café: the letter stands right before the closing
    // quote, where a lead byte read as UTF-8 would swallow the quote.
    {"code page: letter before the quote", "caf\xE9", "caf\xC3\xA9"},
    // Straße €
    {"code page: 0x80 to 0x9F", "Stra\xDF" "e \x80", "Stra\xC3\x9F" "e \xE2\x82\xAC"},
    // “Œuvre” – à
    {"code page: quotes and dash", "\x93\x8Cuvre\x94 \x96 \xE0", "\xE2\x80\x9C\xC5\x92uvre\xE2\x80\x9D \xE2\x80\x93 \xC3\xA0"},
};

}  // namespace halvren_test
