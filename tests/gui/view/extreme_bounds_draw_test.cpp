// Views at the ends of the 32-bit range, or under styles whose padding and
// margin are there, drawn inside a table cell and a roll-down section: both
// draw every child without the plain group's scissor test, so each view's
// own drawing sums meet the document's values as they stand. The recording
// device takes the draws; the sanitizers judge every sum (an overflow
// halts the run).
#include <gtest/gtest.h>

#include <string>

#include "gui/gui_registration.h"
#include "gui/styles/style.h"
#include "gui/table/table.h"
#include "gui/view/saturate.h"
#include "gui/widgets/text_box.h"
#include "node/registry/class_registry.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "render/render_classes.h"
#include "support/gui/gui_harness.h"
#include "support/scene/scene_stand_ins.h"

namespace {

class ExtremeBoundsDraw : public ::testing::Test {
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

  // The view (its text with {ID}, {B} and {S} for its id, bounds and
  // style link) once in a table cell and once in a roll-down, beside a
  // list of three elements and a style with the given padding and margin.
  static std::string document_text(const std::string& view, const std::string& bounds, const std::string& padding,
                                   const std::string& margin) {
    auto fill = [&](std::string text, const std::string& id) {
      auto put = [&](const std::string& key, const std::string& value) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
          text.replace(at, key.size(), value);
      };
      put("{ID}", id);
      put("{B}", "bounds='" + bounds + "'");
      put("{S}", "style='get_node_from_uid(2).style'");
      return text;
    };
    return "<orx><CList id='1'><CListElem name='a'/><CListElem name='b' offset='2147483647'/>"
           "<CListElem name='c'/></CList>"
           "<CBaseStyle id='2' padding='" +
           padding + "' margin='" + margin +
           "'/>"
           "<CTable id='3' bounds='rect(0,0,300,200)'><CRow id='4'><CCell id='5'>" +
           fill(view, "10") +
           "</CCell></CRow></CTable>"
           "<CRollDown id='6' bounds='rect(0,210,300,400)'>" +
           fill(view, "20") + "</CRollDown></orx>";
  }
};

TEST_F(ExtremeBoundsDraw, ViewsInCellsAndRollDownsDrawWithoutOverflow) {
  const char* views[] = {
      "<CListView id='{ID}' {B} {S} list='get_node_from_uid(1).list'/>",
      "<CListView id='{ID}' {B} list='get_node_from_uid(1).list' pixel_scroll='1'/>",
      "<CTreeView id='{ID}' {B} {S} list='get_node_from_uid(1).list'/>",
      "<CIconView id='{ID}' {B} {S} list='get_node_from_uid(1).list'/>",
      "<CMenu id='{ID}' {B} {S} list='get_node_from_uid(1).list'/>",
      ("<CScrollContainer id='{ID}' {B} {S}><CListView id='9{ID}' {B} {S} list='get_node_from_uid(1).list'/>"
       "</CScrollContainer>"),
      "<CEditTextBox id='{ID}' {B} {S}/>",
      "<CTabBox id='{ID}' {B} {S}><CViewGroup id='9{ID}' {B}/></CTabBox>",
      "<CSimpleLabel id='{ID}' {B} {S} text='label'/>",
      "<CBackView id='{ID}' {B} {S}/>",
      "<CScrollBar id='{ID}' {B} {S}/>",
      "<CButton id='{ID}' {B} text='OK'/>",
      "<CToolBar id='{ID}' {B}/>",
      "<CDropBox id='{ID}' {B} {S}/>",
      "<CNumBoxi id='{ID}' {B}/>",
      "<C3DView id='{ID}' {B}/>",
  };
  const char* bounds[] = {
      "rect(-2147483648,0,-2147483648,30)",
      "rect(2147483647,2147483647,2147483647,2147483647)",
      "rect(-2147483648,-2147483648,2147483647,2147483647)",
      "rect(0,0,200,60)",
  };
  const char* paddings[] = {
      "rect(0,0,0,0)",
      "rect(2147483647,2147483647,2147483647,2147483647)",
      "rect(-2147483648,-2147483648,-2147483648,-2147483648)",
  };
  for (const char* view : views)
    for (const char* b : bounds)
      for (const char* p : paddings) {
        const std::string text = document_text(view, b, p, p);
        SCOPED_TRACE(text);
        CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), "extreme.orx");
        ASSERT_NE(document, nullptr);
        INode* table = document->find_node_by_uid(3);
        INode* roll_down = document->find_node_by_uid(6);
        ASSERT_TRUE(table && roll_down);
        ASSERT_EQ(gui.top()->add_child(table), S_OK);
        ASSERT_EQ(gui.top()->add_child(roll_down), S_OK);
        EXPECT_TRUE(gui.redraw());
        gui.sweep(IntRect{0, 0, 300, 400});
        gui.top()->remove_child(table);
        gui.top()->remove_child(roll_down);
        gui.redraw();
        document->Release();
      }
}

// Documents give labels no text; code does, and a label fitted to its text
// adds the padding to its place. With the label style's font, the text's
// place and the fitted size stay in range.
TEST_F(ExtremeBoundsDraw, CodeBuiltLabelWithTextInACell) {
  IStyle* label_style = query_style(g_label_style);
  ASSERT_TRUE(label_style && label_style->get_font());
  for (const int32_t pad : {INT32_MAX, INT32_MIN})
    for (const IntRect& bounds : {IntRect{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
                                  IntRect{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}}) {
      CBaseStyle::Settings settings;
      settings.padding = IntRect{pad, pad, pad, pad};
      settings.font = label_style->get_font();
      auto* style = new CBaseStyle(settings);
      style->AddRef();
      auto* table = new CTable();
      table->AddRef();
      table->set_bounds(IntRect{0, 0, 300, 200}, false);
      auto* row = new CRow();
      auto* cell = new CCell();
      ASSERT_EQ(table->add_child(row), S_OK);
      ASSERT_EQ(row->add_child(cell), S_OK);
      auto* label = new CSimpleLabel(bounds, "label", style);
      ASSERT_EQ(cell->add_child(label), S_OK);
      ASSERT_EQ(gui.top()->add_child(table), S_OK);
      EXPECT_TRUE(gui.redraw());
      label->set_text("a longer label", true);
      gui.redraw();
      gui.top()->remove_child(table);
      table->Release();
      style->Release();
    }
}

TEST(SaturatedRects, InsetAndOffsetHoldTheEdgesInRange) {
  const IntRect whole{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  const IntRect in = inset_rect(whole, IntRect{INT32_MIN, 5, INT32_MIN, -5});
  EXPECT_EQ(in.left, INT32_MIN);
  EXPECT_EQ(in.top, INT32_MIN + 5);
  EXPECT_EQ(in.right, INT32_MAX);
  EXPECT_EQ(in.bottom, INT32_MAX);
  const IntRect moved = offset_rect(IntRect{INT32_MAX - 1, INT32_MIN + 1, 0, 0}, 10, -10);
  EXPECT_EQ(moved.left, INT32_MAX);
  EXPECT_EQ(moved.top, INT32_MIN);
  EXPECT_EQ(moved.right, 10);
  EXPECT_EQ(moved.bottom, -10);
}

}  // namespace
