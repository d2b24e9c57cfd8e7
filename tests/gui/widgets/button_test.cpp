// The push button in the harness's overlapped group: press and release
// sequences, what a draw draws with a recording look (hidden, pressed,
// centred caption and icon), the receiver rule of the output, and the
// caption from a linked string node in a saved and reloaded document.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "gui/gui_registration.h"
#include "gui/widgets/button.h"
#include "node/registry/class_registry.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "render/render_classes.h"
#include "support/gui/fixed_font.h"
#include "support/gui/gui_harness.h"
#include "support/scene/scene_stand_ins.h"

namespace {

// Keeps each message's sender and command in arrival order, so a test can count the commands and
// check who sent them.
struct Receiver final : IMessageReceiver {
  HRESULT on_message(INode* sender, uint32_t command) override {
    senders.push_back(sender);
    commands.push_back(command);
    return S_OK;
  }
  std::vector<INode*> senders;
  std::vector<uint32_t> commands;
};

using fixed_font::FixedFont;
using fixed_font::RecordingGlyph;

// Icons 18 wide in cells 18 wide; records the glyph index and point.
class RecordingIcons : public IGlyphCollection {
 public:
  // Refuses every interface, and keeps a reference count fixed at 1, so a stack object can be
  // handed to the button.
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  void draw_rect(CRenderContext*, uint32_t, const FloatRect&) override {}
  void draw_int_rect(CRenderContext*, uint32_t, const IntRect&) override {}
  // Only draw_at records anything; the button draws its icon through this call.
  void draw_at(CRenderContext*, uint32_t index, const Point2i& point) override {
    drawn.push_back({index, point});
  }
  // Four glyphs, each 18 by 18 in 18 by 18 cells; these sizes feed the icon placement checked in
  // the draw test.
  uint32_t get_count() override { return 4; }
  IGlyphIterator** begin(IGlyphIterator** out) override { return out; }
  IGlyphIterator** end(IGlyphIterator** out) override { return out; }
  IGlyphIterator** iterator_at(IGlyphIterator** out, uint32_t) override { return out; }
  int32_t get_cell_height() override { return 18; }
  int32_t get_cell_width() override { return 18; }
  bool flag1(uint32_t) override { return true; }
  bool flag2(uint32_t) override { return false; }
  bool flag3(uint32_t) override { return false; }
  int32_t get_width(uint32_t) override { return 18; }
  int32_t get_height(uint32_t) override { return 18; }

  struct Drawn {
    uint32_t index;
    Point2i at;
  };
  std::vector<Drawn> drawn;
};

class ButtonTest : public ::testing::Test {
 protected:
  // Bounds {10, 20, 110, 120} make a 100 by 100 button whose centre is (60, 70). Each look i gets
  // its own picture and the colour 0xFF000000 + i, so a drawn colour shows which look was used.
  void SetUp() override {
    button = new CButton();
    button->set_bounds(IntRect{10, 20, 110, 120}, false);
    button->set_command(5010);
    button->add_message_listener(&receiver);
    ASSERT_EQ(gui.top()->add_child(button), S_OK);
    look.flags = ButtonLook::kCentreMask;
    for (int i = 0; i < 4; ++i) {
      look.looks[i] = &pictures[i];
      look.colours[i] = 0xFF000000u + static_cast<uint32_t>(i);
    }
    look.font = &font;
  }
  void TearDown() override { gui.top()->remove_child(button); }

  // Empties every record before drawing, so each assertion sees only this draw.
  void draw() {
    for (RecordingGlyph& picture : pictures) picture.rects.clear();
    font.drawn.clear();
    button->draw(gui.context());
  }
  // The look that was drawn (-1: none).
  int drawn_look() const {
    for (int i = 0; i < 4; ++i)
      if (!pictures[i].rects.empty()) return i;
    return -1;
  }

