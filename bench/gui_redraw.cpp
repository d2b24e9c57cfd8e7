// The GUI's redraw after a hover change against an immediate-mode GUI,
// Dear ImGui 1.86, on 800 x 600 with the real skin. The judged peer is
// ImGui through its own OpenGL 3 back end (imgui_impl_opengl3.cpp, built
// from the package's source with its own loader) in a GL context of its
// own in this process; ImGui through its DirectX 9 back end over our
// layer is kept as a second figure.
//
// The window: 75 labels ("label N") and 75 text boxes ("text box N", 100
// pixels wide), four label-box pairs a row, either flat under the root's
// overlapped view or in ten view-group panels of fifteen widgets. The peer
// draws one undecorated 800 x 600 window of 75 Text and 75 InputText items
// of 100 pixels in the same grid, a full frame each time, which is how an
// immediate-mode GUI works.
//
//   BM_HoverRedraw/flat|grouped  pointer to the next box: the harness's event
//                                delivery (leave and enter invalidate the two
//                                boxes), then redraw; read back
//   BM_FullRedraw/...            everything invalidated (as after a resize)
//   BM_PeerFrameGl3              ImGui's full frame through its OpenGL 3 back
//                                end, mouse between two items; read back
//   BM_PeerFrame                 the same through its DirectX 9 back end over
//                                our layer; read back
//   BM_HoverCpu/...              the hover change on the recording device
//   BM_PeerCpu                   ImGui's new frame to render, no back end
//
// Target: the hover redraw below 1.0x of the OpenGL 3 peer's frame in both
// layouts. Both sides end each iteration with a read-back of the whole
// frame into memory, so the rasteriser's work is inside the time. The run
// ends with the ratios, then with our hover frames and the OpenGL 3 peer's
// taken in turns (bench/paired_frames.h), with CPU time a frame.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_impl_dx9.h>
#include <imgui_impl_opengl3.h>
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "heap_setting.h"
#include "gui/view/view_group.h"
#include "paired_frames.h"
#include "times_reporter.h"
#include "platform/d3d9/gl_api.h"
#include "gui/widgets/text_box.h"
#include "support/gui/gui_harness.h"

