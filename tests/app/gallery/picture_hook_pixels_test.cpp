// Golden pixels on the offscreen GL device, 64 x 64: a lone picture hook
// showing its own texture draws the texture's colours as they are, with no
// light in the scene, as the pictures of a list show theirs; and it still
// does on a second device, through the same process-wide material.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "app/gallery/picture_wall.h"
#include "render/effect_binding.h"
#include "render/process_resources.h"
#include "render/render_context.h"
#include "render/textures/texture.h"
#include "scene/camera.h"
#include "support/d3d_test_device.h"
#include "support/render/effect_files.h"

namespace {

constexpr int kSize = 64;

// One device's life: the hook drawn, the picture's middle and a corner
// outside it read back, the process-wide device objects and the class
// effect released before the device goes, as the shell's teardown does.
void draw_lone_hook_on_a_new_device() {
  std::string error;
  auto t = halvren_test::D3DTestDevice::create(kSize, kSize, &error);
  ASSERT_TRUE(t) << error;
  IDirect3DDevice9* device = t->device();
  g_d3d_device = device;
  auto context = std::make_unique<CRenderContext>(device);
  set_effect_directory(program_effect_directory().c_str());
  context->set_viewport({0, 0, kSize, kSize});

  // The camera 5 units in front of the hook, as a document places it.
  CCamera camera;
  const FloatRect square_view{0, 0, float(kSize), float(kSize)};
  camera.set_viewport(&square_view);
  const Point3 eye{0, 0, 5};
  camera.set_position(&eye);
  context->set_view(*camera.get_view_matrix());
  context->set_projection(*camera.get_projection_matrix());

  {
    // A 4 x 4 red texture.
    CTexture_sized red(context.get(), ImageSize{4, 4}, &pixel_format_argb8);
    red.AddRef();
    uint8_t* bits = red.lock();
    ASSERT_NE(bits, nullptr);
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        const uint32_t pixel = 0xFFFF0000;
        std::memcpy(bits + y * g_locked_rect.Pitch + x * 4, &pixel, 4);
      }
    red.unlock();

    CPictureHook hook;
    hook.AddRef();
    hook.set_texture(&red);
    hook.scale_holder()->set(0, 2.0f);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    hook.render(context.get());
    device->EndScene();
    const halvren_test::D3DImage image = t->read_back();
    EXPECT_TRUE(halvren_test::rgb_near(image, kSize / 2, kSize / 2, 0xFF0000, 2));
    EXPECT_TRUE(halvren_test::rgb_near(image, 2, 2, 0x000000, 0)) << "outside the picture";
  }
  release_process_device_resources();
  release_effect_classes();
  set_effect_directory("");
  context.reset();
  g_d3d_device = nullptr;
}

TEST(PictureHookPixels, ALoneHookShowsItsTexturesColours) { draw_lone_hook_on_a_new_device(); }

TEST(PictureHookPixels, TheSharedMaterialDrawsAgainOnTheNextDevice) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    draw_lone_hook_on_a_new_device();
  }
}

}  // namespace
