// SDL events in, window messages out: the translation table, the order of
// the queue, painting, capture and leave tracking, and the cross-thread
// wake-ups of GetMessageA. Events are pushed into SDL's queue under the
// offscreen video driver.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/timer.h"
#include "platform/win32/win32_keys.h"
#include "platform/win32/win32_messages.h"
#include "platform/win32/win32_window.h"
#include "support/names_in_scripts.h"

namespace {
// Passes every message to the default processing, so these tests see the layer's own handling,
// such as the destruction on a dispatched WM_CLOSE.
LRESULT test_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

// The two classes differ only in style: only MessagesTestClass has CS_DBLCLKS.
void register_classes() {
  static bool done = false;
  if (done) return;
  done = true;
  WNDCLASSA c{};
  c.style = CS_DBLCLKS | CS_OWNDC;
  c.lpfnWndProc = test_proc;
  c.lpszClassName = "MessagesTestClass";
  ASSERT_NE(RegisterClassA(&c), 0);
  c.style = 0;
  c.lpszClassName = "MessagesTestNoDouble";
  ASSERT_NE(RegisterClassA(&c), 0);
}

void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1); }

// Each test gets a fresh 320 by 240 double-click window at (100, 100) and cleared key state, so
// keys left down by one test add no flags to the next.
class Win32MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::ensure_sdl_video());
    register_classes();
    window_ = make_window("MessagesTestClass", 100, 100);
    platform::clear_key_state();
  }
  void TearDown() override {
    // The comma operator always releases any capture first, then destroys window_ only if it still
    // exists, since some tests destroy it themselves by dispatching WM_CLOSE.
    if (ReleaseCapture(), IsWindow(window_)) DestroyWindow(window_);
    drain();
    platform::clear_key_state();
  }

  // Creates and shows a 320 by 240 overlapped window at screen (x, y); draining after ShowWindow
  // throws away what creation and showing queued, so a test's later drains hold only what it
  // pushes.
  HWND make_window(const char* class_name, int x, int y) {
    HWND h = CreateWindowExA(0, class_name, "test", WS_OVERLAPPEDWINDOW, x, y, 320, 240, nullptr, nullptr,
                             nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    ShowWindow(h, SW_SHOWNORMAL);
    drain();
    return h;
  }

  // Every queued message, translated as a message loop does; paints are
  // validated and left out.
  static std::vector<MSG> drain() {
    std::vector<MSG> out;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_PAINT) {
        // The whole window is validated because WM_PAINT keeps coming until the update region is
        // empty; without this the loop would never end.
        ValidateRect(m.hwnd, nullptr);
        continue;
      }
      // A WM_CHAR posted by TranslateMessage is picked up later by this same loop.
      TranslateMessage(&m);
      out.push_back(m);
    }
    return out;
  }
  // The messages in [first, last] only.
  static std::vector<MSG> drain(UINT first, UINT last) {
    std::vector<MSG> out;
    // Drains the entire queue rather than peeking a range, so messages outside [first, last] are
    // discarded, not left for a later drain.
    for (const MSG& m : drain()) {
      if (m.message >= first && m.message <= last) out.push_back(m);
    }
    return out;
  }

  // The SDL window ID behind h, or behind window_ when h is null; the event helpers put it in
  // windowID so the layer delivers the event to that HWND.
  Uint32 id(HWND h = nullptr) const { return SDL_GetWindowID(platform::sdl_window_of(h ? h : window_)); }

  // clicks is SDL's count of quick presses, which the layer turns into double clicks on even
  // counts for classes with CS_DBLCLKS.
  void button(Uint8 which, bool down, int x, int y, Uint8 clicks = 1, HWND h = nullptr) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = id(h);
    e.button.button = which;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = clicks;
    e.button.x = x;
    e.button.y = y;
    push(e);
  }
  void motion(int x, int y, int dx = 0, int dy = 0, HWND h = nullptr) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = id(h);
    e.motion.x = x;
    e.motion.y = y;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    push(e);
  }
  // keysym.mod stays zero: the modifier flags the tests expect come from the shift, control and
  // alt key events pushed before, not from the event itself.
  void key(SDL_Keycode sym, SDL_Scancode sc, bool down, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = id();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = sc;
    push(e);
  }
  void text(const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = id();
    // strncpy stops one byte short of SDL's fixed buffer and the event is zeroed, so longer text
    // is cut but still ends in a zero.
    std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
    push(e);
  }
  void window_event(Uint8 kind, int a = 0, int b = 0, HWND h = nullptr) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = id(h);
    e.window.event = kind;
    e.window.data1 = a;
    e.window.data2 = b;
    push(e);
  }

  HWND window_ = nullptr;
};

