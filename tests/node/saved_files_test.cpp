// The files a node writes beside a saved document: a name taken by a file
// the node did not write is left alone and the next free variant is used;
// the node's own files and identical files are reused.
#include "node/document/saved_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class SavedFilesTest : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("halvren_saved_files_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void put(const std::string& name, const Bytes& bytes) {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Bytes get(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // The files of the directory, but for the fillers file_with_number made.
  std::set<std::string> names() {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().filename().string().rfind("filler_", 0) != 0) out.insert(entry.path().filename().string());
    return out;
  }
  // Makes empty files "filler_<n>" until one gets the number of a removed
  // file, which the system gives again once the free numbers below it are
  // taken; the name of that one ("" when none got it), the others staying.
  std::string file_with_number(ino_t number) {
    for (int i = 0; i < 256; ++i) {
      const std::string name = "filler_" + std::to_string(i);
      put(name, {});
      if (inode(name) == number) return name;
    }
    return "";
  }
  const char* path(const std::string& name) {
    path_ = (dir_ / name).string();
    return path_.c_str();
  }
  ino_t inode(const std::string& name) {
    struct stat st {};
    return ::lstat((dir_ / name).c_str(), &st) == 0 ? st.st_ino : 0;
  }
  std::string write(SavedFiles& files, const Bytes& bytes, const std::string& name = "palette_31.pal") {
    std::string error;
    const std::string written = files.write(dir_.string(), name, bytes, &error);
    EXPECT_EQ(error, "");
    return written;
  }

  fs::path dir_;
  std::string path_;
  const Bytes mine_{1, 2, 3, 4};
  const Bytes theirs_{9, 9, 9};
};

TEST(SavedFilesNames, VariantsKeepTheExtension) {
  EXPECT_EQ(SavedFiles::variant("palette_31.pal", 2), "palette_31_2.pal");
  EXPECT_EQ(SavedFiles::variant("texture_5.dss", 14), "texture_5_14.dss");
  EXPECT_EQ(SavedFiles::variant("a.b.pal", 3), "a.b_3.pal");
  EXPECT_EQ(SavedFiles::variant("noext", 2), "noext_2");
  EXPECT_EQ(SavedFiles::variant(".hidden", 2), ".hidden_2");
}

