// Path mapping: backslashes, drive roots, absolute and relative names, and
// the file search over mapped paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/crt.h"
#include "platform/file_system.h"

namespace {
// Each test gets a fresh /tmp directory as XDG_DATA_HOME, so drive-letter names map into a
// subdirectory of it; TearDown removes files before the directories holding them, as std::remove
// deletes only empty directories.
class Win32PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/halvren_paths_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    std::string cmd_dir = dir_;
    std::remove((dir_ + "/halvren/log.txt").c_str());
    std::remove((dir_ + "/halvren/halvren3d_log.txt").c_str());
    std::remove((dir_ + "/halvren").c_str());
    std::remove((dir_ + "/fx/CSimpleLitMaterial.fx").c_str());
    std::remove((dir_ + "/fx").c_str());
    std::remove(dir_.c_str());
    unsetenv("XDG_DATA_HOME");
  }
  std::string dir_;
};

TEST_F(Win32PathsTest, MappingTable) {
  const std::string data = dir_ + "/halvren";
  struct Case {
    std::string in;
    std::string out;
    // What is_absolute_path must say of the input, before any mapping.
    bool absolute;
  } cases[] = {
      {"c:\\halvren3d_log.txt", data + "/halvren3d_log.txt", true},
      {"C:\\", data + "/", true},
      {"c:", data + "/", true},
      {"d:relative.txt", data + "/relative.txt", true},
      {"/home/me\\log.txt", "/home/me/log.txt", true},
      {"\\log.txt", "/log.txt", true},
      {"/srv/halvren\\\\gadgets.gif", "/srv/halvren/gadgets.gif", true},  // cwd + "\" then "\gadgets.gif"
      {"scenes\\a.orx", "scenes/a.orx", false},
      {"a.orx", "a.orx", false},
      {"", "", false},
      {"http://host/x.xml", "http:/host/x.xml", false},  // not a file name; only the layer's rule applies
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::map_path(c.in.c_str()), c.out) << c.in;
    EXPECT_EQ(platform::is_absolute_path(c.in.c_str()), c.absolute) << c.in;
  }
  // A null name maps to the empty string rather than failing.
  EXPECT_EQ(platform::map_path(nullptr), "");
  struct stat st {};
  EXPECT_EQ(stat(data.c_str(), &st), 0);  // the data directory is made on demand
}

TEST_F(Win32PathsTest, FilesOpenAndAreFoundThroughBackslashPaths) {
  // crt::fopen maps the drive path into the data directory, checked by reading the file back by
  // its real name.
  FILE* log = crt::fopen("c:\\halvren3d_log.txt", "wb");
  ASSERT_NE(log, nullptr);
  std::fputs("line\n", log);
  std::fclose(log);
  std::ifstream check(dir_ + "/halvren/halvren3d_log.txt");
  std::string line;
  std::getline(check, line);
  EXPECT_EQ(line, "line");

  mkdir((dir_ + "/fx").c_str(), 0755);
  std::ofstream(dir_ + "/fx/CSimpleLitMaterial.fx") << "technique";
  std::string effect = dir_ + "\\fx\\CSimpleLitMaterial.fx";
  WIN32_FIND_DATAA data;
  // FindFirstFileA maps the backslash path the same way, matches * patterns, and gives
  // INVALID_HANDLE_VALUE for a name that is not there.
  HANDLE found = FindFirstFileA(effect.c_str(), &data);
  ASSERT_NE(found, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "CSimpleLitMaterial.fx");
  FindClose(found);
  found = FindFirstFileA((dir_ + "\\fx\\*.fx").c_str(), &data);
  ASSERT_NE(found, INVALID_HANDLE_VALUE);
  FindClose(found);
  EXPECT_EQ(FindFirstFileA((dir_ + "\\fx\\CNormalMapMaterial.fx").c_str(), &data), INVALID_HANDLE_VALUE);
}
}  // namespace
