// D3DX image calls.
//
// Sections: pixel packing per destination format; image information;
// surface loading; cube textures from cube-map DDS files.
#include "platform/d3dx/d3dx_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/win32/debug_output.h"
#include "platform/image/image_dds.h"
#include "platform/image/image_decoder.h"

namespace {

// ---------------------------------------------------------------------------
// Pixel packing: one B, G, R, A pixel into the destination format's bytes.

using Packer = void (*)(const uint8_t* bgra, uint8_t* out);

// Rescales an 8-bit channel to n bits, rounding to nearest: for n = 5, 255 gives (255·31 + 127) /
// 255 = 31, 128 gives 4095 / 255 = 16, and 0 gives 0.
uint32_t bits(uint8_t v, int n) { return (uint32_t(v) * ((1u << n) - 1) + 127) / 255; }

// Writes a 16-bit pixel low byte first, the order the packed 16-bit formats are read in memory.
void put16(uint8_t* out, uint32_t v) {
  out[0] = uint8_t(v);
  out[1] = uint8_t(v >> 8);
}

// The input is in B, G, R order, so p[2] is red; the Rec. 709 weights sum to 1, so a grey pixel
// such as 200, 200, 200 keeps the value 200.
uint8_t luminance(const uint8_t* p) {
  return uint8_t(std::lround(0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0]));
}

// A destination format, its bytes per pixel and the packer that writes one pixel of it.
struct FormatInfo {
  D3DFORMAT format;
  UINT bytes;
  Packer pack;
};

// Every packer reads one pixel as B, G, R, A. A8R8G8B8 is already that byte order, so it is a
// plain copy, while the A8B8G8R8 forms swap red and blue. Surfaces and cube textures of formats
// not listed here are refused.
const FormatInfo kFormats[] = {
    {D3DFMT_A8R8G8B8, 4, [](const uint8_t* p, uint8_t* o) { std::memcpy(o, p, 4); }},
    {D3DFMT_X8R8G8B8, 4,
     [](const uint8_t* p, uint8_t* o) { o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = 255; }},
    {D3DFMT_A8B8G8R8, 4,
     [](const uint8_t* p, uint8_t* o) { o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = p[3]; }},
    {D3DFMT_X8B8G8R8, 4,
     [](const uint8_t* p, uint8_t* o) { o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = 255; }},
    {D3DFMT_R5G6B5, 2,
     [](const uint8_t* p, uint8_t* o) {
       // Red takes bits 11 to 15, green 5 to 10 and blue 0 to 4, so pure red (B 0, G 0, R 255)
       // packs to 31 << 11 = 0xF800.
       put16(o, bits(p[2], 5) << 11 | bits(p[1], 6) << 5 | bits(p[0], 5));
     }},
    {D3DFMT_X1R5G5B5, 2,
     [](const uint8_t* p, uint8_t* o) {
       // The unused top bit is written as 1.
       put16(o, 0x8000 | bits(p[2], 5) << 10 | bits(p[1], 5) << 5 | bits(p[0], 5));
     }},
    {D3DFMT_A1R5G5B5, 2,
     [](const uint8_t* p, uint8_t* o) {
       // The one alpha bit is set when alpha is at least 128, so alpha 127 becomes fully
       // transparent.
       put16(o, (p[3] >= 128 ? 0x8000u : 0u) | bits(p[2], 5) << 10 | bits(p[1], 5) << 5 | bits(p[0], 5));
     }},
    {D3DFMT_A4R4G4B4, 2,
     [](const uint8_t* p, uint8_t* o) {
       // Alpha 255 gives 15 << 12 = 0xF000, and alpha 0 leaves those bits clear.
       put16(o, bits(p[3], 4) << 12 | bits(p[2], 4) << 8 | bits(p[1], 4) << 4 | bits(p[0], 4));
     }},
    {D3DFMT_X4R4G4B4, 2,
     [](const uint8_t* p, uint8_t* o) {
       put16(o, 0xF000 | bits(p[2], 4) << 8 | bits(p[1], 4) << 4 | bits(p[0], 4));
     }},
    {D3DFMT_A8, 1, [](const uint8_t* p, uint8_t* o) { o[0] = p[3]; }},
    {D3DFMT_L8, 1, [](const uint8_t* p, uint8_t* o) { o[0] = luminance(p); }},
    {D3DFMT_A8L8, 2, [](const uint8_t* p, uint8_t* o) { o[0] = luminance(p), o[1] = p[3]; }},
};

// A linear search of the table; nullptr tells callers the format cannot be written.
const FormatInfo* format_info(D3DFORMAT format) {
  for (const FormatInfo& f : kFormats)
    if (f.format == format) return &f;
  return nullptr;
}

