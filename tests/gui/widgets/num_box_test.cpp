// Number spinners: their own text box and arrow glyphs, clicks on the three
// pieces, the middle-piece drag, typed numbers, the receivers and their
// links, and documents that never hold the text box.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "gui/gui_registration.h"
#include "gui/key_codes.h"
#include "gui/widgets/num_box.h"
#include "node/registry/class_registry.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "render/render_classes.h"
#include "support/gui/gui_harness.h"
#include "support/scene/scene_stand_ins.h"

namespace {

// Keeps every value heard, in order, with changes and commits kept apart, so a test can compare
// whole sequences.
template <class T>
struct Heard {
  std::vector<T> changed, committed;
};

// A receiver held on the test's stack: AddRef and Release always return 1 and free nothing, and
// range and step news is dropped.
class IntReceiver : public IIntValueReceiver {
 public:
  // Answers every interface id with itself, so any query the spinner makes succeeds.
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = this;
    return S_OK;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  void value_changed(INode*, int32_t v) override { heard.changed.push_back(v); }
  void value_committed(INode*, int32_t v) override { heard.committed.push_back(v); }
  void range_changed(INode*, int32_t, int32_t) override {}
  void step_changed(INode*, int32_t) override {}
  Heard<int32_t> heard;
};

// The float counterpart of IntReceiver, with no range or step callbacks to stub.
class FloatReceiver : public IFloatValueReceiver {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = this;
    return S_OK;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  void value_changed(INode*, float v) override { heard.changed.push_back(v); }
  void value_committed(INode*, float v) override { heard.committed.push_back(v); }
  Heard<float> heard;
};

// A spinner at (100, 100, 200, 160) in the harness; the pieces' middles.
class NumBoxTest : public ::testing::Test {
 protected:
  // Returns the spinner so a test can place and keep it in one line; EXPECT is used because
  // gtest's ASSERT needs a function that returns void.
  template <class T>
  T* place(T* spinner, const IntRect& bounds = IntRect{100, 100, 200, 160}) {
    EXPECT_EQ(gui.top()->add_child(spinner), S_OK);
    spinner->set_bounds(bounds, true);
    return spinner;
  }
  // x inside the arrow column, y inside piece 1, 2 or 3.
  static Point2i piece(CNumBoxBase* s, int zone) {
    const IntRect b = s->get_bounds();
    const int32_t up = s->glyph(0)->get_height(), mid = s->glyph(6)->get_height();
    const int32_t y = zone == 1 ? b.top + up / 2 : zone == 2 ? b.top + up + mid / 2 : b.top + up + mid + 3;
    return Point2i{b.right - 4, y};
  }
  // The pointer is moved onto the piece before the click, as every click in these tests does.
  void click_piece(CNumBoxBase* s, int zone) {
    const Point2i p = piece(s, zone);
    gui.move(p.x, p.y);
    gui.click(p.x, p.y);
  }
  // Clicks near the right end of the text box, so typed characters follow the text already there;
  // Enter then submits the whole text.
  void type_into(CNumBoxBase* s, const char* text) {
    const IntRect t = s->text_box()->get_bounds();
    gui.move(t.right - 2, (t.top + t.bottom) / 2);
    gui.click(t.right - 2, (t.top + t.bottom) / 2);
    for (const char* c = text; *c; ++c) gui.type(static_cast<unsigned char>(*c));
    gui.type(key_code::kEnter);
  }
  gui_harness::GuiHarness gui;
};

TEST_F(NumBoxTest, ClicksOnThePiecesStepByOneAndCommitOnRelease) {
  auto* s = place(new CNumBoxi());
  IntReceiver r;
  s->add_value_listener(&r);
  // The range is -3 to 5, and the value starts at 0.
  s->set_range(-3, 5);
  EXPECT_EQ(s->zone_at(piece(s, 1).y), 1u);
  EXPECT_EQ(s->zone_at(piece(s, 2).y), 2u);
  EXPECT_EQ(s->zone_at(piece(s, 3).y), 3u);
  struct Step {
    int zone;
    int32_t value;
  };
  // Up adds one (0 to 1, 1 to 2), down takes one (2 to 1), and a click on the middle piece also
  // lowers by one (1 to 0), because its press steps down.
  for (const Step& step : {Step{1, 1}, Step{1, 2}, Step{3, 1}, Step{2, 0}}) {
    click_piece(s, step.zone);
    EXPECT_EQ(s->value(), step.value) << step.zone;
    EXPECT_STREQ(s->text_box()->text(), std::to_string(step.value).c_str());
  }
  // Each click sends one change and one commit, with the same values.
  EXPECT_EQ(r.heard.changed, (std::vector<int32_t>{1, 2, 1, 0}));
  EXPECT_EQ(r.heard.committed, (std::vector<int32_t>{1, 2, 1, 0}));
  // After every release the spinner holds no pressed piece.
  EXPECT_EQ(s->press_state(), 0u);
  // At the top of the range: nothing changes, nothing is sent but the commit.
  s->set_value(5);
  r.heard = {};
  // A click on the up piece at the maximum of 5 gives no change; only a commit is sent.
  click_piece(s, 1);
  EXPECT_EQ(s->value(), 5);
  EXPECT_TRUE(r.heard.changed.empty());
  EXPECT_STREQ(s->text_box()->text(), "5");
  gui.redraw();
}

TEST_F(NumBoxTest, DraggingTheMiddlePieceUpRaisesTheValueClamped) {
  auto* s = place(new CNumBoxi());
  IntReceiver r;
  s->add_value_listener(&r);
  // With the value at 50 and a maximum of 55, the drag can reach the maximum before the pointer
  // stops.
  s->set_range(0, 55);
  s->set_value(50);
  r.heard = {};
  const Point2i p = piece(s, 2);
  gui.move(p.x, p.y);
  gui.press(p.x, p.y);  // the press itself lowers by one
  EXPECT_EQ(s->value(), 49);
  // Each pixel upward adds one: 49 rises to 55 after six moves, and the last four moves are
  // clamped and send no change.
  for (int dy = 1; dy <= 10; ++dy) gui.move(p.x, p.y - dy);
  EXPECT_EQ(s->value(), 55);
  EXPECT_EQ(r.heard.changed, (std::vector<int32_t>{49, 50, 51, 52, 53, 54, 55}));
  // Nothing is committed while the button is still down.
  EXPECT_TRUE(r.heard.committed.empty());
  // The release sends one commit, with the final value.
  gui.release(p.x, p.y - 10, 1, 500);
  EXPECT_EQ(r.heard.committed, (std::vector<int32_t>{55}));
  // Released: moves no longer change it.
  gui.move(p.x, p.y - 30);
  EXPECT_EQ(s->value(), 55);
}

TEST_F(NumBoxTest, FloatSpinnerShowsSixDecimals) {
  auto* s = place(new CNumBoxf());
  EXPECT_STREQ(s->text_box()->text(), "0.000000");
  FloatReceiver r;
  s->add_value_listener(&r);
  s->set_range(0.0f, 2.0f);
  // The float spinner steps by 1.0 as well, and its text shows six decimals.
  click_piece(s, 1);
  EXPECT_EQ(s->value(), 1.0f);
  EXPECT_STREQ(s->text_box()->text(), "1.000000");
  EXPECT_EQ(r.heard.changed, (std::vector<float>{1.0f}));
  EXPECT_EQ(r.heard.committed, (std::vector<float>{1.0f}));
}

TEST_F(NumBoxTest, EnterTakesAWholeNumberClampedAndPutsAnythingElseBack) {
  auto* s = place(new CNumBoxi());
  IntReceiver r;
  s->add_value_listener(&r);
  s->set_range(0, 5);
  // The text was "0", so typing gives "07", which reads as 7 and is clamped to the maximum of 5.
  type_into(s, "7");  // "07": clamped to 5
  EXPECT_EQ(s->value(), 5);
  EXPECT_STREQ(s->text_box()->text(), "5");
  EXPECT_EQ(r.heard.committed.back(), 5);
  // A letter, a leading space and a number past the int32 range are each refused; the value stays
  // at 5 and its text comes back.
  for (const char* bad : {"x", " 2", "99999999999999999999999"}) {
    type_into(s, bad);
    EXPECT_EQ(s->value(), 5) << bad;
    EXPECT_STREQ(s->text_box()->text(), "5") << bad;
  }
  // Placed to the right, so its text box does not overlap the first spinner.
  auto* f = place(new CNumBoxf(), IntRect{300, 100, 420, 160});
  f->set_range(-10.0f, 10.0f);
  // "0.000000-" is refused, and the old text is put back.
  type_into(f, "-");  // "0.000000-"
  EXPECT_STREQ(f->text_box()->text(), "0.000000");
  // The text box is emptied first, so the typed characters make up the whole number.
  f->text_box()->set_text("", false);
  type_into(f, "2.5");
  EXPECT_EQ(f->value(), 2.5f);
  EXPECT_STREQ(f->text_box()->text(), "2.500000");
  f->text_box()->set_text("", false);
  // "inf" is refused, and the value stays at 2.5.
  type_into(f, "inf");
  EXPECT_EQ(f->value(), 2.5f);
}

TEST_F(NumBoxTest, ReceiversOnlyThroughTheirInterface) {
  auto* i = place(new CNumBoxi());
  auto* f = place(new CNumBoxf());
  void* out = nullptr;
  // The int spinner itself does not answer the int receiver's id, while the float spinner hands
  // back its value receiver for the float id.
  EXPECT_NE(i->QueryInterface(IIntValueReceiver::iid(), &out), S_OK);  // 614 is not answered
  ASSERT_EQ(f->QueryInterface(IFloatValueReceiver::iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<void*>(f->value_receiver()));
  // A link to an input of another type is refused.
  auto* label = new CSimpleLabel();
  label->AddRef();
  // The label's input 0 does not match the type of the spinner's output, so no link is recorded.
  i->connect_output(0, label, 0);
  EXPECT_TRUE(i->get_output_links(0)->empty());
  label->Release();
  // Told of another value by someone else: the spinner keeps its own and
  // passes it on.
  IntReceiver r;
  i->add_value_listener(&r);
  i->set_range(0, 9);
  i->set_value(3);
  r.heard = {};
  // A value sent from another node is not taken; the spinner reports its own 3 to its listeners.
  i->value_receiver()->value_changed(f, 7);
  EXPECT_EQ(i->value(), 3);
  EXPECT_EQ(r.heard.changed, (std::vector<int32_t>{3}));
  // Two spinners passing values to each other stop.
  auto* j = place(new CNumBoxi());
  j->set_range(0, 9);
  // Each spinner now listens to the other, so a commit could pass back and forth.
  i->add_value_listener(j->value_receiver());
  j->add_value_listener(i->value_receiver());
  // The call must return rather than loop, and j keeps its own 0.
  i->value_receiver()->value_committed(f, 8);
  EXPECT_EQ(j->value(), 0);
}

TEST_F(NumBoxTest, MadeByTheRegistryWithItsPartsAndTakesInput) {
  clear_registry();
  register_render_classes();
  register_gui_classes();
  register_widget_classes();
  // Both spinner kinds are checked, with the same expectations.
  for (uint32_t key : {CNumBoxi::kClassKey, CNumBoxf::kClassKey}) {
    INode* node = class_registry().create_by_key(key);
    ASSERT_NE(node, nullptr);
    auto* s = dynamic_cast<CNumBoxBase*>(node);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->text_box(), nullptr);
    // A registry-made spinner has all nine glyphs and a text box, yet get_child_count reports no
    // children.
    for (int g = 0; g < 9; ++g) EXPECT_NE(s->glyph(g), nullptr) << g;
    EXPECT_EQ(s->get_child_count(), 0u);
    // The class id carries 123123 in w0 and the registry key in w3.
    EXPECT_EQ(s->get_class_id().w0, 123123u);
    EXPECT_EQ(s->get_class_id().w3, key);
    ASSERT_EQ(gui.top()->add_child(node), S_OK);
    s->set_bounds(IntRect{10, 10, 110, 60}, true);
    // The text box fills the bounds except for the arrow column on the right.
    EXPECT_TRUE(rects_equal(s->text_box()->get_bounds(), IntRect{10, 10, 110 - s->arrow_width(), 60}));
    gui.sweep(s->get_bounds());
    gui.redraw();
    gui.top()->remove_child(node);
  }
  clear_registry();
}

TEST_F(NumBoxTest, SavedAndReloadedSpinnerHasOneTextBox) {
  reset_registry_with_stand_ins();
  register_render_classes();
  register_gui_classes();
  register_widget_classes();
  register_node_classes();
  const std::string text =
      "<orx><CScene id='1'><CViewGroup id='2'><CNumBoxi id='3' bounds='rect(0,0,80,40)'/>"
      "<CNumBoxf id='4'/></CViewGroup></CScene></orx>";
  CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), "test.orx");
  ASSERT_NE(document, nullptr);
  std::ostringstream saved;
  write_xml_document(document, saved);
  const std::string again = saved.str();
  document->Release();
  // The saved text holds no element for the text box.
  EXPECT_EQ(again.find("CEditTextBox"), std::string::npos) << again;
  document = load_xml_scene_from_text(again.data(), again.size(), "test.orx");
  ASSERT_NE(document, nullptr) << again;
  for (uint32_t uid : {3u, 4u}) {
    auto* s = dynamic_cast<CNumBoxBase*>(document->find_node_by_uid(uid));
    ASSERT_NE(s, nullptr) << again;
    // After reloading, children() holds exactly one entry, the text box, while get_child_count
    // still reports none.
    EXPECT_EQ(s->children().size(), 1u);
    EXPECT_EQ(s->get_child_count(), 0u);
  }
  document->Release();
  clear_registry();
}

