// The file commands through the dialog and message-box hooks, with an
// application that has no window (documents are only recorded), and the
// safe save: a failure at any step leaves the old file byte for byte, no
// temporary file and a line on the "Errors" page; links, permission bits
// and the palette and texture files written beside the document.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_gui.h"
#include "app/app_view.h"
#include "app/file_commands.h"
#include "gui/list_selection/list_selection.h"
#include "gui/tab_box/tab_box.h"
#include "gui/view/view_group.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "node/registry/class_registry.h"
#include "node/registry/registered_classes.h"
#include "node/util/log.h"
#include "node/util/user_report.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/file_system.h"
#include "platform/win32/message_box.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_dialogs.h"
#include "render/render_context.h"
#include "render/textures/palette.h"
#include "render/textures/texture.h"
#include "render/textures/texture_loader.h"
#include "support/log_capture.h"
#include "support/permission_bits.h"
#include "support/scene/scene_stand_ins.h"
#include "support/scene_bytes.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// A source linked into a named leaf with values of each kind.
const char kScene[] =
    "<?xml version='1.0' ?><orx>"
    "<CTestSource name='src' id='7' />"
    "<CTestLeaf name='leaf &apos;one&apos;' id='8' source='get_node_from_uid(7)' size='2.5' label='a &amp; b'"
    " count='3' offset='v(1,2,3)' />"
    "</orx>";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the writer makes of the document at path (named as the user names
// it), read back.
std::string rewritten(const fs::path& path) {
  CSceneDocument* document = load_xml_scene(path.c_str(), platform::NameSource::kUser);
  if (!document) return "(not loaded)";
  std::ostringstream out;
  write_xml_document(document, out);
  document->Release();
  return out.str();
}

class FileCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_stand_ins();
    directory_ = fs::temp_directory_path() / ("halvren_commands_" + std::to_string(::getpid()));
    fs::remove_all(directory_);
    fs::create_directories(directory_);
    g_error_display = new CErrorDisplay();
    g_error_display->AddRef();
    handler().set_app_view(&app_);
    platform::set_file_dialog_hook([this](const platform::FileDialogRequest& request) {
      requests_.push_back(request.save);
      return answer_;
    });
    platform::set_message_box_hook([this](const platform::MessageBoxCall& call) {
      questions_.push_back(std::string(call.caption) + ": " + call.text);
      return reply_;
    });
  }
  void TearDown() override {
    platform::set_file_dialog_hook(nullptr);
    platform::set_message_box_hook(nullptr);
    set_save_fault(SaveFault::kNone);
    handler().set_app_view(nullptr);
    g_error_display->Release();
    g_error_display = nullptr;
    app_.teardown();
    clear_registry();
    ::chmod(directory_.c_str(), 0755);
    fs::remove_all(directory_);
  }
  static CFileCommandHandler& handler() { return file_command_handler(); }
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path path = directory_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  HRESULT command(uint32_t number, std::optional<std::string> answer = std::nullopt) {
    answer_ = std::move(answer);
    return handler().on_message(nullptr, number);
  }
  // Opens the scene through File > Open.
  void open_scene() {
    const fs::path scene = write("scene.orx", kScene);
    ASSERT_EQ(command(file_command::kOpen, scene.string()), 0);
    ASSERT_NE(app_.current_document(), nullptr);
  }
  std::vector<std::string> directory_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  CAppView app_;
  fs::path directory_;
  std::optional<std::string> answer_;
  int reply_ = IDYES;
  std::vector<bool> requests_;
  std::vector<std::string> questions_;
};

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

TEST_F(FileCommandsTest, OpenLoadsAndAttachesCancelDoesNothing) {
  EXPECT_EQ(command(file_command::kOpen), 0);  // cancelled
  EXPECT_TRUE(app_.documents().empty());
  open_scene();
  EXPECT_EQ(app_.documents().size(), 1u);
  EXPECT_NE(app_.current_document()->find_node_by_uid(8), nullptr);
  EXPECT_EQ(requests_, (std::vector<bool>{false, false}));

  // The shared record: Open keeps the must-exist flag and ".3d", and the
  // last name.
  const OPENFILENAMEA& record = file_dialog_record().record();
  EXPECT_EQ(record.lStructSize, sizeof(OPENFILENAMEA));
  EXPECT_EQ(record.nFilterIndex, 2u);
  EXPECT_EQ(record.nMaxFile, 4096u);
  EXPECT_STREQ(record.lpstrTitle, "Open File");
  EXPECT_EQ(record.Flags, static_cast<DWORD>(OFN_FILEMUSTEXIST));
  EXPECT_STREQ(record.lpstrDefExt, ".3d");
  EXPECT_EQ(std::string(file_dialog_record().name()), (directory_ / "scene.orx").string());
}

