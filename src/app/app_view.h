// The application: the window's subclass that holds the open documents,
// initialises the program once the window and device exist, and drives
// every frame (time, input, document updates at 60 a second, redraws at
// most 120 a second, the frame-rate text).
//
//   CAppView& app = app_view();
//   app.set_title("Orvex Browser");
//   if (!app.create_window(800, 600, 2, arguments)) return 1;
//   int code = app.run_message_loop();
//   app.teardown();
//
// Index
//   - FrameHooks: the environment's test and timing hooks
//   - CAppView
//   - app_view(): the one application object, built on first use
//   - end_program_if_quit_requested(): a quit during long work
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/app_window.h"
#include "app/frame_timer.h"

class CSceneDocument;
class CMenu;
class CSimpleLabel;
class CTabBox;
class CRayObject;
class IUpdatable;
class INode;

// Read once from the environment by app_main.
struct FrameHooks {
  // HALVREN_EXIT_AFTER_FRAMES: quit after this many frames shown (frames
  // whose redraw's time had come, drawn or with nothing left to draw); 0:
  // never. The loop polls meanwhile.
  uint64_t exit_after_frames = 0;
  // HALVREN_FRAME_STEP_MS: the frame clock advances by this per frame
  // instead of reading the counter (0: the counter).
  double frame_step_seconds = 0.0;
  // HALVREN_SCREENSHOT: a PNG of the client area after the last frame.
  std::string screenshot_path;
  // HALVREN_TIMING: start-up and frame times on standard output at exit.
  bool timing = false;
  // HALVREN_NO_VSYNC: present immediately (benchmarks).
  bool no_vsync = false;

  static FrameHooks from_environment();
};

class CAppView : public CAppWindowBase {
 public:
  // The frame driver's rates: the document is updated every 1/60 s and the screen
  // redrawn at most every 1/120 s (the floats 0x3C888889 and 0x3C088889).
  static constexpr float kUpdateStep = 0.016666668f;
  static constexpr float kRedrawStep = 0.0083333338f;
  // Catching up after a slow frame stops after this many steps behind.
  static constexpr int kMaxCatchUpSteps = 4;
  // The timer that brings a redraw the throttle held back.
  static constexpr UINT_PTR kRedrawTimer = 1;
  // The ray object's UID.
  static constexpr uint32_t kRayObjectUid = 0xFEFEFEFEu;
  // What the back buffer holds beneath the GUI: the widgets of the top row
  // leave a few skin texels transparent (the frame's rounded ends), which
  // show it.
  static constexpr uint32_t kBackgroundColour = 0x22AADDFFu;

  CAppView();
  ~CAppView() override;

  void init() override;
  void on_size(int width, int height) override;
  void frame() override;
  void paint() override { redraw(); }
  void shutdown() override;
  void on_deactivate() override;
  void on_cancel_mode() override;

  // The menu bar, the tab box with the "Errors" page, the file-name box and
  // the frame-rate label, as children of the root view (app_gui.cpp).
  void build_gui();
  // Appends the document (taking the caller's reference) and shows its
  // view as a page of the tab box titled with the document's name (filling
  // the window while there is no tab box); the document becomes the
  // current one.
  void attach_scene(CSceneDocument* document);
  // Redraw of the whole window, then present with paint.
  void invalidate_and_present();
  void update_fps_counter(double now);

  // Releases everything the program made, in the order the lower layers
  // need (views, documents, GUI globals, effect classes, the device,
  // physics, the log stays to the caller). Safe to call twice.
  void teardown();

