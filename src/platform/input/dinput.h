// DirectInput 8: the system keyboard and mouse as devices with the
// standard data formats, cooperative levels, acquisition, immediate state
// and buffered data.
//
// The devices read what the window layer translates: the keyboard state is
// the layer's key table by DIK code, the mouse records come from the
// relative motion, wheel and buttons of the mouse events. Acquisition is
// the layer's own state: a foreground device can be acquired while its
// window is the active one and is lost when the layer delivers the
// window's deactivation. While a mouse is acquired with the exclusive level
// the layer asks SDL for relative mouse mode; where SDL refuses (the
// offscreen driver), it writes one line to the debugger output and goes on
// with the pointer's deltas. The exclusive level is accepted on an
// acquired device (Windows would answer DIERR_ACQUIRED), so that mouse look
// gets it when asked after acquiring.
//
// Sections: result codes; identifiers; records and data formats; the
// interfaces; creation.
#pragma once

#include "platform/unknown.h"
#include "platform/windows_types.h"

// ---- Result codes --------------------------------------------------------------------------
#define DIRECTINPUT_VERSION 0x0800
constexpr HRESULT DI_OK = S_OK;
constexpr HRESULT DI_NOEFFECT = S_FALSE;
constexpr HRESULT DI_BUFFEROVERFLOW = S_FALSE;
constexpr HRESULT DI_PROPNOEFFECT = S_FALSE;
constexpr HRESULT DIERR_OLDDIRECTINPUTVERSION = static_cast<HRESULT>(0x8007047Eu);
constexpr HRESULT DIERR_BETADIRECTINPUTVERSION = static_cast<HRESULT>(0x80070481u);
constexpr HRESULT DIERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DIERR_NOINTERFACE = E_NOINTERFACE;
constexpr HRESULT DIERR_GENERIC = E_FAIL;
constexpr HRESULT DIERR_UNSUPPORTED = E_NOTIMPL;
constexpr HRESULT DIERR_NOTINITIALIZED = static_cast<HRESULT>(0x80070015u);
constexpr HRESULT DIERR_DEVICENOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT DIERR_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT DIERR_OTHERAPPHASPRIO = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT DIERR_INPUTLOST = static_cast<HRESULT>(0x8007001Eu);
constexpr HRESULT DIERR_ACQUIRED = static_cast<HRESULT>(0x800700AAu);
constexpr HRESULT DIERR_NOTACQUIRED = static_cast<HRESULT>(0x8007000Cu);
constexpr HRESULT DIERR_NOTBUFFERED = static_cast<HRESULT>(0x80040207u);
constexpr HRESULT DIERR_OBJECTNOTFOUND = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);

// ---- Identifiers -----------------------------------------------------------------------------
// {BF798030-483A-4DA2-AA99-5D64ED369700}
inline constexpr GUID IID_IDirectInput8A{0xBF798030u, 0x4DA2483Au, 0x645D99AAu, 0x009736EDu};
// {54D41080-DC15-4833-A41B-748F73A38179}
inline constexpr GUID IID_IDirectInputDevice8A{0x54D41080u, 0x4833DC15u, 0x8F741BA4u, 0x7981A373u};
// {6F1D2B61-D5A0-11CF-BFC7-444553540000}
inline constexpr GUID GUID_SysKeyboard{0x6F1D2B61u, 0x11CFD5A0u, 0x4544C7BFu, 0x00005453u};
// {6F1D2B60-D5A0-11CF-BFC7-444553540000}
inline constexpr GUID GUID_SysMouse{0x6F1D2B60u, 0x11CFD5A0u, 0x4544C7BFu, 0x00005453u};

// Properties are named by small numbers on Windows; here by GUIDs holding
// the number, compared by value.
inline constexpr GUID DIPROP_BUFFERSIZE{1, 0, 0, 0};
inline constexpr GUID DIPROP_AXISMODE{2, 0, 0, 0};
#define DIPROPAXISMODE_ABS 0
#define DIPROPAXISMODE_REL 1

// Cooperative levels.
#define DISCL_EXCLUSIVE 0x00000001
#define DISCL_NONEXCLUSIVE 0x00000002
#define DISCL_FOREGROUND 0x00000004
#define DISCL_BACKGROUND 0x00000008
#define DISCL_NOWINKEY 0x00000010

// Property headers.
#define DIPH_DEVICE 0
#define DIPH_BYOFFSET 1

// GetDeviceData flags.
#define DIGDD_PEEK 0x00000001

// Data-format flags.
#define DIDF_ABSAXIS 0x00000001
#define DIDF_RELAXIS 0x00000002

// Mouse offsets in DIMOUSESTATE (the dwOfs of buffered records).
#define DIMOFS_X 0
#define DIMOFS_Y 4
#define DIMOFS_Z 8
#define DIMOFS_BUTTON0 12
#define DIMOFS_BUTTON1 13
#define DIMOFS_BUTTON2 14
#define DIMOFS_BUTTON3 15
#define DIMOFS_BUTTON4 16
#define DIMOFS_BUTTON5 17
#define DIMOFS_BUTTON6 18
#define DIMOFS_BUTTON7 19

