// System services: event objects, the rebuilt command line and the entry,
// message boxes, the physics library's error text, the timers and the
// debugger output.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/debug_output.h"
#include "platform/win32/message_box.h"
#include "platform/win32/timer.h"
#include "platform/win32/win32_system.h"
#include "support/names_in_scripts.h"

namespace {
TEST(Win32SystemTest, AutoResetEventReleasesOneWait) {
  // bManualReset FALSE and bInitialState FALSE make an auto-reset event that starts unsignalled,
  // so the first zero-timeout wait returns WAIT_TIMEOUT at once.
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);  // reset by the wait
  // The setter signals only after 10 ms, so the INFINITE wait below has to block until another
  // thread sets the event instead of finding it already set.
  std::thread setter([e] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SetEvent(e);
  });
  EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  setter.join();
  EXPECT_TRUE(CloseHandle(e));
  // After the first close the handle no longer names an event, so both a second CloseHandle and
  // SetEvent fail and leave ERROR_INVALID_HANDLE as the last error.
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_FALSE(SetEvent(e));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // A manual-reset event created signalled is not consumed by waits, so both zero-timeout waits
  // succeed until ResetEvent clears it.
  HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  CloseHandle(manual);
}

TEST(Win32SystemTest, CommandLineIsRebuiltFromArguments) {
  struct Case {
    std::vector<const char*> argv;
    const char* line;
  } cases[] = {
      {{"prog"}, ""},
      {{"prog", "scene.orx"}, "scene.orx"},
      {{"prog", "a", "b"}, "a b"},
      {{"prog", "/my scenes/x.orx"}, "\"/my scenes/x.orx\""},
      {{"prog", ""}, "\"\""},
      {{"prog", "it's"}, "\"it's\""},
      // The Windows rules: an inner quote escaped, backslashes doubled only
      // before a quote, the closing one included.
      {{"prog", "x\"y z"}, "\"x\\\"y z\""},
      {{"prog", "c:\\a b\\"}, "\"c:\\a b\\\\\""},
      {{"prog", "a\\\"b"}, "\"a\\\\\\\"b\""},
      {{"prog", "c:\\dir\\"}, "c:\\dir\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::build_command_line(static_cast<int>(c.argv.size()), c.argv.data()), c.line);
  }
}

// Holds the line that the most recent fake_win_main call received, for the tests to compare after
// run_win_main returns.
std::string g_entry_line;
// Checks the instance, previous-instance and show arguments that run_win_main passes. It returns
// 42 so the tests can see that run_win_main hands back WinMain's result.
int fake_win_main(HINSTANCE instance, HINSTANCE previous, LPSTR line, int show) {
  EXPECT_EQ(instance, GetModuleHandleA(nullptr));
  EXPECT_EQ(previous, nullptr);
  EXPECT_EQ(show, SW_SHOWNORMAL);
  g_entry_line = line;
  return 42;
}

TEST(Win32SystemTest, EntryPassesTheLineWithoutTheProgramName) {
  // The program path is dropped, and "one two" is quoted because it holds a blank, which gives
  // "one two" three.
  const char* argv[] = {"/usr/bin/halvren", "one two", "three"};
  EXPECT_EQ(platform::run_win_main(3, argv, fake_win_main), 42);
  EXPECT_EQ(g_entry_line, "\"one two\" three");
  EXPECT_EQ(platform::process_instance(), GetModuleHandleA(nullptr));
  EXPECT_EQ(platform::process_show_command(), SW_SHOWNORMAL);
  // A module name that was never loaded yields no handle.
  EXPECT_EQ(GetModuleHandleA("other.dll"), nullptr);
}

// Arguments reach WinMain with their bytes as given, in any script, and
// so does one that is not UTF-8.
TEST(Win32SystemTest, ArgumentsInAnyScriptReachTheLineUnchanged) {
  std::vector<std::string> names;
  for (const auto& [script, name] : halvren_test::kNamesInScripts) names.push_back(name);
  // The last name adds bytes that are not UTF-8, so the line is shown to pass raw bytes through
  // unchanged.
  names.push_back("j\xFCrgen");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = "/tmp/" + name + "/x.orx";
    const char* argv[] = {"/usr/bin/halvren", path.c_str(), "b.orx"};
    EXPECT_EQ(platform::run_win_main(3, argv, fake_win_main), 42);
    // Only a blank in the name makes the expected path quoted; every other byte is expected
    // verbatim.
    const bool blank = name.find(' ') != std::string::npos;
    EXPECT_EQ(g_entry_line, (blank ? "\"" + path + "\"" : path) + " b.orx");
  }
}

