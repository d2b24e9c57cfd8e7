// Long paths, as the system allows them (a path of up to 4095 bytes, each
// name in it up to 255):
//   - a document in folders of 255, 256, 1,000 and 3,000 bytes loads with
//     its picture, palette and gallery, joins their names to its folder,
//     saves below it and reopens the same;
//   - names of 511, 512 and 600 bytes open and save through the dialogs,
//     a file name of 255 bytes saves, and a name longer than any path is
//     refused with the name on the "Errors" page;
//   - a document read by URL and saved into a local folder names the
//     palette it wrote there relative to itself, so the folder can move;
//   - a name longer than the file-name box holds is said, not cut silently.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_classes.h"
#include "app/app_gui.h"
#include "app/app_view.h"
#include "app/file_commands.h"
#include "app/gallery/texture_list.h"
#include "app/scene_loading.h"
#include "gui/widgets/text_box.h"
#include "node/document/file_references.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "node/util/log.h"
#include "platform/win32/message_box.h"
#include "platform/win32/win32_dialogs.h"
#include "render/textures/palette.h"
#include "support/app/end_to_end.h"
#include "support/render/image_files.h"
#include "support/render/recording_context_test.h"
#include "support/scripted_server.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// A texture, a palette and a gallery list, named relative to the document.
const char kScene[] =
    "<orx>\n"
    "<CTexture id='1' src='images/spot.png' />\n"
    "<CPalette id='31' src='palettes/p.pal' />\n"
    "<CTextureList id='6' src='gallery/list.xml' />\n"
    "</orx>\n";
const char kGallery[] = "<gallery><CTexture name='from the gallery' src='images/spot.png' /></gallery>";

// Four entries in memory order (blue, green, red, alpha).
const std::vector<uint8_t> kColours = {1, 2, 3, 255, 10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 128};

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void register_classes_once() {
  static const bool done = [] {
    register_program_classes();
    return true;
  }();
  (void)done;
}

// A folder below root whose path has exactly length bytes: nested names of
// at most 200 letters (the system takes up to 255 a name).
fs::path folder_of_length(const fs::path& root, size_t length, char letter) {
  std::string path = root.string();
  EXPECT_GT(length, path.size() + 1);
  while (path.size() < length) {
    const size_t left = length - path.size() - 1;  // after the "/"
    // A last name of a single letter is fine; what must not stay is a
    // remainder of one byte, which cannot hold "/" and a letter.
    size_t name = left <= 200 ? left : (left - 200 == 1 ? 150 : 200);
    path += "/" + std::string(name, letter);
  }
  fs::create_directories(path);
  EXPECT_EQ(path.size(), length);
  return path;
}

class LongPaths : public halvren_test::RecordingContextTest {
 protected:
  LongPaths() : RecordingContextTest("long_paths") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RecordingContextTest::SetUp());
    register_classes_once();
    png_ = halvren_test::encode_image_file(halvren_test::pattern_image(4, 2, 7), halvren_test::ImageFileKind::kPng);
    const std::vector<uint8_t> riff = encode_riff_palette(kColours.data(), 4);
    riff_.assign(riff.begin(), riff.end());
    g_error_display = new CErrorDisplay();
    g_error_display->AddRef();
    file_command_handler().set_app_view(&app_);
    platform::set_file_dialog_hook([this](const platform::FileDialogRequest&) { return answer_; });
    platform::set_message_box_hook([this](const platform::MessageBoxCall& call) {
      questions_.push_back(call.text);
      return IDYES;
    });
  }
  void TearDown() override {
    platform::set_file_dialog_hook(nullptr);
    platform::set_message_box_hook(nullptr);
    file_command_handler().set_app_view(nullptr);
    app_.teardown();
    g_error_display->Release();
    g_error_display = nullptr;
    RecordingContextTest::TearDown();
  }

  // The scene and the files it names, in folder.
  void write_scene(const fs::path& folder) {
    write(folder / "scene.orx", kScene);
    write(folder / "images/spot.png", png_);
    write(folder / "palettes/p.pal", riff_);
    write(folder / "gallery/list.xml", kGallery);
  }
  // The palette's first four entries once it has read its file.
  std::vector<uint8_t> colours(INode* node) {
    auto* palette = dynamic_cast<CPalette*>(node);
    if (!palette) return {};
    palette->prepare(context_.get());
    if (!palette->entries()) return {};
    return std::vector<uint8_t>(palette->entries(), palette->entries() + kColours.size());
  }
  // Every file the document names loads from it.
  void expect_everything_loads(CSceneDocument* document) {
    EXPECT_EQ(width_after_load(document->find_node_by_uid(1)), 4u) << "the picture";
    EXPECT_EQ(colours(document->find_node_by_uid(31)), kColours) << "the palette";
    auto* list = dynamic_cast<CTextureList*>(document->find_node_by_uid(6));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->get_count(), 1u);
    EXPECT_EQ(width_after_load(list->get_child(0)), 4u) << "the gallery's picture";
  }
  HRESULT command(uint32_t number, std::optional<std::string> answer) {
    answer_ = std::move(answer);
    return file_command_handler().on_message(nullptr, number);
  }
  std::string shown() const {
    std::string all;
    for (const std::string& line : g_error_display->lines()) all += "[" + line + "]";
    return all;
  }

  std::string png_;
  std::string riff_;
  CAppView app_;
  std::optional<std::string> answer_;
  std::vector<std::string> questions_;
};

