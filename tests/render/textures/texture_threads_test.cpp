// Texture loads on their threads: many at once over HTTP and from files
// while the rendering thread keeps drawing, a document released while its
// fetches are still held by the server, a direct run beside a running
// load, and the barrier in a fresh child process (it is process-wide):
// threads leave it in threes, whenever a parked thread's texture is
// destroyed, and in bursts of arrivals.
// Nothing here sleeps to synchronise: waits are on the loader's own
// conditions or on the server's record of requests.
#include "render/textures/texture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mesh/mesh_budget.h"
#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/document/resource_fetcher.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/net/winsock.h"
#include "render/render_context.h"
#include "render/textures/texture_loader.h"
#include "support/render/image_files.h"
#include "support/scene/scene_stand_ins.h"
#include "support/scripted_server.h"

namespace {
namespace fs = std::filesystem;
using halvren_test::ImageFileKind;
using halvren_test::ScriptedServer;

// A parent answering ITextureListener, and a consumer whose input data
// answers it; both record the thread and the source size they saw.
struct Notice {
  std::thread::id thread;
  tessaline::ITexture* texture;
  ImageSize source_size;
};

struct RecordingListener : ITextureListener {
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (is_equal_guid(riid, ITextureListener::iid())) {
      *out = static_cast<ITextureListener*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  void texture_changed(tessaline::ITexture* texture, uintptr_t) override {
    (shared ? shared : this)->notices.push_back({std::this_thread::get_id(), texture, *texture->source_size()});
  }
  void texture_changed_b(uintptr_t, uintptr_t, uintptr_t) override {}
  void texture_changed_c(uintptr_t, uintptr_t) override {}
  std::vector<Notice> notices;
  RecordingListener* shared = nullptr;  // where notices go, when set
};

class ListeningParent : public CNodeBase {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(0x7E5702);
    return id;
  }
  const char* get_class_name() override { return "ListeningParent"; }
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (is_equal_guid(riid, ITextureListener::iid())) return listener.QueryInterface(riid, out);
    return CNodeBase::QueryInterface(riid, out);
  }
  RecordingListener listener;
};

class ListeningConsumer : public CTableNode {
 public:
  static const DescriptorTable& inputs() {
    static const DescriptorTable table(nullptr, {port_entry("texture", "texture", tessaline::ITexture::iid())});
    return table;
  }
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(0x7E5703);
    return id;
  }
  const char* get_class_name() override { return "ListeningConsumer"; }
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &link : nullptr; }
  void* get_input_data(uint32_t input) override { return input == 0 ? &listener : nullptr; }
  InputLink link;
  RecordingListener listener;
};

size_t distinct_textures(const RecordingListener& listener) {
  std::vector<tessaline::ITexture*> seen;
  for (const Notice& notice : listener.notices)
    if (std::find(seen.begin(), seen.end(), notice.texture) == seen.end()) seen.push_back(notice.texture);
  return seen.size();
}

// Serves a 6 x 2 picture at every path but /gone.png, which is not found.
ScriptedServer::Responder six_by_two_or_gone() {
  const std::string png =
      halvren_test::encode_image_file(halvren_test::pattern_image(6, 2, 1), ImageFileKind::kPng);
  return [png](const std::string& request) {
    if (halvren_test::request_path(request) == "/gone.png") return halvren_test::http_not_found();
    return halvren_test::http_ok(png);
  };
}

// Hands over and draws until the condition holds (or ten seconds pass).
template <class Condition>
bool frames_until(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    deliver_texture_loads();
    std::this_thread::yield();
  }
  return true;
}

class TextureThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::create_recording_device(16, 16, &device_), D3D_OK);
    g_d3d_device = device_;
    context_ = std::make_unique<CRenderContext>(device_);
    directory_ = fs::temp_directory_path() / ("halvren_texthreads_" + std::to_string(::getpid()));
    fs::create_directories(directory_);
    set_log_stream(&log_);
    previous_timeout_ = CResourceFetcher::set_timeout_ms(10000);
  }
  void TearDown() override {
    wait_until_no_texture_load_runs();
    deliver_texture_loads();
    platform::set_resolver(nullptr);
    platform::set_port_map(nullptr);
    CResourceFetcher::set_timeout_ms(previous_timeout_);
    set_log_stream(nullptr);
    context_.reset();
    g_d3d_device = nullptr;
    device_->Release();
    fs::remove_all(directory_);
  }
  // Port 80 goes to the server; only loopback names resolve.
  void route_to(const ScriptedServer& server) {
    const uint16_t port = server.port();
    platform::set_port_map([port](uint16_t p) { return p == 80 ? port : p; });
    platform::set_resolver([](const char* name, in_addr*) {
      const std::string n = name;
      return n == "127.0.0.1" ? platform::kResolveBySystem : WSAHOST_NOT_FOUND;
    });
  }
  std::string write(const std::string& name, uint32_t seed) {
    const std::string path = (directory_ / name).string();
    EXPECT_TRUE(halvren_test::write_image_file(path, halvren_test::pattern_image(4 + seed, 3, seed),
                                               ImageFileKind::kPng));
    return path;
  }

  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  fs::path directory_;
  std::ostringstream log_;
  DWORD previous_timeout_ = 0;
};

