// Where the program finds its data: beside its executable (an installed or
// copied build), else in the source tree.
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
    touch(root / "source" / "data" / "fonts.conf");
  }
  void TearDown() override { fs::remove_all(root); }
  static void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  std::string find(const char* relative) {
    return platform::find_program_data(relative, (root / "install" / "bin").string(),
                                       (root / "source" / "data").string());
  }

  fs::path root;
};

TEST_F(ProgramDataTest, ExecutableDirectoryHoldsThisTest) {
  const std::string directory = platform::executable_directory();
  ASSERT_FALSE(directory.empty());
  EXPECT_TRUE(fs::is_directory(directory));
  EXPECT_EQ(fs::path(directory), fs::canonical("/proc/self/exe").parent_path());
}

TEST_F(ProgramDataTest, DevelopmentDefaultWhenNothingIsBesideTheExecutable) {
  EXPECT_EQ(find("fonts.conf"), (root / "source" / "data" / "fonts.conf").string());
  EXPECT_EQ(find("home"), (root / "source" / "data" / "home").string());
  // Missing everywhere: still the development path, for the caller's message.
  EXPECT_EQ(find("missing.txt"), (root / "source" / "data" / "missing.txt").string());
}

TEST_F(ProgramDataTest, InstalledDataBesideTheExecutableComesFirst) {
  touch(root / "install" / "share" / "halvren" / "fonts.conf");
  EXPECT_EQ(find("fonts.conf"), (root / "install" / "bin" / "../share/halvren" / "fonts.conf").string());
  // A copied build with its data directory right beside it wins over both.
  touch(root / "install" / "bin" / "data" / "fonts.conf");
  EXPECT_EQ(find("fonts.conf"), (root / "install" / "bin" / "data" / "fonts.conf").string());
  fs::create_directories(root / "install" / "bin" / "data" / "home" / "fx");
  EXPECT_EQ(find("home"), (root / "install" / "bin" / "data" / "home").string());
}

TEST_F(ProgramDataTest, TheSourceTreeIsTheDevelopmentDefault) {
  EXPECT_TRUE(fs::exists(fs::path(platform::development_data_directory()) / "fonts.conf"));
  EXPECT_TRUE(fs::is_directory(platform::default_home_directory()));
}

}  // namespace