namespace {

using gui_harness::GuiHarness;

constexpr int kPairs = 75;
constexpr int kLabelWidth = 90;
constexpr int kBoxWidth = 100;
constexpr int kPairWidth = 200;  // label, gap, box, gap
constexpr int kRowHeight = 26;
constexpr int kWidgetHeight = 22;
constexpr int kPanels = 10;
constexpr int kPerPanel = 15;
constexpr int kPanelRows = 4;  // four rows of two pairs hold fifteen widgets

// Where widget i (labels even, boxes odd) sits in the window. The grouped
// layout puts fifteen consecutive widgets in a panel of two pairs a row,
// two panels side by side; the flat layout uses the same places, so both
// show the same grid of four pairs a row.
IntRect widget_rect(int i) {
  const int panel = i / kPerPanel, k = i % kPerPanel;
  const int px = (panel % 2) * 2 * kPairWidth, py = (panel / 2) * kPanelRows * kRowHeight + 8;
  const int x = px + (k / 2 % 2) * kPairWidth + (k % 2 ? kLabelWidth + 5 : 0) + 2;
  const int y = py + (k / 4) * kRowHeight;
  return IntRect{x, y, x + (k % 2 ? kBoxWidth : kLabelWidth), y + kWidgetHeight};
}

IntRect panel_rect(int panel) {
  const int px = (panel % 2) * 2 * kPairWidth, py = (panel / 2) * kPanelRows * kRowHeight + 8;
  return IntRect{px, py, px + 2 * kPairWidth, py + kPanelRows * kRowHeight};
}

// The 150 widgets in the harness; the boxes' centres for the pointer.
std::vector<Point2i> build_window(GuiHarness& gui, bool grouped) {
  std::vector<Point2i> boxes;
  std::vector<CViewGroup*> panels;
  if (grouped)
    for (int p = 0; p < kPanels; ++p) {
      auto* panel = new CViewGroup(panel_rect(p));
      gui.top()->add_child(panel);
      panels.push_back(panel);
    }
  for (int i = 0; i < 2 * kPairs; ++i) {
    IntRect r = widget_rect(i);
    const IntRect screen = r;
    if (grouped) {
      const IntRect p = panel_rect(i / kPerPanel);
      r = IntRect{r.left - p.left, r.top - p.top, r.right - p.left, r.bottom - p.top};
    }
    const std::string text = (i % 2 ? "text box " : "label ") + std::to_string(i / 2);
    CView* view = i % 2 ? static_cast<CView*>(new CEditTextBox(r, text.c_str(), 256))
                        : static_cast<CView*>(new CSimpleLabel(r, text.c_str(), nullptr));
    if (grouped)
      panels[i / kPerPanel]->add_child(view);
    else
      gui.top()->add_child(view);
    if (i % 2) boxes.push_back(Point2i{(screen.left + screen.right) / 2, (screen.top + screen.bottom) / 2});
  }
  return boxes;
}

void hover(benchmark::State& state, GuiHarness::Device device) {
  GuiHarness gui(device);
  if (!gui.device()) {
    state.SkipWithError("no device");
    return;
  }
  const std::vector<Point2i> boxes = build_window(gui, state.range(0) != 0);
  gui.redraw();
  size_t next = 0;
  for (auto _ : state) {
    const Point2i& p = boxes[next];
    next = (next + 1) % boxes.size();
    gui.move(p.x, p.y);
    gui.redraw();
    if (gui.offscreen()) benchmark::DoNotOptimize(gui.offscreen()->read_back());
  }
}

void BM_HoverRedraw(benchmark::State& state) { hover(state, GuiHarness::Device::kOffscreen); }
void BM_HoverCpu(benchmark::State& state) { hover(state, GuiHarness::Device::kRecording); }

void BM_FullRedraw(benchmark::State& state) {
  GuiHarness gui(GuiHarness::Device::kOffscreen);
  if (!gui.device()) {
    state.SkipWithError("no device");
    return;
  }
  build_window(gui, state.range(0) != 0);
  gui.redraw();
  for (auto _ : state) {
    gui.top()->invalidate();
    gui.redraw();
    benchmark::DoNotOptimize(gui.offscreen()->read_back());
  }
}

// ---------------------------------------------------------------------------
// The peer
// ---------------------------------------------------------------------------

struct PeerWindow {
  char buffers[kPairs][256];
  PeerWindow() {
    for (int i = 0; i < kPairs; ++i) std::snprintf(buffers[i], sizeof buffers[i], "text box %d", i);
  }
  void frame(int mouse_item) {
    ImGuiIO& io = ImGui::GetIO();
    const IntRect m = widget_rect(2 * mouse_item + 1);
    io.MousePos = ImVec2(float(m.left + m.right) / 2, float(m.top + m.bottom) / 2);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("window", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    for (int i = 0; i < 2 * kPairs; ++i) {
      const IntRect r = widget_rect(i);
      ImGui::SetCursorPos(ImVec2(float(r.left), float(r.top)));
      ImGui::PushID(i);
      if (i % 2) {
        ImGui::SetNextItemWidth(float(kBoxWidth));
        ImGui::InputText("", buffers[i / 2], sizeof buffers[i / 2]);
      } else {
        ImGui::Text("label %d", i / 2);
      }
      ImGui::PopID();
    }
    ImGui::End();
    ImGui::Render();
  }
};

struct PeerContext {
  PeerContext() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60;
  }
  ~PeerContext() { ImGui::DestroyContext(); }
};

void BM_PeerFrame(benchmark::State& state) {
  GuiHarness gui(GuiHarness::Device::kOffscreen, /*skin=*/false);
  if (!gui.device()) {
    state.SkipWithError("no device");
    return;
  }
  PeerContext peer;
  IDirect3DDevice9* device = gui.device();
  ImGui_ImplDX9_Init(device);
  PeerWindow window;
  int item = 0;
  for (auto _ : state) {
    ImGui_ImplDX9_NewFrame();
    window.frame(item);
    item = (item + 1) % 2;
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF737373, 1.0f, 0);
    device->BeginScene();
    ImGui_ImplDX9_RenderDrawData(ImGui::GetDrawData());
    device->EndScene();
    benchmark::DoNotOptimize(gui.offscreen()->read_back());
  }
  state.counters["vertices"] = double(ImGui::GetDrawData()->TotalVtxCount);
  ImGui_ImplDX9_Shutdown();
}

