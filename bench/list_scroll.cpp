// Scrolling long lists: a frame is one wheel step and the redraw of the
// view, ended by a read-back of the back buffer, on the offscreen GL device
// at 800 x 600 with the generated skin.
//
//   BM_ListView/bottom:0|1  a list view in row mode over a CList of 100,000
//                           elements ("Row 00000" ...), at the top or the
//                           bottom of its range
//   BM_TreeView/bottom:0|1  a tree view over a node-group adapter of 1,000
//                           groups of 99 nodes, every branch expanded
//                           (100,000 rows), at the top or the bottom
//   BM_PlainRows/tree:0|1   the least the widgets' design draws: the
//                           background, then one text run a row (over the
//                           row style's background for the list view) for
//                           as many rows, as high, as the list (tree) view
//                           shows, under the same scissor
//   BM_ListPairedWithPlain  the list view's frame at the top and the plain
//                           rows' frame taken in turns, so that both meet
//                           the same load
//   BM_PeerFrame            Dear ImGui: 100,000 flat rows through
//                           ImGuiListClipper and Selectable, drawn by its
//                           own DirectX 9 back end over the same layer
//
// Each case also reports its fastest, median and slowest frame, and the
// run ends with the ratios of the medians.
//
// The wheel alternates down and up a step, so a view stays where it was
// put. Targets: bottom within 1.25x of top for both views (the cost does
// not depend on the position); each view at most 1.2x the plain rows. The
// peer batches a page into one draw, the views draw a text run a row, so
// its ratio is reported without a target. The paired ratio is the one to
// judge the list view by on a shared machine.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_impl_dx9.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "heap_setting.h"
#include "gui/lists/lists.h"
#include "gui/list_view/list_view.h"
#include "gui/tree_view/tree_view.h"
#include "node/document/scene_document.h"
#include "render/render_context.h"
#include "support/gui/gui_harness.h"
#include "support/scene/scene_stand_ins.h"
#include "support/gui/view_stand_ins.h"

namespace {

using gui_harness::GuiHarness;
using view_stand_in::ScriptedMouseState;

constexpr int kRows = 100000;
constexpr int kGroups = 1000;
constexpr int kPerGroup = 99;
const IntRect kViewRect{0, 0, 800, 600};

// Median frame of each case's last run, for the ratios printed at the end.
std::map<std::string, double>& medians() {
  static std::map<std::string, double> m;
  return m;
}

// Times every frame of a case.
class FrameTimes {
 public:
  void start() { m_start = std::chrono::steady_clock::now(); }
  void stop() {
    m_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - m_start).count());
  }
  void report(benchmark::State& state, const std::string& name) {
    if (m_us.empty()) return;
    std::sort(m_us.begin(), m_us.end());
    const double median = m_us[m_us.size() / 2];
    state.counters["min_us"] = m_us.front();
    state.counters["median_us"] = median;
    state.counters["max_us"] = m_us.back();
    medians()[name] = median;
  }

 private:
  std::chrono::steady_clock::time_point m_start;
  std::vector<double> m_us;
};

std::string end_name(const char* view, benchmark::State& state) {
  return std::string(view) + (state.range(0) ? " bottom" : " top");
}

std::vector<std::string>& row_names() {
  static std::vector<std::string> names = [] {
    std::vector<std::string> out;
    char text[16];
    for (int i = 0; i < kRows; ++i) {
      std::snprintf(text, sizeof text, "Row %05d", i);
      out.emplace_back(text);
    }
    return out;
  }();
  return names;
}

// The rows in a list, shown by a list view over the whole frame in the
// harness's top group. The caller takes the view out, then releases the
// list.
CList* show_rows_in_list_view(GuiHarness& gui, CListView** view_out) {
  auto* list = new CList();
  list->AddRef();
  for (const std::string& name : row_names()) list->insert_element(name.c_str(), 0, 0, 0, 0);
  auto* view = new CListView();
  view->set_bounds(kViewRect, false);
  list->connect_output(0, view, 0);
  gui.top()->add_child(view);
  *view_out = view;
  return list;
}

// Wheel steps that keep the view at its place: at the top one step down
// then back, at the bottom one step up then back.
template <typename View>
void scroll_frames(benchmark::State& state, GuiHarness& gui, View* view, const char* name) {
  const bool bottom = state.range(0) != 0;
  ScriptedMouseState mouse;
  mouse.at(400, 300);
  mouse.wheel_steps = bottom ? -kRows : kRows;  // to the chosen end
  view->wheel(&mouse);
  gui.redraw();
  int step = bottom ? 1 : -1;
  FrameTimes times;
  for (auto _ : state) {
    times.start();
    mouse.wheel_steps = step;
    step = -step;
    view->wheel(&mouse);
    gui.redraw();
    benchmark::DoNotOptimize(gui.offscreen()->read_back());
    times.stop();
  }
  state.counters["first_row"] = double(view->get_scroll_position().y);
  state.counters["rows"] = double(view->get_page_size().y);
  times.report(state, end_name(name, state));
}