// Keyboard offsets: the keys' set-1 scan codes.
#define DIK_ESCAPE 0x01
#define DIK_1 0x02
#define DIK_2 0x03
#define DIK_3 0x04
#define DIK_4 0x05
#define DIK_5 0x06
#define DIK_6 0x07
#define DIK_7 0x08
#define DIK_8 0x09
#define DIK_9 0x0A
#define DIK_0 0x0B
#define DIK_MINUS 0x0C
#define DIK_EQUALS 0x0D
#define DIK_BACK 0x0E
#define DIK_TAB 0x0F
#define DIK_Q 0x10
#define DIK_W 0x11
#define DIK_E 0x12
#define DIK_R 0x13
#define DIK_T 0x14
#define DIK_Y 0x15
#define DIK_U 0x16
#define DIK_I 0x17
#define DIK_O 0x18
#define DIK_P 0x19
#define DIK_LBRACKET 0x1A
#define DIK_RBRACKET 0x1B
#define DIK_RETURN 0x1C
#define DIK_LCONTROL 0x1D
#define DIK_A 0x1E
#define DIK_S 0x1F
#define DIK_D 0x20
#define DIK_F 0x21
#define DIK_G 0x22
#define DIK_H 0x23
#define DIK_J 0x24
#define DIK_K 0x25
#define DIK_L 0x26
#define DIK_SEMICOLON 0x27
#define DIK_APOSTROPHE 0x28
#define DIK_GRAVE 0x29
#define DIK_LSHIFT 0x2A
#define DIK_BACKSLASH 0x2B
#define DIK_Z 0x2C
#define DIK_X 0x2D
#define DIK_C 0x2E
#define DIK_V 0x2F
#define DIK_B 0x30
#define DIK_N 0x31
#define DIK_M 0x32
#define DIK_COMMA 0x33
#define DIK_PERIOD 0x34
#define DIK_SLASH 0x35
#define DIK_RSHIFT 0x36
#define DIK_MULTIPLY 0x37
#define DIK_LMENU 0x38
#define DIK_SPACE 0x39
#define DIK_CAPITAL 0x3A
#define DIK_F1 0x3B
#define DIK_F2 0x3C
#define DIK_F3 0x3D
#define DIK_F4 0x3E
#define DIK_F5 0x3F
#define DIK_F6 0x40
#define DIK_F7 0x41
#define DIK_F8 0x42
#define DIK_F9 0x43
#define DIK_F10 0x44
#define DIK_NUMLOCK 0x45
#define DIK_SCROLL 0x46
#define DIK_NUMPAD7 0x47
#define DIK_NUMPAD8 0x48
#define DIK_NUMPAD9 0x49
#define DIK_SUBTRACT 0x4A
#define DIK_NUMPAD4 0x4B
#define DIK_NUMPAD5 0x4C
#define DIK_NUMPAD6 0x4D
#define DIK_ADD 0x4E
#define DIK_NUMPAD1 0x4F
#define DIK_NUMPAD2 0x50
#define DIK_NUMPAD3 0x51
#define DIK_NUMPAD0 0x52
#define DIK_DECIMAL 0x53
#define DIK_OEM_102 0x56
#define DIK_F11 0x57
#define DIK_F12 0x58
#define DIK_F13 0x64
#define DIK_F14 0x65
#define DIK_F15 0x66
#define DIK_NUMPADEQUALS 0x8D
#define DIK_NUMPADENTER 0x9C
#define DIK_RCONTROL 0x9D
#define DIK_DIVIDE 0xB5
#define DIK_SYSRQ 0xB7
#define DIK_RMENU 0xB8
#define DIK_PAUSE 0xC5
#define DIK_HOME 0xC7
#define DIK_UP 0xC8
#define DIK_PRIOR 0xC9
#define DIK_LEFT 0xCB
#define DIK_RIGHT 0xCD
#define DIK_END 0xCF
#define DIK_DOWN 0xD0
#define DIK_NEXT 0xD1
#define DIK_INSERT 0xD2
#define DIK_DELETE 0xD3
#define DIK_LWIN 0xDB
#define DIK_RWIN 0xDC
#define DIK_APPS 0xDD

// ---- Records and data formats ------------------------------------------------------------------
struct DIOBJECTDATAFORMAT {
  const GUID* pguid;
  DWORD dwOfs;
  DWORD dwType;
  DWORD dwFlags;
};

struct DIDATAFORMAT {
  DWORD dwSize;
  DWORD dwObjSize;
  DWORD dwFlags;
  DWORD dwDataSize;
  DWORD dwNumObjs;
  DIOBJECTDATAFORMAT* rgodf;
};

