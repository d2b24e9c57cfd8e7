#include "app/app_window.h"

#include <algorithm>
#include <cstring>

#include "gui/view/view.h"
#include "gui/view/view_group_overlapped.h"
#include "node/util/log.h"
#include "platform/d3dx/d3dx_math.h"
#include "platform/file_system.h"
#include "platform/win32/win32_system.h"
#include "render/d3d_helpers.h"
#include "render/render_context.h"

// Index
//   1. Construction, title, bounds, root view
//   2. Window creation
//   3. Message loop
//   4. Redraw, present, redraw requests
//   5. Window procedure and mouse messages

namespace {
// The window object last found in the window's user data: messages that
// arrive before it is set or after it is cleared still reach it.
CAppWindowBase* g_window_cache = nullptr;

// The current directory with a trailing backslash, as the default home.
// When the system cannot name it (it was removed under the process, or a
// directory above it cannot be read) the log says why, and the home is
// the current directory by the name "." instead: the root would be a
// guess at another place.
std::string current_directory_home() {
  std::string directory;
  for (DWORD needed = GetCurrentDirectoryA(0, nullptr); needed != 0;) {
    directory.assign(needed, '\0');
    const DWORD length = GetCurrentDirectoryA(needed, directory.data());
    if (length == 0) break;
    if (length < needed) {
      directory.resize(length);
      return directory + "\\";
    }
    needed = length;  // it moved to a longer name in between
  }
  char reason[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, GetLastError(), 0, reason, sizeof(reason), nullptr);
  std::string why = reason;
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
  log_line() << "The current directory is not known (" << log_name(why) << "); the home directory is \".\\\"";
  return ".\\";
}
}  // namespace

// ---------------------------------------------------------------------------
// 1. Construction, title, bounds, root view
// ---------------------------------------------------------------------------

CAppWindowBase::CAppWindowBase() = default;

CAppWindowBase::~CAppWindowBase() {
  set_root_view(nullptr);
  m_context.release();
  if (g_window_cache == this) g_window_cache = nullptr;
}

void CAppWindowBase::set_title(const char* text) {
  m_title = text ? std::string(text).substr(0, 255) : std::string();
  if (window()) SetWindowTextA(window(), m_title.c_str());
}

void CAppWindowBase::set_bounds(const IntRect& rect) { m_bounds = rect; }

void CAppWindowBase::on_size(int width, int height) {
  set_bounds(IntRect{0, 0, width, height});
  m_dirty_rect = m_bounds;
}

void CAppWindowBase::set_root_view(IView* view) {
  if (view == m_root) return;
  if (view) view->AddRef();
  if (auto* old = dynamic_cast<CAppRootView*>(m_root)) {
    // The old tree's capture was the window's.
    if (old->get_captured_child()) set_capture(false);
    old->set_window(nullptr);
  }
  if (m_root) m_root->Release();
  m_root = view;
  if (auto* root = dynamic_cast<CAppRootView*>(m_root)) root->set_window(this);
  if (m_root) {
    m_root->set_bounds(m_bounds, false);
    request_redraw_all();
  }
}

void CAppWindowBase::set_capture(bool capture) {
  if (!window()) return;
  if (capture) SetCapture(window());
  else if (GetCapture() == window()) ReleaseCapture();
}

// ---------------------------------------------------------------------------
// 2. Window creation
// ---------------------------------------------------------------------------

bool CAppWindowBase::create_window(int width, int height, uint32_t style_flags,
                                   const std::vector<std::string>& arguments) {
  if (m_home_directory.empty()) m_home_directory = current_directory_home();
  m_arguments = arguments;

  const HINSTANCE instance = platform::process_instance();
  WNDCLASSA window_class{};
  window_class.style = 0xAB;
  window_class.lpfnWndProc = &CAppWindowBase::window_proc;
  window_class.hInstance = instance;
  // No icon resources exist; the class asks anyway and gets none.
  window_class.hIcon = LoadIconA(instance, "IDI_ICON1");
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(6));
  window_class.lpszMenuName = "MordelAppMenu";
  window_class.lpszClassName = kClassName;
  RegisterClassA(&window_class);

  DWORD style = (style_flags & 1) ? 0x84000000u : 0x00CA0000u;
  if (style_flags & 2) style |= 0x00050000u;
  HWND handle = CreateWindowExA(0, kClassName, m_title.c_str(), style, 100, 100, width, height, nullptr, nullptr,
                                instance, nullptr);
  m_context.set_window(handle);
  if (!handle) return false;
  if (FAILED(m_context.create_device())) return false;

  RECT client{};
  GetClientRect(handle, &client);
  set_bounds(IntRect{client.left, client.top, client.right, client.bottom});
  SetWindowLongPtrA(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  g_window_cache = this;
  init();
  m_context.redraw_pending = true;
  ShowWindow(handle, platform::process_show_command());
  redraw();
  return true;
}