TEST_F(Win32MessagesTest, MouseButtonsCarryKeyFlagsAndClientCoordinates) {
  // Shift is down throughout, so each message carries MK_SHIFT; the button flags give the state
  // after the event, so the left press shows MK_LBUTTON and the left release does not.
  key(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, true);
  button(SDL_BUTTON_LEFT, true, 10, 20);
  button(SDL_BUTTON_RIGHT, true, 11, 21);
  button(SDL_BUTTON_LEFT, false, 12, 22);
  button(SDL_BUTTON_RIGHT, false, 13, 23);
  button(SDL_BUTTON_MIDDLE, true, 14, 24);
  std::vector<MSG> m = drain(WM_MOUSEFIRST, WM_MOUSELAST);
  ASSERT_EQ(m.size(), 5u);
  struct Row {
    UINT message;
    WPARAM flags;
    int x, y;
  } expected[] = {
      {WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, 10, 20},
      {WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON | MK_SHIFT, 11, 21},
      {WM_LBUTTONUP, MK_RBUTTON | MK_SHIFT, 12, 22},
      {WM_RBUTTONUP, MK_SHIFT, 13, 23},
      {WM_MBUTTONDOWN, MK_MBUTTON | MK_SHIFT, 14, 24},
  };
  for (size_t i = 0; i < m.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m[i].hwnd, window_);
    EXPECT_EQ(m[i].message, expected[i].message);
    EXPECT_EQ(m[i].wParam, expected[i].flags);
    EXPECT_EQ(GET_X_LPARAM(m[i].lParam), expected[i].x);
    EXPECT_EQ(GET_Y_LPARAM(m[i].lParam), expected[i].y);
  }
}

TEST_F(Win32MessagesTest, EvenClickCountsAreDoubleClicksOnlyForDoubleClickClasses) {
  // SDL counts presses within the double-click time and distance; Windows
  // turns every second one into a double click, the third is a press again.
  struct Case {
    Uint8 button;
    Uint8 clicks;
    UINT with_dblclks;
    UINT without;
  } cases[] = {
      {SDL_BUTTON_LEFT, 1, WM_LBUTTONDOWN, WM_LBUTTONDOWN},
      {SDL_BUTTON_LEFT, 2, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN},
      {SDL_BUTTON_LEFT, 3, WM_LBUTTONDOWN, WM_LBUTTONDOWN},
      {SDL_BUTTON_LEFT, 4, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN},
      {SDL_BUTTON_RIGHT, 2, WM_RBUTTONDBLCLK, WM_RBUTTONDOWN},
      {SDL_BUTTON_MIDDLE, 2, WM_MBUTTONDBLCLK, WM_MBUTTONDOWN},
  };
  // A second window, to the right of window_ and without CS_DBLCLKS, gets the same press, so the
  // two classes are compared on each click count.
  HWND plain = make_window("MessagesTestNoDouble", 500, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.clicks));
    button(c.button, true, 5, 5, c.clicks);
    button(c.button, true, 5, 5, c.clicks, plain);
    std::vector<MSG> m = drain(WM_MOUSEFIRST, WM_MOUSELAST);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].message, c.with_dblclks);
    EXPECT_EQ(m[1].message, c.without);
    EXPECT_EQ(m[1].hwnd, plain);
    button(c.button, false, 5, 5);
    drain();
  }
  DestroyWindow(plain);
}

// Each coordinate fills one 16-bit word of lParam: -5 becomes 0xFFFB and -1 becomes 0xFFFF, which
// GET_X_LPARAM and GET_Y_LPARAM read back as negative while LOWORD and HIWORD read them unsigned.
TEST_F(Win32MessagesTest, MotionPacksCoordinatesAsSixteenBitWords) {
  motion(300, 200);
  motion(-5, -1);  // while captured, positions left of or above the client area are negative
  std::vector<MSG> m = drain(WM_MOUSEMOVE, WM_MOUSEMOVE);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(LOWORD(m[0].lParam), 300);
  EXPECT_EQ(HIWORD(m[0].lParam), 200);
  EXPECT_EQ(LOWORD(m[1].lParam), 0xFFFB);
  EXPECT_EQ(HIWORD(m[1].lParam), 0xFFFF);
  EXPECT_EQ(m[1].wParam, 0u);
}

