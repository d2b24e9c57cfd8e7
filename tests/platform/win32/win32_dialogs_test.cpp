// The open and save dialogs: the chooser's arguments, the record's flags
// applied to the answer, and the chooser process itself (a stand-in script
// in place of the desktop's chooser).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/debug_output.h"
#include "platform/win32/message_box.h"
#include "platform/win32/win32_dialogs.h"
#include "platform/win32/win32_messages.h"
#include "support/names_in_scripts.h"

namespace {
const char kFilter[] =
    "MordelWorks Binary(*.3d)\0*.3d\0ORX xml(*.orx,*.xml)\0*.orx;*.xml\0All Files (*.*)\0*.*\0";

class Win32DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/halvren_dialogs_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ + "/scene.orx") << "<orx/>";
    std::memset(file_, 0, sizeof file_);
    std::memset(&ofn_, 0, sizeof ofn_);
    ofn_.lStructSize = sizeof(OPENFILENAMEA);
    ofn_.lpstrFilter = kFilter;
    ofn_.nFilterIndex = 2;
    ofn_.lpstrFile = file_;
    ofn_.nMaxFile = sizeof file_;
    home_ = dir_ + "\\";
    ofn_.lpstrInitialDir = home_.c_str();
    ofn_.lpstrTitle = "Open File";
    ofn_.Flags = OFN_FILEMUSTEXIST;
    ofn_.lpstrDefExt = ".3d";
    previous_box_ = platform::set_message_box_hook([this](const platform::MessageBoxCall& call) {
      boxes_.push_back(call.text);
      return box_answer_;
    });
  }
  void TearDown() override {
    platform::set_file_dialog_hook(nullptr);
    platform::set_message_box_hook(previous_box_);
    platform::set_file_chooser_program("zenity");
    for (const char* name : {"/scene.orx", "/new.3d", "/chooser.sh"}) std::remove((dir_ + name).c_str());
    rmdir(dir_.c_str());
  }
  // Answers every dialog with the text (nothing: cancel) and keeps the
  // requests.
  void answer(std::optional<std::string> path) {
    platform::set_file_dialog_hook([this, path](const platform::FileDialogRequest& request) {
      requests_.push_back(request);
      return path;
    });
  }

  std::string dir_, home_;
  char file_[512];
  OPENFILENAMEA ofn_;
  std::vector<platform::FileDialogRequest> requests_;
  std::vector<std::string> boxes_;
  int box_answer_ = IDOK;
  platform::MessageBoxHook previous_box_;
};

TEST_F(Win32DialogsTest, ChooserArgumentsListTheSelectedFilterFirst) {
  std::vector<std::string> open = platform::file_dialog_arguments(ofn_, false);
  std::vector<std::string> expected{"zenity",
                                    "--file-selection",
                                    "--title=Open File",
                                    "--filename=" + dir_ + "/",
                                    "--file-filter=ORX xml(*.orx,*.xml) | *.orx *.xml",
                                    "--file-filter=MordelWorks Binary(*.3d) | *.3d",
                                    "--file-filter=All Files (*.*) | *.*"};
  EXPECT_EQ(open, expected);
  std::strcpy(file_, "last.orx");  // the last name is kept and offered again
  std::vector<std::string> save = platform::file_dialog_arguments(ofn_, true);
  ASSERT_GE(save.size(), 5u);
  EXPECT_EQ(save[2], "--save");
  EXPECT_EQ(save[4], "--filename=" + dir_ + "/last.orx");
  std::strcpy(file_, "\\elsewhere\\x.orx");
  EXPECT_EQ(platform::file_dialog_arguments(ofn_, false)[3], "--filename=/elsewhere/x.orx");
  // A name without patterns ends the list; an index out of range selects
  // nothing first; a '|' in a name would split it for the chooser.
  const char odd_filter[] = "A|B\0*.a\0Dangling\0\0";
  ofn_.lpstrFilter = odd_filter;
  ofn_.nFilterIndex = 9;
  std::vector<std::string> odd = platform::file_dialog_arguments(ofn_, false);
  ASSERT_EQ(odd.size(), 5u);
  EXPECT_EQ(odd.back(), "--file-filter=A/B | *.a");
}

TEST_F(Win32DialogsTest, ChosenFileFillsTheRecord) {
  answer(dir_ + "/scene.orx");
  char title[64];
  ofn_.lpstrFileTitle = title;
  ofn_.nMaxFileTitle = sizeof title;
  ASSERT_TRUE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(std::string(file_), dir_ + "/scene.orx");
  EXPECT_EQ(ofn_.nFileOffset, dir_.size() + 1);
  EXPECT_STREQ(file_ + ofn_.nFileExtension, "orx");
  EXPECT_STREQ(title, "scene.orx");
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_FALSE(requests_[0].save);
}

