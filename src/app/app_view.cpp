#include "app/app_view.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/app_classes.h"
#include "app/app_gui.h"
#include "app/file_commands.h"
#include "app/mouse_look.h"
#include "app/scene_loading.h"
#include "gui/glyphs/glyph.h"
#include "gui/skin.h"
#include "gui/view/view_group_overlapped.h"
#include "gui/view_3d.h"
#include "gui/widgets/text_box.h"
#include "gui/tab_box/tab_box.h"
#include "node/util/log.h"
#include "node/util/long_work.h"
#include "node/document/scene_document.h"
#include "platform/threads.h"
#include "platform/win32/win32_messages.h"
#include "platform/win32/win32_registry.h"
#include "render/effect_binding.h"
#include "render/materials/simple_materials.h"
#include "render/process_resources.h"
#include "render/render_context.h"
#include "render/textures/texture_loader.h"
#include "scene/input/cursor.h"
#include "scene/render_objects/render_object.h"
#include "scene/frame_clock.h"
#include "scene/physics/physics_library.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

// Index
//   1. Hooks from the environment
//   2. Construction, the one application object
//   3. Initialisation and attaching documents
//   4. Frame driver and frame-rate counter
//   5. Shutdown and teardown
//   6. Screenshot and timing

// ---------------------------------------------------------------------------
// 1. Hooks from the environment
// ---------------------------------------------------------------------------

namespace {
// A non-negative decimal number, or fallback for anything else.
double env_number(const char* name, double fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != 0 || !(value >= 0.0) || value > 1e12) return fallback;
  return value;
}
bool env_flag(const char* name) {
  const char* text = std::getenv(name);
  return text && *text && std::strcmp(text, "0") != 0;
}
}  // namespace

FrameHooks FrameHooks::from_environment() {
  FrameHooks hooks;
  hooks.exit_after_frames = static_cast<uint64_t>(env_number("HALVREN_EXIT_AFTER_FRAMES", 0.0));
  hooks.frame_step_seconds = env_number("HALVREN_FRAME_STEP_MS", 0.0) / 1000.0;
  if (const char* path = std::getenv("HALVREN_SCREENSHOT")) hooks.screenshot_path = path;
  hooks.timing = env_flag("HALVREN_TIMING");
  hooks.no_vsync = env_flag("HALVREN_NO_VSYNC");
  return hooks;
}

// ---------------------------------------------------------------------------
// 2. Construction, the one application object
// ---------------------------------------------------------------------------

CAppView::CAppView() : m_frequency(performance_frequency()) {}

CAppView::~CAppView() { teardown(); }

namespace {
// The window a finished texture load wakes; read by loader threads.
std::atomic<HWND> g_wake_window{nullptr};
// A loader thread's load ended: the blocked loop gets a message and runs
// the frame that delivers it.
void wake_for_texture_load() {
  if (HWND window = g_wake_window.load()) PostMessageA(window, WM_NULL, 0, 0);
}
}  // namespace

// Built once per process and never destroyed, like the skin: its device
// objects go with the other process-wide objects' before the device.
static void make_view_background() {
  SharedViewBackground& background = shared_view_background();
  if (background.material) return;
  auto* material = new CSingleColour(0x11 / 255.0f, 0x22 / 255.0f, 0x55 / 255.0f, 1.0f);
  material->AddRef();
  auto* glyph = new CRenderRectSimple(material);
  glyph->AddRef();
  add_process_device_resource(static_cast<IDeviceResource*>(glyph));
  add_process_device_resource(static_cast<IDeviceResource*>(material));
  background = SharedViewBackground{glyph, material};
}

void end_program_if_quit_requested(const char* step) {
  if (!platform::quit_requested()) return;
  log_line() << "Quit requested while " << step << ": the program ends without finishing it";
  // No teardown: the GUI thread is inside a draw or a build whose objects
  // it still uses. The log line is flushed; the system takes back the rest.
  std::_Exit(0);
}

namespace {
std::thread::id g_gui_thread;
std::chrono::steady_clock::time_point g_last_quit_check;

// The checkpoint of long work, on the GUI thread only and at most every
// 20 ms: a build of many small meshes passes one at every mesh.
void check_for_quit(const char* step) {
  if (std::this_thread::get_id() != g_gui_thread) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - g_last_quit_check < std::chrono::milliseconds(20)) return;
  g_last_quit_check = now;
  end_program_if_quit_requested(step);
}
}  // namespace

