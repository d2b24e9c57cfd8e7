// Window classes, creation and destruction, showing, window data, cursors
// and the SDL accessors, under the offscreen video driver.
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/win32_cursor.h"
#include "platform/win32/win32_window.h"

namespace {
// One message as recording_proc received it, kept in arrival order in g_seen.
struct Seen {
  UINT message;
  WPARAM w;
  LPARAM l;
};
std::vector<Seen> g_seen;
// The value recording_proc returns for WM_CREATE; -1 makes the creation fail.
LRESULT g_create_result = 0;

// Records every message, answers WM_CREATE itself, and passes all others to DefWindowProcA.
LRESULT recording_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  g_seen.push_back({m, w, l});
  if (m == WM_CREATE) return g_create_result;
  return DefWindowProcA(h, m, w, l);
}

std::vector<UINT> messages() {
  std::vector<UINT> out;
  for (const Seen& s : g_seen) out.push_back(s.message);
  return out;
}

class Win32WindowTest : public ::testing::Test {
 protected:
  // The class is registered once for the whole suite and removed in TearDownTestSuite. A menu name
  // with no matching resource does not stop the registration.
  static void SetUpTestSuite() {
    WNDCLASSA c{};
    c.style = 0xAB;
    c.lpfnWndProc = recording_proc;
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    c.lpszMenuName = "NoSuchMenu";
    c.lpszClassName = "WindowTestClass";
    ASSERT_NE(RegisterClassA(&c), 0);
  }
  static void TearDownTestSuite() { UnregisterClassA("WindowTestClass", nullptr); }
  // Each test starts with an empty message log and a WM_CREATE result of 0.
  void SetUp() override {
    g_seen.clear();
    g_create_result = 0;
  }
  HWND create(DWORD style = WS_OVERLAPPEDWINDOW) {
    // The class is named in lower case, so creation only works because class lookup ignores case.
    // The tests rely on this position and size: 100,100 and 800x600.
    return CreateWindowExA(0, "windowtestclass", "First title", style, 100, 100, 800, 600, nullptr, nullptr,
                           platform::process_instance(), nullptr);
  }
};