// The delta is SDL's y times 120, negated when SDL marks the wheel flipped: y of 1 flipped gives
// -120 and y of 3 gives 360.
TEST_F(Win32MessagesTest, WheelDeltaIsInMultiplesOf120) {
  struct Case {
    int y;
    Uint32 direction;
    int delta;
  } cases[] = {{1, SDL_MOUSEWHEEL_NORMAL, 120},
               {-2, SDL_MOUSEWHEEL_NORMAL, -240},
               {1, SDL_MOUSEWHEEL_FLIPPED, -120},
               {3, SDL_MOUSEWHEEL_NORMAL, 360}};
  for (const Case& c : cases) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = id();
    e.wheel.y = c.y;
    e.wheel.direction = c.direction;
    push(e);
    std::vector<MSG> m = drain(WM_MOUSEWHEEL, WM_MOUSEWHEEL);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(m[0].wParam), c.delta);
  }
}

// lParam uses the Windows layout: repeat count in bits 0 to 15, scan code from bit 16 (0x1E here),
// extended flag bit 24, previous state bit 30, transition bit 31; so a repeat gives 0x401E0001, a
// release 0xC01E0001, and Delete 0x01530001.
TEST_F(Win32MessagesTest, KeysGiveVirtualKeysScanCodesAndRepeatBits) {
  key(SDLK_a, SDL_SCANCODE_A, true);
  key(SDLK_a, SDL_SCANCODE_A, true, true);
  key(SDLK_a, SDL_SCANCODE_A, false);
  key(SDLK_DELETE, SDL_SCANCODE_DELETE, true);
  key(SDLK_KP_5, SDL_SCANCODE_KP_5, true);
  std::vector<MSG> m = drain(WM_KEYFIRST, WM_KEYLAST);
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].message, WM_KEYDOWN);
  EXPECT_EQ(m[0].wParam, static_cast<WPARAM>('A'));
  EXPECT_EQ(static_cast<DWORD>(m[0].lParam), 0x001E0001u);
  EXPECT_EQ(static_cast<DWORD>(m[1].lParam), 0x401E0001u);  // repeat: previous state down
  EXPECT_EQ(m[2].message, WM_KEYUP);
  EXPECT_EQ(static_cast<DWORD>(m[2].lParam), 0xC01E0001u);  // previous state and transition
  EXPECT_EQ(m[3].wParam, static_cast<WPARAM>(VK_DELETE));
  EXPECT_EQ(static_cast<DWORD>(m[3].lParam), 0x01530001u);  // extended key
  EXPECT_EQ(m[4].wParam, static_cast<WPARAM>(VK_NUMPAD5));
}

// The layer makes characters itself for keys SDL sends no text for, like Return, Tab and Escape;
// the size check, characters plus key down and up, catches a character made twice, from both key
// and text.
TEST_F(Win32MessagesTest, CharactersFollowTheirKeyDownInWindowsOrder) {
  struct Case {
    SDL_Keycode sym;
    SDL_Scancode sc;
    const char* text;  // what SDL reports as text for the key, if anything
    std::vector<WPARAM> chars;
  } cases[] = {
      {SDLK_RETURN, SDL_SCANCODE_RETURN, nullptr, {13}},
      {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, nullptr, {13}},
      {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, nullptr, {8}},
      {SDLK_TAB, SDL_SCANCODE_TAB, nullptr, {9}},
      {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, nullptr, {27}},
      {SDLK_a, SDL_SCANCODE_A, "a", {'a'}},
      {SDLK_e, SDL_SCANCODE_E, "\xC3\xA9", {0xC3, 0xA9}},  // e acute: its UTF-8, a byte a message
      {SDLK_F1, SDL_SCANCODE_F1, nullptr, {}},
      {SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sym);
    key(c.sym, c.sc, true);
    if (c.text) text(c.text);
    key(c.sym, c.sc, false);
    std::vector<MSG> m = drain(WM_KEYFIRST, WM_KEYLAST);
    ASSERT_EQ(m.size(), c.chars.size() + 2);
    EXPECT_EQ(m.front().message, WM_KEYDOWN);
    for (size_t i = 0; i < c.chars.size(); ++i) {
      EXPECT_EQ(m[i + 1].message, WM_CHAR);
      EXPECT_EQ(m[i + 1].wParam, c.chars[i]);
    }
    EXPECT_EQ(m.back().message, WM_KEYUP);
  }
}

