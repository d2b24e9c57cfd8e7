// Path mapping, the file search and the path splitter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "node/util/file_helpers.h"
#include "platform/crt.h"
#include "platform/file_system.h"
#include "platform/utf8.h"
#include "platform/win32/win32_system.h"
#include "support/names_in_scripts.h"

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
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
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

// Names are UTF-8 in the program and on disk: every file call passes them
// through byte for byte, in any script, and so does a name that is not
// UTF-8 at all (any bytes make a name here).
TEST_F(FileSystemTest, NamesInAnyScriptPassThroughTheFileCallsUnchanged) {
  std::vector<std::string> names;
  for (const auto& [script, name] : halvren_test::kNamesInScripts) names.push_back(name);
  names.push_back("\xE9t\xE9 \xFC");  // Windows-1252 bytes, as an older tool named it
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(platform::map_path(("dir\\" + name + "\\x.orx").c_str()), "dir/" + name + "/x.orx");
    std::filesystem::create_directories(root / name);
    const std::string folder = win(name);

    FILE* f = crt::fopen((folder + "\\" + name + ".orx").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(std::filesystem::exists(root / name / (name + ".orx")));
    EXPECT_EQ(crt::rename((folder + "\\" + name + ".orx").c_str(), (folder + "\\" + name + " 2.orx").c_str()),
              0);
    EXPECT_TRUE(std::filesystem::exists(root / name / (name + " 2.orx")));

    // The search reports each entry by its name as it is; the folder itself
    // too.
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::set<std::string> entries{found.cFileName};
    while (FindNextFileA(h, &found)) entries.insert(found.cFileName);
    FindClose(h);
    EXPECT_EQ(entries, (std::set<std::string>{".", "..", name + " 2.orx"}));
    h = FindFirstFileA(folder.c_str(), &found);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::string(found.cFileName), name);
    FindClose(h);

    // "?" is one character, whatever its length in bytes.
    const std::string one_each(platform::utf8_length(name), '?');
    EXPECT_TRUE(file_exists((folder + "\\" + one_each + " 2.orx").c_str()));
    EXPECT_FALSE(file_exists((folder + "\\" + one_each + "? 2.orx").c_str()));
    EXPECT_FALSE(file_exists((folder + "\\" + one_each.substr(1) + " 2.orx").c_str()));
  }
}