// Sends the message to the debugger and hands back the result unchanged, so a failure path reports
// and returns in one statement.
HRESULT report(HRESULT result, const std::string& text) {
  OutputDebugStringA(("D3DX: " + text + "\n").c_str());
  return result;
}

// Copies the parsed header fields, casting the platform's numeric codes to the D3DX enum types.
void fill_info(const platform::ImageFileInfo& in, D3DXIMAGE_INFO* out) {
  out->Width = in.width;
  out->Height = in.height;
  out->Depth = in.depth;
  out->MipLevels = in.mip_levels;
  out->Format = static_cast<D3DFORMAT>(in.d3d_format);
  out->ResourceType = static_cast<D3DRESOURCETYPE>(in.resource_type);
  out->ImageFileFormat = static_cast<D3DXIMAGE_FILEFORMAT>(in.file_format);
}

// Right and bottom are exclusive, and the rectangle must be non-empty: {0, 0, 4, 4} fits a 4 × 4
// image, while {2, 0, 2, 4} does not because left equals right.
bool rect_inside(const RECT& r, UINT width, UINT height) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && UINT(r.right) <= width &&
         UINT(r.bottom) <= height;
}

// The sampling of a filter argument (D3DX_DEFAULT: triangle); 0 when the
// argument names no sampling.
DWORD sampling_of(DWORD filter) {
  // The low byte holds the sampling kind; the flag bits above it are ignored here.
  const DWORD sampling = filter == D3DX_DEFAULT ? D3DX_FILTER_TRIANGLE : (filter & 0xFF);
  // D3DX_FILTER_NONE is above zero, so 0 never names a valid sampling and can serve as the failure
  // value.
  return sampling >= D3DX_FILTER_NONE && sampling <= D3DX_FILTER_BOX ? sampling : 0;
}

// POINT and NONE both map to point sampling, LINEAR to linear, and TRIANGLE and BOX both to
// triangle.
platform::ScaleFilter scale_filter_of(DWORD sampling) {
  return sampling == D3DX_FILTER_POINT || sampling == D3DX_FILTER_NONE ? platform::ScaleFilter::point
         : sampling == D3DX_FILTER_LINEAR                               ? platform::ScaleFilter::linear
                                                                        : platform::ScaleFilter::triangle;
}

// The pixel count is the byte count divided by 4, one B, G, R, A pixel per four bytes.
void apply_colour_key(platform::BgraImage& image, D3DCOLOR colour_key) {
  platform::apply_colour_key(image.pixels.data(), image.pixels.size() / 4, colour_key);
}

}  // namespace

// ---------------------------------------------------------------------------
// Image information.