TEST_F(FileCommandsTest, SaveWritesTheCurrentDocumentThatReloadsTheSame) {
  // Without a document no chooser shows, nothing is written, and the
  // "Errors" page and the log say why, once however often Save is chosen.
  std::ostringstream log;
  set_log_stream(&log);
  command(file_command::kSave, (directory_ / "nothing.orx").string());
  command(file_command::kSave, (directory_ / "nothing.orx").string());
  set_log_stream(nullptr);
  EXPECT_TRUE(requests_.empty());
  EXPECT_FALSE(fs::exists(directory_ / "nothing.orx"));
  EXPECT_EQ(g_error_display->lines(), std::vector<std::string>{kNothingToSave});
  EXPECT_NE(log.str().find("Save: no document is open, so nothing was saved."), std::string::npos)
      << log.str();
  g_error_display->clear();

  open_scene();
  const fs::path saved = directory_ / "saved.orx";
  EXPECT_EQ(command(file_command::kSave, saved.string()), 0);
  ASSERT_TRUE(fs::exists(saved));
  const std::string text = read(saved);
  EXPECT_NE(text.find("source='get_node_from_uid(7)"), std::string::npos) << text;
  EXPECT_NE(text.find("name='leaf &apos;one&apos;'"), std::string::npos) << text;
  // UIDs, names, values and links survive the round trip.
  EXPECT_EQ(rewritten(saved), text);
  EXPECT_TRUE(g_error_display->lines().empty());
}

TEST_F(FileCommandsTest, SaveNamesEndInOrxAndReplacingIsAsked) {
  open_scene();
  struct Case {
    const char* typed;
    const char* written;
  };
  // The layer adds the default extension to a name without one; any other
  // extension gets ".orx" after it.
  const Case cases[] = {{"scene2", "scene2.orx"}, {"scene.3d", "scene.3d.orx"}, {"other.XML", "other.XML"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(command(file_command::kSave, (directory_ / c.typed).string()), 0);
    EXPECT_TRUE(fs::exists(directory_ / c.written));
    EXPECT_FALSE(fs::exists(directory_ / "scene.3d"));
  }
  EXPECT_TRUE(questions_.empty());

  // "scene.3d.orx" exists now: the handler asks before replacing it, as
  // the layer does for a name it was given; No keeps the file.
  write("scene.3d.orx", "old bytes");
  reply_ = IDNO;
  command(file_command::kSave, (directory_ / "scene.3d").string());
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].rfind("Confirm Save As: ", 0), 0u) << questions_[0];
  EXPECT_EQ(read(directory_ / "scene.3d.orx"), "old bytes");
  // So does the layer for "scene2.orx" (asked as typed with its extension).
  command(file_command::kSave, (directory_ / "scene2.orx").string());
  ASSERT_EQ(questions_.size(), 2u);
  reply_ = IDYES;
  command(file_command::kSave, (directory_ / "scene.3d").string());
  EXPECT_EQ(questions_.size(), 3u);
  EXPECT_EQ(rewritten(directory_ / "scene.3d.orx"), read(directory_ / "scene.3d.orx"));

  // Save's own record: a new name is allowed, replacing is asked, "orx".
  const OPENFILENAMEA& record = file_dialog_record().record();
  EXPECT_EQ(record.Flags, static_cast<DWORD>(OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST));
  EXPECT_STREQ(record.lpstrDefExt, "orx");
}

TEST_F(FileCommandsTest, OtherCommandsExitOverlaysAndTheResult) {
  open_scene();
  const size_t entries = directory_entries().size();
  for (uint32_t number : {file_command::kSaveAs, file_command::kImport, 0u}) {
    EXPECT_EQ(command(number, (directory_ / "x.orx").string()), 0);
  }
  EXPECT_EQ(directory_entries().size(), entries);
  EXPECT_EQ(app_.documents().size(), 1u);
  EXPECT_EQ(requests_.size(), 1u);  // only Open showed a dialog

  const bool overlays = app_.current_document()->get_render_overlays();
  command(file_command::kToggleOverlays);
  EXPECT_NE(app_.current_document()->get_render_overlays(), overlays);

  // The result is the dialogs' extended error: a new name longer than the
  // record's buffer.
  EXPECT_EQ(command(file_command::kSave, "/" + std::string(5000, 'a')), static_cast<HRESULT>(FNERR_BUFFERTOOSMALL));
  EXPECT_EQ(static_cast<DWORD>(command(file_command::kToggleOverlays)), CommDlgExtendedError());

  // Exit ends the loop with 0.
  command(file_command::kExit);
  EXPECT_TRUE(app_.is_shut_down());
  EXPECT_EQ(app_.run_message_loop(), 0);
}