// ---------------------------------------------------------------------------
// 3. Message loop
// ---------------------------------------------------------------------------

int CAppWindowBase::run_message_loop() {
  MSG message{};
  for (;;) {
    begin_loop_pass();
    if (m_blocking || window_hidden()) {
      const BOOL got = m_source ? m_source->get(&message) : GetMessageA(&message, nullptr, 0, 0);
      if (got == 0) break;
      TranslateMessage(&message);
      DispatchMessageA(&message);
      frame();
    } else {
      if (m_source ? m_source->peek(&message) : PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        if (message.message == WM_QUIT) break;
        DispatchMessageA(&message);
      } else {
        frame();
      }
    }
    end_loop_pass();
  }
  m_in_loop_pass = false;
  return static_cast<int>(message.wParam);
}

void CAppWindowBase::end_loop_pass() {
  if (m_present_deferred && !m_presented_this_pass) present(false);
  m_present_deferred = false;
}

// ---------------------------------------------------------------------------
// 4. Redraw, present, redraw requests
// ---------------------------------------------------------------------------

CAppRootView::~CAppRootView() {
  for (Held& held : m_held)
    if (held.child) held.child->Release();
}

void CAppRootView::tell_window(const IntRect& rect) {
  IntRect r = rect;
  if (m_window && intersect_rect(r, m_bounds)) m_window->request_redraw(r);
}

bool CAppRootView::request_child_redraw_clipped(IView* child, const IntRect& rect) {
  if (m_drawing && child) {
    child->AddRef();
    m_held.push_back(Held{child, rect});
    return true;
  }
  IntRect r = rect;
  if (!intersect_rect(r, m_bounds)) return false;
  // Without a parent the group queues the child but answers false: the
  // window is this group's parent, and it takes whatever is queued.
  CViewGroupOverlapped::request_child_redraw_clipped(child, rect);
  if (m_redraw_flags & kRedrawAll) {
    tell_window(r);
    return true;
  }
  const RectRegion* queued = nullptr;
  for (const ViewRegion& record : pending())
    if (record.view == child) queued = &record.region;
  // Wholly behind the children in front: nothing to draw.
  if (!queued || queued->empty()) return false;
  tell_window(queued->bounding_box());
  return true;
}

void CAppRootView::request_redraw(const IntRect& rect, bool notify, uint32_t tag) {
  if (m_drawing) {
    m_held.push_back(Held{nullptr, rect});
    return;
  }
  CViewGroupOverlapped::request_redraw(rect, notify, tag);
  tell_window(rect);
}

void CAppRootView::request_redraw_region(const RectRegion& region, bool notify, uint32_t tag) {
  if (region.empty()) return;
  if (m_drawing) {
    m_held.push_back(Held{nullptr, region.bounding_box()});
    return;
  }
  CViewGroupOverlapped::request_redraw_region(region, notify, tag);
  tell_window(region.bounding_box());
}

void CAppRootView::set_capture(IView* view, bool capture) {
  CViewGroupOverlapped::set_capture(view, capture);
  if (m_window) m_window->set_capture(capture);
}

