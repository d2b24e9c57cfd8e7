// The files a document names, when it is saved into its own directory, a
// sibling directory and a directory on another branch of the tree: images
// named "textures/a.png", "..\shared\b.png" and by URL, a palette and a
// gallery list (whose images are named from the document's directory) all
// load again from the reopened document, whether it was opened by its full
// path or by a bare name; a name that names no file is written as it
// stands, with one log line. No image is copied.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_classes.h"
#include "app/file_commands.h"
#include "app/gallery/texture_list.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "node/util/user_report.h"
#include "platform/net/winsock.h"
#include "render/textures/palette.h"
#include "support/render/image_files.h"
#include "support/render/recording_context_test.h"
#include "support/scripted_server.h"

namespace fs = std::filesystem;

namespace {

using halvren_test::ImageFileKind;

const char kScene[] =
    "<orx>\n"
    "<CTexture id='1' src='textures/a.png' />\n"
    "<CTexture id='2' src='..\\shared\\b.png' />\n"
    "<CTexture id='3' src='http://pictures.test/c.png' />\n"
    "<CTexture id='4' src='gone.png' />\n"
    "<CPalette id='5' src='palettes/p.pal' />\n"
    "<CTextureList id='6' src='gallery/list.xml' />\n"
    "</orx>\n";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void register_classes_once() {
  static const bool done = [] {
    register_program_classes();
    return true;
  }();
  (void)done;
}

class SavedReferences : public halvren_test::RecordingContextTest {
 protected:
  SavedReferences() : RecordingContextTest("saved_references") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RecordingContextTest::SetUp());
    register_classes_once();
    for (const char* dir : {"scenes/textures", "scenes/palettes", "scenes/gallery", "shared", "copy", "elsewhere/deep"})
      fs::create_directories(directory_ / dir);
    const halvren_test::TestImage image = halvren_test::pattern_image(4, 2, 7);
    for (const char* file : {"scenes/textures/a.png", "shared/b.png"})
      ASSERT_TRUE(halvren_test::write_image_file((directory_ / file).string(), image, ImageFileKind::kPng));
    png_ = halvren_test::encode_image_file(image, ImageFileKind::kPng);
    std::ofstream(directory_ / "scenes/palettes/p.pal", std::ios::binary) << halvren_test::riff_palette_file();
    std::ofstream(directory_ / "scenes/gallery/list.xml")
        << "<gallery><CTexture name='from the gallery' src='textures/a.png' /></gallery>";
    std::ofstream(directory_ / "scenes/scene.orx") << kScene;
  }
  void TearDown() override {
    // The loads still running may fetch by URL through these hooks.
    finish_texture_loads();
    platform::set_resolver(nullptr);
    platform::set_port_map(nullptr);
    RecordingContextTest::TearDown();
  }
  size_t log_lines_with(const std::string& text) const {
    size_t count = 0;
    std::istringstream lines(log_.str());
    for (std::string line; std::getline(lines, line);)
      if (line.find(text) != std::string::npos) ++count;
    return count;
  }
  // Loads the texture now; true when its image (4 pixels wide) came.
  bool loads(INode* node) { return width_after_load(node) == 4; }

  std::string png_;
};

