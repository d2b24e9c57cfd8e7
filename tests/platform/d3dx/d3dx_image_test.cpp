// D3DX image information and surface loading into system-memory surfaces of
// the recording device, as the texture loader does it: scaling into power-of-
// two surfaces, refused and broken files leaving the surface untouched,
// destination formats, rectangles, colour keys, and a loader thread.
#include "platform/d3dx/d3dx_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/d3d9/d3d9_recording.h"

namespace {

using Bytes = std::vector<uint8_t>;

// put16 writes the low byte first, and put32 writes the low half then the high half, so both
// produce the little-endian fields BMP headers use.
void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}

// A 32-bit top-down BMP whose pixel (x, y) is pixel(x, y) as B, G, R, A.
template <class F>
Bytes bmp32(int width, int height, F pixel) {
  // The bytes are a 14-byte file header (magic, file size, reserved, pixel offset 54) and then a
  // 40-byte info header. For a 2×2 image the file size field is 54+16 = 70.
  Bytes b{'B', 'M'};
  put32(b, 54 + width * height * 4);
  put32(b, 0);
  put32(b, 54);
  put32(b, 40);
  put32(b, uint32_t(width));
  // A negative height marks rows as stored top to bottom, so pixel(x, 0) supplies the first stored
  // row.
  put32(b, uint32_t(-height));
  put16(b, 1);
  put16(b, 32);
  put32(b, 0);
  put32(b, uint32_t(width * height * 4));
  // Compression (0) and image size precede these four zero fields, which are the resolutions and
  // palette counts.
  for (int i = 0; i < 4; ++i) put32(b, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) put32(b, pixel(x, y));
  return b;
}

Bytes uniform_bmp(int width, int height, uint32_t argb) {
  return bmp32(width, height, [&](int, int) { return argb; });
}

class D3DXImage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(platform::create_recording_device(64, 64, &device_), D3D_OK); }
  void TearDown() override {
    for (IDirect3DSurface9* s : surfaces_) s->Release();
    if (device_) device_->Release();
  }
  // surface() creates a system-memory surface that TearDown releases and fills every byte with
  // 0x5A, so a pixel no load touched reads 0x5A5A5A5A.
  IDirect3DSurface9* surface(UINT w, UINT h, D3DFORMAT format = D3DFMT_A8R8G8B8) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(device_->CreateOffscreenPlainSurface(w, h, format, D3DPOOL_SYSTEMMEM, &s, nullptr), D3D_OK);
    if (s) surfaces_.push_back(s);
    fill(s, 0x5A);
    return s;
  }
  // Each row is set across the full pitch, padding included.
  static void fill(IDirect3DSurface9* s, uint8_t value) {
    D3DSURFACE_DESC desc;
    s->GetDesc(&desc);
    D3DLOCKED_RECT r;
    ASSERT_EQ(s->LockRect(&r, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < desc.Height; ++y)
      std::memset(static_cast<uint8_t*>(r.pBits) + y * r.Pitch, value, r.Pitch);
    s->UnlockRect();
  }
  // Pixel (x, y) of a 32-bit surface as 0xAARRGGBB.
  static uint32_t at(IDirect3DSurface9* s, UINT x, UINT y) {
    D3DLOCKED_RECT r;
    EXPECT_EQ(s->LockRect(&r, nullptr, 0), D3D_OK);
    uint32_t v;
    // Reads 4 bytes at x*4 in row y. The 16-bit formats are therefore checked only through the low
    // bits of pixel (0, 0).
    std::memcpy(&v, static_cast<uint8_t*>(r.pBits) + y * r.Pitch + x * 4, 4);
    s->UnlockRect();
    return v;
  }
  // load passes a zeroed palette and, by default, D3DX_DEFAULT filtering, no colour key and whole
  // rectangles.
  static HRESULT load(IDirect3DSurface9* s, const Bytes& file, DWORD filter = D3DX_DEFAULT, D3DCOLOR key = 0,
                      const RECT* dest = nullptr, const RECT* src = nullptr, D3DXIMAGE_INFO* info = nullptr) {
    PALETTEENTRY palette[256] = {};
    return D3DXLoadSurfaceFromFileInMemory(s, palette, dest, file.data(), UINT(file.size()), src, filter, key,
                                           info);
  }

  IDirect3DDevice9* device_ = nullptr;
  std::vector<IDirect3DSurface9*> surfaces_;
};

TEST_F(D3DXImage, InfoGivesTheSourceSize) {
  const Bytes file = uniform_bmp(300, 200, 0xFF102030);
  D3DXIMAGE_INFO info{};
  ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), UINT(file.size()), &info), D3D_OK);
  EXPECT_EQ(info.Width, 300u);
  EXPECT_EQ(info.Height, 200u);
  EXPECT_EQ(info.Depth, 1u);
  EXPECT_EQ(info.MipLevels, 1u);
  EXPECT_EQ(info.ResourceType, D3DRTYPE_TEXTURE);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_BMP);
  // A zero length and null data are invalid calls, while a GIF file is rejected as invalid data.
  EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), 0, &info), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(nullptr, 10, &info), D3DERR_INVALIDCALL);
  const char gif[] = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
  EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(gif, sizeof gif, &info), D3DXERR_INVALIDDATA);
}