// Typed text arrives as for a window whose code page is UTF-8: each byte of
// each character as one WM_CHAR, in order, in any script. Control
// characters and bytes that make no character are not text.
TEST_F(Win32MessagesTest, TypedTextArrivesAsItsUtf8BytesInOrder) {
  struct Case {
    std::string typed;
    std::string chars;
  };
  std::vector<Case> cases;
  for (const auto& [script, name] : halvren_test::kNamesInScripts) cases.push_back({name, name});
  // The C0, DEL and C1 characters are dropped while the no-break space, a printable character,
  // stays as its two bytes.
  cases.push_back({"a\x01" "b\x7F" "c\xC2\x85" "d\xC2\xA0", "abcd\xC2\xA0"});  // C0, DEL, C1; no-break space
  cases.push_back({"\xFFx\xC0\xAF\xED\xA0\x80y\xE2\x82", "xy"});  // invalid, overlong, surrogate, cut
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    text(c.typed.c_str());
    std::string received;
    for (const MSG& m : drain(WM_CHAR, WM_CHAR)) {
      ASSERT_LE(m.wParam, 0xFFu) << "one byte a message";
      received += static_cast<char>(m.wParam);
    }
    EXPECT_EQ(received, c.chars);
  }
}

// With Ctrl down a letter key gives its control character, the letter's place in the alphabet:
// Ctrl+A is 1 and Ctrl+Z is 26. The text event for "a" must not add a second WM_CHAR.
TEST_F(Win32MessagesTest, ControlLettersBecomeControlCharactersAndAltMakesSystemMessages) {
  key(SDLK_LCTRL, SDL_SCANCODE_LCTRL, true);
  key(SDLK_a, SDL_SCANCODE_A, true);
  text("a");  // some input methods report it; Windows gives only the control character
  key(SDLK_a, SDL_SCANCODE_A, false);
  key(SDLK_z, SDL_SCANCODE_Z, true);
  key(SDLK_LCTRL, SDL_SCANCODE_LCTRL, false);
  std::vector<MSG> m = drain(WM_CHAR, WM_CHAR);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].wParam, 1u);
  EXPECT_EQ(m[1].wParam, 26u);

  key(SDLK_LALT, SDL_SCANCODE_LALT, true);
  key(SDLK_x, SDL_SCANCODE_X, true);
  text("x");
  key(SDLK_x, SDL_SCANCODE_X, false);
  key(SDLK_LALT, SDL_SCANCODE_LALT, false);
  // With Alt down, the Alt key and every key pressed under it become WM_SYSKEYDOWN and
  // WM_SYSKEYUP, and the text comes as WM_SYSCHAR instead of WM_CHAR.
  std::vector<MSG> s = drain(WM_KEYFIRST, WM_KEYLAST);
  std::vector<UINT> kinds;
  for (const MSG& x : s) kinds.push_back(x.message);
  EXPECT_EQ(kinds, (std::vector<UINT>{WM_SYSKEYDOWN, WM_SYSKEYDOWN, WM_SYSCHAR, WM_SYSKEYUP, WM_SYSKEYUP}));
  // Bit 29 of lParam, the context code, is set on the x key because Alt is held.
  EXPECT_TRUE(s[1].lParam & (1 << 29));
}

// Checks come after draining, as a loop would have taken the events; the right shift sets
// VK_RSHIFT and VK_SHIFT but not VK_LSHIFT.
TEST_F(Win32MessagesTest, AsyncKeyStateFollowsPushedShiftAndControl) {
  EXPECT_EQ(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0);
  key(SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, true);
  key(SDLK_LCTRL, SDL_SCANCODE_LCTRL, true);
  drain();
  EXPECT_NE(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0);
  EXPECT_NE(GetAsyncKeyState(VK_RSHIFT) & 0x8000, 0);
  EXPECT_EQ(GetAsyncKeyState(VK_LSHIFT) & 0x8000, 0);
  EXPECT_NE(GetAsyncKeyState(VK_CONTROL) & 0x8000, 0);
  key(SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, false);
  drain();
  EXPECT_EQ(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0);
  EXPECT_NE(GetAsyncKeyState(VK_CONTROL) & 0x8000, 0);
  // Losing the focus forgets every key, as Windows' key state does.
  window_event(SDL_WINDOWEVENT_FOCUS_LOST);
  std::vector<MSG> m = drain(WM_ACTIVATE, WM_ACTIVATE);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(LOWORD(m[0].wParam), WA_INACTIVE);
  EXPECT_EQ(GetAsyncKeyState(VK_CONTROL) & 0x8000, 0);
  EXPECT_EQ(GetActiveWindow(), nullptr);
  window_event(SDL_WINDOWEVENT_FOCUS_GAINED);
  m = drain(WM_ACTIVATE, WM_ACTIVATE);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(LOWORD(m[0].wParam), WA_ACTIVE);
}