TEST_F(SavedReferences, EveryFileStillLoadsAfterTheReopen) {
  halvren_test::ScriptedServer server(halvren_test::replies_by_path({{"/c.png", halvren_test::http_ok(png_)}}));
  platform::set_port_map([port = server.port()](uint16_t p) { return p == 80 ? port : p; });
  platform::set_resolver([](const char*, in_addr* address) {
    address->s_addr = htonl(INADDR_LOOPBACK);
    return 0;
  });

  struct Case {
    const char* directory;
    const char* a;        // "src" of textures/a.png as written
    const char* b;        // "src" of ..\shared\b.png
    const char* palette;  // "src" of the palette
    const char* list;     // "src" of the gallery list
    const char* base;     // the gallery list's "base" ("" when not written)
  } cases[] = {
      {"scenes", "textures/a.png", "..\\shared\\b.png", "palettes/p.pal", "gallery/list.xml", ""},
      {"copy", "../scenes/textures/a.png", "../shared/b.png", "../scenes/palettes/p.pal",
       "../scenes/gallery/list.xml", "../scenes"},
      {"elsewhere/deep", "../../scenes/textures/a.png", "../../shared/b.png", "../../scenes/palettes/p.pal",
       "../../scenes/gallery/list.xml", "../../scenes"},
  };
  // Opened by its full path, and by its bare name from its own folder (as
  // "halvren scene.orx" there does): a document with no directory in its
  // name has the current directory as its base, and moves the same.
  const fs::path started_in = fs::current_path();
  struct BackToStart {
    fs::path directory;
    ~BackToStart() { fs::current_path(directory); }
  } back_to_start{started_in};
  for (const bool bare_name : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.directory) +
                   (bare_name ? ", opened by its bare name" : ", opened by its full path"));
      log_.str("");
      fs::current_path(bare_name ? directory_ / "scenes" : started_in);
      CSceneDocument* document =
          load_xml_scene(bare_name ? "scene.orx" : (directory_ / "scenes/scene.orx").c_str());
      ASSERT_NE(document, nullptr);
      const fs::path saved = directory_ / c.directory / "saved.orx";
      std::string why;
      ASSERT_TRUE(save_scene_file(document, saved.c_str(), &why)) << why;
      document->Release();

      const std::string text = read(saved);
      auto has = [&text](const std::string& part) { return text.find(part) != std::string::npos; };
      EXPECT_TRUE(has(std::string("id='1' src='") + c.a + "'")) << text;
      EXPECT_TRUE(has(std::string("id='2' src='") + c.b + "'")) << text;
      EXPECT_TRUE(has("id='3' src='http://pictures.test/c.png'")) << text;
      EXPECT_TRUE(has(std::string("id='5' src='") + c.palette + "'")) << text;
      EXPECT_TRUE(has(std::string("id='6' src='") + c.list + "'")) << text;
      EXPECT_EQ(has(std::string(" base='") + c.base + "'"), *c.base != 0) << text;
      // The missing file: as it stands, and said once (only when it moved).
      EXPECT_TRUE(has("id='4' src='gone.png'")) << text;
      EXPECT_EQ(log_lines_with("'gone.png'"), std::string(c.directory) == "scenes" ? 0u : 1u)
          << log_.str();
      // Nothing copied beside the saved document.
      if (std::string(c.directory) != "scenes") {
        size_t files = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(saved.parent_path())) {
          (void)entry;
          ++files;
        }
        EXPECT_EQ(files, 1u);
      }

      CSceneDocument* reopened = load_xml_scene(saved.c_str());
      ASSERT_NE(reopened, nullptr);
      for (uint32_t uid : {1u, 2u, 3u})
        EXPECT_TRUE(loads(reopened->find_node_by_uid(uid))) << "texture " << uid;
      auto* palette = dynamic_cast<CPalette*>(reopened->find_node_by_uid(5));
      ASSERT_NE(palette, nullptr);
      palette->prepare(context_.get());
      ASSERT_NE(palette->entries(), nullptr);
      EXPECT_EQ(palette->entries()[0], 0x30);  // red, green, blue turned into blue, green, red
      auto* list = dynamic_cast<CTextureList*>(reopened->find_node_by_uid(6));
      ASSERT_NE(list, nullptr);
      ASSERT_EQ(list->get_count(), 1u);
      EXPECT_TRUE(loads(list->get_child(0))) << "the gallery's image";
      reopened->Release();
    }
  }
}

// A folder whose name is not UTF-8 (Latin-1, copied from an older system):
// the document is written in UTF-8, with that byte as its Windows-1252
// letter, and reopened from a third folder by a relative name it still
// finds every picture, palette and list, whichever side of the save the
// folder is on.
const char kLocalScene[] =
    "<orx>\n"
    "<CTexture id='1' src='textures/a.png' />\n"
    "<CTexture id='2' src='..\\shared\\b.png' />\n"
    "<CPalette id='5' src='palettes/p.pal' />\n"
    "<CTextureList id='6' src='gallery/list.xml' />\n"
    "</orx>\n";

