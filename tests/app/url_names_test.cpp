// Names in a document read from a URL are the server's, as a web browser
// reads them: "/images/checker.png" is fetched from the server's root, and
// the path of a picture that is on this computer is asked of the server
// too, never read here. Saved into a local folder, the document names the
// server's files by their URLs and the palette file its save wrote beside
// it by its name; reopened from there, it loads the same things. The same
// holds for the names inside a gallery list that a document on this
// computer fetches from a server.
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
#include "render/textures/palette.h"
#include "support/render/image_files.h"
#include "support/render/recording_context_test.h"
#include "support/scripted_server.h"

namespace fs = std::filesystem;

namespace {

using halvren_test::ImageFileKind;

// A RIFF palette of two entries (red, green, blue, flags each).
std::string riff_palette() {
  std::string riff = "RIFF";
  auto word = [&riff](uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) riff += static_cast<char>((v >> shift) & 0xFF);
  };
  word(24);
  riff += "PAL data";
  word(12);
  riff += std::string("\x00\x03\x02\x00", 4);
  riff += std::string("\x10\x20\x30\x00\x40\x50\x60\x00", 8);
  return riff;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class UrlNamesTest : public halvren_test::RecordingContextTest {
 protected:
  UrlNamesTest() : RecordingContextTest("url_names") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RecordingContextTest::SetUp());
    static const bool registered = [] {
      register_program_classes();
      return true;
    }();
    (void)registered;
    take_notices();
  }
  // The requests the server had for path.
  static size_t asked(const halvren_test::ScriptedServer& server, const std::string& path) {
    size_t count = 0;
    for (const std::string& request : server.requests()) count += halvren_test::request_path(request) == path;
    return count;
  }
  uint32_t first_colour(CSceneDocument* document) {
    auto* palette = dynamic_cast<CPalette*>(document->find_node_by_uid(5));
    if (!palette) return 0;
    palette->prepare(context_.get());
    return palette->entries() ? palette->entries()[0] : 0;
  }
};

TEST_F(UrlNamesTest, AServersDocumentReadsFromTheServerOnlyAndIsSavedSo) {
  // A picture on this computer, 8 pixels wide; the server's is 4 wide.
  fs::create_directories(directory_ / "home/me");
  const std::string private_png = (directory_ / "home/me/private.png").string();
  ASSERT_TRUE(halvren_test::write_image_file(private_png, halvren_test::pattern_image(8, 2, 3), ImageFileKind::kPng));
  const std::string document_text = "<orx>\n<CTexture id='1' src='/images/checker.png' />\n<CTexture id='2' src='" +
                                    private_png + "' />\n<CPalette id='5' src='/palettes/p.pal' />\n</orx>\n";
  halvren_test::ScriptedServer server(halvren_test::replies_by_path({
      {"/fail/doc.orx", halvren_test::http_ok(document_text)},
      {"/images/checker.png", halvren_test::http_ok(halvren_test::encode_image_file(
                                  halvren_test::pattern_image(4, 2, 7), ImageFileKind::kPng))},
      {"/palettes/p.pal", halvren_test::http_ok(riff_palette())},
  }));
  const std::string host = "http://127.0.0.1:" + std::to_string(server.port());

  CSceneDocument* document = load_xml_scene((host + "/fail/doc.orx").c_str());
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(width_after_load(document->find_node_by_uid(1)), 4u) << log_.str();
  EXPECT_EQ(width_after_load(document->find_node_by_uid(2)), 0u) << "the local picture was read";
  EXPECT_EQ(first_colour(document), 0x30u);
  EXPECT_EQ(asked(server, "/images/checker.png"), 1u);
  EXPECT_EQ(asked(server, private_png), 1u);
  const std::vector<std::string> notices = take_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "Texture: CTexture #2 (" + private_png + ") could not be fetched from " + host + private_png +
                            ": HTTP status 404 Not Found; it shows no image.");

  const fs::path saved = directory_ / "copy/doc.orx";
  fs::create_directories(saved.parent_path());
  std::string why;
  ASSERT_TRUE(save_scene_file(document, saved.c_str(), &why)) << why;
  // The document shown still reads the server's palette.
  EXPECT_EQ(dynamic_cast<CPalette*>(document->find_node_by_uid(5))->src(), "/palettes/p.pal");
  document->Release();
  const std::string text = read(saved);
  for (const std::string& part : {"id='1' src='" + host + "/images/checker.png'",
                                  "id='2' src='" + host + private_png + "'", std::string("id='5' src='palette_5.pal'")})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
  EXPECT_TRUE(fs::exists(saved.parent_path() / "palette_5.pal"));

  CSceneDocument* reopened = load_xml_scene(saved.c_str());
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(width_after_load(reopened->find_node_by_uid(1)), 4u);
  EXPECT_EQ(width_after_load(reopened->find_node_by_uid(2)), 0u) << "the local picture was read";
  EXPECT_EQ(first_colour(reopened), 0x30u);
  EXPECT_EQ(asked(server, "/images/checker.png"), 2u);
  EXPECT_EQ(asked(server, private_png), 2u);
  EXPECT_EQ(asked(server, "/palettes/p.pal"), 1u) << "the palette came from the saved file";
  reopened->Release();
  take_notices();
}

