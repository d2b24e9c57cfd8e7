// Pixel-format descriptors, ImageBuffer (addressing, wrapped reads, limits,
// ownership) and views of system-memory surfaces on the recording device.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/textures/image_buffer.h"
#include "render/textures/pixel_format.h"

namespace {

// ---------------------------------------------------------------------------
// Descriptors
// ---------------------------------------------------------------------------

TEST(PixelFormat, DescriptorValues) {
  struct Row {
    const CPixelFormat* format;
    uint32_t channels, type, size;
    D3DFORMAT d3d;
  };
  const Row rows[] = {
      {&pixel_format_rgb8, 3, 54, 3, D3DFMT_R8G8B8},       {&pixel_format_rgb32f, 3, 1, 12, D3DFMT_R8G8B8},
      {&pixel_format_argb8, 4, 54, 4, D3DFMT_A8R8G8B8},    {&pixel_format_argb32f, 4, 1, 16, D3DFMT_A32B32G32R32F},
      {&pixel_format_index8, 1, 54, 1, D3DFMT_P8},         {&pixel_format_r32f, 1, 1, 4, D3DFMT_R32F},
      {&pixel_format_value64, 1, 128, 8, D3DFMT_UNKNOWN},  {&pixel_format_l8, 1, 54, 1, D3DFMT_L8},
      {&pixel_format_l16, 1, 55, 2, D3DFMT_L16},           {&pixel_format_u32, 1, 33, 4, D3DFMT_UNKNOWN},
      {&pixel_format_argb4, 4, 2, 2, D3DFMT_A4R4G4B4},     {&pixel_format_r5g6b5, 4, 2, 2, D3DFMT_R5G6B5},
      {&pixel_format_a1rgb5, 4, 2, 2, D3DFMT_A1R5G5B5},
  };
  for (const Row& row : rows) {
    // The trace tags a failing row with its pixel size times 1000 plus the D3D format's value, so
    // each row shows up under its own number.
    SCOPED_TRACE(row.size * 1000 + row.d3d);
    EXPECT_EQ(row.format->channel_count(), row.channels);
    for (uint32_t c = 0; c < row.channels; ++c) {
      EXPECT_EQ(row.format->channel_type(c), row.type);
      // No descriptor reports an index for any channel: every channel of every row gives -1.
      EXPECT_EQ(row.format->channel_index(c), -1);
    }
    EXPECT_EQ(row.format->pixel_size(), row.size);
    // Usages 1 to 3 all map to the row's format, while 0 and 4 fall outside that range and give
    // D3DFMT_UNKNOWN.
    for (uint32_t usage = 1; usage <= 3; ++usage) EXPECT_EQ(row.format->d3d_format(usage), row.d3d);
    EXPECT_EQ(row.format->d3d_format(0), D3DFMT_UNKNOWN);
    EXPECT_EQ(row.format->d3d_format(4), D3DFMT_UNKNOWN);
  }
}

TEST(PixelFormat, ForD3DFormat) {
  // The lookup is not the inverse of d3d_format: X8R8G8B8 also lands on argb8, and P8 and R8G8B8
  // give null although index8, rgb8 and rgb32f report them.
  const std::pair<D3DFORMAT, const CPixelFormat*> rows[] = {
      {D3DFMT_A8R8G8B8, &pixel_format_argb8}, {D3DFMT_X8R8G8B8, &pixel_format_argb8},
      {D3DFMT_R5G6B5, &pixel_format_r5g6b5},  {D3DFMT_A1R5G5B5, &pixel_format_a1rgb5},
      {D3DFMT_A4R4G4B4, &pixel_format_argb4}, {D3DFMT_L8, &pixel_format_l8},
      {D3DFMT_L16, &pixel_format_l16},        {D3DFMT_INDEX32, &pixel_format_u32},
      {D3DFMT_R32F, &pixel_format_r32f},      {D3DFMT_A32B32G32R32F, &pixel_format_argb32f},
      {D3DFMT_DXT1, nullptr},                 {D3DFMT_P8, nullptr},
      {D3DFMT_R8G8B8, nullptr},               {D3DFMT_UNKNOWN, nullptr},
  };
  for (const auto& [d3d, format] : rows) EXPECT_EQ(pixel_format_for_d3dformat(d3d), format) << d3d;
  // Asked back for its usage-1 format, the descriptor found for X8R8G8B8 answers with the alpha
  // format A8R8G8B8, because it is the argb8 descriptor.
  EXPECT_EQ(pixel_format_for_d3dformat(D3DFMT_X8R8G8B8)->d3d_format(1), D3DFMT_A8R8G8B8);
}

// ---------------------------------------------------------------------------
// ImageBuffer
// ---------------------------------------------------------------------------

// 8 x 8 argb8, pixel (x, y) holding the word y * 8 + x.
ImageBuffer numbered_image() {
  ImageBuffer image({8, 8}, &pixel_format_argb8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Each pixel's value names its own place, so a read proves which pixel it came from: (3, 2)
      // holds 2 * 8 + 3 = 19.
      uint32_t v = static_cast<uint32_t>(y * 8 + x);
      std::memcpy(image.pixel_address({x, y}), &v, 4);
    }
  return image;
}

TEST(ImageBuffer, AllocatesZeroedPixelsWithItsStride) {
  ImageBuffer image({8, 8}, &pixel_format_argb8);
  ASSERT_FALSE(image.empty());
  // With 4-byte pixels the stride is 8 * 4 = 32 bytes and the whole buffer 8 * 32 = 256 bytes.
  EXPECT_EQ(image.stride(), 32u);
  EXPECT_EQ(image.byte_size(), 256u);
  EXPECT_EQ(image.bytes_per_pixel(), 4u);
  EXPECT_EQ(image.format(), &pixel_format_argb8);
  EXPECT_TRUE(image.owns_data());
  // Rows come first: pixel (3, 2) sits 2 * 32 + 3 * 4 = 76 bytes into the data.
  EXPECT_EQ(image.pixel_address({3, 2}) - image.data(), 76);
  for (size_t i = 0; i < image.byte_size(); ++i) ASSERT_EQ(image.data()[i], 0) << i;
}

TEST(ImageBuffer, ReadsWrapOutsidePoints) {
  const ImageBuffer image = numbered_image();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Sample {
    float x, y;
    uint32_t px, py;
  };
  // Coordinates are floored and wrapped modulo 8: -0.5 floors to -1 and reads column 7, -8.25
  // floors to -9 and also reads 7, and 17.5 reads row 1. NaN, infinities and values too large for
  // an integer, such as -1e30 or 3e9, all read index 0.
  const Sample samples[] = {
      {2.9f, 0.1f, 2, 0},   {3.0f, 1.999f, 3, 1}, {-0.5f, 0, 7, 0},   {8, 0, 0, 0},
      {-9, 17.5f, 7, 1},    {nan, 2, 0, 2},       {inf, -inf, 0, 0},  {7.999f, 7.999f, 7, 7},
      {-1e30f, 3, 0, 3},    {3e9f, 1, 0, 1},      {-8.25f, 0, 7, 0},
  };
  for (const Sample& s : samples) {
    // The marker is overwritten by every read, so a read that wrote nothing fails the comparison.
    uint32_t got = 0xDEADBEEF;
    image.sample(&got, {s.x, s.y});
    EXPECT_EQ(got, s.py * 8 + s.px) << "sample " << s.x << ", " << s.y;
  }
  struct Point {
    int32_t x, y;
    uint32_t px, py;
  };
  // Integer reads wrap the same way: 8 becomes 0, -17 becomes 7, INT_MIN becomes 0 and INT_MAX
  // becomes 7.
  const Point points[] = {{-1, 8, 7, 0}, {3, 2, 3, 2}, {INT_MIN, INT_MAX, 0, 7}, {17, -17, 1, 7}};
  for (const Point& p : points) {
    uint32_t got = 0xDEADBEEF;
    image.get_pixel(&got, {p.x, p.y});
    EXPECT_EQ(got, p.py * 8 + p.px) << "get_pixel " << p.x << ", " << p.y;
  }
  // pixel_address does not wrap; any point outside 0 to 7 on either axis gives null.
  EXPECT_EQ(image.pixel_address({8, 0}), nullptr);
  EXPECT_EQ(image.pixel_address({0, -1}), nullptr);
  EXPECT_NE(image.pixel_address({7, 7}), nullptr);
}

TEST(ImageBuffer, EmptyBufferLeavesTheOutputAlone) {
  ImageBuffer empty;
  // A read from an empty buffer writes nothing, so out keeps its old value.
  uint32_t out = 0x12345678;
  empty.get_pixel(&out, {0, 0});
  empty.sample(&out, {0.5f, 0.5f});
  EXPECT_EQ(out, 0x12345678u);
  EXPECT_EQ(empty.pixel_address({0, 0}), nullptr);
  EXPECT_EQ(empty.format(), nullptr);
  EXPECT_EQ(empty.width(), 0u);
}

TEST(ImageBuffer, Limits) {
  struct Row {
    uint32_t width, height;
    const CPixelFormat* format;
    bool accepted;
  };
  // The limits are a side of at most 16384 and at most 8192 * 8192 * 4 bytes, which is 256 MiB.
  // The argb32f row would be 4 GiB, which is 0 in 32 bits, and it is still refused. A null format
  // is refused at any size.
  const Row rows[] = {
      {16384, 16384, &pixel_format_argb8, false},    // 1 GiB
      {16385, 1, &pixel_format_index8, false},        // side
      {1, 16385, &pixel_format_index8, false},        // side
      {8192, 8192, &pixel_format_argb8, true},        // exactly 256 MiB
      {8192, 8193, &pixel_format_argb8, false},       // just past it
      {0, 5, &pixel_format_argb8, false},
      {5, 0, &pixel_format_argb8, false},
      {16384, 16384, &pixel_format_argb32f, false},  // 4 GiB: 0 in 32 bits
      {16384, 16384, &pixel_format_index8, true},     // 256 MiB of one-byte pixels
      {4, 4, nullptr, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.width << " x " << row.height);
    EXPECT_EQ(image_size_allowed({row.width, row.height}, row.format), row.accepted);
    // Accepted rows are only checked with image_size_allowed, so the test never allocates up to
    // 256 MiB.
    if (row.accepted) continue;  // large accepted ones are not allocated here
    // A refused size builds an empty buffer with no size and no format, not a partial one.
    ImageBuffer image({row.width, row.height}, row.format);
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(image.width(), 0u);
    EXPECT_EQ(image.height(), 0u);
    EXPECT_EQ(image.format(), nullptr);
  }
}

TEST(ImageBuffer, CountedInterface) {
  ImageBuffer image({2, 2}, &pixel_format_l8);
  void* found = &image;
  // The call returns 0 but still sets the out pointer to null.
  EXPECT_EQ(image.QueryInterface(IUnknown::iid(), &found), 0);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(image.AddRef(), 1);
  EXPECT_EQ(image.AddRef(), 2);
  EXPECT_EQ(image.Release(), 1);
  EXPECT_FALSE(image.empty());
  // Reaching count 0 frees the pixels and leaves the buffer empty.
  EXPECT_EQ(image.Release(), 0);
  EXPECT_TRUE(image.empty());
  EXPECT_EQ(image.width(), 0u);

  // At count 0 the first Release frees the pixels (LeakSanitizer checks).
  ImageBuffer fresh({2, 2}, &pixel_format_l8);
  // A Release from count 0 gives -1 and frees the pixels as well.
  EXPECT_EQ(fresh.Release(), -1);
  EXPECT_TRUE(fresh.empty());
  EXPECT_FALSE(fresh.owns_data());
}

TEST(ImageBuffer, OwnershipMovesAndViewsNeverFree) {
  ImageBuffer donor({4, 4}, &pixel_format_argb8);
  uint8_t* pixels = donor.data();
  ImageBuffer taker(std::move(donor));
  // After the move the source holds no pixels and owns nothing, so only the taker frees them.
  EXPECT_TRUE(donor.empty());
  EXPECT_FALSE(donor.owns_data());
  EXPECT_EQ(taker.data(), pixels);
  EXPECT_TRUE(taker.owns_data());

  // Assigning over an owning buffer frees what it held.
  ImageBuffer other({3, 3}, &pixel_format_index8);
  other = std::move(taker);
  EXPECT_EQ(other.data(), pixels);
  EXPECT_TRUE(taker.empty());

  std::vector<uint8_t> memory(6 * 2, 7);
  {
    // The view uses the caller's stride of 6 bytes: with 2-byte l16 pixels, (1, 1) lies at 6 + 2 =
    // 8.
    ImageBuffer view(memory.data(), 6, {3, 2}, &pixel_format_l16);
    EXPECT_FALSE(view.owns_data());
    EXPECT_EQ(view.pixel_address({1, 1}) - memory.data(), 8);
    // detach_data on a view hands back nothing, yet it still leaves the view empty.
    EXPECT_FALSE(view.detach_data());  // not the view's to give
    EXPECT_TRUE(view.empty());
    ImageBuffer second(memory.data(), 6, {3, 2}, nullptr);
    // With no format, a view has 0 bytes per pixel.
    EXPECT_EQ(second.bytes_per_pixel(), 0u);
  }
  // Destroying the views left the caller's memory untouched.
  EXPECT_EQ(memory[0], 7);  // still ours

  // detach_data hands the owned pixels to the caller and empties the buffer.
  ImagePixels handed = other.detach_data();
  EXPECT_EQ(handed.get(), pixels);
  EXPECT_TRUE(other.empty());
}

// ---------------------------------------------------------------------------
// Surface views
// ---------------------------------------------------------------------------

class SurfaceViewTest : public ::testing::Test {
 protected:
  // Each test gets its own 16 x 16 recording device, released in TearDown.
  void SetUp() override { ASSERT_EQ(platform::create_recording_device(16, 16, &device), D3D_OK); }
  void TearDown() override {
    if (device) device->Release();
  }
  IDirect3DSurface9* system_surface(UINT width, UINT height, D3DFORMAT format) {
    IDirect3DSurface9* surface = nullptr;
    EXPECT_EQ(device->CreateOffscreenPlainSurface(width, height, format, D3DPOOL_SYSTEMMEM, &surface, nullptr),
              D3D_OK);
    return surface;
  }
  IDirect3DDevice9* device = nullptr;
};

TEST_F(SurfaceViewTest, ViewsTheLockedBits) {
  IDirect3DSurface9* surface = system_surface(5, 3, D3DFMT_A8R8G8B8);
  ASSERT_NE(surface, nullptr);
  D3DLOCKED_RECT locked{};
  // The surface is locked once only to learn its bits and pitch, and unlocked before the view
  // takes its own lock.
  ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), D3D_OK);
  surface->UnlockRect();

  ImageBuffer view;
  ASSERT_TRUE(lock_surface_view(&view, surface));
  EXPECT_EQ(view.data(), locked.pBits);
  // The view keeps the surface's pitch as its stride rather than computing width * 4.
  EXPECT_EQ(view.stride(), static_cast<uint32_t>(locked.Pitch));
  EXPECT_EQ(view.width(), 5u);
  EXPECT_EQ(view.height(), 3u);
  EXPECT_EQ(view.format(), &pixel_format_argb8);
  EXPECT_EQ(view.bytes_per_pixel(), 4u);
  EXPECT_FALSE(view.owns_data());

  const uint32_t colour = 0xFF102030;
  std::memcpy(view.pixel_address({4, 2}), &colour, 4);
  ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), D3D_OK);
  uint32_t back = 0;
  // Pixel (4, 2) is 2 pitches plus 4 * 4 = 16 bytes in, so this reads back the word written
  // through the view.
  std::memcpy(&back, static_cast<uint8_t*>(locked.pBits) + 2 * locked.Pitch + 16, 4);
  surface->UnlockRect();
  EXPECT_EQ(back, colour);
  // The surface's count falls to 0 here, so the view holds no reference to it.
  EXPECT_EQ(surface->Release(), 0);
}