HRESULT CAppRootView::add_child_anchored(INode* node, const IntRect& rect, uint32_t anchor) {
  IView* view = view_of(node);
  if (!view) return E_INVALIDARG;
  const HRESULT result = add_child(node);
  if (FAILED(result)) return result;
  for (CViewChild& child : m_children)
    if (child.view == view) child.anchor = anchor;
  // The placement of anchored children (no margin): an anchored edge lies
  // at its distance from the root's edge; an edge without one keeps the
  // size from the other.
  const IntRect group = m_bounds;
  IntRect placed = rect;
  const int32_t width = rect.right - rect.left;
  const int32_t height = rect.bottom - rect.top;
  if (anchor & 1) placed.left = group.left + rect.left;
  if (anchor & 4) placed.right = group.right - rect.right;
  if ((anchor & 1) && !(anchor & 4)) placed.right = placed.left + width;
  if ((anchor & 4) && !(anchor & 1)) placed.left = placed.right - width;
  if (anchor & 2) placed.top = group.top + rect.top;
  if (anchor & 8) placed.bottom = group.bottom - rect.bottom;
  if ((anchor & 2) && !(anchor & 8)) placed.bottom = placed.top + height;
  if ((anchor & 8) && !(anchor & 2)) placed.top = placed.bottom - height;
  view->set_bounds(placed, true);
  return S_OK;
}

bool CAppRootView::end_drawing() {
  m_drawing = false;
  std::vector<Held> held;
  held.swap(m_held);
  for (Held& request : held) {
    if (!request.child) {
      request_redraw(request.rect, true, 0);
      continue;
    }
    // A child removed while it drew has nothing left to draw here.
    if (request.child->get_parent_container() == static_cast<IViewContainer*>(this))
      request_child_redraw_clipped(request.child, request.rect);
    request.child->Release();
  }
  return !held.empty();
}

void CAppWindowBase::request_redraw_all() {
  // The root marks its whole tree and asks back here.
  if (m_root) {
    m_root->request_redraw(m_bounds, true, 0);
  } else {
    request_redraw(m_bounds);
  }
}

void CAppWindowBase::redraw() {
  // What a hidden window asked for waits until it is shown.
  if (!m_dirty || window_hidden()) return;
  IDirect3DDevice9* device = m_context.device();
  CRenderContext* context = m_context.render_context();
  if (!device || !context || FAILED(device->BeginScene())) return;
  D3DXMATRIX projection;
  D3DXMatrixOrthoOffCenterLH(&projection, 0.0f, static_cast<float>(m_context.back_buffer_width()),
                             static_cast<float>(m_context.back_buffer_height()), 0.0f, 0.0f, 10.0f);
  // Copied, not reinterpreted: the optimiser may assume the two types
  // never alias.
  static_assert(sizeof(Matrix4) == sizeof(D3DXMATRIX));
  Matrix4 gui_projection;
  std::memcpy(&gui_projection, &projection, sizeof(gui_projection));
  context->set_projection(gui_projection);
  context->push_scissor();
  context->set_scissor(m_dirty_rect);
  auto* root = dynamic_cast<CAppRootView*>(m_root);
  if (root) root->begin_drawing();
  if (m_root) {
    m_root->draw(context);
    m_root->end_redraw(context);
  }
  m_dirty = false;
  // Requests made while drawing ask for the next redraw.
  if (root) root->end_drawing();
  context->pop_scissor();
  device->EndScene();
  present(false);
  ++m_drawn;
}

void CAppWindowBase::present(bool run_paint) {
  if (run_paint) {
    const uint64_t before = m_presents;
    paint();
    m_context.redraw_pending = false;
    // The paint's own redraw presented already.
    if (m_presents != before) return;
  }
  IDirect3DDevice9* device = m_context.device();
  if (!device) return;
  RECT source{0, 0, m_bounds.right - m_bounds.left, m_bounds.bottom - m_bounds.top};
  device->Present(&source, &source, nullptr, nullptr);
  m_presented_this_pass = true;
  ++m_presents;
}

void CAppWindowBase::request_redraw(const IntRect& rect) {
  if (m_dirty) {
    m_dirty_rect = rect_union(m_dirty_rect, rect);
  } else {
    m_dirty_rect = rect;
    m_dirty = true;
  }
  if (m_blocking && window()) {
    RECT r{m_dirty_rect.left, m_dirty_rect.top, m_dirty_rect.right, m_dirty_rect.bottom};
    InvalidateRect(window(), &r, FALSE);
  }
}

void CAppWindowBase::quit() {
  shutdown();
  PostQuitMessage(0);
}

// ---------------------------------------------------------------------------
// 5. Window procedure and mouse messages
// ---------------------------------------------------------------------------

void CAppWindowBase::send_mouse(void (*call)(IView*, IMouseState*)) {
  if (!m_root) return;
  ViewRef hold(m_root);
  call(m_root, m_context.mouse_state());
}

