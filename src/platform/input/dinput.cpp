// DirectInput 8 over the window layer's input.
//
// Sections: the device registry and relative mode; the device; the
// DirectInput object; the layer's input hooks.
#include "platform/input/dinput.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "platform/win32/debug_output.h"
#include "platform/win32/timer.h"
#include "platform/win32/win32_keys.h"
#include "platform/win32/win32_state.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_window.h"

const DIDATAFORMAT c_dfDIKeyboard{
    sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 256, 0, nullptr};
const DIDATAFORMAT c_dfDIMouse{
    sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, sizeof(DIMOUSESTATE), 0, nullptr};
const DIDATAFORMAT c_dfDIMouse2{
    sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, sizeof(DIMOUSESTATE2), 0, nullptr};

namespace {
class Device;

// ---- The device registry and relative mode -------------------------------------------
std::mutex g_mutex;  // guards every device and the registry
// The registry is created on first use and never deleted. Each Device is added by CreateDevice and
// removed by its last Release, and the input hooks walk it to feed every live device.
std::set<Device*>& devices() {
  static auto* set = new std::set<Device*>;
  return *set;
}
// One counter shared by every device, so records from the keyboard and the mouse can be ordered
// together by their sequence numbers.
DWORD g_sequence = 0;
// Whether SDL relative mouse mode was last switched on by update_relative_mode. It is forced false
// while SDL video is not running.
bool g_relative = false;
// Makes the refusal message appear at most once per process.
bool g_relative_refusal_logged = false;

class Device final : public IDirectInputDevice8A {
 public:
  explicit Device(bool keyboard) : m_keyboard(keyboard) {}

  // Only IUnknown and the ANSI device interface are answered. Both give the same pointer, and none
  // of these paths add a reference.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDirectInputDevice8A) {
      *out = static_cast<IDirectInputDevice8A*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override {
    std::lock_guard<std::mutex> lock(g_mutex);
    return ++m_refs;
  }
  LONG Release() override;

  HRESULT SetDataFormat(const DIDATAFORMAT* format) override {
    if (!format || format->dwSize != sizeof(DIDATAFORMAT)) return DIERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (m_acquired) return DIERR_ACQUIRED;
    DWORD size = format->dwDataSize;
    // Only the data size of the format is checked: 256 bytes for the keyboard, or either mouse
    // state size. The object list is ignored.
    bool fits = m_keyboard ? size == 256 : (size == sizeof(DIMOUSESTATE) || size == sizeof(DIMOUSESTATE2));
    if (!fits) return DIERR_INVALIDPARAM;
    m_data_size = size;
    return DI_OK;
  }

  HRESULT SetCooperativeLevel(HWND window, DWORD flags) override;
  HRESULT Acquire() override;
  HRESULT Unacquire() override;

  // Input is pushed in by the layer, so there is nothing to poll. An acquired device answers
  // DI_NOEFFECT, and otherwise the read failure is returned.
  HRESULT Poll() override {
    std::lock_guard<std::mutex> lock(g_mutex);
    HRESULT failure = read_failure_locked();
    return failure ? failure : DI_NOEFFECT;
  }

  HRESULT GetDeviceState(DWORD size, LPVOID data) override {
    // The key state is read before g_mutex is taken, so the layer is never queried under the lock.
    BYTE keys[256];
    if (m_keyboard) platform::dik_state(keys);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!data || m_data_size == 0 || size != m_data_size) return DIERR_INVALIDPARAM;
    if (HRESULT failure = read_failure_locked()) return failure;
    if (m_keyboard) {
      std::memcpy(data, keys, 256);
      return DI_OK;
    }
    // The axes hold the deltas summed since the last read. For example, motions (3,0) and (2,-1)
    // give x=5 and y=-1, and the axes are zeroed after the copy. Copying only `size` bytes means a
    // DIMOUSESTATE caller gets the first four buttons.
    DIMOUSESTATE2 state{m_x, m_y, m_z, {}};
    for (int i = 0; i < 8; ++i) state.rgbButtons[i] = m_buttons[i] ? 0x80 : 0;
    std::memcpy(data, &state, size);
    m_x = m_y = m_z = 0;
    return DI_OK;
  }