TEST_F(TextureThreadsTest, FourteenLoadsWhileTheRenderingThreadDraws) {
  ScriptedServer server([](const std::string& request) {
    const std::string path = halvren_test::request_path(request);
    if (path == "/gone1.png" || path == "/gone2.png") return halvren_test::http_not_found();
    const uint32_t seed = static_cast<uint32_t>(path.size() % 7) + 1;
    return halvren_test::http_ok(
        halvren_test::encode_image_file(halvren_test::pattern_image(5, seed, seed), ImageFileKind::kPng));
  });
  route_to(server);

  ListeningParent parent;
  // One consumer per texture: an input names one source.
  ListeningConsumer consumers[14];
  RecordingListener& told = consumers[0].listener;  // gathers every consumer's notices
  for (ListeningConsumer& consumer : consumers) consumer.listener.shared = &told;
  std::vector<std::unique_ptr<CTexture>> textures;
  std::vector<bool> expect_image;
  const char* remote[] = {"a.png", "bb.png", "ccc.png", "gone1.png", "dddd.png", "eeeee.png", "gone2.png", "f.png"};
  for (const char* name : remote) {
    textures.push_back(std::make_unique<CTexture>());
    textures.back()->set_src(std::string("http://127.0.0.1/") + name);
    expect_image.push_back(std::string(name).rfind("gone", 0) != 0);
  }
  for (uint32_t i = 0; i < 6; ++i) {
    textures.push_back(std::make_unique<CTexture>());
    textures.back()->set_src(i == 5 ? (directory_ / "missing.png").string() : write("l" + std::to_string(i) + ".png", 1));
    expect_image.push_back(i != 5);
  }
  for (size_t i = 0; i < textures.size(); ++i) {
    textures[i]->set_parent(&parent);
    textures[i]->connect_output(0, &consumers[i], 0);
  }
  // One frame starts them all; later frames draw and hand over.
  const std::thread::id rendering = std::this_thread::get_id();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    for (auto& texture : textures) texture->bind(0, 0, context_.get());
    deliver_texture_loads();
    std::this_thread::yield();
  } while (distinct_textures(told) < textures.size() && std::chrono::steady_clock::now() < deadline);
  // Every texture is told when its load is handed over, and again once its
  // thread has passed the barrier (threads leave it in threes).
  ASSERT_EQ(distinct_textures(told), textures.size());
  ASSERT_EQ(distinct_textures(parent.listener), textures.size());
  for (const RecordingListener* listener : {&told, &parent.listener})
    for (const Notice& notice : listener->notices) {
      EXPECT_EQ(notice.thread, rendering);
      const size_t i = static_cast<size_t>(
          std::find_if(textures.begin(), textures.end(),
                       [&](auto& t) { return static_cast<tessaline::ITexture*>(t.get()) == notice.texture; }) -
          textures.begin());
      ASSERT_LT(i, textures.size());
      EXPECT_EQ(notice.source_size.width != 0, expect_image[i]) << i;
    }
  for (size_t i = 0; i < textures.size(); ++i) {
    SCOPED_TRACE(textures[i]->src());
    textures[i]->prepare(context_.get());
    EXPECT_EQ(textures[i]->device_texture() != nullptr, expect_image[i]);
    EXPECT_EQ(textures[i]->state(), expect_image[i] ? 0u : 3u);
    EXPECT_EQ(textures[i]->source_size()->width, expect_image[i] ? 5u : 0u);
  }
  EXPECT_EQ(server.requests().size(), 8u);
  for (auto& texture : textures) texture->disconnect_output(0, nullptr);
}

