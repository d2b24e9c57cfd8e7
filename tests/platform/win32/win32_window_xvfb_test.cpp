// The window layer against a real X server (run under xvfb-run): a click
// sent by xdotool arrives as button messages with client coordinates, and
// mouse look gets SDL's relative mode with raw deltas in DirectInput.
#include <SDL.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/input/dinput.h"
#include "platform/win32/win32_cursor.h"
#include "platform/win32/win32_messages.h"
#include "platform/win32/win32_window.h"

extern char** environ;

namespace {
LRESULT plain_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Pumps messages for up to the time given, keeping those in [first, last],
// until want of them have come.
std::vector<MSG> collect(UINT first, UINT last, size_t want, int milliseconds) {
  std::vector<MSG> out;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (out.size() < want && std::chrono::steady_clock::now() < end) {
    MSG m;
    if (!PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      SDL_Delay(5);
      continue;
    }
    if (m.message == WM_PAINT) ValidateRect(m.hwnd, nullptr);
    if (m.message >= first && m.message <= last) out.push_back(m);
  }
  return out;
}

class Win32XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The X server of xvfb-run, whatever driver the environment names.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_TRUE(platform::ensure_sdl_video());
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    static bool registered = false;
    if (!registered) {
      WNDCLASSA c{};
      c.style = CS_DBLCLKS;
      c.lpfnWndProc = plain_proc;
      c.lpszClassName = "XvfbTestClass";
      ASSERT_NE(RegisterClassA(&c), 0);
      registered = true;
    }
    window_ = CreateWindowExA(0, "XvfbTestClass", "xvfb", WS_OVERLAPPEDWINDOW, 100, 100, 320, 240, nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    ShowWindow(window_, SW_SHOWNORMAL);
    collect(WM_NULL, WM_NULL, 1, 300);  // let the server map and expose it
  }
  void TearDown() override {
    if (mouse_) {
      mouse_->Unacquire();
      mouse_->Release();
    }
    if (di_) di_->Release();
    DestroyWindow(window_);
  }

  // Rests the pointer over the window, then opens the system mouse through
  // DirectInput with a buffer of `records` entries and acquires it; a
  // non-zero `cooperation` is set before the acquisition.
  void open_mouse(DWORD records, DWORD cooperation) {
    RECT r;
    ASSERT_TRUE(GetWindowRect(window_, &r));
    run({"xdotool", "mousemove", std::to_string(r.left + 100), std::to_string(r.top + 100)});
    collect(WM_NULL, WM_NULL, 1, 200);
    ASSERT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, reinterpret_cast<void**>(&di_), nullptr),
              DI_OK);
    ASSERT_EQ(di_->CreateDevice(GUID_SysMouse, &mouse_, nullptr), DI_OK);
    ASSERT_EQ(mouse_->SetDataFormat(&c_dfDIMouse), DI_OK);
    if (cooperation) ASSERT_EQ(mouse_->SetCooperativeLevel(window_, cooperation), DI_OK);
    DIPROPDWORD size{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, records};
    ASSERT_EQ(mouse_->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DI_OK);
    ASSERT_EQ(mouse_->Acquire(), DI_OK);
  }

  HWND window_ = nullptr;
  IDirectInput8A* di_ = nullptr;
  IDirectInputDevice8A* mouse_ = nullptr;
};

TEST_F(Win32XvfbTest, ClickFromXdotoolArrivesAsButtonMessages) {
  RECT r;
  ASSERT_TRUE(GetWindowRect(window_, &r));
  ASSERT_EQ(
      run({"xdotool", "mousemove", std::to_string(r.left + 50), std::to_string(r.top + 40), "click", "1"}),
      0);
  std::vector<MSG> m = collect(WM_LBUTTONDOWN, WM_LBUTTONUP, 2, 3000);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].message, static_cast<UINT>(WM_LBUTTONDOWN));
  EXPECT_EQ(m[0].hwnd, window_);
  EXPECT_EQ(m[0].wParam, static_cast<WPARAM>(MK_LBUTTON));
  EXPECT_EQ(GET_X_LPARAM(m[0].lParam), 50);
  EXPECT_EQ(GET_Y_LPARAM(m[0].lParam), 40);
  EXPECT_EQ(m[1].message, static_cast<UINT>(WM_LBUTTONUP));
}