  HRESULT GetDeviceData(DWORD object_size, DIDEVICEOBJECTDATA* data, DWORD* count, DWORD flags) override {
    if (object_size != sizeof(DIDEVICEOBJECTDATA) || !count) return DIERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (m_data_size == 0) return DIERR_INVALIDPARAM;
    if (m_buffer_size == 0) return DIERR_NOTBUFFERED;
    if (HRESULT failure = read_failure_locked()) {
      *count = 0;
      return failure;
    }
    // Returns at most *count records. For example, with three records queued and *count 2, two are
    // returned and one is left. A null data pointer without DIGDD_PEEK drops the records without
    // copying them.
    DWORD n = std::min<DWORD>(*count, static_cast<DWORD>(m_buffer.size()));
    if (data) {
      for (DWORD i = 0; i < n; ++i) data[i] = m_buffer[i];
    }
    if (!(flags & DIGDD_PEEK)) m_buffer.erase(m_buffer.begin(), m_buffer.begin() + n);
    *count = n;
    // An overflow is reported by the next non-peeking read and then cleared, so it is reported
    // only once.
    bool overflow = m_overflow;
    if (!(flags & DIGDD_PEEK)) m_overflow = false;
    return overflow ? DI_BUFFEROVERFLOW : DI_OK;
  }

  HRESULT SetEventNotification(HANDLE event) override {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (m_acquired) return DIERR_ACQUIRED;
    m_event = event;
    return DI_OK;
  }

  HRESULT SetProperty(REFGUID property, const DIPROPHEADER* header) override {
    if (!valid_header(header, sizeof(DIPROPDWORD))) return DIERR_INVALIDPARAM;
    DWORD value = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Changing the buffer size drops any queued records. It is refused while the device is
    // acquired.
    if (property == DIPROP_BUFFERSIZE) {
      if (m_acquired) return DIERR_ACQUIRED;
      m_buffer_size = value;
      m_buffer.clear();
      return DI_OK;
    }
    // Axes are always relative, so only a request for relative mode succeeds.
    if (property == DIPROP_AXISMODE) return value == DIPROPAXISMODE_REL ? DI_OK : DIERR_UNSUPPORTED;
    return DIERR_UNSUPPORTED;
  }

  HRESULT GetProperty(REFGUID property, DIPROPHEADER* header) override {
    if (!valid_header(header, sizeof(DIPROPDWORD))) return DIERR_INVALIDPARAM;
    auto* dword = reinterpret_cast<DIPROPDWORD*>(header);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (property == DIPROP_BUFFERSIZE) {
      dword->dwData = m_buffer_size;
      return DI_OK;
    }
    if (property == DIPROP_AXISMODE) {
      dword->dwData = DIPROPAXISMODE_REL;
      return DI_OK;
    }
    return DIERR_UNSUPPORTED;
  }

  // ---- Fed by the layer, with g_mutex held ----
  // Queues a record; returns the event to signal, if any.
  HANDLE add_record_locked(DWORD offset, DWORD value) {
    // Records are queued only while acquired and buffered. The event is returned only when a
    // record was actually added.
    if (!m_acquired || m_buffer_size == 0) return nullptr;
    if (m_buffer.size() >= m_buffer_size) {
      m_overflow = true;  // a full buffer loses the new data
      return nullptr;
    }
    m_buffer.push_back(
        DIDEVICEOBJECTDATA{offset, value, GetTickCount(), ++g_sequence, static_cast<UINT_PTR>(-1)});
    return m_event;
  }
  HANDLE mouse_motion_locked(int dx, int dy) {
    if (m_keyboard || !m_acquired) return nullptr;
    m_x += dx;
    m_y += dy;
    // X and Y become separate records. Both would return the same device event, so either non-null
    // result is enough.
    HANDLE e1 = dx ? add_record_locked(DIMOFS_X, static_cast<DWORD>(dx)) : nullptr;
    HANDLE e2 = dy ? add_record_locked(DIMOFS_Y, static_cast<DWORD>(dy)) : nullptr;
    return e1 ? e1 : e2;
  }
  HANDLE mouse_wheel_locked(int delta) {
    if (m_keyboard || !m_acquired) return nullptr;
    m_z += delta;
    return add_record_locked(DIMOFS_Z, static_cast<DWORD>(delta));
  }
  HANDLE mouse_button_locked(int index, bool down) {
    // Button state is kept even while not acquired, so the first GetDeviceState after Acquire
    // shows buttons that are already held.
    if (m_keyboard || index < 0 || index >= 8) return nullptr;
    m_buttons[index] = down;
    if (!m_acquired) return nullptr;
    return add_record_locked(static_cast<DWORD>(DIMOFS_BUTTON0 + index), down ? 0x80 : 0);
  }
  HANDLE key_locked(int dik, bool down) {
    // Codes outside 1 to 255 are ignored.
    if (!m_keyboard || !m_acquired || dik <= 0 || dik > 255) return nullptr;
    return add_record_locked(static_cast<DWORD>(dik), down ? 0x80 : 0);
  }
  void window_deactivated_locked(HWND window) {
    // Only a foreground device on the deactivated window loses acquisition. m_lost makes the next
    // read return DIERR_INPUTLOST once, and DIERR_NOTACQUIRED after that.
    if (m_acquired && (m_level & DISCL_FOREGROUND) && m_window == window) {
      m_acquired = false;
      m_lost = true;
      m_buffer.clear();
    }
  }
  bool exclusive_mouse_locked() const { return !m_keyboard && m_acquired && (m_level & DISCL_EXCLUSIVE); }

