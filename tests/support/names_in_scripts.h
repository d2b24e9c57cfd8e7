// Texts in several scripts, as the program holds every text: UTF-8.
//   - kNamesInScripts: one name a script. Tests pass them through file
//     names, folders, dialogs, the registry, the command line, typed text
//     and the log, and expect them back byte for byte.
//   - kDocumentTexts: texts as a document stores them and as the program
//     holds them once read. The names above come first, stored as they are
//     held (documents are written in UTF-8). The last rows are older
//     documents', written in the Windows-1252 code page under a declaration
//     that says UTF-8; the readers convert them. Their bytes are no valid
//     UTF-8, else they could not be told from it.
//
//   for (const auto& [script, name] : halvren_test::kNamesInScripts) {
//     SCOPED_TRACE(script);
//     ...
//   }
//   for (const halvren_test::DocumentText& c : halvren_test::kDocumentTexts)
//     write(file, "... name='" + c.stored + "' ..."), expect(read(file), c.held);
#pragma once

#include <string>
#include <vector>

namespace halvren_test {

struct NameInScript {
  const char* script;
  const char* name;  // UTF-8, no "/", "\", quote, "<" or "&"
};

// One a script: two-byte letters (Latin-1, Cyrillic, Greek, Hebrew),
// three-byte ones (CJK, the symbols) and a four-byte emoji, with blanks.
inline constexpr NameInScript kNamesInScripts[] = {
    {"Latin-1", "Caf\xC3\xA9 W\xC3\xBCrfel \xC3\x9F"},              // Café Würfel ß
    {"Cyrillic", "\xD0\x9A\xD1\x83\xD0\xB1"},                       // Куб
    {"Greek", "\xCE\xA3\xCF\x86\xCE\xB1\xCE\xAF\xCF\x81\xCE\xB1"},  // Σφαίρα
    {"CJK", "\xE5\x86\x86\xE7\x92\xB0"},                            // 円環
    {"Hebrew", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},                 // שלום
    {"emoji", "\xF0\x9F\x8D\xA9 donut"},                            // 🍩 donut
    {"symbols",
     "\xE2\x84\x96"
     "5 \xE2\x9C\x93"},  // №5 ✓
};

struct DocumentText {
  const char* what;
  std::string stored;  // the bytes in the file
  std::string held;    // the text once read
};

inline const std::vector<DocumentText> kDocumentTexts = [] {
  std::vector<DocumentText> texts;
  for (const auto& [script, name] : kNamesInScripts) texts.push_back({script, name, name});
  // Older documents. café: the letter stands right before the closing
  // quote, where a lead byte read as UTF-8 would swallow the quote.
  texts.push_back({"code page: letter before the quote", "caf\xE9", "caf\xC3\xA9"});
  // Straße €
  texts.push_back({"code page: 0x80 to 0x9F", "Stra\xDF" "e \x80", "Stra\xC3\x9F" "e \xE2\x82\xAC"});
  // “Œuvre” – à
  texts.push_back({"code page: quotes and dash", "\x93\x8Cuvre\x94 \x96 \xE0",
                   "\xE2\x80\x9C\xC5\x92uvre\xE2\x80\x9D \xE2\x80\x93 \xC3\xA0"});
  return texts;
}();

}  // namespace halvren_test