TEST_F(TextureThreadsTest, DocumentReleasedWhileTheServerHoldsTheReplies) {
  const std::string png =
      halvren_test::encode_image_file(halvren_test::pattern_image(4, 4, 1), ImageFileKind::kPng);
  ScriptedServer server([&](const std::string&) { return halvren_test::http_ok(png); });
  route_to(server);
  reset_registry_with_stand_ins();
  g_class_registry.register_class({CTexture::kClassKey, "CTexture", "Texture", &create_texture, 4});
  const std::string text =
      "<orx><CTexture id='1' src='http://127.0.0.1/1.png'/><CTexture id='2' src='http://127.0.0.1/2.png'/>"
      "<CTexture id='3' src='http://127.0.0.1/3.png'/></orx>";
  CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), "scene.orx");
  ASSERT_NE(document, nullptr);
  server.hold();
  for (uint32_t uid = 1; uid <= 3; ++uid) {
    auto* texture = dynamic_cast<CTexture*>(document->find_node_by_uid(uid));
    ASSERT_NE(texture, nullptr);
    texture->prepare(context_.get());
  }
  server.wait_for_requests(1);
  EXPECT_EQ(running_texture_loads(), 3u);
  document->Release();  // returns with the replies still held
  EXPECT_EQ(running_texture_loads(), 3u);
  server.release();
  wait_until_no_texture_load_runs();
  deliver_texture_loads();
  EXPECT_EQ(server.requests().size(), 3u);
  clear_registry();
}

TEST_F(TextureThreadsTest, DirectRunBesideARunningLoadWaitsForIt) {
  ScriptedServer server(six_by_two_or_gone());
  route_to(server);
  for (const char* name : {"/a.png", "/gone.png"}) {
    SCOPED_TRACE(name);
    const size_t before = server.requests().size();
    CTexture texture;
    texture.set_src(std::string("http://127.0.0.1") + name);
    server.hold();
    texture.prepare(context_.get());
    server.wait_for_requests(before + 1);
    // The reply goes out whenever this thread gets to it; run waits for the
    // loader either way.
    std::thread releaser([&] { server.release(); });
    texture.run();
    releaser.join();
    const bool found = std::string(name) != "/gone.png";
    EXPECT_EQ(texture.source_size()->width, found ? 6u : 0u);
    EXPECT_EQ(texture.state(), found ? CTexture::kImagePresent | CTexture::kSurfaceFilled : 3u);
    wait_until_no_texture_load_runs();
    deliver_texture_loads();
    EXPECT_EQ(server.requests().size(), before + 1);  // one fetch, not two
  }
}

