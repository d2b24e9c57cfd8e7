// File references: which names are relative, where a name lies from a base
// (local or URL), and how it is written from another directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "node/document/file_references.h"
#include "node/document/resource_fetcher.h"
#include "support/scripted_server.h"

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
  EXPECT_TRUE(same_directory("/base/dir/", "/base/dir"));
  EXPECT_TRUE(same_directory("/base/x/../dir", "/base/dir/"));
  EXPECT_FALSE(same_directory("/base/dir", "/base/other"));
  EXPECT_TRUE(same_directory("http://host/a/", "http://host/a"));
  EXPECT_TRUE(same_directory("http://host/a/.", "http://host/b/../a/"));
  EXPECT_FALSE(same_directory("http://host/a/", "/host/a"));
}

// Names under a URL base make URLs as a web client makes them: "/" between
// base and name whether the base ends in one or not, "\" read as "/", "."
// and ".." resolved (never above the host). The fetcher, the writer and
// the gallery list's base all join this way.
TEST(FileReferences, NamesUnderAUrlBaseMakeUrls) {
  struct Case {
    const char* base;
    const char* name;
    const char* url;
  } cases[] = {
      {"http://h:8000/", "gallery/a.png", "http://h:8000/gallery/a.png"},
      {"http://h:8000", "gallery/a.png", "http://h:8000/gallery/a.png"},
      {"http://h/docs", "a.png", "http://h/docs/a.png"},
      {"http://h/docs/", ".", "http://h/docs/"},
      {"http://h/docs", ".", "http://h/docs/"},
      {"http://h/docs/.", "gallery\\a.png", "http://h/docs/gallery/a.png"},
      {"http://h/docs/", "./a.png", "http://h/docs/a.png"},
      {"http://h/docs/", "a/../b.png", "http://h/docs/b.png"},
      {"http://h/docs/", "..\\pictures\\a.png", "http://h/pictures/a.png"},
      {"http://h/docs/", "..", "http://h/"},
      {"http://h/docs/", "../../../a.png", "http://h/a.png"},
      {"http://h/docs\\old\\", "a.png", "http://h/docs/old/a.png"},
      {"HTTP://h/docs/", "a.png", "http://h/docs/a.png"},
      {"http://h/docs/", "a.png?size=../2", "http://h/docs/a.png?size=../2"},
      // Names in any script join as they are (the fetcher encodes them).
      {"http://h/docs/", "im\xC3\xA1genes/caf\xC3\xA9.png", "http://h/docs/im\xC3\xA1genes/caf\xC3\xA9.png"},
      {"http://h/\xD0\x9A\xD1\x83\xD0\xB1/", "..\\\xE5\x86\x86.png", "http://h/\xE5\x86\x86.png"},
      // A base with a query or a fragment names a resource: names join
      // the directory of its path, never a "/" inside the query.
      {"http://h/get.php?f=a/b.orx", "x.png", "http://h/x.png"},
      {"http://h/docs/get.php?f=a/", "sub/x.png", "http://h/docs/sub/x.png"},
      {"http://h/docs/?f=a", "../x.png", "http://h/x.png"},
      {"http://h/docs/page#a/b", "x.png", "http://h/docs/x.png"},
      {"http://h?f=a/b", "x.png", "http://h/x.png"},
      // "/" starts at the server's root, "//" at another host under the
      // base's scheme; a path on this computer is the server's path.
      {"http://h:81/docs/", "/images/x.png", "http://h:81/images/x.png"},
      {"http://h/docs/", "/home/me/private.png", "http://h/home/me/private.png"},
      {"http://h/docs/", "\\tmp\\copy\\p.pal", "http://h/tmp/copy/p.pal"},
      {"http://h/docs/", "/a/../../b/./c.png", "http://h/b/c.png"},
      {"http://h/get.php?f=a/b.orx", "/x.png", "http://h/x.png"},
      {"https://h/docs/", "/x.png", "https://h/x.png"},
      {"http://h/docs/", "//other:81/a/../b.png", "http://other:81/b.png"},
      {"http://h/docs/", "\\\\other\\a.png", "http://other/a.png"},
      {"http://h/docs/", "//other", "http://other/"},
      // Queries and fragments stay as they are.
      {"http://h/docs/", "/img.php?id=../3&s=/x#top", "http://h/img.php?id=../3&s=/x#top"},
      {"http://h/docs/", "../x.png#a\\b", "http://h/x.png#a\\b"},
      {"http://h/docs/", "?page=2", "http://h/docs/?page=2"},
      {"http://h/docs/", "#part", "http://h/docs/#part"},
      // A ":" after the first "/" is part of a path.
      {"http://h/docs/", "img/a:b.png", "http://h/docs/img/a:b.png"},
      {"http://h/docs/", "./a:b.png", "http://h/docs/a:b.png"},
      // A name with a scheme of its own stands as written (a drive letter
      // is a one-letter scheme).
      {"http://h/docs/", "http://other/./a.png", "http://other/./a.png"},
      {"http://h/docs/", "https://other/a.png", "https://other/a.png"},
      {"http://h/docs/", "file:///etc/passwd", "file:///etc/passwd"},
      {"http://h/docs/", "c:\\a.png", "c:\\a.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.name);
    EXPECT_EQ(join_reference(c.base, c.name), c.url);
    EXPECT_EQ(resolve_reference(c.base, c.name), c.url);
    EXPECT_EQ(rebase_reference(c.name, c.base, "/tmp/elsewhere", nullptr), c.url);
  }
  // The base a document's names resolve against.
  const struct {
    const char* path;
    const char* directory;
  } documents[] = {
      {"http://h/docs/a.orx", "http://h/docs/"},
      {"http://h/get.php?f=a/b.orx", "http://h/"},
      {"http://h/docs/x.orx#part/2", "http://h/docs/"},
      {"http://h", "http://h/"},
      {"http://h/caf\xC3\xA9/\xE5\x86\x86.orx", "http://h/caf\xC3\xA9/"},
      {"/scenes/caf\xC3\xA9/a.orx", "/scenes/caf\xC3\xA9/"},
      {"c:\\scenes\\a.orx", "c:\\scenes\\"},
  };
  for (const auto& d : documents) EXPECT_EQ(document_directory(d.path), d.directory) << d.path;
  // A local base keeps the URLs it holds as they are.
  bool missing = false;
  for (const char* url : {"http://h/a/./b.png", "http://h/a\\b.png"}) {
    EXPECT_EQ(join_reference("/base/dir", url), url);
    EXPECT_EQ(rebase_reference(url, "/base/dir/", "/tmp/elsewhere", &missing), url);
  }
  EXPECT_FALSE(missing);
  // What the fetcher asks the server for.
  halvren_test::ScriptedServer server(
      halvren_test::replies_by_path({{"/gallery/a.png", halvren_test::http_ok("picture")}}));
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/docs/.";
  CResourceFetcher fetch(base.c_str(), "..\\gallery\\.\\a.png");
  const size_t size = fetch.get_size();
  FetchData data(fetch.detach_data());
  ASSERT_TRUE(data) << get_fetch_error();
  EXPECT_EQ(std::string(data.get(), size), "picture");
  EXPECT_EQ(server.requests().size(), 1u);
}

// Under a URL base nothing is read from this computer: a path of a file
// that is here is asked of the server, and a name that makes no URL is not
// read at all.
TEST(FileReferences, UnderAUrlBaseNothingIsReadFromThisComputer) {
  const fs::path here = fs::temp_directory_path() / ("halvren_not_read_" + std::to_string(::getpid()) + ".png");
  std::ofstream(here) << "local bytes";
  halvren_test::ScriptedServer server(halvren_test::replies_by_path(
      {{"/images/x.png", halvren_test::http_ok("server bytes")},
       {"/other/y.png", halvren_test::http_ok("other bytes")}}));
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::string base = "http://" + host + "/fail/";
  const struct {
    std::string name;
    std::string request;  // what the server is asked for ("": nothing)
    std::string data;     // "": nothing comes
    int error;
  } cases[] = {
      {"/images/x.png", "/images/x.png", "server bytes", 0},
      {"../images/./x.png", "/images/x.png", "server bytes", 0},
      {"//" + host + "/other/y.png", "/other/y.png", "other bytes", 0},
      {here.string(), here.string(), "", FETCH_ERROR_HTTP},
      {"file://" + here.string(), "", "", FETCH_ERROR_NOT_HTTP},
      {"c:" + here.string(), "", "", FETCH_ERROR_LOCAL_UNDER_URL},
      {"mailto:me@" + host, "", "", FETCH_ERROR_LOCAL_UNDER_URL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = server.requests().size();
    CResourceFetcher fetch(base.c_str(), c.name.c_str());
    const size_t size = fetch.get_size();
    FetchData data(fetch.detach_data());
    EXPECT_EQ(data ? std::string(data.get(), size) : std::string(), c.data);
    EXPECT_EQ(get_fetch_error(), c.error);
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size() - before, c.request.empty() ? 0u : 1u);
    if (!c.request.empty()) EXPECT_EQ(halvren_test::request_path(requests.back()), c.request);
  }
  fs::remove(here);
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
  // An empty base is the current directory: the file is named from there.
  EXPECT_EQ(resolve_reference("", saved_file_reference("", at("scenes/copy"), "p.pal")),
            resolve_reference(at("scenes/copy"), "p.pal"));
  // Under a URL base a path on this computer is the server's, even one
  // into the directory written into.
  const std::string local = (root_ / "scenes/copy/p.pal").string();
  EXPECT_EQ(rebase_reference(local, "http://host/g/", at("scenes/copy"), &missing), "http://host" + local);
}

// Symbolic links: the system resolves "link/.." to the parent of the link's
// target, so names must be compared and rewritten as it resolves them.
//
//   real/docs/tex/b.png          docs_link  -> real/docs
//   real/tex/a.png               docs_alias -> real/docs
//   real/tex/c.png -> a.png      out_link   -> real/deep/out
//   real/deep/out/
//   elsewhere/deep/
class LinkedReferences : public RebasedReferences {
 protected:
  void SetUp() override {
    RebasedReferences::SetUp();
    for (const char* dir : {"real/docs/tex", "real/tex", "real/deep/out"}) fs::create_directories(root_ / dir);
    for (const char* file : {"real/tex/a.png", "real/docs/tex/b.png", "real/deep/out/p.pal"})
      std::ofstream(root_ / file) << file;
    fs::create_directory_symlink(root_ / "real/docs", root_ / "docs_link");
    fs::create_directory_symlink(root_ / "real/docs", root_ / "docs_alias");
    fs::create_directory_symlink(root_ / "real/deep/out", root_ / "out_link");
    fs::create_symlink("a.png", root_ / "real/tex/c.png");
  }
  // What the fetcher reads for the name from the directory, as text.
  static std::string fetched(const std::string& base, const std::string& name) {
    CResourceFetcher fetch(base.c_str(), name.c_str());
    const size_t size = fetch.get_size();
    FetchData data(fetch.detach_data());
    return data ? std::string(data.get(), size) : std::string("(nothing)");
  }
};

TEST_F(LinkedReferences, ANameThatOpensFromTheOldDirectoryOpensFromTheNewOne) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    const char* written;
    const char* file;  // what the name reads, from both directories
  } cases[] = {
      // The old directory through a link.
      {"../tex/a.png", "docs_link", "elsewhere/deep", "../../real/tex/a.png", "real/tex/a.png"},
      {"..\\tex\\a.png", "docs_link/", "elsewhere", "../real/tex/a.png", "real/tex/a.png"},
      // The new directory through a link (as text "../docs/tex/b.png" from
      // out_link, which climbs out of real/deep/out instead).
      {"tex/b.png", "real/docs", "out_link", "../../docs/tex/b.png", "real/docs/tex/b.png"},
      {"../tex/a.png", "docs_link", "out_link", "../../tex/a.png", "real/tex/a.png"},
      // Two names of one directory.
      {"../tex/a.png", "docs_link", "docs_alias", "../tex/a.png", "real/tex/a.png"},
      {"tex/b.png", "docs_alias", "real/docs", "tex/b.png", "real/docs/tex/b.png"},
      // A file that is itself a link keeps its own name.
      {"../tex/c.png", "docs_link", "elsewhere", "../real/tex/c.png", "real/tex/a.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " from " + c.from + " to " + c.to);
    ASSERT_EQ(fetched(at(c.from), c.name), c.file);
    bool missing = false;
    const std::string written = rebase_reference(c.name, at(c.from), at(c.to), &missing);
    EXPECT_FALSE(missing);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(fetched(at(c.to), written), c.file);
  }
  // Found or missing as the system sees it: from docs_link "../docs" is
  // real/docs, which text would take for root/docs; from out_link it is
  // real/deep/docs (absent) however root/docs is filled.
  bool missing = false;
  EXPECT_EQ(rebase_reference("../docs/tex/b.png", at("docs_link"), at("elsewhere"), &missing),
            "../real/docs/tex/b.png");
  EXPECT_FALSE(missing);
  fs::create_directories(root_ / "docs/tex");
  std::ofstream(root_ / "docs/tex/b.png") << "x";
  EXPECT_EQ(rebase_reference("../docs/tex/b.png", at("out_link"), at("elsewhere"), &missing), "../docs/tex/b.png");
  EXPECT_TRUE(missing);

  // A file a save hook wrote through a linked directory, named from the base.
  const std::string saved = saved_file_reference(at("docs_link"), at("out_link"), "p.pal");
  EXPECT_EQ(saved, "../deep/out/p.pal");
  EXPECT_EQ(fetched(at("docs_link"), saved), "real/deep/out/p.pal");
}

TEST_F(LinkedReferences, LinkedAliasesAreOneDirectory) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"docs_link", "real/docs", true},  {"docs_alias/", "docs_link", true},
      {"docs_link/..", "real", true},    {"docs_link/..", ".", false},
      {"out_link/../..", "real", true},  {"docs_link", "out_link", false},
      {"docs_link/new", "real/docs/new", true},  // not there yet
  };
  for (const Case& c : cases) EXPECT_EQ(same_directory(at(c.a), at(c.b)), c.same) << c.a << " and " << c.b;
}

}  // namespace
