// Loading and saving an XML scene document of 10,000 nodes, beside
// TinyXML's own work on the same bytes:
//
//   load    the full load (normalise, nesting scan, parse, create the nodes,
//           set port values and attributes, resolve the links by UID, free
//           the parsed tree)
//   parse   TinyXML's parse alone of the same text (the tree is freed
//           outside the timing)
//   write   write_xml_document of the loaded document into an ostringstream
//           (flushing at each line end, as it does on a file)
//   print   TiXmlPrinter over the parsed tree of the same text
//
// For information, when their Debian packages are installed: tinyxml2's and
// pugixml's parse of the same text (default options, trees freed outside
// the timing). TinyXML is the judged peer, the parser the program uses.
//
// Five repetitions each; the ratios of the median CPU times, load/parse (target: at
// most 1.5, so that our own work is at most half the parse) and
// write/print (target: at most 1), are printed at the end.
//
// Growth: documents that hang many nodes on one, at rising sizes, with the
// program's own classes: n CRenderInstance of one CCubeGenerator (1,000,
// 10,000, 100,000), n CTranslate each reading that one cube (the same
// sizes), and n CButton in one CViewGroup (5,000, 50,000). Each is loaded
// (timed) and released (timed apart: every link is cut), three
// repetitions; the table at the end gives the median wall time per node
// of each. Each
// link and each child should cost the same however many are there already,
// so a row stays about level; a row that rises with the size shows work
// that grows faster than the document.
#include <benchmark/benchmark.h>
#include <tinyxml.h>
#ifdef HALVREN_HAVE_TINYXML2
#include <tinyxml2.h>
#endif
#ifdef HALVREN_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_classes.h"
#include "node/registry/class_registry.h"
#include "node/node_group.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/table_node.h"
#include "node/values/value_objects.h"
#include "node/document/xml_scene.h"

namespace {

constexpr uint32_t kGroupKey = 991001;
constexpr uint32_t kItemKey = 991002;
constexpr uint32_t kViewKey = 991003;

class BenchGroup : public CNodeGroupBase {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(kGroupKey);
    return id;
  }
  const char* get_class_name() override { return "CBenchGroup"; }
};

// Inputs: "mesh" (linkable), "size" (float), "label" (string), "tint"
// (colour); output "out"; attributes "count" (int), "offset" (Vector3).
class BenchItem : public CTableNode {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(kItemKey);
    return id;
  }
  const char* get_class_name() override { return "CBenchItem"; }
  static const DescriptorTable& inputs() {
    static const DescriptorTable table(nullptr, {port_entry("mesh", "mesh", make_interface_id(991100)),
                                                 value_port_entry("size", "size", type_code::kFloat),
                                                 value_port_entry("label", "label", type_code::kString),
                                                 value_port_entry("tint", "tint", type_code::kColour)});
    return table;
  }
  static const DescriptorTable& outputs() {
    static const DescriptorTable table(nullptr, {port_entry("out", "out", make_interface_id(991101))});
    return table;
  }
  static const DescriptorTable& attributes() {
    static const DescriptorTable table(
        nullptr, {HALVREN_ATTRIBUTE(BenchItem, m_count, "count", "count", type_code::kInt),
                  HALVREN_ATTRIBUTE(BenchItem, m_offset, "offset", "offset", type_code::kVector3)});
    return table;
  }
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* output_table() override { return &outputs(); }
  const DescriptorTable* attribute_table() override { return &attributes(); }
  InputLink* get_input_storage(uint32_t input) override { return input < 4 ? &m_links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override {
    if (input == 1) return &m_size;
    if (input == 2) return &m_label;
    if (input == 3) return &m_tint;
    return nullptr;
  }

  int32_t m_count = 0;
  StoredVector3 m_offset{};

 private:
  InputLink m_links[4];
  TValueObject<type_code::kFloat> m_size{this, 1.0f};
  TValueObject<type_code::kString> m_label{this};
  TValueObject<type_code::kColour> m_tint{this};
};

