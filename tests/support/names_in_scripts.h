// Names in several scripts, as the program holds every text: UTF-8. Tests
// pass them through file names, folders, dialogs, the registry, the command
// line and typed text, and expect them back byte for byte.
//
//   for (const auto& [script, name] : halvren_test::kNamesInScripts) {
//     SCOPED_TRACE(script);
//     ...
//   }
#pragma once

namespace halvren_test {

struct NameInScript {
  const char* script;
  const char* name;  // UTF-8, no "/" or "\"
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

}  // namespace halvren_test
