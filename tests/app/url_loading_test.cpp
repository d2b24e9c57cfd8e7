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

// A URL's extension is read from its path: a query or a fragment after it,
// dots and all, neither hides it nor stands for it.
TEST_F(UrlLoadingTest, TheExtensionOfAUrlIsReadFromItsPath) {
  ScriptedServer server([](const std::string& request) {
    return halvren_test::request_path(request).rfind("/scenes/x.orx", 0) == 0 ? halvren_test::http_ok(kScene)
                                                                               : halvren_test::http_not_found();
  });
  const std::string host = "http://127.0.0.1:" + std::to_string(server.port());
  const struct {
    const char* tail;
    bool loads;
  } cases[] = {
      {"/scenes/x.orx?x=1", true},
      {"/scenes/x.orx#frag", true},
      {"/scenes/x.orx?v=1.2#part.3", true},
      {"/scenes/x.orx?", true},
      {"/scenes/x.orx#", true},
      {"/scenes/x.obj?f=a.orx", false},
      {"/scenes/x.obj#a.orx", false},
  };
  for (const auto& c : cases) {
    const std::string url = host + c.tail;
    SCOPED_TRACE(url);
    const size_t requests = server.requests().size();
    CSceneDocument* document = load_scene_file(url.c_str());
    if (c.loads) {
      ASSERT_NE(document, nullptr) << shown();
      EXPECT_NE(document->find_node_by_uid(4), nullptr);
      document->Release();
    } else {
      EXPECT_EQ(document, nullptr);
      ASSERT_FALSE(g_error_display->lines().empty());
      EXPECT_EQ(g_error_display->lines()[0], "Unrecongnised extension\n") << shown();
      EXPECT_EQ(server.requests().size(), requests);  // nothing fetched
    }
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
