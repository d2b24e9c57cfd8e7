// Opening a scene file by its extension, with the error display and the
// file-name box in place: which paths load, the lines a failure leaves on
// the display and in the log (the name and the reason, the system's own
// words for a file that does not open; only this load's causes: an earlier
// fetch's error is not repeated), the display brought forward in its group,
// a missing binary file reported rather than shown as an empty document,
// binary documents named after their path and based in its directory, and
// the reasons a hostile binary file gives under "Failed to load scene".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_gui.h"
#include "app/scene_loading.h"
#include "gui/view/view_group.h"
#include "gui/widgets/text_box.h"
#include "node/document/resource_fetcher.h"
#include "node/document/scene_document.h"
#include "node/util/log.h"
#include "node/util/user_report.h"
#include "platform/net/winsock.h"
#include "support/scene/scene_stand_ins.h"
#include "support/log_capture.h"
#include "support/permission_bits.h"
#include "support/scene_bytes.h"
#include "support/scripted_server.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

const char kScene[] = "<?xml version='1.0' ?><orx><CTestLeaf name='leaf' id='4' size='2' /></orx>";

std::string text_of(const SceneBytes& bytes) { return std::string(bytes.bytes().begin(), bytes.bytes().end()); }

// A version-2 file with no records: the header and the end marker.
std::string empty_binary_scene() { return text_of(SceneBytes().end()); }

class SceneLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_stand_ins();
    directory_ = fs::temp_directory_path() / ("halvren_loading_" + std::to_string(::getpid()));
    fs::create_directories(directory_);
    group_ = new CViewGroup(IntRect{0, 0, 400, 300});
    group_->AddRef();
    group_->add_child(new CErrorDisplay(IntRect{0, 0, 10, 10}));  // another view in front
    g_error_display = new CErrorDisplay();
    g_error_display->AddRef();
    group_->add_child(g_error_display);
    g_file_name_box = new CEditTextBox(IntRect{0, 0, 100, 20}, "", 1024);
    g_file_name_box->AddRef();
  }
  void TearDown() override {
    group_->Release();
    g_error_display->Release();
    g_error_display = nullptr;
    g_file_name_box->Release();
    g_file_name_box = nullptr;
    clear_registry();
    fs::remove_all(directory_);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path path = directory_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  bool display_in_front() const { return group_->children().front().view == static_cast<IView*>(g_error_display); }

  fs::path directory_;
  CViewGroup* group_ = nullptr;
};

TEST_F(SceneLoadingTest, PathsThatLoadAndBrokenXml) {
  const std::string xml = write("a.XML", kScene);
  const std::string binary = write("scene.3d", empty_binary_scene());
  for (const std::string& path : {xml, binary}) {
    SCOPED_TRACE(path);
    g_error_display->add_text("a line of the load before");
    CSceneDocument* document = load_scene_file(path.c_str());
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(g_error_display->lines().empty());
    EXPECT_EQ(g_file_name_box->text(), path);
    document->Release();
  }

  // Broken XML: the reader's line names the file and the place, and the
  // parser's description is the last line.
  const std::string broken = write("broken.orx", "<orx><CTestLeaf id='4'></orx>");
  EXPECT_EQ(load_scene_file(broken.c_str()), nullptr);
  ASSERT_EQ(g_error_display->lines().size(), 3u);
  EXPECT_EQ(g_error_display->lines()[0], "Failed to load scene\n");
  EXPECT_NE(g_error_display->lines()[1].find(broken + ": "), std::string::npos);
  EXPECT_NE(g_error_display->lines()[1].find("row 1"), std::string::npos);
  EXPECT_FALSE(g_error_display->lines()[2].empty());
}

