// Feeds arbitrary text to the XML reader with the real GUI classes
// registered (view groups, the overlapped group, styles, labels, text boxes,
// glyphs, the 3D view), then uses what loaded the way the application does:
// every view of the document's top level joins a harness root standing in
// for the window, is drawn, and receives a fixed run of mouse, wheel and key
// events across its bounds; every glyph of the top level is drawn into a
// rectangle and at a point. Faults show as sanitizer reports.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gui/gui_registration.h"
#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/glyph.h"
#include "render/render_classes.h"
#include "render/render_context.h"
#include "support/gui/gui_harness.h"

namespace {

gui_harness::GuiHarness& harness() {
  static gui_harness::GuiHarness* gui = [] {
    g_class_registry.clear();
    clear_interface_types();
    register_render_classes();
    register_gui_classes();
    register_widget_classes();
    register_node_classes();
    return new gui_harness::GuiHarness(gui_harness::GuiHarness::Device::kRecording);
  }();
  return *gui;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    set_log_stream(nullptr);
    return true;
  }();
  (void)quiet;
  gui_harness::GuiHarness& gui = harness();
  // The recording device logs every call; one input's worth is plenty.
  if (platform::D3D9RecordingLog* log = platform::d3d9_recording_log(gui.device())) log->clear();
  CSceneDocument* document = load_xml_scene_from_text(reinterpret_cast<const char*>(data), size, "fuzz\\gui.orx");
  if (!document) return 0;

  std::vector<INode*> views;
  std::vector<IGlyph*> glyphs;
  for (uint32_t i = 0; i < document->get_child_count(); ++i) {
    INode* node = document->get_child(i);
    if (!node) continue;
    // Queries here add no reference: the document's own keeps each node.
    void* out = nullptr;
    if (node->QueryInterface(IView::iid(), &out) == S_OK && gui.top()->add_child(node) == S_OK) views.push_back(node);
    out = nullptr;
    if (node->QueryInterface(IGlyph::iid(), &out) == S_OK) glyphs.push_back(static_cast<IGlyph*>(out));
  }
  gui.redraw();
  for (INode* node : views) {
    void* out = nullptr;
    if (node->QueryInterface(IView::iid(), &out) != S_OK) continue;
    gui.sweep(static_cast<IView*>(out)->get_bounds());
  }
  CRenderContext* context = gui.context();
  gui.device()->BeginScene();
  for (IGlyph* glyph : glyphs) {
    glyph->draw_int_rect(context, IntRect{10, 10, 110, 60});
    glyph->draw_at(context, Point2i{200, 200});
  }
  gui.device()->EndScene();
  // Out of the window before the document goes, as the shell detaches a
  // document's views before releasing it.
  for (INode* node : views) gui.top()->remove_child(node);
  gui.redraw();
  document->Release();
  return 0;
}
