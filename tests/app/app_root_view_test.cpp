// The window's root view: a view that asks for its next redraw while it
// draws (a 3D view with moving bodies) gets it after the redraw has ended,
// where the group alone would forget the request with its queue.
#include <gtest/gtest.h>

#include "app/app_window.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/render_context.h"

namespace {

class AskingView : public CView {
 public:
  using CView::CView;
  HALVREN_CLASS_ID(class_id, 0x7E5701)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "AskingView"; }
  void draw(CRenderContext*) override {
    ++draws;
    if (ask) invalidate();
  }
  int draws = 0;
  bool ask = true;
};

TEST(AppRootView, RequestsMadeWhileDrawingAreQueuedAfterTheRedraw) {
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(platform::create_recording_device(200, 100, &device), D3D_OK);
  {
    CRenderContext context(device);
    auto* root = new CAppRootView(IntRect{0, 0, 200, 100});
    root->AddRef();
    auto* view = new AskingView(IntRect{0, 0, 120, 100});
    ASSERT_EQ(root->add_child(view), S_OK);
    view->invalidate();

    // A view that keeps asking is drawn on every pass.
    for (int pass = 1; pass <= 3; ++pass) {
      ASSERT_FALSE(root->pending().empty()) << pass;
      root->begin_drawing();
      root->draw(&context);
      root->end_redraw(&context);
      EXPECT_TRUE(root->pending().empty());
      EXPECT_EQ(root->held_requests(), 1u);
      EXPECT_TRUE(root->end_drawing());
      EXPECT_EQ(view->draws, pass);
    }
    // Once it stops asking, nothing is left queued.
    view->ask = false;
    root->begin_drawing();
    root->draw(&context);
    root->end_redraw(&context);
    EXPECT_FALSE(root->end_drawing());
    EXPECT_TRUE(root->pending().empty());

    // A view that leaves while its request is held back is not queued again.
    view->ask = true;
    view->invalidate();
    root->begin_drawing();
    root->draw(&context);
    root->end_redraw(&context);
    root->remove_child(static_cast<INode*>(view));
    EXPECT_TRUE(root->end_drawing());
    EXPECT_TRUE(root->pending().empty());
    root->Release();
  }
  device->Release();
}

}  // namespace