TEST_F(SavedFilesTest, WhatLiesUnderTheNameDecidesTheFile) {
  struct Case {
    const char* name;
    void (*prepare)(SavedFilesTest&);
    const char* written;
    std::set<std::string> left;
  };
  const Case cases[] = {
      {"a free name", [](SavedFilesTest&) {}, "palette_31.pal", {"palette_31.pal"}},
      {"another file: kept, the next free variant taken",
       [](SavedFilesTest& t) {
         t.put("palette_31.pal", t.theirs_);
         t.put("palette_31_2.pal", Bytes{7});
       },
       "palette_31_3.pal",
       {"palette_31.pal", "palette_31_2.pal", "palette_31_3.pal"}},
      {"a file with the same bytes: named, not written",
       [](SavedFilesTest& t) { t.put("palette_31.pal", t.mine_); },
       "palette_31.pal",
       {"palette_31.pal"}},
      {"a link is never replaced",
       [](SavedFilesTest& t) {
         t.put("target", t.mine_);
         fs::create_symlink(t.dir_ / "target", t.dir_ / "palette_31.pal");
       },
       "palette_31_2.pal",
       {"palette_31.pal", "palette_31_2.pal", "target"}},
      {"a directory of that name",
       [](SavedFilesTest& t) { fs::create_directories(t.dir_ / "palette_31.pal"); },
       "palette_31_2.pal",
       {"palette_31.pal", "palette_31_2.pal"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.prepare(*this);
    const ino_t before = inode("palette_31.pal");
    SavedFiles files;
    EXPECT_EQ(write(files, mine_), c.written);
    EXPECT_EQ(get(c.written), mine_);
    EXPECT_EQ(names(), c.left) << "a temporary file was left behind";
    if (before != 0) EXPECT_EQ(inode("palette_31.pal"), before) << "the file under the name was replaced";
  }
}

// Saved again into the same place, a node reuses its own file, also when
// its bytes changed; a file of its that someone else rewrote since is no
// longer its own.
TEST_F(SavedFilesTest, AnotherSaveReusesTheNodesOwnFilesOnly) {
  put("palette_31.pal", theirs_);
  SavedFiles files;
  ASSERT_EQ(write(files, mine_), "palette_31_2.pal");
  const ino_t first = inode("palette_31_2.pal");

  EXPECT_EQ(write(files, mine_), "palette_31_2.pal");
  EXPECT_EQ(inode("palette_31_2.pal"), first) << "identical bytes were written again";
  EXPECT_EQ(names(), (std::set<std::string>{"palette_31.pal", "palette_31_2.pal"}));

  const Bytes changed{5, 6};
  EXPECT_EQ(write(files, changed), "palette_31_2.pal");
  EXPECT_EQ(get("palette_31_2.pal"), changed);

  put("palette_31_2.pal", Bytes{8, 8, 8, 8, 8});
  EXPECT_EQ(write(files, mine_), "palette_31_3.pal");
  EXPECT_EQ(get("palette_31_2.pal"), (Bytes{8, 8, 8, 8, 8}));
  EXPECT_EQ(get("palette_31.pal"), theirs_);

  // Another node's record knows nothing of these files.
  SavedFiles other;
  EXPECT_EQ(write(other, changed), "palette_31_4.pal");
  EXPECT_EQ(get("palette_31_3.pal"), mine_);
}

// A file another node named because it held its bytes already is that
// node's document's now: no save rewrites it, neither the node that named
// it nor the one that wrote it; each takes a free name for other bytes.
// What is done to the file's metadata between the saves (each of which
// moves its change time) changes nothing of that.
TEST_F(SavedFilesTest, AFileNamedWithoutWritingItIsNeverRewritten) {
  struct Case {
    const char* name;
    void (*between)(SavedFilesTest&);
  };
  const Case cases[] = {
      {"nothing", [](SavedFilesTest&) {}},
      {"a chmod to the same bits", [](SavedFilesTest& t) { ASSERT_EQ(::chmod(t.path("palette_31.pal"), 0644), 0); }},
      {"a touch",
       [](SavedFilesTest& t) { ASSERT_EQ(::utimensat(AT_FDCWD, t.path("palette_31.pal"), nullptr, 0), 0); }},
      {"a hard link, as a backup keeps one",
       [](SavedFilesTest& t) {
         fs::create_directories(t.dir_ / "backup");
         ASSERT_EQ(::link(t.path("palette_31.pal"), (t.dir_ / "backup" / "palette_31.pal").c_str()), 0);
       }},
      {"an extended attribute",
       [](SavedFilesTest& t) {
         if (::setxattr(t.path("palette_31.pal"), "user.halvren", "x", 1, 0) != 0)
           std::printf("[ SKIPPED  ] extended attributes: %s\n", std::strerror(errno));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    SavedFiles writer, reuser;
    ASSERT_EQ(write(writer, mine_), "palette_31.pal");
    ASSERT_EQ(::chmod(path("palette_31.pal"), 0644), 0);
    ASSERT_EQ(write(reuser, mine_), "palette_31.pal");
    const ino_t shared = inode("palette_31.pal");
    c.between(*this);

    const Bytes changed{5, 6};
    EXPECT_EQ(write(reuser, changed), "palette_31_2.pal");
    EXPECT_EQ(write(writer, Bytes{7, 7}), "palette_31_3.pal");
    EXPECT_EQ(get("palette_31.pal"), mine_);
    EXPECT_EQ(inode("palette_31.pal"), shared);
    // The same bytes again are still named, not written.
    EXPECT_EQ(write(reuser, mine_), "palette_31.pal");
    EXPECT_EQ(inode("palette_31.pal"), shared);
  }
}

// A file that was named and then removed is no longer anyone's: the file
// its writer makes in its place, whatever number the system gives it (a
// removed file's number is soon given again), is the writer's own to
// rewrite, on a file system that keeps birth times and on one that does
// not, where the number alone would take the new file for the named one.
TEST_F(SavedFilesTest, AFileMadeWhereANamedOneWasRemovedIsItsWritersOwn) {
  for (const bool birth_times : {true, false}) {
    SCOPED_TRACE(birth_times ? "birth times kept" : "no birth times");
    SetUp();
    const bool before = SavedFiles::ignore_birth_times(!birth_times);
    SavedFiles writer, reuser;
    ASSERT_EQ(write(writer, mine_), "palette_31.pal");
    ASSERT_EQ(write(reuser, mine_), "palette_31.pal");
    const ino_t named = inode("palette_31.pal");
    fs::remove(dir_ / "palette_31.pal");
    // The removed file's number freed again, for the file the save makes.
    const std::string filler = file_with_number(named);
    if (!filler.empty()) fs::remove(dir_ / filler);
    ASSERT_EQ(write(writer, mine_), "palette_31.pal");
    if (inode("palette_31.pal") != named)
      std::printf("[   NOTE   ] the system gave the new file another number (%llu, not %llu)\n",
                  static_cast<unsigned long long>(inode("palette_31.pal")), static_cast<unsigned long long>(named));
    const Bytes changed{5, 6};
    EXPECT_EQ(write(writer, changed), "palette_31.pal");
    EXPECT_EQ(get("palette_31.pal"), changed);
    EXPECT_EQ(names(), (std::set<std::string>{"palette_31.pal"}));
    SavedFiles::ignore_birth_times(before);
  }
}

// A named file that is removed and made again by someone else (a copy
// from a backup) under the same number is another file, told apart by its
// birth time: the writer, whose bytes it holds, rewrites it as its own.
TEST_F(SavedFilesTest, ANewFileUnderANamedFilesNumberIsToldApartByItsBirth) {
  SavedFiles writer, reuser;
  ASSERT_EQ(write(writer, mine_), "palette_31.pal");
  ASSERT_EQ(write(reuser, mine_), "palette_31.pal");
  const ino_t named = inode("palette_31.pal");
  struct statx st {};
  if (::statx(AT_FDCWD, path("palette_31.pal"), 0, STATX_BTIME, &st) != 0 || !(st.stx_mask & STATX_BTIME))
    GTEST_SKIP() << "the file system keeps no birth times";
  fs::remove(dir_ / "palette_31.pal");
  const std::string copy = file_with_number(named);
  if (copy.empty()) GTEST_SKIP() << "the system did not give the removed file's number again";
  put(copy, mine_);
  fs::rename(dir_ / copy, dir_ / "palette_31.pal");
  const Bytes changed{5, 6};
  EXPECT_EQ(write(writer, changed), "palette_31.pal");
  EXPECT_EQ(get("palette_31.pal"), changed);
  EXPECT_EQ(names(), (std::set<std::string>{"palette_31.pal"}));
}

// Files go beside a document whose path leaves no room for their longer
// names in one system call.
TEST_F(SavedFilesTest, AFolderNearTheLimitTakesLongerNames) {
  std::string folder = dir_.string();
  while (folder.size() + 201 < PATH_MAX) {
    folder += "/" + std::string(200, 'f');
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  }
  const std::string name = std::string(PATH_MAX - 2 - folder.size(), 'n');
  ASSERT_GE(name.size(), 1u);
  SavedFiles files;
  std::string error;
  const std::string written = files.write(folder, name + ".pal", mine_, &error);
  EXPECT_EQ(written, name + ".pal") << error;
  EXPECT_GT(folder.size() + 1 + written.size(), static_cast<size_t>(PATH_MAX - 1));
  // Read back from the folder, which itself is short enough.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  const int fd = ::openat(dir, written.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  Bytes back(8);
  EXPECT_EQ(::read(fd, back.data(), back.size()), static_cast<ssize_t>(mine_.size()));
  back.resize(mine_.size());
  EXPECT_EQ(back, mine_);
  ::close(fd);
  EXPECT_EQ(::unlinkat(dir, written.c_str(), 0), 0);
  ::close(dir);
}

TEST_F(SavedFilesTest, AFolderThatCannotBeWrittenGivesTheReason) {
  SavedFiles files;
  std::string error;
  EXPECT_EQ(files.write((dir_ / "missing").string(), "palette_31.pal", mine_, &error), "");
  EXPECT_EQ(error, "No such file or directory");
}

}  // namespace