TEST_F(Win32DialogsTest, FlagsAreAppliedToTheAnswer) {
  struct Case {
    const char* name;
    bool save;
    DWORD flags;
    std::string answer;
    int box_answer;
    BOOL result;
    std::string file;  // expected in lpstrFile on success
    size_t boxes;
  } cases[] = {
      {"cancel", false, OFN_FILEMUSTEXIST, "", IDOK, FALSE, "", 0},
      {"missing file refused", false, OFN_FILEMUSTEXIST, dir_ + "/none.orx", IDOK, FALSE, "", 1},
      {"missing file without the flag", false, 0, dir_ + "/none.orx", IDOK, TRUE, dir_ + "/none.orx", 0},
      {"default extension, no double dot", true, 0, dir_ + "/new", IDOK, TRUE, dir_ + "/new.3d", 0},
      {"save must exist too", true, OFN_FILEMUSTEXIST, dir_ + "/new", IDOK, FALSE, "", 1},
      {"overwrite declined", true, OFN_OVERWRITEPROMPT, dir_ + "/scene.orx", IDNO, FALSE, "", 1},
      {"overwrite accepted", true, OFN_OVERWRITEPROMPT, dir_ + "/scene.orx", IDYES, TRUE, dir_ + "/scene.orx",
       1},
      {"path must exist", true, OFN_PATHMUSTEXIST, dir_ + "/nodir/x.orx", IDOK, FALSE, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    requests_.clear();
    boxes_.clear();
    box_answer_ = c.box_answer;
    std::memset(file_, 0, sizeof file_);
    ofn_.Flags = c.flags;
    answer(c.answer.empty() ? std::nullopt : std::optional<std::string>(c.answer));
    BOOL result = c.save ? GetSaveFileNameA(&ofn_) : GetOpenFileNameA(&ofn_);
    EXPECT_EQ(result, c.result);
    if (result) {
      EXPECT_EQ(std::string(file_), c.file);
    }
    EXPECT_EQ(boxes_.size(), c.boxes);
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].save, c.save);
  }
}

// The chooser and the record both speak UTF-8: a title, a filter, the
// initial name and the chosen one pass through unchanged, in any script,
// and the flags judge the name as it is.
TEST_F(Win32DialogsTest, NamesInAnyScriptPassThroughTheChooserUnchanged) {
  for (const auto& [script, name] : halvren_test::kNamesInScripts) {
    SCOPED_TRACE(script);
    const std::string folder = dir_ + "/" + name;
    const std::string path = folder + "/" + name + ".orx";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::ofstream(path) << "<orx/>";
    const std::string filter = std::string(name) + std::string("\0*.orx\0\0", 8);
    ofn_.lpstrFilter = filter.c_str();
    ofn_.nFilterIndex = 1;
    ofn_.lpstrTitle = name;
    ofn_.Flags = OFN_FILEMUSTEXIST;
    std::strcpy(file_, (std::string(name) + ".orx").c_str());
    char title[256] = {};
    ofn_.lpstrFileTitle = title;
    ofn_.nMaxFileTitle = sizeof title;
    const std::vector<std::string> arguments = platform::file_dialog_arguments(ofn_, false);
    ASSERT_EQ(arguments.size(), 5u);
    EXPECT_EQ(arguments[2], std::string("--title=") + name);
    EXPECT_EQ(arguments[3], "--filename=" + dir_ + "/" + name + ".orx");
    EXPECT_EQ(arguments[4], std::string("--file-filter=") + name + " | *.orx");

    answer(path);
    ASSERT_TRUE(GetOpenFileNameA(&ofn_));
    EXPECT_EQ(std::string(file_), path);
    EXPECT_EQ(ofn_.nFileOffset, folder.size() + 1);
    EXPECT_EQ(std::string(title), std::string(name) + ".orx");
    // Offered again next time as it is.
    EXPECT_EQ(platform::file_dialog_arguments(ofn_, false)[3], "--filename=" + path);

    // A new name to save: the default extension goes after it.
    ofn_.Flags = OFN_OVERWRITEPROMPT;
    answer(folder + "/" + name);
    ASSERT_TRUE(GetSaveFileNameA(&ofn_));
    EXPECT_EQ(std::string(file_), folder + "/" + name + ".3d");
    EXPECT_TRUE(boxes_.empty()) << boxes_[0];
    std::filesystem::remove_all(folder);
  }
}