// The standard formats: keyboard (256 key bytes), mouse (DIMOUSESTATE,
// 16 bytes), mouse with eight buttons (DIMOUSESTATE2, 20 bytes). The
// devices know them by their data size; they list no objects.
extern const DIDATAFORMAT c_dfDIKeyboard;
extern const DIDATAFORMAT c_dfDIMouse;
extern const DIDATAFORMAT c_dfDIMouse2;

struct DIMOUSESTATE {
  LONG lX;
  LONG lY;
  LONG lZ;
  BYTE rgbButtons[4];
};

struct DIMOUSESTATE2 {
  LONG lX;
  LONG lY;
  LONG lZ;
  BYTE rgbButtons[8];
};

// One buffered event. Its size here is that of this record (with a
// pointer-sized application value), not Windows' 32-bit 20 bytes: callers
// pass sizeof(DIDEVICEOBJECTDATA).
struct DIDEVICEOBJECTDATA {
  DWORD dwOfs;
  DWORD dwData;  // axes: the signed movement; buttons and keys: 0x80 down, 0 up
  DWORD dwTimeStamp;
  DWORD dwSequence;
  UINT_PTR uAppData;
};

struct DIPROPHEADER {
  DWORD dwSize;
  DWORD dwHeaderSize;
  DWORD dwObj;
  DWORD dwHow;
};

struct DIPROPDWORD {
  DIPROPHEADER diph;
  DWORD dwData;
};

// ---- The interfaces -----------------------------------------------------------------------------
struct IDirectInputDevice8A : IUnknown {
  // The format fixes what GetDeviceState returns; DIERR_ACQUIRED while
  // acquired, DIERR_INVALIDPARAM for a format the device cannot give.
  virtual HRESULT SetDataFormat(const DIDATAFORMAT* format) = 0;
  // Exactly one of DISCL_EXCLUSIVE / DISCL_NONEXCLUSIVE and one of
  // DISCL_FOREGROUND / DISCL_BACKGROUND; E_HANDLE for a window that does
  // not exist; an exclusive background keyboard is refused (E_NOTIMPL).
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
  // DI_OK, DI_NOEFFECT when already acquired, DIERR_INVALIDPARAM without a
  // data format, DIERR_OTHERAPPHASPRIO for a foreground device whose window
  // is not active.
  virtual HRESULT Acquire() = 0;
  // DI_OK, or DI_NOEFFECT when not acquired.
  virtual HRESULT Unacquire() = 0;
  // DI_NOEFFECT (nothing to poll) while acquired, else DIERR_NOTACQUIRED
  // (DIERR_INPUTLOST once after the window lost the device).
  virtual HRESULT Poll() = 0;
  // Keyboard: 256 bytes, 0x80 for the keys down. Mouse: the movement since
  // the last call and the buttons. size must be the format's data size.
  virtual HRESULT GetDeviceState(DWORD size, LPVOID data) = 0;
  // Takes up to *count records (DIGDD_PEEK: leaves them); data null
  // discards them. DI_BUFFEROVERFLOW when records were lost since the last
  // read (a full buffer drops new events), DIERR_NOTBUFFERED without a
  // buffer size, DIERR_INVALIDPARAM when object_size is not
  // sizeof(DIDEVICEOBJECTDATA).
  virtual HRESULT GetDeviceData(DWORD object_size, DIDEVICEOBJECTDATA* data, DWORD* count, DWORD flags) = 0;
  // The event object is set when new data arrives.
  virtual HRESULT SetEventNotification(HANDLE event) = 0;
  // DIPROP_BUFFERSIZE (records) and DIPROP_AXISMODE (relative only) for
  // the whole device (DIPH_DEVICE).
  virtual HRESULT SetProperty(REFGUID property, const DIPROPHEADER* header) = 0;
  virtual HRESULT GetProperty(REFGUID property, DIPROPHEADER* header) = 0;

 protected:
  ~IDirectInputDevice8A() = default;
};

struct IDirectInput8A : IUnknown {
  // GUID_SysKeyboard or GUID_SysMouse; DIERR_DEVICENOTREG otherwise.
  virtual HRESULT CreateDevice(REFGUID device, IDirectInputDevice8A** out, IUnknown* outer) = 0;

 protected:
  ~IDirectInput8A() = default;
};

using LPDIRECTINPUT8A = IDirectInput8A*;
using LPDIRECTINPUTDEVICE8A = IDirectInputDevice8A*;
using LPDIRECTINPUT8 = IDirectInput8A*;
using LPDIRECTINPUTDEVICE8 = IDirectInputDevice8A*;
using IDirectInput8 = IDirectInput8A;
using IDirectInputDevice8 = IDirectInputDevice8A;
#define IID_IDirectInput8 IID_IDirectInput8A

// ---- Creation ----------------------------------------------------------------------------------
// version must be DIRECTINPUT_VERSION and the interface IID_IDirectInput8A.
HRESULT DirectInput8Create(HINSTANCE instance, DWORD version, REFIID interface_id, LPVOID* out,
                           IUnknown* outer);