// Every failed load names the file and says why, on the page (brought
// forward) and in the log: a file that does not open adds the system's own
// words below the code's "File not found.".
TEST_F(SceneLoadingTest, FailuresNameTheFileAndTheSystemsReason) {
  std::ostringstream log;
  set_log_stream(&log);
  fs::create_directories(directory_ / "y.orx");
  fs::create_directories(directory_ / "y.3d");
  const std::string locked_xml = write("locked.orx", kScene);
  const std::string locked_binary = write("locked.3d", empty_binary_scene());
  ::chmod(locked_xml.c_str(), 0);
  ::chmod(locked_binary.c_str(), 0);
  const std::string empty_xml = write("empty.orx", "");
  const std::string empty_binary = write("empty.3d", "");
  const std::string dir = directory_.string() + "/";
  const std::string no_path = "http://127.0.0.1:" + std::to_string(halvren_test::closed_loopback_port());
  const std::string refused = no_path + "/scene.orx";
  auto xml_unread = [](const std::string& path) { return "XML scene " + path + ": nothing could be read from it.\n"; };
  auto binary_unopened = [](const std::string& path) { return "Binary scene " + path + ": it could not be opened.\n"; };
  struct Case {
    std::string path;
    Lines lines;        // all of them, or
    std::string names;  // a piece of the line that names the file
    bool needs_bits;    // only while permission bits stop this thread
  };
  auto exact = [](std::string path, Lines lines, bool needs_bits = false) {
    return Case{std::move(path), std::move(lines), "", needs_bits};
  };
  auto naming = [](std::string path, std::string names) { return Case{std::move(path), {}, std::move(names), false}; };
  const Case cases[] = {
      exact(dir + "y.orx", {"Failed to load scene\n", xml_unread(dir + "y.orx"), "File not found.\n",
                            "Is a directory\n", "Failed to open file"}),
      exact(dir + "y.3d", {"Failed to load scene\n", binary_unopened(dir + "y.3d"), "File not found.\n",
                           "Is a directory\n", ""}),
      exact(locked_xml,
            {"Failed to load scene\n", xml_unread(locked_xml), "File not found.\n", "Permission denied\n",
             "Failed to open file"},
            true),
      exact(locked_binary,
            {"Failed to load scene\n", binary_unopened(locked_binary), "File not found.\n", "Permission denied\n", ""},
            true),
      exact(dir + "missing.orx", {"Failed to load scene\n", xml_unread(dir + "missing.orx"), "File not found.\n",
                                  "No such file or directory\n", "Failed to open file"}),
      exact(dir + "missing.3d", {"Failed to load scene\n", binary_unopened(dir + "missing.3d"), "File not found.\n",
                                 "No such file or directory\n", ""}),
      exact(dir + "none/missing.3d", {"Failed to load scene\n", binary_unopened(dir + "none/missing.3d"),
                                      "File not found.\n", "No such file or directory\n", ""}),
      exact(no_path, {"Unrecongnised extension\n", "Failed to load scene\n",
                      "Scene " + no_path + ": the URL has no path after its host, so it names no document.\n", ""}),
      exact("foo.", {"no file specified\n", "Failed to load scene\n",
                     "Scene foo.: its name has no extension (.orx, .xml or .3d).\n", ""}),
      exact("foo", {"no file specified\n", "Failed to load scene\n",
                    "Scene foo: its name has no extension (.orx, .xml or .3d).\n", ""}),
      exact("scene.obj", {"Unrecongnised extension\n", "Failed to load scene\n",
                          "Scene scene.obj: its name does not end in .orx, .xml or .3d.\n", ""}),
      naming(empty_xml, "XML scene " + empty_xml + ": Error document empty."),
      naming(empty_binary, "Binary scene " + empty_binary + ":"),
      naming(refused, "XML scene " + refused + ": nothing could be read from it."),
  };
  PermissionBitsApply bits;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.needs_bits && !bits.active()) {
      std::printf("[ SKIPPED  ] %s: permission bits do not apply (%s)\n", c.path.c_str(), bits.why_not().c_str());
      continue;
    }
    log.str("");
    g_error_display->add_text("a line of the load before");
    EXPECT_EQ(load_scene_file(c.path.c_str()), nullptr);
    const Lines& lines = g_error_display->lines();
    if (!c.lines.empty()) {
      EXPECT_EQ(lines, c.lines);
    } else {
      EXPECT_NE(std::find(lines.begin(), lines.end(), "Failed to load scene\n"), lines.end());
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(c.names) != std::string::npos;
      })) << ::testing::PrintToString(lines);
    }
    EXPECT_TRUE(display_in_front());
    // The log has every line the page has, and names the scene.
    EXPECT_NE(log.str().find("Failed to load scene " + c.path + "\n"), std::string::npos) << log.str();
    for (std::string line : lines) {
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (line == "Failed to load scene" || line.empty()) continue;
      EXPECT_NE(log.str().find(line + "\n"), std::string::npos) << line << "\n" << log.str();
    }
    group_->reorder_child(g_error_display, 2, 0);
  }
  set_log_stream(nullptr);
}