TEST_F(LongPaths, ADocumentInALongFolderLoadsSavesAndReopensWithItsFiles) {
  for (const size_t length : {255u, 256u, 1000u, 3000u}) {
    SCOPED_TRACE(length);
    const fs::path folder = folder_of_length(directory_, length, static_cast<char>('A' + length % 26));
    write_scene(folder);
    log_.str("");
    g_error_display->clear();

    CSceneDocument* document = load_scene_file((folder / "scene.orx").c_str());
    ASSERT_NE(document, nullptr) << shown();
    EXPECT_EQ(document->get_base(), folder.string() + "/");
    EXPECT_EQ(join_reference(document->get_base(), "images/spot.png"), (folder / "images/spot.png").string());
    expect_everything_loads(document);

    // Saved into a folder below: the names now lead up to the files, the
    // palette's file is written beside the new document.
    const fs::path saved = folder / "saved" / "scene.orx";
    fs::create_directories(saved.parent_path());
    std::string why;
    ASSERT_TRUE(save_scene_file(document, saved.c_str(), &why)) << why;
    document->Release();
    const std::string text = app_harness::read_text(saved);
    EXPECT_NE(text.find("id='1' src='../images/spot.png'"), std::string::npos) << text;
    EXPECT_NE(text.find("id='31' src='palette_31.pal'"), std::string::npos) << text;
    EXPECT_NE(text.find("id='6' src='../gallery/list.xml'"), std::string::npos) << text;

    CSceneDocument* reopened = load_scene_file(saved.c_str());
    ASSERT_NE(reopened, nullptr) << shown();
    expect_everything_loads(reopened);
    reopened->Release();
    EXPECT_TRUE(g_error_display->lines().empty()) << shown();
    EXPECT_EQ(log_.str().find("Fetch failed"), std::string::npos) << log_.str();
  }
}

TEST_F(LongPaths, NamesOfAnyLengthASystemPathHasOpenAndSaveThroughTheDialogs) {
  for (const size_t length : {511u, 512u, 600u}) {
    SCOPED_TRACE(length);
    // "/scene.orx" and "/saved.orx" are 10 bytes each.
    const fs::path scene = folder_of_length(directory_, length - 10, 'o') / "scene.orx";
    const fs::path saved = folder_of_length(directory_, length - 10, 's') / "saved.orx";
    ASSERT_EQ(scene.string().size(), length);
    write_scene(scene.parent_path());

    EXPECT_EQ(command(file_command::kOpen, scene.string()), 0);
    ASSERT_NE(app_.current_document(), nullptr) << shown();
    EXPECT_STREQ(app_.current_document()->get_name(), scene.c_str());
    EXPECT_EQ(file_dialog_record().name(), scene.string());

    EXPECT_EQ(command(file_command::kSave, saved.string()), 0);
    EXPECT_EQ(file_dialog_record().name(), saved.string());
    CSceneDocument* reopened = load_xml_scene(saved.c_str());
    ASSERT_NE(reopened, nullptr);
    EXPECT_NE(reopened->find_node_by_uid(31), nullptr);
    reopened->Release();
    EXPECT_TRUE(g_error_display->lines().empty()) << shown();
  }
  EXPECT_TRUE(questions_.empty());

  // The longest name a folder may hold: the save's new file beside it fits
  // too, and none is left behind.
  const fs::path folder = directory_ / "longest";
  fs::create_directories(folder);
  const fs::path longest = folder / (std::string(251, 'n') + ".orx");
  EXPECT_EQ(command(file_command::kSave, longest.string()), 0);
  EXPECT_TRUE(fs::exists(longest)) << shown();
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// The longest path the system allows (4,095 bytes): the document saves
// there through the File menu, its palette's file goes beside it (a path
// longer than one system call takes), and it reopens with everything.
TEST_F(LongPaths, TheLongestPathSavesWithItsFilesBesideIt) {
  const fs::path source = directory_ / "source";
  write_scene(source);
  EXPECT_EQ(command(file_command::kOpen, (source / "scene.orx").string()), 0);
  CSceneDocument* document = app_.current_document();
  ASSERT_NE(document, nullptr) << shown();
  // Read, so that the palette writes its colours beside the saved document.
  ASSERT_EQ(colours(document->find_node_by_uid(31)), kColours) << log_.str();

  const fs::path folder = folder_of_length(directory_, PATH_MAX - 1 - 10, 'z');
  const fs::path saved = folder / "scene.orx";
  ASSERT_EQ(saved.string().size(), static_cast<size_t>(PATH_MAX - 1));
  EXPECT_EQ(command(file_command::kSave, saved.string()), 0);
  EXPECT_TRUE(g_error_display->lines().empty()) << shown();
  const std::string text = app_harness::read_text(saved);
  EXPECT_NE(text.find("id='31' src='palette_31.pal'"), std::string::npos) << text;

  log_.str("");
  CSceneDocument* reopened = load_scene_file(saved.c_str());
  ASSERT_NE(reopened, nullptr) << shown();
  expect_everything_loads(reopened);
  reopened->Release();
  EXPECT_EQ(log_.str().find("Fetch failed"), std::string::npos) << log_.str();

  // Only the document and its palette are there; the palette's path is
  // past what the fixture's removal takes, so it goes here.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"palette_31.pal", "scene.orx"}));
  for (const std::string& name : names) ::unlinkat(dir, name.c_str(), 0);
  ::close(dir);
}

TEST_F(LongPaths, ANameLongerThanAnyPathIsRefusedWithTheName) {
  write_scene(directory_);
  ASSERT_EQ(command(file_command::kOpen, (directory_ / "scene.orx").string()), 0);
  ASSERT_NE(app_.current_document(), nullptr);
  const std::string kept = file_dialog_record().name();

  // The folder exists; the whole name is past what a path may hold.
  const fs::path folder = folder_of_length(directory_, 3990, 'f');
  const std::string name = (folder / (std::string(200, 'x') + ".orx")).string();
  std::ostringstream log;
  set_log_stream(&log);
  EXPECT_EQ(command(file_command::kSave, name), static_cast<HRESULT>(FNERR_BUFFERTOOSMALL));
  set_log_stream(nullptr);
  EXPECT_EQ(g_error_display->lines(), (Lines{"Failed to save scene " + name + "\n", "File name too long\n"}));
  EXPECT_NE(log.str().find("Failed to save scene " + name + ": File name too long (the name chosen is " +
                           std::to_string(name.size()) + " bytes long; a path has at most 4095)"),
            std::string::npos)
      << log.str();
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(file_dialog_record().name(), kept);

  // Open asks for a file that exists, which no such name names: the
  // dialog says so, naming it.
  EXPECT_EQ(command(file_command::kOpen, name), 0);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].rfind(name + "\nFile not found.", 0), 0u) << questions_[0];
}