// A view in the text, so the load makes no default view.
class BenchView : public CNodeBase, public IView {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out && is_equal_guid(riid, IView::iid())) {
      *out = static_cast<IView*>(this);
      return S_OK;
    }
    return query_node_interface(this, riid, out);
  }
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(kViewKey);
    return id;
  }
  const char* get_class_name() override { return "CBenchView"; }
  // The view operations: a stand-in that only the document looks for.
  void draw(CRenderContext*) override {}
  const IntRect& get_bounds() override { return m_view_bounds; }
  uint8_t get_state() override { return 0; }
  bool get_state_extra() override { return false; }
  bool contains_point(const Point2i&) override { return false; }
  void set_bounds(const IntRect& rect, bool) override { m_view_bounds = rect; }
  void detach_parent() override {}
  IViewContainer* get_parent_container() override { return nullptr; }
  void set_focused() override {}
  void clear_focused() override {}
  void invalidate(uint32_t = 0) override {}
  INode* get_style() override { return nullptr; }
  void end_redraw(CRenderContext*) override {}
  void request_redraw_region(const RectRegion&, bool, uint32_t) override {}
  void request_redraw(const IntRect&, bool, uint32_t) override {}
  const char* get_attribute_display_name(uint32_t) override { return nullptr; }
  uint32_t get_attribute_size(uint32_t) override { return 0; }
  InputLink* get_input_storage(uint32_t) override { return nullptr; }
  IntRect m_view_bounds{0, 0, 100, 100};
};

void register_classes() {
  static const bool done = [] {
    g_class_registry.register_class({kGroupKey, "CBenchGroup", "group", &create_node_of<BenchGroup>, 40});
    g_class_registry.register_class({kItemKey, "CBenchItem", "item", &create_node_of<BenchItem>, 40});
    g_class_registry.register_class({kViewKey, "CBenchView", "view", &create_node_of<BenchView>, 41});
    return true;
  }();
  (void)done;
}

// 100 groups of 99 items: 10,000 nodes, and the view. Every item but the
// first of a group links its "mesh" to the item before it.
const std::string& document_text() {
  static const std::string text = [] {
    std::string s = "<?xml version='1.0' encoding='utf-8' ?>\n<orx>\n";
    uint32_t uid = 1;
    char line[512];
    for (int g = 0; g < 100; ++g) {
      std::snprintf(line, sizeof line, "<CBenchGroup name='group %d' id='%u' >\n", g, uid++);
      s += line;
      for (int i = 0; i < 99; ++i, ++uid) {
        std::string link;
        if (i > 0) link = " mesh='get_node_from_uid(" + std::to_string(uid - 1) + ")'";
        std::snprintf(line, sizeof line,
                      "\t<CBenchItem name='item %d.%d' id='%u'%s size='%g' label='label &amp; %d' "
                      "tint='argb(1,0.5,0.25,%g)' count='%d' offset='v(%d,%g,-3)' />\n",
                      g, i, uid, link.c_str(), 0.5 + i, i, i / 100.0, i * 7, g, i * 0.25);
        s += line;
      }
      s += "</CBenchGroup>\n";
    }
    std::snprintf(line, sizeof line, "<CBenchView id='%u' />\n</orx>\n", uid);
    s += line;
    return s;
  }();
  return text;
}

[[gnu::noinline]] CSceneDocument* load_document() {
  const std::string& text = document_text();
  return load_xml_scene_from_text(text.data(), text.size(), "bench.orx");
}

void BM_Load(benchmark::State& state) {
  register_classes();
  for (auto _ : state) {
    CSceneDocument* document = load_document();
    state.PauseTiming();  // the check and the release are not part of the load
    bool whole = document && document->uid_map().size() == 10001;
    if (document) document->Release();
    if (!whole) {
      state.SkipWithError("the document did not load whole");
      break;
    }
    state.ResumeTiming();
  }
}
void configure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_Load)->Apply(configure);

// A parser's bare parse of the text into a new document; the tree is freed
// outside the timing.
template <class Document, class Parse>
void time_parse(benchmark::State& state, Parse parse) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto* xml = new Document;
    benchmark::DoNotOptimize(parse(*xml, text));
    state.PauseTiming();
    delete xml;
    state.ResumeTiming();
  }
}

void BM_Parse(benchmark::State& state) {
  TiXmlBase::SetCondenseWhiteSpace(true);
  time_parse<TiXmlDocument>(state, [](TiXmlDocument& xml, const std::string& text) {
    xml.Parse(text.c_str());
    return xml.RootElement();
  });
}
BENCHMARK(BM_Parse)->Apply(configure);

