// DirectInput over the window layer: creation, the keyboard state from
// pushed key events, buffered mouse records from pushed motion, and
// acquisition tied to the layer's window activation.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/debug_output.h"
#include "platform/input/dinput.h"
#include "platform/win32/win32_cursor.h"
#include "platform/win32/win32_keys.h"
#include "platform/win32/win32_messages.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_window.h"

namespace {
// Window procedure that passes every message to the default handler, so the test window has no
// behaviour of its own.
LRESULT plain_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

class DirectInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::ensure_sdl_video());
    // The static flag limits class registration to the first SetUp in the process, so later tests
    // reuse the already registered class.
    static bool registered = false;
    if (!registered) {
      WNDCLASSA c{};
      c.lpfnWndProc = plain_proc;
      c.lpszClassName = "DirectInputTestClass";
      ASSERT_NE(RegisterClassA(&c), 0);
      registered = true;
    }
    window_ = CreateWindowExA(0, "DirectInputTestClass", "di", WS_OVERLAPPEDWINDOW, 100, 100, 320, 240,
                              nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    // The window is shown and the queue drained before the key state is cleared, so no key held in
    // an earlier test carries over.
    ShowWindow(window_, SW_SHOWNORMAL);
    pump();
    platform::clear_key_state();

    // The set-up of the application's platform context.
    ASSERT_EQ(DirectInput8Create(GetModuleHandleA(nullptr), 0x0800, IID_IDirectInput8A,
                                 reinterpret_cast<void**>(&di_), nullptr),
              DI_OK);
    // Both devices start nonexclusive and foreground and are not acquired; the tests change that
    // only through exclusive().
    ASSERT_EQ(di_->CreateDevice(GUID_SysKeyboard, &keyboard_, nullptr), DI_OK);
    ASSERT_EQ(keyboard_->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    ASSERT_EQ(keyboard_->SetCooperativeLevel(window_, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    ASSERT_EQ(di_->CreateDevice(GUID_SysMouse, &mouse_, nullptr), DI_OK);
    ASSERT_EQ(mouse_->SetDataFormat(&c_dfDIMouse), DI_OK);
    ASSERT_EQ(mouse_->SetCooperativeLevel(window_, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    // Auto-reset, initially unsignalled event; the mouse signals it when new records arrive, as
    // the buffered test checks with a zero wait.
    event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(mouse_->SetEventNotification(event_), DI_OK);
    // The mouse buffer holds 16 records for the whole device; read_mouse and the overflow test
    // both depend on this size.
    DIPROPDWORD size{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, 16};
    ASSERT_EQ(mouse_->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DI_OK);
  }
  void TearDown() override {
    // Devices are released before the DirectInput object that created them.
    if (mouse_) mouse_->Release();
    if (keyboard_) keyboard_->Release();
    if (di_) di_->Release();
    CloseHandle(event_);
    if (IsWindow(window_)) DestroyWindow(window_);
    pump();
    platform::clear_key_state();
  }

  // Messages are removed without dispatch; WM_PAINT is validated, since an unvalidated window
  // keeps reporting it and the loop would not end. Pushed SDL events reach the devices only after
  // this runs, which is why every test pushes and then pumps.
  static void pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_PAINT) ValidateRect(m.hwnd, nullptr);
    }
  }
  // The absolute position is fixed at 50,50; only xrel and yrel feed the mouse records and state
  // the tests check.
  void motion(int dx, int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(platform::sdl_window_of(window_));
    e.motion.x = 50;
    e.motion.y = 50;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    SDL_PushEvent(&e);
  }
  // The key code is derived from the scan code so the event is consistent; the keyboard state is
  // indexed by scan code (DIK_*).
  void key(SDL_Scancode sc, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = SDL_GetWindowID(platform::sdl_window_of(window_));
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    SDL_PushEvent(&e);
  }
  // Mouse look on, as the platform context switches it.
  void exclusive(bool on) {
    // Unacquire before Acquire makes each switch a fresh acquisition, because Acquire on an
    // acquired device only returns DI_NOEFFECT. The level is raised after acquiring; on the way
    // out it is lowered before unacquiring.
    if (on) {
      keyboard_->Unacquire();
      keyboard_->Acquire();
      mouse_->Unacquire();
      mouse_->Acquire();
      keyboard_->SetCooperativeLevel(window_, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
      mouse_->SetCooperativeLevel(window_, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
    } else {
      keyboard_->SetCooperativeLevel(window_, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
      mouse_->SetCooperativeLevel(window_, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
      keyboard_->Unacquire();
      mouse_->Unacquire();
    }
  }
  // The per-frame read: the last record of each axis wins.
  HRESULT read_mouse(float* x, float* y, DWORD* count) {
    // The capacity of 16 matches the buffer size set in SetUp, so one call can empty a full
    // buffer.
    DIDEVICEOBJECTDATA records[16];
    *count = 16;
    // count goes in as the capacity and comes back as the number of records; flags 0 removes the
    // records it returns.
    HRESULT hr = mouse_->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), records, count, 0);
    if (FAILED(hr)) return hr;
    for (DWORD i = 0; i < *count; ++i) {
      // dwData carries a signed delta in a DWORD; going through LONG turns a Y of -2 into -2.0f
      // instead of a value near 4.29e9.
      if (records[i].dwOfs == DIMOFS_X) *x = static_cast<float>(static_cast<LONG>(records[i].dwData));
      if (records[i].dwOfs == DIMOFS_Y) *y = static_cast<float>(static_cast<LONG>(records[i].dwData));
    }
    return hr;
  }

  HWND window_ = nullptr;
  IDirectInput8A* di_ = nullptr;
  IDirectInputDevice8A* keyboard_ = nullptr;
  IDirectInputDevice8A* mouse_ = nullptr;
  HANDLE event_ = nullptr;
};

TEST(DirectInputCreateTest, CreationChecksVersionInterfaceAndDevice) {
  // out starts non-null so the next check proves that a refused version writes nullptr.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0700, IID_IDirectInput8A, &out, nullptr),
            DIERR_OLDDIRECTINPUTVERSION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0900, IID_IDirectInput8A, &out, nullptr),
            DIERR_BETADIRECTINPUTVERSION);
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInputDevice8A, &out, nullptr), DIERR_NOINTERFACE);
  // A null output pointer is refused before anything is created.
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, nullptr, nullptr), DIERR_INVALIDPARAM);
  ASSERT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, &out, nullptr), DI_OK);
  auto* di = static_cast<IDirectInput8A*>(out);
  IDirectInputDevice8A* device = nullptr;
  // IID_IUnknown names no device, and the failed call clears the output pointer.
  EXPECT_EQ(di->CreateDevice(IID_IUnknown, &device, nullptr), DIERR_DEVICENOTREG);
  EXPECT_EQ(device, nullptr);
  ASSERT_EQ(di->CreateDevice(GUID_SysMouse, &device, nullptr), DI_OK);
  void* same = nullptr;
  EXPECT_EQ(device->QueryInterface(IID_IDirectInputDevice8A, &same), S_OK);
  EXPECT_EQ(same, device);
  EXPECT_EQ(device->QueryInterface(IID_IDirectInput8A, &same), E_QUERY_NOINTERFACE);
  EXPECT_EQ(device->SetDataFormat(&c_dfDIKeyboard), DIERR_INVALIDPARAM);  // a mouse has no 256-byte state
  EXPECT_EQ(device->Acquire(), DIERR_INVALIDPARAM);                       // no data format yet
  // Both releases return 0, so the device and the interface each held exactly one reference here.
  EXPECT_EQ(device->Release(), 0);
  EXPECT_EQ(di->Release(), 0);
}