void BM_ListView(benchmark::State& state) {
  GuiHarness gui(GuiHarness::Device::kOffscreen);
  if (!gui.device()) {
    state.SkipWithError("no device");
    return;
  }
  CListView* view = nullptr;
  CList* list = show_rows_in_list_view(gui, &view);
  scroll_frames(state, gui, view, "list");
  gui.top()->remove_child(view);
  list->Release();
}

void BM_TreeView(benchmark::State& state) {
  GuiHarness gui(GuiHarness::Device::kOffscreen);
  if (!gui.device()) {
    state.SkipWithError("no device");
    return;
  }
  auto* document = new CSceneDocument();
  document->AddRef();
  int n = 0;
  for (int g = 0; g < kGroups; ++g) {
    auto* group = new TestGroup();
    group->set_name(row_names()[n++].c_str());
    document->add_child(group);
    for (int i = 0; i < kPerGroup; ++i) {
      auto* node = new TestSource();
      node->set_name(row_names()[n++].c_str());
      group->add_child(node);
    }
  }
  auto* view = new CTreeView();
  view->set_bounds(kViewRect, false);
  document->list_view().connect_output(0, view, 0);
  for (uint32_t g = 0; g < kGroups; ++g) view->selection().set_expanded(g, true);
  view->on_list_changed(&document->list_view());  // recount with every branch open
  if (view->visible_rows() != uint32_t{kRows}) state.SkipWithError("the tree does not show 100,000 rows");
  gui.top()->add_child(view);
  scroll_frames(state, gui, view, "tree");
  gui.top()->remove_child(view);
  document->Release();
}

// The row height the list view (tree: false) or the tree view shows over
// a one-row list of the benchmark's kind.
int view_row_height(bool tree) {
  if (tree) {
    auto* document = new CSceneDocument();
    document->AddRef();
    document->add_child(new TestSource());
    auto* view = new CTreeView();
    view->AddRef();
    document->list_view().connect_output(0, view, 0);
    const int h = view->row_height();
    view->Release();
    document->Release();
    return h;
  }
  auto* list = new CList();
  list->AddRef();
  list->insert_element("Row 00000", 0, 0, 0, 0);
  auto* view = new CListView();
  view->AddRef();
  list->connect_output(0, view, 0);
  const int h = view->row_height();
  view->Release();
  list->Release();
  return h;
}

// The rows a view shows, drawn as plainly as the design allows: the list
// style's background, then a text run a row at that view's row height,
// each list row over the style's background as the list view draws it.
struct PlainRows {
  IStyle* style = nullptr;
  IFont* font = nullptr;
  bool tree = false;
  int h = 1;
  int rows = 1;
  int first = 0;

  // False when the skin gave the list style no font.
  bool init(bool for_tree) {
    style = query_style(g_list_style);
    font = style ? style->get_font() : nullptr;
    tree = for_tree;
    h = std::max(1, view_row_height(tree));
    rows = std::max(1, kViewRect.bottom / h);
    return font != nullptr;
  }

  void frame(GuiHarness& gui) {
    IDirect3DDevice9* device = gui.device();
    CRenderContext* context = gui.context();
    first = first ? 0 : 1;
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF737373, 1.0f, 0);
    device->BeginScene();
    context->push_scissor();
    context->intersect_scissor(kViewRect);
    if (IGlyph* background = style->get_background()) background->draw_int_rect(context, kViewRect);
    for (int r = 0; r < rows; ++r) {
      // A list view's row draws its row style's background under the text.
      if (!tree)
        if (IGlyph* background = style->get_background())
          background->draw_int_rect(context, IntRect{0, r * h, kViewRect.right, r * h + h - 1});
      font->draw_text(context, Point2i{4, r * h}, 0xFF222222, row_names()[first + r].c_str(), -1, 0);
    }
    context->pop_scissor();
    device->EndScene();
    benchmark::DoNotOptimize(gui.offscreen()->read_back());
  }
};

void BM_PlainRows(benchmark::State& state) {
  GuiHarness gui(GuiHarness::Device::kOffscreen);
  if (!gui.device()) {
    state.SkipWithError("no device");
    return;
  }
  PlainRows plain;
  if (!plain.init(state.range(0) != 0)) {
    state.SkipWithError("no list font");
    return;
  }
  FrameTimes times;
  for (auto _ : state) {
    times.start();
    plain.frame(gui);
    times.stop();
  }
  times.report(state, plain.tree ? "plain tree" : "plain list");
  state.counters["rows"] = double(plain.rows);
}

