// A Direct3D 9 device on the OpenGL backend for tests: SDL's offscreen
// video driver (SDL_VIDEODRIVER=offscreen, no X server), a hidden window,
// a read-back of the back buffer, and pixel checks that write the picture
// as a PNG next to the test output when they fail.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"

namespace halvren_test {

// The back buffer as 0xAARRGGBB words, row 0 at the top.
struct D3DImage {
  UINT width = 0;
  UINT height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

class D3DTestDevice {
 public:
  // Null (with the reason) when no GL device can be made.
  static std::unique_ptr<D3DTestDevice> create(UINT width, UINT height, std::string* error = nullptr);
  ~D3DTestDevice();

  IDirect3DDevice9* device() const { return device_; }
  IDirect3DDevice9* operator->() const { return device_; }
  D3DImage read_back() const;

 private:
  D3DTestDevice() = default;
  IDirect3DDevice9* device_ = nullptr;
};

// Writes the image as "<dir>/<test suite>.<test>[-<suffix>].png" in the
// directory "d3d_failures" under the working directory; returns the path.
std::string dump_png(const D3DImage& image, const std::string& suffix = "");

// Each channel of the pixel within `tolerance` of `expected` (0xAARRGGBB).
// On failure the image is dumped and the message names the PNG.
::testing::AssertionResult pixel_near(const D3DImage& image, int x, int y, uint32_t expected,
                                      int tolerance = 2);

// Alpha ignored (an X8R8G8B8 back buffer holds no alpha).
::testing::AssertionResult rgb_near(const D3DImage& image, int x, int y, uint32_t expected_rgb,
                                    int tolerance = 2);

}  // namespace halvren_test