// Every hostile binary file fails or stops short with its reason on the
// page, below "Failed to load scene": a line naming the file. Files the
// reader refuses outright load nothing; the others keep what they read.
TEST_F(SceneLoadingTest, HostileBinaryFilesSayWhy) {
  SceneBytes deep;
  for (uint32_t level = 1; level <= 100000; ++level) deep.record(stand_in::kGroup, 1, level);
  deep.record(stand_in::kLeaf, 0, 100001).end();
  SceneBytes unknown;
  unknown.record(stand_in::kLeaf, 0, 5, "kept").record(0x7FFFFFF0u, 0, 6).end();
  std::string garbage = text_of(SceneBytes());
  for (uint32_t i = 0, x = 12345; i < 64; ++i) garbage += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  struct Case {
    const char* name;
    std::string bytes;
    bool keeps;      // a document with what was read comes back
    const char* says;  // a piece of the reason
  };
  const Case cases[] = {
      {"wrong magic", "MRDX" + empty_binary_scene().substr(4), false, "MRDL"},
      {"version 1", text_of(SceneBytes({}, CBinarySceneReader::kDefaultEndMarker, 1).end()), false, "version 1"},
      {"version 3", text_of(SceneBytes({}, CBinarySceneReader::kDefaultEndMarker, 3).end()), false, "version 3"},
      {"field width 0", text_of(SceneBytes({4, 4, 4, 0, 4, 4, 0, 0}).end()), false, "field width 3 is 0"},
      {"field width 5", text_of(SceneBytes({4, 5, 4, 4, 4, 4, 0, 0}).end()), false, "field width 1 is 5"},
      {"unknown record code", text_of(unknown), true, "names no class"},
      {"garbage after the header", garbage, true, "byte 8"},
      {"cut header", "MRDL\x02", false, "header"},
      {"cut width table", text_of(SceneBytes({4, 4, 4, 4, 4, 4, 0, 0})).substr(0, 13), false, "width table"},
      {"100,000 levels deep", text_of(deep), true, "nested deeper than 256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("hostile.3d", c.bytes);
    CSceneDocument* document = load_scene_file(path.c_str());
    EXPECT_EQ(document != nullptr, c.keeps);
    const Lines& lines = g_error_display->lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Failed to load scene\n");
    EXPECT_NE(lines[1].find(path), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(c.says), std::string::npos) << lines[1];
    if (document) document->Release();
  }
}

// A name longer than its field is cut, and the document is still read
// whole: the page shows the notice under the document's name, and neither
// the page nor the log calls the load failed. A real problem after it
// makes it a failed load, notice and problem under "Failed to load scene".
TEST_F(SceneLoadingTest, ANoticeAloneIsNoFailure) {
  std::ostringstream log;
  set_log_stream(&log);
  const std::string long_name(300, 'n');
  const std::string notice = "Binary scene: the name of a CTestLeaf is longer than the 255 bytes a name may have "
                             "there; it is cut to: " +
                             long_name.substr(0, 255) + "\n";
  const std::string path =
      write("long name.3d", text_of(SceneBytes().record(stand_in::kLeaf, 0, 5, long_name.c_str()).end()));
  CSceneDocument* document = load_scene_file(path.c_str());
  ASSERT_NE(document, nullptr);
  EXPECT_NE(document->find_node_by_uid(5), nullptr);
  EXPECT_EQ(g_error_display->lines(), (Lines{path + ":\n", notice}));
  EXPECT_FALSE(display_in_front());
  EXPECT_EQ(log.str().find("Failed to load scene"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("Loaded scene " + path + ", with the notices above"), std::string::npos) << log.str();
  document->Release();

  const std::string both = write("both.3d", text_of(SceneBytes()
                                                        .record(stand_in::kLeaf, 0, 5, long_name.c_str())
                                                        .record(0x7FFFFFF0u, 0, 6)
                                                        .end()));
  document = load_scene_file(both.c_str());
  ASSERT_NE(document, nullptr);
  const Lines& lines = g_error_display->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Failed to load scene\n");
  EXPECT_EQ(lines[1], notice);
  EXPECT_NE(lines[2].find("names no class"), std::string::npos) << lines[2];
  EXPECT_NE(log.str().find("Failed to load scene " + both), std::string::npos) << log.str();
  document->Release();
  set_log_stream(nullptr);
}

// Notices the document queues while it is read (a UID given twice) are
// this load's: they show under the document's name, not as a failure, the
// log says it loaded with them, and they are not shown again afterwards.
// A notice queued before the load is not this document's.
TEST_F(SceneLoadingTest, NoticesQueuedWhileReadingShowUnderTheDocumentsName) {
  LogCapture log;
  report_notice("A notice of an earlier state.");
  const std::string path = write("twice.orx", "<orx><CTestLeaf id='4' /><CTestLeaf name='second' id='4' /></orx>");
  CSceneDocument* document = load_scene_file(path.c_str());
  ASSERT_NE(document, nullptr);
  const Lines lines = g_error_display->lines();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], path + ":\n");
  EXPECT_EQ(lines[1].rfind("Document " + path + ": two nodes have the UID 4", 0), 0u) << lines[1];
  EXPECT_FALSE(display_in_front());
  const size_t notice = log.text().find("two nodes have the UID 4");
  const size_t loaded = log.text().find("Loaded scene " + path + ", with the notices above\n");
  EXPECT_NE(notice, std::string::npos) << log.text();
  EXPECT_NE(loaded, std::string::npos) << log.text();
  EXPECT_LT(notice, loaded) << log.text();
  EXPECT_EQ(log.text().find("Failed to load scene"), std::string::npos) << log.text();
  show_notices();
  EXPECT_EQ(g_error_display->lines(), lines);
  document->Release();
}