// A base redirect in a server's document is one of its names: it resolves
// against the document's URL, one that would lead to a folder here leaves
// the base at that URL, and a local copy holds the URL it made. Under that
// redirect the copy cannot name the palette file its save wrote, and the
// save says so.
TEST_F(UrlNamesTest, ABaseRedirectInAServersDocumentStaysOnTheServer) {
  const std::string png =
      halvren_test::encode_image_file(halvren_test::pattern_image(4, 2, 7), ImageFileKind::kPng);
  halvren_test::ScriptedServer server(halvren_test::replies_by_path({
      {"/fail/doc.orx", halvren_test::http_ok("<orx><CBaseRedirect base='../pictures/' />"
                                              "<CTexture id='1' src='a.png' /><CPalette id='5' /></orx>")},
      {"/fail/local.orx",
       halvren_test::http_ok("<orx><CBaseRedirect base='c:\\pictures\\' /><CTexture id='1' src='a.png' /></orx>")},
      {"/pictures/a.png", halvren_test::http_ok(png)},
      {"/fail/a.png", halvren_test::http_ok(png)},
  }));
  const std::string host = "http://127.0.0.1:" + std::to_string(server.port());

  CSceneDocument* document = load_xml_scene((host + "/fail/doc.orx").c_str());
  ASSERT_NE(document, nullptr);
  EXPECT_STREQ(document->get_base(), (host + "/pictures/").c_str());
  EXPECT_EQ(width_after_load(document->find_node_by_uid(1)), 4u);
  EXPECT_EQ(asked(server, "/pictures/a.png"), 1u);
  first_colour(document);
  take_notices();
  const fs::path saved = directory_ / "copy/doc.orx";
  fs::create_directories(saved.parent_path());
  std::string why;
  ASSERT_TRUE(save_scene_file(document, saved.c_str(), &why)) << why;
  document->Release();
  const std::string text = read(saved);
  EXPECT_NE(text.find("base='" + host + "/pictures/'"), std::string::npos) << text;
  EXPECT_NE(text.find("id='5' src='palette_5.pal'"), std::string::npos) << text;
  const std::string written = (saved.parent_path() / "palette_5.pal").string();
  EXPECT_EQ(take_notices(), std::vector<std::string>{"Save: CPalette #5 wrote " + written +
                                                     ", which the saved document cannot name: its base "
                                                     "redirect reads every name from " +
                                                     host + "/pictures/."});

  document = load_xml_scene((host + "/fail/local.orx").c_str());
  ASSERT_NE(document, nullptr);
  EXPECT_STREQ(document->get_base(), (host + "/fail/").c_str());
  EXPECT_EQ(width_after_load(document->find_node_by_uid(1)), 4u);
  EXPECT_EQ(asked(server, "/fail/a.png"), 1u);
  const std::vector<std::string> notices = take_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("the base c:\\pictures\\ would lead to files on this computer"), std::string::npos)
      << notices[0];
  document->Release();
}