#ifdef HALVREN_HAVE_TINYXML2
void BM_Tinyxml2Parse(benchmark::State& state) {
  time_parse<tinyxml2::XMLDocument>(state, [](tinyxml2::XMLDocument& xml, const std::string& text) {
    xml.Parse(text.data(), text.size());
    return xml.RootElement();
  });
}
BENCHMARK(BM_Tinyxml2Parse)->Apply(configure);
#endif

#ifdef HALVREN_HAVE_PUGIXML
void BM_PugixmlParse(benchmark::State& state) {
  time_parse<pugi::xml_document>(state, [](pugi::xml_document& xml, const std::string& text) {
    xml.load_buffer(text.data(), text.size());
    return xml.first_child().internal_object();
  });
}
BENCHMARK(BM_PugixmlParse)->Apply(configure);
#endif

void BM_Write(benchmark::State& state) {
  register_classes();
  CSceneDocument* document = load_document();
  size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream out;
    write_xml_document(document, out);
    bytes = static_cast<size_t>(out.tellp());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  document->Release();
}
BENCHMARK(BM_Write)->Apply(configure);

void BM_Print(benchmark::State& state) {
  TiXmlBase::SetCondenseWhiteSpace(true);
  TiXmlDocument xml;
  xml.Parse(document_text().c_str());
  size_t bytes = 0;
  for (auto _ : state) {
    TiXmlPrinter printer;
    xml.Accept(&printer);
    bytes = printer.Size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Print)->Apply(configure);

// ---------------------------------------------------------------------------
// Growth
// ---------------------------------------------------------------------------

enum class Shape { kInstances, kTranslates, kButtons };

// The document of n nodes of the shape, and how many nodes it holds in all.
std::string growth_document(Shape shape, int n, size_t* nodes) {
  std::string s = "<?xml version='1.0' encoding='utf-8' ?>\n<orx>\n";
  char line[256];
  switch (shape) {
    case Shape::kInstances:
      s +=
          "<CCubeGenerator id='2' name='cube' />\n<CScene id='1'>\n<CCamera id='3' position='p(0,0,40)' />\n";
      for (int i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line,
                      "<CRenderInstance id='%d' mesh='get_node_from_uid(2)' position='p(%d,%d,0)' />\n",
                      10 + i, i % 300, i / 300);
        s += line;
      }
      s += "</CScene>\n";
      *nodes = static_cast<size_t>(n) + 3;
      break;
    case Shape::kTranslates:
      s += "<CCubeGenerator id='2' name='cube' />\n";
      for (int i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line,
                      "<CTranslate id='%d' mesh='get_node_from_uid(2)' translate='p(%d,0,0)' />\n", 10 + i,
                      i % 7);
        s += line;
      }
      *nodes = static_cast<size_t>(n) + 1;
      break;
    case Shape::kButtons:
      s += "<CViewGroup id='1' name='panel' bounds='rect(0,0,800,560)'>\n";
      for (int i = 0; i < n; ++i) {
        const int x = (i % 20) * 40, y = (i / 20) % 28 * 20;
        std::snprintf(line, sizeof line, "<CButton id='%d' bounds='rect(%d,%d,%d,%d)' text='b%d' />\n",
                      10 + i, x, y, x + 38, y + 18, i);
        s += line;
      }
      s += "</CViewGroup>\n";
      *nodes = static_cast<size_t>(n) + 1;
      break;
  }
  return s + "</orx>\n";
}

