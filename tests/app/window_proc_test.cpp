// The window procedure on a real window whose root view records what
// reaches it: clicks by the time between press and release, wheel steps,
// enter before the first move and again after a leave, drags, positions of
// wide windows and of a captured pointer left of the window, key codes and
// characters, double clicks, and WM_DESTROY without a window object.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "app/app_window.h"
#include "gui/view/view.h"
#include "platform/win32/timer.h"
#include "platform/win32/win32_api.h"

namespace {

std::atomic<uint64_t> g_now_ns{0};

class RecordingView : public CView {
 public:
  using CView::CView;
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(990512);
    return id;
  }
  const char* get_class_name() override { return "CRecordingView"; }
  void draw(CRenderContext*) override {}
  void button_down(IMouseState*) override { events.push_back("button_down"); }
  void wheel(IMouseState* s) override { events.push_back("wheel " + std::to_string(s->get_wheel_steps())); }
  void button_up(IMouseState*) override { events.push_back("button_up"); }
  void move(IMouseState* s) override {
    events.push_back("move " + std::to_string(s->get_position()->x) + "," + std::to_string(s->get_position()->y));
  }
  void drag(IMouseState*) override { events.push_back("drag"); }
  void enter(IMouseState*) override { events.push_back("enter"); }
  void leave(IMouseState*) override { events.push_back("leave"); }
  void click(IMouseState*) override { events.push_back("click"); }
  void double_click(IMouseState*) override { events.push_back("double_click"); }
  void key_down(uint32_t key, IKeyState*) override { events.push_back("key_down " + std::to_string(key)); }
  void character(uint32_t key, IKeyState*) override { events.push_back("character " + std::to_string(key)); }
  void key_up(uint32_t key, IKeyState*) override { events.push_back("key_up " + std::to_string(key)); }
  std::vector<std::string> events;
};

struct Message {
  UINT id;
  WPARAM w;
  LPARAM l;
  uint64_t at_ms;
};

LPARAM at(int x, int y) { return static_cast<LPARAM>((static_cast<uint32_t>(y & 0xFFFF) << 16) | (x & 0xFFFF)); }

class WindowProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = platform::set_clock_source([] { return g_now_ns.load(); });
    ASSERT_TRUE(window_.create_window(320, 240, 2, {}));
    view_ = new RecordingView(IntRect{0, 0, 320, 240});
    window_.set_root_view(view_);
  }
  void TearDown() override {
    window_.set_root_view(nullptr);
    DestroyWindow(window_.window());
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    platform::set_clock_source(previous_);
  }
  std::vector<std::string> send(const std::vector<Message>& messages) {
    view_->events.clear();
    for (const Message& m : messages) {
      g_now_ns = m.at_ms * 1'000'000;
      CAppWindowBase::window_proc(window_.window(), m.id, m.w, m.l);
    }
    return view_->events;
  }

  platform::ClockSource previous_;
  CAppWindowBase window_;
  RecordingView* view_ = nullptr;
};