CAppView& app_view() {
  // Built on first use and never destroyed: global destructors run after
  // the device, ODE and the log are gone, so nothing may be left to them.
  static CAppView* const view = new CAppView();
  return *view;
}

// ---------------------------------------------------------------------------
// 3. Initialisation and attaching documents
// ---------------------------------------------------------------------------

void CAppView::init() {
  // 1. Node classes.
  log_line() << "About to register nodes";
  // A creator filed under a wrong key has logged its key; the program runs
  // on without that class, as a document naming an unknown class would.
  register_program_classes();
  log_line() << "Registered nodes";
  // A close or a signal that comes while a large document builds is
  // answered at the build's next step.
  g_gui_thread = std::this_thread::get_id();
  set_long_work_handler(check_for_quit);
  // 2. Threads (the texture loaders), which wake the loop when a load ends.
  platform::init_threads();
  g_wake_window.store(window());
  set_texture_load_wake(wake_for_texture_load);
  // 4. The home directory: the registry's value replaces the default.
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Halvren", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    // The value's own size, as the log's set-up reads it: a home of any
    // length the system allows, never a cut one (which would be another
    // directory, or half a character).
    DWORD size = 0;
    DWORD type = 0;
    if (RegQueryValueExA(key, "HomeDirectory", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      std::string value(size + 1, '\0');
      DWORD read_size = size;
      if (RegQueryValueExA(key, "HomeDirectory", nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                           &read_size) == ERROR_SUCCESS) {
        value.resize(std::strlen(value.c_str()));
        home_directory() = value;
      }
    }
    RegCloseKey(key);
  }
  // Paths below join with a backslash; a trailing one would double it.
  std::string home = home_directory();
  while (home.size() > 1 && (home.back() == '\\' || home.back() == '/')) home.pop_back();
  // 5, 6. The skin, then the effect directory.
  init_gui_skin(m_context.render_context(), home.c_str());
  set_effect_directory((home + "\\fx").c_str());
  // The background every 3D view draws under its scene; the colour each
  // view writes into the material at its draw.
  make_view_background();
  // The process-wide render objects (a point list, a box and a grid), built
  // at start-up and kept until exit.
  process_render_objects();
  // The mouse-look controller takes every 3D view's events; views take
  // the adapter when they are made, so it is in place before any exists.
  CMouseLookController& look = mouse_look_controller();
  look.set_app_window(this);
  look.set_input(m_context.input_state(), m_context.key_state());
  set_scene_view_adapter(&look);
  // 7. The root overlapped view fills the window; documents' views go
  // into it.
  set_root_view(new CAppRootView(m_bounds));
  // 8. The pick ray's object: made and numbered here, set up by nothing yet
  // and in no scene.
  if (!m_ray) {
    m_ray = new CRayObject();
    m_ray->AddRef();
    m_ray->set_uid(kRayObjectUid);
  }
  // 9. Menu bar, tabs with the "Errors" page, file-name box, frame rate.
  build_gui();
  // 10. The scene named first on the command line.
  log_line() << "Parameter count: " << m_arguments.size();
  if (!m_arguments.empty()) {
    log_line() << "Parameter 0 = " << log_name(m_arguments[0]);
    attach_scene(load_scene_file(m_arguments[0].c_str()));
  }
  // 11. Without a document the "Errors" page says why. A failed load has
  // put "Failed to load scene" and its reasons there already; the name it
  // was given follows them.
  if (!m_current && g_error_display) {
    if (m_arguments.empty()) {
      g_error_display->add_text("Load a file to begin\n");
    } else {
      g_error_display->add_text(m_arguments[0].c_str());
      g_error_display->add_text("\n");
    }
  }
  // 12. The menu's and the file box's commands reach this view.
  file_command_handler().set_app_view(this);
  // 13. A first clear, so nothing undefined shows before the views draw.
  if (IDirect3DDevice9* device = m_context.device())
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBackgroundColour, 1.0f, 0);
}

void CAppView::attach_scene(CSceneDocument* document) {
  if (!document) return;
  m_documents.push_back(document);
  IView* view = document->get_view();
  if (view && m_tab_box) {
    // The label is the document's own name, which lives as long as the
    // document (documents stay until the teardown).
    m_tab_box->add_tab(view, document->get_name());
  } else if (view && m_root &&
             SUCCEEDED(static_cast<CViewGroupOverlapped*>(m_root)->add_child(document->get_view_node()))) {
    // Without a tab box the document's view fills the root view.
    view->set_bounds(m_bounds, true);
    request_redraw_all();
  }
  m_current = document;
  // Only an update tells whether the new document moves by itself, and
  // the blocking loop runs none without a message: the timer brings the
  // first, whose answer then keeps the timer or stops it.
  m_document_moving = true;
  arm_or_stop_redraw_timer(true);
}