HRESULT D3DXGetImageInfoFromFileInMemory(LPCVOID data, UINT size, D3DXIMAGE_INFO* info) {
  // Null or empty input, or a null output, is rejected before the header is read.
  if (!data || size == 0 || !info) return D3DERR_INVALIDCALL;
  platform::ImageFileInfo file;
  std::string error;
  if (!platform::read_image_info(data, size, &file, &error)) return report(D3DXERR_INVALIDDATA, error);
  fill_info(file, info);
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Surface loading.

HRESULT D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9* dest_surface, const PALETTEENTRY*,
                                        const RECT* dest_rect, LPCVOID src_data, UINT src_size,
                                        const RECT* src_rect, DWORD filter, D3DCOLOR colour_key,
                                        D3DXIMAGE_INFO* src_info) {
  if (!dest_surface || !src_data || src_size == 0) return D3DERR_INVALIDCALL;
  // This check is the same as in sampling_of, but it reports the filter value that was passed in.
  const DWORD sampling = filter == D3DX_DEFAULT ? D3DX_FILTER_TRIANGLE : (filter & 0xFF);
  if (sampling < D3DX_FILTER_NONE || sampling > D3DX_FILTER_BOX)
    return report(D3DERR_INVALIDCALL, "unknown filter " + std::to_string(filter));

  D3DSURFACE_DESC desc{};
  // The destination's format decides the packer, so a surface whose format cannot be packed is
  // refused before any decoding.
  if (FAILED(dest_surface->GetDesc(&desc))) return D3DERR_INVALIDCALL;
  const FormatInfo* format = format_info(desc.Format);
  if (!format)
    return report(D3DERR_INVALIDCALL, "cannot write surfaces of format " + std::to_string(desc.Format));
  // With no dest_rect, the whole surface is written.
  const RECT whole_dest{0, 0, LONG(desc.Width), LONG(desc.Height)};
  const RECT dest = dest_rect ? *dest_rect : whole_dest;
  if (!rect_inside(dest, desc.Width, desc.Height))
    return report(D3DERR_INVALIDCALL, "destination rectangle outside the surface");

  // The source is scaled to the destination rectangle's size, and the write loop below expects
  // exactly width × height pixels.
  const UINT width = UINT(dest.right - dest.left), height = UINT(dest.bottom - dest.top);
  std::string error;
  platform::ImageFileInfo file;
  // The header is parsed here as well so that src_info can be filled after a successful write.
  if (!platform::read_image_info(src_data, src_size, &file, &error)) return report(D3DXERR_INVALIDDATA, error);
  platform::BgraImage scaled;
  // Only this path receives colour_key through the decoder call; the other path keys the decoded
  // image itself.
  if (!src_rect && sampling != D3DX_FILTER_NONE) {
    // The whole image to the destination's size: a PNG, JPEG or HDR file
    // goes row by row into the scaler and is never held whole.
    if (!platform::decode_scaled_image(src_data, src_size, width, height, scale_filter_of(sampling), colour_key,
                                       &scaled, &error))
      return report(D3DXERR_INVALIDDATA, error);
  } else {
    // A source rectangle or FILTER_NONE needs the whole decoded image in memory.
    platform::BgraImage image;
    if (!platform::decode_image(src_data, src_size, &image, &error)) return report(D3DXERR_INVALIDDATA, error);
    if (src_rect) {
      if (!rect_inside(*src_rect, image.width, image.height))
        return report(D3DERR_INVALIDCALL, "source rectangle outside the image");
      // Rows are copied one at a time: with src_rect {1, 2, 3, 4} on a 10-wide image, the first
      // row starts at byte (2·10 + 1)·4 = 84.
      platform::BgraImage cropped;
      cropped.width = UINT(src_rect->right - src_rect->left);
      cropped.height = UINT(src_rect->bottom - src_rect->top);
      cropped.pixels.resize(size_t(cropped.width) * cropped.height * 4);
      for (UINT y = 0; y < cropped.height; ++y)
        std::memcpy(cropped.pixels.data() + size_t(y) * cropped.width * 4,
                    image.pixels.data() +
                        (size_t(src_rect->top + LONG(y)) * image.width + size_t(src_rect->left)) * 4,
                    size_t(cropped.width) * 4);
      image = std::move(cropped);
    }
    // Keying happens after cropping and before scaling, so the filter blends keyed pixels with
    // their neighbours.
    apply_colour_key(image, colour_key);
    // With no sampling, only the top-left overlap is copied and the rest stays zero: an 8 × 8
    // image into a 4 × 4 rectangle keeps just its top-left 4 × 4.
    if (sampling == D3DX_FILTER_NONE) {
      scaled.width = width;
      scaled.height = height;
      scaled.pixels.assign(size_t(width) * height * 4, 0);
      for (UINT y = 0; y < std::min(height, image.height); ++y)
        std::memcpy(scaled.pixels.data() + size_t(y) * width * 4, image.pixels.data() + size_t(y) * image.width * 4,
                    size_t(std::min(width, image.width)) * 4);
    } else {
      platform::scale_image(image, width, height, &scaled, scale_filter_of(sampling));
    }
  }

  D3DLOCKED_RECT locked{};
  // When a rectangle is locked, pBits points at that rectangle's corner, so the loop indexes from
  // 0.
  if (FAILED(dest_surface->LockRect(&locked, dest_rect ? &dest : nullptr, 0)) || !locked.pBits)
    return report(D3DERR_INVALIDCALL, "the destination surface cannot be locked");
  // Rows advance by Pitch, which may be larger than width times the pixel size.
  for (UINT y = 0; y < height; ++y) {
    uint8_t* row = static_cast<uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch);
    const uint8_t* src = scaled.pixels.data() + size_t(y) * width * 4;
    for (UINT x = 0; x < width; ++x) format->pack(src + size_t(x) * 4, row + size_t(x) * format->bytes);
  }
  dest_surface->UnlockRect();
  if (src_info) fill_info(file, src_info);
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Cube textures.