// One drain takes WM_MOVE and WM_SIZE in push order; the minimize reports a zero size and the
// restore the earlier 640 by 480, which GetClientRect also gives.
TEST_F(Win32MessagesTest, WindowEventsBecomeSizeMoveAndClose) {
  window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 640, 480);
  window_event(SDL_WINDOWEVENT_MOVED, 30, 40);
  window_event(SDL_WINDOWEVENT_MINIMIZED);
  window_event(SDL_WINDOWEVENT_RESTORED);
  std::vector<MSG> m = drain(WM_MOVE, WM_SIZE);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].message, WM_SIZE);
  EXPECT_EQ(m[0].lParam, MAKELPARAM(640, 480));
  EXPECT_EQ(m[1].message, WM_MOVE);
  EXPECT_EQ(m[1].lParam, MAKELPARAM(30, 40));
  EXPECT_EQ(m[2].wParam, static_cast<WPARAM>(SIZE_MINIMIZED));
  EXPECT_EQ(m[2].lParam, 0);
  EXPECT_EQ(m[3].lParam, MAKELPARAM(640, 480));
  RECT r;
  ASSERT_TRUE(GetClientRect(window_, &r));
  EXPECT_EQ(r.right, 640);
  EXPECT_EQ(r.bottom, 480);

  // The window system unmapping and mapping the window (SDL reports both
  // kinds of event for each) tells the window once each way.
  auto shown_and_sizes = [] {
    // The range from WM_SIZE to WM_SHOWWINDOW also holds messages such as WM_ACTIVATE and
    // WM_SETFOCUS, so erase_if keeps only the two kinds under test.
    std::vector<MSG> got = drain(WM_SIZE, WM_SHOWWINDOW);
    std::erase_if(got, [](const MSG& x) { return x.message != WM_SIZE && x.message != WM_SHOWWINDOW; });
    return got;
  };
  // HIDDEN, MINIMIZED, HIDDEN must give one WM_SHOWWINDOW(FALSE) and one SIZE_MINIMIZED; the
  // second HIDDEN changes nothing and adds no message.
  window_event(SDL_WINDOWEVENT_HIDDEN);
  window_event(SDL_WINDOWEVENT_MINIMIZED);
  window_event(SDL_WINDOWEVENT_HIDDEN);
  m = shown_and_sizes();
  EXPECT_FALSE(IsWindowVisible(window_));
  window_event(SDL_WINDOWEVENT_SHOWN);
  window_event(SDL_WINDOWEVENT_RESTORED);
  for (const MSG& x : shown_and_sizes()) m.push_back(x);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].message, WM_SHOWWINDOW);
  EXPECT_EQ(m[0].wParam, static_cast<WPARAM>(FALSE));
  EXPECT_EQ(m[1].wParam, static_cast<WPARAM>(SIZE_MINIMIZED));
  EXPECT_EQ(m[2].message, WM_SHOWWINDOW);
  EXPECT_EQ(m[2].wParam, static_cast<WPARAM>(TRUE));
  EXPECT_EQ(m[3].wParam, static_cast<WPARAM>(SIZE_RESTORED));
  EXPECT_TRUE(IsWindowVisible(window_));

  // The close event only queues WM_CLOSE; the window lives until that message is dispatched.
  // TearDown then skips DestroyWindow because IsWindow is false.
  window_event(SDL_WINDOWEVENT_CLOSE);
  MSG close;
  ASSERT_TRUE(PeekMessageA(&close, nullptr, WM_CLOSE, WM_CLOSE, PM_REMOVE));
  DispatchMessageA(&close);  // the default processing destroys the window
  EXPECT_FALSE(IsWindow(window_));
}