CSceneDocument* CAppView::shown_document() const {
  if (!m_tab_box) return m_current;
  CSceneDocument* shown = m_current;
  uint64_t latest = 0;
  for (CSceneDocument* document : m_documents) {
    const uint64_t when = m_tab_box->last_shown(m_tab_box->find_tab(document->get_view()));
    if (when > latest) {
      latest = when;
      shown = document;
    }
  }
  return shown;
}

void CAppView::on_size(int width, int height) {
  if (m_bounds.right - m_bounds.left == width && m_bounds.bottom - m_bounds.top == height) return;
  // A new back buffer starts black; it gets the start's clear, or the
  // pixels the GUI leaves uncovered would show black after every resize.
  if (m_context.resize_back_buffer(static_cast<uint32_t>(width), static_cast<uint32_t>(height)))
    if (IDirect3DDevice9* device = m_context.device())
      device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBackgroundColour, 1.0f, 0);
  const IntRect rect{0, 0, width, height};
  set_bounds(rect);
  // The root places its children by their anchors; the tab box lays out
  // its current page.
  if (m_root) m_root->set_bounds(rect, true);
  if (!m_tab_box)
    for (CSceneDocument* document : m_documents)
      if (IView* view = document->get_view(); view && view->get_parent_container()) view->set_bounds(rect, true);
  request_redraw_all();
}

void CAppView::invalidate_and_present() {
  request_redraw_all();
  present(true);
}

// ---------------------------------------------------------------------------
// 4. Frame driver and frame-rate counter
// ---------------------------------------------------------------------------

int64_t CAppView::now_counter() {
  if (m_hooks.frame_step_seconds > 0.0) return m_stepped_counter;
  return read_performance_counter();
}

void CAppView::frame() {
  if (m_shut_down) return;
  // Differences of 64-bit counter values keep the rates exact however long
  // the program runs; only the clock's own time is a float.
  const int64_t now = now_counter();
  double elapsed;
  if (m_hooks.frame_step_seconds > 0.0) {
    elapsed = m_first_frame ? 0.0 : m_hooks.frame_step_seconds;
    m_stepped_counter += static_cast<int64_t>(std::llround(m_hooks.frame_step_seconds * static_cast<double>(m_frequency)));
  } else {
    elapsed = m_timer.command(CFrameTimer::kElapsed);
  }
  const double frequency = static_cast<double>(m_frequency);
  if (m_first_frame) {
    m_first_frame = false;
    m_last_update = m_last_redraw = now;
    m_last_report = now;
  }
  g_frame_clock.set_frame(static_cast<float>(static_cast<double>(now) / frequency), static_cast<float>(elapsed));

  const uint64_t drawn_before = drawn_count();
  const uint64_t redraws_before = m_redraws;
  read_input();
  // Finished texture loads are handed over on this (the rendering) thread.
  deliver_texture_loads();
  // A minimised or hidden window shows nothing: the document waits, and
  // nothing is drawn or keeps the timer going. Shown again, the window is
  // drawn whole and the document moves on (a backlog of updates is
  // dropped, as after any long pause).
  const bool hidden = window_hidden();
  if (hidden) {
    m_was_hidden = true;
  } else if (m_was_hidden) {
    m_was_hidden = false;
    m_document_moving = true;
    request_redraw_all();
  }
  // Mouse look turns and flies the camera of the view it follows. What
  // goes on moving keeps the frames coming only while its redraw requests
  // reach the window: a view on a page behind another tab asks in vain,
  // leaves nothing to draw and so keeps nothing awake.
  const bool look_moving = !hidden && mouse_look_controller().update(&g_frame_clock) && has_dirty();

  if (hidden) {
    // Nothing to update or draw.
  } else if (m_current) {
    // The last update advances by the fixed step, not to now: frames that
    // come at the display's 60 Hz would otherwise skip updates whenever
    // one lands a little early. A backlog beyond a few steps is dropped.
    const int64_t step = static_cast<int64_t>(std::llround(static_cast<double>(kUpdateStep) * frequency));
    if (static_cast<double>(now - m_last_update) / frequency >= static_cast<double>(kUpdateStep)) {
      m_last_update += step;
      if (now - m_last_update > kMaxCatchUpSteps * step) m_last_update = now;
      ++m_updates;
      IUpdatable* updatable = static_cast<IUpdatable*>(m_current);
      // The document's scenes have told their views when they moved; the
      // answer holds until the next update.
      m_document_moving = updatable->update(&g_frame_clock) && has_dirty();
      updatable->post_update();
    }
    if (static_cast<double>(now - m_last_redraw) / frequency >= static_cast<double>(kRedrawStep)) {
      m_last_redraw = now;
      ++m_redraws;
      redraw();
    }
  } else {
    ++m_redraws;
    redraw();
  }
  arm_or_stop_redraw_timer(look_moving || m_document_moving);
  // What the update or the draw refused to build goes on the "Errors" page.
  show_notices();
  update_fps_counter(static_cast<double>(now - m_last_report) / frequency);

  // Hooks: per-frame time, exit after a number of frames shown.
  ++m_frames;
  // A frame counts when its redraw's time had come and the screen shows
  // it: drawn, or with nothing left to draw the last picture again. A
  // frame whose redraw waits for its time does not, so N frames are N
  // redraws' worth of animation however fast the loop turns.
  if (m_redraws != redraws_before && (drawn_count() != drawn_before || !m_dirty)) ++m_shown_frames;
  const int64_t real_now = read_performance_counter();
  if (m_frames > 1) m_frame_ms.push_back(static_cast<double>(real_now - m_last_frame_counter) * 1000.0 / frequency);
  m_last_frame_counter = real_now;
  if (m_hooks.exit_after_frames != 0 && m_shown_frames >= m_hooks.exit_after_frames) {
    if (!m_hooks.screenshot_path.empty()) write_screenshot(m_hooks.screenshot_path);
    quit();
  }
}

