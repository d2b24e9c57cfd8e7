// ImageBuffer: a block of pixels with a row stride, a size and a pixel
// format, through which every image of the rendering core is read and
// written. Pixel (x, y) starts at data + y * stride + x * bytes per pixel;
// rows run top to bottom.
//
// A buffer either owns its pixels (the allocating constructor) or is a view
// of someone else's (the view constructor, lock_surface_view). Buffers are
// move-only, so exactly one buffer ever owns a block of pixels:
//
//   ImageBuffer image({64, 64}, &pixel_format_argb8);   // zero-filled
//   if (image.empty()) ...                               // refused or out of memory
//   texture_image = std::move(image);                    // image is empty now
//
//   ImageBuffer view;
//   if (lock_surface_view(&view, system_memory_surface)) ...
//
// Sections:
//   1. Limits shared by every image decoder
//   2. ImageBuffer
//   3. Views of system-memory surfaces
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/windows_types.h"
#include "render/textures/pixel_format.h"

struct IDirect3DSurface9;

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

struct ImagePoint {
  int32_t x = 0;
  int32_t y = 0;
};

struct ImagePointF {
  float x = 0;
  float y = 0;
};

// ---------------------------------------------------------------------------
// 1. Limits
// ---------------------------------------------------------------------------

// Sizes come from files and the network: every allocation of an image goes
// through these, computed in 64 bits.
constexpr uint32_t kImageMaxSide = 16384;
constexpr uint64_t kImageMaxBytes = 256ull << 20;

// Whether an image of this size and format may be allocated: both sides 1
// to kImageMaxSide, a format, and at most kImageMaxBytes of pixels.
bool image_size_allowed(ImageSize size, const CPixelFormat* format);

// ---------------------------------------------------------------------------
// 2. ImageBuffer
// ---------------------------------------------------------------------------

// Frees pixels that an ImageBuffer allocated.
struct ImagePixelsFree {
  void operator()(uint8_t* pixels) const { std::free(pixels); }
};
using ImagePixels = std::unique_ptr<uint8_t[], ImagePixelsFree>;

class ImageBuffer {
 public:
  // Empty: no pixels, size 0 x 0, no format.
  ImageBuffer() = default;
  // Allocating: stride = bytes per pixel x width, every byte 0. A size or
  // format that image_size_allowed refuses, or a failed allocation, gives an
  // empty buffer.
  ImageBuffer(ImageSize size, const CPixelFormat* format);
  // View: shows pixels owned elsewhere and never frees them. A null format
  // gives 0 bytes per pixel.
  ImageBuffer(uint8_t* data, uint32_t stride, ImageSize size, const CPixelFormat* format);
  ~ImageBuffer();

  ImageBuffer(const ImageBuffer&) = delete;
  ImageBuffer& operator=(const ImageBuffer&) = delete;
  // The donor is left empty. The reference count belongs to the object and
  // is not moved.
  ImageBuffer(ImageBuffer&& other) noexcept;
  ImageBuffer& operator=(ImageBuffer&& other) noexcept;

  // The counted interface, in COM order. Nothing is found by a query (null,
  // result 0). The count starts at 0; Release below 1 frees owned pixels and
  // leaves the buffer empty (the object itself stays).
  HRESULT QueryInterface(REFIID riid, void** out);
  LONG AddRef();
  LONG Release();

  bool empty() const { return m_data == nullptr; }
  uint8_t* data() const { return m_data; }
  uint32_t bytes_per_pixel() const { return m_bytes_per_pixel; }
  uint32_t stride() const { return m_stride; }
  uint32_t width() const { return m_width; }
  uint32_t height() const { return m_height; }
  ImageSize size() const { return {m_width, m_height}; }
  const CPixelFormat* format() const { return m_format; }
  bool owns_data() const { return m_owns_data; }
  // Bytes from the first pixel to the end of the last row.
  size_t byte_size() const { return static_cast<size_t>(m_height) * m_stride; }

  // Copies the bytes of pixel (x, y) to out. Each coordinate wraps into
  // the image, as the device's default texture addressing does, so texture
  // readers given points from meshes and documents never leave the pixels.
  // An empty buffer leaves out untouched.
  void get_pixel(void* out, ImagePoint point) const;
  // The pixel at floor(x), floor(y), wrapped as get_pixel wraps: -0.5 reads
  // the last column, width reads column 0. A NaN or infinite coordinate
  // reads 0 on that axis.
  void sample(void* out, ImagePointF point) const;
  // The first byte of pixel (x, y); null outside the image or when empty.
  uint8_t* pixel_address(ImagePoint point) const;
  // Hands the pixels over and leaves the buffer empty. The handle holds
  // them only when the buffer owned them (a view gives a null handle).
  ImagePixels detach_data();

 private:
  void clear();

  LONG m_ref = 0;
  uint8_t* m_data = nullptr;
  uint32_t m_bytes_per_pixel = 0;
  uint32_t m_stride = 0;
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  const CPixelFormat* m_format = nullptr;
  bool m_owns_data = false;
};

// ---------------------------------------------------------------------------
// 3. Views of system-memory surfaces
// ---------------------------------------------------------------------------

// Makes out a view of the whole surface: data and stride are the locked
// bits and pitch, size and format from the surface description (a format
// pixel_format_for_d3dformat does not know gives no format and 0 bytes per
// pixel). The surface is unlocked again before the call returns; the view
// stays valid because system-memory surfaces keep their storage after
// UnlockRect, so make it of such surfaces only. Without a surface, or when
// the lock or the description fails, out is left unchanged and the answer
// is false. Safe on any thread that may lock the surface.
bool lock_surface_view(ImageBuffer* out, IDirect3DSurface9* surface);