TEST_F(SurfaceViewTest, UnknownFormatGivesNoFormat) {
  // A8 has no pixel-format descriptor: the lock still gives data, but no format and 0 bytes per
  // pixel.
  IDirect3DSurface9* surface = system_surface(4, 4, D3DFMT_A8);
  ASSERT_NE(surface, nullptr);
  ImageBuffer view;
  ASSERT_TRUE(lock_surface_view(&view, surface));
  EXPECT_NE(view.data(), nullptr);
  EXPECT_EQ(view.format(), nullptr);
  EXPECT_EQ(view.bytes_per_pixel(), 0u);
  surface->Release();
}

TEST_F(SurfaceViewTest, FailedLockLeavesTheBufferAlone) {
  ImageBuffer image({2, 2}, &pixel_format_argb8);
  uint8_t* pixels = image.data();
  // Neither a null surface nor a back buffer that cannot be locked changes the owned buffer passed
  // in.
  EXPECT_FALSE(lock_surface_view(&image, nullptr));
  IDirect3DSurface9* back_buffer = nullptr;  // not lockable
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back_buffer), D3D_OK);
  EXPECT_FALSE(lock_surface_view(&image, back_buffer));
  back_buffer->Release();
  EXPECT_EQ(image.data(), pixels);
  EXPECT_TRUE(image.owns_data());
  EXPECT_EQ(image.width(), 2u);
}

}  // namespace