void CAppView::arm_or_stop_redraw_timer(bool moving) {
  // The blocking loop runs frames only after messages: a redraw the
  // throttle held back, or the next update of something shown that moves
  // by itself, gets a timer message for when its time comes, and the timer
  // stops once nothing waits any more.
  const bool waiting =
      (m_dirty || moving) && m_blocking && m_current && !m_shut_down && window() && !window_hidden();
  if (waiting && !m_redraw_timer_armed) {
    const UINT step_ms = static_cast<UINT>(std::ceil(kRedrawStep * 1000.0f));
    m_redraw_timer_armed = SetTimer(window(), kRedrawTimer, step_ms, nullptr) != 0;
  } else if (!waiting && m_redraw_timer_armed) {
    KillTimer(window(), kRedrawTimer);
    m_redraw_timer_armed = false;
  }
}

void CAppView::update_fps_counter(double since_report) {
  ++m_frames_since_report;
  if (since_report > 1.0) {
    const float rate = static_cast<float>(m_frames_since_report / since_report);
    m_frames_since_report = 0;
    m_last_report += static_cast<int64_t>(since_report * static_cast<double>(m_frequency));
    char text[64];
    std::snprintf(text, sizeof(text), "FPS: %f", static_cast<double>(rate));
    m_fps_text = text;
    if (m_fps_label) m_fps_label->set_text(text, false);
  }
}

// ---------------------------------------------------------------------------
// 5. Shutdown and teardown
// ---------------------------------------------------------------------------

void CAppView::on_deactivate() { mouse_look_controller().release(); }

void CAppView::on_cancel_mode() { mouse_look_controller().cancel(); }

void CAppView::shutdown() {
  if (m_shut_down) return;
  m_shut_down = true;
  CSingleColour::release_shared_shader();
  release_gui_skin();
}

