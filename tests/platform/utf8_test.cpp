// Walking UTF-8 text by characters, and reading Windows-1252 text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf8.h"

namespace {

// Each text, split into the characters the walk finds: a valid sequence is
// one character, every other byte one of its own.
struct WalkCase {
  const char* text;
  std::vector<std::string> characters;
  bool valid;
};

TEST(Utf8, WalksByWholeCharactersAndTreatsEachBadByteAsOne) {
  const WalkCase cases[] = {
      {"", {}, true},
      {"ab", {"a", "b"}, true},
      {"caf\xC3\xA9", {"c", "a", "f", "\xC3\xA9"}, true},
      {"\xD0\x9A\xD1\x83\xD0\xB1", {"\xD0\x9A", "\xD1\x83", "\xD0\xB1"}, true},       // Куб
      {"\xE5\x86\x86 \xF0\x9F\x8D\xA9", {"\xE5\x86\x86", " ", "\xF0\x9F\x8D\xA9"}, true},  // 円 🍩
      {"caf\xE9", {"c", "a", "f", "\xE9"}, false},                                     // Windows-1252
      {"\xE9'", {"\xE9", "'"}, false},                                                 // a lead eats no quote
      {"\x80\xBF", {"\x80", "\xBF"}, false},                                           // stray continuations
      {"\xC0\xAF", {"\xC0", "\xAF"}, false},                                           // overlong "/"
      {"\xE0\x80\xAF", {"\xE0", "\x80", "\xAF"}, false},                               // overlong "/", 3 bytes
      {"\xF0\x80\x80\xAF", {"\xF0", "\x80", "\x80", "\xAF"}, false},                 // overlong "/", 4 bytes
      {"\xEF\xBF\xBF", {"\xEF\xBF\xBF"}, true},                                       // U+FFFF, no overlong
      {"\xF5\x80\x80\x80", {"\xF5", "\x80", "\x80", "\x80"}, false},                 // a lead past U+10FFFF
      {"\xED\xA0\x80", {"\xED", "\xA0", "\x80"}, false},                               // a surrogate
      {"\xF4\x90\x80\x80", {"\xF4", "\x90", "\x80", "\x80"}, false},                   // past U+10FFFF
      {"\xE2\x82" "a", {"\xE2", "\x82", "a"}, false},                                  // cut short
  };
  for (const WalkCase& c : cases) {
    const std::string text = c.text;
    std::vector<std::string> forward;
    for (size_t i = 0; i < text.size(); i = platform::utf8_next(text, i))
      forward.push_back(text.substr(i, platform::utf8_next(text, i) - i));
    EXPECT_EQ(forward, c.characters) << text;
    // Backwards finds the same boundaries.
    std::vector<std::string> backward;
    for (size_t i = text.size(); i > 0;) {
      const size_t start = platform::utf8_previous(text, i);
      backward.insert(backward.begin(), text.substr(start, i - start));
      i = start;
    }
    EXPECT_EQ(backward, c.characters) << text;
    EXPECT_EQ(platform::utf8_length(text), c.characters.size()) << text;
    EXPECT_EQ(platform::is_valid_utf8(text), c.valid) << text;
    size_t offset = 0;
    for (size_t n = 0; n <= c.characters.size(); ++n) {
      EXPECT_EQ(platform::utf8_offset(text, n), offset) << text << " " << n;
      if (n < c.characters.size()) offset += c.characters[n].size();
    }
    EXPECT_EQ(platform::utf8_offset(text, c.characters.size() + 5), text.size());
  }
}

TEST(Utf8, DecodesAndEncodesEveryLength) {
  const uint32_t characters[] = {0x24, 0xE9, 0x416, 0x20AC, 0x5186, 0x1F369, 0x10FFFF};
  for (uint32_t character : characters) {
    std::string text;
    platform::append_utf8(text, character);
    const platform::Utf8Char c = platform::utf8_decode(text, 0);
    EXPECT_EQ(c.character, character);
    EXPECT_EQ(c.length, text.size());
    // Every truncated prefix of a longer sequence is no character.
    for (size_t n = 1; n < text.size(); ++n) EXPECT_EQ(platform::utf8_decode(text.substr(0, n), 0).length, 0u);
  }
  EXPECT_EQ(platform::utf8_decode("a", 1).length, 0u);  // past the end
}

TEST(Utf8, Windows1252TextBecomesUtf8) {
  EXPECT_EQ(platform::windows_1252_to_utf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(platform::windows_1252_to_utf8("\x80 \x9F \xFF"), "\xE2\x82\xAC \xC5\xB8 \xC3\xBF");
  EXPECT_EQ(platform::windows_1252_to_utf8("\x81"), "\xC2\x81");  // an undefined byte keeps its number
  EXPECT_EQ(platform::windows_1252_to_utf8(std::string("a\0b", 3)), std::string("a\0b", 3));
  for (int b = 0; b < 256; ++b)
    EXPECT_TRUE(platform::is_valid_utf8(platform::windows_1252_to_utf8(std::string(1, static_cast<char>(b))))) << b;
}

// Every byte comes back from its letter; a letter the code page lacks has
// no byte. Only bytes that start no UTF-8 character are turned into
// letters.
TEST(Utf8, Windows1252BytesComeBackFromTheirLetters) {
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(platform::windows_1252_byte(platform::windows_1252_character(static_cast<unsigned char>(b))), b);
  EXPECT_EQ(platform::windows_1252_byte(0x3B1), -1);  // a Greek alpha
  EXPECT_EQ(platform::windows_1252_byte(0x80), -1);   // a C1 control the code page writes as the euro
  EXPECT_EQ(platform::utf8_from_any_bytes("caf\xE9 \xC3\xA9 \x80"), "caf\xC3\xA9 \xC3\xA9 \xE2\x82\xAC");
}

}  // namespace
