// The gallery texture list: reading galleries from files under a document's
// directory and from a loopback server, what a gallery may create, the caps,
// the one-attempt rule for failing sources, listeners, iterators across a
// reload, the glyph collection on the recording device, and documents that
// hold a list (XML round trip, reload without duplicates).
#include "app/gallery/texture_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_classes.h"
#include "gui/gui_registration.h"
#include "mesh/mesh_classes.h"
#include "node/document/resource_fetcher.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "node/registry/class_registry.h"
#include "node/registry/registered_classes.h"
#include "node/util/log.h"
#include "node/util/user_report.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/net/winsock.h"
#include "render/process_resources.h"
#include "render/render_classes.h"
#include "render/render_context.h"
#include "render/textures/texture_loader.h"
#include "scene/scene_classes.h"
#include "support/fake_document.h"
#include "support/list_texts.h"
#include "support/render/image_files.h"
#include "support/scripted_server.h"

namespace {
namespace fs = std::filesystem;
using halvren_test::http_ok;
using halvren_test::ImageFileKind;
using halvren_test::requests_for;
using halvren_test::ScriptedServer;

// The point light's creator, slotted in for these tests: it only counts.
std::atomic<int> g_lights_created{0};
INode* counting_light_creator() {
  ++g_lights_created;
  return nullptr;
}

void register_classes_once() {
  static const bool done = [] {
    register_render_classes();
    register_mesh_classes();
    register_scene_classes();
    register_gui_classes();
    register_app_classes();
    EXPECT_TRUE(set_class_creator(14, &counting_light_creator));  // CPointLight
    register_widget_classes();
    register_node_classes();
    return true;
  }();
  (void)done;
}

struct CountingListener final : IListListener {
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = static_cast<IListListener*>(this);
    return S_OK;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  void on_list_changed(IList*) override { ++changed; }
  void on_items_removed(IList*, uint32_t, uint32_t) override {}
  void on_items_inserted(IList*, uint32_t, uint32_t) override {}
  void on_selection_changed(IList*, uint32_t) override {}
  void on_choice_made(IList*) override {}
  int changed = 0;
};

std::string texture_element(const std::string& name, const std::string& src) {
  return "<CTexture name='" + name + "' src='" + src + "' />\n";
}

std::string gallery_of(const std::vector<std::string>& names, const std::string& prefix = "") {
  std::string text = "<?xml version='1.0' ?>\n<gallery>\n";
  for (const std::string& name : names) text += texture_element(name, prefix + name + ".png");
  return text + "</gallery>\n";
}

// Releases a document however the test ends.
struct ReleaseAtEnd {
  explicit ReleaseAtEnd(INode* node) : node(node) {}
  ~ReleaseAtEnd() { node->Release(); }
  INode* node;
};

// A loopback port nothing listens on any more.
uint16_t closed_port() {
  ScriptedServer gone(std::vector<ScriptedServer::Step>{});
  return gone.port();
}

class TextureListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_classes_once();
    ASSERT_EQ(platform::create_recording_device(64, 64, &device_), D3D_OK);
    g_d3d_device = device_;
    context_ = std::make_unique<CRenderContext>(device_);
    directory_ = fs::temp_directory_path() / ("halvren_gallery_" + std::to_string(::getpid()));
    fs::create_directories(directory_);
    document_.set_base(directory_.string().c_str());
    set_log_stream(&log_);
    previous_timeout_ = CResourceFetcher::set_timeout_ms(300);
    list_ = new CTextureList;
    list_->AddRef();
    list_->set_parent(&document_);
    g_lights_created = 0;
  }
  void TearDown() override {
    wait_until_no_texture_load_runs();
    deliver_texture_loads();
    if (list_) list_->Release();
    platform::set_resolver(nullptr);
    platform::set_port_map(nullptr);
    CResourceFetcher::set_timeout_ms(previous_timeout_);
    set_log_stream(nullptr);
    context_.reset();
    g_d3d_device = nullptr;
    device_->Release();
    fs::remove_all(directory_);
  }

  // "gallery.test" goes to the port (80 is mapped onto it); the lookups of
  // that name are counted: one per fetch attempt, whatever happens next.
  void route_gallery_to(uint16_t port) {
    platform::set_port_map([port](uint16_t p) { return p == 80 ? port : p; });
    platform::set_resolver([this](const char* name, in_addr* address) {
      if (std::string(name) != "gallery.test") return WSAHOST_NOT_FOUND;
      ++lookups_;
      address->s_addr = htonl(INADDR_LOOPBACK);
      return 0;
    });
  }
  void write_file(const std::string& name, const std::string& text) {
    std::ofstream(directory_ / name, std::ios::binary) << text;
  }
  void write_image(const std::string& name, uint32_t width, uint32_t height) {
    ASSERT_TRUE(halvren_test::write_image_file((directory_ / name).string(),
                                               halvren_test::pattern_image(width, height, 3), ImageFileKind::kPng));
  }
  std::vector<std::string> names() { return halvren_test::list_texts(list_); }
  size_t log_lines_with(const std::string& text) {
    size_t count = 0;
    std::istringstream lines(log_.str());
    for (std::string line; std::getline(lines, line);)
      if (line.find(text) != std::string::npos) ++count;
    return count;
  }
  // Draws every glyph (which starts the image loads) and hands loads over
  // until every element knows its stored size.
  void load_images() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      bool all = true;
      for (uint32_t i = 0; i < list_->get_count(); ++i) {
        list_->draw_rect(context_.get(), i, FloatRect{0, 0, 10, 10});
        all = all && list_->element_at(i)->source_size()->width != 0;
      }
      if (all || std::chrono::steady_clock::now() > deadline) break;
      wait_until_no_texture_load_runs();
      deliver_texture_loads();
    }
  }

  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  fs::path directory_;
  FakeDocument document_;
  std::ostringstream log_;
  DWORD previous_timeout_ = 0;
  CTextureList* list_ = nullptr;
  std::atomic<int> lookups_{0};
};

