// Path mapping, the file search and the path splitter.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "node/util/file_helpers.h"
#include "platform/crt.h"
#include "platform/file_system.h"
#include "platform/win32/win32_system.h"

namespace {

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::temp_directory_path() /
           ("halvren_fs_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "dir.x");
    touch(root / "dir.x" / "a.orx");
    touch(root / "dir.x" / "b.orx");
    touch(root / "dir.x" / "c.3d");
    old_data = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    had_data = std::getenv("XDG_DATA_HOME") != nullptr;
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  }
  void TearDown() override {
    if (had_data)
      setenv("XDG_DATA_HOME", old_data.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(root);
  }
  static void touch(const std::filesystem::path& p) {
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fputs("x", f);
    std::fclose(f);
  }
  std::string win(const std::string& relative) {
    std::string s = root.string() + "\\" + relative;
    for (char& c : s)
      if (c == '/') c = '\\';
    return s;
  }
  std::filesystem::path root;
  std::string old_data;
  bool had_data = false;
};

TEST_F(FileSystemTest, MapPath) {
  const std::string data = (root / "data" / "halvren").string();
  struct Case {
    const char* in;
    std::string out;
  };
  const Case cases[] = {
      {"fx\\CSimpleLitMaterial.fx", "fx/CSimpleLitMaterial.fx"},
      {"\\abs\\x.txt", "/abs/x.txt"},
      {"/abs/x.txt", "/abs/x.txt"},
      {"c:\\halvren3d_log.txt", data + "/halvren3d_log.txt"},
      {"C:/a/b", data + "/a/b"},
      {"d:rel", data + "/rel"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::map_path(c.in), c.out) << c.in;
  EXPECT_TRUE(std::filesystem::is_directory(data)) << "the data directory is created on demand";

  EXPECT_TRUE(platform::is_absolute_path("/x"));
  EXPECT_TRUE(platform::is_absolute_path("\\x"));
  EXPECT_TRUE(platform::is_absolute_path("c:\\x"));
  EXPECT_FALSE(platform::is_absolute_path("x\\y"));
  EXPECT_FALSE(platform::is_absolute_path(""));
}

TEST_F(FileSystemTest, FindFirstFileWithAndWithoutWildCards) {
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(win("dir.x\\*.orx").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::set<std::string> names{data.cFileName};
  while (FindNextFileA(h, &data)) names.insert(data.cFileName);
  EXPECT_TRUE(FindClose(h));
  EXPECT_EQ(names, (std::set<std::string>{"a.orx", "b.orx"}));

  h = FindFirstFileA(win("dir.x").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "dir.x");
  EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);

  EXPECT_EQ(FindFirstFileA(win("dir.x\\*.png").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(FindFirstFileA(win("nothing\\here").c_str(), &data), INVALID_HANDLE_VALUE);

  EXPECT_TRUE(file_exists(win("dir.x\\c.3d").c_str()));
  EXPECT_TRUE(file_exists(win("dir.x\\?.3d").c_str()));
  EXPECT_FALSE(file_exists(win("dir.x\\d.3d").c_str()));
  EXPECT_FALSE(file_exists(""));
}

TEST_F(FileSystemTest, FopenMapsDriveRoots) {
  FILE* f = crt::fopen("c:\\halvren3d_log.txt", "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("log", f);
  std::fclose(f);
  EXPECT_TRUE(std::filesystem::exists(root / "data" / "halvren" / "halvren3d_log.txt"));
  EXPECT_EQ(crt::remove("c:\\halvren3d_log.txt"), 0);
}

// The program holds names in the code page; on disk they are UTF-8.
TEST_F(FileSystemTest, NamesGoToDiskInUtf8AndComeBackInTheCodePage) {
  const std::string data = (root / "data" / "halvren").string();
  EXPECT_EQ(platform::map_path("dossier \xE9t\xE9\\a b \xFC.orx"), "dossier \xC3\xA9t\xC3\xA9/a b \xC3\xBC.orx");
  EXPECT_EQ(platform::map_path("c:\\\x80\\x"), data + "/\xE2\x82\xAC/x");
  // Every byte is a character: a name that looks like UTF-8 is still the
  // code page's ("\xC3\xBC" is two letters).
  EXPECT_EQ(platform::map_path("\xC3\xBC"), "\xC3\x83\xC2\xBC");

  std::filesystem::create_directories(root / "dossier \xC3\xA9t\xC3\xA9");
  touch(root / "dossier \xC3\xA9t\xC3\xA9" / "a b \xC3\xBC.orx");
  touch(root / "dossier \xC3\xA9t\xC3\xA9" / "\xCE\xA9.orx");  // no code-page form
  touch(root / "dossier \xC3\xA9t\xC3\xA9" / "\xFC.orx");       // not UTF-8
  const std::string folder = win("dossier \xE9t\xE9");

  FILE* f = crt::fopen((folder + "\\a b \xFC.orx").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(crt::fopen((folder + "\\a b \xC3\xBC.orx").c_str(), "rb"), nullptr) << "UTF-8 bytes are other letters";
  EXPECT_EQ(crt::rename((folder + "\\a b \xFC.orx").c_str(), (folder + "\\\xF1.orx").c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(root / "dossier \xC3\xA9t\xC3\xA9" / "\xC3\xB1.orx"));

  // The search reports names in the code page and leaves out those without
  // a code-page form; "?" matches one character, not one byte.
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::set<std::string> names{found.cFileName};
  while (FindNextFileA(h, &found)) names.insert(found.cFileName);
  FindClose(h);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "\xF1.orx"}));
  EXPECT_TRUE(file_exists((folder + "\\?.orx").c_str()));
  h = FindFirstFileA(folder.c_str(), &found);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(found.cFileName, "dossier \xE9t\xE9");
  FindClose(h);

  std::string back;
  EXPECT_TRUE(platform::program_path("/tmp/\xC3\xA9", &back));
  EXPECT_EQ(back, "/tmp/\xE9");
  EXPECT_FALSE(platform::program_path("/tmp/\xCE\xA9", &back));
  EXPECT_FALSE(platform::program_path("/tmp/\xE9", &back));
  EXPECT_EQ(back, "/tmp/\xE9");
}

TEST_F(FileSystemTest, TheCurrentDirectoryComesInTheCodePageOrNotAtAll) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::create_directories(root / "\xC3\xA9t\xC3\xA9");
  std::filesystem::create_directories(root / "\xCE\xA9");
  std::filesystem::current_path(root / "\xC3\xA9t\xC3\xA9");
  char buffer[4096];
  DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
  EXPECT_EQ(std::string(buffer, n), root.string() + "/\xE9t\xE9");
  std::filesystem::current_path(root / "\xCE\xA9");
  SetLastError(0);
  EXPECT_EQ(GetCurrentDirectoryA(sizeof buffer, buffer), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  std::filesystem::current_path(before);
}

TEST(SplitPath, Parts) {
  struct Case {
    const char* path;
    const char* drive;
    const char* dir;
    const char* fname;
    const char* ext;
  };
  const Case cases[] = {
      {"c:\\dir.x\\file", "c:", "\\dir.x\\", "file", ""},
      {"c:\\a\\b.tar.gz", "c:", "\\a\\", "b.tar", ".gz"},
      {"/home/u/scene.orx", "", "/home/u/", "scene", ".orx"},
      {"scene.3d", "", "", "scene", ".3d"},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    char drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
    _splitpath(c.path, drive, dir, fname, ext);
    EXPECT_STREQ(drive, c.drive) << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(fname, c.fname) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
}

TEST(FormatNumber, ExponentHasThreeDigits) {
  struct Case {
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {1e-7, "1e-007"}, {1.5e20, "1.5e+020"}, {0.5, "0.5"}, {3000, "3000"}, {1e-100, "1e-100"}, {0.1, "0.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(crt::format_number("%g", c.value), c.expected);
  char small[4];
  EXPECT_EQ(crt::format_number(small, sizeof small, "%g", 1e-7), 6);
  EXPECT_STREQ(small, "1e-");
}

}  // namespace