// Work that holds the GUI thread asks whether a quit waits: the window
// closed by the user or the window manager, a signal (SDL's quit event),
// a posted WM_CLOSE or the quit request. Other input is no quit, and the
// asking takes nothing: the loop still finds the request afterwards.
TEST_F(Win32MessagesTest, AQuitRequestIsSeenWithoutTakingIt) {
  struct Case {
    const char* name;
    std::function<void()> request;
    bool quit;
    UINT left;  // the message the loop then takes (0: none of interest)
  };
  const Case cases[] = {
      {"nothing", [] {}, false, 0},
      {"a mouse move", [this] { motion(5, 5); }, false, 0},
      {"the window closed", [this] { window_event(SDL_WINDOWEVENT_CLOSE); }, true, WM_CLOSE},
      {"a signal", [] { SDL_Event e{}; e.type = SDL_QUIT; push(e); }, true, WM_CLOSE},
      {"a posted close", [this] { PostMessageA(window_, WM_CLOSE, 0, 0); }, true, WM_CLOSE},
      {"the quit request", [] { PostQuitMessage(0); }, true, WM_QUIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.request();
    // Asking twice must give the same answer, so the asking leaves the message or event queued;
    // SDL's quit event and a window close both become WM_CLOSE, while PostQuitMessage leaves
    // WM_QUIT.
    EXPECT_EQ(platform::quit_requested(), c.quit);
    EXPECT_EQ(platform::quit_requested(), c.quit) << "asked again";
    bool found = false;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_PAINT) ValidateRect(m.hwnd, nullptr);
      found |= c.left != 0 && m.message == c.left;
    }
    EXPECT_EQ(found, c.left != 0);
    EXPECT_FALSE(platform::quit_requested());
  }
}

TEST_F(Win32MessagesTest, LeaveTrackingIsOneShotAndWaitsForTheCaptureToEnd) {
  // The move to (5, 5) puts the pointer inside first, since tracking asked while outside sends a
  // leave at once; one WM_MOUSELEAVE ends the tracking, so the second leave gives nothing.
  motion(5, 5);
  drain();
  TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, window_, 100};
  ASSERT_TRUE(TrackMouseEvent(&track));
  window_event(SDL_WINDOWEVENT_LEAVE);
  window_event(SDL_WINDOWEVENT_ENTER);
  window_event(SDL_WINDOWEVENT_LEAVE);  // not armed again: nothing
  EXPECT_EQ(drain(WM_MOUSELEAVE, WM_MOUSELEAVE).size(), 1u);

  // Asked while the pointer is already outside: at once.
  ASSERT_TRUE(TrackMouseEvent(&track));
  EXPECT_EQ(drain(WM_MOUSELEAVE, WM_MOUSELEAVE).size(), 1u);

  // While captured, leaving gives nothing until the capture ends.
  window_event(SDL_WINDOWEVENT_ENTER);
  motion(5, 5);
  drain();
  ASSERT_TRUE(TrackMouseEvent(&track));
  // Under capture the move to (-20, 5) still reaches window_ as WM_MOUSEMOVE but the leave is
  // held; ReleaseCapture then queues it because the last position is outside.
  SetCapture(window_);
  motion(-20, 5);
  window_event(SDL_WINDOWEVENT_LEAVE);
  std::vector<MSG> during = drain(WM_MOUSEMOVE, WM_MOUSELEAVE);
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].message, WM_MOUSEMOVE);
  ReleaseCapture();
  EXPECT_EQ(drain(WM_MOUSELEAVE, WM_MOUSELEAVE).size(), 1u);

  // Released with the pointer back inside: no leave.
  window_event(SDL_WINDOWEVENT_ENTER);
  motion(5, 5);
  drain();
  ASSERT_TRUE(TrackMouseEvent(&track));
  SetCapture(window_);
  // The last move brings the pointer back inside before the release, so no leave is owed.
  motion(-20, 5);
  motion(10, 10);
  drain();
  ReleaseCapture();
  EXPECT_EQ(drain(WM_MOUSELEAVE, WM_MOUSELEAVE).size(), 0u);
}

TEST_F(Win32MessagesTest, CaptureRoutesMouseMessagesToTheCapturingWindow) {
  // Both windows have the same style and size, so other's client point (10, 20) is (510, 50) in
  // window_'s client area, where capture delivers it.
  HWND other = make_window("MessagesTestClass", 600, 130);  // 500 right and 30 below window_
  EXPECT_EQ(SetCapture(window_), nullptr);
  motion(10, 20, 0, 0, other);
  button(SDL_BUTTON_LEFT, true, 10, 20, 1, other);
  std::vector<MSG> m = drain(WM_MOUSEFIRST, WM_MOUSELAST);
  ASSERT_EQ(m.size(), 2u);
  for (const MSG& x : m) {
    EXPECT_EQ(x.hwnd, window_);
    EXPECT_EQ(GET_X_LPARAM(x.lParam), 510);
    EXPECT_EQ(GET_Y_LPARAM(x.lParam), 50);
  }
  EXPECT_EQ(GetCapture(), window_);
  ReleaseCapture();
  EXPECT_EQ(GetCapture(), nullptr);
  button(SDL_BUTTON_LEFT, false, 10, 20, 1, other);
  m = drain(WM_MOUSEFIRST, WM_MOUSELAST);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].hwnd, other);
  DestroyWindow(other);
}

