// The registry file, its two failure branches, and the start-up sequence
// that opens the log with its two message boxes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/message_box.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_system.h"
#include "support/names_in_scripts.h"

namespace {
// HALVREN_REGISTRY points the registry at a file in a fresh /tmp directory; each open reads the
// file as it stands, as FileCases rewrites it between opens.
class Win32RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/halvren_registry_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    file_ = dir_ + "/registry.ini";
    setenv("HALVREN_REGISTRY", file_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("HALVREN_REGISTRY");
    std::remove(file_.c_str());
    std::remove((dir_ + "/halvren/registry.ini").c_str());
    std::remove((dir_ + "/halvren").c_str());
    std::remove(dir_.c_str());
  }
  // Binary mode keeps \r\n and every byte as the case gives them.
  void write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }

  // Opens the application's key and reads "HomeDirectory" the way start-up
  // does: the size first, then the value.
  LONG read_home(std::string* value) {
    HKEY key;
    LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Halvren", 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) return rc;
    DWORD size = 0;
    rc = RegQueryValueExA(key, "HomeDirectory", nullptr, nullptr, nullptr, &size);
    if (rc == ERROR_SUCCESS) {
      // The reported size counts the terminating zero, 5 for /abc, so the read fills a complete C
      // string.
      std::vector<BYTE> buffer(size + 16);
      DWORD type = 0;
      rc = RegQueryValueExA(key, "HomeDirectory", nullptr, &type, buffer.data(), &size);
      EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
      if (rc == ERROR_SUCCESS) *value = reinterpret_cast<char*>(buffer.data());
    }
    RegCloseKey(key);
    return rc;
  }

  std::string dir_, file_;
};

