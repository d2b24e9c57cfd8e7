// File references: which names are relative, where a name lies from a base
// (local or URL), and how it is written from another directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "node/document/file_references.h"

namespace fs = std::filesystem;

namespace {

TEST(FileReferences, RelativeNamesAndJoins) {
  struct Case {
    const char* name;
    bool relative;
    const char* joined;  // to "/base/dir"
  } cases[] = {
      {"a.png", true, "/base/dir\\a.png"},
      {"textures/a.png", true, "/base/dir\\textures/a.png"},
      {"..\\shared\\b.png", true, "/base/dir\\..\\shared\\b.png"},
      {"/abs/a.png", false, "/abs/a.png"},
      {"\\abs\\a.png", false, "\\abs\\a.png"},
      {"c:\\pictures\\a.png", false, "c:\\pictures\\a.png"},
      {"http://host/a.png", false, "http://host/a.png"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_relative_reference(c.name), c.relative) << c.name;
    EXPECT_EQ(join_reference("/base/dir", c.name), c.joined) << c.name;
  }
  EXPECT_EQ(join_reference("/base/dir/", "a.png"), "/base/dir/a.png");
  EXPECT_EQ(join_reference("", "a.png"), "a.png");
  EXPECT_EQ(resolve_reference("http://host/pictures/", "..\\b.png"), "http://host/pictures/../b.png");
  EXPECT_TRUE(same_directory("/base/dir/", "/base/dir"));
  EXPECT_TRUE(same_directory("/base/x/../dir", "/base/dir/"));
  EXPECT_FALSE(same_directory("/base/dir", "/base/other"));
  EXPECT_TRUE(same_directory("http://host/a/", "http://host/a"));
  EXPECT_FALSE(same_directory("http://host/a/", "/host/a"));
}

// A tree with scenes/, shared/ and elsewhere/deep/.
class RebasedReferences : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("halvren_references_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (const char* dir : {"scenes/textures", "shared", "scenes/copy", "elsewhere/deep"})
      fs::create_directories(root_ / dir);
    for (const char* file : {"scenes/textures/a.png", "shared/b.png"}) std::ofstream(root_ / file) << "x";
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string at(const char* dir) const { return (root_ / dir).string(); }
  fs::path root_;
};

TEST_F(RebasedReferences, EachNameNamesTheSameFileFromTheNewDirectory) {
  struct Case {
    const char* name;
    const char* to;
    const char* written;
    bool missing;
  } cases[] = {
      {"textures/a.png", "scenes", "textures/a.png", false},
      {"textures/a.png", "scenes/copy", "../textures/a.png", false},
      {"textures/a.png", "elsewhere/deep", "../../scenes/textures/a.png", false},
      {"..\\shared\\b.png", "scenes/copy", "../../shared/b.png", false},
      {"..\\shared\\b.png", "elsewhere/deep", "../../shared/b.png", false},
      {"http://host/c.png", "elsewhere/deep", "http://host/c.png", false},
      {"gone.png", "elsewhere/deep", "gone.png", true},
      {".", "scenes/copy", "..", false},
  };
  const std::string base = at("scenes") + "/";
  for (const Case& c : cases) {
    bool missing = false;
    EXPECT_EQ(rebase_reference(c.name, base, at(c.to), &missing), c.written) << c.name << " to " << c.to;
    EXPECT_EQ(missing, c.missing) << c.name;
  }
  // An absolute name stays; a URL base gives the URL.
  bool missing = false;
  const std::string absolute = (root_ / "shared/b.png").string();
  EXPECT_EQ(rebase_reference(absolute, base, at("elsewhere"), &missing), absolute);
  EXPECT_EQ(rebase_reference("a.png", "http://host/g/", at("elsewhere"), &missing), "http://host/g/a.png");
  EXPECT_FALSE(missing);
  // A file a save hook wrote into the new directory, named from the base.
  EXPECT_EQ(saved_file_reference(base, at("scenes/copy"), "p.pal"), "copy/p.pal");
  EXPECT_EQ(saved_file_reference(base, at("scenes"), "p.pal"), "p.pal");
  EXPECT_EQ(saved_file_reference("", at("scenes/copy"), "p.pal"), "p.pal");
}

}  // namespace
