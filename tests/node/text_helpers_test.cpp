// Text and file helpers, as tables of cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "node/util/file_helpers.h"
#include "node/util/text_helpers.h"

namespace {

TEST(TextHelpers, FindNoCase) {
  struct Case {
    const char* text;
    const char* pattern;
    int after;  // offset just past the match, or -1 for none
  };
  const Case cases[] = {
      {"NULL", "null", 4},
      {"xNull", "null", 5},
      {"GET_NODE_FROM_UID(3)", "get_node_from_uid", 17},  // points at "("
      {"aaab", "aab", 4},                                 // found after a partial match
      {"", "x", -1},
      {"abc", "abcd", -1},
      {"abc", "z", -1},
      {"a[c", "A{C", -1},  // only letters fold
      {"gGeT", "get", 4},      // either case of the first letter starts a match
      {"x_y_z", "_z", 5},      // a first byte that is no letter
      {"abcg", "G", 4},
      {"ab", "", 0},           // an empty pattern matches at once
  };
  for (const Case& c : cases) {
    const char* hit = find_no_case(c.text, c.pattern);
    if (c.after < 0) {
      EXPECT_EQ(hit, nullptr) << c.text << " / " << c.pattern;
    } else {
      ASSERT_NE(hit, nullptr) << c.text << " / " << c.pattern;
      EXPECT_EQ(hit - c.text, c.after) << c.text << " / " << c.pattern;
    }
  }
  EXPECT_EQ(*find_no_case("GET_NODE_FROM_UID(3)", "get_node_from_uid"), '(');
}

TEST(TextHelpers, PrefixCompareNoCase) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"orx", "ORX", 0}, {"o", "orx", 0}, {"orxz", "orx", 0}, {"3d", "orx", 1},
      {"", "orx", 0},    {"", "", 0},     {"orx", "", 1},     {"Xml", "xML", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(prefix_compare_no_case(c.a, c.b), c.expected) << "(" << c.a << ", " << c.b << ")";
}

TEST(TextHelpers, GetFileExtension) {
  struct Case {
    const char* path;
    const char* expected;  // null: none
  };
  const Case cases[] = {
      {"scene.3d", "3d"},   {"scene.", nullptr},     {".hidden", nullptr},
      {"", nullptr},        {"x", nullptr},          {"c:\\dir.x\\file", "x\\file"},
      {"a.b.orx", "orx"},   {"..", nullptr},         {"/home/u/s.orx", "orx"},
  };
  for (const Case& c : cases) {
    const char* ext = get_file_extension(c.path);
    if (!c.expected)
      EXPECT_EQ(ext, nullptr) << c.path;
    else
      EXPECT_STREQ(ext, c.expected) << c.path;
  }
}

TEST(TextHelpers, FindSubstring) {
  const char* text = "xxabc";
  size_t position = 99;
  const char* hit = find_substring(text, "ab", &position, true);
  EXPECT_EQ(hit, text + 4);
  EXPECT_EQ(position, 4u);
  hit = find_substring(text, "ab", &position, false);
  EXPECT_EQ(hit, text + 2);
  EXPECT_EQ(position, 2u);
  EXPECT_EQ(find_substring(text, "", false), text);
  EXPECT_EQ(find_substring("ab", "abc", false), nullptr);
  EXPECT_EQ(find_substring(text, "AB", false), nullptr);  // case matters
}

TEST(TextHelpers, GetDirectory) {
  std::string folder;
  for (int i = 0; i < 100; ++i) folder += "\xE5\x86\x86";
  const std::string long_directory = "/" + folder + "/" + folder + "/";
  const std::string long_path = long_directory + "a.orx";
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"c:\\scenes\\a.orx", "c:\\scenes\\"},
      {"/home/u/scenes/a.orx", "/home/u/scenes/"},
      {"a.orx", ""},
      {"d:file.3d", "d:"},
      {"", ""},
      {"/scenes\\sub/a.orx", "/scenes\\sub/"},
      // Longer than the 255 bytes of Windows' splitter: UTF-8 names reach
      // that soon (each of these folders holds 100 three-byte characters).
      {long_path.c_str(), long_directory.c_str()},
  };
  for (const Case& c : cases) {
    std::string out = "prefix:";
    get_directory(c.path, out);
    EXPECT_EQ(out, std::string("prefix:") + c.expected) << c.path;
  }
}

FILE* file_with(const std::string& bytes) {
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

TEST(FileHelpers, ReadCString) {
  char buffer[8];
  bool complete = false;

  FILE* f = file_with(std::string("one\0two", 7));
  EXPECT_STREQ(read_c_string(buffer, sizeof buffer, f, &complete), "one");
  EXPECT_TRUE(complete);
  EXPECT_STREQ(read_c_string(buffer, sizeof buffer, f, &complete), "two");  // ends at end of file
  EXPECT_FALSE(complete);
  EXPECT_EQ(std::fgetc(f), EOF);
  std::fclose(f);

  // Longer than the buffer: 7 bytes kept, the rest skipped up to the NUL.
  f = file_with(std::string("abcdefghijkl\0Z", 14));
  EXPECT_STREQ(read_c_string(buffer, sizeof buffer, f, &complete), "abcdefg");
  EXPECT_TRUE(complete);
  EXPECT_EQ(std::fgetc(f), 'Z');
  std::fclose(f);
}

TEST(FileHelpers, FileLengthKeepsThePosition) {
  FILE* f = file_with("0123456789");
  std::fseek(f, 3, SEEK_SET);
  EXPECT_EQ(file_length(f), 10);
  EXPECT_EQ(std::ftell(f), 3);
  std::fclose(f);
}

}  // namespace