// A local name is a file's whole name: '?' and '#' are its characters, and
// its extension is what follows its last '.'.
TEST_F(SceneLoadingTest, LocalNamesKeepTheirQueryAndFragmentCharacters) {
  for (const std::string name : {"what?.orx", "a#b.orx", "x.3d?y.orx"}) {
    SCOPED_TRACE(name);
    const std::string path = write(name, kScene);
    CSceneDocument* document = load_scene_file(path.c_str());
    ASSERT_NE(document, nullptr) << ::testing::PrintToString(g_error_display->lines());
    document->Release();
  }
  const std::string hidden = write("scene.orx?x=1", kScene);
  EXPECT_EQ(load_scene_file(hidden.c_str()), nullptr);
  ASSERT_FALSE(g_error_display->lines().empty());
  EXPECT_EQ(g_error_display->lines()[0], "Unrecongnised extension\n");
}

TEST_F(SceneLoadingTest, BinaryDocumentsAreNamedAndBasedLikeXmlOnes) {
  const std::string binary = write("scene.3d", std::string("MRDL\x02\x00\x00\x00", 8));
  CSceneDocument* document = load_scene_file(binary.c_str());
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(std::string(document->get_name()), binary);
  EXPECT_EQ(fs::path(document->get_base()), fs::path(directory_.string() + "/"));
  document->Release();

  // A missing file leaves the box as it was.
  g_file_name_box->set_text("before", false);
  EXPECT_EQ(load_scene_file((directory_ / "gone.3d").c_str()), nullptr);
  EXPECT_STREQ(g_file_name_box->text(), "before");
}

TEST_F(SceneLoadingTest, OverHttpAndNoStaleNetworkLineAfterAFailedFetch) {
  using namespace halvren_test;
  ScriptedServer server(replies_by_path({{"/scene.orx", http_ok(kScene)}}));
  platform::set_port_map([&server](uint16_t port) { return port == 80 ? server.port() : port; });

  CSceneDocument* document = load_scene_file("http://127.0.0.1/scene.orx");
  ASSERT_NE(document, nullptr);
  EXPECT_NE(document->find_node_by_uid(4), nullptr);
  document->Release();

  // A fetch that failed (404) leaves its error on this thread; the next
  // load's failure has nothing to do with it.
  EXPECT_EQ(load_scene_file("http://127.0.0.1/missing.orx"), nullptr);
  ASSERT_NE(get_fetch_error(), 0);
  EXPECT_EQ(load_scene_file("next.abc"), nullptr);
  EXPECT_EQ(g_error_display->lines(),
            (Lines{"Unrecongnised extension\n", "Failed to load scene\n",
                   "Scene next.abc: its name does not end in .orx, .xml or .3d.\n", ""}));
  platform::set_port_map(nullptr);
}

}  // namespace