// In a document read from a URL the elements' base is a URL too, whatever
// "base" holds: the list's names are asked of that server. As in a local
// document, they resolve against the document's directory, not the
// gallery's (examples/gallery/list.xml names "gallery/sunrise.png").
TEST_F(TextureListTest, UnderAUrlDocumentTheElementsBaseIsAUrl) {
  document_.set_base("http://gallery.test/docs/.");
  list_->set_src("lists/g.xml");
  const struct {
    const char* base;
    const char* elements;
  } cases[] = {
      {".", "http://gallery.test/docs/"},
      {"../old", "http://gallery.test/old"},
      {"sub\\pictures\\", "http://gallery.test/docs/sub/pictures/"},
      {"http://other.test/x/", "http://other.test/x/"},
      {"/pictures/", "http://gallery.test/pictures/"},
      {"//cdn.test/p/", "http://cdn.test/p/"},
      // A folder on this computer is never the base of a server's names.
      {"c:\\pictures\\", "http://gallery.test/docs/."},
  };
  for (const auto& c : cases) {
    list_->set_base(c.base);
    EXPECT_STREQ(list_->element_base(), c.elements) << c.base;
  }
}

// In a document on this computer, a gallery the list fetches from a server
// names the server's pictures: the elements' base is the list's URL with
// "base" joined to it, and a base that would lead to a folder here stays
// on the server. That "base" is the list's own and a save leaves it alone;
// a gallery read from a file keeps the document's folder.
TEST_F(TextureListTest, AServersGalleryInALocalDocumentResolvesAgainstItsUrl) {
  const std::string folder = directory_.string();
  const struct {
    const char* src;
    std::string base;
    std::string elements;
    bool own_base;
  } cases[] = {
      {"http://gallery.test/lists/g.xml", "", "http://gallery.test/lists/", true},
      {"http://gallery.test/lists/g.xml", "../pictures/", "http://gallery.test/pictures/", true},
      {"http://gallery.test/get.php?f=a/g.xml", "", "http://gallery.test/", true},
      {"HTTP://gallery.test/lists/g.xml", "sub\\", "http://gallery.test/lists/sub/", true},
      {"http://gallery.test/lists/g.xml", folder + "/", "http://gallery.test" + folder + "/", true},
      {"http://gallery.test/lists/g.xml", "c:\\pictures\\", "http://gallery.test/lists/", true},
      {"g.xml", "", folder, false},
      {"g.xml", "pictures", folder + "\\pictures", false},
  };
  for (const auto& c : cases) {
    list_->set_src(c.src);
    list_->set_base(c.base);
    EXPECT_EQ(list_->element_base(), c.elements) << c.src << " " << c.base;
    EXPECT_EQ(list_->has_own_base(CTextureList::kBase), c.own_base) << c.src;
  }
}