  gui_harness::GuiHarness gui;
  CButton* button = nullptr;
  Receiver receiver;
  ButtonLook look;
  RecordingGlyph pictures[4];
  FixedFont font;
};

// Hovering gives look 1 and pressing gives look 3 and takes the capture. Releasing inside sends
// 5010 once, with the button as sender, then clears kDown and the capture.
TEST_F(ButtonTest, PressAndReleaseInsideSendsTheCommandOnce) {
  gui.move(50, 50);
  EXPECT_EQ(button->current_look(), 1u);
  gui.press(50, 50);
  EXPECT_EQ(button->dstate() & CButton::kDown, CButton::kDown);
  EXPECT_EQ(button->current_look(), 3u);
  EXPECT_EQ(gui.top()->get_captured_child(), static_cast<IView*>(button));
  gui.release(50, 50);
  EXPECT_EQ(receiver.commands, (std::vector<uint32_t>{5010}));
  EXPECT_EQ(receiver.senders[0], static_cast<INode*>(button));
  EXPECT_EQ(button->dstate() & CButton::kDown, 0u);
  EXPECT_EQ(gui.top()->get_captured_child(), nullptr);
}

TEST_F(ButtonTest, ReleaseOutsideSendsNothingAndReentryShowsPressedAgain) {
  // Out and released outside.
  gui.move(50, 50);
  gui.press(50, 50);
  // Dragging out while held gives look 0, and a draw then uses picture 0. The release outside
  // sends no command.
  gui.move(300, 300);
  EXPECT_EQ(button->current_look(), 0u);
  button->set_look(&look);
  draw();
  EXPECT_EQ(drawn_look(), 0);
  gui.release(300, 300);
  EXPECT_TRUE(receiver.commands.empty());

  // Out, back in with the button held, released inside.
  gui.move(50, 50);
  gui.press(50, 50);
  gui.move(300, 300);
  // Leaving clears kDown while the button is held; coming back in shows look 3 again, and
  // releasing inside sends the command once.
  EXPECT_EQ(button->dstate() & CButton::kDown, 0u);
  gui.move(60, 60);
  EXPECT_EQ(button->current_look(), 3u);
  draw();
  EXPECT_EQ(drawn_look(), 3);
  gui.release(60, 60);
  EXPECT_EQ(receiver.commands, (std::vector<uint32_t>{5010}));
}

TEST_F(ButtonTest, DrawsTheLookTheCentredCaptionAndTheIcon) {
  button->set_look(&look);
  // With the caption 35 by 12 and the centre at (60, 70), the text starts at 60 - 17 = 43, 70 - 6
  // = 64, in look 0's colour.
  button->set_caption("Hello");  // 35 x 12: half 17
  draw();
  ASSERT_EQ(drawn_look(), 0);
  EXPECT_EQ(pictures[0].rects[0].left, 10);
  EXPECT_EQ(pictures[0].rects[0].bottom, 120);
  ASSERT_EQ(font.drawn.size(), 1u);
  EXPECT_EQ(font.drawn[0].at.x, 10 + 50 - 17);
  EXPECT_EQ(font.drawn[0].at.y, 20 + 50 - 6);
  EXPECT_EQ(font.drawn[0].colour, 0xFF000000u);

  // Pressed: the content moves one pixel right and down, unless bit 5.
  button->set_dstate(CButton::kDown);
  draw();
  EXPECT_EQ(drawn_look(), 2);
  EXPECT_EQ(font.drawn[0].at.x, 44);
  EXPECT_EQ(font.drawn[0].at.y, 65);
  button->set_dstate(CButton::kDown | CButton::kNoPressOffset);
  draw();
  EXPECT_EQ(font.drawn[0].at.x, 43);
  EXPECT_EQ(font.drawn[0].at.y, 64);

  // Hidden: nothing at all.
  button->set_dstate(CButton::kHidden);
  draw();
  EXPECT_EQ(drawn_look(), -1);
  EXPECT_TRUE(font.drawn.empty());

  // An icon: half width 9, a one-pixel gap, then the caption after it.
  RecordingIcons icons;
  button->set_dstate(0);
  button->set_icons(&icons);
  draw();
  // The icon is placed at 60 - 9 - 18 = 33 across and 70 - 9 = 61 down, and the caption starts 18
  // further, at 51.
  const int x = 10 + 50 - 9 - 18;
  ASSERT_EQ(icons.drawn.size(), 1u);
  EXPECT_EQ(icons.drawn[0].index, 0u);
  EXPECT_EQ(icons.drawn[0].at.x, x);
  EXPECT_EQ(icons.drawn[0].at.y, 20 + 50 - 9);
  EXPECT_EQ(font.drawn[0].at.x, x + 18);
  // Unsets the stack icons, so the button holds no pointer to them once the test ends.
  button->set_icons(nullptr);
}

TEST_F(ButtonTest, TheSkinLookDrawsWithoutACrash) {
  // A new button uses g_button_look, whose flags are 6 and whose looks 2 and 3 are the same
  // picture. Invalidating the button and redrawing through the harness must succeed.
  EXPECT_EQ(button->look(), &g_button_look);
  EXPECT_EQ(g_button_look.flags, 6u);
  EXPECT_EQ(g_button_look.looks[2], g_button_look.looks[3]);
  EXPECT_NE(g_button_look.font, nullptr);
  button->set_caption("OK");
  button->invalidate(0);
  EXPECT_TRUE(gui.redraw());
}

TEST_F(ButtonTest, TheMessageOutputFeedsOnlyReceiverInputs) {
  // Another button's "text" input is no receiver: refused with a log line,
  // so firing calls no string value object as a receiver.
  auto* other = new CButton();
  other->AddRef();
  button->connect_output(0, other, 0);
  ASSERT_NE(button->get_output_links(0), nullptr);
  EXPECT_EQ(button->get_output_links(0)->size(), 1u);  // the listener only
  EXPECT_EQ(other->get_input_storage(0)->source, nullptr);
  button->fire();
  EXPECT_EQ(receiver.commands.size(), 1u);
  other->Release();
}

// ---------------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------------

// A node whose string output delivers its string value object, and which
// passes each new text on to its consumers.
class TestText : public CTableNode {
 public:
  // The key is used both in the class registration and as the last field of the class id.
  static constexpr uint32_t kKey = 990210;
  const GUID& get_class_id() override {
    static const GUID id{147544686, 990987237, 0x961441DE, kKey};
    return id;
  }
  const char* get_class_name() override { return "CTestText"; }
  // One string input, "value", and one string output, "text"; both use the same property holder
  // m_value.
  const DescriptorTable* input_table() override {
    static const DescriptorTable table(nullptr, {value_port_entry("value", "value", type_code::kString)});
    return &table;
  }
  const DescriptorTable* output_table() override {
    static const DescriptorTable table(nullptr, {value_port_entry("text", "text", type_code::kString)});
    return &table;
  }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_link : nullptr; }
  IUnknown* get_input_value(uint32_t input) override { return input == 0 ? &m_value : nullptr; }
  // Output 0 is the value object itself, as IStringValue, so a consumer linked to it reads the
  // current text.
  void* get_output(uint32_t output) override { return output == 0 ? static_cast<IStringValue*>(&m_value) : nullptr; }