// A chooser in place of the hook: a stand-in script that prints its answer.
class ChooserScriptTest : public FileCommandsTest {
 protected:
  void TearDown() override {
    platform::set_file_chooser_program("zenity");
    FileCommandsTest::TearDown();
  }
  void chooser_answers(const std::string& answer) {
    const fs::path script = write("chooser.sh", "#!/bin/sh\nprintf '%s\\n' '" + answer + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    platform::set_file_dialog_hook(nullptr);
    platform::set_file_chooser_program(script.string());
  }
  static std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// File > Save into a folder whose name is not UTF-8: the chooser answers
// "(null)". Nothing is written, neither in the folder nor as "(null).orx"
// in the current one; the "Errors" page and the log say why and what to
// do instead. Open says so too and opens nothing.
TEST_F(ChooserScriptTest, AnAnswerThatIsNoPathWritesAndOpensNothing) {
  open_scene();
  chooser_answers("(null)");
  const std::vector<std::string> here = entries_of(fs::current_path());
  const std::vector<std::string> there = directory_entries();
  LogCapture log;
  EXPECT_EQ(command(file_command::kSave), static_cast<HRESULT>(FNERR_INVALIDFILENAME));
  EXPECT_EQ(entries_of(fs::current_path()), here);
  EXPECT_EQ(directory_entries(), there);
  // What happened and what to do stand on short lines of their own.
  const auto readable = [](const Lines& shown) {
    for (const std::string& line : shown) EXPECT_LE(line.size(), 100u) << line;
  };
  Lines lines = g_error_display->lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("(it answered \"(null)\")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("not UTF-8"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "Nothing was saved.");
  EXPECT_EQ(lines[3].rfind("Choose a folder whose name shows correctly", 0), 0u) << lines[3];
  readable(lines);
  g_error_display->clear();

  EXPECT_EQ(command(file_command::kOpen), static_cast<HRESULT>(FNERR_INVALIDFILENAME));
  EXPECT_EQ(app_.documents().size(), 1u);
  lines = g_error_display->lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "Nothing was opened.");
  EXPECT_EQ(lines[3].rfind("Type the file's full path into the file-name box", 0), 0u) << lines[3];
  readable(lines);
  EXPECT_NE(log.text().find("Save: the file chooser answered \"(null)\", which is not a path; nothing was saved"),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("Open: the file chooser answered \"(null)\""), std::string::npos) << log.text();
  EXPECT_TRUE(questions_.empty());
}

// A failed assertion under a capture ends the test early; the log points
// back at the stream it had, not at the capture's, gone with the scope.
void fails_while_capturing_the_log() {
  LogCapture log;
  ASSERT_TRUE(log.text().empty()) << "nothing logged yet";
  ASSERT_TRUE(false) << "an assertion that fails";
}

TEST(LogCaptureTest, AFailedAssertionLeavesTheLogAsItWas) {
  std::ostringstream outer;
  set_log_stream(&outer);
  EXPECT_FATAL_FAILURE(fails_while_capturing_the_log(), "an assertion that fails");
  const bool restored = g_log == &outer;
  if (!restored) set_log_stream(nullptr);
  ASSERT_TRUE(restored);
  log_line() << "after the failure";
  set_log_stream(nullptr);
  EXPECT_EQ(outer.str(), "after the failure\n");
}

// Where the chooser cannot start (zenity missing from PATH), Open and Save
// say so on the "Errors" page, brought forward, and in the log, naming it
// and the way that still opens a file: the file-name box.
TEST_F(ChooserScriptTest, AChooserThatCannotStartIsReported) {
  open_scene();
  // The page behind another one, so that coming forward shows.
  struct Group {
    CViewGroup* view = new CViewGroup(IntRect{0, 0, 400, 300});
    Group() {
      view->AddRef();
      view->add_child(new CErrorDisplay(IntRect{0, 0, 10, 10}));
      view->add_child(g_error_display);
    }
    ~Group() { view->Release(); }
    bool display_in_front() const { return view->children().front().view == static_cast<IView*>(g_error_display); }
  } group;
  // A PATH without the chooser, put back however the test ends.
  struct StandInPath {
    std::string kept = std::getenv("PATH") ? std::getenv("PATH") : "";
    explicit StandInPath(const fs::path& folder) { ::setenv("PATH", folder.c_str(), 1); }
    ~StandInPath() { ::setenv("PATH", kept.c_str(), 1); }
  };
  fs::create_directories(directory_ / "bin");
  const StandInPath path(directory_ / "bin");
  platform::set_file_dialog_hook(nullptr);
  LogCapture log;
  struct Case {
    uint32_t command;
    const char* first;
    const char* advice;
    const char* logged;
  };
  const Case cases[] = {
      {file_command::kOpen,
       "File > Open: the file chooser \"zenity\" could not start (No such file or directory), so nothing was opened.",
       "A path typed into the file-name box at the top still opens: type the file's full path there and press Enter.",
       "Open: the file chooser \"zenity\" could not start (No such file or directory), so nothing was opened; a path "
       "typed into the file-name box still opens\n"},
      {file_command::kSave,
       "File > Save: the file chooser \"zenity\" could not start (No such file or directory), so nothing was saved.",
       "Saving needs the file chooser: install zenity. A path typed into the file-name box at the top (Enter) still "
       "opens a document.",
       "Save: the file chooser \"zenity\" could not start (No such file or directory), so nothing was saved; a path "
       "typed into the file-name box still opens\n"},
  };
  const size_t entries = directory_entries().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    g_error_display->clear();
    group.view->reorder_child(g_error_display, 2, 0);
    ASSERT_FALSE(group.display_in_front());
    EXPECT_EQ(command(c.command), static_cast<HRESULT>(CDERR_DIALOGFAILURE));
    EXPECT_EQ(g_error_display->lines(), (Lines{c.first, c.advice}));
    EXPECT_TRUE(group.display_in_front());
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
  }
  EXPECT_EQ(app_.documents().size(), 1u);
  EXPECT_EQ(directory_entries().size(), entries);
}

// A file whose name holds a backslash: the chooser answers its path as it
// is, which opens that file, and saves over it, not into a folder "back".
TEST_F(ChooserScriptTest, AFileNamedWithABackslashOpensAndSaves) {
  const fs::path file = write("back\\slash.orx", kScene);
  chooser_answers(file.string());
  EXPECT_EQ(command(file_command::kOpen), 0);
  ASSERT_NE(app_.current_document(), nullptr) << ::testing::PrintToString(g_error_display->lines());
  EXPECT_NE(app_.current_document()->find_node_by_uid(8), nullptr);
  EXPECT_STREQ(app_.current_document()->get_name(), file.c_str());

  write("back\\slash.orx", "<orx></orx>");
  EXPECT_EQ(command(file_command::kSave), 0);
  // Replacing it is asked, as for any file that is there.
  EXPECT_EQ(questions_, (std::vector<std::string>{"Confirm Save As: " + file.string() +
                                                  " already exists.\nDo you want to replace it?"}));
  EXPECT_TRUE(g_error_display->lines().empty()) << ::testing::PrintToString(g_error_display->lines());
  EXPECT_EQ(rewritten(file), read(file));
  EXPECT_NE(read(file).find("id='8'"), std::string::npos);
  EXPECT_EQ(directory_entries(), (std::vector<std::string>{"back\\slash.orx", "chooser.sh"}));
}

// A chooser's answer names a file as this system writes names: with both
// "a\b.orx" and "a/b.orx" on disk, and with each alone, Save writes the
// file answered and no other (the other keeps its bytes), asks before
// replacing only a file that is there, naming it, and Open opens the file
// answered, with its folder as the base; only where no file of that name
// exists is "\" read as "/".
TEST_F(FileCommandsTest, TheChoosersAnswerIsTheFileAsWritten) {
  const std::string backslash = (directory_ / "a\\b.orx").string();
  const std::string slash = (directory_ / "a" / "b.orx").string();
  const auto document_named = [](const char* name) {
    return std::string("<orx><CTestSource name='") + name + "' id='3' /></orx>\n";
  };
  struct Case {
    bool backslash_there, slash_there;
    const std::string& answer;
    const std::string& opened;  // what Open of the answer opens
  } cases[] = {
      {true, true, backslash, backslash}, {true, true, slash, slash}, {true, false, backslash, backslash},
      {false, true, backslash, slash},  // a new file for Save; Open reads it as "a/b.orx"
      {false, true, slash, slash},
  };
  open_scene();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer + (c.backslash_there ? ", a\\b.orx there" : "") +
                 (c.slash_there ? ", a/b.orx there" : ""));
    fs::remove_all(directory_ / "a");
    fs::remove(backslash);
    if (c.slash_there) fs::create_directories(directory_ / "a");
    if (c.slash_there) write("a/b.orx", document_named("slash"));
    if (c.backslash_there) write("a\\b.orx", document_named("backslash"));
    const std::string other = &c.answer == &backslash ? slash : backslash;
    const std::string other_bytes = fs::exists(other) ? read(other) : "(none)";
    const bool replacing = fs::exists(c.answer);

