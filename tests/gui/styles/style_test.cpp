// Styles and GUI documents: the creator's defaults and the globals, setters,
// consumer notices, the button styles' own identity, the scroll styles'
// children, the frame decoration, XML save and reload, and documents whose
// widgets are loaded, driven and released.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "gui/gui_registration.h"
#include "gui/skin.h"
#include "gui/styles/style.h"
#include "gui/view/view_group_overlapped.h"
#include "gui/widgets/text_box.h"
#include "node/registry/class_registry.h"
#include "node/geometry/geometry.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "render/render_classes.h"
#include "support/gui/gui_harness.h"
#include "support/scene/scene_stand_ins.h"

namespace {

// The harness member is built before SetUp runs and gives the tests a top view, a render context
// and the skin with its global styles.
class StyleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_stand_ins();
    register_render_classes();
    register_gui_classes();
    register_widget_classes();
    register_node_classes();
  }
  // The document is released before the registry it was created from is cleared.
  void TearDown() override {
    if (document_) document_->Release();
    document_ = nullptr;
    clear_registry();
  }
  // Wraps body in an orx root and keeps the result, null when loading fails, as the document
  // TearDown releases; any earlier document is released first.
  CSceneDocument* load(const std::string& body) {
    if (document_) document_->Release();
    const std::string text = "<orx>" + body + "</orx>";
    document_ = load_xml_scene_from_text(text.data(), text.size(), "test.orx");
    return document_;
  }
  gui_harness::GuiHarness gui;
  CSceneDocument* document_ = nullptr;
};

// A style made by its class key takes the skin frame as background and the default font, with line
// spacing 0 against the label style's 20.
TEST_F(StyleTest, CreatorDefaultsAndGlobals) {
  INode* node = g_class_registry.create_by_key(CBaseStyle::kClassKey);
  ASSERT_NE(node, nullptr);
  // The test's reference, dropped by the Release at the end.
  node->AddRef();
  IStyle* style = query_style(node);
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(style->get_background(), static_cast<IGlyph*>(gui_skin().frame));
  EXPECT_EQ(style->get_font(), get_default_font());
  EXPECT_EQ(style->get_line_spacing(), 0);
  EXPECT_EQ(query_style(g_label_style)->get_line_spacing(), 20);
  Colour4f c{};
  argb_to_colour4f(c, 0xFF222222);
  EXPECT_EQ(style->get_text_colour()->b, c.r);  // element 0 holds red
  EXPECT_EQ(style->get_anchor_flags(), 3u);
  // Setters store a different value and tell nobody.
  auto* base = dynamic_cast<CBaseStyle*>(node);
  ColourARGB other{0.5f, 0.25f, 0.125f, 1.0f};
  // First the value already held, then a new one; the new green, 0.25, is read back through the
  // IStyle view of the same node.
  base->set_text_colour(*style->get_text_colour());
  base->set_text_colour(other);
  EXPECT_EQ(style->get_text_colour()->g, 0.25f);
  node->Release();
}

TEST_F(StyleTest, ButtonStylesHaveTheirOwnIdentity) {
  // out starts non-null so the failed query is seen to clear it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(g_hthumb_button_style->QueryInterface(IStyle::iid(), &out), E_QUERY_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  IButtonStyle* button = query_button_style(g_hthumb_button_style);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->get_up(), static_cast<IGlyph*>(gui_skin().horizontal_thumb));
  // After the skin's initialisation (the harness ran it).
  ASSERT_EQ(g_hscroll_style->get_child_count(), 3u);
  // The children run right arrow, left arrow, thumb; the vertical style starts with the up arrow
  // and ends with its thumb.
  EXPECT_EQ(g_hscroll_style->get_child(0), static_cast<INode*>(g_right_arrow_button_style));
  EXPECT_EQ(g_hscroll_style->get_child(1), static_cast<INode*>(g_left_arrow_button_style));
  EXPECT_EQ(g_hscroll_style->get_child(2), static_cast<INode*>(g_hthumb_button_style));
  ASSERT_EQ(g_vscroll_style->get_child_count(), 3u);
  EXPECT_EQ(g_vscroll_style->get_child(0), static_cast<INode*>(g_up_arrow_button_style));
  EXPECT_EQ(g_vscroll_style->get_child(2), static_cast<INode*>(g_vthumb_button_style));
}

TEST_F(StyleTest, FrameDecoration) {
  CFrameDecoration* decoration = frame_decoration(0);
  ASSERT_NE(decoration, nullptr);
  // The client rect is the outer one inset by 3 left, 27 top, 3 right and 3 bottom: (10, 20, 300,
  // 200) gives (13, 47, 297, 197).
  const IntRect client = decoration->client_rect(IntRect{10, 20, 300, 200});
  EXPECT_TRUE(rects_equal(client, IntRect{13, 47, 297, 197}));
  EXPECT_EQ(decoration->part(1)->get_width(), 28);
  EXPECT_EQ(decoration->part(2)->get_width(), 24);
}

// Only outputs that reach a view turn a background or font notice into a pending redraw.
TEST_F(StyleTest, NotifyInvalidatesLinkedViewsOnly) {
  CBaseStyle* style = new CBaseStyle();
  style->AddRef();
  auto* label = new CSimpleLabel(IntRect{10, 10, 50, 30}, "x", nullptr);
  gui.top()->add_child(label);
  auto* other = new CBaseStyle();
  other->AddRef();
  style->connect_output(0, label, 0);
  style->connect_output(0, other, CBaseStyle::kHoverStyle);  // not a view: skipped
  // Redrawing first empties the pending list, so each count below is what one notice added.
  gui.redraw();
  // The background listener is the style's input data at kBackground; a null glyph still counts as
  // a change.
  IGlyphListener* listener = static_cast<IGlyphListener*>(style->get_input_data(CBaseStyle::kBackground));
  listener->glyph_changed(nullptr);
  // One entry, for the label; the link to the other style adds none.
  EXPECT_EQ(gui.top()->pending().size(), 1u);
  gui.redraw();
  static_cast<IFontListener*>(style->get_input_data(CBaseStyle::kFont))->on_font_prepared(nullptr);
  EXPECT_EQ(gui.top()->pending().size(), 1u);
  other->Release();
  style->Release();
}