TEST_F(Win32WindowTest, ClassRegistrationRefusesDuplicatesAndUnknownClasses) {
  WNDCLASSA c{};
  c.lpfnWndProc = recording_proc;
  // A name differing only in case counts as the same class.
  c.lpszClassName = "WINDOWTESTCLASS";  // names compare without case
  EXPECT_EQ(RegisterClassA(&c), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  // A class with no window procedure is refused.
  c.lpfnWndProc = nullptr;
  c.lpszClassName = "Other";
  EXPECT_EQ(RegisterClassA(&c), 0);
  // Creating a window of an unregistered class fails with ERROR_CANNOT_FIND_WND_CLASS.
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST_F(Win32WindowTest, ClientAreaHasTheRequestedSizeAndTheWindowIsAnOpenGlWindow) {
  HWND w = create();
  ASSERT_NE(w, nullptr);
  // Creation sends WM_CREATE and nothing else.
  EXPECT_EQ(messages(), std::vector<UINT>{WM_CREATE});
  RECT client;
  ASSERT_TRUE(GetClientRect(w, &client));
  EXPECT_EQ(client.left, 0);
  // The requested 800x600 is the client area, not the frame.
  EXPECT_EQ(client.right, 800);
  EXPECT_EQ(client.bottom, 600);
  SDL_Window* sdl = platform::sdl_window_of(w);
  ASSERT_NE(sdl, nullptr);
  Uint32 flags = SDL_GetWindowFlags(sdl);
  EXPECT_TRUE(flags & SDL_WINDOW_OPENGL);
  EXPECT_TRUE(flags & SDL_WINDOW_RESIZABLE);
  // Windows stay hidden until ShowWindow.
  EXPECT_TRUE(flags & SDL_WINDOW_HIDDEN);
  EXPECT_EQ(platform::window_from_sdl_id(SDL_GetWindowID(sdl)), w);
  int x, y;
  SDL_GetWindowPosition(sdl, &x, &y);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 100);

  EXPECT_TRUE(SetWindowTextA(w, "Orvex Browser"));
  char title[256];
  // The count excludes the terminator. With a 4-byte buffer, 3 characters are copied plus the
  // terminator, and 3 is returned.
  EXPECT_EQ(GetWindowTextA(w, title, sizeof title), 13);
  EXPECT_STREQ(title, "Orvex Browser");
  EXPECT_STREQ(SDL_GetWindowTitle(sdl), "Orvex Browser");
  EXPECT_EQ(GetWindowTextA(w, title, 4), 3);
  EXPECT_STREQ(title, "Orv");
  DestroyWindow(w);
}

TEST_F(Win32WindowTest, UserDataHoldsAPointer) {
  HWND w = create();
  int object = 0;
  // The slot starts at 0 and SetWindowLongA returns the old value. Reading it back through
  // GetWindowLongPtrA gives the whole pointer.
  EXPECT_EQ(GetWindowLongA(w, GWL_USERDATA), 0);
  EXPECT_EQ(SetWindowLongA(w, GWL_USERDATA, reinterpret_cast<LONG_PTR>(&object)), 0);
  EXPECT_EQ(reinterpret_cast<int*>(GetWindowLongPtrA(w, GWLP_USERDATA)), &object);
  EXPECT_EQ(GetWindowLongA(w, GWL_STYLE), static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
  DestroyWindow(w);
  // Reads on a destroyed window return 0 and set ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_EQ(GetWindowLongA(w, GWL_USERDATA), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Win32WindowTest, FirstShowActivatesAndSendsSizeAndMove) {
  HWND w = create();
  g_seen.clear();
  // ShowWindow returns the earlier visibility. The first show sends WM_SHOWWINDOW(TRUE),
  // WM_ACTIVATE(WA_ACTIVE), then WM_SIZE with the client size and WM_MOVE with the position.
  EXPECT_FALSE(ShowWindow(w, SW_SHOWNORMAL));
  EXPECT_EQ(messages(), (std::vector<UINT>{WM_SHOWWINDOW, WM_ACTIVATE, WM_SIZE, WM_MOVE}));
  EXPECT_EQ(g_seen[0].w, static_cast<WPARAM>(TRUE));
  EXPECT_EQ(LOWORD(g_seen[1].w), WA_ACTIVE);
  EXPECT_EQ(g_seen[2].l, MAKELPARAM(800, 600));
  EXPECT_EQ(g_seen[3].l, MAKELPARAM(100, 100));
  EXPECT_EQ(GetActiveWindow(), w);
  EXPECT_TRUE(IsWindowVisible(w));
  RECT update;
  EXPECT_TRUE(GetUpdateRect(w, &update, FALSE));  // the whole client area waits for a paint
  EXPECT_EQ(update.right, 800);

  g_seen.clear();
  // Showing an already visible window reports TRUE and sends no messages.
  EXPECT_TRUE(ShowWindow(w, SW_SHOW));
  EXPECT_TRUE(g_seen.empty());

  // Hiding says so and deactivates; showing again says so and activates.
  EXPECT_TRUE(ShowWindow(w, SW_HIDE));
  EXPECT_FALSE(ShowWindow(w, SW_SHOW));
  // Showing again after a hide repeats the size and move messages as well.
  EXPECT_EQ(messages(),
            (std::vector<UINT>{WM_SHOWWINDOW, WM_ACTIVATE, WM_SHOWWINDOW, WM_ACTIVATE, WM_SIZE, WM_MOVE}));
  EXPECT_EQ(g_seen[0].w, static_cast<WPARAM>(FALSE));
  EXPECT_EQ(g_seen[2].w, static_cast<WPARAM>(TRUE));
  g_seen.clear();

  // Destruction deactivates first, then destroys.
  g_seen.clear();
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_EQ(messages(), (std::vector<UINT>{WM_ACTIVATE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_EQ(LOWORD(g_seen[0].w), WA_INACTIVE);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(platform::sdl_window_of(w), nullptr);
  EXPECT_EQ(GetActiveWindow(), nullptr);
  // A handle that was already destroyed cannot be destroyed again.
  EXPECT_FALSE(DestroyWindow(w));
}

TEST_F(Win32WindowTest, CreateResultMinusOneFailsTheCreation) {
  // A -1 from WM_CREATE tears the half-made window down with WM_DESTROY and WM_NCDESTROY, and
  // CreateWindowExA returns null.
  g_create_result = -1;
  EXPECT_EQ(create(), nullptr);
  EXPECT_EQ(messages(), (std::vector<UINT>{WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
}

TEST_F(Win32WindowTest, NoIconResourcesExist) {
  // Named icon resources are not found, while the stock application icon gives a handle.
  EXPECT_EQ(LoadIconA(nullptr, "IDI_ICON1"), nullptr);
  EXPECT_NE(LoadIconA(nullptr, IDI_APPLICATION), nullptr);
}

TEST_F(Win32WindowTest, CreationHookRunsBeforeEachWindow) {
  int calls = 0;
  // The hook runs once for each CreateWindowExA before the window exists, so GL attributes set in
  // it apply to that window.
  auto previous = platform::set_window_creation_hook([&calls] {
    ++calls;
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
  });
  HWND w = create();
  EXPECT_EQ(calls, 1);
  platform::set_window_creation_hook(previous);
  DestroyWindow(w);
}

TEST_F(Win32WindowTest, ShutdownLeavesHandlesInertAndVideoCanStartAgain) {
  HWND w = create();
  ASSERT_NE(w, nullptr);
  // Shutting video down invalidates existing handles, so InvalidateRect fails. WM_QUIT is still
  // queued, so GetMessageA returns 0, and ensure_sdl_video must run before windows can be made
  // again.
  platform::shutdown_sdl_video();
  EXPECT_FALSE(platform::sdl_video_running());
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(InvalidateRect(w, nullptr, TRUE));
  PostQuitMessage(0);  // touches no SDL state
  MSG m;
  EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), 0);
  ASSERT_TRUE(platform::ensure_sdl_video());
  HWND again = create();
  EXPECT_NE(again, nullptr);
  DestroyWindow(again);
}

TEST(Win32CursorTest, SystemCursorsLoadByNumberAndANullCursorHides) {
  const int ids[] = {32650, 32512, 32515, 32651, 32513, 32648, 32646,
                     32643, 32645, 32642, 32644, 32516, 32514};
  // Each system id yields a handle that maps back to the same id, and loading it again returns the
  // identical handle.
  for (int id : ids) {
    HCURSOR c = LoadCursorA(nullptr, MAKEINTRESOURCEA(id));
    ASSERT_NE(c, nullptr) << id;
    EXPECT_EQ(platform::cursor_id(c), id);
    EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(id)), c);
  }
  // An unknown id gives null, and so does any load through an instance handle.
  EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(1)), nullptr);
  EXPECT_EQ(LoadCursorA(platform::process_instance(), IDC_ARROW), nullptr);

  ASSERT_TRUE(platform::ensure_sdl_video());
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  SetCursor(arrow);
  EXPECT_FALSE(platform::cursor_hidden());
  // SetCursor returns the previous cursor; null hides the pointer until a cursor is set again.
  EXPECT_EQ(SetCursor(nullptr), arrow);
  EXPECT_TRUE(platform::cursor_hidden());
  EXPECT_EQ(GetCursor(), nullptr);
  SetCursor(arrow);

  // The show counter starts at 0 and shows the pointer while not negative.
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  EXPECT_EQ(ShowCursor(FALSE), -2);
  EXPECT_EQ(ShowCursor(TRUE), -1);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  EXPECT_EQ(ShowCursor(TRUE), 0);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);

  // The position set is read back exactly.
  EXPECT_TRUE(SetCursorPos(150, 160));
  POINT p;
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 150);
  EXPECT_EQ(p.y, 160);
}
}  // namespace
