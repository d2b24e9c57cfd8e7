// Every GUI class that has a creator, loaded from a minimal document and
// used the way the application uses it: views join the harness root, are
// drawn and get the harness's fixed run of mouse, wheel and key events;
// glyphs are drawn into a rectangle and at a point; other nodes are only
// created and released. The sanitizers judge. Later GUI classes join the
// table by having their creators slotted into the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gui/glyphs/glyph.h"
#include "gui/gui_registration.h"
#include "gui/view/view_group.h"
#include "gui/widgets/text_box.h"
#include "node/registry/class_registry.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "render/glyph.h"
#include "render/render_classes.h"
#include "render/render_context.h"
#include "support/gui/gui_harness.h"
#include "support/scene/scene_stand_ins.h"

namespace {

struct Row {
  uint32_t key;
  std::string name;
};

// The widget table's rows and the node table's GUI rows (collections and
// lists) that can be created.
std::vector<Row> creatable_gui_rows() {
  std::vector<Row> rows;
  size_t count = 0;
  const RegisteredClassRow* widgets = widget_class_rows(&count);
  for (size_t i = 0; i < count; ++i)
    if (widgets[i].creator) rows.push_back({widgets[i].key, widgets[i].class_name});
  const RegisteredClassRow* nodes = node_class_rows(&count);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t key = nodes[i].key;
    if ((key == 8974328 || key == 8974330 || key == 8974326) && nodes[i].creator)
      rows.push_back({key, nodes[i].class_name});
  }
  return rows;
}

class EveryGuiClass : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_registry();
    register_render_classes();
    register_gui_classes();
    register_widget_classes();
    register_node_classes();
  }
  void TearDown() override { clear_registry(); }
  gui_harness::GuiHarness gui;
};

// Every class of the widget table can be made by a document: each row has
// its creator once the GUI has registered.
TEST_F(EveryGuiClass, EveryWidgetRowHasACreator) {
  size_t count = 0;
  const RegisteredClassRow* widgets = widget_class_rows(&count);
  ASSERT_GT(count, 0u);
  for (size_t i = 0; i < count; ++i) EXPECT_NE(widgets[i].creator, nullptr) << widgets[i].class_name;
}

TEST_F(EveryGuiClass, LoadsDrawsTakesEventsAndGoes) {
  const std::vector<Row> rows = creatable_gui_rows();
  // Classes that must load as documents' own nodes.
  const std::vector<std::string> required = {
      "CViewGroup",     "CViewGroupOverlapped", "CBaseStyle", "CSimpleButtonStyle", "CSimpleLabel",
      "CEditTextBox",   "CRenderBlitGrid3x3",   "CTable",     "CRow",               "CCell",
      "CRollDown",      "CScrollable",          "CScrollContainer", "CBorderContainer", "CTabBox",
      "CScrollBar",     "CButton",              "CNumBoxi",   "CNumBoxf",           "CToolBar",
      "CDropBox",       "CListView",            "CTreeView",  "CIconView",          "CMenu"};
  for (const std::string& name : required) {
    bool listed = false;
    for (const Row& row : rows) listed = listed || row.name == name;
    EXPECT_TRUE(listed) << name;
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = "<orx><" + row.name + " id='1'/></orx>";
    CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), "every.orx");
    ASSERT_NE(document, nullptr);
    // A list element read alone is kept by no list: nothing to drive.
    INode* node = document->find_node_by_uid(1);
    if (!node) {
      EXPECT_EQ(std::find(required.begin(), required.end(), row.name), required.end());
      document->Release();
      continue;
    }
    EXPECT_EQ(std::string(node->get_class_name()), row.name);
    // Queries add no reference; the document keeps the node.
    void* out = nullptr;
    if (node->QueryInterface(IView::iid(), &out) == S_OK) {
      auto* view = static_cast<IView*>(out);
      ASSERT_EQ(gui.top()->add_child(node), S_OK);
      EXPECT_TRUE(gui.redraw());
      gui.sweep(view->get_bounds());
      gui.top()->remove_child(node);
      gui.redraw();
    }
    out = nullptr;
    if (node->QueryInterface(IGlyph::iid(), &out) == S_OK) {
      auto* glyph = static_cast<IGlyph*>(out);
      gui.device()->BeginScene();
      glyph->draw_int_rect(gui.context(), IntRect{10, 10, 110, 60});
      glyph->draw_at(gui.context(), Point2i{200, 200});
      gui.device()->EndScene();
    }
    document->Release();
  }
}

// Documents may give any 32-bit bounds and padding. Resizing a group whose
// children sit at the ends of the range, and clicking, dragging and typing
// into a box there, stays defined (the sanitizers stop at an overflow) and
// keeps the edges saturated.
TEST_F(EveryGuiClass, ExtremeBoundsStayDefined) {
  const std::string text =
      "<orx><CViewGroup id='1' bounds='rect(0,0,300,200)'>"
      "<CEditTextBox id='2' bounds='rect(-2147483648,-2147483648,2147483647,2147483647)'/>"
      "<CEditTextBox id='3' bounds='rect(2147483600,10,2147483647,40)'/>"
      "</CViewGroup></orx>";
  CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), "extreme.orx");
  ASSERT_NE(document, nullptr);
  auto* group = dynamic_cast<CViewGroup*>(document->find_node_by_uid(1));
  auto* wide = dynamic_cast<CEditTextBox*>(document->find_node_by_uid(2));
  ASSERT_TRUE(group && wide);
  ASSERT_EQ(gui.top()->add_child(group), S_OK);
  gui.sweep(IntRect{0, 0, 300, 200});
  group->set_bounds(IntRect{-100, -100, 500, 400}, true);  // every child shifted by -100
  EXPECT_EQ(wide->get_bounds().left, INT32_MIN);
  EXPECT_EQ(wide->get_bounds().right, INT32_MAX - 100);
  group->set_bounds(IntRect{100, 100, 700, 600}, true);  // and back past the top of the range
  EXPECT_EQ(wide->get_bounds().right, INT32_MAX);
  gui.sweep(IntRect{100, 100, 700, 600});
  gui.top()->remove_child(group);
  gui.redraw();
  document->Release();
}

// Texel rectangles come from documents as any float: sizes saturate and
// NaN counts as 0 rather than converting with undefined behaviour.
TEST_F(EveryGuiClass, GlyphSizesOfHugeTexelRectangles) {
  const std::string text =
      "<orx><CRenderRect id='1' uv_coords='rect(51.5,226.5,8e30,233.5)'/>"
      "<CRenderRect id='2' uv_coords='rect(0,-8e30,10,0)'/></orx>";
  CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), "huge.orx");
  ASSERT_NE(document, nullptr);
  void* out = nullptr;
  ASSERT_EQ(document->find_node_by_uid(1)->QueryInterface(IGlyph::iid(), &out), S_OK);
  EXPECT_EQ(static_cast<IGlyph*>(out)->get_width(), INT32_MAX);
  ASSERT_EQ(document->find_node_by_uid(2)->QueryInterface(IGlyph::iid(), &out), S_OK);
  EXPECT_EQ(static_cast<IGlyph*>(out)->get_height(), INT32_MAX);
  EXPECT_EQ(glyph_pixels(std::nan("")), 0);
  EXPECT_EQ(glyph_pixels(-1e30), INT32_MIN);
  EXPECT_EQ(glyph_pixels(-2.5), -2);
  document->Release();
}

}  // namespace