// A range from a document clamps the value and the text whatever the order
// of the two attributes; a min above max counts as max; the range is
// written back.
TEST_F(NumBoxTest, ARangeFromADocumentClampsInAnyOrder) {
  reset_registry_with_stand_ins();
  register_render_classes();
  register_gui_classes();
  register_widget_classes();
  register_node_classes();
  const struct {
    const char* attributes;
    float value;
  } cases[] = {{"min='5' max='10'", 5}, {"max='10' min='5'", 5}, {"min='-10' max='-3'", -3},
               {"min='20' max='10'", 10}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    const std::string text = std::string("<orx><CScene id='1'><CViewGroup id='2'><CNumBoxi id='3' ") +
                             c.attributes + "/><CNumBoxf id='4' " + c.attributes + "/></CViewGroup></CScene></orx>";
    CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), "test.orx");
    ASSERT_NE(document, nullptr);
    auto* i = dynamic_cast<CNumBoxi*>(document->find_node_by_uid(3));
    auto* f = dynamic_cast<CNumBoxf*>(document->find_node_by_uid(4));
    ASSERT_TRUE(i && f);
    EXPECT_EQ(i->value(), static_cast<int32_t>(c.value));
    EXPECT_EQ(f->value(), c.value);
    EXPECT_STREQ(i->text_box()->text(), std::to_string(static_cast<int32_t>(c.value)).c_str());
    std::ostringstream saved;
    write_xml_document(document, saved);
    // Only cases that set a range expect "max=" in the saved text.
    if (*c.attributes) {
      EXPECT_NE(saved.str().find("max="), std::string::npos) << saved.str();
    }
    document->Release();
  }
  clear_registry();
}