TEST_F(Win32DialogsTest, RecordErrorsAreExtendedErrors) {
  answer(dir_ + "/scene.orx");
  ofn_.lStructSize = 76;  // another layout's size
  EXPECT_FALSE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_STRUCTSIZE));
  EXPECT_TRUE(requests_.empty());

  ofn_.lStructSize = sizeof(OPENFILENAMEA);
  ofn_.nMaxFile = 8;
  EXPECT_FALSE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
  WORD needed;
  std::memcpy(&needed, file_, sizeof needed);
  EXPECT_EQ(needed, dir_.size() + 11);
  // The name itself, for the caller to say which one was too long.
  EXPECT_EQ(platform::unreturned_file_dialog_name(), dir_ + "/scene.orx");

  ofn_.nMaxFile = sizeof file_;
  EXPECT_TRUE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(platform::unreturned_file_dialog_name(), "");
}

TEST_F(Win32DialogsTest, ChooserProcessAnswersThroughItsOutputAndExitCode) {
  std::string script = dir_ + "/chooser.sh";
  auto write_script = [&](const std::string& body) {
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    chmod(script.c_str(), 0755);
  };
  platform::set_file_chooser_program(script);
  write_script("echo \"" + dir_ + "/scene.orx\"");
  ASSERT_TRUE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(std::string(file_), dir_ + "/scene.orx");

  write_script("exit 1");  // cancel
  EXPECT_FALSE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), 0u);

  std::string debug;
  auto previous = platform::set_debug_output_hook([&debug](const char* text) { debug += text; });
  platform::set_file_chooser_program(dir_ + "/no-such-chooser");
  EXPECT_FALSE(GetOpenFileNameA(&ofn_));
  platform::set_debug_output_hook(previous);
  // The caller is told the chooser could not start, and why.
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_DIALOGFAILURE));
  EXPECT_NE(debug.find("could not start"), std::string::npos) << debug;
  EXPECT_EQ(platform::file_dialog_failure().program, dir_ + "/no-such-chooser");
  EXPECT_EQ(platform::file_dialog_failure().reason, "No such file or directory");
  // The next dialog starts afresh.
  platform::set_file_chooser_program(script);
  EXPECT_FALSE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(platform::file_dialog_failure().program, "");
}

// The chooser prints "(null)" for a folder or file whose name is not UTF-8
// and ends as if the user chose it. No such answer becomes a file name (a
// "(null).orx" in the current folder): the dialog fails with
// FNERR_INVALIDFILENAME, the record keeps its name, and the answer is kept
// for the caller to report.
TEST_F(Win32DialogsTest, AnAnswerThatIsNoPathIsNeverTakenAsAName) {
  const std::string script = dir_ + "/chooser.sh";
  platform::set_file_chooser_program(script);
  const struct {
    const char* name;
    std::string answer;
  } cases[] = {
      {"(null)", "(null)"},
      {"nothing", ""},
      {"relative", "\xD0\xBD\xD0\xBE\xD0\xB2\xD1\x8B\xD0\xB9.orx"},
      {"U+FFFD in a folder that is not there", dir_ + "/caf\xEF\xBF\xBD broken/x.orx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' '" << c.answer << "'\n";
    chmod(script.c_str(), 0755);
    for (bool save : {false, true}) {
      std::strcpy(file_, "last.orx");
      ofn_.Flags = save ? OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST : OFN_FILEMUSTEXIST;
      ofn_.lpstrDefExt = save ? "orx" : ".3d";
      EXPECT_FALSE(save ? GetSaveFileNameA(&ofn_) : GetOpenFileNameA(&ofn_));
      EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_INVALIDFILENAME));
      EXPECT_EQ(platform::unreturned_file_dialog_name(), c.answer);
      EXPECT_STREQ(file_, "last.orx");
      EXPECT_TRUE(boxes_.empty());
    }
  }
  // A name with U+FFFD in a folder that exists is a name like any other.
  const std::string odd = dir_ + "/caf\xEF\xBF\xBD.orx";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' '" << odd << "'\n";
  ofn_.Flags = 0;
  ASSERT_TRUE(GetSaveFileNameA(&ofn_));
  EXPECT_EQ(std::string(file_), odd);
}

// A quit already waiting (the close a signal or the window manager asked
// for) keeps the chooser from starting: the dialog returns FALSE at once,
// as on cancel, and the request stays for the message loop.
TEST_F(Win32DialogsTest, AWaitingQuitShowsNoChooser) {
  const std::string script = dir_ + "/chooser.sh";
  const std::string ran = dir_ + "/ran";
  std::ofstream(script) << "#!/bin/sh\ntouch '" << ran << "'\necho '" << dir_ << "/scene.orx'\n";
  chmod(script.c_str(), 0755);
  platform::set_file_chooser_program(script);
  PostQuitMessage(0);
  EXPECT_FALSE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_FALSE(std::filesystem::exists(ran));
  EXPECT_TRUE(platform::quit_requested());
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_FALSE(platform::quit_requested());
  ASSERT_TRUE(GetOpenFileNameA(&ofn_));
  EXPECT_TRUE(std::filesystem::exists(ran));
  std::remove(ran.c_str());
}
}  // namespace
