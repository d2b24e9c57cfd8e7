// Accented file names written in a document (UTF-8, as editors write it): a
// texture's "src" and a gallery list's "src" naming files in accented
// folders load; a name with a character outside the code page is not read
// and the load says why; the document saved into a folder with an accented
// name, and into its own, reopens with every picture, its names written in
// UTF-8.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/app_classes.h"
#include "app/file_commands.h"
#include "app/gallery/texture_list.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "node/util/user_report.h"
#include "platform/code_page.h"
#include "support/render/image_files.h"
#include "support/render/recording_context_test.h"

namespace fs = std::filesystem;

namespace {

// The scene's folder, its images and its gallery, in UTF-8 as on disk.
const char kScenes[] = "sc\xC3\xA8nes";
const char kScene[] =
    "<?xml version='1.0' encoding='utf-8' ?>\n"
    "<orx>\n"
    "<CTexture id='1' src='images \xC3\xB1/\xC3\xA9t\xC3\xA9 \xC3\xBC.png' />\n"
    "<CTextureList id='2' src='galerie/liste \xC3\x9F.xml' />\n"
    "<CTexture id='3' src='images \xC3\xB1/\xCE\xA9mega.png' />\n"
    "</orx>\n";
const char kGallery[] = "<gallery><CTexture name='Stra\xC3\x9F" "e' src='images \xC3\xB1/Stra\xC3\x9F" "e.png' /></gallery>";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string code_page(const fs::path& path) {
  std::string text;
  EXPECT_EQ(platform::utf8_to_code_page(path.string(), &text), platform::TextConversion::kConverted);
  return text;
}

class AccentedDocuments : public halvren_test::RecordingContextTest {
 protected:
  AccentedDocuments() : RecordingContextTest("accented_documents") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RecordingContextTest::SetUp());
    static const bool registered = register_program_classes();
    (void)registered;
    fs::create_directories(directory_ / kScenes / "images \xC3\xB1");
    fs::create_directories(directory_ / kScenes / "galerie");
    fs::create_directories(directory_ / "dossier \xC3\xA9t\xC3\xA9");
    const halvren_test::TestImage image = halvren_test::pattern_image(4, 2, 7);
    for (const char* file : {"images \xC3\xB1/\xC3\xA9t\xC3\xA9 \xC3\xBC.png", "images \xC3\xB1/Stra\xC3\x9F" "e.png",
                             "images \xC3\xB1/\xCE\xA9mega.png"})
      ASSERT_TRUE(halvren_test::write_image_file((directory_ / kScenes / file).string(), image,
                                                 halvren_test::ImageFileKind::kPng));
    std::ofstream(directory_ / kScenes / "galerie/liste \xC3\x9F.xml") << kGallery;
    std::ofstream(directory_ / kScenes / "sc\xC3\xA8ne.orx") << kScene;
  }
  // Loads the texture now; true when its image (4 pixels wide) came.
  bool loads(INode* node) { return width_after_load(node) == 4; }
  // Every picture of the document (the texture and the gallery's one)
  // loads.
  void expect_pictures(CSceneDocument* document) {
    EXPECT_TRUE(loads(document->find_node_by_uid(1))) << "the texture";
    auto* list = dynamic_cast<CTextureList*>(document->find_node_by_uid(2));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->get_count(), 1u);
    EXPECT_TRUE(loads(list->get_child(0))) << "the gallery's picture";
  }
};

TEST_F(AccentedDocuments, NamesInADocumentOpenTheirFilesBeforeAndAfterASave) {
  clear_load_problems();
  CSceneDocument* document = load_xml_scene(code_page(directory_ / kScenes / "sc\xC3\xA8ne.orx").c_str());
  ASSERT_NE(document, nullptr);
  expect_pictures(document);
  // Omega has no byte in the code page: its "src" is not read, rather than
  // read as another name, and the load says so.
  EXPECT_FALSE(loads(document->find_node_by_uid(3)));
  ASSERT_EQ(load_problems().size(), 1u);
  EXPECT_NE(load_problems()[0].find("src 'images \xF1/?mega.png' of CTexture is not read"), std::string::npos)
      << load_problems()[0];
  EXPECT_NE(log_.str().find("'images \xC3\xB1/\xCE\xA9mega.png'"), std::string::npos) << log_.str();

  struct Case {
    fs::path file;
    const char* src;   // the texture's "src" as written, UTF-8
    const char* list;  // the gallery list's "src"
  } cases[] = {
      {directory_ / "dossier \xC3\xA9t\xC3\xA9" / "copie \xC3\xA0.orx",
       "../sc\xC3\xA8nes/images \xC3\xB1/\xC3\xA9t\xC3\xA9 \xC3\xBC.png",
       "../sc\xC3\xA8nes/galerie/liste \xC3\x9F.xml"},
      {directory_ / kScenes / "sc\xC3\xA8ne 2.orx", "images \xC3\xB1/\xC3\xA9t\xC3\xA9 \xC3\xBC.png",
       "galerie/liste \xC3\x9F.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    std::string why;
    ASSERT_TRUE(save_scene_file(document, code_page(c.file).c_str(), &why)) << why;
    const std::string text = read(c.file);
    EXPECT_NE(text.find(std::string("id='1' src='") + c.src + "'"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("id='2' src='") + c.list + "'"), std::string::npos) << text;
    CSceneDocument* reopened = load_xml_scene(code_page(c.file).c_str());
    ASSERT_NE(reopened, nullptr);
    expect_pictures(reopened);
    reopened->Release();
  }
  document->Release();
}

}  // namespace
