// The application's one window and the root of its view tree: it owns the
// platform context (device, render context, DirectInput), turns window
// messages into the view tree's mouse and keyboard calls, runs the message
// loop and presents the back buffer.
//
//   window.set_title("Orvex Browser");
//   if (!window.create_window(800, 600, 2, arguments)) return 1;
//   return window.run_message_loop();
//
// Index
//   - CAppWindowBase: window creation, loop, redraw and present
//   - window_proc and its module state (pointer position, leave tracking)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/platform_context.h"
#include "gui/view/view_group_overlapped.h"
#include "node/values/value_types.h"
#include "platform/win32/win32_api.h"

class CAppWindowBase;
class CRenderContext;
class IView;

// The overlapped group that fills the window: the root of the view tree.
// What reaches it goes on to the window, as it would to a parent group:
// every redraw request (so the blocked loop gets a paint message and the
// frame that draws it) and the mouse capture (the window takes the
// system's, so a drag that leaves the window keeps its button-up).
//
// A view may ask for its next redraw while it draws (a 3D view with moving
// bodies does, every frame), but the group forgets its queue at the end of
// the redraw; the root holds such requests back and makes them once the
// redraw has ended, so they bring the next frame.
class CAppRootView : public CViewGroupOverlapped {
 public:
  using CViewGroupOverlapped::CViewGroupOverlapped;
  ~CAppRootView() override;

  // The window requests and capture go on to (set_root_view sets it).
  void set_window(CAppWindowBase* window) { m_window = window; }
  CAppWindowBase* window() const { return m_window; }

  bool request_child_redraw_clipped(IView* child, const IntRect& rect) override;
  void request_redraw(const IntRect& rect, bool notify, uint32_t tag) override;
  void request_redraw_region(const RectRegion& region, bool notify, uint32_t tag) override;
  void set_capture(IView* view, bool capture) override;
  // add_child with the given anchor bits (1 left, 2 top, 4 right, 8
  // bottom) in place of the view's style's: rect is read by them (a right-
  // anchored edge is a distance from the right edge) and the view keeps
  // them when the window is resized.
  HRESULT add_child_anchored(INode* node, const IntRect& rect, uint32_t anchor);
  // Between these, requests are held back (with a reference on the child)
  // instead of queued.
  void begin_drawing() { m_drawing = true; }
  // Makes the requests that were held back; true when there were any.
  bool end_drawing();
  size_t held_requests() const { return m_held.size(); }

 private:
  struct Held {
    IView* child;  // null: a request of the root itself
    IntRect rect;
  };
  // Tells the window the part of rect inside the root.
  void tell_window(const IntRect& rect);

  CAppWindowBase* m_window = nullptr;
  bool m_drawing = false;
  std::vector<Held> m_held;
};

class CAppWindowBase {
 public:
  static constexpr const char* kClassName = "MordelAppClass";

  CAppWindowBase();
  virtual ~CAppWindowBase();
  CAppWindowBase(const CAppWindowBase&) = delete;
  CAppWindowBase& operator=(const CAppWindowBase&) = delete;

  // Stores the title; when the window exists it gets it too.
  void set_title(const char* text);
  const std::string& title() const { return m_title; }
  // Style flags: bit 0 a pop-up window, bit 1 a sizing border and maximise
  // box (2 gives the standard overlapped window). The client area is
  // exactly width x height.
  bool create_window(int width, int height, uint32_t style_flags, const std::vector<std::string>& arguments);
  // Returns the quit message's code.
  int run_message_loop();
  static LRESULT window_proc(HWND window, UINT message, WPARAM w, LPARAM l);

  // Draws the queued part of the view tree and presents.
  void redraw();
  // With run_paint, paint first; then present the client area.
  void present(bool run_paint);
  // shutdown, then the quit message with code 0 (the window stays).
  void quit();

  // Overridable operations.
  virtual void init() {}
  virtual void on_size(int width, int height);
  virtual void frame() { read_input(); }
  virtual void paint() {}
  virtual void paint_extra(int) {}
  virtual void shutdown() {}
  virtual void on_deactivate() {}
  virtual void on_activate() {}
  // A dialog took the input (after the window forgot its held buttons and
  // keys and its views let go of the pointer): modes of the subclass end.
  virtual void on_cancel_mode() {}
  virtual void set_exclusive_input(bool on) { m_context.set_exclusive_input(on); }

