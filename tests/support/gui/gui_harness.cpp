/*
 * Drives a GUI test the way the application window does. The constructor makes a device and a
 * render context, loads the skin if asked, builds a root holding an overlapped top view and draws
 * once. The input methods set the scripted mouse and key state and then call the root's handlers.
 * redraw draws only when the root has requests, limited to the rectangle the root collected
 * through take_dirty, and then forgets that rectangle. The destructor releases the root before the
 * skin, the device resources and the context, then clears the global device pointer.
 */
#include "support/gui/gui_harness.h"

#include <algorithm>
#include <string>

#include "gui/key_codes.h"
#include "gui/skin.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/process_resources.h"
#include "render/render_context.h"
#include "support/test_paths.h"

namespace gui_harness {

// The path is fetched once and kept in a static string, so the returned pointer stays valid for
// the rest of the process.
const char* data_home() {
  static const std::string home = test_paths::data_home();
  return home.c_str();
}

// ---------------------------------------------------------------------------
// HarnessRoot
// ---------------------------------------------------------------------------

void HarnessRoot::take_dirty(const IntRect& rect) {
  // The first request after a redraw replaces the old rectangle and later ones widen it, e.g.
  // (0,0,10,10) then (20,20,30,30) gives (0,0,30,30).
  BusyFlag::Scope lock(busy_flag());
  dirty = dirty_set ? rect_union(dirty, rect) : rect;
  dirty_set = true;
}

void HarnessRoot::request_redraw(const IntRect& rect, bool notify, uint32_t tag) {
  CViewGroup::request_redraw(rect, notify, tag);
  // A union, not a replacement: a request taken earlier in the frame still
  // needs its area repainted.
  take_dirty(rect);
}

bool HarnessRoot::request_child_redraw_clipped(IView* child, const IntRect& rect) {
  // Only a request the base class accepted widens the dirty rectangle.
  if (!CViewGroup::request_child_redraw_clipped(child, rect)) return false;
  take_dirty(rect);
  return true;
}

// ---------------------------------------------------------------------------
// GuiHarness
// ---------------------------------------------------------------------------

GuiHarness::GuiHarness(Device kind, bool skin) {
  mouse.keys = &keys;
  if (kind == Device::kOffscreen) {
    m_offscreen = halvren_test::D3DTestDevice::create(800, 600);
    // Without a GL device the harness stays empty: device() is null and no context, root or view
    // is made.
    if (!m_offscreen) return;
    m_device = m_offscreen->device();
  } else {
    if (platform::create_recording_device(800, 600, &m_device) != D3D_OK) return;
    // Only this recording device is released by the harness; the offscreen one is freed through
    // m_offscreen.
    m_own_device = true;
  }
  // Published for code that reaches the device without a context; the destructor sets it back to
  // null.
  g_d3d_device = m_device;
  m_context = std::make_unique<CRenderContext>(m_device);
  if (skin) init_gui_skin(m_context.get(), data_home());
  m_root = new HarnessRoot(IntRect{0, 0, 800, 600});
  // The harness's own reference on the root, dropped first in the destructor.
  m_root->AddRef();
  m_top = new CViewGroupOverlapped(IntRect{0, 0, 800, 600});
  m_root->add_child(m_top);
  // Draws whatever the new views asked for, so a test starts from a drawn frame.
  redraw();
}

GuiHarness::~GuiHarness() {
  // The root goes first, while the context and device its views may use still exist.
  if (m_root) m_root->Release();
  if (m_context) {
    // As the shell's teardown: the skin's device objects, then every other
    // process-wide object's (a 3D view's scene materials among them).
    release_gui_skin();
    release_process_device_resources();
    m_context.reset();
  }
  g_d3d_device = nullptr;
  if (m_own_device && m_device) m_device->Release();
}

bool GuiHarness::redraw() {
  if (!m_root->has_requests()) return false;
  // When no rectangle was collected, the whole root bounds are drawn.
  const IntRect dirty = m_root->dirty_set ? m_root->dirty : m_root->get_bounds();
  view_stand_in::draw_view_as_shell(m_root, m_context.get(), dirty);
  m_root->end_redraw(m_context.get());
  // The next take_dirty starts a fresh rectangle instead of widening this one.
  m_root->dirty_set = false;
  return true;
}

void GuiHarness::move(int x, int y) {
  mouse.at(x, y);
  // m_entered is never reset, so enter goes out only once for each harness.
  if (!m_entered && m_root->contains_point(Point2i{x, y})) {
    m_entered = true;
    m_root->enter(&mouse);
  }
  m_root->move(&mouse);
  // drag follows move only while a button bit is set, i.e. between press and release.
  if (mouse.buttons) m_root->drag(&mouse);
}

void GuiHarness::press(int x, int y, uint32_t button) {
  mouse.at(x, y);
  mouse.press(button);
  m_root->button_down(&mouse);
}

void GuiHarness::release(int x, int y, uint32_t button, uint32_t held_ms) {
  mouse.at(x, y);
  mouse.lift(button);
  mouse.held_time = held_ms;
  // click goes before button_up, and only for button 1 held under 100 ms: the default 10 ms
  // qualifies, sweep's 500 ms release does not.
  if (button == 1 && held_ms < 100) m_root->click(&mouse);
  m_root->button_up(&mouse);
}

void GuiHarness::click(int x, int y) {
  press(x, y);
  release(x, y);
}

void GuiHarness::double_click(int x, int y) {
  mouse.at(x, y);
  m_root->double_click(&mouse);
}

void GuiHarness::wheel(int steps) {
  mouse.wheel_steps = steps;
  m_root->wheel(&mouse);
}

void GuiHarness::key_down(uint32_t code) { m_root->key_down(code, &keys); }

void GuiHarness::type(uint32_t code) {
  // E.g. 8 arrives as key_down, while 'a' (97) arrives as character.
  if (code < 16)
    m_root->key_down(code, &keys);
  else
    m_root->character(code, &keys);
}

namespace {
// Keeps coordinates within ±100000 so the ±20 and -1 offsets in sweep cannot overflow int.
int clamp_coord(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -100000, 100000)); }
}  // namespace

