// The GUI's redraw after a hover change against an immediate-mode GUI
// (Dear ImGui 1.86 with its own DirectX 9 back end over the same layer),
// on the offscreen GL device at 800 x 600 with the real skin.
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
//   BM_PeerFrame                 ImGui's full frame, mouse between two items;
//                                read back
//   BM_HoverCpu/...              the hover change on the recording device
//   BM_PeerCpu                   ImGui's new frame to render, no back end
//
// Target: the hover redraw below 1.0x of the peer's frame in both layouts.
// Both sides end each iteration with the same read-back of the back
// buffer, so the rasteriser's work is inside the time.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_impl_dx9.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gui/view/view_group.h"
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

}  // namespace

BENCHMARK(BM_HoverRedraw)->ArgName("grouped")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRedraw)->ArgName("grouped")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HoverCpu)->ArgName("grouped")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerCpu)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
