// The code page's table and its conversions to and from UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "platform/code_page.h"

namespace {

using platform::TextConversion;

std::string byte(int b) { return std::string(1, static_cast<char>(b)); }

TEST(CodePage, EveryByteGoesToUtf8AndBack) {
  std::string all;
  for (int b = 1; b < 256; ++b) {
    const std::string utf8 = platform::code_page_to_utf8(byte(b));
    std::string back;
    ASSERT_EQ(platform::utf8_to_code_page(utf8, &back), TextConversion::kConverted) << b;
    EXPECT_EQ(back, byte(b)) << b;
    EXPECT_EQ(platform::code_page_byte(platform::code_page_character(static_cast<unsigned char>(b))), b);
    all += byte(b);
  }
  std::string back;
  ASSERT_EQ(platform::utf8_to_code_page(platform::code_page_to_utf8(all), &back), TextConversion::kConverted);
  EXPECT_EQ(back, all);
  // The terminator is a character like any other inside a view.
  EXPECT_EQ(platform::code_page_to_utf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(CodePage, CharactersOfTheBytes) {
  struct Case {
    int byte;
    uint32_t character;
    const char* utf8;
  } cases[] = {
      {'A', 'A', "A"},
      {0x80, 0x20AC, "\xE2\x82\xAC"},  // euro sign
      {0x8A, 0x0160, "\xC5\xA0"},
      {0x93, 0x201C, "\xE2\x80\x9C"},
      {0x9F, 0x0178, "\xC5\xB8"},
      {0xA0, 0x00A0, "\xC2\xA0"},
      {0xDF, 0x00DF, "\xC3\x9F"},  // sharp s
      {0xE9, 0x00E9, "\xC3\xA9"},  // e acute
      {0xF1, 0x00F1, "\xC3\xB1"},  // n tilde
      {0xFC, 0x00FC, "\xC3\xBC"},  // u umlaut
      {0xFF, 0x00FF, "\xC3\xBF"},
      // The five holes stand for the C1 controls of their own numbers.
      {0x81, 0x0081, "\xC2\x81"},
      {0x8D, 0x008D, "\xC2\x8D"},
      {0x8F, 0x008F, "\xC2\x8F"},
      {0x90, 0x0090, "\xC2\x90"},
      {0x9D, 0x009D, "\xC2\x9D"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::code_page_character(static_cast<unsigned char>(c.byte)), c.character) << c.byte;
    EXPECT_EQ(platform::code_page_to_utf8(byte(c.byte)), c.utf8) << c.byte;
  }
  // Characters without a byte: the C1 controls the code page gives letters
  // to, and everything past its range.
  for (uint32_t character : {0x80u, 0x9Fu, 0x100u, 0x3A9u, 0xFFFDu, 0x1F600u})
    EXPECT_EQ(platform::code_page_byte(character), -1) << character;
}

TEST(CodePage, StrictConversionFromUtf8) {
  struct Case {
    const char* in;
    TextConversion result;
    std::string out;
  } cases[] = {
      {"", TextConversion::kConverted, ""},
      {"/tmp/x/a b \xC3\xBC.orx", TextConversion::kConverted, "/tmp/x/a b \xFC.orx"},
      {"caf\xC3\xA9 ma\xC3\xB1" "ana Stra\xC3\x9F" "e", TextConversion::kConverted, "caf\xE9 ma\xF1" "ana Stra\xDF" "e"},
      {"\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x82\xAC", TextConversion::kConverted, "\x93q\x94 \x80"},
      // Characters the code page lacks.
      {"\xCE\xA9mega.orx", TextConversion::kOutsideCodePage, ""},  // capital omega
      {"a\xF0\x9F\x98\x80", TextConversion::kOutsideCodePage, ""},  // an emoji
      {"\xC2\x80", TextConversion::kOutsideCodePage, ""},  // U+0080: 0x80 is the euro sign
      // Not UTF-8.
      {"\xFC.orx", TextConversion::kNotUtf8, ""},              // a code-page name
      {"\x80", TextConversion::kNotUtf8, ""},                  // a stray continuation byte
      {"\xC0\xAF", TextConversion::kNotUtf8, ""},              // overlong "/"
      {"\xE0\x80\xAF", TextConversion::kNotUtf8, ""},          // overlong "/" in three bytes
      {"\xF0\x80\x80\xAF", TextConversion::kNotUtf8, ""},      // and in four
      {"\xED\xA0\x80", TextConversion::kNotUtf8, ""},          // a surrogate
      {"\xF4\x90\x80\x80", TextConversion::kNotUtf8, ""},      // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", TextConversion::kNotUtf8, ""},  // a five-byte lead
      {"\xC3(", TextConversion::kNotUtf8, ""},                 // a lead without its continuation
      {"\xCE\xA9\xFF", TextConversion::kNotUtf8, ""},          // invalid wins over outside
  };
  for (const Case& c : cases) {
    std::string out = "untouched";
    EXPECT_EQ(platform::utf8_to_code_page(c.in, &out), c.result) << c.in;
    EXPECT_EQ(out, c.result == TextConversion::kConverted ? c.out : "untouched") << c.in;
  }
  // Every cut of a multi-byte sequence is not UTF-8, and is never read
  // past its end.
  for (const std::string whole : {"\xC3\xBC", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    for (size_t n = 1; n < whole.size(); ++n) {
      std::string out;
      EXPECT_EQ(platform::utf8_to_code_page(std::string_view(whole.data(), n), &out), TextConversion::kNotUtf8)
          << whole << " cut to " << n;
    }
  }
}

TEST(CodePage, TypedTextKeepsWhatTheCodePageHolds) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"abc", "abc"},
      {"\xC3\xA9t\xC3\xA9", "\xE9t\xE9"},
      {"\xE2\x82\xAC 5", "\x80 5"},
      {"\xE2\x80\x9Cq\xE2\x80\x9D", "\x93q\x94"},
      {"\xF0\x9F\x98\x80!", "!"},  // outside the code page
      {"\xC0\xAF", ""},            // overlong
      {"\xED\xA0\x80x", "x"},      // a surrogate
      {"\x80\xBFx", "x"},          // stray continuation bytes
      {"\xC2\x81", ""},            // a C1 control, one of the code page's holes
      {"\xC2\xA0", "\xA0"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::utf8_to_ansi(c.in), c.out) << c.in;
  const std::string euro = "\xE2\x82\xAC";
  for (size_t n = 1; n < euro.size(); ++n) EXPECT_EQ(platform::utf8_to_ansi(euro.substr(0, n).c_str()), "");
  EXPECT_EQ(platform::utf8_to_ansi("\xE2\x82" "a"), "a");  // a cut sequence does not take what follows
  EXPECT_EQ(platform::utf8_to_ansi(nullptr), "");
}

TEST(CodePage, StandInsMarkWhatHasNoByte) {
  EXPECT_EQ(platform::code_page_stand_in("\xCE\xA9mega \xC3\xBC.orx"), "?mega \xFC.orx");
  EXPECT_EQ(platform::code_page_stand_in("\xF0\x9F\x98\x80"), "?");
  EXPECT_EQ(platform::code_page_stand_in("a\xFF" "b"), "a?b");
  EXPECT_EQ(platform::code_page_stand_in("\xE2\x82"), "??");
}

}  // namespace