// Loads of one source that overlap fetch it once: the first load fetches
// and decodes, the others wait for it, and each texture then holds the
// image (or fails, when the source is gone), is told, and is charged what
// it keeps.
TEST_F(TextureThreadsTest, OverlappingLoadsOfOneSourceFetchItOnce) {
  ScriptedServer server(six_by_two_or_gone());
  route_to(server);
  for (const char* name : {"/a.png", "/gone.png"}) {
    SCOPED_TRACE(name);
    const bool found = std::string(name) != "/gone.png";
    const size_t before = server.requests().size();
    ListeningConsumer consumers[4];
    RecordingListener& told = consumers[0].listener;
    std::vector<std::unique_ptr<CTexture>> textures;
    server.hold();
    for (ListeningConsumer& consumer : consumers) {
      consumer.listener.shared = &told;
      textures.push_back(std::make_unique<CTexture>());
      textures.back()->set_src(std::string("http://127.0.0.1") + name);
      textures.back()->connect_output(0, &consumer, 0);
      textures.back()->prepare(context_.get());
    }
    server.wait_for_requests(before + 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (texture_loads_waiting_for_a_share() < 3 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    EXPECT_EQ(texture_loads_waiting_for_a_share(), 3u);
    server.release();
    wait_until_no_texture_load_runs();
    deliver_texture_loads();
    EXPECT_EQ(server.requests().size(), before + 1);
    EXPECT_EQ(distinct_textures(told), textures.size());
    for (auto& texture : textures) {
      EXPECT_EQ(texture->source_size()->width, found ? 6u : 0u);
      EXPECT_EQ(texture->state(), found ? CTexture::kImagePresent | CTexture::kSurfaceFilled : 3u);
      EXPECT_EQ(mesh_budget::held(texture.get()), found ? texture_kept_bytes({8, 2}, false) : 0u);
      texture->disconnect_output(0, nullptr);
    }
  }
}

// At the program's end every loader thread is joined but one still
// fetching, which is detached rather than waited for: the exit does not
// wait on a server that holds its reply. Threads parked at the barrier are
// let go and joined too. The detached thread, once two more loads take it
// through the barrier, ends on its own, and its object stays where the
// leak checker finds it.
TEST_F(TextureThreadsTest, TheProgramsEndJoinsTheLoadersAndLeavesAStalledFetch) {
  ScriptedServer server(six_by_two_or_gone());
  route_to(server);
  std::vector<std::unique_ptr<CTexture>> textures;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    textures.push_back(std::make_unique<CTexture>());
    textures.back()->set_src(write("e" + std::to_string(seed) + ".png", seed));
    textures.back()->prepare(context_.get());
  }
  wait_until_no_texture_load_runs();
  server.hold();
  CTexture stalled;
  ListeningConsumer consumer;
  stalled.connect_output(0, &consumer, 0);
  stalled.set_src("http://127.0.0.1/stalled.png");
  stalled.prepare(context_.get());
  server.wait_for_requests(1);
  // The stalled load, and usually one parked: the barrier lets threads go
  // in threes, and earlier tests of this process may have left one or two
  // parked, so these four may all have gone and been joined by now.
  ASSERT_GE(texture_loader_thread_count(), 1u);

  EXPECT_EQ(end_texture_loader_threads(std::chrono::seconds(20)), 1u);
  EXPECT_EQ(texture_loader_thread_count(), 0u);
  EXPECT_EQ(texture_loader_threads_at_barrier(), 0);
  EXPECT_EQ(running_texture_loads(), 1u);

  // The detached load still ends and is handed over as ever.
  server.release();
  wait_until_no_texture_load_runs();
  deliver_texture_loads();
  EXPECT_EQ(stalled.source_size()->width, 6u);
  for (uint32_t i = 0; i < textures.size(); ++i) EXPECT_EQ(textures[i]->source_size()->width, 5u + i);

  // Its second notice comes once two more loads have reached the barrier.
  EXPECT_EQ(consumer.listener.notices.size(), 1u);
  for (uint32_t seed = 5; seed <= 6; ++seed) {
    textures.push_back(std::make_unique<CTexture>());
    textures.back()->set_src(write("e" + std::to_string(seed) + ".png", seed));
    textures.back()->prepare(context_.get());
  }
  EXPECT_TRUE(frames_until([&] { return consumer.listener.notices.size() == 2; }));
  stalled.disconnect_output(0, nullptr);
}

// ---------------------------------------------------------------------------
// The barrier, in a fresh process of this program: earlier tests leave
// threads parked at the process-wide barrier, and a forked child would
// inherit their count without the threads.
// ---------------------------------------------------------------------------

constexpr const char* kChildVariable = "HALVREN_TEXTURE_BARRIER_CHILD";

TEST_F(TextureThreadsTest, BarrierChild) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs in the child of BarrierReleasesThreadsInThrees";
  ASSERT_EQ(texture_loader_threads_at_barrier(), 0);
  // Each texture has a consumer of its own, and what a texture was told is
  // what its consumer heard: a destroyed texture's address soon belongs to
  // the next one made, so notices are never matched by address.
  std::vector<CTexture*> textures;
  std::vector<std::unique_ptr<ListeningConsumer>> consumers;
  auto start = [&](const std::string& src) {
    auto* texture = new CTexture;
    texture->AddRef();
    texture->set_src(src);
    consumers.push_back(std::make_unique<ListeningConsumer>());
    texture->connect_output(0, consumers.back().get(), 0);
    textures.push_back(texture);
    texture->prepare(context_.get());
    return textures.size() - 1;
  };
  auto start_file = [&](uint32_t seed) { return start(write("b" + std::to_string(seed) + ".png", seed)); };
  auto told = [&](size_t i) { return consumers[i]->listener.notices.size(); };
  auto destroy = [&](size_t i) {
    disconnect_node(textures[i]);
    textures[i]->Release();
    textures[i] = nullptr;
  };
  // Records handed over or dropped (a destroyed texture's), counted as the
  // frames hand them over: each load hands over its outcome and, once its
  // thread has left the barrier, its second "finished".
  size_t handed = 0;
  auto frames = [&](auto condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      handed += deliver_texture_loads();
      if (condition()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
  };
  // Waits without handing anything over.
  auto without_frames = [](auto condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition())
      if (std::chrono::steady_clock::now() > deadline) return false;
      else std::this_thread::yield();
    return true;
  };

  // Threes: two parked threads wait for a third arrival, which lets all
  // three go.
  const size_t first = start_file(1), second = start_file(2);
  ASSERT_TRUE(frames([&] { return texture_loader_threads_at_barrier() == 2 && told(first) == 1 && told(second) == 1; }));
  EXPECT_EQ(textures[first]->source_size()->width, 5u);
  const size_t third = start_file(3);
  ASSERT_TRUE(frames([&] { return told(first) == 2 && told(second) == 2 && told(third) == 2; }));
  EXPECT_EQ(texture_loader_threads_at_barrier(), 0);

  // A parked thread whose texture is destroyed before, during or after the
  // third arrival is counted once and leaves with the other two; its
  // second "finished" is dropped, theirs are told.
  enum class Destroyed { kBefore, kDuring, kAfter };
  uint32_t seed = 4;
  for (Destroyed when : {Destroyed::kBefore, Destroyed::kDuring, Destroyed::kAfter}) {
    SCOPED_TRACE(static_cast<int>(when));
    handed = 0;
    const size_t parked = start_file(seed++);
    ASSERT_TRUE(frames([&] { return texture_loader_threads_at_barrier() == 1 && told(parked) == 1; }));
    if (when == Destroyed::kBefore) destroy(parked);
    const size_t fifth = start_file(seed++);
    ASSERT_TRUE(without_frames([&] { return texture_loader_threads_at_barrier() == 2; }));
    const size_t sixth = start_file(seed++);
    // During: the sixth load runs and arrives while the texture goes.
    if (when == Destroyed::kDuring) destroy(parked);
    if (when == Destroyed::kAfter) {
      // The three have left (or are leaving), nothing handed over yet.
      ASSERT_TRUE(without_frames([&] { return texture_loader_threads_at_barrier() == 0; }));
      destroy(parked);
    }
    EXPECT_TRUE(frames([&] { return handed == 6; })) << handed << " of 6 records handed over";
    EXPECT_EQ(told(fifth), 2u);
    EXPECT_EQ(told(sixth), 2u);
    EXPECT_EQ(told(parked), 1u);
    EXPECT_EQ(texture_loader_threads_at_barrier(), 0);
  }

  // Six loads of one picture end together (the first fetches and decodes,
  // the others take its outcome), so six threads arrive at once: two
  // rounds end back to back, and every thread leaves.
  ScriptedServer server(six_by_two_or_gone());
  route_to(server);
  server.hold();
  std::vector<size_t> burst;
  for (int i = 0; i < 6; ++i) burst.push_back(start("http://127.0.0.1/burst.png"));
  server.wait_for_requests(1);
  ASSERT_TRUE(without_frames([] { return texture_loads_waiting_for_a_share() == 5; }));
  server.release();
  EXPECT_TRUE(frames([&] {
    return std::all_of(burst.begin(), burst.end(), [&](size_t i) { return told(i) == 2; });
  }));
  EXPECT_EQ(texture_loader_threads_at_barrier(), 0);
  EXPECT_EQ(textures[burst.back()]->source_size()->width, 6u);

  for (size_t i = 0; i < textures.size(); ++i)
    if (textures[i]) destroy(i);
  // The next start frees the threads that have ended.
  EXPECT_GT(texture_loader_thread_count(), 0u);
}

