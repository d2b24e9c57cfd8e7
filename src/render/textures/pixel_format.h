// Pixel-format descriptors: what one pixel of an image is made of (channel
// count and type, bytes per pixel) and which Direct3D format a texture of
// such pixels takes.
//
// The thirteen descriptors are constant objects; images keep a pointer to
// one and callers compare those pointers:
//
//   if (image.format() == &pixel_format_argb8) ...
//   const CPixelFormat* f = pixel_format_for_d3dformat(desc.Format);  // may be null
//
// Descriptors hold no state and may be read from any thread.
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9_types.h"

// Channel type codes.
namespace channel_type {
constexpr uint32_t kFloat32 = 1;    // 32-bit float
constexpr uint32_t kPacked16 = 2;   // a channel of a packed 16-bit pixel
constexpr uint32_t kUint32 = 33;    // unsigned 32-bit integer
constexpr uint32_t kUint8 = 54;     // unsigned 8-bit
constexpr uint32_t kUint16 = 55;    // unsigned 16-bit
constexpr uint32_t kValue64 = 128;  // a 64-bit value
}  // namespace channel_type

class CPixelFormat {
 public:
  virtual uint32_t channel_count() const = 0;
  // The same type for every channel.
  virtual uint32_t channel_type(uint32_t channel) const = 0;
  // Always -1: no descriptor names its channels' positions.
  virtual int32_t channel_index(uint32_t channel) const = 0;
  virtual uint32_t pixel_size() const = 0;
  // The format of a texture made from such pixels for usages 1 to 3;
  // D3DFMT_UNKNOWN (0) for any other usage.
  virtual D3DFORMAT d3d_format(uint32_t usage) const = 0;

 protected:
  constexpr CPixelFormat() = default;
  ~CPixelFormat() = default;
};

// One class per descriptor, without state.
template <uint32_t Channels, uint32_t Type, uint32_t Size, D3DFORMAT Format>
class TPixelFormat final : public CPixelFormat {
 public:
  constexpr TPixelFormat() = default;
  uint32_t channel_count() const override { return Channels; }
  uint32_t channel_type(uint32_t) const override { return Type; }
  int32_t channel_index(uint32_t) const override { return -1; }
  uint32_t pixel_size() const override { return Size; }
  D3DFORMAT d3d_format(uint32_t usage) const override {
    return usage >= 1 && usage <= 3 ? Format : D3DFMT_UNKNOWN;
  }
};

// rgb32f names D3DFMT_R8G8B8 and r5g6b5 reports four channels like the
// other packed formats; nothing selects either descriptor, so they keep the
// values they have always had.
inline constexpr TPixelFormat<3, channel_type::kUint8, 3, D3DFMT_R8G8B8> pixel_format_rgb8{};
inline constexpr TPixelFormat<3, channel_type::kFloat32, 12, D3DFMT_R8G8B8> pixel_format_rgb32f{};
inline constexpr TPixelFormat<4, channel_type::kUint8, 4, D3DFMT_A8R8G8B8> pixel_format_argb8{};
inline constexpr TPixelFormat<4, channel_type::kFloat32, 16, D3DFMT_A32B32G32R32F> pixel_format_argb32f{};
inline constexpr TPixelFormat<1, channel_type::kUint8, 1, D3DFMT_P8> pixel_format_index8{};
inline constexpr TPixelFormat<1, channel_type::kFloat32, 4, D3DFMT_R32F> pixel_format_r32f{};
inline constexpr TPixelFormat<1, channel_type::kValue64, 8, D3DFMT_UNKNOWN> pixel_format_value64{};
inline constexpr TPixelFormat<1, channel_type::kUint8, 1, D3DFMT_L8> pixel_format_l8{};
inline constexpr TPixelFormat<1, channel_type::kUint16, 2, D3DFMT_L16> pixel_format_l16{};
inline constexpr TPixelFormat<1, channel_type::kUint32, 4, D3DFMT_UNKNOWN> pixel_format_u32{};
inline constexpr TPixelFormat<4, channel_type::kPacked16, 2, D3DFMT_A4R4G4B4> pixel_format_argb4{};
inline constexpr TPixelFormat<4, channel_type::kPacked16, 2, D3DFMT_R5G6B5> pixel_format_r5g6b5{};
inline constexpr TPixelFormat<4, channel_type::kPacked16, 2, D3DFMT_A1R5G5B5> pixel_format_a1rgb5{};

// The descriptor whose pixels a surface of this format holds, or null.
// X8R8G8B8 reads as argb8 (its fourth byte is there, merely unused).
const CPixelFormat* pixel_format_for_d3dformat(D3DFORMAT format);