    questions_.clear();
    CSceneDocument* const before = app_.current_document();
    EXPECT_EQ(command(file_command::kSave, c.answer), 0);
    EXPECT_EQ(read(c.answer).rfind("<?xml", 0), 0u) << read(c.answer);  // the writer's text
    EXPECT_EQ(rewritten(c.answer), read(c.answer));
    EXPECT_EQ(fs::exists(other) ? read(other) : "(none)", other_bytes);
    EXPECT_EQ(questions_, replacing ? std::vector<std::string>{"Confirm Save As: " + c.answer +
                                                               " already exists.\nDo you want to replace it?"}
                                    : std::vector<std::string>{});
    EXPECT_TRUE(g_error_display->lines().empty()) << ::testing::PrintToString(g_error_display->lines());

    // Open the answer with both files back as they were.
    if (c.backslash_there)
      write("a\\b.orx", document_named("backslash"));
    else
      fs::remove(backslash);
    if (c.slash_there) write("a/b.orx", document_named("slash"));
    ASSERT_EQ(command(file_command::kOpen, c.answer), 0);
    ASSERT_NE(app_.current_document(), before) << ::testing::PrintToString(g_error_display->lines());
    INode* source = app_.current_document()->find_node_by_uid(3);
    ASSERT_NE(source, nullptr);
    EXPECT_STREQ(source->get_name(), &c.opened == &backslash ? "backslash" : "slash");
    // Its pictures are looked for in the folder it was read from.
    const fs::path folder = &c.opened == &backslash ? directory_ : directory_ / "a";
    EXPECT_EQ(platform::map_path(app_.current_document()->get_base()), folder.string() + "/");
  }
}