void CAppView::teardown() {
  if (m_torn_down) return;
  m_torn_down = true;
  set_long_work_handler(nullptr);
  shutdown();
  // Mouse look ends first (pointer shown, DirectInput shared) and the
  // controller lets go of the views, the window and the input state.
  mouse_look_controller().clear();
  set_scene_view_adapter(nullptr);
  if (m_redraw_timer_armed && window()) KillTimer(window(), kRedrawTimer);
  m_redraw_timer_armed = false;
  // No loader thread may post to the window after this.
  set_texture_load_wake(nullptr);
  g_wake_window.store(nullptr);
  // Loader threads that have ended, or end within a moment (those parked
  // at the barrier), are joined; one still fetching or decoding is left
  // to the process's end, so a stalled server never holds the exit.
  if (const size_t left = end_texture_loader_threads(std::chrono::milliseconds(500)))
    log_line() << "Texture loader: " << left << " load(s) still fetching or decoding end with the program";
  // Views leave their container before their documents go; the group's
  // reference on each is dropped here, the document keeps its own.
  if (auto* root = static_cast<CViewGroupOverlapped*>(m_root); root && !m_tab_box) {
    for (CSceneDocument* document : m_documents)
      if (INode* node = document->get_view_node(); node && document->get_view()->get_parent_container())
        root->remove_child(node);
  }
  file_command_handler().set_app_view(nullptr);
  release_gui();
  set_root_view(nullptr);
  if (m_ray) {
    m_ray->Release();
    m_ray = nullptr;
  }
  for (CSceneDocument* document : m_documents) document->Release();
  m_documents.clear();
  m_current = nullptr;
  // Before the device goes: every process-wide object's device objects
  // (the scene's and the shell's materials, the application's and the
  // gallery's glyphs and fonts; the skin's went at shutdown), then the
  // class effects.
  release_process_device_resources();
  release_effect_classes();
  m_context.release();
  shutdown_physics_library();
}

// ---------------------------------------------------------------------------
// 6. Screenshot and timing
// ---------------------------------------------------------------------------

CAppView::ScreenPixels CAppView::read_screen() {
  ScreenPixels pixels;
  IDirect3DDevice9* device = m_context.device();
  if (!device) return pixels;
  IDirect3DSurface9* back = nullptr;
  if (FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back))) return pixels;
  D3DSURFACE_DESC desc{};
  back->GetDesc(&desc);
  IDirect3DSurface9* copy = nullptr;
  if (SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                    nullptr))) {
    if (SUCCEEDED(device->GetRenderTargetData(back, copy))) {
      D3DLOCKED_RECT locked{};
      if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        const uint32_t width = std::min<uint32_t>(desc.Width, static_cast<uint32_t>(m_bounds.right - m_bounds.left));
        const uint32_t height = std::min<uint32_t>(desc.Height, static_cast<uint32_t>(m_bounds.bottom - m_bounds.top));
        pixels.width = width;
        pixels.height = height;
        pixels.rgba.resize(static_cast<size_t>(width) * height * 4);
        for (uint32_t y = 0; y < height; ++y) {
          const uint32_t* row =
              reinterpret_cast<const uint32_t*>(static_cast<const unsigned char*>(locked.pBits) + y * locked.Pitch);
          for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = row[x];
            unsigned char* out = &pixels.rgba[(static_cast<size_t>(y) * width + x) * 4];
            out[0] = static_cast<unsigned char>(p >> 16);
            out[1] = static_cast<unsigned char>(p >> 8);
            out[2] = static_cast<unsigned char>(p);
            out[3] = 255;
          }
        }
        copy->UnlockRect();
      }
    }
    copy->Release();
  }
  back->Release();
  return pixels;
}

bool CAppView::write_screenshot(const std::string& path) {
  const ScreenPixels pixels = read_screen();
  const bool ok = !pixels.rgba.empty() &&
                  stbi_write_png(path.c_str(), static_cast<int>(pixels.width), static_cast<int>(pixels.height), 4,
                                 pixels.rgba.data(), static_cast<int>(pixels.width * 4)) != 0;
  if (!ok) log_line() << "Could not write the screenshot " << log_name(path);
  return ok;
}

void CAppView::note_startup_done() {
  if (m_startup_ms < 0.0)
    m_startup_ms = static_cast<double>(read_performance_counter()) * 1000.0 / static_cast<double>(m_frequency);
}

void CAppView::print_timing() const {
  std::printf("startup_ms %.3f\n", m_startup_ms);
  std::vector<double> times = m_frame_ms;
  double mean = 0.0;
  for (double t : times) mean += t;
  if (!times.empty()) mean /= static_cast<double>(times.size());
  std::sort(times.begin(), times.end());
  auto percentile = [&](double p) {
    if (times.empty()) return 0.0;
    const size_t index = std::min(times.size() - 1, static_cast<size_t>(p * static_cast<double>(times.size())));
    return times[index];
  };
  std::printf("frame_ms mean %.3f p50 %.3f p95 %.3f frames %zu\n", mean, percentile(0.5), percentile(0.95),
              times.size());
  std::printf("frames_drawn %llu\n", static_cast<unsigned long long>(drawn_count()));
  std::fflush(stdout);
}