  void set_hooks(const FrameHooks& hooks) { m_hooks = hooks; }
  const FrameHooks& hooks() const { return m_hooks; }
  CSceneDocument* current_document() const { return m_current; }
  // The document the user is looking at, which File > Save writes: the
  // one whose page the tab box shows; with another page shown (the
  // "Errors" page), the one whose page was shown last. Without a tab box,
  // or with no document page ever shown, the current document.
  CSceneDocument* shown_document() const;
  const std::vector<CSceneDocument*>& documents() const { return m_documents; }
  // The views build_gui made (null before it ran and after the teardown).
  CMenu* menu_bar() const { return m_menu; }
  CTabBox* tab_box() const { return m_tab_box; }
  CSimpleLabel* fps_label() const { return m_fps_label; }
  // The pick ray's object made at initialisation (UID 0xFEFEFEFE), kept
  // until the teardown; it belongs to no scene.
  CRayObject* ray_object() const { return m_ray; }
  bool is_shut_down() const { return m_shut_down; }
  uint64_t frame_count() const { return m_frames; }
  // Frames whose redraw's time had come and that drew or had nothing left
  // to draw (the exit hook counts these).
  uint64_t shown_frame_count() const { return m_shown_frames; }
  uint64_t update_count() const { return m_updates; }
  uint64_t redraw_count() const { return m_redraws; }
  // The frame-rate text last made ("FPS: %f"), empty before the first.
  const std::string& fps_text() const { return m_fps_text; }
  // Start-up time and per-frame times for the timing hook.
  void note_startup_done();
  void print_timing() const;
  // The window's pixels as the last frame left them: rows of RGBA bytes,
  // top row first, the size of the window's client area. Empty when there
  // is no device or the back buffer cannot be read.
  struct ScreenPixels {
    uint32_t width = 0, height = 0;
    std::vector<unsigned char> rgba;
  };
  ScreenPixels read_screen();
  // read_screen() written as a PNG file.
  bool write_screenshot(const std::string& path);

 private:
  // The frame driver's clock: seconds since program start, from the
  // counter or, with a frame step set, from the frame count.
  int64_t now_counter();

  // Lets go of the GUI's views (the references build_gui kept).
  void release_gui();
  // Arms the redraw timer in the blocking loop while a redraw waits for
  // the throttle or something shown moves by itself (moving), and stops
  // it once neither holds.
  void arm_or_stop_redraw_timer(bool moving);

  FrameHooks m_hooks;
  CFrameTimer m_timer;
  CMenu* m_menu = nullptr;
  CTabBox* m_tab_box = nullptr;
  CSimpleLabel* m_fps_label = nullptr;
  CRayObject* m_ray = nullptr;
  std::vector<CSceneDocument*> m_documents;
  CSceneDocument* m_current = nullptr;
  bool m_shut_down = false;
  bool m_torn_down = false;
  bool m_first_frame = true;
  int64_t m_frequency = 1;
  int64_t m_last_update = 0;
  int64_t m_last_redraw = 0;
  int64_t m_last_report = 0;
  uint32_t m_frames_since_report = 0;
  int64_t m_stepped_counter = 0;
  uint64_t m_frames = 0;
  uint64_t m_shown_frames = 0;
  bool m_redraw_timer_armed = false;
  // The last document update answered that it goes on changing and its
  // views' redraw requests reached the window (a redraw that was waiting
  // already counts too, which keeps the timer one update longer at most).
  bool m_document_moving = false;
  // The last frame found the window hidden; the next one that finds it
  // shown draws it whole.
  bool m_was_hidden = false;
  uint64_t m_updates = 0;
  uint64_t m_redraws = 0;
  std::string m_fps_text;
  double m_startup_ms = -1.0;
  int64_t m_last_frame_counter = 0;
  std::vector<double> m_frame_ms;
};

// The one application object, built on first use (never by a static
// initialiser, so no other file's globals are needed before main).
CAppView& app_view();

// A quit that waits while long work holds the GUI thread (a window closed,
// a signal that asked the program to end) ends the process here, with a
// line in the log and the code a quit gives (0); without one it returns.
// The application's checkpoint of long work (node/util/long_work.h):
// building the meshes and drawing buffers of a large document can take
// seconds before the loop sees a message again, and nothing a user could
// lose is at stake in it (a build only makes what the document describes;
// saving builds nothing).
void end_program_if_quit_requested(const char* step);