void BM_PeerCpu(benchmark::State& state) {
  PeerContext peer;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
  PeerWindow window;
  int item = 0;
  for (auto _ : state) {
    window.frame(item);
    item = (item + 1) % 2;
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
}

// ImGui's OpenGL 3 back end in a hidden window's core context of its own,
// drawing into an 800 x 600 framebuffer object.
struct NativePeer {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  GLuint fbo = 0, colour = 0;
  PeerContext peer;
  PeerWindow imgui_window;
  int item = 0;
  bool ready = false;

  NativePeer() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    window = SDL_CreateWindow("imgui", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) return;
    context = SDL_GL_CreateContext(window);
    if (!context) return;
    SDL_GL_MakeCurrent(window, context);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 800, 600);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    ready = ImGui_ImplOpenGL3_Init("#version 330 core");
  }
  ~NativePeer() {
    if (context) {
      SDL_GL_MakeCurrent(window, context);
      if (ready) ImGui_ImplOpenGL3_Shutdown();
      glDeleteRenderbuffers(1, &colour);
      glDeleteFramebuffers(1, &fbo);
      SDL_GL_DeleteContext(context);
    }
    if (window) SDL_DestroyWindow(window);
  }
  // One full frame, read back.
  size_t frame() {
    SDL_GL_MakeCurrent(window, context);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, 800, 600);
    ImGui_ImplOpenGL3_NewFrame();
    imgui_window.frame(item);
    item = (item + 1) % 2;
    glClearColor(0.45f, 0.45f, 0.45f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    std::vector<uint32_t> pixels(800 * 600);
    glReadPixels(0, 0, 800, 600, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels.size();
  }
};

void BM_PeerFrameGl3(benchmark::State& state) {
  NativePeer native;
  if (!native.ready) {
    state.SkipWithError("no OpenGL 3 context for the peer");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(native.frame());
  state.counters["vertices"] = double(ImGui::GetDrawData()->TotalVtxCount);
}

class RatioReporter : public TimesReporter {
 public:
  void print(const char* label, const std::string& ours, const std::string& peer, const char* target) {
    auto a = times.find(ours), b = times.find(peer);
    if (a == times.end() || b == times.end() || b->second <= 0) return;
    std::printf("%s: %.1f us against %.1f us, ratio %.2f %s\n", label, a->second, b->second,
                a->second / b->second, target);
  }
};

// Our hover frames and the OpenGL 3 peer's frames in turns.
void paired_hover(bool grouped, double seconds) {
  GuiHarness gui(GuiHarness::Device::kOffscreen);
  if (!gui.device()) return;
  const std::vector<Point2i> boxes = build_window(gui, grouped);
  gui.redraw();
  NativePeer native;
  if (!native.ready) return;
  size_t next = 0;
  const PairedFrames pair = run_paired(
      [&] {
        const Point2i& p = boxes[next];
        next = (next + 1) % boxes.size();
        gui.move(p.x, p.y);
        gui.redraw();
        benchmark::DoNotOptimize(gui.offscreen()->read_back());
      },
      [&] { benchmark::DoNotOptimize(native.frame()); }, seconds, 200);
  print_pair(grouped ? "hover redraw, grouped" : "hover redraw, flat", "ImGui (OpenGL 3 back end)", pair, 1.0);
}

}  // namespace

BENCHMARK(BM_HoverRedraw)->ArgName("grouped")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRedraw)->ArgName("grouped")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerFrameGl3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HoverCpu)->ArgName("grouped")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerCpu)->Unit(benchmark::kMicrosecond);
int main(int argc, char** argv) {
  apply_heap_setting_from(argc, argv);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  const double paired_seconds = paired_seconds_from(argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* layout : {"0", "1"}) {
    const std::string hover = std::string("BM_HoverRedraw/grouped:") + layout;
    const std::string name = std::string("hover redraw, ") + (layout[0] == '1' ? "grouped" : "flat");
    reporter.print((name + " / ImGui (OpenGL 3 back end)").c_str(), hover, "BM_PeerFrameGl3", "(target < 1.0)");
    reporter.print((name + " / ImGui (DirectX 9 back end over our layer)").c_str(), hover, "BM_PeerFrame",
                   "(second figure)");
  }
  if (paired_seconds > 0) {
    paired_hover(false, paired_seconds);
    paired_hover(true, paired_seconds);
  }
  benchmark::Shutdown();
  return 0;
}