TEST_F(SavedReferences, AFolderNamedInLatin1KeepsEveryFileThroughASave) {
  const std::string latin1 = "caf\xE9 dir";
  fs::copy(directory_ / "scenes", directory_ / latin1, fs::copy_options::recursive);
  std::ofstream(directory_ / latin1 / "scene.orx") << kLocalScene;
  std::ofstream(directory_ / "scenes/local.orx") << kLocalScene;
  fs::create_directories(directory_ / "third");
  struct Case {
    std::string from;
    std::string to;
    std::string a;  // "src" of textures/a.png as written
  } cases[] = {
      {latin1 + "/scene.orx", "elsewhere/saved.orx", "../caf\xC3\xA9 dir/textures/a.png"},
      {"scenes/local.orx", latin1 + "/out/saved.orx", "../../scenes/textures/a.png"},
  };
  const fs::path started_in = fs::current_path();
  struct BackToStart {
    fs::path directory;
    ~BackToStart() { fs::current_path(directory); }
  } back_to_start{started_in};
  take_notices();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " saved as " + c.to);
    fs::current_path(started_in);
    log_.str("");
    CSceneDocument* document = load_xml_scene((directory_ / c.from).c_str());
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(loads(document->find_node_by_uid(1)));
    const fs::path saved = directory_ / c.to;
    fs::create_directories(saved.parent_path());
    std::string why;
    ASSERT_TRUE(save_scene_file(document, saved.c_str(), &why)) << why;
    document->Release();
    const std::string text = read(saved);
    EXPECT_NE(text.find("id='1' src='" + c.a + "'"), std::string::npos) << text;

    fs::current_path(directory_ / "third");
    CSceneDocument* reopened = load_xml_scene(("../" + c.to).c_str());
    ASSERT_NE(reopened, nullptr);
    for (uint32_t uid : {1u, 2u}) EXPECT_TRUE(loads(reopened->find_node_by_uid(uid))) << "texture " << uid;
    auto* palette = dynamic_cast<CPalette*>(reopened->find_node_by_uid(5));
    ASSERT_NE(palette, nullptr);
    palette->prepare(context_.get());
    ASSERT_NE(palette->entries(), nullptr);
    EXPECT_EQ(palette->entries()[0], 0x30);
    auto* list = dynamic_cast<CTextureList*>(reopened->find_node_by_uid(6));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->get_count(), 1u);
    EXPECT_TRUE(loads(list->get_child(0))) << "the gallery's image";
    reopened->Release();
    EXPECT_EQ(log_lines_with("Fetch failed"), 0u) << log_.str();
    EXPECT_TRUE(take_notices().empty());
  }
}

// Where the UTF-8 spelling of that name is a folder too, the written name
// would lead there: the save says so, naming the file.
TEST_F(SavedReferences, ALatin1NameThatWouldLeadElsewhereIsSaid) {
  fs::copy(directory_ / "scenes", directory_ / "caf\xE9", fs::copy_options::recursive);
  fs::copy(directory_ / "scenes", directory_ / "caf\xC3\xA9", fs::copy_options::recursive);
  std::ofstream(directory_ / "caf\xE9" / "scene.orx") << kLocalScene;
  CSceneDocument* document = load_xml_scene((directory_ / "caf\xE9" / "scene.orx").c_str());
  ASSERT_NE(document, nullptr);
  take_notices();
  std::string why;
  ASSERT_TRUE(save_scene_file(document, (directory_ / "copy" / "saved.orx").c_str(), &why)) << why;
  document->Release();
  const std::vector<std::string> notices = take_notices();
  bool named = false;
  for (const std::string& notice : notices)
    named |= notice.find((directory_ / "caf\xE9" / "textures/a.png").string()) != std::string::npos &&
             notice.find("cannot be written so that it still leads there") != std::string::npos;
  EXPECT_TRUE(named) << ::testing::PrintToString(notices);
}