namespace {
IMouseHandler* handler_of(IView* view) { return mouse_handler_of(view); }
}  // namespace

void CAppWindowBase::on_mouse_move(LPARAM l) {
  CMouseStateObject& mouse = *m_context.mouse_state();
  m_previous_position = mouse.position;
  // Each word is a signed 16-bit value: positions in wide windows stay,
  // a captured pointer left of or above the client area reads as 0.
  int32_t x = static_cast<int16_t>(l & 0xFFFF);
  int32_t y = static_cast<int16_t>((l >> 16) & 0xFFFF);
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  mouse.position = Point2i{x, y};
  mouse.movement = Point2i{x - m_previous_position.x, y - m_previous_position.y};
  mouse.position_f = Vector2{static_cast<float>(x), static_cast<float>(y)};
  mouse.movement_f = Vector2{static_cast<float>(mouse.movement.x), static_cast<float>(mouse.movement.y)};
  if (m_tracking_armed && rect_contains(m_bounds, mouse.position)) {
    TRACKMOUSEEVENT track{};
    track.cbSize = sizeof(track);
    track.dwFlags = TME_LEAVE;
    track.hwndTrack = window();
    track.dwHoverTime = 100;
    TrackMouseEvent(&track);
    m_tracking_armed = false;
    send_mouse([](IView* v, IMouseState* s) {
      if (IMouseHandler* h = handler_of(v)) h->enter(s);
    });
  }
  send_mouse([](IView* v, IMouseState* s) {
    if (IMouseHandler* h = handler_of(v)) h->move(s);
  });
  if (mouse.buttons != 0)
    send_mouse([](IView* v, IMouseState* s) {
      if (IMouseHandler* h = handler_of(v)) h->drag(s);
    });
}

void CAppWindowBase::pointer_at(LPARAM l) {
  const Point2i at{std::max<int32_t>(static_cast<int16_t>(l & 0xFFFF), 0),
                   std::max<int32_t>(static_cast<int16_t>((l >> 16) & 0xFFFF), 0)};
  const Point2i& known = m_context.mouse_state()->position;
  if (m_tracking_armed || at.x != known.x || at.y != known.y) on_mouse_move(l);
}

void CAppWindowBase::cancel_input_modes() {
  CMouseStateObject& mouse = *m_context.mouse_state();
  mouse.buttons = 0;
  m_context.clear_current_key_code();
  on_cancel_mode();
  // The view that holds the pointer lets go of it, through every group on
  // the path to it (which the system capture follows).
  IView* captured = nullptr;
  for (auto* group = dynamic_cast<CViewGroupBase*>(m_root); group && group->get_captured_child();) {
    captured = group->get_captured_child();
    group = dynamic_cast<CViewGroupBase*>(captured);
  }
  if (captured)
    if (IMouseCapture* holder = mouse_capture_of(captured->get_parent_container()))
      holder->set_capture(captured, false);
  set_capture(false);
  // The pointer is the dialog's now: the views see it leave, and enter
  // again where it is next seen.
  if (!m_tracking_armed) {
    m_tracking_armed = true;
    send_mouse([](IView* v, IMouseState* s) {
      if (IMouseHandler* h = handler_of(v)) h->leave(s);
    });
  }
}

