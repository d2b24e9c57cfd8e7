/*
 * Implements the D3DX byte buffer as a zero-filled vector behind the shared reference-counted COM
 * base. Two helpers copy raw bytes, or text plus a NUL, into a new buffer.
 */
#include "platform/d3dx/d3dx_buffer.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

class Buffer final : public platform::TD3DXObject<ID3DXBuffer> {
 public:
  explicit Buffer(size_t size) : bytes_(size, 0) {}

  // An empty buffer reports a null pointer and a size of 0.
  void* GetBufferPointer() override { return bytes_.empty() ? nullptr : bytes_.data(); }
  DWORD GetBufferSize() override { return DWORD(bytes_.size()); }

 private:
  // Private so that only Release, through the base's virtual destructor, deletes a buffer.
  ~Buffer() = default;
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
  // A size past the DWORD range could not be reported by GetBufferSize, so it yields null.
  if (size > 0xFFFFFFFFu) return nullptr;
  ID3DXBuffer* buffer = nullptr;
  if (FAILED(D3DXCreateBuffer(DWORD(size), &buffer))) return nullptr;
  // Skipped for size 0, where the buffer pointer is null.
  if (size) std::memcpy(buffer->GetBufferPointer(), data, size);
  return buffer;
}

ID3DXBuffer* make_text_buffer(std::string_view text) {
  ID3DXBuffer* buffer = nullptr;
  // One extra byte holds the NUL. The buffer starts zero-filled, so the copy leaves the last byte
  // 0; for example, "ab" gives size 3 with bytes a, b, 0.
  if (text.size() >= 0xFFFFFFFFu || FAILED(D3DXCreateBuffer(DWORD(text.size() + 1), &buffer))) return nullptr;
  std::memcpy(buffer->GetBufferPointer(), text.data(), text.size());
  return buffer;
}

}  // namespace platform