void GuiHarness::sweep(const IntRect& b) {
  const int l = clamp_coord(b.left), t = clamp_coord(b.top), r = clamp_coord(b.right), btm = clamp_coord(b.bottom);
  // The midpoint is summed in 64 bits: for (0,0,10,6) it is (5,3).
  const int cx = clamp_coord((int64_t(l) + r) / 2), cy = clamp_coord((int64_t(t) + btm) / 2);
  // One pixel outside the top-left corner, then onto it, the centre and the last pixel inside.
  move(l - 1, t - 1);
  move(l, t);
  move(cx, cy);
  move(r - 1, btm - 1);
  press(cx, cy);
  move(r + 20, cy);  // dragged out past the right edge, then the left
  move(l - 20, cy);
  // Held 500 ms, so this release sends no click.
  release(l - 20, cy, 1, 500);
  click(cx, cy);
  double_click(cx, cy);
  press(cx, cy, 2);
  release(cx, cy, 2);
  wheel(1);
  wheel(-3);
  // 27 is below 16? No: all five codes are 16 or more, so each arrives as a character, including
  // 27 and 300.
  for (uint32_t code : {uint32_t('a'), uint32_t(' '), 0xE9u, 27u, 300u}) type(code);
  keys.hold(key_code::kShift);
  key_down(key_code::kLeft);
  key_down(key_code::kHome);
  keys.lift_all();
  keys.hold(key_code::kControl);
  key_down(key_code::kRight);
  keys.lift_all();
  for (uint32_t code : {key_code::kEnd, key_code::kBackspace, key_code::kDelete, key_code::kEnter, key_code::kUp,
                        key_code::kPageDown})
    key_down(code);
  redraw();
  // The bottom-right pixel of the 800 x 600 root.
  move(799, 599);
}

}  // namespace gui_harness