TEST_F(TextureListTest, CreatedByNameAndByKey) {
  for (INode* node : {g_class_registry.create_by_name("CTextureList"),
                      g_class_registry.create_by_key(CTextureList::kClassKey)}) {
    ASSERT_NE(node, nullptr);
    node->AddRef();
    EXPECT_STREQ(node->get_class_name(), "CTextureList");
    void* list = nullptr;
    EXPECT_EQ(node->QueryInterface(IList::iid(), &list), S_OK);
    void* other = nullptr;
    EXPECT_EQ(node->QueryInterface(IView::iid(), &other), E_QUERY_NOINTERFACE);
    node->Release();
  }
}

// Three textures and a light in a file next to the document: three
// elements in document order, named from "name", each held once by the
// list, and the light's class never made (one log line names it).
TEST_F(TextureListTest, ReadsTexturesOfALocalGalleryAndNeverMakesOtherClasses) {
  write_file("gallery.xml",
             "<gallery>\n" + texture_element("Dunes", "a.png") +
                 "<CPointLight name='lamp' colour='argb(1,1,1,1)'><CTexture name='inside' /></CPointLight>\n" +
                 texture_element("Harbour", "b.png") + "<NoSuchClass />\n" + texture_element("Cliffs", "c.png") +
                 "</gallery>\n");
  list_->set_src("gallery.xml");
  EXPECT_EQ(names(), (std::vector<std::string>{"Dunes", "Harbour", "Cliffs"}));
  EXPECT_EQ(g_lights_created, 0);
  EXPECT_EQ(log_lines_with("CPointLight is not a texture class"), 1u);
  EXPECT_EQ(log_lines_with("NoSuchClass is not a texture class"), 1u);
  for (uint32_t i = 0; i < 3; ++i) {
    auto* texture = dynamic_cast<CNodeBase*>(list_->get_child(i));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->get_ref_count(), 1);
    EXPECT_EQ(texture->get_parent(), static_cast<INode*>(list_));
  }
  EXPECT_FALSE(list_->is_dirty());
}

// Over HTTP: the same "src" again fetches nothing; a new one replaces the
// elements (the old textures let go), telling the listeners once.
TEST_F(TextureListTest, ASourceIsFetchedOnceAndANewOneReplacesTheElements) {
  ScriptedServer server(halvren_test::replies_by_path({{"/one.xml", http_ok(gallery_of({"a", "b", "c"}))},
                                                       {"/two.xml", http_ok(gallery_of({"d", "e"}))}}));
  route_gallery_to(server.port());
  CountingListener listener;
  list_->add_listener(&listener);

  list_->set_src("http://gallery.test/one.xml");
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(listener.changed, 1);
  list_->set_src("http://gallery.test/one.xml");
  EXPECT_EQ(list_->get_count(), 3u);
  EXPECT_EQ(requests_for(server, "/one.xml"), 1u);

  INode* old = list_->get_child(0);
  old->AddRef();
  list_->set_src("http://gallery.test/two.xml");
  EXPECT_EQ(names(), (std::vector<std::string>{"d", "e"}));
  EXPECT_EQ(listener.changed, 2);
  EXPECT_EQ(dynamic_cast<CNodeBase*>(old)->get_ref_count(), 1);  // only ours is left
  EXPECT_EQ(old->get_parent(), nullptr);
  old->Release();
  list_->remove_listener(&listener);
}