// Margins, padding, colour, anchors, spacing, a child button style and a label linked to the
// style's output must survive one save and reload.
TEST_F(StyleTest, XmlSaveAndReload) {
  CSceneDocument* doc = load(
      "<CBaseStyle id='5' margin='rect(1,2,3,4)' padding='rect(5,6,7,8)' text_colour='argb(1,0.5,0.25,0)' "
      "anchor_flags='5' line_spacing='9'><CSimpleButtonStyle id='6'/></CBaseStyle>"
      "<CSimpleLabel id='7' bounds='rect(1,2,30,40)' style='get_node_from_uid(5).style'/>");
  ASSERT_NE(doc, nullptr);
  std::ostringstream first;
  write_xml_document(doc, first);
  const std::string saved = first.str();
  EXPECT_NE(saved.find("line_spacing"), std::string::npos) << saved;
  EXPECT_NE(saved.find("CSimpleButtonStyle"), std::string::npos) << saved;
  CSceneDocument* again = load_xml_scene_from_text(saved.data(), saved.size(), "again.orx");
  ASSERT_NE(again, nullptr);
  std::ostringstream second;
  write_xml_document(again, second);
  // A second save must match the first character for character, so the reload neither lost nor
  // added anything.
  EXPECT_EQ(saved, second.str());
  auto* style = dynamic_cast<CBaseStyle*>(again->find_node_by_uid(5));
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(style->get_line_spacing(), 9);
  EXPECT_EQ(style->get_child_count(), 1u);
  auto* label = dynamic_cast<CSimpleLabel*>(again->find_node_by_uid(7));
  ASSERT_NE(label, nullptr);
  // The label's style input resolves to the node with uid 5 in the reloaded document.
  EXPECT_EQ(label->get_style(), static_cast<INode*>(style)) << saved;
  again->Release();
}

// Three widgets load into the group; a style is refused as a child, and removing a child frees it
// and clears its UID from the document.
TEST_F(StyleTest, DocumentWidgetsLiveInTheirGroup) {
  CSceneDocument* doc = load(
      "<CViewGroup id='2' bounds='rect(0,0,300,200)'>"
      "<CSimpleLabel id='3' bounds='rect(10,10,100,30)'/>"
      "<CEditTextBox id='4' bounds='rect(10,40,200,60)'/>"
      "<CEditTextBox id='5' bounds='rect(10,70,200,90)'/>"
      "</CViewGroup>"
      "<CSimpleButtonStyle id='8'/>"
      "<CSimpleLabel id='9' style='get_node_from_uid(8).style'/>"
      "<CSimpleLabel id='10' style='get_node_from_uid(4).text'/>"
      "<CEditTextBox id='11' style='get_node_from_uid(4).text'/>");
  ASSERT_NE(doc, nullptr);
  auto* group = dynamic_cast<CViewGroup*>(doc->find_node_by_uid(2));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->get_child_count(), 3u);
  EXPECT_EQ(group->add_child(doc->find_node_by_uid(8)), E_QUERY_NOINTERFACE);  // a style is no view
  // Removing the label frees it and forgets its UID.
  group->remove_child(doc->find_node_by_uid(3));
  EXPECT_EQ(doc->find_node_by_uid(3), nullptr);
  // The test's reference keeps the group while it is also a child of the top view, and is dropped
  // after it is removed there.
  group->AddRef();
  gui.top()->add_child(group);
  gui.redraw();
  // (20, 50) lies in box 4 at (10, 40, 200, 60): the click focuses it, and 'a', backspace (8) and
  // 'b' leave "b".
  gui.move(20, 50);
  gui.click(20, 50);
  gui.type('a');
  gui.type(8);
  gui.type('b');
  // (20, 80) lies in box 5 at (10, 70, 200, 90), which takes the focus from box 4.
  gui.move(20, 80);
  gui.click(20, 80);
  auto* box_a = dynamic_cast<CEditTextBox*>(doc->find_node_by_uid(4));
  auto* box_b = dynamic_cast<CEditTextBox*>(doc->find_node_by_uid(5));
  ASSERT_TRUE(box_a && box_b);
  EXPECT_STREQ(box_a->text(), "b");
  EXPECT_FALSE(box_a->is_focused());
  EXPECT_TRUE(box_b->is_focused());
  gui.redraw();
  // A button style as a widget's style is no style; the text output linked
  // to a style input is told nothing.
  auto* label9 = dynamic_cast<CSimpleLabel*>(doc->find_node_by_uid(9));
  ASSERT_NE(label9, nullptr);
  EXPECT_EQ(query_style(label9->get_style()), nullptr);
  // The label still takes text and draws without a usable style.
  label9->set_text("text", true);
  label9->draw(gui.context());
  // Box 4 changes its text while its text output is linked to the style inputs of label 10 and box
  // 11.
  box_a->character('c', nullptr);
  gui.redraw();
  gui.top()->remove_child(static_cast<INode*>(static_cast<IView*>(group)));
  group->Release();
}

}  // namespace
