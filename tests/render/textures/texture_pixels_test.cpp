// Textures in pixels on the offscreen GL device: each texture is bound on
// stage 0 with the default stage states and drawn as a pre-transformed
// quad at 1:1, so every texel lands on one pixel and the picture must hold
// exactly the image's colours.
#include "render/textures/texture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/d3dx/d3dx_image.h"
#include "render/render_context.h"
#include "render/textures/texture_loader.h"
#include "support/d3d_test_device.h"
#include "support/render/image_files.h"

namespace {
namespace fs = std::filesystem;
using halvren_test::D3DImage;
using halvren_test::ImageFileKind;
using halvren_test::TestImage;

// Each test starts by calling open, since device_, context_ and directory_ stay empty until then;
// TearDown still works if open never ran, because its resets are harmless on null and an empty
// directory_ is not removed.
class TexturePixelsTest : public ::testing::Test {
 protected:
  // Makes a width x height offscreen device and also puts it in g_d3d_device, since texture loads
  // look for the device there. Lighting and depth testing are switched off so neither can change
  // the colours the quad puts on screen.
  void open(UINT width, UINT height) {
    std::string error;
    t_ = halvren_test::D3DTestDevice::create(width, height, &error);
    ASSERT_TRUE(t_) << error;
    device_ = t_->device();
    g_d3d_device = device_;
    context_ = std::make_unique<CRenderContext>(device_);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
    // The process id keeps two test processes that run at once from writing into the same
    // temporary folder.
    directory_ = fs::temp_directory_path() / ("halvren_texpix_" + std::to_string(::getpid()));
    fs::create_directories(directory_);
  }
  // Loader threads are waited for and their results handed over before the context and the global
  // device go. That way no running or undelivered load is left holding a device this fixture has
  // already dropped.
  void TearDown() override {
    wait_until_no_texture_load_runs();
    deliver_texture_loads();
    context_.reset();
    g_d3d_device = nullptr;
    t_.reset();
    if (!directory_.empty()) fs::remove_all(directory_);
  }
  // The texture over (0, 0) .. (width, height), texel centres on pixel
  // centres.
  D3DImage draw(tessaline::ITexture& texture, float width, float height) {
    // Laid out as D3DFVF_XYZRHW | D3DFVF_TEX1 expects: a screen position with its reciprocal w,
    // then one pair of texture coordinates.
    struct V {
      float x, y, z, rhw, u, v;
    };
    // Direct3D 9 puts pixel centres on integer coordinates, so the corners move half a pixel up
    // and left. For width 4, u runs from 0 at x = -0.5 to 1 at x = 3.5, so pixel 0's centre at x =
    // 0 samples u = 0.125, the centre of texel 0.
    const V quad[4] = {{-0.5f, -0.5f, 0, 1, 0, 0},
                       {width - 0.5f, -0.5f, 0, 1, 1, 0},
                       {width - 0.5f, height - 0.5f, 0, 1, 1, 1},
                       {-0.5f, height - 0.5f, 0, 1, 0, 1}};
    // The clear colour is what a pixel outside the quad must keep.
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0);
    device_->BeginScene();
    // Binding through the texture lets it make or refill its device texture on the way; stage 0 is
    // emptied again afterwards so no later draw samples it.
    texture.bind(0, 0, context_.get());
    device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    // A fan over four vertices makes the quad's two triangles.
    device_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(V));
    device_->SetTexture(0, nullptr);
    device_->EndScene();
    return t_->read_back();
  }
  // prepare only starts a load on a loader thread. The wait must come before the delivery, because
  // a delivery made before the thread finishes has nothing of this load to hand over.
  void load(CTexture& texture) {
    texture.prepare(context_.get());
    wait_until_no_texture_load_runs();
    deliver_texture_loads();
  }

  std::unique_ptr<halvren_test::D3DTestDevice> t_;
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  fs::path directory_;
};

TEST_F(TexturePixelsTest, SixteenColoursAtOneToOne) {
  open(8, 8);
  TestImage image{4, 4, {}};
  for (uint32_t i = 0; i < 16; ++i)
    image.pixels.push_back(0xFF000000u | (i * 17) << 16 | ((15 - i) * 17) << 8 | ((i * 5) % 16) * 17);
  const std::string file = (directory_ / "colours.png").string();
  ASSERT_TRUE(halvren_test::write_image_file(file, image, ImageFileKind::kPng));
  CTexture texture;
  texture.set_src(file);
  load(texture);
  const D3DImage picture = draw(texture, 4, 4);
  // A tolerance of 0: at 1:1, with texel centres on pixel centres, no filtering may change a
  // colour.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_TRUE(halvren_test::rgb_near(picture, x, y, image.at(x, y) & 0xFFFFFF, 0));
  EXPECT_TRUE(halvren_test::rgb_near(picture, 5, 5, 0x102030, 0));  // outside the quad
}