TEST_F(LongPaths, AUrlDocumentSavedLocallyNamesItsPaletteRelativeToItself) {
  halvren_test::ScriptedServer server(halvren_test::replies_by_path({
      {"/docs/u.orx", halvren_test::http_ok("<orx><CPalette id='31' src='palettes/p.pal' /></orx>")},
      {"/docs/palettes/p.pal", halvren_test::http_ok(riff_)},
  }));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/docs/u.orx";
  CSceneDocument* document = load_scene_file(url.c_str());
  ASSERT_NE(document, nullptr) << shown();
  ASSERT_EQ(colours(document->find_node_by_uid(31)), kColours) << log_.str();

  const fs::path folder = folder_of_length(directory_, directory_.string().size() + 1001, 'U');
  std::string why;
  ASSERT_TRUE(save_scene_file(document, (folder / "u.orx").c_str(), &why)) << why;
  document->Release();
  const std::string text = app_harness::read_text(folder / "u.orx");
  EXPECT_NE(text.find("id='31' src='palette_31.pal'"), std::string::npos) << text;

  // Moved elsewhere, the folder keeps its colours.
  const fs::path moved = directory_ / "moved";
  fs::rename(folder, moved);
  CSceneDocument* reopened = load_scene_file((moved / "u.orx").c_str());
  ASSERT_NE(reopened, nullptr) << shown();
  EXPECT_EQ(colours(reopened->find_node_by_uid(31)), kColours);
  reopened->Release();
}

TEST_F(LongPaths, ANameLongerThanTheFileNameBoxIsSaid) {
  write_scene(directory_);
  const fs::path scene = folder_of_length(directory_, directory_.string().size() + 60, 'b') / "scene.orx";
  fs::copy_file(directory_ / "scene.orx", scene);
  auto* box = new CEditTextBox(IntRect{0, 0, 200, 20}, "", 40);
  box->AddRef();
  g_file_name_box = box;
  CSceneDocument* document = load_scene_file(scene.c_str());
  g_file_name_box = nullptr;
  ASSERT_NE(document, nullptr) << shown();
  document->Release();
  const std::string length = std::to_string(scene.string().size());
  EXPECT_EQ(g_error_display->lines(),
            (Lines{"File-name box: " + scene.string() + ": the name is " + length +
                   " characters long and the box holds 40; it shows the first 40.\n"}));
  EXPECT_EQ(std::string(box->text()), scene.string().substr(0, 40));
  box->Release();
}

}  // namespace