// A gallery list served by a web server, listed by a document on this
// computer: its names join the list's URL (and its "base" joined to that),
// so none of them reads this computer's files, though each names one that
// is there: the path of a private picture, and "y.png" under the base, as
// it lies beside the document. Saved into another folder, the list keeps
// its base; the copy asks the server for the same pictures, the gallery's
// textures it holds as well as those the list reads again.
TEST_F(UrlNamesTest, AServersGalleryInALocalDocumentNamesTheServersPictures) {
  fs::create_directories(directory_ / "home/me");
  fs::create_directories(directory_ / "sub");
  const std::string private_png = (directory_ / "home/me/private.png").string();
  for (const std::string& local : {private_png, (directory_ / "sub/y.png").string()})
    ASSERT_TRUE(
        halvren_test::write_image_file(local, halvren_test::pattern_image(8, 2, 3), ImageFileKind::kPng));
  const std::string gallery =
      "<gallery><CTexture name='x' src='/images/x.png' /><CTexture name='p' src='" + private_png +
      "' /><CTexture name='y' src='y.png' /><CTexture name='f' src='file://" + private_png + "' /></gallery>";
  const halvren_test::ScriptedServer::Reply png = halvren_test::http_ok(
      halvren_test::encode_image_file(halvren_test::pattern_image(4, 2, 7), ImageFileKind::kPng));
  halvren_test::ScriptedServer server(halvren_test::replies_by_path({
      {"/lists/g.xml", halvren_test::http_ok(gallery)},
      {"/images/x.png", png},
      {"/lists/sub/y.png", png},
  }));
  const std::string host = "http://127.0.0.1:" + std::to_string(server.port());
  const fs::path path = directory_ / "doc.orx";
  std::ofstream(path) << "<orx><CTextureList id='20' src='" << host << "/lists/g.xml' base='sub/' /></orx>\n";

  // The server's picture (4 wide) for each name it has, none for the
  // others, and never the local picture (8 wide).
  const uint32_t widths[] = {4, 0, 4, 0};
  auto expect_pictures = [&](CTextureList* list, size_t times) {
    ASSERT_EQ(list->get_child_count(), 4u);
    for (uint32_t i = 0; i < 4; ++i)
      EXPECT_EQ(width_after_load(list->get_child(i)), widths[i])
          << list->get_child(i)->get_name() << log_.str();
    EXPECT_EQ(asked(server, "/images/x.png"), times);
    EXPECT_EQ(asked(server, private_png), times);
    EXPECT_EQ(asked(server, "/lists/sub/y.png"), times);
    EXPECT_EQ(asked(server, "/lists/g.xml"), 1u);
    EXPECT_EQ(server.requests().size(), 1 + 3 * times)
        << "only the list and the three pictures are asked for";
  };

  CSceneDocument* document = load_xml_scene(path.c_str());
  ASSERT_NE(document, nullptr);
  auto* list = dynamic_cast<CTextureList*>(document->find_node_by_uid(20));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->get_count(), 4u) << log_.str();
  expect_pictures(list, 1);
  take_notices();

  const fs::path saved = directory_ / "copy/doc.orx";
  fs::create_directories(saved.parent_path());
  std::string why;
  ASSERT_TRUE(save_scene_file(document, saved.c_str(), &why)) << why;
  document->Release();
  const std::string text = read(saved);
  for (const std::string& part : {"src='" + host + "/lists/g.xml' base='sub/'", std::string("src='y.png'")})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;

  // The textures the copy holds are drawn before the list reads its
  // gallery again: they resolve against the URL its "src" names.
  CSceneDocument* reopened = load_xml_scene(saved.c_str());
  ASSERT_NE(reopened, nullptr);
  list = dynamic_cast<CTextureList*>(reopened->find_node_by_uid(20));
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(list->is_dirty());
  expect_pictures(list, 2);
  reopened->Release();
  take_notices();
}

}  // namespace
