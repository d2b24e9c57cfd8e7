// Opening a scene by URL as the file-name box does: a URL with a port
// loads from that port, and a server that trickles its reply, one that
// never answers, a port where nothing listens and a reply cut short of its
// Content-Length each end the load by the fetch's deadline with their
// reason on the error display; a URL of another scheme is named as not
// fetched.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/app_gui.h"
#include "app/scene_loading.h"
#include "gui/widgets/text_box.h"
#include "node/document/resource_fetcher.h"
#include "node/document/scene_document.h"
#include "support/scene/scene_stand_ins.h"
#include "support/scripted_server.h"

namespace {

using halvren_test::ScriptedServer;
using halvren_test::closed_loopback_port;

const char kScene[] = "<?xml version='1.0' ?><orx><CTestLeaf name='leaf' id='4' size='2' /></orx>";

class UrlLoadingTest : public ::testing::Test {
 protected:
  static constexpr DWORD kDeadlineMs = 600;

  void SetUp() override {
    reset_registry_with_stand_ins();
    previous_timeout_ = CResourceFetcher::set_timeout_ms(kDeadlineMs);
    g_error_display = new CErrorDisplay();
    g_error_display->AddRef();
    g_file_name_box = new CEditTextBox(IntRect{0, 0, 100, 20}, "", 1024);
    g_file_name_box->AddRef();
  }
  void TearDown() override {
    g_error_display->Release();
    g_error_display = nullptr;
    g_file_name_box->Release();
    g_file_name_box = nullptr;
    CResourceFetcher::set_timeout_ms(previous_timeout_);
    clear_registry();
  }
  bool shows(const std::string& line) const {
    const auto& lines = g_error_display->lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::string shown() const {
    std::string all;
    for (const std::string& line : g_error_display->lines()) all += "[" + line + "]";
    return all;
  }

  DWORD previous_timeout_ = 0;
};

TEST_F(UrlLoadingTest, UrlWithAPortLoadsFromThatPort) {
  ScriptedServer server(halvren_test::replies_by_path({{"/scenes/x.orx", halvren_test::http_ok(kScene)}}));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/scenes/x.orx";
  CSceneDocument* document = load_scene_file(url.c_str());
  ASSERT_NE(document, nullptr) << shown();
  EXPECT_NE(document->find_node_by_uid(4), nullptr);
  EXPECT_EQ(g_file_name_box->text(), url);
  document->Release();
}

// A URL is read as XML when its path ends in .orx or .xml, or, failing
// that, when its whole text does (a script that serves a document): a
// query or fragment neither hides the path's extension nor, ending in
// one, is refused. A URL neither names is refused for its path, which the
// line quotes, and nothing is fetched.
TEST_F(UrlLoadingTest, TheExtensionOfAUrlIsReadFromItsPathOrItsWholeText) {
  // Every path under /scenes/ serves the document, as a script would.
  ScriptedServer server([](const std::string& request) {
    return halvren_test::request_path(request).rfind("/scenes/", 0) == 0 ? halvren_test::http_ok(kScene)
                                                                         : halvren_test::http_not_found();
  });
  const std::string host = "http://127.0.0.1:" + std::to_string(server.port());
  const struct {
    const char* tail;
    const char* refused_path;  // null: it loads
  } cases[] = {
      {"/scenes/x.orx?x=1", nullptr},
      {"/scenes/x.orx#frag", nullptr},
      {"/scenes/x.orx?v=1.2#part.3", nullptr},
      {"/scenes/x.orx?", nullptr},
      {"/scenes/x.orx#", nullptr},
      {"/scenes/x.XML?v=2", nullptr},
      {"/scenes/get.php?f=a/b.orx", nullptr},
      {"/scenes/x.obj#a.orx", nullptr},
      {"/scenes/get?x=a.orx", nullptr},
      {"/scenes/x.php?v=2", "/scenes/x.php"},
      {"/scenes/get?x=a.php", "/scenes/get"},
      {"/scenes/x.orx/?v=2", "/scenes/x.orx/"},
      {"?f=a.php", nullptr},  // no path: said below
  };
  for (const auto& c : cases) {
    const std::string url = host + c.tail;
    SCOPED_TRACE(url);
    const size_t requests = server.requests().size();
    CSceneDocument* document = load_scene_file(url.c_str());
    if (c.tail[0] == '?') {
      EXPECT_EQ(document, nullptr);
      EXPECT_TRUE(shows("Scene " + url + ": the URL has no path after its host, so it names no document.\n"))
          << shown();
    } else if (!c.refused_path) {
      ASSERT_NE(document, nullptr) << shown();
      EXPECT_NE(document->find_node_by_uid(4), nullptr);
      document->Release();
    } else {
      EXPECT_EQ(document, nullptr);
      EXPECT_EQ(g_error_display->lines(),
                (std::vector<std::string>{"Unrecongnised extension\n", "Failed to load scene\n",
                                          "Scene " + url + ": the URL's path \"" + c.refused_path +
                                              "\" does not end in .orx, .xml or .3d.\n",
                                          ""}));
      EXPECT_EQ(server.requests().size(), requests);  // nothing fetched
    }
  }
}

// A name with another scheme is a URL too, read by its path's extension:
// it goes to the fetcher, whose failure shows, rather than being refused
// for its name or read as a local file's.
TEST_F(UrlLoadingTest, OtherSchemesAreUrlsForTheExtensionRule) {
  const std::string port = std::to_string(closed_loopback_port());
  for (const std::string& url : {"https://127.0.0.1:" + port + "/x.orx?v=2", "HTTPS://127.0.0.1:" + port + "/a.xml"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(load_scene_file(url.c_str()), nullptr);
    ASSERT_FALSE(g_error_display->lines().empty());
    EXPECT_EQ(g_error_display->lines()[0], "Failed to load scene\n") << shown();
    for (const std::string& text : {get_fetch_error_detail(), get_fetch_error_reason()}) {
      if (text.empty()) continue;
      const auto& lines = g_error_display->lines();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&](const std::string& line) { return line.find(text) != std::string::npos; }))
          << text << "\n" << shown();
    }
  }
  const struct {
    std::string url;
    std::string says;
  } refused[] = {
      {"https://127.0.0.1:" + port, "the URL has no path after its host, so it names no document."},
      {"ftp://host/notes.txt?x=a.php", "the URL's path \"/notes.txt\" does not end in .orx, .xml or .3d."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(load_scene_file(c.url.c_str()), nullptr);
    EXPECT_TRUE(shows("Scene " + c.url + ": " + c.says + "\n")) << shown();
  }
}

TEST_F(UrlLoadingTest, FailedFetchesEndByTheDeadlineAndSayWhy) {
  std::vector<ScriptedServer::Step> trickle = {{"HTTP/1.0 200 OK\r\n\r\n<orx>", 200}};
  for (int i = 0; i < 100; ++i) trickle.push_back({" ", 200});
  ScriptedServer trickling(trickle);
  ScriptedServer silent({}, ScriptedServer::Ending::kStall);
  ScriptedServer cut_short({{"HTTP/1.0 200 OK\r\nContent-Length: 64\r\n\r\n<?xml version='1.0' ?><orx>"}});
  const std::string nothing_there = std::to_string(closed_loopback_port());
  const struct {
    std::string url;
    const char* text;
    std::string detail;  // ending in a blank: how it starts; empty: no such line
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(trickling.port()) + "/gallery.orx",
       "The fetch ran out of time while receiving the reply.\n",
       "receiving the reply: the fetch's time-out of 600 ms ran out after "},
      {"http://127.0.0.1:" + std::to_string(silent.port()) + "/gallery.orx",
       "Attempt timed out without establishing a connection.\n",
       "receiving the reply: the fetch's time-out of 600 ms ran out"},
      {"http://127.0.0.1:" + nothing_there + "/gallery.orx", "The attempt to connect was forcefully rejected.\n",
       "connecting to 127.0.0.1 port " + nothing_there},
      {"http://127.0.0.1:" + std::to_string(cut_short.port()) + "/gallery.orx",
       "The HTTP request was refused or its reply was unusable.\n",
       "HTTP body ended after 27 of the 64 bytes its Content-Length announced"},
      {"https://127.0.0.1:" + std::to_string(silent.port()) + "/gallery.orx",
       "URL not fetched: only http:// URLs are fetched.\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(load_scene_file(c.url.c_str()), nullptr);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(kDeadlineMs + 500));
    EXPECT_TRUE(shows("Failed to load scene\n")) << shown();
    EXPECT_TRUE(shows(c.text)) << shown();
    EXPECT_TRUE(shows("XML scene " + c.url + ": nothing could be read from it.\n")) << shown();
    if (c.detail.empty()) {
      EXPECT_EQ(shown().find("Fetch failed: "), std::string::npos) << shown();
    } else if (c.detail.back() == ' ') {
      EXPECT_NE(shown().find("[Fetch failed: " + c.detail), std::string::npos) << shown();
    } else {
      EXPECT_TRUE(shows("Fetch failed: " + c.detail + ".\n")) << shown();
    }
    // Never sought as a local file.
    EXPECT_EQ(shown().find("File not found"), std::string::npos) << shown();
  }
  EXPECT_EQ(silent.connections(), 1);
}

}  // namespace
