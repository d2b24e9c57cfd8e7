/*
 * Implements the platform context: the key- and mouse-state objects, the table from virtual keys
 * to program key codes, creating and releasing the Direct3D device, resizing the back buffer, and
 * setting up and polling DirectInput. set_window must come before create_device, which reads
 * m_window for both DirectInput and the device. create_device then publishes the device in
 * g_d3d_device and builds the render context on it last. release undoes this and nulls each
 * pointer, so calling it again, as the destructor does, finds nothing left to free. When
 * DirectInput setup fails, every DirectInput object is dropped, and read_input and
 * set_exclusive_input then skip the null devices.
 */
#include "app/platform_context.h"

#include "node/guid.h"
#include "node/util/log.h"
#include "render/d3d_helpers.h"
#include "render/render_context.h"
#include "platform/win32/win32_api.h"

// ---------------------------------------------------------------------------
// The state objects
// ---------------------------------------------------------------------------

HRESULT CKeyStateObject::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // IUnknown and IKeyState both answer with the same pointer, and no AddRef is taken.
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, IKeyState::iid())) {
    *out = static_cast<IKeyState*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

bool CKeyStateObject::is_key_down(uint32_t key) {
  // GetAsyncKeyState returns a signed short, so it is cast to unsigned 16 bits before the high bit
  // is tested: 0x8001 and 0x8000 both mean the key is down now, and 0x0001 means it is up.
  return (static_cast<uint16_t>(GetAsyncKeyState(static_cast<int>(key))) & 0x8000u) != 0;
}

HRESULT CMouseStateObject::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, IMouseState::iid())) {
    *out = static_cast<IMouseState*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

// ---------------------------------------------------------------------------
// Key table: virtual key -> program key code; keys not listed reach the
// views only through character messages.
// ---------------------------------------------------------------------------

namespace {
struct KeyTable {
  // Zero-initialised, so any virtual key not set below maps to 0, the same answer key_code_of
  // gives above 255.
  uint32_t codes[256] = {};
  constexpr KeyTable() {
    codes[12] = 12;
    codes[16] = 16;
    codes[17] = 17;
    codes[19] = 19;
    codes[20] = 301;
    codes[33] = 280;
    codes[34] = 281;
    codes[35] = 279;
    codes[36] = 278;
    codes[37] = 276;
    codes[38] = 273;
    codes[39] = 275;
    codes[40] = 274;
    codes[45] = 277;
    codes[46] = 127;
    // Ten consecutive keys map in order: virtual key 96 gives 256, 99 gives 259, 105 gives 265.
    for (uint32_t i = 0; i < 10; ++i) codes[96 + i] = 256 + i;
    codes[106] = 268;
    codes[107] = 270;
    codes[109] = 269;
    codes[110] = 266;
    codes[111] = 267;
    // Fifteen consecutive keys map in order: 112 gives 282, 126 gives 296.
    for (uint32_t i = 0; i < 15; ++i) codes[112 + i] = 282 + i;
    codes[144] = 300;
    codes[145] = 302;
  }
};
// constexpr, so the table is filled at compile time and is complete before any code can call
// key_code_of.
constexpr KeyTable kKeyTable;
}  // namespace

uint32_t CPlatformContext::key_code_of(uint32_t virtual_key) {
  // Index 256 and above would run past the array, so those keys answer 0 like an unlisted key.
  return virtual_key < 256 ? kKeyTable.codes[virtual_key] : 0;
}

// A key with no table entry leaves the current key code at 0.
void CPlatformContext::map_virtual_key(uint32_t virtual_key) { m_current_key = key_code_of(virtual_key); }

// ---------------------------------------------------------------------------
// Construction and release
// ---------------------------------------------------------------------------

CPlatformContext::CPlatformContext() { m_mouse_state.key_state = &m_key_state; }

CPlatformContext::~CPlatformContext() { release(); }

void CPlatformContext::release_direct_input() {
  if (m_mouse) {
    m_mouse->Unacquire();
    // The event is detached while the mouse still exists and before its handle is closed below, so
    // the device never signals a closed handle.
    m_mouse->SetEventNotification(nullptr);
    m_mouse->Release();
    m_mouse = nullptr;
  }
  if (m_keyboard) {
    m_keyboard->Unacquire();
    m_keyboard->Release();
    m_keyboard = nullptr;
  }
  if (m_direct_input) {
    m_direct_input->Release();
    m_direct_input = nullptr;
  }
  if (m_mouse_event) {
    CloseHandle(m_mouse_event);
    m_mouse_event = nullptr;
  }
}

void CPlatformContext::release() {
  // The context holds its own reference on the device; it goes first.
  delete m_render_context;
  m_render_context = nullptr;
  safe_release(m_back_buffer);
  if (m_device) {
    // The global is cleared only while it still names this device, so a device that another
    // context published stays published.
    if (g_d3d_device == m_device) g_d3d_device = nullptr;
    m_device->Release();
    m_device = nullptr;
  }
  safe_release(m_direct3d);
  // DirectInput goes too: an acquired mouse would keep relative mode and
  // the objects would outlive the window they were made for.
  release_direct_input();
}

// ---------------------------------------------------------------------------
// Device
// ---------------------------------------------------------------------------

HRESULT CPlatformContext::create_device() {
  m_direct3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!m_direct3d) {
    log_line() << "Failed to create any device, exiting";
    return E_FAIL;
  }
  // Its result is ignored: the device is still created without input, and read_input then leaves
  // every field at 0.
  init_direct_input(m_window);

  D3DDISPLAYMODE mode{};
  m_direct3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);

  // The back buffer is the window's drawable size (0 x 0 asks the layer
  // for it), not the desktop's: the window's client is all that is shown.
  m_presentation = D3DPRESENT_PARAMETERS{};
  m_presentation.BackBufferWidth = 0;
  m_presentation.BackBufferHeight = 0;
  // The back buffer takes the desktop's current format, as a windowed device requires.
  m_presentation.BackBufferFormat = mode.Format;
  m_presentation.SwapEffect = D3DSWAPEFFECT_COPY;
  m_presentation.hDeviceWindow = m_window;
  m_presentation.Windowed = TRUE;
  m_presentation.EnableAutoDepthStencil = TRUE;
  m_presentation.AutoDepthStencilFormat = D3DFMT_D24S8;
  m_presentation.Flags = D3DPRESENTFLAG_DEVICECLIP;
  // Presenting waits for the display, so a shown scene that redraws every
  // frame does not keep a core busy.
  m_presentation.PresentationInterval = m_immediate ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_ONE;

  HRESULT result = m_direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_window,
                                            D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_MULTITHREADED,
                                            &m_presentation, &m_device);
  // The fallback changes two things at once: the depth format drops to D16 and vertex processing
  // becomes software.
  if (FAILED(result)) {
    log_line() << "Failed to create 24 bit backbuffer, downsizing";
    m_presentation.AutoDepthStencilFormat = D3DFMT_D16;
    result = m_direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_window,
                                      D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED,
                                      &m_presentation, &m_device);
    if (FAILED(result)) {
      // m_device is nulled so that release does not call Release on whatever the failed call left
      // behind.
      m_device = nullptr;
      log_line() << "Failed to create any device, exiting";
      log_line() << "Error code was:" << d3d_error_text(result);
      return result;
    }
  }
  // Published before the back buffer is fetched; if that fetch fails, the device and the global
  // stay set until release.
  g_d3d_device = m_device;

  result = m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &m_back_buffer);
  if (FAILED(result)) {
    log_line() << "Couldn't retrieve backbuffer";
    log_line() << "Error code was:" << d3d_error_text(result);
    return result;
  }
  m_back_buffer->GetDesc(&m_back_buffer_desc);
  // The real size is known only now, because 0 x 0 asked the runtime to take it from the window.
  m_back_buffer_width = m_back_buffer_desc.Width;
  m_back_buffer_height = m_back_buffer_desc.Height;

  // Made only after every earlier step has succeeded, so a null render context means creation did
  // not finish.
  m_render_context = new CRenderContext(m_device);
  return S_OK;
}