// A quit waiting when Save is chosen (the window's close, a signal): no
// chooser is shown and nothing is written; the request stays for the loop.
TEST_F(ChooserScriptTest, SaveWithAQuitWaitingWritesNothing) {
  open_scene();
  chooser_answers((directory_ / "saved.orx").string());
  PostQuitMessage(0);
  EXPECT_EQ(command(file_command::kSave), 0);
  EXPECT_FALSE(fs::exists(directory_ / "saved.orx"));
  EXPECT_TRUE(g_error_display->lines().empty());
  EXPECT_EQ(app_.run_message_loop(), 0);
}

// ---------------------------------------------------------------------------
// Safe save
// ---------------------------------------------------------------------------

// Each failed save keeps what was there, leaves no new file, and says on
// the page (brought forward) and in the log which file and why, in the
// system's own words.
TEST_F(FileCommandsTest, AFailedSaveKeepsTheOldFileAndSaysWhy) {
  open_scene();
  std::ostringstream log;
  set_log_stream(&log);
  const fs::path target = write("keep.orx", "the old document\n");
  fs::create_directories(directory_ / "folder.orx");
  // What a case takes away before the save.
  enum class Locked { kNothing, kDirectory, kTarget };
  struct Case {
    const char* name;
    fs::path path;
    SaveFault fault;
    Locked locked;
    const char* reason;
    const char* step;  // a piece of the log's step
  };
  const Case cases[] = {
      {"stream", target, SaveFault::kStream, Locked::kNothing, "Input/output error", "writing the new file"},
      {"rename", target, SaveFault::kRename, Locked::kNothing, "Input/output error", "renaming the new file over "},
      {"a new file in an unwritable directory", directory_ / "new.orx", SaveFault::kNone, Locked::kDirectory,
       "Permission denied", "creating a new file in "},
      // Judged by its bits, for root too, as an editor judges it.
      {"a read-only file", target, SaveFault::kNone, Locked::kTarget, "Permission denied", "checking that "},
      {"a directory", directory_ / "folder.orx", SaveFault::kNone, Locked::kNothing, "Is a directory", "checking "},
  };
  PermissionBitsApply bits;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.locked == Locked::kDirectory && !bits.active()) {
      std::printf("[ SKIPPED  ] %s: permission bits do not apply (%s)\n", c.name, bits.why_not().c_str());
      continue;
    }
    g_error_display->clear();
    log.str("");
    set_save_fault(c.fault);
    if (c.locked == Locked::kDirectory) ::chmod(directory_.c_str(), 0555);
    if (c.locked == Locked::kTarget) ::chmod(target.c_str(), 0444);
    command(file_command::kSave, c.path.string());
    ::chmod(directory_.c_str(), 0755);
    ::chmod(target.c_str(), 0644);
    set_save_fault(SaveFault::kNone);
    EXPECT_EQ(read(target), "the old document\n");
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"folder.orx", "keep.orx", "scene.orx"}));
    EXPECT_TRUE(fs::is_empty(directory_ / "folder.orx"));
    EXPECT_EQ(g_error_display->lines(),
              (Lines{"Failed to save scene " + c.path.string() + "\n", std::string(c.reason) + "\n"}));
    const std::string logged = "Failed to save scene " + c.path.string() + ": " + c.reason + " (" + c.step;
    EXPECT_NE(log.str().find(logged), std::string::npos) << log.str();
  }
  set_log_stream(nullptr);
}

// A writable file in a folder that takes no new file is saved where it is,
// as opening it for writing would; a write that fails there puts the old
// bytes back.
TEST_F(FileCommandsTest, AWritableFileInALockedFolderIsSavedInPlace) {
  PermissionBitsApply bits;
  if (!bits.active()) GTEST_SKIP() << bits.why_not();
  open_scene();
  const std::string old(5000, 'o');  // longer than the new text, so it must shrink and grow back
  const fs::path target = write("keep.orx", old);
  ::chmod(target.c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);

  ::chmod(directory_.c_str(), 0555);
  set_save_fault(SaveFault::kStream);
  command(file_command::kSave, target.string());
  set_save_fault(SaveFault::kNone);
  EXPECT_EQ(read(target), old);
  EXPECT_EQ(g_error_display->lines(),
            (Lines{"Failed to save scene " + target.string() + "\n", "Input/output error\n"}));

  g_error_display->clear();
  command(file_command::kSave, target.string());
  ::chmod(directory_.c_str(), 0755);
  EXPECT_TRUE(g_error_display->lines().empty());
  EXPECT_NE(read(target), old);
  EXPECT_EQ(rewritten(target), read(target));
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(directory_entries(), (std::vector<std::string>{"keep.orx", "scene.orx"}));
}