TEST_F(Win32MessagesTest, PaintComesLastAndBeginPaintValidates) {
  ASSERT_TRUE(InvalidateRect(window_, nullptr, TRUE));
  // WM_PAINT comes only when no posted message waits, so WM_USER is taken first though the
  // invalidation came before it.
  PostMessageA(window_, WM_USER, 1, 2);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_PAINT));
  // Still there until the window is painted.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_PAINT));
  PAINTSTRUCT paint;
  ASSERT_NE(BeginPaint(window_, &paint), nullptr);
  EXPECT_EQ(paint.rcPaint.right, 320);
  EXPECT_EQ(paint.rcPaint.bottom, 240);
  EXPECT_FALSE(paint.fErase);  // the default processing of WM_ERASEBKGND erased
  EndPaint(window_, &paint);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));

  // Rectangles join into one bounding rectangle.
  RECT a{10, 10, 20, 20}, b{50, 5, 60, 15};
  InvalidateRect(window_, &a, FALSE);
  InvalidateRect(window_, &b, FALSE);
  RECT u;
  // The union of (10, 10, 20, 20) and (50, 5, 60, 15) takes the smaller left and top and the
  // larger right and bottom: (10, 5, 60, 20).
  ASSERT_TRUE(GetUpdateRect(window_, &u, FALSE));
  EXPECT_EQ(u.left, 10);
  EXPECT_EQ(u.top, 5);
  EXPECT_EQ(u.right, 60);
  EXPECT_EQ(u.bottom, 20);
  ValidateRect(window_, nullptr);
}

// On an injected clock: a timer falls due after its interval (at least
// USER_TIMER_MINIMUM), comes after posted messages and paints, gives one
// message however late it is taken, repeats until killed, restarts when set
// again, and dispatches to its procedure when it has one.
std::atomic<uint64_t> g_clock_ns{0};
std::vector<UINT_PTR> g_timer_calls;
void timer_proc(HWND, UINT message, UINT_PTR id, DWORD) {
  if (message == WM_TIMER) g_timer_calls.push_back(id);
}

TEST_F(Win32MessagesTest, TimersFallDueOnTheLayersClockAfterEverythingElse) {
  g_clock_ns = 5'000'000'000;
  // The previous source is kept and put back at the end, so later tests run on the ordinary clock.
  const platform::ClockSource previous = platform::set_clock_source([] { return g_clock_ns.load(); });
  auto advance_ms = [](uint64_t ms) { g_clock_ns += ms * 1'000'000; };
  MSG m;
  ASSERT_EQ(SetTimer(window_, 7, 3, nullptr), 7u);  // raised to 10 ms
  advance_ms(9);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  advance_ms(1);
  InvalidateRect(window_, nullptr, FALSE);
  PostMessageA(window_, WM_USER, 0, 0);
  std::vector<UINT> order;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    order.push_back(m.message);
    if (m.message == WM_PAINT) ValidateRect(window_, nullptr);
    if (m.message == WM_TIMER) {
      EXPECT_EQ(m.hwnd, window_);
      EXPECT_EQ(m.wParam, 7u);
    }
  }
  // The due timer is taken after the posted WM_USER and the paint, though it fell due before they
  // were queued.
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER, WM_PAINT, WM_TIMER}));

  // Late by three intervals: one message, the next a whole interval on.
  advance_ms(35);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  advance_ms(10);
  EXPECT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));

  // Set again, it restarts; killed, it stops.
  advance_ms(5);
  ASSERT_EQ(SetTimer(window_, 7, 20, nullptr), 7u);
  advance_ms(15);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  advance_ms(5);
  EXPECT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(KillTimer(window_, 7));
  EXPECT_FALSE(KillTimer(window_, 7));
  advance_ms(100);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));

  // A thread timer with a procedure: a new id; dispatching calls it.
  g_timer_calls.clear();
  // A null window and id 0 make a thread timer with a new nonzero id chosen by SetTimer; its
  // WM_TIMER has a null hwnd and DispatchMessageA calls timer_proc with that id.
  const UINT_PTR id = SetTimer(nullptr, 0, 10, timer_proc);
  ASSERT_NE(id, 0u);
  advance_ms(10);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, nullptr);
  DispatchMessageA(&m);
  EXPECT_EQ(g_timer_calls, (std::vector<UINT_PTR>{id}));
  EXPECT_TRUE(KillTimer(nullptr, id));
  platform::set_clock_source(previous);
}