// A source that fails is tried once: the list stays empty (or keeps what it
// held) and further list calls make no request, until "src" changes.
// Each failure puts one line on the "Errors" page, naming the list, the
// gallery and why, however often the list is asked for its elements.
TEST_F(TextureListTest, AFailedSourceIsTriedOnceAndKeepsWhatTheListHeld) {
  const std::string once = "; it is not tried again until the source changes.";
  const std::string kept = "; the list keeps what it holds.";
  struct Case {
    const char* what;
    const char* path;
    std::string page;  // after the gallery's name
  };
  const Case cases[] = {
      {"404", "/missing.xml", " could not be fetched: HTTP status 404 Not Found" + once},
      {"stalled server", "/stall.xml",
       " could not be fetched: The fetch ran out of time while receiving the reply (receiving the reply: the "
       "fetch's time-out of 300 ms ran out after 17 bytes had arrived)" +
           once},
      {"not a gallery", "/orx.xml", " has no \"gallery\" element" + kept},
      {"broken XML", "/broken.xml", " is not XML" + kept},
      {"refused", "/refused.xml",
       " could not be fetched: The attempt to connect was forcefully rejected (connecting to gallery.test port 80)" +
           once},
      {"empty body", "/empty.xml", " is empty" + once}};
  ScriptedServer server([](const std::string& request) {
    const std::string path = halvren_test::request_path(request);
    if (path == "/good.xml") return http_ok(gallery_of({"a", "b", "c"}));
    if (path == "/orx.xml") return http_ok("<orx><CTexture name='x' /></orx>");
    if (path == "/broken.xml") return http_ok("<gallery><CTexture name='x' </gallery>");
    if (path == "/empty.xml") return http_ok("");
    if (path == "/stall.xml")
      return ScriptedServer::Reply{{{"HTTP/1.0 200 OK\r\n", 0}}, ScriptedServer::Ending::kStall};
    return halvren_test::http_not_found();
  });
  const uint16_t nobody = closed_port();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool refused = std::string(c.what) == "refused";
    route_gallery_to(refused ? nobody : server.port());
    for (bool held_before : {false, true}) {
      list_->Release();
      list_ = new CTextureList;
      list_->AddRef();
      list_->set_parent(&document_);
      if (held_before) {
        route_gallery_to(server.port());
        list_->set_src("http://gallery.test/good.xml");
        ASSERT_EQ(list_->get_count(), 3u);
        route_gallery_to(refused ? nobody : server.port());
      }
      lookups_ = 0;
      take_notices();
      const std::string src = std::string("http://gallery.test") + c.path;
      list_->set_src(src);
      EXPECT_EQ(list_->get_count(), held_before ? 3u : 0u);
      for (int i = 0; i < 100; ++i) list_->get_count();
      IListIterator* it = nullptr;
      list_->begin(&it);
      it->Release();
      EXPECT_EQ(lookups_, 1);
      EXPECT_EQ(take_notices(), std::vector<std::string>{"Texture list: " + node_in_words(list_) + ": the gallery " +
                                                         src + c.page});
    }
  }
}

TEST_F(TextureListTest, AnEmptySourceReadsNothingAndAGalleryMayBeEmpty) {
  list_->set_src("");
  EXPECT_EQ(list_->get_count(), 0u);
  write_file("empty.xml", "<gallery></gallery>");
  list_->set_src("empty.xml");
  EXPECT_EQ(list_->get_count(), 0u);
  EXPECT_FALSE(list_->is_dirty());
}

TEST_F(TextureListTest, CapsOnSizeAndTextureCount) {
  std::vector<std::string> many;
  for (int i = 0; i < 1100; ++i) many.push_back("t" + std::to_string(i));
  ASSERT_TRUE(list_->read_gallery_text(gallery_of(many).data(), gallery_of(many).size(), nullptr));
  EXPECT_EQ(list_->get_count(), 1024u);
  EXPECT_EQ(names().back(), "t1023");
  EXPECT_EQ(log_lines_with("more than 1024 textures"), 1u);

  // Over 4 MiB: not read at all, and the list keeps its elements.
  std::string large = gallery_of({"x"});
  large.insert(large.find("</gallery>"), std::string(gallery_limits::kMaxGalleryBytes, ' '));
  EXPECT_FALSE(list_->read_gallery_text(large.data(), large.size(), nullptr));
  EXPECT_EQ(list_->get_count(), 1024u);
  EXPECT_EQ(log_lines_with("it is not read"), 1u);
}

// A gallery list is read as a scene document is: one stray byte (a
// Windows-1252 letter) makes only its own name Windows-1252, and the other
// names stay UTF-8.
TEST_F(TextureListTest, AStrayByteChangesOnlyItsOwnName) {
  const std::string cube = "\xD0\x9A\xD1\x83\xD0\xB1";  // Куб
  const std::string text = gallery_of({cube, "caf\xE9", cube});
  ASSERT_TRUE(list_->read_gallery_text(text.data(), text.size(), nullptr));
  EXPECT_EQ(names(), (std::vector<std::string>{cube, "caf\xC3\xA9", cube}));
}