// A save in place that cannot finish leaves the file holding its old text
// whole: a sync that fails puts the old bytes back, also where the new
// text is shorter (its old tail is cut off only after the sync, so putting
// it back needs no block the disk has given away meanwhile) or longer; a
// full disk stops the save before a byte of the file changes.
TEST_F(FileCommandsTest, AnInPlaceSaveThatCannotFinishLeavesTheOldTextWhole) {
  PermissionBitsApply bits;
  if (!bits.active()) GTEST_SKIP() << bits.why_not();
  // A document whose text (about 6,000 bytes) outgrows the block a short
  // file holds.
  const std::string label(6000, 'x');
  const fs::path scene = write("big.orx", "<orx><CTestLeaf name='big' id='8' label='" + label + "' /></orx>");
  ASSERT_EQ(command(file_command::kOpen, scene.string()), 0);
  ASSERT_NE(app_.current_document(), nullptr);
  struct Case {
    const char* name;
    std::string old;
    SaveFault fault;
    const char* reason;
    bool untouched;  // not even written and put back
  };
  const Case cases[] = {
      {"the sync fails, the old text longer", std::string(20000, 'o'), SaveFault::kSync, "Input/output error",
       false},
      {"the sync fails, the new text longer", "old text\n", SaveFault::kSync, "Input/output error", false},
      {"the disk is full, the new text longer", "old text\n", SaveFault::kDiskFull, "No space left on device",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_error_display->clear();
    const fs::path target = write("keep.orx", c.old);
    const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), long_ago, 0), 0);
    ::chmod(directory_.c_str(), 0555);
    set_save_fault(c.fault);
    command(file_command::kSave, target.string());
    set_save_fault(SaveFault::kNone);
    ::chmod(directory_.c_str(), 0755);
    EXPECT_EQ(read(target), c.old);
    EXPECT_EQ(g_error_display->lines(),
              (Lines{"Failed to save scene " + target.string() + "\n", std::string(c.reason) + "\n"}));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    if (c.untouched) EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << "the file was written before the room was known";
  }
  EXPECT_EQ(directory_entries(), (std::vector<std::string>{"big.orx", "keep.orx"}));
}

TEST_F(FileCommandsTest, LinksStayAndPermissionBitsAreKept) {
  open_scene();
  const fs::path real = write("real.orx", "old");
  ::chmod(real.c_str(), 0640);
  fs::create_directories(directory_ / "links");
  fs::create_symlink("../real.orx", directory_ / "links" / "link.orx");
  command(file_command::kSave, (directory_ / "links" / "link.orx").string());
  EXPECT_TRUE(fs::is_symlink(directory_ / "links" / "link.orx"));
  EXPECT_NE(read(real), "old");
  EXPECT_EQ(rewritten(real), read(real));
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing was left beside either name.
  EXPECT_EQ(directory_entries(), (std::vector<std::string>{"links", "real.orx", "scene.orx"}));
  EXPECT_EQ(fs::directory_iterator(directory_ / "links")->path().filename(), "link.orx");
}

