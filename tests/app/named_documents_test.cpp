// Documents whose texts are in any script, with the program's own classes:
// a texture's name and file reference, a gallery list whose pictures carry
// such names (the labels a picture wall shows), a button's text. Each row
// of tests/support/names_in_scripts.h (older code-page documents and gallery
// lists among them) loads from a file without a failure, shows its texts,
// opens its pictures, is saved in UTF-8 beside itself and reads back, and
// the second save writes the same bytes.
//
// The pictures are made where the program looks for a name (the platform
// layer's map_path), so what is tested is the documents' part, not how the
// layer names files on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_classes.h"
#include "app/file_commands.h"
#include "app/gallery/texture_list.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "node/util/user_report.h"
#include "platform/file_system.h"
#include "platform/utf8.h"
#include "support/app/end_to_end.h"
#include "support/names_in_scripts.h"
#include "support/list_texts.h"
#include "support/render/image_files.h"
#include "support/render/recording_context_test.h"

namespace fs = std::filesystem;

namespace {

using halvren_test::DocumentText;
using halvren_test::kDocumentTexts;

std::string read(const std::string& path) { return app_harness::read_text(platform::map_path(path.c_str())); }

void write(const std::string& path, const std::string& text) {
  std::ofstream(platform::map_path(path.c_str()), std::ios::binary) << text;
}

class NamedDocuments : public halvren_test::RecordingContextTest {
 protected:
  NamedDocuments() : RecordingContextTest("named_documents") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RecordingContextTest::SetUp());
    static const bool registered = register_program_classes();
    (void)registered;
    folder_ = directory_.string() + "/";
    fs::create_directories(platform::map_path((folder_ + "pictures").c_str()));
    clear_load_problems();
  }
  void TearDown() override {
    clear_load_problems();
    RecordingContextTest::TearDown();
  }

  // Everything the document holds of the row, and its pictures load.
  void expect_texts(CSceneDocument* document, const DocumentText& c) {
    INode* texture = document->find_node_by_uid(1);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->get_name(), c.held);
    EXPECT_EQ(width_after_load(texture), 4u) << "the texture's picture";

    auto* list = dynamic_cast<CTextureList*>(document->find_node_by_uid(2));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->get_name(), c.held);
    EXPECT_EQ(halvren_test::list_texts(list), (std::vector<std::string>{c.held, c.held + " 2"}));
    for (uint32_t i = 0; i < list->get_child_count(); ++i)
      EXPECT_EQ(width_after_load(list->get_child(i)), 4u) << "gallery picture " << i;

    INode* button = document->find_node_by_uid(3);
    ASSERT_NE(button, nullptr);
    PortHandle text = find_input_port_by_key(button, "text");
    ASSERT_TRUE(text);
    std::string shown;
    EXPECT_TRUE(get_input_string(button, text->get_index(), &shown));
    EXPECT_EQ(shown, c.held);
  }

  std::string folder_;
};

TEST_F(NamedDocuments, EachTextLoadsShowsAndSavesUnchanged) {
  const halvren_test::TestImage image = halvren_test::pattern_image(4, 2, 7);
  for (const DocumentText& c : kDocumentTexts) {
    SCOPED_TRACE(c.what);
    clear_load_problems();
    // The files are named by the texts the documents hold.
    ASSERT_TRUE(halvren_test::write_image_file(platform::map_path((folder_ + "pictures/" + c.held + ".png").c_str()),
                                               image, halvren_test::ImageFileKind::kPng));
    write(folder_ + "gallery " + c.held + ".xml",
          "<?xml version='1.0' encoding='utf-8' ?>\n<gallery>\n<CTexture name='" + c.stored + "' src='pictures/" +
              c.stored + ".png' />\n<CTexture name='" + c.stored + " 2' src='pictures/" + c.stored +
              ".png' />\n</gallery>\n");
    const std::string scene = folder_ + "scene " + c.held + ".orx";
    write(scene, "<?xml version='1.0' encoding='utf-8' ?>\n<orx>\n<CTexture id='1' name='" + c.stored +
                     "' src='pictures/" + c.stored + ".png' />\n<CTextureList id='2' name='" + c.stored +
                     "' src='gallery " + c.stored + ".xml' />\n<CButton id='3' name='" + c.stored + "' text='" +
                     c.stored + "' />\n</orx>\n");

    CSceneDocument* document = load_xml_scene(scene.c_str());
    ASSERT_NE(document, nullptr) << log_.str();
    expect_texts(document, c);

    const std::string saved = folder_ + "saved " + c.held + ".orx";
    std::string why;
    ASSERT_TRUE(save_scene_file(document, saved.c_str(), &why)) << why;
    document->Release();
    const std::string text = read(saved);
    EXPECT_TRUE(platform::is_valid_utf8(text)) << text;
    for (const std::string& attribute :
         {"<CTexture name='" + c.held + "' id='1'", " src='pictures/" + c.held + ".png'",
          " src='gallery " + c.held + ".xml'", " text='" + c.held + "'"})
      EXPECT_NE(text.find(attribute), std::string::npos) << attribute << "\n" << text;

    CSceneDocument* reopened = load_xml_scene(saved.c_str());
    ASSERT_NE(reopened, nullptr) << log_.str();
    expect_texts(reopened, c);
    ASSERT_TRUE(save_scene_file(reopened, saved.c_str(), &why)) << why;
    reopened->Release();
    EXPECT_EQ(read(saved), text);
    EXPECT_TRUE(load_problems().empty()) << load_problems().front();
  }
}

}  // namespace
