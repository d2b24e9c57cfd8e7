/*
 * Gives tests a Direct3D 9 device on the OpenGL backend with a small windowed back buffer, reads
 * that buffer back as 32-bit words, and checks single pixels within a per-channel tolerance.
 * create makes the device, and the destructor releases it. pixel_near and rgb_near share one
 * comparison. On a mismatch it writes the picture as a PNG under d3d_failures and puts that path
 * in the failure message.
 */
#include "support/d3d_test_device.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace halvren_test {

std::unique_ptr<D3DTestDevice> D3DTestDevice::create(UINT width, UINT height, std::string* error) {
  IDirect3D9* d3d = platform::create_direct3d9(platform::D3D9BackendKind::opengl);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.Flags = D3DPRESENTFLAG_DEVICECLIP;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  // Made before CreateDevice so the device is written straight into it; on failure the unique_ptr
  // deletes the object as null is returned.
  std::unique_ptr<D3DTestDevice> t(new D3DTestDevice);
  HRESULT hr =
      d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                        D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &pp, &t->device_);
  d3d->Release();
  if (hr != D3D_OK) {
    if (error) *error = "CreateDevice failed (is SDL_VIDEODRIVER=offscreen set?)";
    return nullptr;
  }
  return t;
}

D3DTestDevice::~D3DTestDevice() {
  if (device_) device_->Release();
}

// Any failing step leaves the image as far as it got: empty when the back buffer, the
// system-memory copy or GetRenderTargetData fails. The render target is copied into system memory
// first so that it can be locked.
D3DImage D3DTestDevice::read_back() const {
  D3DImage image;
  IDirect3DSurface9* back = nullptr;
  if (device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) != D3D_OK) return image;
  D3DSURFACE_DESC desc{};
  back->GetDesc(&desc);
  IDirect3DSurface9* copy = nullptr;
  if (device_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                           nullptr) == D3D_OK) {
    if (device_->GetRenderTargetData(back, copy) == D3D_OK) {
      D3DLOCKED_RECT lr{};
      copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
      image.width = desc.Width;
      image.height = desc.Height;
      image.pixels.resize(static_cast<size_t>(desc.Width) * desc.Height);
      // Copied row by row because the locked Pitch may be wider than Width * 4 bytes. Four bytes a
      // pixel matches the X8R8G8B8 format create asks for.
      for (UINT y = 0; y < desc.Height; ++y) {
        std::memcpy(&image.pixels[static_cast<size_t>(y) * desc.Width],
                    static_cast<const BYTE*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch, desc.Width * 4u);
      }
      copy->UnlockRect();
    }
    copy->Release();
  }
  back->Release();
  return image;
}

std::string dump_png(const D3DImage& image, const std::string& suffix) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The name is "Suite.Test", with slashes made underscores so that it names one file; it is "d3d"
  // outside a test. Any suffix follows a dash.
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "d3d";
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  if (!suffix.empty()) name += "-" + suffix;
  mkdir("d3d_failures", 0755);
  const std::string path = "d3d_failures/" + name + ".png";
  // PNG wants R, G, B, A bytes; our words are 0xAARRGGBB (bytes B, G, R, A).
  std::vector<unsigned char> rgba(image.pixels.size() * 4);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const uint32_t p = image.pixels[i];
    rgba[4 * i + 0] = static_cast<unsigned char>(p >> 16);
    rgba[4 * i + 1] = static_cast<unsigned char>(p >> 8);
    rgba[4 * i + 2] = static_cast<unsigned char>(p);
    // Alpha is written as 255 whatever the top byte holds, so the PNG is opaque.
    rgba[4 * i + 3] = 255;
  }
  stbi_write_png(path.c_str(), static_cast<int>(image.width), static_cast<int>(image.height), 4, rgba.data(),
                 static_cast<int>(image.width * 4));
  return path;
}

namespace {
::testing::AssertionResult compare(const D3DImage& image, int x, int y, uint32_t expected, int tolerance,
                                   uint32_t channel_mask) {
  // Checked before at(), so no read falls outside pixels; negative values are caught before the
  // unsigned casts.
  if (x < 0 || y < 0 || static_cast<UINT>(x) >= image.width || static_cast<UINT>(y) >= image.height) {
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") outside the " << image.width
                                         << "x" << image.height << " image";
  }
  const uint32_t got = image.at(x, y);
  // Each byte of the mask that is zero skips its channel. Example: with expected 0x00804020 and
  // tolerance 2, a red of 0x82 passes and 0x83 fails.
  for (int shift = 0; shift < 32; shift += 8) {
    if (!((channel_mask >> shift) & 0xFF)) continue;
    const int a = static_cast<int>((got >> shift) & 0xFF);
    const int b = static_cast<int>((expected >> shift) & 0xFF);
    if (a - b > tolerance || b - a > tolerance) {
      char text[128];
      std::snprintf(text, sizeof(text), "pixel (%d, %d) is 0x%08X, expected 0x%08X (tolerance %d)", x, y,
                    got & channel_mask, expected & channel_mask, tolerance);
      return ::testing::AssertionFailure() << text << "; picture: " << dump_png(image);
    }
  }
  return ::testing::AssertionSuccess();
}
}  // namespace

::testing::AssertionResult pixel_near(const D3DImage& image, int x, int y, uint32_t expected, int tolerance) {
  // All four bytes count, the top one included.
  return compare(image, x, y, expected, tolerance, 0xFFFFFFFFu);
}

::testing::AssertionResult rgb_near(const D3DImage& image, int x, int y, uint32_t expected_rgb,
                                    int tolerance) {
  // The top byte is masked out, so only red, green and blue are compared.
  return compare(image, x, y, expected_rgb, tolerance, 0x00FFFFFFu);
}

}  // namespace halvren_test