// SetUp never acquires, so the pushed events reach nothing readable; x stays 0 because read_mouse
// returns before touching it.
TEST_F(DirectInputTest, NothingIsReadOutsideMouseLook) {
  key(SDL_SCANCODE_W, true);
  motion(3, 4);
  pump();
  BYTE keys[256];
  EXPECT_EQ(keyboard_->Poll(), DIERR_NOTACQUIRED);
  EXPECT_EQ(keyboard_->GetDeviceState(sizeof keys, keys), DIERR_NOTACQUIRED);
  float x = 0, y = 0;
  DWORD n;
  EXPECT_EQ(read_mouse(&x, &y, &n), DIERR_NOTACQUIRED);
  EXPECT_EQ(x, 0.0f);
}

TEST_F(DirectInputTest, KeyboardStateShowsTheHeldKeysByScanCode) {
  exclusive(true);
  key(SDL_SCANCODE_W, true);
  key(SDL_SCANCODE_D, true);
  key(SDL_SCANCODE_A, true);
  key(SDL_SCANCODE_A, false);
  pump();
  BYTE keys[256];
  // Poll has nothing to do for this keyboard and reports DI_NOEFFECT rather than an error.
  EXPECT_EQ(keyboard_->Poll(), DI_NOEFFECT);
  ASSERT_EQ(keyboard_->GetDeviceState(sizeof keys, keys), DI_OK);
  EXPECT_EQ(keys[DIK_W], 0x80);
  EXPECT_EQ(keys[DIK_D], 0x80);
  // A was pressed and released, so it ends at 0 while W and D, still held, read 0x80.
  EXPECT_EQ(keys[DIK_A], 0);
  EXPECT_EQ(keys[DIK_S], 0);
  // The keyboard state must be exactly 256 bytes; 255 is refused.
  EXPECT_EQ(keyboard_->GetDeviceState(255, keys), DIERR_INVALIDPARAM);
  exclusive(false);
  // exclusive(false) unacquired the keyboard, so its state can no longer be read.
  EXPECT_EQ(keyboard_->GetDeviceState(sizeof keys, keys), DIERR_NOTACQUIRED);
}