// The Latin-1 folder beside its UTF-8 twin, which holds a picture of the
// same name and nothing else: saved into another folder and reopened from
// a third, the document finds everything that is only in the Latin-1
// folder there (the palette, the gallery list); the names that now reach
// the twin (its picture, the folder itself as the list's base) are said at
// the save.
TEST_F(SavedReferences, ALatin1FolderBesideItsUtf8TwinIsSearchedToo) {
  const std::string latin1 = "caf\xE9 dir";
  fs::copy(directory_ / "scenes", directory_ / latin1, fs::copy_options::recursive);
  std::ofstream(directory_ / latin1 / "scene.orx") << kLocalScene;
  fs::create_directories(directory_ / "caf\xC3\xA9 dir" / "textures");
  fs::copy(directory_ / latin1 / "textures/a.png", directory_ / "caf\xC3\xA9 dir" / "textures/a.png");
  fs::create_directories(directory_ / "out");
  fs::create_directories(directory_ / "third");
  const fs::path started_in = fs::current_path();
  struct BackToStart {
    fs::path directory;
    ~BackToStart() { fs::current_path(directory); }
  } back_to_start{started_in};

  CSceneDocument* document = load_xml_scene((directory_ / latin1 / "scene.orx").c_str());
  ASSERT_NE(document, nullptr);
  take_notices();
  std::string why;
  ASSERT_TRUE(save_scene_file(document, (directory_ / "out/saved.orx").c_str(), &why)) << why;
  document->Release();
  const std::vector<std::string> notices = take_notices();
  // The picture's name, and the gallery list's base (the folder itself).
  ASSERT_EQ(notices.size(), 2u) << ::testing::PrintToString(notices);
  EXPECT_NE(notices[0].find((directory_ / latin1 / "textures/a.png").string()), std::string::npos)
      << notices[0];
  EXPECT_NE(notices[1].find((directory_ / latin1).string() + " cannot be written"), std::string::npos)
      << notices[1];

  fs::current_path(directory_ / "third");
  log_.str("");
  CSceneDocument* reopened = load_xml_scene("../out/saved.orx");
  ASSERT_NE(reopened, nullptr);
  auto* palette = dynamic_cast<CPalette*>(reopened->find_node_by_uid(5));
  ASSERT_NE(palette, nullptr);
  palette->prepare(context_.get());
  ASSERT_NE(palette->entries(), nullptr);
  EXPECT_EQ(palette->entries()[0], 0x30) << log_.str();
  auto* list = dynamic_cast<CTextureList*>(reopened->find_node_by_uid(6));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->get_count(), 1u) << log_.str();
  reopened->Release();
}

// A "\\" that is part of a file's name on disk: a document named so finds
// the pictures beside it, a picture named so is found from the document,
// and both still are after a save into another folder.
TEST_F(SavedReferences, NamesHoldingABackslashFindTheirFiles) {
  fs::copy(directory_ / "scenes/textures/a.png", directory_ / "scenes/textures/odd\\name.png");
  const fs::path document_path = directory_ / "scenes/back\\slash.orx";
  std::ofstream(document_path) << "<orx>\n"
                                  "<CTexture id='1' src='textures/a.png' />\n"
                                  "<CTexture id='2' src='textures\\odd\\name.png' />\n"
                                  "</orx>\n";
  CSceneDocument* document = load_xml_scene(document_path.c_str());
  ASSERT_NE(document, nullptr);
  for (uint32_t uid : {1u, 2u}) EXPECT_TRUE(loads(document->find_node_by_uid(uid))) << "texture " << uid;
  const fs::path saved = directory_ / "copy/saved.orx";
  std::string why;
  ASSERT_TRUE(save_scene_file(document, saved.c_str(), &why)) << why;
  document->Release();
  CSceneDocument* reopened = load_xml_scene(saved.c_str());
  ASSERT_NE(reopened, nullptr);
  for (uint32_t uid : {1u, 2u})
    EXPECT_TRUE(loads(reopened->find_node_by_uid(uid))) << "texture " << uid << "\n" << read(saved);
  reopened->Release();
}

}  // namespace