// The load is the timed part (manual time); the release's time per node is
// kept as the counter "release".
void BM_Grow(benchmark::State& state, Shape shape) {
  static const bool registered = register_program_classes();
  (void)registered;
  const int n = static_cast<int>(state.range(0));
  size_t nodes = 0;
  const std::string text = growth_document(shape, n, &nodes);
  using Clock = std::chrono::steady_clock;
  double released = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), "growth.orx");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    const size_t loaded = document ? document->uid_map().size() : 0;
    const auto release_start = Clock::now();
    if (document) document->Release();
    released += std::chrono::duration<double>(Clock::now() - release_start).count();
    // The load adds its default view (and a scene for it) to the nodes of
    // the text.
    if (loaded < nodes) {
      const std::string error = "the document did not load whole: " + std::to_string(loaded) + " of " +
                                std::to_string(nodes) + " nodes";
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.counters["release"] = benchmark::Counter(released / (static_cast<double>(state.iterations()) * n));
}
void configure_growth(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(3)->ReportAggregatesOnly(true);
}
void instance_sizes(benchmark::internal::Benchmark* b) {
  configure_growth(b->Arg(1000)->Arg(10000)->Arg(100000));
}
BENCHMARK_CAPTURE(BM_Grow, instances, Shape::kInstances)->Apply(instance_sizes);
BENCHMARK_CAPTURE(BM_Grow, translates, Shape::kTranslates)->Apply(instance_sizes);
BENCHMARK_CAPTURE(BM_Grow, buttons, Shape::kButtons)->Arg(5000)->Arg(50000)->Apply(configure_growth);

// Collects the median CPU time per iteration of each benchmark (the
// machine is shared: CPU time leaves out the waits for a core; the rates of
// the other benchmarks are per CPU second too).
//
// Of the growth cases it keeps the median load and release per node, in
// microseconds, by the case's name and size.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name != "median") continue;
      const std::string& name = run.run_name.function_name;
      if (name.rfind("BM_Grow", 0) != 0) {
        times[name] = run.GetAdjustedCPUTime();
        continue;
      }
      // "BM_Grow/instances/1000": the time is in milliseconds per load.
      const std::string& args = run.run_name.args;
      const double n = std::stod(args);
      Growth& row = growth[name];
      row.load[static_cast<int>(n)] = run.GetAdjustedRealTime() * 1000.0 / n;
      auto release = run.counters.find("release");
      if (release != run.counters.end()) row.release[static_cast<int>(n)] = release->second.value * 1e6;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  struct Growth {
    std::map<int, double> load, release;
  };
  std::map<std::string, double> times;
  std::map<std::string, Growth> growth;
};

void print_growth_table(const RatioReporter& reporter) {
  if (reporter.growth.empty()) return;
  std::printf("\nTime per node, microseconds (medians of three repetitions; a level row grows linearly):\n");
  std::printf("%-24s %-8s %10s %10s %10s %10s %10s\n", "document", "", "1,000", "5,000", "10,000", "50,000",
              "100,000");
  const int sizes[] = {1000, 5000, 10000, 50000, 100000};
  for (const auto& [name, row] : reporter.growth) {
    for (int part = 0; part < 2; ++part) {
      const std::map<int, double>& cells = part == 0 ? row.load : row.release;
      std::printf("%-24s %-8s", name.c_str() + 8, part == 0 ? "load" : "release");
      for (int size : sizes) {
        auto cell = cells.find(size);
        if (cell == cells.end())
          std::printf(" %10s", "");
        else
          std::printf(" %10.2f", cell->second);
      }
      std::printf("\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* a, const char* b, const char* what) {
    auto x = reporter.times.find(a), y = reporter.times.find(b);
    if (x == reporter.times.end() || y == reporter.times.end() || y->second <= 0) return;
    std::printf("%s / %s: %.2f  (%s)\n", a, b, x->second / y->second, what);
  };
  std::printf("\nMedians of five repetitions. Peer: TinyXML %d.%d.%d, Debian's libtinyxml (the program's own parser)\n",
              TIXML_MAJOR_VERSION, TIXML_MINOR_VERSION, TIXML_PATCH_VERSION);
  ratio("BM_Load", "BM_Parse", "load / TinyXML's bare parse; target at most 1.5");
  ratio("BM_Write", "BM_Print", "write / TiXmlPrinter; target at most 1");
  print_growth_table(reporter);
  // For information: the other parsers against TinyXML's parse.
#ifdef HALVREN_HAVE_TINYXML2
  ratio("BM_Tinyxml2Parse", "BM_Parse", "tinyxml2 parse (Debian's libtinyxml2) / TinyXML parse, for information");
#endif
#ifdef HALVREN_HAVE_PUGIXML
  ratio("BM_PugixmlParse", "BM_Parse", "pugixml parse (Debian's libpugixml) / TinyXML parse, for information");
#endif
  benchmark::Shutdown();
  return 0;
}