// A palette and a texture with embedded pixels, read from the binary form,
// saved into a fresh directory: their files land beside the document, which
// reloads with the same colours and pixels.
TEST_F(FileCommandsTest, PaletteAndTextureFilesAreWrittenBesideTheDocument) {
  g_class_registry.register_class({CPalette::kClassKey, "CPalette", "Palette", &create_node_of<CPalette>, 4});
  g_class_registry.register_class({CTexture::kClassKey, "CTexture", "Texture", &create_node_of<CTexture>, 4});
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(platform::create_recording_device(64, 64, &device), D3D_OK);
  g_d3d_device = device;  // palettes read their entries into a device surface
  {
    CRenderContext context(device);
    std::vector<uint8_t> colours;
    for (uint8_t i = 0; i < 4; ++i)
      for (uint8_t byte : {i, uint8_t(i * 3 + 1), uint8_t(i * 7 + 2), uint8_t(255)}) colours.push_back(byte);
    // r, g, b, unused per pixel of a 2 x 2 embedded image (pixel type 4).
    const std::vector<uint8_t> pixels = {0x10, 0x20, 0x30, 0, 0x40, 0x50, 0x60, 0,
                                         0x70, 0x80, 0x90, 0, 0xA0, 0xB0, 0xC0, 0};
    SceneBytes bytes;
    bytes.record(CPalette::kClassKey, 0, 5, "pal").u32(4).raw(colours);
    bytes.record(CTexture::kClassKey, 0, 6, "tex").raw(std::vector<uint8_t>(20, 0)).u32(2).u32(2).u32(4).u32(2);
    bytes.u32(static_cast<uint32_t>(pixels.size())).raw(pixels).u32(3).u32(0).end();
    const fs::path binary = write("scene.3d", std::string(bytes.bytes().begin(), bytes.bytes().end()));
    ASSERT_EQ(command(file_command::kOpen, binary.string()), 0);
    ASSERT_NE(app_.current_document(), nullptr);

    fs::create_directories(directory_ / "fresh");
    const fs::path saved = directory_ / "fresh" / "scene.orx";
    command(file_command::kSave, saved.string());
    EXPECT_TRUE(fs::exists(directory_ / "fresh" / "palette_5.pal"));
    EXPECT_TRUE(fs::exists(directory_ / "fresh" / "texture_6.dss"));

    CSceneDocument* reloaded = load_xml_scene(saved.c_str());
    ASSERT_NE(reloaded, nullptr);
    auto* palette = dynamic_cast<CPalette*>(reloaded->find_node_by_uid(5));
    auto* texture = dynamic_cast<CTexture*>(reloaded->find_node_by_uid(6));
    ASSERT_NE(palette, nullptr);
    ASSERT_NE(texture, nullptr);
    palette->prepare(&context);
    ASSERT_NE(palette->entries(), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(palette->entries(), palette->entries() + 16), colours);
    texture->prepare(&context);
    wait_until_no_texture_load_runs();
    deliver_texture_loads();
    IDirect3DTexture9* uploaded = texture->get_d3d_texture(&context);
    ASSERT_NE(uploaded, nullptr);
    const std::vector<BYTE>* level = platform::d3d9_recording_log(device)->texture_level(uploaded, 0);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(*level, (std::vector<BYTE>{0x30, 0x20, 0x10, 0xFF, 0x60, 0x50, 0x40, 0xFF, 0x90, 0x80, 0x70, 0xFF,
                                         0xC0, 0xB0, 0xA0, 0xFF}));
    reloaded->Release();
    app_.teardown();
  }
  g_d3d_device = nullptr;
  device->Release();
}

// A save that wrote the document but not a palette it holds (beside the
// document, in a folder the user may not write) names it on the "Errors"
// page, under the saved name, and brings the page forward; the saved
// document names no file for it.
TEST_F(FileCommandsTest, APaletteThatCannotBeWrittenIsNamedOnTheErrorsPageWhichComesForward) {
  PermissionBitsApply bits;
  if (!bits.active()) GTEST_SKIP() << bits.why_not();
  g_class_registry.register_class({CPalette::kClassKey, "CPalette", "Palette", &create_node_of<CPalette>, 4});
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(platform::create_recording_device(64, 64, &device), D3D_OK);
  g_d3d_device = device;  // palettes read their entries into a device surface
  SceneBytes bytes;
  bytes.record(CPalette::kClassKey, 0, 4, "pal").u32(2).raw(std::vector<uint8_t>(8, 7)).end();
  const fs::path binary = write("palette.3d", std::string(bytes.bytes().begin(), bytes.bytes().end()));
  ASSERT_EQ(command(file_command::kOpen, binary.string()), 0);
  ASSERT_NE(app_.current_document(), nullptr);

  // The page stands behind the document's, as after a load.
  auto* tabs = new CTabBox(IntRect{0, 0, 200, 160}, nullptr);
  tabs->AddRef();
  auto* document_page = new CErrorDisplay();
  ASSERT_EQ(tabs->add_tab(g_error_display, "Errors"), S_OK);
  ASSERT_EQ(tabs->add_tab(document_page, "palette.3d"), S_OK);
  ASSERT_EQ(tabs->current_page(), static_cast<IView*>(document_page));

  const fs::path folder = directory_ / "rodir";
  fs::create_directories(folder);
  const fs::path target = write("rodir/w.orx", "old");
  ::chmod(folder.c_str(), 0555);
  command(file_command::kSave, target.string());
  ::chmod(folder.c_str(), 0755);

  const Lines lines = g_error_display->lines();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "Saved scene " + target.string() + ", but:\n");
  EXPECT_EQ(lines[1].rfind("Palette CPalette 'pal' #4: could not write palette_4.pal in " + folder.string() +
                               ": Permission denied; the saved document names no file for it",
                           0),
            0u)
      << lines[1];
  EXPECT_EQ(tabs->current_page(), static_cast<IView*>(g_error_display));
  EXPECT_NE(read(target).find("<CPalette name='pal' id='4' src='' />"), std::string::npos) << read(target);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  tabs->remove_child(static_cast<INode*>(document_page));
  tabs->remove_child(static_cast<INode*>(g_error_display));
  tabs->Release();
  app_.teardown();
  g_d3d_device = nullptr;
  device->Release();
}