TEST_F(D3DXImage, ScalesTheWholeSourceIntoPowerOfTwoSurfaces) {
  // 300 × 200 -> 512 × 256 and 1024 × 1 -> 512 × 1, as the texture loader sizes them.
  IDirect3DSurface9* s = surface(512, 256);
  D3DXIMAGE_INFO info{};
  // info reports the source width of 300, not the surface's 512.
  ASSERT_EQ(load(s, uniform_bmp(300, 200, 0xFF102030), D3DX_DEFAULT, 0, nullptr, nullptr, &info), D3D_OK);
  EXPECT_EQ(info.Width, 300u);
  // The samples include x = 300 and 511, past the source width, which proves the image is
  // stretched over the whole surface.
  for (UINT y : {0u, 100u, 255u})
    for (UINT x : {0u, 300u, 511u}) EXPECT_EQ(at(s, x, y), 0xFF102030u) << x << "," << y;
  IDirect3DSurface9* line = surface(512, 1);
  // 1024 columns shrink to 512, and the black and white halves keep their ends.
  ASSERT_EQ(load(line, bmp32(1024, 1, [](int x, int) { return x < 512 ? 0xFF000000u : 0xFFFFFFFFu; })),
            D3D_OK);
  EXPECT_EQ(at(line, 0, 0), 0xFF000000u);
  EXPECT_EQ(at(line, 511, 0), 0xFFFFFFFFu);
  // Same size: exact copy, alpha kept.
  IDirect3DSurface9* exact = surface(4, 2);
  const Bytes file =
      bmp32(4, 2, [](int x, int y) { return uint32_t(0x80000000u | (y * 4 + x) * 0x010203u); });
  ASSERT_EQ(load(exact, file), D3D_OK);
  for (UINT y = 0; y < 2; ++y)
    for (UINT x = 0; x < 4; ++x) EXPECT_EQ(at(exact, x, y), 0x80000000u | (y * 4 + x) * 0x010203u);
}

TEST_F(D3DXImage, RefusedAndBrokenFilesLeaveTheSurfaceAlone) {
  IDirect3DSurface9* s = surface(8, 8);
  const char gif_text[] =
      "GIF89a\x08\x00\x08\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,"
      "\x00\x00\x00\x00\x08\x00\x08\x00\x00\x02\x02\x84\x01\x00;";
  const Bytes gif(gif_text, gif_text + sizeof gif_text - 1);
  EXPECT_EQ(load(s, gif), D3DXERR_INVALIDDATA);
  const Bytes good = uniform_bmp(8, 8, 0xFFFFFFFF);
  // Cuts at 1, 20 and 54 bytes (headers only) and one byte short of the whole file each fail, and
  // afterwards the surface still reads 0x5A.
  for (size_t n : {size_t(1), size_t(20), size_t(54), good.size() - 1}) {
    const Bytes cut(good.begin(), good.begin() + long(n));
    EXPECT_EQ(load(s, cut), D3DXERR_INVALIDDATA) << n;
  }
  EXPECT_EQ(at(s, 3, 3), 0x5A5A5A5Au);
  EXPECT_EQ(load(nullptr, good), D3DERR_INVALIDCALL);
  EXPECT_EQ(load(s, good, 0x77), D3DERR_INVALIDCALL) << "unknown filter";
  // right = 9 exceeds the 8-pixel width, both as a destination rectangle and as a source
  // rectangle.
  const RECT outside{4, 4, 9, 8};
  EXPECT_EQ(load(s, good, D3DX_DEFAULT, 0, &outside), D3DERR_INVALIDCALL);
  EXPECT_EQ(load(s, good, D3DX_DEFAULT, 0, nullptr, &outside), D3DERR_INVALIDCALL);
  EXPECT_EQ(at(s, 3, 3), 0x5A5A5A5Au);
}