TEST_F(WindowProcTest, MessagesBecomeTheViewTreesCalls) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<Message> messages;
    V expected;
  };
  // One window for all of them, in order: each case starts where the one
  // before left the pointer.
  const Case cases[] = {
      {"enter before the first move, and again after a leave",
       {{WM_MOUSEMOVE, 0, at(10, 20), 5000},
        {WM_MOUSEMOVE, 0, at(11, 20), 5001},
        {WM_MOUSELEAVE, 0, 0, 5002},
        {WM_MOUSEMOVE, 0, at(12, 20), 5003}},
       V{"enter", "move 10,20", "move 11,20", "leave", "enter", "move 12,20"}},
      // The system reports no move where the pointer comes back to the
      // point it was last seen at, or where the window under it closed.
      {"a press where no move put the pointer is a move there first; release 99 ms after it clicks",
       {{WM_LBUTTONDOWN, 0, at(5, 5), 1000}, {WM_LBUTTONUP, 0, at(5, 5), 1099}},
       V{"move 5,5", "button_down", "click", "button_up"}},
      {"after a leave, a press where the pointer was last seen enters there",
       {{WM_MOUSELEAVE, 0, 0, 1500}, {WM_LBUTTONDOWN, 0, at(5, 5), 1600}, {WM_LBUTTONUP, 0, at(5, 5), 1900}},
       V{"leave", "enter", "move 5,5", "button_down", "button_up"}},
      {"release 100 ms after the press does not",
       {{WM_LBUTTONDOWN, 0, at(5, 5), 2000}, {WM_LBUTTONUP, 0, at(5, 5), 2100}},
       V{"button_down", "button_up"}},
      {"a right release never clicks",
       {{WM_RBUTTONDOWN, 0, at(5, 5), 3000}, {WM_RBUTTONUP, 0, at(5, 5), 3010}},
       V{"button_down", "button_up"}},
      {"wheel steps of 120",
       {{WM_MOUSEWHEEL, static_cast<WPARAM>(120) << 16, 0, 4000},
        {WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<uint16_t>(-240)) << 16, 0, 4001},
        {WM_MOUSEWHEEL, static_cast<WPARAM>(60) << 16, 0, 4002}},
       V{"wheel 1", "wheel -2", "wheel 0"}},
      {"a move with a button down also drags",
       {{WM_LBUTTONDOWN, 0, at(5, 5), 6000},
        {WM_MOUSEMOVE, 0, at(14, 20), 6500},
        {WM_LBUTTONUP, 0, at(14, 20), 7000}},
       V{"button_down", "move 14,20", "drag", "button_up"}},
      {"wide windows keep their positions; left of the window is 0",
       {{WM_MOUSEMOVE, 0, at(2500, 30), 8000}, {WM_MOUSEMOVE, 0, at(-5, 30), 8001}},
       V{"move 2500,30", "move 0,30"}},
      {"Shift is a key down with no character; its key up reports it",
       {{WM_KEYDOWN, 16, 0, 9000}, {WM_KEYUP, 16, 0, 9001}},
       V{"key_down 16", "key_up 16"}},
      {"'A' is a character only", {{WM_KEYDOWN, 65, 0, 9100}, {WM_CHAR, 'A', 0, 9100}}, V{"character 65"}},
      {"Return is a key down from its character",
       {{WM_KEYDOWN, 13, 0, 9200}, {WM_CHAR, 13, 0, 9200}},
       V{"key_down 13"}},
      {"a double click where the pointer was is only that",
       {{WM_MOUSEMOVE, 0, at(5, 5), 9300}, {WM_LBUTTONDBLCLK, 0, at(5, 5), 9301}},
       V{"move 5,5", "double_click"}},
      // A dialog took the pointer and the keys: what was held ends without
      // its release, the pointer counts as gone, and a key typed next is a
      // character again.
      {"a cancelled mode forgets the held button and key",
       {{WM_LBUTTONDOWN, 0, at(5, 5), 9400},
        {WM_KEYDOWN, 65, 0, 9401},
        {WM_CANCELMODE, 0, 0, 9402},
        {WM_MOUSEMOVE, 0, at(6, 5), 9500},
        {WM_CHAR, 'b', 0, 9501}},
       V{"button_down", "leave", "enter", "move 6,5", "character 98"}},
  };
  for (const Case& c : cases) EXPECT_EQ(send(c.messages), c.expected) << c.name;
}

TEST(WindowProcNoObject, DestroyWithoutAWindowObjectStillPostsQuit) {
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = DefWindowProcA;
  window_class.lpszClassName = "WindowProcNoObject";
  RegisterClassA(&window_class);
  HWND window = CreateWindowExA(0, "WindowProcNoObject", "x", 0, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // No object on the window and none cached before (a fresh process would
  // have none): the message still ends the loop.
  EXPECT_EQ(CAppWindowBase::window_proc(window, WM_DESTROY, 0, 0), 0);
  MSG message{};
  bool quit = false;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) quit |= message.message == WM_QUIT;
  EXPECT_TRUE(quit);
  DestroyWindow(window);
}

}  // namespace