// A palette read from a file beside the document, saved into another
// folder where its file cannot be written: the notice quotes the name the
// saved text holds for it, rewritten to lead there from the new folder. A
// save that fails says only that it failed: no notice speaks of a saved
// document, on the page or later.
TEST_F(FileCommandsTest, APaletteNoticeQuotesTheSavedNameAndAFailedSaveHasNone) {
  PermissionBitsApply bits;
  if (!bits.active()) GTEST_SKIP() << bits.why_not();
  g_class_registry.register_class({CPalette::kClassKey, "CPalette", "Palette", &create_node_of<CPalette>, 4});
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(platform::create_recording_device(64, 64, &device), D3D_OK);
  g_d3d_device = device;  // palettes read their entries into a device surface
  {
    CRenderContext context(device);
    fs::create_directories(directory_ / "src" / "images");
    const std::vector<uint8_t> entries(4 * 256, 9);
    const std::vector<uint8_t> riff = encode_riff_palette(entries.data(), 256);
    write("src/images/sunset.pal", std::string(riff.begin(), riff.end()));
    const fs::path scene =
        write("src/scene.orx", "<orx><CPalette name='sunset' id='4' src='images/sunset.pal' /></orx>");
    ASSERT_EQ(command(file_command::kOpen, scene.string()), 0);
    ASSERT_NE(app_.current_document(), nullptr);
    auto* palette = dynamic_cast<CPalette*>(app_.current_document()->find_node_by_uid(4));
    ASSERT_NE(palette, nullptr);
    palette->prepare(&context);
    ASSERT_NE(palette->entries(), nullptr);

    // A folder that takes no new file: the document is saved in place, its
    // palette's file cannot be made beside it.
    const fs::path folder = directory_ / "out";
    fs::create_directories(folder);
    const fs::path target = write("out/w.orx", "old");
    ::chmod(folder.c_str(), 0555);
    command(file_command::kSave, target.string());
    const std::string saved = read(target);
    const Lines notices = g_error_display->lines();
    set_save_fault(SaveFault::kStream);
    g_error_display->clear();
    command(file_command::kSave, target.string());
    set_save_fault(SaveFault::kNone);
    ::chmod(folder.c_str(), 0755);

    EXPECT_NE(saved.find("src='../src/images/sunset.pal'"), std::string::npos) << saved;
    EXPECT_EQ(notices,
              (Lines{"Saved scene " + target.string() + ", but:\n",
                     "Palette CPalette 'sunset' #4: could not write palette_4.pal in " + folder.string() +
                         ": Permission denied; the saved document still names its earlier file for it, as "
                         "../src/images/sunset.pal.\n"}));
    EXPECT_EQ(read(target), saved);
    EXPECT_EQ(g_error_display->lines(),
              (Lines{"Failed to save scene " + target.string() + "\n", "Input/output error\n"}));
    EXPECT_TRUE(take_notices().empty());
    app_.teardown();
  }
  g_d3d_device = nullptr;
  device->Release();
}

// ---------------------------------------------------------------------------
// Text entry and the list listener
// ---------------------------------------------------------------------------

TEST_F(FileCommandsTest, EnterInTheFileBoxLoadsAndASelectedElementFillsIt) {
  const fs::path scene = write("typed.orx", kScene);
  auto* box = new CEditTextBox(IntRect{0, 0, 200, 20}, "", 1024);
  box->AddRef();
  g_file_name_box = box;
  box->add_text_listener(&handler());
  box->set_text(scene.c_str(), false);
  box->on_enter();
  ASSERT_EQ(app_.documents().size(), 1u);
  EXPECT_NE(app_.current_document()->find_node_by_uid(8), nullptr);

  // An element that became selected puts its text in the box; one that
  // lost its selection does not.
  CListElem items[2] = {{"first.orx", 0, 0, 0, 0, nullptr}, {"second.orx", 0, 0, 0, 0, nullptr}};
  TStaticListArray<CListElem> list(items, 2, nullptr);
  CListSelectionModifier* selection = CListSelectionModifier::create_on(static_cast<IList*>(list.get_output(0)));
  selection->AddRef();
  void* listener = nullptr;
  ASSERT_EQ(handler().QueryInterface(IListListener::iid(), &listener), S_OK);
  selection->add_listener(static_cast<IListListener*>(listener));
  selection->select_single(1);
  EXPECT_STREQ(box->text(), "second.orx");
  box->set_text("typed", false);
  selection->deselect(1);
  EXPECT_STREQ(box->text(), "typed");
  selection->remove_listener(static_cast<IListListener*>(listener));
  selection->Release();
  void* text_receiver = nullptr;
  EXPECT_EQ(handler().QueryInterface(ITextReceiver::iid(), &text_receiver), S_OK);
  EXPECT_EQ(text_receiver, static_cast<ITextReceiver*>(&handler()));
  void* unknown = nullptr;
  ASSERT_EQ(handler().QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(static_cast<IUnknown*>(unknown)->AddRef(), 1);  // a real IUnknown table
  void* other = &listener;
  EXPECT_EQ(handler().QueryInterface(IList::iid(), &other), E_QUERY_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  g_file_name_box = nullptr;
  box->Release();
}

}  // namespace