// Only "*" and "?" are wild, and both count whole characters: "[" matches
// itself, and a "*" that stopped too early takes one character more.
TEST_F(FileSystemTest, TheSearchKnowsOnlyWindowsWildCards) {
  for (const char* file : {"[a].orx", "a.orx.orx", "\xCE\xA9\xCE\xA9x"}) touch(root / "dir.x" / file);
  struct Case {
    const char* pattern;
    bool found;
  } cases[] = {
      {"[*].orx", true}, {"[a]*", true},
      {"a.*.orx", true}, {"a.orx*orx", true},  // the "*" first stops too early
      {"*.orxz", false}, {"\xCE\xA9?x", true},
      {"?x", false},     {"*\xA9x", false},  // half of a character matches nothing
      {"\xCE*x", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(file_exists(win("dir.x\\" + std::string(c.pattern)).c_str()), c.found) << c.pattern;
}

TEST_F(FileSystemTest, TheCurrentDirectoryComesAsItIsOrWithTheSystemsReason) {
  const std::filesystem::path before = std::filesystem::current_path();
  for (const auto& [script, name] : halvren_test::kNamesInScripts) {
    SCOPED_TRACE(script);
    std::filesystem::create_directories(root / name);
    std::filesystem::current_path(root / name);
    const std::string expected = root.string() + "/" + name;
    EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), expected.size() + 1)
        << "the size needed, with the terminator";
    char buffer[4096];
    const DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
    EXPECT_EQ(std::string(buffer, n), expected);
  }
  // A directory removed under the process has no name to give.
  std::filesystem::create_directories(root / "gone");
  std::filesystem::current_path(root / "gone");
  std::filesystem::remove(root / "gone");
  char buffer[4096];
  SetLastError(0);
  EXPECT_EQ(GetCurrentDirectoryA(sizeof buffer, buffer), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  std::filesystem::current_path(before);
}

// Names on disk that are not UTF-8 reach a document as the UTF-8 of their
// Windows-1252 letters; the file is found again by writing them back as
// bytes, folder by folder, all first and then each mix, and only where the
// writer would have made the asked name of those bytes.
TEST_F(FileSystemTest, ANameWrittenFromLatin1BytesFindsItsFile) {
  namespace fs = std::filesystem;
  fs::create_directories(root / "caf\xE9 dir" / "sub");
  touch(root / "caf\xE9 dir" / "sub" / "pic\x80.png");
  fs::create_directories(root / "\xC3\xA9t\xE9");  // a UTF-8 letter and a Latin-1 byte
  touch(root / "\xC3\xA9t\xE9" / "x");
  fs::create_directories(root / "plain");
  touch(root / "plain" / "caf\xC3\xA9.orx");
  // A Latin-1 folder beside its UTF-8 twin, each with a file the other
  // lacks, and one both hold.
  fs::create_directories(root / "twins" / "caf\xE9 dir");
  fs::create_directories(root / "twins" / "caf\xC3\xA9 dir");
  touch(root / "twins" / "caf\xE9 dir" / "old.png");
  touch(root / "twins" / "caf\xE9 dir" / "both.png");
  touch(root / "twins" / "caf\xC3\xA9 dir" / "new.png");
  touch(root / "twins" / "caf\xC3\xA9 dir" / "both.png");
  fs::create_directories(root / "third");
  const std::string r = root.string();
  struct Case {
    std::string asked;
    std::string found;
  } cases[] = {
      {r + "/caf\xC3\xA9 dir/sub/pic\xE2\x82\xAC.png", r + "/caf\xE9 dir/sub/pic\x80.png"},
      {r + "/caf\xC3\xA9 dir/sub/../sub", r + "/caf\xE9 dir/sub/../sub"},
      {r + "/caf\xC3\xA9 dir/", r + "/caf\xE9 dir/"},
      {r + "/\xC3\xA9t\xC3\xA9/x", r + "/\xC3\xA9t\xE9/x"},
      {r + "/twins/caf\xC3\xA9 dir/old.png", r + "/twins/caf\xE9 dir/old.png"},
      {r + "/third/../twins/caf\xC3\xA9 dir/old.png", r + "/third/../twins/caf\xE9 dir/old.png"},
      {"third/../twins/caf\xC3\xA9 dir/old.png", "third/../twins/caf\xE9 dir/old.png"},
      // Found as it stands, or found nowhere: unchanged.
      {r + "/twins/caf\xC3\xA9 dir/new.png", r + "/twins/caf\xC3\xA9 dir/new.png"},
      {r + "/twins/caf\xC3\xA9 dir/both.png", r + "/twins/caf\xC3\xA9 dir/both.png"},
      {r + "/caf\xE9 dir/sub", r + "/caf\xE9 dir/sub"},
      {r + "/plain/caf\xC3\xA9", r + "/plain/caf\xC3\xA9"},
      {r + "/missing/a.png", r + "/missing/a.png"},
      // The UTF-8 of "Ã©" holds the bytes of "é" as its Windows-1252
      // spelling, but the writer makes "é" of them, never "Ã©".
      {r + "/plain/caf\xC3\x83\xC2\xA9.orx", r + "/plain/caf\xC3\x83\xC2\xA9.orx"},
  };
  const fs::path started_in = fs::current_path();
  fs::current_path(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(platform::find_existing_path(c.asked), c.found);
  }
  fs::current_path(started_in);
  const int fd = platform::open_for_reading((r + "\\caf\xC3\xA9 dir\\sub\\pic\xE2\x82\xAC.png").c_str());
  ASSERT_GE(fd, 0);
  char byte = 0;
  EXPECT_EQ(::read(fd, &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
  ::close(fd);
  EXPECT_EQ(platform::open_for_reading((r + "/plain/gone").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

// A missing path of accented folders is looked for within a bound, with
// the lookup checkpoint (where a quit is answered) between its steps:
// where no spelling of a folder exists the search ends, and below folders
// that do exist it asks at most a bounded number of names.
TEST_F(FileSystemTest, AMissingDeepPathIsLookedForBoundedlyAndAnswersAQuit) {
  namespace fs = std::filesystem;
  static int checkpoints = 0;
  struct Quit {};
  struct Hook {
    Hook(platform::LookupCheckpoint hook) { platform::set_lookup_checkpoint(hook); }
    ~Hook() { platform::set_lookup_checkpoint(nullptr); }
  };
  const std::string accented =
      "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";  // éééééééé
  std::string missing = root.string();
  while (missing.size() + 1 + accented.size() < 3996) missing += "/" + accented;
  // The same names, the first 40 of them there.
  std::string existing = root.string() + "/there";
  for (int i = 0; i < 40; ++i) existing += "/" + accented;
  fs::create_directories(existing);
  const std::string deep_missing = existing + "/" + accented + "/x.png";

  Hook counting([](const char*) { ++checkpoints; });
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {{"a path of missing folders", missing}, {"a missing name below 40 folders", deep_missing}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    checkpoints = 0;
    EXPECT_EQ(platform::find_existing_path(c.path), c.path);
    EXPECT_GE(checkpoints, 1);
    // At most 4,096 names asked, 64 between two checkpoints.
    EXPECT_LE(checkpoints, 64);
  }

  // A quit (here an exception the checkpoint throws) ends the search; it
  // leaves no directory open.
  const size_t open_before = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  Hook quitting([](const char*) { throw Quit{}; });
  EXPECT_THROW(platform::find_existing_path(deep_missing), Quit);
  EXPECT_EQ(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()), open_before);
}

// A "\" is a separator in a document's names, but a file's name on disk may
// hold one: where the name read with "/" finds nothing, each "\" is tried
// as part of a name, in a folder's name as in a file's, also after a base
// written with "\".
TEST_F(FileSystemTest, ABackslashThatIsPartOfANameIsTriedAsItIs) {
  namespace fs = std::filesystem;
  touch(root / "back\\slash.orx");
  fs::create_directories(root / "a\\b");
  touch(root / "a\\b" / "c.png");
  fs::create_directories(root / "sub" / "back");
  touch(root / "sub" / "back" / "slash.orx");  // read with "/", this one is found first
  touch(root / "sub" / "back\\slash.orx");
  fs::create_directories(root / "caf\xE9");
  touch(root / "caf\xE9" / "x\\y.png");
  const std::string r = root.string();
  struct Case {
    std::string asked;
    std::string found;
  } cases[] = {
      {r + "/back\\slash.orx", r + "/back\\slash.orx"},
      {r + "\\back\\slash.orx", r + "/back\\slash.orx"},
      {r + "/a\\b\\c.png", r + "/a\\b/c.png"},
      {r + "/sub\\back\\slash.orx", r + "/sub/back/slash.orx"},
      {r + "\\caf\xC3\xA9\\x\\y.png", r + "/caf\xE9/x\\y.png"},
      {r + "/back\\missing.orx", r + "/back/missing.orx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(platform::find_local_path(c.asked.c_str()), c.found);
  }
  // A chooser's name is the one on disk: only its backslashes are tried.
  EXPECT_EQ(platform::find_local_path((r + "\\caf\xC3\xA9\\x\\y.png").c_str(), false),
            r + "/caf\xC3\xA9/x/y.png");
  const int fd = platform::open_for_reading((r + "/back\\slash.orx").c_str());
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ::close(fd);
}

// A name the user gives names a file as this system writes names: a "\"
// in it is part of a name first, and read as a separator (as in a
// document's names) only where no file of that name exists. A save writes
// the name as written wherever its folder is there, a new file too.
TEST_F(FileSystemTest, ANameTheUserGivesIsTakenAsWrittenFirst) {
  namespace fs = std::filesystem;
  fs::create_directories(root / "both");
  touch(root / "both" / "x.orx");
  touch(root / "both\\x.orx");
  fs::create_directories(root / "only");
  touch(root / "only" / "x.orx");
  touch(root / "lone\\x.orx");
  fs::create_directories(root / "deep" / "dir");
  const std::string r = root.string();
  struct Case {
    std::string given;
    std::string opened;  // find_given_path
    std::string saved;   // given_save_path
  } cases[] = {
      {r + "/both\\x.orx", r + "/both\\x.orx", r + "/both\\x.orx"},
      {r + "/both/x.orx", r + "/both/x.orx", r + "/both/x.orx"},
      {r + "/lone\\x.orx", r + "/lone\\x.orx", r + "/lone\\x.orx"},
      // No file of that name: read as a document's name; a save makes it.
      {r + "/only\\x.orx", r + "/only/x.orx", r + "/only\\x.orx"},
      // No folder of that name: the save goes where the name leads.
      {r + "/deep\\dir/x.orx", r + "/deep/dir/x.orx", r + "/deep/dir/x.orx"},
      // A drive letter is the layer's form, never a name on this system.
      {"c:\\both\\x.orx", r + "/data/halvren/both/x.orx", r + "/data/halvren/both/x.orx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(platform::find_given_path(c.given.c_str()), c.opened);
    EXPECT_EQ(platform::given_save_path(c.given.c_str()), c.saved);
  }
  // Reading: the file as written for a name the user gave, the separator's
  // reading for a document's name.
  std::FILE* literal = std::fopen((root / "both\\x.orx").c_str(), "wb");
  std::fputs("as written", literal);
  std::fclose(literal);
  for (const auto source : {platform::NameSource::kUser, platform::NameSource::kDocument}) {
    const int fd = platform::open_for_reading((r + "/both\\x.orx").c_str(), source);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    char bytes[16] = {};
    EXPECT_GT(::read(fd, bytes, sizeof bytes - 1), 0);
    ::close(fd);
    EXPECT_STREQ(bytes, source == platform::NameSource::kUser ? "as written" : "x");
  }
}

// A path the system takes whole only up to PATH_MAX bytes opens at any
// length its names allow.
TEST_F(FileSystemTest, APathLongerThanOneCallTakesOpens) {
  std::string folder = root.string();
  const std::string step(200, 'd');
  while (folder.size() + 1 + step.size() < PATH_MAX) {
    folder += "/" + step;
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  }
  // The last folder is past what one call takes: made from its parent.
  const int dir = platform::open_path(folder, O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0) << std::strerror(errno);
  ASSERT_EQ(::mkdirat(dir, step.c_str(), 0755), 0);
  folder += "/" + step;
  const std::string file = folder + "/file.txt";
  ASSERT_GT(file.size(), static_cast<size_t>(PATH_MAX));
  const int out = platform::open_path(file, O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(out, 0) << std::strerror(errno);
  EXPECT_EQ(::write(out, "y", 1), 1);
  ::close(out);
  const int in = platform::open_for_reading(file.c_str());
  ASSERT_GE(in, 0) << std::strerror(errno);
  char byte = 0;
  EXPECT_EQ(::read(in, &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  ::close(in);
  // Cleared here: the fixture's removal goes by whole paths.
  EXPECT_EQ(::unlinkat(dir, (step + "/file.txt").c_str(), 0), 0);
  EXPECT_EQ(::unlinkat(dir, step.c_str(), AT_REMOVEDIR), 0);
  ::close(dir);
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