TEST_F(DirectInputTest, BufferedRecordsReplaceRatherThanSum) {
  exclusive(true);
  motion(3, 0);
  motion(5, -2);
  pump();
  EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_OBJECT_0);
  float x = 0, y = 0;
  DWORD n = 0;
  ASSERT_EQ(read_mouse(&x, &y, &n), DI_OK);
  EXPECT_EQ(n, 3u);  // X +3, X +5, Y -2: no record for an axis that did not move
  EXPECT_EQ(x, 5.0f);
  EXPECT_EQ(y, -2.0f);
  ASSERT_EQ(read_mouse(&x, &y, &n), DI_OK);  // emptied by the read
  EXPECT_EQ(n, 0u);

  // Immediate state sums the movement since its own last read instead.
  DIMOUSESTATE state;
  ASSERT_EQ(mouse_->GetDeviceState(sizeof state, &state), DI_OK);
  EXPECT_EQ(state.lX, 8);
  motion(3, 1);
  motion(5, 1);
  pump();
  // The second pair of motions gives lX 3+5=8 again rather than 16, and lY 1+1=2.
  ASSERT_EQ(mouse_->GetDeviceState(sizeof state, &state), DI_OK);
  EXPECT_EQ(state.lX, 8);
  EXPECT_EQ(state.lY, 2);
  EXPECT_EQ(mouse_->GetDeviceData(20, nullptr, &n, 0), DIERR_INVALIDPARAM);  // another layout's record size
  exclusive(false);
}

// Twenty motions go into a buffer of 16 records, each with an X delta equal to its index.
TEST_F(DirectInputTest, AFullBufferKeepsTheOldestAndReportsTheOverflow) {
  exclusive(true);
  for (int i = 1; i <= 20; ++i) motion(i, 0);
  pump();
  DIDEVICEOBJECTDATA records[32];
  DWORD n = 32;
  // A peek leaves the records in place and still reports the overflow.
  EXPECT_EQ(mouse_->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), records, &n, DIGDD_PEEK), DI_BUFFEROVERFLOW);
  EXPECT_EQ(n, 16u);
  // n is still 16 from the peek; the removing read reports the overflow too.
  EXPECT_EQ(mouse_->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), records, &n, 0), DI_BUFFEROVERFLOW);
  // The last kept record holds 16, so motions 1 to 16 were kept and 17 to 20 were dropped.
  EXPECT_EQ(records[15].dwData, 16u);
  EXPECT_LT(records[0].dwSequence, records[15].dwSequence);
  n = 32;
  // Once the buffer is drained the overflow is cleared and an empty read returns DI_OK.
  EXPECT_EQ(mouse_->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), records, &n, 0), DI_OK);
  EXPECT_EQ(n, 0u);
  exclusive(false);
}

