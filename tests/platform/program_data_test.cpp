// Where the program finds its data: beside its executable (an installed or
// copied build), else in the source tree, but only while it runs from the
// build tree it was built in.
#include "platform/program_data.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class ProgramDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("halvren_program_data_" + std::to_string(::getpid()));
    fs::create_directories(root / "install" / "bin");
    fs::create_directories(root / "source" / "data" / "home");
    fs::create_directories(root / "build" / "src" / "app");
    touch(root / "source" / "data" / "fonts.conf");
  }
  void TearDown() override { fs::remove_all(root); }
  static void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  std::string find(const char* relative, bool development = true) {
    return platform::find_program_data(relative, (root / "install" / "bin").string(),
                                       development ? (root / "source" / "data").string() : std::string());
  }

  fs::path root;
};

TEST_F(ProgramDataTest, ExecutableDirectoryHoldsThisTest) {
  const std::string directory = platform::executable_directory();
  ASSERT_FALSE(directory.empty());
  EXPECT_TRUE(fs::is_directory(directory));
  EXPECT_EQ(fs::path(directory), fs::canonical("/proc/self/exe").parent_path());
}

TEST_F(ProgramDataTest, DevelopmentDataWhenNothingIsBesideTheExecutable) {
  EXPECT_EQ(find("fonts.conf"), (root / "source" / "data" / "fonts.conf").string());
  EXPECT_EQ(find("home"), (root / "source" / "data" / "home").string());
  // Missing everywhere, or no development data: nothing, for the caller's
  // message.
  EXPECT_EQ(find("missing.txt"), "");
  EXPECT_EQ(find("fonts.conf", false), "");
}

TEST_F(ProgramDataTest, InstalledDataBesideTheExecutableComesFirst) {
  touch(root / "install" / "share" / "halvren" / "fonts.conf");
  EXPECT_EQ(find("fonts.conf"), (root / "install" / "bin" / "../share/halvren" / "fonts.conf").string());
  EXPECT_EQ(find("fonts.conf", false), (root / "install" / "bin" / "../share/halvren" / "fonts.conf").string());
  // A copied build with its data directory right beside it wins over both.
  touch(root / "install" / "bin" / "data" / "fonts.conf");
  EXPECT_EQ(find("fonts.conf"), (root / "install" / "bin" / "data" / "fonts.conf").string());
  fs::create_directories(root / "install" / "bin" / "data" / "home" / "fx");
  EXPECT_EQ(find("home"), (root / "install" / "bin" / "data" / "home").string());
}

// The source tree's data serves a program in its own build tree only: a
// copy elsewhere, or one in a folder that merely starts with the same
// name, gets none.
TEST_F(ProgramDataTest, SourceDataOnlyFromTheOwnBuildTree) {
  const std::string build = (root / "build").string();
  const std::string source = (root / "source" / "data").string();
  fs::create_directories(root / "build-copy");
  fs::create_directory_symlink(root / "build" / "src", root / "linked");
  const struct {
    fs::path executable;
    bool development;
  } cases[] = {
      {root / "build", true},
      {root / "build" / "src" / "app", true},
      {root / "linked" / "app", true},  // a link into the build tree
      {root / "build" / "src" / ".." / "src" / "app", true},
      {root / "build-copy", false},
      {root / "install" / "bin", false},
      {root / "no-such-folder", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::development_data_directory(c.executable.string(), build, source),
              c.development ? source : "")
        << c.executable;
  EXPECT_EQ(platform::development_data_directory((root / "build").string(), "", source), "");
  EXPECT_EQ(platform::development_data_directory((root / "build").string(), build, ""), "");
}

// This test runs from its build tree, so the source tree's data is its.
TEST_F(ProgramDataTest, TheSourceTreeServesTheBuildTree) {
  const std::string development = platform::development_data_directory();
  ASSERT_FALSE(development.empty());
  EXPECT_TRUE(fs::exists(fs::path(development) / "fonts.conf"));
  EXPECT_TRUE(fs::is_directory(platform::default_home_directory()));
  EXPECT_EQ(fs::path(platform::installed_data_directory()),
            fs::path(platform::executable_directory()).parent_path() / "share" / "halvren");
}

}  // namespace