  // Called by m_value on each change. It writes the new text into the string value of every
  // consumer that supplied one, which is how a linked button's caption follows the source.
  void changed(uint32_t) {
    if (OutputLinkArray* links = get_output_links(0))
      for (const OutputLink& record : *links)
        if (auto* value = static_cast<IStringValue*>(record.consumer_data)) value->set(0, m_value.get());
  }

  InputLink m_link{};
  // Built with this node, index 0 and changed as the callback, so each set fires changed.
  TPropertyHolder<type_code::kString, TestText> m_value{this, 0, &TestText::changed};
};

class ButtonDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_stand_ins();
    register_render_classes();
    register_gui_classes();
    register_widget_classes();
    register_node_classes();
    g_class_registry.register_class({TestText::kKey, "CTestText", "Test text", &create_node_of<TestText>, 2});
  }
  void TearDown() override { clear_registry(); }

  // Wraps the body in a root CScene with uid 1, so the nodes under test are its children.
  static CSceneDocument* load(const std::string& body) {
    const std::string text = "<orx><CScene id='1'>" + body + "</CScene></orx>";
    return load_xml_scene_from_text(text.data(), text.size(), "button.orx");
  }
  // Writes one node at depth 1, so a test can search its attributes as text.
  static std::string xml_of(INode* node) {
    std::ostringstream out;
    write_xml_node(out, node, 1);
    return out.str();
  }
};