TEST_F(DirectInputTest, DeactivationLosesTheDevicesAndForegroundNeedsTheActiveWindow) {
  exclusive(true);
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = SDL_GetWindowID(platform::sdl_window_of(window_));
  e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  SDL_PushEvent(&e);
  pump();
  BYTE keys[256];
  // Input loss is reported once; the next read sees a plain unacquired device.
  EXPECT_EQ(keyboard_->GetDeviceState(sizeof keys, keys), DIERR_INPUTLOST);
  EXPECT_EQ(keyboard_->GetDeviceState(sizeof keys, keys), DIERR_NOTACQUIRED);
  // A foreground device cannot be acquired while its window is inactive.
  EXPECT_EQ(keyboard_->Acquire(), DIERR_OTHERAPPHASPRIO);
  e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  SDL_PushEvent(&e);
  pump();
  // After focus returns, acquiring works; repeating Acquire or Unacquire only returns DI_NOEFFECT.
  EXPECT_EQ(keyboard_->Acquire(), DI_OK);
  EXPECT_EQ(keyboard_->Acquire(), DI_NOEFFECT);
  EXPECT_EQ(keyboard_->Unacquire(), DI_OK);
  EXPECT_EQ(keyboard_->Unacquire(), DI_NOEFFECT);
  // A background device does not care about the activation.
  EXPECT_EQ(keyboard_->SetCooperativeLevel(window_, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
  // Exclusive background access is not implemented, combining both exclusivity flags is invalid,
  // and a value that is no window handle is refused.
  EXPECT_EQ(keyboard_->SetCooperativeLevel(window_, DISCL_EXCLUSIVE | DISCL_BACKGROUND), E_NOTIMPL);
  EXPECT_EQ(keyboard_->SetCooperativeLevel(window_, DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE),
            DIERR_INVALIDPARAM);
  EXPECT_EQ(keyboard_->SetCooperativeLevel(reinterpret_cast<HWND>(8), DISCL_NONEXCLUSIVE | DISCL_FOREGROUND),
            E_HANDLE);
}

TEST_F(DirectInputTest, RelativeModeRefusedByTheOffscreenDriverIsLoggedOnceAndDeltasStillCome) {
  std::string debug;
  // The hook writes into a local string, so it is put back before any ASSERT can leave the test
  // and strand the capture.
  auto previous = platform::set_debug_output_hook([&debug](const char* text) { debug += text; });
  exclusive(true);
  // Records whether the driver actually granted relative mode after the first switch.
  bool relative = SDL_GetRelativeMouseMode();
  // Switching off and on again gives the layer a second chance to log, which the check below must
  // not find.
  exclusive(false);
  exclusive(true);
  motion(7, 0);
  pump();
  platform::set_debug_output_hook(previous);
  // Said at most once per process (an earlier test may have said it).
  size_t first = debug.find("relative mouse mode unavailable");
  // The single-message rule is checked only when relative mode was refused and this test captured
  // the message.
  if (!relative && first != std::string::npos) {
    EXPECT_EQ(debug.find("relative mouse mode unavailable", first + 1), std::string::npos);
  }
  float x = 0, y = 0;
  DWORD n;
  ASSERT_EQ(read_mouse(&x, &y, &n), DI_OK);
  EXPECT_EQ(x, 7.0f);
  // Putting the hidden pointer back is no motion: the place is taken,
  // DirectInput hears nothing.
  EXPECT_TRUE(SetCursorPos(1, 1));
  // The cursor really moved to 1,1, yet the read that follows finds no records.
  pump();
  POINT at{};
  ASSERT_TRUE(GetCursorPos(&at));
  EXPECT_EQ(at.x, 1);
  EXPECT_EQ(at.y, 1);
  ASSERT_EQ(read_mouse(&x, &y, &n), DI_OK);
  EXPECT_EQ(n, 0u);
  exclusive(false);
}
}  // namespace
