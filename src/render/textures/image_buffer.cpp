/*
 * Holds the size check that every image allocation passes, ImageBuffer's owning and viewing
 * constructors, its moves and counting, its wrapped pixel reads, and views of locked surfaces. An
 * allocating buffer gets zeroed memory only after image_size_allowed accepts its size. Views
 * borrow their memory and never free it. clear is the one place owned pixels are freed, and moves,
 * Release, detach_data and the destructor all go through it.
 */
#include "render/textures/image_buffer.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "platform/d3d9/d3d9.h"

// ---------------------------------------------------------------------------
// 1. Limits
// ---------------------------------------------------------------------------

bool image_size_allowed(ImageSize size, const CPixelFormat* format) {
  // A zero pixel size is refused, so an accepted buffer never has a stride of 0.
  if (!format || format->pixel_size() == 0) return false;
  if (size.width == 0 || size.height == 0) return false;
  if (size.width > kImageMaxSide || size.height > kImageMaxSide) return false;
  // 16384 x 16384 x 4 bytes is 1 GiB. That passes the side check but exceeds the 256 MiB limit, so
  // such a buffer is refused.
  uint64_t bytes = uint64_t{size.width} * size.height * format->pixel_size();
  return bytes <= kImageMaxBytes;
}

// ---------------------------------------------------------------------------
// 2. ImageBuffer
// ---------------------------------------------------------------------------

namespace {

// The coordinate wrapped into [0, extent); extent is not 0.
uint32_t wrap(int64_t value, uint32_t extent) {
  // C++ % keeps the dividend's sign, so the negative case is shifted up: wrap(-1, 10) gives r =
  // -1, then 9, the last column.
  int64_t r = value % extent;
  return static_cast<uint32_t>(r < 0 ? r + extent : r);
}

// floor(value) wrapped into [0, extent); 0 for NaN and infinities. fmod of
// whole numbers is exact, so no value lands on extent itself.
uint32_t wrap_floor(float value, uint32_t extent) {
  double whole = std::floor(static_cast<double>(value));
  // floor keeps NaN and infinities as they are, and fmod of them would not give a usable index, so
  // they map to 0.
  if (!std::isfinite(whole)) return 0;
  double r = std::fmod(whole, static_cast<double>(extent));
  // wrap_floor(-0.5, 8): floor gives -1, fmod gives -1, and adding 8 gives 7.
  if (r < 0) r += extent;
  return static_cast<uint32_t>(r);
}

}  // namespace

ImageBuffer::ImageBuffer(ImageSize size, const CPixelFormat* format) {
  if (!image_size_allowed(size, format)) return;
  uint32_t bytes_per_pixel = format->pixel_size();
  uint32_t stride = bytes_per_pixel * size.width;  // within the limits: no wrap
  // Zero-filled: a stream that ends early, or the fallback image, shows
  // zeros rather than old heap bytes.
  auto* data = static_cast<uint8_t*>(std::calloc(size.height, stride));
  if (!data) return;
  // Members are set only after calloc succeeds, so a refused or failed allocation leaves the
  // default empty buffer.
  m_data = data;
  m_bytes_per_pixel = bytes_per_pixel;
  m_stride = stride;
  m_width = size.width;
  m_height = size.height;
  m_format = format;
  m_owns_data = true;
}

ImageBuffer::ImageBuffer(uint8_t* data, uint32_t stride, ImageSize size, const CPixelFormat* format)
    : m_data(data),
      m_bytes_per_pixel(format ? format->pixel_size() : 0),
      m_stride(stride),
      m_width(size.width),
      m_height(size.height),
      m_format(format),
      m_owns_data(false) {}

ImageBuffer::~ImageBuffer() { clear(); }

ImageBuffer::ImageBuffer(ImageBuffer&& other) noexcept { *this = std::move(other); }

ImageBuffer& ImageBuffer::operator=(ImageBuffer&& other) noexcept {
  // A self-move is skipped because clear would free the very pixels about to be taken.
  if (this == &other) return *this;
  clear();
  m_data = std::exchange(other.m_data, nullptr);
  m_bytes_per_pixel = std::exchange(other.m_bytes_per_pixel, 0);
  m_stride = std::exchange(other.m_stride, 0);
  m_width = std::exchange(other.m_width, 0);
  m_height = std::exchange(other.m_height, 0);
  m_format = std::exchange(other.m_format, nullptr);
  m_owns_data = std::exchange(other.m_owns_data, false);
  return *this;
}

void ImageBuffer::clear() {
  // Only the ownership flag decides, so a view's borrowed pixels are never freed here.
  if (m_owns_data) std::free(m_data);
  m_data = nullptr;
  m_bytes_per_pixel = m_stride = m_width = m_height = 0;
  m_format = nullptr;
  m_owns_data = false;
}

HRESULT ImageBuffer::QueryInterface(REFIID, void** out) {
  if (out) *out = nullptr;
  return 0;
}

LONG ImageBuffer::AddRef() { return ++m_ref; }

LONG ImageBuffer::Release() {
  --m_ref;
  // Dropping below 1 only empties the buffer; the object is not deleted and stays usable as an
  // empty buffer.
  if (m_ref < 1) clear();
  return m_ref;
}

void ImageBuffer::get_pixel(void* out, ImagePoint point) const {
  if (!m_data || m_width == 0 || m_height == 0) return;
  uint32_t x = wrap(point.x, m_width), y = wrap(point.y, m_height);
  std::memcpy(out, m_data + size_t{y} * m_stride + size_t{x} * m_bytes_per_pixel, m_bytes_per_pixel);
}

void ImageBuffer::sample(void* out, ImagePointF point) const {
  if (!m_data || m_width == 0 || m_height == 0) return;
  uint32_t x = wrap_floor(point.x, m_width), y = wrap_floor(point.y, m_height);
  std::memcpy(out, m_data + size_t{y} * m_stride + size_t{x} * m_bytes_per_pixel, m_bytes_per_pixel);
}

uint8_t* ImageBuffer::pixel_address(ImagePoint point) const {
  // Unlike get_pixel and sample there is no wrapping: a negative or too-large coordinate gives
  // null.
  if (!m_data || point.x < 0 || point.y < 0) return nullptr;
  if (static_cast<uint32_t>(point.x) >= m_width || static_cast<uint32_t>(point.y) >= m_height) return nullptr;
  return m_data + size_t(point.y) * m_stride + size_t(point.x) * m_bytes_per_pixel;
}

ImagePixels ImageBuffer::detach_data() {
  // A view yields a null handle, so whoever takes the handle never frees memory the buffer did not
  // allocate.
  ImagePixels pixels(m_owns_data ? m_data : nullptr);
  m_owns_data = false;  // handed over: clear() must not free it
  clear();
  return pixels;
}

// ---------------------------------------------------------------------------
// 3. Views of system-memory surfaces
// ---------------------------------------------------------------------------

bool lock_surface_view(ImageBuffer* out, IDirect3DSurface9* surface) {
  if (!out || !surface) return false;
  D3DLOCKED_RECT locked{};
  // A null rectangle locks the whole surface.
  if (FAILED(surface->LockRect(&locked, nullptr, 0))) return false;
  D3DSURFACE_DESC desc{};
  if (FAILED(surface->GetDesc(&desc))) {
    surface->UnlockRect();
    return false;
  }
  *out = ImageBuffer(static_cast<uint8_t*>(locked.pBits), static_cast<uint32_t>(locked.Pitch),
                     {desc.Width, desc.Height}, pixel_format_for_d3dformat(desc.Format));
  // The view was built from pBits and Pitch while the surface was still locked.
  surface->UnlockRect();
  return true;
}