TEST(TextureBarrier, BarrierReleasesThreadsInThrees) {
  if (std::getenv(kChildVariable)) GTEST_SKIP() << "this process is the child the test starts";
  // The child's variable is set before the fork: loader threads an earlier
  // test left may hold the allocator's lock at the fork, and a child that
  // allocated (setenv does) would wait for it for ever.
  ::setenv(kChildVariable, "1", 1);
  const pid_t pid = fork();
  if (pid == 0) {
    const char* argv[] = {"/proc/self/exe", "--gtest_filter=TextureThreadsTest.BarrierChild", nullptr};
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    std::_Exit(127);
  }
  ::unsetenv(kChildVariable);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Bursts of six arrivals at a barrier of three: two rounds end back to
// back, before the threads of the first have run again, and every thread
// leaves all the same. Then a thread left waiting is let go by release.
TEST(TextureBarrier, EveryArrivalOfABurstLeaves) {
  TextureLoaderBarrier barrier(0);
  std::atomic<int> left{0};
  auto all_left = [&](int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (left.load() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return left.load() == count;
  };
  int stranded = 0;
  for (int burst = 0; burst < 50; ++burst) {
    left = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) threads.emplace_back([&] {
      barrier.block(3);
      ++left;
    });
    if (!all_left(6)) {
      ++stranded;
      while (left.load() < 6) barrier.release();  // so that the threads can be joined
    }
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(stranded, 0) << "bursts that left a thread waiting after its round";
  EXPECT_EQ(barrier.numThreadsCurrentlyBlocked(), 0);

  left = 0;
  std::thread waiting([&] {
    barrier.block(3);
    ++left;
  });
  while (barrier.numThreadsCurrentlyBlocked() != 1) std::this_thread::yield();
  barrier.release();
  EXPECT_TRUE(all_left(1));
  waiting.join();
  EXPECT_EQ(barrier.numThreadsCurrentlyBlocked(), 0);
}

}  // namespace