LRESULT CAppWindowBase::window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  CAppWindowBase* self = reinterpret_cast<CAppWindowBase*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (self) g_window_cache = self;
  else self = g_window_cache;
  if (!self) {
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcA(window, message, w, l);
  }
  CPlatformContext& context = self->m_context;
  CMouseStateObject& mouse = *context.mouse_state();
  mouse.message_time = GetTickCount();
  IView* root = self->m_root;
  auto keyboard = [root]() -> IKeyboardHandler* { return root ? keyboard_handler_of(root) : nullptr; };

  switch (message) {
    case WM_CREATE:
    case WM_MOVE:
    case WM_ERASEBKGND:
    case WM_COMMAND:
    case WM_MOUSEHOVER:
      return 0;
    case WM_DESTROY:
      self->shutdown();
      PostQuitMessage(0);
      return 0;
    case WM_SIZE: {
      const int width = static_cast<int>(l & 0xFFFF);
      const int height = static_cast<int>((l >> 16) & 0xFFFF);
      // A minimised window reports 0 x 0: laying the GUI out into nothing
      // would squeeze every anchored child; restoring reports the old size.
      self->m_minimised = w == SIZE_MINIMIZED;
      if (w == SIZE_MINIMIZED || width == 0 || height == 0) return 0;
      self->on_size(width, height);
      self->redraw();
      context.redraw_pending = true;
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    }
    case WM_SHOWWINDOW:
      self->m_unmapped = w == FALSE;
      return 0;
    case WM_ACTIVATE:
      if ((w & 0xFFFF) == 0) self->on_deactivate();
      else self->on_activate();
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      context.paint_dc = BeginPaint(window, &paint);
      // One present per loop pass: inside the loop a paint with nothing new
      // to draw leaves its present to the end of the pass, where it is
      // dropped when the pass's redraw presented already; a paint brought
      // by a redraw request leaves it to that redraw, which the pass's frame
      // runs or a timer brings.
      if (context.redraw_pending) self->present(true);
      else if (self->m_in_loop_pass) self->m_present_deferred |= !self->m_dirty;
      else if (!self->m_presented_this_pass) self->present(false);
      self->paint_extra(0);
      EndPaint(window, &paint);
      context.paint_dc = nullptr;
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      context.map_virtual_key(static_cast<uint32_t>(w));
      if (context.current_key_code() != 0)
        if (IKeyboardHandler* k = keyboard()) k->key_down(context.current_key_code(), context.key_state());
      return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      // The code of the key-down message is reported, not the released
      // key's own.
      if (IKeyboardHandler* k = keyboard()) k->key_up(context.current_key_code(), context.key_state());
      context.clear_current_key_code();
      return 0;
    case WM_CHAR:
    case WM_SYSCHAR:
      if (context.current_key_code() != 0) return 0;
      if (IKeyboardHandler* k = keyboard()) {
        if (w < 16) k->key_down(static_cast<uint32_t>(w), context.key_state());
        else k->character(static_cast<uint32_t>(w), context.key_state());
      }
      return 0;
    case WM_MOUSEMOVE:
      self->on_mouse_move(l);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      // The system reports no move when the pointer comes back where it
      // was last seen (it left for a dialog, or the dialog over it
      // closed): the press is the first the views learn of it.
      self->pointer_at(l);
      mouse.press_time = mouse.message_time;
      mouse.buttons |= message == WM_LBUTTONDOWN ? 1u : 2u;
      self->send_mouse([](IView* v, IMouseState* s) {
        if (IMouseHandler* h = handler_of(v)) h->button_down(s);
      });
      return 0;
    case WM_LBUTTONUP:
      self->pointer_at(l);
      mouse.buttons &= ~1u;
      if (mouse.message_time - mouse.press_time < 100)
        self->send_mouse([](IView* v, IMouseState* s) {
          if (IMouseHandler* h = handler_of(v)) h->click(s);
        });
      self->send_mouse([](IView* v, IMouseState* s) {
        if (IMouseHandler* h = handler_of(v)) h->button_up(s);
      });
      return 0;
    case WM_RBUTTONUP:
      self->pointer_at(l);
      mouse.buttons &= ~2u;
      self->send_mouse([](IView* v, IMouseState* s) {
        if (IMouseHandler* h = handler_of(v)) h->button_up(s);
      });
      return 0;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
      self->pointer_at(l);
      self->send_mouse([](IView* v, IMouseState* s) {
        if (IMouseHandler* h = handler_of(v)) h->double_click(s);
      });
      return 0;
    case WM_MOUSEWHEEL:
      mouse.wheel_steps = static_cast<int16_t>((w >> 16) & 0xFFFF) / 120;
      self->send_mouse([](IView* v, IMouseState* s) {
        if (IMouseHandler* h = handler_of(v)) h->wheel(s);
      });
      return 0;
    case WM_CANCELMODE:
      self->cancel_input_modes();
      return 0;
    case WM_MOUSELEAVE:
      self->m_tracking_armed = true;
      self->send_mouse([](IView* v, IMouseState* s) {
        if (IMouseHandler* h = handler_of(v)) h->leave(s);
      });
      return 0;
    default:
      return DefWindowProcA(window, message, w, l);
  }
}