// Iterators: the one at the count is the end; one held across a reload
// that shrank the list reads the empty element and equals the end, so a
// walk with it stops.
TEST_F(TextureListTest, IteratorsAtTheCountAndAcrossAReload) {
  const std::string three = gallery_of({"a", "b", "c"});
  ASSERT_TRUE(list_->read_gallery_text(three.data(), three.size(), nullptr));
  IListIterator* at_count = nullptr;
  IListIterator* end = nullptr;
  list_->iterator_at(&at_count, 3);
  list_->end(&end);
  EXPECT_TRUE(at_count->equal(end));
  IListIterator* held = nullptr;
  list_->iterator_at(&held, 2);
  EXPECT_STREQ(held->get_text(), "c");
  IGlyphIterator* glyph = nullptr;
  held->get_glyph(&glyph);
  ASSERT_NE(glyph, nullptr);
  EXPECT_EQ(glyph->get_index(), 2u);
  glyph->Release();

  const std::string one = gallery_of({"z"});
  ASSERT_TRUE(list_->read_gallery_text(one.data(), one.size(), nullptr));
  EXPECT_STREQ(held->get_text(), "");
  held->get_glyph(&glyph);
  EXPECT_EQ(glyph, nullptr);
  EXPECT_TRUE(held->equal(end));
  EXPECT_FALSE(held->not_equal(at_count));
  // The held iterator keeps the list alive after its owner lets it go.
  list_->Release();
  list_ = nullptr;
  EXPECT_STREQ(held->get_text(), "");
  for (IListIterator* it : {at_count, end, held}) it->Release();
}

// Glyphs: texture i on the shared quad, nothing past the count; sizes are
// the stored images' once the loads are handed over, whose notices reach
// the listeners still recorded (a removed and destroyed one is not called).
TEST_F(TextureListTest, GlyphsDrawTheTexturesAtTheirStoredSizes) {
  write_image("wide.png", 30, 20);
  write_image("tall.png", 10, 40);
  write_file("g.xml", "<gallery>" + texture_element("wide", "wide.png") + texture_element("tall", "tall.png") +
                          "</gallery>");
  list_->set_src("g.xml");
  ASSERT_EQ(list_->get_count(), 2u);
  CountingListener kept;
  list_->add_listener(&kept);
  auto* gone = new CountingListener;
  list_->add_listener(gone);
  list_->remove_listener(gone);
  delete gone;

  platform::D3D9RecordingLog* log = platform::d3d9_recording_log(device_);
  log->clear();
  list_->draw_rect(context_.get(), 2, FloatRect{0, 0, 32, 32});
  list_->draw_at(context_.get(), 7, Point2i{0, 0});
  EXPECT_EQ(log->draw_count(), 0u);
  EXPECT_EQ(list_->get_width(2), 0);
  EXPECT_EQ(list_->get_height(2), 0);

  load_images();
  EXPECT_EQ(list_->get_width(0), 30);
  EXPECT_EQ(list_->get_height(0), 20);
  EXPECT_EQ(list_->get_width(1), 10);
  EXPECT_EQ(list_->get_height(1), 40);
  EXPECT_GE(kept.changed, 2);

  log->clear();
  list_->draw_rect(context_.get(), 1, FloatRect{0, 0, 32, 32});
  ASSERT_EQ(log->draw_count(), 1u);
  auto* tall = dynamic_cast<CTexture*>(list_->get_child(1));
  ASSERT_NE(tall, nullptr);
  EXPECT_EQ(log->draws()[0]->state->texture[0], static_cast<IDirect3DBaseTexture9*>(tall->device_texture()));
  EXPECT_EQ(list_glyph_material()->current_texture(), nullptr);
  list_->remove_listener(&kept);
  // The shared quad is a global device resource: letting the GUI's go
  // before a device does frees its buffers.
  ASSERT_NE(list_glyph_quad()->vertex_buffer(), nullptr);
  release_process_device_resources();
  EXPECT_EQ(list_glyph_quad()->vertex_buffer(), nullptr);
}