// Open fails with ERROR_FILE_NOT_FOUND when the file or the key's section is missing, and the
// query when the section lacks the value. Section and value names match without regard to case,
// blanks around = and quotes are removed, and a value belongs only to the section before it, even
// when the next header is broken.
TEST_F(Win32RegistryTest, FileCases) {
  struct Case {
    const char* name;
    const char* text;  // null: no file
    LONG open;
    LONG query;
    const char* value;
  } cases[] = {
      {"missing file", nullptr, ERROR_FILE_NOT_FOUND, 0, ""},
      {"empty file", "", ERROR_FILE_NOT_FOUND, 0, ""},
      {"other section only", "[HKEY_CURRENT_USER\\Software\\Other]\nHomeDirectory=/x\n", ERROR_FILE_NOT_FOUND,
       0, ""},
      {"section without value", "[HKEY_CURRENT_USER\\Software\\Halvren]\nOther=1\n", ERROR_SUCCESS,
       ERROR_FILE_NOT_FOUND, ""},
      {"value", "[HKEY_CURRENT_USER\\Software\\Halvren]\nHomeDirectory=/home/me/halvren\n", ERROR_SUCCESS,
       ERROR_SUCCESS, "/home/me/halvren"},
      {"case and blanks",
       "; comment\n[hkey_current_user\\software\\HALVREN]\r\n  homedirectory =  c:\\halvren  \r\n",
       ERROR_SUCCESS, ERROR_SUCCESS, "c:\\halvren"},
      {"quoted, byte-order mark, no final newline",
       "\xEF\xBB\xBF[HKEY_CURRENT_USER\\Software\\Halvren]\n\"HomeDirectory\"=\"/a b/c\"", ERROR_SUCCESS,
       ERROR_SUCCESS, "/a b/c"},
      {"value in another section", "[HKEY_CURRENT_USER\\Software\\Halvren]\n[Other]\nHomeDirectory=/x\n",
       ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ""},
      {"broken header closes the section",
       "[HKEY_CURRENT_USER\\Software\\Halvren]\n[broken\nHomeDirectory=/x\n", ERROR_SUCCESS,
       ERROR_FILE_NOT_FOUND, ""},
      {"binary junk", "\x01\x02\xff[\n=\n==\n[]\n", ERROR_FILE_NOT_FOUND, 0, ""},
      // A value's bytes are given as the file holds them, UTF-8 or not.
      {"value not in UTF-8", "[HKEY_CURRENT_USER\\Software\\Halvren]\nHomeDirectory=/home/j\xFCrgen\n",
       ERROR_SUCCESS, ERROR_SUCCESS, "/home/j\xFCrgen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(file_.c_str());
    if (c.text) write(c.text);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Halvren", 0, KEY_READ, &key), c.open);
    // After a failed open the query is skipped, so query and value are unused.
    if (c.open != ERROR_SUCCESS) continue;
    std::string value;
    // read_home opens a handle of its own; the one opened above is only closed.
    EXPECT_EQ(read_home(&value), c.query);
    EXPECT_EQ(value, c.value);
    RegCloseKey(key);
  }
}

TEST_F(Win32RegistryTest, ValuesInAnyScriptComeAsTheFileHoldsThem) {
  // Each name from the shared list is written inside quotes and must come back as the same bytes.
  for (const auto& [script, name] : halvren_test::kNamesInScripts) {
    SCOPED_TRACE(script);
    const std::string home = std::string("/home/") + name + "/halvren";
    write("[HKEY_CURRENT_USER\\Software\\Halvren]\nHomeDirectory=\"" + home + "\"\n");
    std::string value;
    EXPECT_EQ(read_home(&value), ERROR_SUCCESS);
    EXPECT_EQ(value, home);
  }
}

TEST_F(Win32RegistryTest, QueryReportsSizesAndShortBuffers) {
  write("[HKEY_CURRENT_USER\\Software\\Halvren]\nHomeDirectory=/abc\n@=default\n");
  HKEY key;
  // A trailing backslash in the key path still opens the key.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Halvren\\", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD size = 0;
  // With no buffer the call reports the size only: 5 for /abc, counting the zero.
  EXPECT_EQ(RegQueryValueExA(key, "HomeDirectory", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  char small[4] = "xyz";
  size = sizeof small;
  // A 4-byte buffer gives ERROR_MORE_DATA and the needed size and is left unchanged.
  EXPECT_EQ(RegQueryValueExA(key, "HomeDirectory", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  EXPECT_STREQ(small, "xyz");  // untouched
  char buffer[1024];
  size = sizeof buffer;
  // A null value name reads the default value written as @.
  EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(buffer, "default");
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // After RegCloseKey the handle is invalid for queries and for a second close.
  EXPECT_EQ(RegQueryValueExA(key, "HomeDirectory", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  // A null result pointer gives ERROR_INVALID_PARAMETER even though the key exists.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Halvren", 0, KEY_READ, nullptr),
            ERROR_INVALID_PARAMETER);
}

// With HALVREN_REGISTRY unset the file is looked for in a fixed subdirectory of XDG_CONFIG_HOME;
// the old value is saved and put back so later tests see the environment unchanged.
TEST_F(Win32RegistryTest, FileIsFoundThroughTheConfigDirectory) {
  unsetenv("HALVREN_REGISTRY");
  const char* old = std::getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  EXPECT_EQ(platform::registry_file_path(), dir_ + "/halvren/registry.ini");
  mkdir((dir_ + "/halvren").c_str(), 0755);
  std::ofstream(dir_ + "/halvren/registry.ini")
      << "[HKEY_CURRENT_USER\\Software\\Halvren]\nHomeDirectory=/z\n";
  std::string value;
  EXPECT_EQ(read_home(&value), ERROR_SUCCESS);
  EXPECT_EQ(value, "/z");
  if (old) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

// The return counts characters without the zero: 44 for the 42-character sentence plus \r\n. Ten
// bytes are too few, giving 0 and ERROR_INSUFFICIENT_BUFFER, and an unknown code gives
// ERROR_MR_MID_NOT_FOUND.
TEST_F(Win32RegistryTest, SystemTextOfTheMissingValue) {
  char text[256];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, text, 256, nullptr),
            44u);
  EXPECT_STREQ(text, "The system cannot find the file specified.\r\n");
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, text, 10, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 99999, 0, text, 256, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  char* allocated = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the text is allocated for the caller and freed with
  // LocalFree; code 5's text is 17 characters plus \r\n, so 19.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 5, 0,
                           reinterpret_cast<LPSTR>(&allocated), 0, nullptr),
            19u);
  EXPECT_STREQ(allocated, "Access is denied.\r\n");
  LocalFree(allocated);
}

// The log's start-up sequence as the shell runs it, with both of its
// message boxes reachable.
std::string open_log_like_startup(std::vector<std::string>* boxes) {
  // The hook records each box as caption|text and answers IDOK so none waits; the old hook is put
  // back before returning.
  auto previous = platform::set_message_box_hook([boxes](const platform::MessageBoxCall& call) {
    boxes->push_back(std::string(call.caption) + "|" + call.text);
    return IDOK;
  });
  std::string log = "c:\\halvren3d_log.txt";
  HKEY key;
  // No key gives the first box and the root log.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Halvren", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    MessageBoxA(nullptr, "Error, could not open log in Application directory, placing it in root", "Error",
                MB_OK);
  } else {
    DWORD size = 0;
    LONG rc = RegQueryValueExA(key, "HomeDirectory", nullptr, nullptr, nullptr, &size);
    std::vector<BYTE> value(size + 16);
    if (rc == ERROR_SUCCESS)
      rc = RegQueryValueExA(key, "HomeDirectory", nullptr, nullptr, value.data(), &size);
    // A failed query, on either call, puts the system text for its code into the second box.
    if (rc != ERROR_SUCCESS) {
      char system_text[256] = "";
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, rc, 0, system_text, 256, nullptr);
      char text[1024];
      std::snprintf(
          text, sizeof text,
          "Error, could not open log in Application directory\nas the location was not found in the "
          "registry.\nThe error code was: '%s'\nPlacing log in root (c:\\)",
          system_text);
      MessageBoxA(nullptr, text, "Error", MB_OK);
    } else {
      // The value and a backslash name are joined as strings; nothing maps the path here.
      log = std::string(reinterpret_cast<char*>(value.data())) + "\\log.txt";
    }
  }
  platform::set_message_box_hook(previous);
  return log;
}

// No file gives the first box; a section without the value gives the second, whose quoted system
// text keeps its \r\n; a value gives no box and a log beside it.
TEST_F(Win32RegistryTest, StartupReachesBothMessageBoxes) {
  std::vector<std::string> boxes;
  EXPECT_EQ(open_log_like_startup(&boxes), "c:\\halvren3d_log.txt");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Error|Error, could not open log in Application directory, placing it in root");

  boxes.clear();
  write("[HKEY_CURRENT_USER\\Software\\Halvren]\n");
  EXPECT_EQ(open_log_like_startup(&boxes), "c:\\halvren3d_log.txt");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0],
            "Error|Error, could not open log in Application directory\nas the location was not found in the "
            "registry.\nThe error code was: 'The system cannot find the file specified.\r\n'\nPlacing log in "
            "root (c:\\)");

  boxes.clear();
  write("[HKEY_CURRENT_USER\\Software\\Halvren]\nHomeDirectory=/srv/halvren\n");
  EXPECT_EQ(open_log_like_startup(&boxes), "/srv/halvren\\log.txt");
  EXPECT_TRUE(boxes.empty());
}
}  // namespace
