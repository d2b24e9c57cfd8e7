// D3DX basics shared by the effect, shader and image calls: the result codes
// and ID3DXBuffer, the reference-counted byte block that carries compiled
// code and compiler messages.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

#include "platform/unknown.h"

// D3DX result codes (facility 0x876, codes 2900 and up).
constexpr HRESULT D3DXERR_CANNOTMODIFYINDEXBUFFER = static_cast<HRESULT>(0x88760B54u);
constexpr HRESULT D3DXERR_INVALIDMESH = static_cast<HRESULT>(0x88760B55u);
constexpr HRESULT D3DXERR_CANNOTATTRSORT = static_cast<HRESULT>(0x88760B56u);
constexpr HRESULT D3DXERR_SKINNINGNOTSUPPORTED = static_cast<HRESULT>(0x88760B57u);
constexpr HRESULT D3DXERR_TOOMANYINFLUENCES = static_cast<HRESULT>(0x88760B58u);
constexpr HRESULT D3DXERR_INVALIDDATA = static_cast<HRESULT>(0x88760B59u);
constexpr HRESULT D3DXERR_LOADEDMESHASNODATA = static_cast<HRESULT>(0x88760B5Au);
constexpr HRESULT D3DXERR_DUPLICATENAMEDFRAGMENT = static_cast<HRESULT>(0x88760B5Bu);
constexpr HRESULT D3DXERR_CANNOTREMOVELASTITEM = static_cast<HRESULT>(0x88760B5Cu);

// With D3DX's IID; operations after the system's query, release, add-ref.
struct ID3DXBuffer : IUnknown {
  // {8BA5FB08-5195-40E2-AC58-0D989C3A0102}
  static const GUID& iid() {
    static const GUID id{0x8BA5FB08u, 0x40E25195u, 0x980D58ACu, 0x02013A9Cu};
    return id;
  }
  virtual void* GetBufferPointer() = 0;
  virtual DWORD GetBufferSize() = 0;

 protected:
  ~ID3DXBuffer() = default;
};
using LPD3DXBUFFER = ID3DXBuffer*;

namespace platform {
// The COM part of D3DX's objects: answers IUnknown and Interface (adding a
// reference, as COM does), starts with one reference and destroys itself
// when the count falls to 0, from any thread.
template <typename Interface>
class TD3DXObject : public Interface {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == IUnknown::iid() || riid == Interface::iid()) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  LONG AddRef() override { return ++count_; }
  LONG Release() override {
    const LONG count = --count_;
    if (count <= 0) delete this;
    return count < 0 ? 0 : count;
  }

 protected:
  virtual ~TD3DXObject() = default;

 private:
  std::atomic<LONG> count_{1};
};
}  // namespace platform

// A zero-filled buffer of size bytes with one reference.
HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer);

namespace platform {
// A buffer holding the text and a terminating NUL (GetBufferSize counts
// the NUL), as D3DX hands out compiler messages. Null when out of memory.
ID3DXBuffer* make_text_buffer(std::string_view text);
// A buffer holding a copy of the bytes.
ID3DXBuffer* make_data_buffer(const void* data, size_t size);
}  // namespace platform