// A document holding a list: "src" and the links to its outputs survive a
// save and a read; the saved textures come back under the list and are
// replaced (not joined) by the gallery's at the first access, and no
// gallery UID enters the document's map.
TEST_F(TextureListTest, DocumentsKeepTheListAndReloadWithoutDuplicates) {
  write_file("g.xml", "<gallery>" + texture_element("a", "a.png") + texture_element("b", "b.png") + "</gallery>");
  const std::string path = (directory_ / "scene.orx").string();
  const std::string text =
      "<orx>\n<CTextureList name='pictures' id='10' src='g.xml' />\n"
      "<CListView id='11' list='get_node_from_uid(10).list' />\n"
      "<CList id='12' glyphs='get_node_from_uid(10).glyphs' />\n</orx>\n";
  CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), path.c_str());
  ASSERT_NE(document, nullptr);
  ReleaseAtEnd release_document(document);
  auto* list = dynamic_cast<CTextureList*>(document->find_node_by_uid(10));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->get_count(), 2u);
  for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(document->find_node_by_uid(list->get_child(i)->get_uid()), nullptr);

  std::ostringstream saved;
  write_xml_document(document, saved, directory_.string().c_str());
  EXPECT_NE(saved.str().find("src='g.xml'"), std::string::npos);
  EXPECT_NE(saved.str().find("name='a'"), std::string::npos);

  CSceneDocument* reloaded = load_xml_scene_from_text(saved.str().data(), saved.str().size(), path.c_str());
  ASSERT_NE(reloaded, nullptr);
  ReleaseAtEnd release_reloaded(reloaded);
  list = dynamic_cast<CTextureList*>(reloaded->find_node_by_uid(10));
  ASSERT_NE(list, nullptr);
  // The saved textures came back under the list and the gallery's replaced
  // them at the first access (here the list view's, while linking).
  EXPECT_EQ(list->src(), "g.xml");
  EXPECT_EQ(list->get_count(), 2u);
  EXPECT_FALSE(list->is_dirty());
  EXPECT_STREQ(list->get_child(1)->get_name(), "b");
  for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(reloaded->find_node_by_uid(list->get_child(i)->get_uid()), nullptr);

  // The links to both outputs came back.
  INode* view = reloaded->find_node_by_uid(11);
  INode* plain = reloaded->find_node_by_uid(12);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(dynamic_cast<CNodeBase*>(view)->get_input_storage(0)->source, static_cast<INode*>(list));
  EXPECT_EQ(dynamic_cast<CNodeBase*>(plain)->get_input_storage(0)->source, static_cast<INode*>(list));
  EXPECT_EQ(dynamic_cast<CNodeBase*>(plain)->get_input_storage(0)->source_output, 1u);
}

// A gallery's ids are its own choice and may name nodes of the document
// that reads it. Its textures draw UIDs no document node holds, so once the
// document is saved with them, the reader's link pass (which finds elements'
// nodes by UID) cannot apply a texture element to a document node: here
// the "null" in the first texture's "src" would unlink the list's own "src".
TEST_F(TextureListTest, GalleryIdsNeverNameDocumentNodes) {
  write_file("g.xml", "<gallery><CTexture id='10' name='a' src='null.png' />"
                      "<CTexture id='11' name='b' src='b.png' /></gallery>");
  const std::string path = (directory_ / "scene.orx").string();
  const std::string text =
      "<orx>\n<CTextureList id='10' src='g.xml' />\n<CListView id='11' list='get_node_from_uid(10)' />\n</orx>\n";
  CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), path.c_str());
  ASSERT_NE(document, nullptr);
  ReleaseAtEnd release_document(document);
  auto* list = dynamic_cast<CTextureList*>(document->find_node_by_uid(10));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->get_count(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    const uint32_t uid = list->get_child(i)->get_uid();
    EXPECT_NE(uid, 10u);
    EXPECT_NE(uid, 11u);
    EXPECT_EQ(document->find_node_by_uid(uid), nullptr);
  }

  std::ostringstream saved;
  write_xml_document(document, saved, directory_.string().c_str());
  CSceneDocument* reloaded = load_xml_scene_from_text(saved.str().data(), saved.str().size(), path.c_str());
  ASSERT_NE(reloaded, nullptr);
  ReleaseAtEnd release_reloaded(reloaded);
  auto* node = dynamic_cast<CNodeBase*>(reloaded->find_node_by_uid(10));
  ASSERT_NE(node, nullptr);
  EXPECT_NE(node->get_input_storage(CTextureList::kSrc)->local, nullptr);
  EXPECT_EQ(dynamic_cast<CTextureList*>(node)->src(), "g.xml");
}

TEST_F(TextureListTest, OnlyTexturesJoinTheGroup) {
  auto* light_like = new CTextureList;  // a node that is not a texture
  light_like->AddRef();
  EXPECT_EQ(list_->add_child(light_like), E_QUERY_NOINTERFACE);
  EXPECT_EQ(list_->add_child(nullptr), E_INVALIDARG);
  EXPECT_EQ(list_->get_child_count(), 0u);
  light_like->Release();

  auto* texture = new CTexture;
  texture->AddRef();
  EXPECT_EQ(list_->add_child(texture), S_OK);
  EXPECT_EQ(texture->get_ref_count(), 2);
  list_->remove_child(texture);
  EXPECT_EQ(texture->get_ref_count(), 1);
  EXPECT_EQ(texture->get_parent(), nullptr);
  texture->Release();
}

}  // namespace