 private:
  static bool valid_header(const DIPROPHEADER* header, DWORD size) {
    return header && header->dwSize == size && header->dwHeaderSize == sizeof(DIPROPHEADER) &&
           header->dwHow == DIPH_DEVICE && header->dwObj == 0;
  }
  HRESULT read_failure_locked() {
    // S_OK is zero, so callers treat it as no failure.
    if (m_acquired) return S_OK;
    if (m_lost) {
      m_lost = false;
      return DIERR_INPUTLOST;
    }
    return DIERR_NOTACQUIRED;
  }

  bool m_keyboard;
  // Starts at one, for the reference handed to CreateDevice's caller.
  LONG m_refs = 1;
  // Zero until SetDataFormat succeeds. While it is zero, Acquire, GetDeviceState and GetDeviceData
  // are refused.
  DWORD m_data_size = 0;
  HWND m_window = nullptr;
  DWORD m_level = 0;
  bool m_acquired = false;
  bool m_lost = false;
  // Zero means unbuffered: GetDeviceData answers DIERR_NOTBUFFERED and no records are queued.
  DWORD m_buffer_size = 0;
  std::deque<DIDEVICEOBJECTDATA> m_buffer;
  bool m_overflow = false;
  HANDLE m_event = nullptr;
  LONG m_x = 0, m_y = 0, m_z = 0;
  bool m_buttons[8] = {};
};

// Asks SDL for relative mouse mode while an exclusive mouse is acquired.
// Called without g_mutex.
void update_relative_mode() {
  // dinput_mouse_exclusive takes g_mutex itself, and std::mutex is not recursive, so it must be
  // read before the lock is taken here.
  bool wanted = platform::detail::dinput_mouse_exclusive();
  bool video = platform::sdl_video_running();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!video) {
    g_relative = false;
    return;
  }
  if (wanted == g_relative) return;
  // SDL is called only when the wanted mode differs from the last one set. A refusal leaves
  // g_relative false, so the next call tries again.
  if (SDL_SetRelativeMouseMode(wanted ? SDL_TRUE : SDL_FALSE) == 0) {
    g_relative = wanted;
    return;
  }
  g_relative = false;
  if (wanted && !g_relative_refusal_logged) {
    g_relative_refusal_logged = true;
    OutputDebugStringA((std::string("DirectInput: relative mouse mode unavailable (") + SDL_GetError() +
                        "); using the pointer's movement\n")
                           .c_str());
  }
}

LONG Device::Release() {
  LONG count;
  {
    // The device leaves the registry before it is deleted, so a hook walking the registry under
    // g_mutex never reaches a freed device.
    std::lock_guard<std::mutex> lock(g_mutex);
    count = --m_refs;
    if (count > 0) return count;
    devices().erase(this);
  }
  delete this;
  // Runs after the delete, because the released device may have been the exclusive mouse.
  update_relative_mode();
  return count;
}

HRESULT Device::SetCooperativeLevel(HWND window, DWORD flags) {
  bool exclusive = flags & DISCL_EXCLUSIVE, nonexclusive = flags & DISCL_NONEXCLUSIVE;
  bool foreground = flags & DISCL_FOREGROUND, background = flags & DISCL_BACKGROUND;
  // Exactly one of exclusive/nonexclusive and exactly one of foreground/background must be given.
  if (exclusive == nonexclusive || foreground == background) return DIERR_INVALIDPARAM;
  if (!IsWindow(window)) return E_HANDLE;
  // An exclusive background keyboard is refused.
  if (m_keyboard && exclusive && background) return E_NOTIMPL;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    m_window = window;
    m_level = flags;
  }
  update_relative_mode();
  return DI_OK;
}