// Real time here: GetMessageA must block until the WM_TIMER comes, at least 30 ms after SetTimer,
// validating any paint met on the way so it does not come back.
TEST_F(Win32MessagesTest, ABlockedGetMessageWakesForATimer) {
  ASSERT_EQ(SetTimer(window_, 3, 30, nullptr), 3u);
  const auto start = std::chrono::steady_clock::now();
  MSG m;
  do {
    ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), 1);
    if (m.message == WM_PAINT) ValidateRect(m.hwnd, nullptr);
  } while (m.message != WM_TIMER);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  KillTimer(window_, 3);
}

TEST_F(Win32MessagesTest, QuitComesAfterQueuedMessagesAndCarriesTheCode) {
  PostMessageA(window_, WM_USER, 0, 0);
  PostQuitMessage(7);
  MSG m;
  EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
  EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 7u);
}

TEST_F(Win32MessagesTest, OtherThreadsWakeABlockedGetMessage) {
  // Validating and draining first means the only WM_PAINT can come from the painter thread, whose
  // InvalidateRect must wake the blocked GetMessageA.
  ValidateRect(window_, nullptr);
  drain();
  std::thread painter([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    RECT r{1, 2, 3, 4};
    InvalidateRect(window_, &r, FALSE);
  });
  MSG m;
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), 1);
  while (m.message != WM_PAINT) ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(m.hwnd, window_);
  painter.join();
  ValidateRect(window_, nullptr);

  // A PostQuitMessage from another thread must wake GetMessageA too; every other message returns 1
  // and the loop ends at WM_QUIT's 0, carrying code 3.
  std::thread quitter([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostQuitMessage(3);
  });
  int result;
  while ((result = GetMessageA(&m, nullptr, 0, 0)) != 0) ASSERT_EQ(result, 1);
  EXPECT_EQ(m.wParam, 3u);
  quitter.join();
}

// After DestroyWindow the handle is dead: InvalidateRect and PostMessageA fail, and GetMessageA
// filtered to it returns -1 instead of blocking.
TEST_F(Win32MessagesTest, DestroyedWindowsTakeNoInvalidationOrPosts) {
  HWND gone = make_window("MessagesTestClass", 100, 400);
  DestroyWindow(gone);
  EXPECT_FALSE(InvalidateRect(gone, nullptr, TRUE));
  EXPECT_FALSE(PostMessageA(gone, WM_USER, 0, 0));
  MSG m;
  EXPECT_EQ(GetMessageA(&m, gone, 0, 0), -1);
}

// Posts the quit when the window is destroyed; every other message, WM_CLOSE included, goes to the
// default processing, which destroys the window on WM_CLOSE.
LRESULT quitting_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

TEST_F(Win32MessagesTest, ClosingTheWindowEndsABlockingLoopWithCodeZero) {
  WNDCLASSA c{};
  c.lpfnWndProc = quitting_proc;
  c.lpszClassName = "MessagesTestQuitting";
  ASSERT_NE(RegisterClassA(&c), 0);
  HWND w = make_window("MessagesTestQuitting", 200, 200);
  // Dispatching the WM_CLOSE destroys w, its WM_DESTROY posts WM_QUIT, and GetMessageA returns 0
  // with code 0; the class is unregistered at the end.
  window_event(SDL_WINDOWEVENT_CLOSE, 0, 0, w);
  MSG m;
  int dispatched = 0;
  BOOL result;
  while ((result = GetMessageA(&m, nullptr, 0, 0)) != 0) {
    ASSERT_NE(result, -1);
    TranslateMessage(&m);
    DispatchMessageA(&m);
    ASSERT_LT(++dispatched, 100);
  }
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 0u);
  EXPECT_FALSE(IsWindow(w));
  UnregisterClassA("MessagesTestQuitting", nullptr);
}

}  // namespace