// The 300 x 200 file becomes a 512 x 256 texture, so the expected picture is D3DX's own decode of
// the same bytes into a 512 x 256 surface.
TEST_F(TexturePixelsTest, ScaledImageIsWhatTheDecoderMakesOfIt) {
  open(512, 256);
  const TestImage image = halvren_test::pattern_image(300, 200, 3);
  const std::string bytes = halvren_test::encode_image_file(image, ImageFileKind::kPng);
  const std::string file = (directory_ / "photo.png").string();
  ASSERT_TRUE(halvren_test::write_image_file(file, image, ImageFileKind::kPng));
  IDirect3DSurface9* reference = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(512, 256, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &reference, nullptr),
            D3D_OK);
  // With no rectangles given, the whole image is fitted to the whole surface using the default
  // filter.
  ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(reference, nullptr, nullptr, bytes.data(),
                                            static_cast<UINT>(bytes.size()), nullptr, D3DX_DEFAULT, 0, nullptr),
            D3D_OK);
  D3DLOCKED_RECT locked{};
  // The reference stays locked through the whole comparison and is unlocked and released only
  // after the loop.
  ASSERT_EQ(reference->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);

  CTexture texture;
  texture.set_src(file);
  load(texture);
  const D3DImage picture = draw(texture, 512, 256);
  int wrong = 0;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 512; ++x) {
      uint32_t expected = 0;
      // Rows are Pitch bytes apart, which may be more than 512 * 4; memcpy reads the word without
      // relying on its alignment.
      std::memcpy(&expected, static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, 4);
      // Only the low 24 bits are compared, so alpha does not count. Every wrong pixel is counted,
      // but only the first four are reported, because the value before the increment is what is
      // tested against 4.
      if ((picture.at(x, y) & 0xFFFFFF) != (expected & 0xFFFFFF) && wrong++ < 4)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << picture.at(x, y) << " != " << expected;
    }
  EXPECT_EQ(wrong, 0);
  // On failure the picture is also written out as a PNG to inspect.
  if (wrong) halvren_test::dump_png(picture);
  reference->UnlockRect();
  reference->Release();
}

TEST_F(TexturePixelsTest, InMemoryTextureShowsWhatWasWritten) {
  open(8, 8);
  CTexture_sized texture(context_.get(), {4, 4}, &pixel_format_argb8);
  auto fill = [&](uint32_t seed) {
    uint8_t* bits = texture.lock();
    EXPECT_NE(bits, nullptr);
    if (bits)
      for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
          // For x = 1, y = 2 and seed 10 this gives red 70, green 130 and blue 10. With the seeds
          // used no channel reaches 256, so the mask never cuts a value.
          const uint32_t colour = 0xFF000000u | ((x * 60 + seed) & 0xFF) << 16 | ((y * 60 + seed) & 0xFF) << 8 | seed;
          // g_locked_rect holds the pitch of the lock just taken, so rows are placed at the
          // surface's own stride rather than 16 bytes apart.
          std::memcpy(bits + y * g_locked_rect.Pitch + x * 4, &colour, 4);
        }
    texture.unlock();
  };
  auto check = [&](uint32_t seed) {
    const D3DImage picture = draw(texture, 4, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_TRUE(halvren_test::rgb_near(picture, x, y,
                                           ((x * 60 + seed) & 0xFF) << 16 | ((y * 60 + seed) & 0xFF) << 8 | seed, 0));
  };
  fill(10);
  check(10);
  // A second fill with other values shows that every unlock uploads again, not only the first.
  fill(70);
  check(70);
  texture.release();
  check(70);  // bind prepares again from the kept surface
}

TEST_F(TexturePixelsTest, EmbeddedImageShows) {
  open(4, 4);
  // The record body: identity word, name, then a 2 x 2 stream of r, g, b,
  // unused bytes.
  std::string body("\x44\x33\x22\x11tex\0", 8);
  // The stream has the layout embedded_stream in texture_test.cpp builds: 20 zero bytes, width 2,
  // height 2, then pixel type 4, the type that file's argb8 case uses.
  std::string header(20, '\0');
  // Appends the value low byte first, four bytes in all.
  auto put32 = [](std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  };
  put32(header, 2);
  put32(header, 2);
  put32(header, 4);
  body += header;
  // Chunk 2 carries the pixels, preceded by their byte count: 16, for four pixels of four bytes.
  put32(body, 2);
  put32(body, 16);
  body += std::string("\xFF\x00\x00\x00\x00\xFF\x00\x00\x00\x00\xFF\x00\x80\x80\x80\x00", 16);
  // Chunk 3 with length 0 ends the stream.
  put32(body, 3);
  put32(body, 0);
  FILE* file = std::tmpfile();
  std::fwrite(body.data(), 1, body.size(), file);
  // Writing leaves the position at the end, so the file is wound back before it is read.
  std::rewind(file);
  CTexture texture;
  // Reading the record fills the image directly, so no load is run here; the bind inside draw
  // uploads it.
  texture.read_binary(file);
  std::fclose(file);
  const D3DImage picture = draw(texture, 2, 2);
  EXPECT_TRUE(halvren_test::rgb_near(picture, 0, 0, 0xFF0000, 0));
  EXPECT_TRUE(halvren_test::rgb_near(picture, 1, 0, 0x00FF00, 0));
  EXPECT_TRUE(halvren_test::rgb_near(picture, 0, 1, 0x0000FF, 0));
  EXPECT_TRUE(halvren_test::rgb_near(picture, 1, 1, 0x808080, 0));
}

TEST_F(TexturePixelsTest, FailedLoadBindsNoTexture) {
  open(4, 4);
  CTexture texture;
  texture.set_src((directory_ / "missing.png").string());
  load(texture);
  const D3DImage picture = draw(texture, 2, 2);
  IDirect3DBaseTexture9* bound = nullptr;
  texture.bind(0, 0, context_.get());
  // GetTexture would hand back, with a reference added, any texture bound on stage 0; here none is
  // expected.
  device_->GetTexture(0, &bound);
  EXPECT_EQ(bound, nullptr);
  (void)picture;
}

}  // namespace