TEST_F(ButtonDocumentTest, AttributesCaptionAndLinkedCaptionRoundTrip) {
  // Button 3 sets its attributes directly. Button 4's text names node 2, so its caption comes from
  // that node's value.
  CSceneDocument* document =
      load("<CTestText id='2' value='From a node'/>"
           "<CButton id='3' bounds='rect(4,5,64,25)' dstate='32' hotkeycode='13' command='5010' text='Plain'/>"
           "<CButton id='4' command='7' text='get_node_from_uid(2)'/>");
  ASSERT_NE(document, nullptr);
  auto* plain = dynamic_cast<CButton*>(document->find_node_by_uid(3));
  auto* linked = dynamic_cast<CButton*>(document->find_node_by_uid(4));
  auto* source = dynamic_cast<TestText*>(document->find_node_by_uid(2));
  ASSERT_TRUE(plain && linked && source);
  EXPECT_EQ(plain->dstate(), 32u);
  EXPECT_EQ(plain->hotkeycode(), 13u);
  EXPECT_EQ(plain->command(), 5010u);
  EXPECT_EQ(plain->caption(), "Plain");
  EXPECT_EQ(linked->caption(), "From a node");
  // The source's later texts arrive through the value object.
  source->m_value.set(0, std::string("Changed"));
  EXPECT_EQ(linked->caption(), "Changed");

  const std::string plain_xml = xml_of(plain);
  const std::string linked_xml = xml_of(linked);
  EXPECT_NE(plain_xml.find("dstate='32'"), std::string::npos) << plain_xml;
  EXPECT_NE(plain_xml.find("hotkeycode='13'"), std::string::npos) << plain_xml;
  EXPECT_NE(plain_xml.find("command='5010'"), std::string::npos) << plain_xml;
  EXPECT_NE(plain_xml.find("text='Plain'"), std::string::npos) << plain_xml;
  // A document places its buttons.
  EXPECT_EQ(plain->get_bounds().right, 64);
  EXPECT_NE(plain_xml.find("bounds='rect(4,5,64,25)'"), std::string::npos) << plain_xml;
  // The saved form keeps the link expression, not the text it resolved to.
  EXPECT_NE(linked_xml.find("text='get_node_from_uid(2)'"), std::string::npos) << linked_xml;

  std::ostringstream saved;
  write_xml_document(document, saved);
  document->Release();
  const std::string text = saved.str();
  // After the round trip the linked caption reads "Changed", the source's value when the document
  // was saved.
  document = load_xml_scene_from_text(text.data(), text.size(), "again.orx");
  ASSERT_NE(document, nullptr);
  plain = dynamic_cast<CButton*>(document->find_node_by_uid(3));
  linked = dynamic_cast<CButton*>(document->find_node_by_uid(4));
  ASSERT_TRUE(plain && linked);
  EXPECT_EQ(plain->caption(), "Plain");
  EXPECT_EQ(plain->command(), 5010u);
  EXPECT_EQ(linked->caption(), "Changed");
  document->Release();
}

}  // namespace