// The list view's frame and the plain rows' frame taken in turns in one
// run, so both meet the same machine load: on a shared machine the load
// moves between separate cases by more than the difference measured.
void BM_ListPairedWithPlain(benchmark::State& state) {
  GuiHarness gui(GuiHarness::Device::kOffscreen);
  if (!gui.device()) {
    state.SkipWithError("no device");
    return;
  }
  PlainRows plain;
  if (!plain.init(false)) {
    state.SkipWithError("no list font");
    return;
  }
  CListView* view = nullptr;
  CList* list = show_rows_in_list_view(gui, &view);
  ScriptedMouseState mouse;
  mouse.at(400, 300);
  int step = -1;
  FrameTimes view_times;
  FrameTimes plain_times;
  for (auto _ : state) {
    view_times.start();
    mouse.wheel_steps = step;
    step = -step;
    view->wheel(&mouse);
    gui.redraw();
    benchmark::DoNotOptimize(gui.offscreen()->read_back());
    view_times.stop();
    plain_times.start();
    plain.frame(gui);
    plain_times.stop();
  }
  view_times.report(state, "paired list");
  plain_times.report(state, "paired plain");
  gui.top()->remove_child(view);
  list->Release();
}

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
  const bool bottom = state.range(0) != 0;
  int selected = 3;
  float row_step = 0;
  int frame = 0;
  FrameTimes times;
  for (auto _ : state) {
    times.start();
    ImGui_ImplDX9_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("rows", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    // One row up or down each frame at either end, as the wheel does.
    if (row_step > 0) {
      const float parity = float(frame++ % 2);
      ImGui::SetScrollY(bottom ? ImGui::GetScrollMaxY() - parity * row_step : parity * row_step);
    }
    ImGuiListClipper clipper;
    clipper.Begin(kRows);
    while (clipper.Step())
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
        if (ImGui::Selectable(row_names()[i].c_str(), selected == i)) selected = i;
    row_step = ImGui::GetTextLineHeightWithSpacing();
    ImGui::End();
    ImGui::Render();
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF737373, 1.0f, 0);
    device->BeginScene();
    ImGui_ImplDX9_RenderDrawData(ImGui::GetDrawData());
    device->EndScene();
    benchmark::DoNotOptimize(gui.offscreen()->read_back());
    times.stop();
  }
  times.report(state, end_name("peer", state));
  state.counters["vertices"] = double(ImGui::GetDrawData()->TotalVtxCount);
  ImGui_ImplDX9_Shutdown();
}

}  // namespace

// Frames on a shared machine range over an order of magnitude (the
// rasteriser's threads compete with everything else), so half a second of
// frames gives medians that move by half their value from run to run; two
// seconds (about a thousand frames) keeps the ratios within a few percent.
constexpr double kMinSeconds = 2.0;
BENCHMARK(BM_ListView)->ArgName("bottom")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(kMinSeconds);
BENCHMARK(BM_TreeView)->ArgName("bottom")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(kMinSeconds);
BENCHMARK(BM_PlainRows)->ArgName("tree")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(kMinSeconds);
BENCHMARK(BM_ListPairedWithPlain)->Unit(benchmark::kMicrosecond)->MinTime(kMinSeconds);
BENCHMARK(BM_PeerFrame)->ArgName("bottom")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(kMinSeconds);

int main(int argc, char** argv) {
  apply_heap_setting_from(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& m = medians();
  auto ratio = [&](const char* what, const std::string& a, const std::string& b, const char* target) {
    if (!m.count(a) || !m.count(b) || m.at(b) <= 0) return;
    std::printf("%-28s %.2fx  %s\n", what, m.at(a) / m.at(b), target);
  };
  std::printf("\nRatios of median frames:\n");
  ratio("list bottom / top", "list bottom", "list top", "(target <= 1.25x)");
  ratio("tree bottom / top", "tree bottom", "tree top", "(target <= 1.25x)");
  for (const char* view : {"list", "tree"})
    for (const char* end : {" top", " bottom"}) {
      const std::string name = std::string(view) + end;
      ratio((name + " / plain rows").c_str(), name, std::string("plain ") + view,
            "(target <= 1.2x)");
      ratio((name + " / peer").c_str(), name, std::string("peer") + end, "(no target)");
    }
  ratio("list / plain rows, paired", "paired list", "paired plain", "(target <= 1.2x)");
  return 0;
}
