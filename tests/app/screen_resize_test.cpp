// After the window changed size the render context takes the new back
// buffer as its screen: screen and scissor rects, an emptied scissor stack
// and a viewport over the whole buffer.
#include <gtest/gtest.h>

#include "platform/d3d9/d3d9_recording.h"
#include "render/render_context.h"

namespace {

TEST(ScreenResize, ContextTakesTheResizedBackBufferAsItsScreen) {
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(platform::create_recording_device(800, 600, &device), D3D_OK);
  {
    CRenderContext context(device);
    context.push_scissor();
    context.set_scissor(IntRect{10, 10, 50, 50});
    context.set_viewport(IntRect{0, 0, 100, 100});
    ASSERT_EQ(platform::resize_back_buffer(device, 1000, 700), D3D_OK);
    context.reset_screen_rect();

    const IntRect* screen = context.get_screen_rect();
    EXPECT_EQ(screen->right, 1000);
    EXPECT_EQ(screen->bottom, 700);
    IntRect scissor{};
    context.get_scissor(&scissor);
    EXPECT_EQ(scissor.right, 1000);
    EXPECT_EQ(scissor.bottom, 700);
    EXPECT_EQ(context.get_viewport_rect()->right, 1000);
    D3DVIEWPORT9 viewport{};
    device->GetViewport(&viewport);
    EXPECT_EQ(viewport.Width, 1000u);
    EXPECT_EQ(viewport.Height, 700u);
    // The stack was emptied: a pop restores nothing from before.
    context.pop_scissor();
    context.get_scissor(&scissor);
    EXPECT_EQ(scissor.right, 1000);
  }
  device->Release();
}

}  // namespace