  // Redraw requests: the rectangle joins the dirty rectangle; in blocking
  // mode the window is invalidated so a paint message (and a frame)
  // follows. The view tree's root asks here for every request it takes.
  void request_redraw(const IntRect& rect);
  // The whole view tree is drawn again, and the whole window presented.
  void request_redraw_all();
  bool has_dirty() const { return m_dirty; }
  const IntRect& dirty_rect() const { return m_dirty_rect; }

  // The view that fills the window (the root of the view tree), or null.
  // A reference is held while it is set.
  void set_root_view(IView* view);
  IView* root_view() const { return m_root; }
  // The system capture follows the view tree's.
  void set_capture(bool capture);

  // Mouse look switches between the modes; a forced polling loop (the
  // exit-after-frames hook) ignores the switch.
  void set_blocking(bool blocking) { m_blocking = blocking && !m_polling_forced; }
  void set_polling_forced(bool forced) {
    m_polling_forced = forced;
    if (forced) m_blocking = false;
  }
  bool blocking() const { return m_blocking; }
  // Minimised (WM_SIZE with SIZE_MINIMIZED, until another WM_SIZE) or
  // hidden (WM_SHOWWINDOW FALSE, until TRUE): nothing of the window can be
  // seen, so nothing is drawn, and the loop waits for messages even while
  // it would poll.
  bool window_hidden() const { return m_minimised || m_unmapped; }
  const IntRect& bounds() const { return m_bounds; }
  void set_bounds(const IntRect& rect);
  HWND window() const { return m_context.window(); }
  CPlatformContext& context() { return m_context; }
  const std::vector<std::string>& arguments() const { return m_arguments; }
  std::string& home_directory() { return m_home_directory; }
  void read_input() { m_context.read_input(m_context.input_state()); }
  // Number of presents made (tests and the timing hook count them), and
  // of those that showed a redraw of the view tree.
  uint64_t present_count() const { return m_presents; }
  uint64_t drawn_count() const { return m_drawn; }
  // Where the loop takes its messages from (tests give their own); null:
  // the window system's queue.
  struct MessageSource {
    virtual ~MessageSource() = default;
    // Waits for the next message: 0 for WM_QUIT, as GetMessageA.
    virtual BOOL get(MSG* message) = 0;
    // Takes the next message without waiting: FALSE when none.
    virtual BOOL peek(MSG* message) = 0;
  };
  void set_message_source(MessageSource* source) { m_source = source; }

 protected:
  // One present per loop pass. A paint message that only has to show the
  // back buffer again (an expose) leaves its present to the end of the
  // pass, and it is dropped when the pass's redraw presented meanwhile.
  void begin_loop_pass() {
    m_presented_this_pass = false;
    m_present_deferred = false;
    m_in_loop_pass = true;
  }
  void end_loop_pass();

  // Mouse messages, routed to the root view's mouse handler.
  void on_mouse_move(LPARAM l);
  // A button message at a point the views have not seen the pointer move
  // to is taken as a move there first (see window_proc).
  void pointer_at(LPARAM l);
  // A dialog takes the pointer and the keys (WM_CANCELMODE): what a press
  // or a key began ends here, since its release goes to the dialog.
  void cancel_input_modes();
  void send_mouse(void (*call)(IView*, IMouseState*));

  CPlatformContext m_context;
  std::string m_title;
  bool m_blocking = true;
  bool m_polling_forced = false;
  bool m_minimised = false;
  bool m_unmapped = false;
  std::vector<std::string> m_arguments;
  std::string m_home_directory;
  IntRect m_bounds{0, 0, 0, 0};
  IView* m_root = nullptr;
  IntRect m_dirty_rect{0, 0, 0, 0};
  bool m_dirty = false;
  bool m_presented_this_pass = false;
  bool m_present_deferred = false;
  bool m_in_loop_pass = false;
  uint64_t m_presents = 0;
  uint64_t m_drawn = 0;
  MessageSource* m_source = nullptr;
  bool m_tracking_armed = true;
  Point2i m_previous_position{0, 0};
};