TEST(Win32SystemTest, MessageBoxHookSeesTheCallAndNonInteractiveBoxesAnswerTheDefault) {
  std::vector<std::string> seen;
  // While the hook is set, MessageBoxA hands each call to it and returns whatever it returns. The
  // previous hook is kept so it can be restored after the two calls.
  auto previous = platform::set_message_box_hook([&seen](const platform::MessageBoxCall& call) {
    seen.push_back(std::string(call.caption) + ": " + call.text);
    return IDNO;
  });
  EXPECT_EQ(MessageBoxA(nullptr, "text", "Error", MB_YESNO), IDNO);
  // A null caption reaches the hook as "Error" and a null text as an empty string, as the expected
  // "Error: " entry shows.
  EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OK), IDNO);
  platform::set_message_box_hook(previous);
  EXPECT_EQ(seen, (std::vector<std::string>{"Error: text", "Error: "}));

  // CTest runs every test with HALVREN_NO_MESSAGE_BOX and no display.
  setenv("HALVREN_NO_MESSAGE_BOX", "1", 1);
  // With the hook restored and HALVREN_NO_MESSAGE_BOX set, MessageBoxA writes "caption: text" to
  // stderr and returns the default button.
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, "placing it in root", "Error", MB_OK), IDOK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: placing it in root\n");
  // The MB_DEFBUTTONn index picks a button within the set. YESNO with DEFBUTTON2 gives IDNO, and
  // OKCANCEL with no index gives the first, IDOK. An index past the set, such as DEFBUTTON3 with
  // the single OK button, falls back to IDOK.
  EXPECT_EQ(platform::default_message_box_button(MB_YESNO | MB_DEFBUTTON2), IDNO);
  EXPECT_EQ(platform::default_message_box_button(MB_OKCANCEL), IDOK);
  EXPECT_EQ(platform::default_message_box_button(MB_ABORTRETRYIGNORE | MB_DEFBUTTON3), IDIGNORE);
  EXPECT_EQ(platform::default_message_box_button(MB_OK | MB_DEFBUTTON3), IDOK);
}

// Packs printf-style arguments into the va_list that ode_error_text takes.
std::string ode_text(bool debug, int number, const char* message, ...) {
  va_list args;
  va_start(args, message);
  std::string text = platform::ode_error_text(debug, number, message, args);
  va_end(args);
  return text;
}

TEST(Win32SystemTest, PhysicsErrorsNameTheirNumber) {
  // Non-debug errors are headed INTERNAL and debug errors DEBUG, followed by the number. The
  // formatted message goes on a new line, and a null message leaves only the header.
  EXPECT_EQ(ode_text(false, 2, "Bad argument(s) in %s()", "dBodyCreate"),
            "ODE INTERNAL ERROR 2\nBad argument(s) in dBodyCreate()");
  EXPECT_EQ(ode_text(true, 1, nullptr), "ODE DEBUG ERROR 1");
}

TEST(Win32SystemTest, PhysicsErrorShowsTheBoxAndEnds) {
  // The block runs in a child process that must die. The hook prints caption and text joined by
  // '|', which the "." in the death pattern matches, so the box must be shown before the handler
  // ends the process.
  EXPECT_DEATH(
      {
        platform::set_message_box_hook([](const platform::MessageBoxCall& call) {
          fprintf(stderr, "box %s|%s\n", call.caption, call.text);
          return IDOK;
        });
        ode_text(false, 0, "");  // keeps the helper in use
        va_list none{};
        platform::ode_error_handler(3, "stepping", none);
      },
      "box Error.ODE INTERNAL ERROR 3");
}

TEST(Win32SystemTest, TimersCountFromTheInjectedClock) {
  // The injected clock returns nanoseconds, so 5.25e9 ns reads as 5250 ms.
  uint64_t now = 5'000'000'000ull + 250'000'000ull;  // 5.25 s
  auto previous = platform::set_clock_source([&now] { return now; });
  EXPECT_EQ(GetTickCount(), 5250u);
  EXPECT_EQ(timeGetTime(), 5250u);
  LARGE_INTEGER counter, frequency;
  ASSERT_TRUE(QueryPerformanceCounter(&counter));
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  // Counter divided by frequency gives seconds, here 5.25.
  EXPECT_EQ(static_cast<float>(counter.QuadPart) / frequency.QuadPart, 5.25f);
  // The millisecond counters keep only 32 bits, so adding 2^32 ms leaves (5250 + 2^32) mod 2^32 =
  // 5250.
  now += (1ull << 32) * 1'000'000ull;  // the millisecond counters wrap at 2^32 ms
  EXPECT_EQ(GetTickCount(), 5250u);
  platform::set_clock_source(previous);
  // Once the previous source is restored, readings fall under one day.
  EXPECT_LT(GetTickCount(), 24u * 3600u * 1000u);  // the real clock counts from program start
}

TEST(Win32SystemTest, DebugOutputIsCapturable) {
  std::string captured;
  auto previous = platform::set_debug_output_hook([&captured](const char* text) { captured += text; });
  OutputDebugStringA("Thread timeout occured\n");
  // A null string adds nothing to what the hook collects.
  OutputDebugStringA(nullptr);
  platform::set_debug_output_hook(previous);
  EXPECT_EQ(captured, "Thread timeout occured\n");
}
}  // namespace