bool CPlatformContext::resize_back_buffer(uint32_t width, uint32_t height) {
  // With no device or a zero side nothing is done and false is returned, and the cached sizes keep
  // their old values.
  if (!m_device || width == 0 || height == 0) return false;
  if (FAILED(platform::resize_back_buffer(m_device, width, height))) return false;
  // The back buffer object stays the same; only its description changed.
  if (m_back_buffer) m_back_buffer->GetDesc(&m_back_buffer_desc);
  m_back_buffer_width = m_back_buffer_desc.Width;
  m_back_buffer_height = m_back_buffer_desc.Height;
  if (m_render_context) m_render_context->reset_screen_rect();
  return true;
}

// ---------------------------------------------------------------------------
// DirectInput
// ---------------------------------------------------------------------------

HRESULT CPlatformContext::init_direct_input(HWND window) {
  HRESULT result = DirectInput8Create(platform::process_instance(), DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                      reinterpret_cast<void**>(&m_direct_input), nullptr);
  if (FAILED(result)) {
    m_direct_input = nullptr;
    return result;
  }
  // Each step runs only when all earlier ones succeeded; the first failure skips the rest and ends
  // in release_direct_input.
  result = m_direct_input->CreateDevice(GUID_SysKeyboard, &m_keyboard, nullptr);
  if (SUCCEEDED(result)) result = m_keyboard->SetDataFormat(&c_dfDIKeyboard);
  // Shared foreground use until set_exclusive_input(true) asks for exclusive access.
  if (SUCCEEDED(result)) result = m_keyboard->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
  if (SUCCEEDED(result)) result = m_direct_input->CreateDevice(GUID_SysMouse, &m_mouse, nullptr);
  if (SUCCEEDED(result)) result = m_mouse->SetDataFormat(&c_dfDIMouse);
  if (SUCCEEDED(result)) result = m_mouse->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
  if (SUCCEEDED(result)) {
    // Auto-reset and unsignalled at first; a failed CreateEventA turns into E_FAIL so the chain
    // stops.
    m_mouse_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    result = m_mouse_event ? m_mouse->SetEventNotification(m_mouse_event) : E_FAIL;
  }
  if (SUCCEEDED(result)) {
    DIPROPDWORD buffer{};
    buffer.diph.dwSize = sizeof(DIPROPDWORD);
    buffer.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    buffer.diph.dwObj = 0;
    buffer.diph.dwHow = DIPH_DEVICE;
    // Room for 16 buffered records, the same number read_input fetches in one call.
    buffer.dwData = 16;
    result = m_mouse->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph);
  }
  if (FAILED(result)) release_direct_input();
  return result;
}