TEST_F(Win32XvfbTest, MouseLookGetsRelativeModeAndRawDeltas) {
  open_mouse(16, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
  ASSERT_FALSE(HasFatalFailure());
  IDirectInputDevice8A* mouse = mouse_;
  EXPECT_FALSE(SDL_GetRelativeMouseMode());
  ASSERT_EQ(mouse->SetCooperativeLevel(window_, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);
  EXPECT_TRUE(SDL_GetRelativeMouseMode());

  collect(WM_NULL, WM_NULL, 1, 100);
  DWORD n = 16;
  DIDEVICEOBJECTDATA records[16];
  mouse->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), nullptr, &n, 0);  // drop what came before
  ASSERT_EQ(run({"xdotool", "mousemove_relative", "--", "12", "0"}), 0);
  LONG x = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (x == 0 && std::chrono::steady_clock::now() < end) {
    collect(WM_NULL, WM_NULL, 1, 20);
    n = 16;
    ASSERT_TRUE(SUCCEEDED(mouse->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), records, &n, 0)));
    for (DWORD i = 0; i < n; ++i) {
      if (records[i].dwOfs == DIMOFS_X) x += static_cast<LONG>(records[i].dwData);
    }
  }
  EXPECT_GT(x, 0);

  ASSERT_EQ(mouse->SetCooperativeLevel(window_, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
  EXPECT_FALSE(SDL_GetRelativeMouseMode());
}
// Mouse look puts the hidden pointer back every frame. In relative mode
// the warp moves the pointer and the position the messages report, but is
// no motion for DirectInput: after a long move away and a warp, the next
// small move is reported beside the warp point (not at the window's edge,
// or beyond it while the window has the capture), DirectInput sees only
// that small move, and the pointer is still there when the mode ends.
TEST_F(Win32XvfbTest, WarpUnderAnExclusiveMouseMovesThePointerWithoutMotion) {
  open_mouse(64, 0);
  ASSERT_FALSE(HasFatalFailure());
  IDirectInputDevice8A* mouse = mouse_;
  ASSERT_EQ(mouse->SetCooperativeLevel(window_, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);
  ASSERT_TRUE(SDL_GetRelativeMouseMode());
  SetCapture(window_);
  auto motion_x = [mouse] {
    LONG x = 0;
    DIDEVICEOBJECTDATA records[64];
    DWORD n = 64;
    EXPECT_TRUE(SUCCEEDED(mouse->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), records, &n, 0)));
    for (DWORD i = 0; i < n; ++i)
      if (records[i].dwOfs == DIMOFS_X) x += static_cast<LONG>(records[i].dwData);
    return x;
  };

  ASSERT_EQ(run({"xdotool", "mousemove_relative", "--", "400", "-300"}), 0);
  collect(WM_MOUSEMOVE, WM_MOUSEMOVE, 1000, 300);
  motion_x();
  POINT centre{160, 120};
  ASSERT_TRUE(ClientToScreen(window_, &centre));
  ASSERT_TRUE(SetCursorPos(centre.x, centre.y));
  collect(WM_NULL, WM_NULL, 1, 200);
  int global_x = 0, global_y = 0;
  SDL_GetGlobalMouseState(&global_x, &global_y);
  EXPECT_EQ(global_x, centre.x);
  EXPECT_EQ(global_y, centre.y);
  ASSERT_EQ(run({"xdotool", "mousemove_relative", "--", "3", "2"}), 0);
  std::vector<MSG> moves = collect(WM_MOUSEMOVE, WM_MOUSEMOVE, 1, 3000);
  ASSERT_FALSE(moves.empty());
  EXPECT_NEAR(GET_X_LPARAM(moves.back().lParam), 163, 3);
  EXPECT_NEAR(GET_Y_LPARAM(moves.back().lParam), 122, 3);
  EXPECT_NEAR(motion_x(), 3, 1) << "the warp reached DirectInput as motion";

  ReleaseCapture();
  ASSERT_EQ(mouse->SetCooperativeLevel(window_, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
  ASSERT_FALSE(SDL_GetRelativeMouseMode());
  collect(WM_NULL, WM_NULL, 1, 200);
  SDL_GetGlobalMouseState(&global_x, &global_y);
  EXPECT_NEAR(global_x, centre.x + 3, 3);
  EXPECT_NEAR(global_y, centre.y + 2, 3);
}
}  // namespace

// Runs the tests on an X server of their own when none is given: the
// binary starts itself again under xvfb-run. (Listing the tests needs no
// server.)
int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  if ((!display || !*display) && !listing && !std::getenv("HALVREN_UNDER_XVFB")) {
    setenv("HALVREN_UNDER_XVFB", "1", 1);
    std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::fprintf(stderr, "xvfb-run could not start: %s\n", std::strerror(errno));
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
