// The window's root view: a view that asks for its next redraw while it
// draws (a 3D view with moving bodies) gets it after the redraw has ended,
// where the group alone would forget the request with its queue; requests
// from anywhere in the tree reach the window as a paint message; and the
// tree's mouse capture is the window's system capture.
#include <gtest/gtest.h>

#include "app/app_window.h"
#include "gui/tab_box/tab_box.h"
#include "gui/view/view_group.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/win32/win32_api.h"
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

// A real window whose root holds a group at (40, 30) with a view inside.
class RootOnWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window_.create_window(320, 240, 2, {}));
    root_ = new CAppRootView(window_.bounds());
    window_.set_root_view(root_);
    group_ = new CViewGroup(IntRect{40, 30, 240, 200});
    view_ = new AskingView(IntRect{10, 10, 60, 40});
    view_->ask = false;
    ASSERT_EQ(root_->add_child(static_cast<INode*>(group_)), S_OK);
    ASSERT_EQ(group_->add_child(static_cast<INode*>(view_)), S_OK);
    drain();
  }
  void TearDown() override {
    window_.set_root_view(nullptr);
    const HWND handle = window_.window();
    DestroyWindow(handle);
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  // Draws what is queued and forgets the paint messages.
  void drain() {
    window_.redraw();
    ValidateRect(window_.window(), nullptr);
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  CAppWindowBase window_;
  CAppRootView* root_ = nullptr;
  CViewGroup* group_ = nullptr;
  AskingView* view_ = nullptr;
};

TEST_F(RootOnWindow, ARequestFromDeepInTheTreeBringsAPaintAndADraw) {
  ASSERT_FALSE(window_.has_dirty());
  view_->invalidate();
  EXPECT_TRUE(window_.has_dirty());
  RECT update{};
  EXPECT_TRUE(GetUpdateRect(window_.window(), &update, FALSE));
  // The view's bounds in the window: (50, 40) to (100, 70).
  EXPECT_LE(update.left, 50);
  EXPECT_LE(update.top, 40);
  EXPECT_GE(update.right, 100);
  EXPECT_GE(update.bottom, 70);
  const int draws = view_->draws;
  window_.redraw();
  EXPECT_EQ(view_->draws, draws + 1);
  EXPECT_FALSE(window_.has_dirty());
}

TEST_F(RootOnWindow, TheTreesCaptureIsTheWindows) {
  view_->capture_mouse();
  EXPECT_EQ(GetCapture(), window_.window());
  view_->release_mouse();
  EXPECT_EQ(GetCapture(), nullptr);

  // A captured view that leaves the tree takes the capture with it, also
  // when its group leaves with it.
  for (bool whole_group : {false, true}) {
    SCOPED_TRACE(whole_group);
    view_->capture_mouse();
    ASSERT_EQ(GetCapture(), window_.window());
    view_->AddRef();
    if (whole_group) {
      group_->AddRef();
      root_->remove_child(static_cast<INode*>(group_));
    } else {
      group_->remove_child(static_cast<INode*>(view_));
    }
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(root_->get_captured_child(), nullptr);
    if (whole_group) {
      ASSERT_EQ(root_->add_child(static_cast<INode*>(group_)), S_OK);
      group_->Release();
      view_->Release();
    } else {
      ASSERT_EQ(group_->add_child(static_cast<INode*>(view_)), S_OK);
      view_->Release();
    }
  }
}

// A tab page is a child like any other: the page that leaves with the
// capture (itself or a view inside it) takes it from every group above and
// from the window.
TEST_F(RootOnWindow, ARemovedTabPageTakesTheCaptureWithIt) {
  auto* tabs = new CTabBox(IntRect{0, 0, 200, 160}, nullptr);
  ASSERT_EQ(group_->add_child(static_cast<INode*>(tabs)), S_OK);
  for (bool inside_page : {false, true}) {
    SCOPED_TRACE(inside_page);
    auto* page = new CViewGroup(IntRect{0, 0, 100, 100});
    auto* inner = new AskingView(IntRect{0, 0, 50, 50});
    inner->ask = false;
    ASSERT_EQ(page->add_child(static_cast<INode*>(inner)), S_OK);
    ASSERT_EQ(tabs->add_tab(page, "page"), S_OK);
    ASSERT_EQ(tabs->add_tab(new AskingView(IntRect{0, 0, 10, 10}), "other"), S_OK);
    ASSERT_TRUE(tabs->show_page(page));
    if (inside_page) inner->capture_mouse();
    else page->capture_mouse();
    ASSERT_EQ(GetCapture(), window_.window());
    ASSERT_EQ(tabs->get_captured_child(), page);

    tabs->remove_child(static_cast<INode*>(page));
    EXPECT_EQ(tabs->get_captured_child(), nullptr);
    EXPECT_EQ(group_->get_captured_child(), nullptr);
    EXPECT_EQ(root_->get_captured_child(), nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
    tabs->remove_child(static_cast<INode*>(tabs->tab_page(0)));
    ASSERT_EQ(tabs->tab_count(), 0);
  }
  group_->remove_child(static_cast<INode*>(tabs));
}

}  // namespace