TEST_F(D3DXImage, DestinationFormats) {
  const Bytes file = uniform_bmp(2, 2, 0x80FF8000);  // alpha 0x80, red 255, green 128, blue 0
  struct Case {
    D3DFORMAT format;
    uint32_t value;  // the first pixel's bytes, little-endian
    uint32_t mask;
  };
  // A1R5G5B5 gets alpha bit set, red 31 (0x7C00) and green round(128*31/255) = 16 in bits 5 to 9.
  // A4R4G4B4 gives 0x8F80, which is alpha 8, red F, green 8 and blue 0. X8R8G8B8 reads the alpha
  // byte as FF.
  const Case cases[] = {
      {D3DFMT_A8R8G8B8, 0x80FF8000, 0xFFFFFFFF},
      {D3DFMT_X8R8G8B8, 0xFFFF8000, 0xFFFFFFFF},
      {D3DFMT_R5G6B5, 0xFC00 | 0x0400, 0xFFFF},  // r 31, g round(128*63/255) = 32, b 0
      {D3DFMT_A1R5G5B5, 0x8000 | 0x7C00 | (16 << 5), 0xFFFF},
      {D3DFMT_A4R4G4B4, 0x8F80, 0xFFFF},
  };
  for (const Case& c : cases) {
    IDirect3DSurface9* s = nullptr;
    // A format the device cannot create is reported and skipped, so the remaining cases still run.
    if (device_->CreateOffscreenPlainSurface(2, 2, c.format, D3DPOOL_SYSTEMMEM, &s, nullptr) != D3D_OK) {
      ADD_FAILURE() << "no surface of format " << c.format;
      continue;
    }
    surfaces_.push_back(s);
    ASSERT_EQ(load(s, file), D3D_OK) << c.format;
    EXPECT_EQ(at(s, 0, 0) & c.mask, c.value) << c.format;
  }
}

TEST_F(D3DXImage, RectanglesColourKeyAndFilters) {
  // 4 × 4 source: left half red, right half blue.
  const Bytes file = bmp32(4, 4, [](int x, int) { return x < 2 ? 0xFFFF0000u : 0xFF0000FFu; });
  // The right half (the blue part) into the destination's middle.
  IDirect3DSurface9* s = surface(8, 8);
  // Source columns 2 and 3 (all blue) are stretched from 2×4 into the 4×4 area from (2,2) to
  // (6,6). Right and bottom are exclusive, so (6, 2) is outside.
  const RECT src{2, 0, 4, 4}, dest{2, 2, 6, 6};
  ASSERT_EQ(load(s, file, D3DX_FILTER_POINT, 0, &dest, &src), D3D_OK);
  EXPECT_EQ(at(s, 2, 2), 0xFF0000FFu);
  EXPECT_EQ(at(s, 5, 5), 0xFF0000FFu);
  EXPECT_EQ(at(s, 1, 1), 0x5A5A5A5Au) << "outside the destination rectangle";
  EXPECT_EQ(at(s, 6, 2), 0x5A5A5A5Au);
  // The colour key turns red transparent black.
  IDirect3DSurface9* keyed = surface(4, 4);
  // The key matches the red half exactly, and those pixels become 0.
  ASSERT_EQ(load(keyed, file, D3DX_DEFAULT, 0xFFFF0000), D3D_OK);
  EXPECT_EQ(at(keyed, 0, 0), 0u);
  EXPECT_EQ(at(keyed, 3, 0), 0xFF0000FFu);
  // Filter NONE does not scale: the image sits top-left, the rest is clear.
  IDirect3DSurface9* big = surface(8, 8);
  // The 4×4 image is copied unscaled. (4, 4) reads 0 rather than 0x5A, so the rest of the surface
  // is cleared.
  ASSERT_EQ(load(big, file, D3DX_FILTER_NONE), D3D_OK);
  EXPECT_EQ(at(big, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(at(big, 3, 3), 0xFF0000FFu);
  EXPECT_EQ(at(big, 4, 4), 0u);
  // Point sampling doubles pixels without blending; the default filter blends
  // at the red-blue edge.
  ASSERT_EQ(load(big, file, D3DX_FILTER_POINT), D3D_OK);
  // Going from 4 to 8 columns, destination x = 3 samples source x = 1 (red) and x = 4 samples
  // source x = 2 (blue).
  EXPECT_EQ(at(big, 3, 0), 0xFFFF0000u);
  EXPECT_EQ(at(big, 4, 0), 0xFF0000FFu);
  ASSERT_EQ(load(big, file), D3D_OK);
  // The default filter leaves both the red and the blue channel above zero at the edge pixel.
  const uint32_t edge = at(big, 3, 0);
  EXPECT_GT((edge >> 16) & 0xFF, 0u);
  EXPECT_GT(edge & 0xFF, 0u);
}

TEST_F(D3DXImage, LoadsOnALoaderThread) {
  // The loader thread creates its own system-memory surface and fills it.
  const Bytes file = uniform_bmp(20, 10, 0xFF445566);
  HRESULT result = E_FAIL;
  uint32_t first = 0;
  // All surface work runs on the thread, and join() happens before result and first are checked.
  std::thread loader([&] {
    IDirect3DSurface9* s = nullptr;
    if (device_->CreateOffscreenPlainSurface(32, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr) !=
        D3D_OK)
      return;
    D3DXIMAGE_INFO info;
    if (D3DXGetImageInfoFromFileInMemory(file.data(), UINT(file.size()), &info) == D3D_OK)
      result = load(s, file);
    // (31, 15) is the far corner of the 32×16 surface, which the 20×10 image reaches only when
    // scaled over the whole surface.
    first = at(s, 31, 15);
    s->Release();
  });
  loader.join();
  EXPECT_EQ(result, D3D_OK);
  EXPECT_EQ(first, 0xFF445566u);
}

}  // namespace
