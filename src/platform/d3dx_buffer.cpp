/*
 * Reference-counted byte buffers behind the ID3DXBuffer interface. D3DXCreateBuffer allocates a
 * zero-filled Buffer holding one reference, which belongs to the receiver. The platform helpers
 * create such a buffer and copy raw bytes or text into it.
 */
#include "platform/d3dx_buffer.h"

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

namespace {

class Buffer final : public ID3DXBuffer {
 public:
  explicit Buffer(size_t size) : bytes_(size, 0) {}

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == IUnknown::iid() || riid == ID3DXBuffer::iid()) {
      *out = static_cast<ID3DXBuffer*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  LONG AddRef() override { return ++count_; }
  // The object is deleted by the release that brings the count to zero. Because the destructor is
  // private, Release is the only way to free it.
  LONG Release() override {
    const LONG count = --count_;
    if (count <= 0) delete this;
    return count < 0 ? 0 : count;
  }
  // A zero-size buffer has no storage and gives null. This is why the helpers below skip memcpy
  // when there is nothing to copy.
  void* GetBufferPointer() override { return bytes_.empty() ? nullptr : bytes_.data(); }
  DWORD GetBufferSize() override { return DWORD(bytes_.size()); }

 private:
  ~Buffer() = default;
  std::atomic<LONG> count_{1};
  std::vector<unsigned char> bytes_;
};

}  // namespace

HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer) {
  if (!buffer) return E_INVALIDARG;
  *buffer = new (std::nothrow) Buffer(size);
  return *buffer ? S_OK : E_OUTOFMEMORY;
}

namespace platform {

ID3DXBuffer* make_data_buffer(const void* data, size_t size) {
  // The size must fit a DWORD; anything wider fails rather than being truncated.
  if (size > 0xFFFFFFFFu) return nullptr;
  ID3DXBuffer* buffer = nullptr;
  if (FAILED(D3DXCreateBuffer(DWORD(size), &buffer))) return nullptr;
  if (size) std::memcpy(buffer->GetBufferPointer(), data, size);
  return buffer;
}

ID3DXBuffer* make_text_buffer(std::string_view text) {
  ID3DXBuffer* buffer = nullptr;
  // The extra byte, left zero by the constructor, terminates the text: "abc" gives a 4-byte buffer
  // whose last byte is 0. The >= test keeps size + 1 within a DWORD.
  if (text.size() >= 0xFFFFFFFFu || FAILED(D3DXCreateBuffer(DWORD(text.size() + 1), &buffer))) return nullptr;
  std::memcpy(buffer->GetBufferPointer(), text.data(), text.size());
  return buffer;
}

}  // namespace platform
