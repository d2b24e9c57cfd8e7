// The open and save dialogs: the chooser's arguments, the record's flags
// applied to the answer, and the chooser process itself (a stand-in script
// in place of the desktop's chooser).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/debug_output.h"
#include "platform/win32/message_box.h"
#include "platform/win32/win32_dialogs.h"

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

// The chooser speaks UTF-8, the record the code page: names go out and come
// back converted, and a name the code page cannot hold is refused.
TEST_F(Win32DialogsTest, AccentedNamesCrossTheChooserConverted) {
  const std::string folder = dir_ + "/dossier \xC3\xA9t\xC3\xA9";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::ofstream(folder + "/a b \xC3\xBC.orx") << "<orx/>";
  ofn_.lpstrTitle = "Ouvrir \xE9";
  std::strcpy(file_, "\xFC.orx");
  std::vector<std::string> arguments = platform::file_dialog_arguments(ofn_, false);
  EXPECT_EQ(arguments[2], "--title=Ouvrir \xC3\xA9");
  EXPECT_EQ(arguments[3], "--filename=" + dir_ + "/\xC3\xBC.orx");

  answer(folder + "/a b \xC3\xBC.orx");
  ASSERT_TRUE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(std::string(file_), dir_ + "/dossier \xE9t\xE9/a b \xFC.orx");
  EXPECT_TRUE(boxes_.empty());
  // Offered again next time, in UTF-8.
  EXPECT_EQ(platform::file_dialog_arguments(ofn_, false)[3], "--filename=" + folder + "/a b \xC3\xBC.orx");

  std::strcpy(file_, "kept.orx");
  answer(folder + "/\xCE\xA9.orx");
  ofn_.Flags = 0;
  EXPECT_FALSE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_INVALIDFILENAME));
  EXPECT_STREQ(file_, "kept.orx");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].find("dossier \xE9t\xE9/?.orx"), std::string::npos) << boxes_[0];
  EXPECT_NE(boxes_[0].find("No mapping for the Unicode character"), std::string::npos) << boxes_[0];

  std::remove((folder + "/a b \xC3\xBC.orx").c_str());
  rmdir(folder.c_str());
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

  ofn_.nMaxFile = sizeof file_;
  EXPECT_TRUE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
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
  EXPECT_NE(CommDlgExtendedError(), 0u);
  EXPECT_NE(debug.find("could not start"), std::string::npos) << debug;
}
}  // namespace