void CPlatformContext::read_input(InputState* state) {
  // Cleared every frame, so an unacquired device or a failed read leaves 0 rather than the
  // previous frame's values.
  state->forward = state->backward = state->left = state->right = 0;
  state->cleared = 0;
  state->mouse_dx = state->mouse_dy = 0.0f;
  if (m_keyboard) {
    m_keyboard->Poll();
    uint8_t keys[256] = {};
    if (SUCCEEDED(m_keyboard->GetDeviceState(sizeof(keys), keys))) {
      // The 0x80 bit of a key's byte marks it as pressed.
      state->forward = (keys[DIK_W] & 0x80) ? 1 : 0;
      state->backward = (keys[DIK_S] & 0x80) ? 1 : 0;
      state->left = (keys[DIK_A] & 0x80) ? 1 : 0;
      state->right = (keys[DIK_D] & 0x80) ? 1 : 0;
    }
  }
  if (m_mouse) {
    m_mouse->Poll();
    DIDEVICEOBJECTDATA records[16];
    DWORD count = 16;
    // count goes in as the capacity (16) and comes back as the number of records read; a failed
    // read leaves both deltas at 0.
    if (FAILED(m_mouse->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), records, &count, 0))) return;
    // Each record of an axis replaces the one before: the last one counts.
    for (DWORD i = 0; i < count && i < 16; ++i) {
      // Through LONG, so an unsigned value such as 0xFFFFFFFB becomes -5. With records X=3, Y=-2,
      // X=5 the result is dx=5 and dy=-2.
      const float value = static_cast<float>(static_cast<LONG>(records[i].dwData));
      if (records[i].dwOfs == DIMOFS_X) state->mouse_dx = value;
      else if (records[i].dwOfs == DIMOFS_Y) state->mouse_dy = value;
    }
  }
}

void CPlatformContext::set_exclusive_input(bool on) {
  if (on) {
    if (m_keyboard) {
      m_keyboard->Unacquire();
      m_keyboard->Acquire();
    }
    if (m_mouse) {
      // Unacquire comes before Acquire so that each call acquires again, even when the device was
      // already held.
      m_mouse->Unacquire();
      m_mouse->Acquire();
    }
    if (m_keyboard) m_keyboard->SetCooperativeLevel(m_window, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
    if (m_mouse) m_mouse->SetCooperativeLevel(m_window, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
  } else {
    if (m_keyboard) m_keyboard->SetCooperativeLevel(m_window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
    if (m_mouse) m_mouse->SetCooperativeLevel(m_window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
    // Both devices are unacquired last, so read_input finds nothing and keeps its fields at 0
    // until mouse look turns on again.
    if (m_keyboard) m_keyboard->Unacquire();
    if (m_mouse) m_mouse->Unacquire();
  }
}