HRESULT Device::Acquire() {
  // The active window is read before g_mutex is taken.
  HWND active = GetActiveWindow();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (m_data_size == 0) return DIERR_INVALIDPARAM;
    // A second Acquire changes nothing and keeps any queued records.
    if (m_acquired) return DI_NOEFFECT;
    // A foreground device can be acquired only while its window is the active one.
    if ((m_level & DISCL_FOREGROUND) && m_window != active) return DIERR_OTHERAPPHASPRIO;
    m_acquired = true;
    m_lost = false;
    // A new acquisition starts with an empty buffer, no overflow and zeroed axes.
    m_buffer.clear();
    m_overflow = false;
    m_x = m_y = m_z = 0;
  }
  update_relative_mode();
  return DI_OK;
}

HRESULT Device::Unacquire() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!m_acquired) return DI_NOEFFECT;
    m_acquired = false;
    // Unacquiring drops the queued records. Reads then answer DIERR_NOTACQUIRED.
    m_buffer.clear();
  }
  update_relative_mode();
  return DI_OK;
}

// ---- The DirectInput object -----------------------------------------------------------------
class DirectInput final : public IDirectInput8A {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDirectInput8A) {
      *out = static_cast<IDirectInput8A*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override {
    std::lock_guard<std::mutex> lock(g_mutex);
    return ++m_refs;
  }
  LONG Release() override {
    LONG count;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      count = --m_refs;
    }
    // The object is deleted when its count reaches zero. Devices it created keep their own counts.
    if (count <= 0) delete this;
    return count;
  }
  HRESULT CreateDevice(REFGUID device, IDirectInputDevice8A** out, IUnknown* outer) override {
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return DIERR_NOAGGREGATION;
    // Only the system keyboard and the system mouse can be created. The new device enters the
    // registry so that the hooks feed it.
    bool keyboard = device == GUID_SysKeyboard;
    if (!keyboard && !(device == GUID_SysMouse)) return DIERR_DEVICENOTREG;
    auto* created = new Device(keyboard);
    std::lock_guard<std::mutex> lock(g_mutex);
    devices().insert(created);
    *out = created;
    return DI_OK;
  }

 private:
  LONG m_refs = 1;
};
}  // namespace

HRESULT DirectInput8Create(HINSTANCE /*instance*/, DWORD version, REFIID interface_id, LPVOID* out,
                           IUnknown* outer) {
  if (!out) return DIERR_INVALIDPARAM;
  *out = nullptr;
  if (outer) return DIERR_NOAGGREGATION;
  // The requested version must equal DIRECTINPUT_VERSION exactly. The instance handle is not used.
  if (version < DIRECTINPUT_VERSION) return DIERR_OLDDIRECTINPUTVERSION;
  if (version > DIRECTINPUT_VERSION) return DIERR_BETADIRECTINPUTVERSION;
  if (!(interface_id == IID_IDirectInput8A)) return DIERR_NOINTERFACE;
  *out = static_cast<IDirectInput8A*>(new DirectInput);
  return DI_OK;
}

// ---- The layer's input hooks ------------------------------------------------------------------
namespace platform::detail {
namespace {
template <typename F>
void for_each_device(F f) {
  // Events are collected in a set so that one shared by several devices is signalled once. They
  // are signalled only after g_mutex is released.
  std::set<HANDLE> events;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (Device* d : devices()) {
      if (HANDLE e = f(d)) events.insert(e);
    }
  }
  for (HANDLE e : events) SetEvent(e);
}
}  // namespace

void dinput_mouse_motion(int dx, int dy) {
  // Zero motion queues nothing.
  if (dx == 0 && dy == 0) return;
  for_each_device([=](Device* d) { return d->mouse_motion_locked(dx, dy); });
}
void dinput_mouse_button(int index, bool down) {
  for_each_device([=](Device* d) { return d->mouse_button_locked(index, down); });
}
void dinput_mouse_wheel(int delta) {
  if (delta == 0) return;
  for_each_device([=](Device* d) { return d->mouse_wheel_locked(delta); });
}
void dinput_key(int dik, bool down) {
  for_each_device([=](Device* d) { return d->key_locked(dik, down); });
}
void dinput_window_deactivated(HWND window) {
  for_each_device([=](Device* d) -> HANDLE {
    d->window_deactivated_locked(window);
    return nullptr;
  });
  // Deactivation may have unacquired the exclusive mouse, so relative mode is rechecked. This must
  // be called without g_mutex held.
  update_relative_mode();
}
// Takes g_mutex, so it must not be called with that lock held.
bool dinput_mouse_exclusive() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Device* d : devices()) {
    if (d->exclusive_mouse_locked()) return true;
  }
  return false;
}
}  // namespace platform::detail