HRESULT D3DXCreateCubeTextureFromFileInMemoryEx(IDirect3DDevice9* device, LPCVOID src_data, UINT src_size,
                                                UINT edge, UINT levels, DWORD usage, D3DFORMAT format,
                                                D3DPOOL pool, DWORD filter, DWORD mip_filter,
                                                D3DCOLOR colour_key, D3DXIMAGE_INFO* src_info, PALETTEENTRY*,
                                                IDirect3DCubeTexture9** texture) {
  // The output is cleared first, so every failure after this point leaves *texture null.
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (!device || !src_data || src_size == 0) return D3DERR_INVALIDCALL;
  // Level 0 uses filter and the lower levels use mip_filter, so both must be valid.
  const DWORD sampling = sampling_of(filter);
  const DWORD mip_sampling = sampling_of(mip_filter);
  if (!sampling || !mip_sampling) return report(D3DERR_INVALIDCALL, "unknown filter");
  // With no format given, A8R8G8B8 is used.
  if (format == D3DFMT_UNKNOWN || static_cast<DWORD>(format) == D3DX_DEFAULT) format = D3DFMT_A8R8G8B8;
  const FormatInfo* packing = format_info(format);
  if (!packing) return report(D3DERR_INVALIDCALL, "cannot write cube textures of format " + std::to_string(format));

  // The whole file is checked before anything is made for it.
  platform::ImageFileInfo file;
  std::string error;
  if (!platform::read_image_info(src_data, src_size, &file, &error)) return report(D3DXERR_INVALIDDATA, error);
  uint32_t face_edge = 0;
  if (file.file_format != platform::ImageFileFormat::dds)
    return report(D3DXERR_INVALIDDATA, "a cube texture needs a cube-map DDS file");
  // The face edge length comes from the DDS file; only a cube-map DDS passes this check.
  if (!platform::check_dds_cube(src_data, src_size, &face_edge, &error)) return report(D3DXERR_INVALIDDATA, error);
  // An edge of 0 or D3DX_DEFAULT takes the file's edge length, and a default level count becomes
  // 0, which CreateCubeTexture treats as a full mip chain.
  if (edge == 0 || edge == D3DX_DEFAULT) edge = face_edge;
  if (levels == D3DX_DEFAULT) levels = 0;

  IDirect3DCubeTexture9* cube = nullptr;
  HRESULT hr = device->CreateCubeTexture(edge, levels, usage, format, pool, &cube, nullptr);
  if (FAILED(hr)) return hr;
  // Lockable cubes are written in place; default-pool ones through a
  // system-memory copy and UpdateSurface, face level by face level.
  IDirect3DCubeTexture9* target = cube;
  // Default-pool textures cannot be locked unless they are dynamic.
  const bool lockable = pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
  if (!lockable) {
    // The staging copy is created with the cube's actual level count, so both have the same
    // levels.
    hr = device->CreateCubeTexture(edge, cube->GetLevelCount(), 0, format, D3DPOOL_SYSTEMMEM, &target, nullptr);
    if (FAILED(hr)) {
      cube->Release();
      return hr;
    }
  }
  const UINT level_count = target->GetLevelCount();
  // hr carries the first failure out of both loops, and the loops stop there.
  for (UINT face = 0; face < 6 && SUCCEEDED(hr); ++face) {
    platform::BgraImage image;
    if (!platform::decode_dds_face(src_data, src_size, face, &image, &error)) {
      hr = report(D3DXERR_INVALIDDATA, error);
      break;
    }
    apply_colour_key(image, colour_key);
    for (UINT level = 0; level < level_count && SUCCEEDED(hr); ++level) {
      // Each level halves the edge, never below 1: edge 256 at level 3 gives 32, and edge 4 at
      // level 5 gives 1.
      const UINT side = std::max(1u, edge >> level);
      platform::BgraImage scaled;
      // Every level is scaled from the full decoded face, not from the level above it.
      platform::scale_image(image, side, side, &scaled, scale_filter_of(level == 0 ? sampling : mip_sampling));
      D3DLOCKED_RECT locked{};
      // The loop index is cast directly to the face value, since D3DCUBEMAP_FACES runs from 0 to
      // 5.
      const auto which = static_cast<D3DCUBEMAP_FACES>(face);
      if (FAILED(target->LockRect(which, level, &locked, nullptr, 0)) || !locked.pBits) {
        hr = report(D3DERR_INVALIDCALL, "a cube face cannot be locked");
        break;
      }
      for (UINT y = 0; y < side; ++y) {
        uint8_t* row = static_cast<uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch);
        const uint8_t* src = scaled.pixels.data() + size_t(y) * side * 4;
        for (UINT x = 0; x < side; ++x) packing->pack(src + size_t(x) * 4, row + size_t(x) * packing->bytes);
      }
      target->UnlockRect(which, level);
      // For a staging copy, each face level is copied to the default-pool cube as soon as it is
      // written.
      if (target != cube) {
        IDirect3DSurface9* from = nullptr;
        IDirect3DSurface9* to = nullptr;
        target->GetCubeMapSurface(which, level, &from);
        cube->GetCubeMapSurface(which, level, &to);
        // If either surface could not be obtained, the call fails with D3DERR_INVALIDCALL instead
        // of UpdateSurface being called.
        hr = from && to ? device->UpdateSurface(from, nullptr, to, nullptr) : D3DERR_INVALIDCALL;
        if (from) from->Release();
        if (to) to->Release();
      }
    }
  }
  // The staging cube is released whether the copy succeeded or failed.
  if (target != cube) target->Release();
  // On failure the cube is released, and *texture stays null.
  if (FAILED(hr)) {
    cube->Release();
    return hr;
  }
  if (src_info) fill_info(file, src_info);
  *texture = cube;
  return D3D_OK;
}