// The arrow column in boxes of 12, 28 and 60 pixels (the three pictures
// are 60 high together): drawn on the offscreen device over black, every
// piece lies inside the box, the column reaches its bottom edge, nothing
// is drawn below it, and the zones follow the drawn pieces.
TEST(NumBoxPixels, TheArrowColumnStaysInsideTheSpinner) {
  gui_harness::GuiHarness gui(gui_harness::GuiHarness::Device::kOffscreen);
  // Without an offscreen device there are no pixels to read, so the test is skipped.
  if (!gui.device()) GTEST_SKIP() << "no offscreen GL device";
  const int32_t heights[] = {12, 28, 60};
  CNumBoxi* spinners[3] = {};
  for (int i = 0; i < 3; ++i) {
    spinners[i] = new CNumBoxi();
    ASSERT_EQ(gui.top()->add_child(spinners[i]), S_OK);
    // The spinners sit 120 pixels apart and are 100 wide, so their arrow columns cannot overlap.
    spinners[i]->set_bounds(IntRect{20 + 120 * i, 20, 120 + 120 * i, 20 + heights[i]}, true);
  }
  gui.redraw();
  const halvren_test::D3DImage image = gui.offscreen()->read_back();
  for (int i = 0; i < 3; ++i) {
    CNumBoxi* s = spinners[i];
    SCOPED_TRACE(heights[i]);
    const IntRect b = s->get_bounds();
    const CNumBoxBase::ArrowColumn column = s->arrow_column();
    // The three parts always add up to the spinner's height, and even the 12-pixel box gives each
    // part at least one pixel.
    EXPECT_EQ(column.upper + column.middle + column.lower, heights[i]);
    EXPECT_GT(column.upper, 0);
    EXPECT_GT(column.middle, 0);
    EXPECT_GT(column.lower, 0);
    const int x0 = b.right - s->arrow_width();
    // A row counts as inked if any pixel of the arrow column is not black; the mask drops alpha.
    auto inked_row = [&](int y) {
      for (int x = x0; x < b.right; ++x)
        if ((image.at(x, y) & 0xFFFFFF) != 0) return true;
      return false;
    };
    EXPECT_TRUE(inked_row(b.top)) << halvren_test::dump_png(image);
    EXPECT_TRUE(inked_row(b.bottom - 1)) << halvren_test::dump_png(image);
    // 70 rows below each spinner are checked, and the first inked one stops the test, with the
    // image dumped.
    for (int y = b.bottom; y < b.bottom + 70; ++y) ASSERT_FALSE(inked_row(y)) << "row " << y << halvren_test::dump_png(image);
    // The zone boundaries are checked at each part's first and last rows.
    EXPECT_EQ(s->zone_at(b.top), 1u);
    EXPECT_EQ(s->zone_at(b.top + column.upper), 2u);
    EXPECT_EQ(s->zone_at(b.top + column.upper + column.middle - 1), 2u);
    EXPECT_EQ(s->zone_at(b.bottom - 1), 3u);
  }
  for (CNumBoxi* s : spinners) gui.top()->remove_child(s);
}

}  // namespace
