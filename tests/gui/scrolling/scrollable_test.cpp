// Scrollable, scroll and border containers: bars shown by the excesses and
// their ranges, the layout with and without padding, bar movements reaching
// the content as (horizontal, vertical), pages larger than the range,
// content replacement and removal, a list view scrolled by its bar and the
// wheel, the document round trip without the bars, capture passed through
// and released, and the border container's drawing order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/gui_registration.h"
#include "gui/list_view/list_view.h"
#include "gui/lists/lists.h"
#include "gui/scrolling/scroll_bar.h"
#include "gui/scrolling/scrollable.h"
#include "gui/styles/style.h"
#include "node/registry/class_registry.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "render/render_classes.h"
#include "support/gui/gui_documents.h"
#include "support/gui/gui_harness.h"
#include "support/scene/scene_stand_ins.h"
#include "support/gui/view_stand_ins.h"

namespace {

using gui_harness::GuiHarness;

bool same(const IntRect& a, const IntRect& b) { return rects_equal(a, b); }

// A content view that reports a fixed range and page to its host when it
// is parented, records where the host moves it and may capture the mouse
// on a press. Its log is shared with the test.
class FakeClient : public CView, public IScrollClient {
 public:
  FakeClient(std::vector<std::string>* log, IntRect range, Point2i page)
      : CView(IntRect{0, 0, 50, 50}), m_log(log), m_range(range), m_page(page) {}
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(990122);
    return id;
  }
  const char* get_class_name() override { return "CFakeClient"; }
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out && is_equal_guid(riid, IScrollClient::iid())) {
      *out = static_cast<IScrollClient*>(this);
      return S_OK;
    }
    return CView::QueryInterface(riid, out);
  }
  LONG AddRef() override { return CView::AddRef(); }
  LONG Release() override { return CView::Release(); }
  void set_parent(INode* parent) override {
    CView::set_parent(parent);
    void* host = nullptr;
    if (parent && parent->QueryInterface(IScrollHost::iid(), &host) == S_OK && host) {
      static_cast<IScrollHost*>(host)->on_page_size_changed(this, m_page);
      static_cast<IScrollHost*>(host)->on_scroll_range_changed(this, m_range);
    }
  }
  void draw(CRenderContext*) override { note("draw"); }
  void button_down(IMouseState*) override {
    note("down");
    if (capture_on_press) capture_mouse();
  }
  void button_up(IMouseState*) override { note("up"); }
  void move(IMouseState*) override { note("move"); }

  Point2i get_scroll_position() override { return m_position; }
  IntRect get_scroll_range() override { return m_range; }
  Point2i get_page_size() override { return m_page; }
  IntRect get_content_size() override { return m_range; }
  void set_scroll_position(void*, const Point2i& point) override {
    m_position = point;
    note("scroll " + std::to_string(point.x) + "," + std::to_string(point.y));
  }

  bool capture_on_press = false;

 private:
  void note(const std::string& what) {
    if (m_log) m_log->push_back(what);
  }
  std::vector<std::string>* m_log;
  IntRect m_range;
  Point2i m_page;
  Point2i m_position{0, 0};
};

// A background glyph that writes into the shared log.
class LoggingGlyph : public view_stand_in::FillGlyph {
 public:
  explicit LoggingGlyph(std::vector<std::string>* log) : m_log(log) {}
  void draw_int_rect(CRenderContext*, const IntRect&) override { m_log->push_back("background"); }

 private:
  std::vector<std::string>* m_log;
};

CBaseStyle* padded_style(int32_t padding) {
  auto* style = new CBaseStyle();
  style->AddRef();
  style->set_padding(IntRect{padding, padding, padding, padding});
  return style;
}

class Scrollable : public ::testing::Test {
 protected:
  void SetUp() override {
    box = new CScrollable();
    ASSERT_EQ(gui.top()->add_child(box), S_OK);
    box->set_bounds(IntRect{0, 0, 200, 100}, true);
  }
  void TearDown() override { gui.top()->remove_child(box); }
  GuiHarness gui;
  std::vector<std::string> log;
  CScrollable* box = nullptr;
};

TEST_F(Scrollable, RangeOverPageShowsTheVerticalBar) {
  box->on_page_size_changed(nullptr, Point2i{0, 300});
  EXPECT_FALSE(box->bar_shown(box->vertical_bar()));
  box->on_scroll_range_changed(nullptr, IntRect{0, 5, 0, 1005});
  ASSERT_TRUE(box->bar_shown(box->vertical_bar()));
  EXPECT_FALSE(box->bar_shown(box->horizontal_bar()));
  EXPECT_EQ(box->vertical_bar()->min(), 5);
  EXPECT_EQ(box->vertical_bar()->max(), 705);
  // The bars are the box's own: not among its nodes.
  EXPECT_EQ(box->get_child_count(), 0u);
  EXPECT_TRUE(box->is_own_part(box->vertical_bar()));
  // Against the right edge, at the width it was made with.
  const IntRect bar = box->vertical_bar()->get_bounds();
  EXPECT_EQ(bar.right, 200);
  EXPECT_EQ(bar.top, 0);
  EXPECT_EQ(bar.bottom, 100);
}

TEST_F(Scrollable, FittingContentFillsTheBoxWithoutBars) {
  auto* content = new FakeClient(&log, IntRect{0, 0, 0, 100}, Point2i{0, 300});
  ASSERT_EQ(box->add_child(content), S_OK);
  EXPECT_EQ(box->content(), static_cast<IView*>(content));
  EXPECT_FALSE(box->bar_shown(box->vertical_bar()));
  EXPECT_FALSE(box->bar_shown(box->horizontal_bar()));
  EXPECT_TRUE(same(content->get_bounds(), IntRect{0, 0, 200, 100}));
}

// The moved bar and the other bar's value both reach the content.
TEST_F(Scrollable, EachBarMovesTheContentOnItsOwnAxis) {
  auto* content = new FakeClient(&log, IntRect{0, 0, 500, 1000}, Point2i{100, 300});
  ASSERT_EQ(box->add_child(content), S_OK);
  ASSERT_TRUE(box->bar_shown(box->vertical_bar()));
  ASSERT_TRUE(box->bar_shown(box->horizontal_bar()));
  EXPECT_EQ(box->horizontal_bar()->max(), 400);
  log.clear();
  box->vertical_bar()->set_value(70);
  box->horizontal_bar()->set_value(30);
  EXPECT_EQ(log, (std::vector<std::string>{"scroll 0,70", "scroll 30,70"}));
  EXPECT_EQ(box->get_scroll_position().x, 30);
  EXPECT_EQ(box->get_scroll_position().y, 70);
  // As a client, the box moves its bars (held into their ranges).
  log.clear();
  box->set_scroll_position(nullptr, Point2i{1000, 10});
  EXPECT_EQ(box->horizontal_bar()->value(), 400);
  EXPECT_EQ(box->vertical_bar()->value(), 10);
  EXPECT_EQ(log.back(), "scroll 400,10");
}

// A page larger than the range leaves both bars' ranges [top, top]; a
// position beyond it is held there.
TEST_F(Scrollable, PageLargerThanTheRangeKeepsTheRangesUpright) {
  box->on_scroll_range_changed(nullptr, IntRect{0, 0, 50, 1000});
  box->on_page_size_changed(nullptr, Point2i{100, 300});
  ASSERT_TRUE(box->bar_shown(box->vertical_bar()));
  box->on_page_size_changed(nullptr, Point2i{400, 2000});
  EXPECT_EQ(box->vertical_excess(), 0);
  EXPECT_EQ(box->horizontal_excess(), 0);
  EXPECT_FALSE(box->bar_shown(box->vertical_bar()));
  for (CScrollBar* bar : {box->vertical_bar(), box->horizontal_bar()}) {
    EXPECT_EQ(bar->min(), 0);
    EXPECT_EQ(bar->max(), 0);
  }
  box->on_scroll_position_changed(nullptr, Point2i{-5, 40});
  EXPECT_EQ(box->vertical_bar()->value(), 0);
  EXPECT_EQ(box->horizontal_bar()->value(), 0);
}

// A second content replaces the first; a removed content (freed with its
// group's reference) gets no further calls.
TEST_F(Scrollable, ContentIsReplacedAndForgottenOnRemoval) {
  std::vector<std::string> first_log;
  auto* first = new FakeClient(&first_log, IntRect{0, 0, 0, 1000}, Point2i{0, 300});
  auto* second = new FakeClient(&log, IntRect{0, 0, 0, 1000}, Point2i{0, 300});
  ASSERT_EQ(box->add_child(first), S_OK);
  ASSERT_EQ(box->add_child(second), S_OK);
  EXPECT_EQ(box->content(), static_cast<IView*>(second));
  first_log.clear();
  box->vertical_bar()->set_value(5);
  EXPECT_TRUE(first_log.empty());
  EXPECT_EQ(log.back(), "scroll 0,5");
  box->remove_child(static_cast<INode*>(second));  // freed here
  EXPECT_EQ(box->content(), nullptr);
  box->vertical_bar()->set_value(6);  // reaches nobody (ASan)
  EXPECT_TRUE(first_log.empty());
}

TEST(ScrollContainer, PaddedLayoutAndResize) {
  GuiHarness gui;
  CBaseStyle* style = padded_style(4);
  auto* box = new CScrollContainer();
  box->set_input_link(0, style, 0);
  ASSERT_EQ(gui.top()->add_child(box), S_OK);
  box->set_bounds(IntRect{0, 0, 200, 100}, true);
  box->vertical_bar()->set_bounds(IntRect{0, 0, 16, 16}, false);
  auto* content = new FakeClient(nullptr, IntRect{0, 0, 0, 1000}, Point2i{0, 300});
  ASSERT_EQ(box->add_child(content), S_OK);
  ASSERT_TRUE(box->bar_shown(box->vertical_bar()));
  EXPECT_TRUE(same(box->vertical_bar()->get_bounds(), IntRect{180, 4, 196, 96}));
  EXPECT_TRUE(same(content->get_bounds(), IntRect{4, 4, 180, 96}));
  box->set_bounds(IntRect{0, 0, 300, 150}, true);
  EXPECT_TRUE(same(box->vertical_bar()->get_bounds(), IntRect{280, 4, 296, 146}));
  EXPECT_TRUE(same(content->get_bounds(), IntRect{4, 4, 280, 146}));
  gui.top()->remove_child(box);
  style->Release();
}

// A list view as content: the bar and the wheel scroll it, and the bar
// follows the wheel.
TEST(ScrollContainer, ListViewScrolledByTheBarAndTheWheel) {
  GuiHarness gui;
  auto* list = new CList();
  list->AddRef();
  // The list keeps the texts' addresses: they live as long as the test.
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back("Row " + std::to_string(i));
  for (const std::string& t : texts) list->insert_element(t.c_str(), 0, 0, 0, 0);
  auto* view = new CListView();
  list->connect_output(0, view, 0);
  auto* box = new CScrollContainer();
  ASSERT_EQ(gui.top()->add_child(box), S_OK);
  box->set_bounds(IntRect{0, 0, 200, 100}, true);
  ASSERT_EQ(box->add_child(view), S_OK);
  ASSERT_GT(view->row_height(), 0);
  ASSERT_TRUE(box->bar_shown(box->vertical_bar()));
  EXPECT_EQ(view->get_bounds().right, box->vertical_bar()->get_bounds().left);
  const int32_t page = view->get_page_size().y;
  EXPECT_EQ(box->vertical_bar()->max(), 40 - page);
  box->vertical_bar()->set_value(10);
  EXPECT_EQ(view->get_scroll_position().y, 10);
  EXPECT_EQ(view->row_at(Point2i{20, view->get_bounds().top + 1}), 10);  // row 10 drawn first
  gui.move(20, 20);
  gui.click(20, 20);  // the view takes the focus, so the wheel reaches it
  EXPECT_EQ(box->get_focused_child(), static_cast<IView*>(view));
  gui.wheel(-3);
  EXPECT_EQ(view->get_scroll_position().y, 13);
  EXPECT_EQ(box->vertical_bar()->value(), 13);
  gui.redraw();
  gui.top()->remove_child(box);
  list->Release();
}

// A list view held elsewhere outlives its container: it no longer calls
// the freed host when its list changes (ASan).
TEST(ScrollContainer, ContentOutlivesItsContainer) {
  GuiHarness gui;
  auto* list = new CList();
  list->AddRef();
  const char* texts[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
  for (const char* t : texts) list->insert_element(t, 0, 0, 0, 0);
  auto* view = new CListView();
  view->AddRef();  // a drop box's reference, say
  list->connect_output(0, view, 0);
  auto* box = new CScrollContainer();
  box->AddRef();
  box->set_bounds(IntRect{0, 0, 100, 40}, false);
  ASSERT_EQ(box->add_child(view), S_OK);
  EXPECT_EQ(view->host(), static_cast<IScrollHost*>(box));
  box->Release();  // frees the container
  EXPECT_EQ(view->host(), nullptr);
  list->insert_element("m", 0, 0, 0, 0);
  view->Release();
  list->Release();
}

// The content's capture goes straight to the parent; when the container
// leaves with it, the parent hears the release first and routes the next
// events to nobody.
TEST(ScrollContainer, CaptureIsReleasedWhenTheContainerLeaves) {
  GuiHarness gui;
  std::vector<std::string> log;
  auto* box = new CScrollContainer();
  ASSERT_EQ(gui.top()->add_child(box), S_OK);
  box->set_bounds(IntRect{0, 0, 200, 100}, true);
  auto* content = new FakeClient(&log, IntRect{0, 0, 0, 10}, Point2i{0, 300});
  content->capture_on_press = true;
  ASSERT_EQ(box->add_child(content), S_OK);
  gui.move(20, 20);
  gui.press(20, 20);
  EXPECT_EQ(gui.top()->get_captured_child(), static_cast<IView*>(content));
  EXPECT_EQ(box->get_captured_child(), nullptr);
  EXPECT_EQ(box->passed_capture(), static_cast<IView*>(content));
  gui.top()->remove_child(box);  // the box and its content are freed
  EXPECT_EQ(gui.top()->get_captured_child(), nullptr);
  gui.move(30, 30);  // reaches nobody (ASan)
  gui.release(30, 30);
}

TEST(ScrollContainer, CaptureIsReleasedWhenTheContentLeaves) {
  GuiHarness gui;
  auto* box = new CScrollContainer();
  ASSERT_EQ(gui.top()->add_child(box), S_OK);
  box->set_bounds(IntRect{0, 0, 200, 100}, true);
  auto* content = new FakeClient(nullptr, IntRect{0, 0, 0, 10}, Point2i{0, 300});
  content->capture_on_press = true;
  ASSERT_EQ(box->add_child(content), S_OK);
  gui.move(20, 20);
  gui.press(20, 20);
  box->remove_child(static_cast<INode*>(content));
  EXPECT_EQ(gui.top()->get_captured_child(), nullptr);
  EXPECT_EQ(box->passed_capture(), nullptr);
  gui.release(20, 20);
  gui.top()->remove_child(box);
}

TEST(BorderContainer, DrawsItsBackgroundThenItsChildren) {
  GuiHarness gui;
  std::vector<std::string> log;
  LoggingGlyph background(&log);
  auto* style = new CBaseStyle();
  style->AddRef();
  style->set_local_glyph(CBaseStyle::kBackground, &background);
  auto* border = new CBorderContainer(IntRect{10, 10, 110, 110});
  border->set_input_link(0, style, 0);
  ASSERT_EQ(gui.top()->add_child(border), S_OK);
  ASSERT_EQ(border->add_child(new FakeClient(&log, IntRect{0, 0, 0, 0}, Point2i{0, 0})), S_OK);
  EXPECT_EQ(border->get_style(), nullptr);  // placed as every group is
  log.clear();
  border->invalidate();
  gui.redraw();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "background");
  EXPECT_EQ(log[1], "draw");
  gui.top()->remove_child(border);
  style->Release();
}

// Documents: the classes load by name with their style input, and a saved
// scroll container holds its content but never its own bars.
class ScrollDocuments : public GuiDocumentTest {
 protected:
  ScrollDocuments() : GuiDocumentTest("scroll.orx") {}
  GuiHarness gui;  // the skin: list rows have a height
};

TEST_F(ScrollDocuments, CreatedByKeyWithTheirPorts) {
  struct Case {
    uint32_t key;
    const char* name;
    uint32_t inputs, outputs;
  } cases[] = {{CScrollable::kClassKey, "CScrollable", 0, 0},
               {CScrollContainer::kClassKey, "CScrollContainer", 1, 0},
               {CBorderContainer::kClassKey, "CBorderContainer", 1, 0},
               {CScrollBar::kClassKey, "CScrollBar", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    INode* node = class_registry().create_by_key(c.key);
    ASSERT_NE(node, nullptr);
    node->AddRef();
    EXPECT_EQ(std::string(node->get_class_name()), c.name);
    EXPECT_EQ(node->get_input_count(), c.inputs);
    EXPECT_EQ(node->get_output_count(), c.outputs);
    EXPECT_EQ(std::string(node->get_attribute_key(0)), "bounds");
    node->Release();
  }
}

TEST_F(ScrollDocuments, SavedContainerHoldsItsContentButNotItsBars) {
  std::string text = "<orx><CList id='2'>";
  for (int i = 0; i < 30; ++i) text += "<CListElem name='e" + std::to_string(i) + "'/>";
  text +=
      "</CList><CScrollContainer id='3' bounds='rect(0,0,200,60)'>"
      "<CListView id='4' bounds='rect(0,0,200,60)' list='get_node_from_uid(2).list'/>"
      "</CScrollContainer></orx>";
  ASSERT_NE(load(text), nullptr);
  auto check = [](CSceneDocument* document) {
    auto* box = dynamic_cast<CScrollContainer*>(document->find_node_by_uid(3));
    auto* view = dynamic_cast<CListView*>(document->find_node_by_uid(4));
    ASSERT_TRUE(box && view);
    EXPECT_EQ(box->content(), static_cast<IView*>(view));
    ASSERT_EQ(box->get_child_count(), 1u);
    EXPECT_EQ(box->get_child(0), static_cast<INode*>(view));
    EXPECT_TRUE(box->bar_shown(box->vertical_bar()));
  };
  check(document_);
  const std::string again = saved_text();
  EXPECT_EQ(again.find("CScrollBar"), std::string::npos) << again;
  EXPECT_NE(again.find("CListView"), std::string::npos) << again;
  ASSERT_NE(load(again), nullptr) << again;
  check(document_);
}

// A bar linked to a document style without button styles, in a border
// container: loads, draws and takes the pointer.
TEST_F(ScrollDocuments, BarOnAStyleWithoutChildren) {
  const std::string text =
      "<orx><CBaseStyle id='1'/>"
      "<CBorderContainer id='2' bounds='rect(0,0,200,100)' style='get_node_from_uid(1).style'>"
      "<CScrollBar id='3' bounds='rect(10,10,110,26)' style='get_node_from_uid(1).style'/>"
      "</CBorderContainer></orx>";
  ASSERT_NE(load(text), nullptr);
  auto* bar = dynamic_cast<CScrollBar*>(document_->find_node_by_uid(3));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->get_input_storage(0)->source, document_->find_node_by_uid(1));
  EXPECT_EQ(bar->button_style(0), nullptr);
  INode* border = document_->find_node_by_uid(2);
  ASSERT_EQ(gui.top()->add_child(border), S_OK);
  gui.redraw();
  gui.sweep(bar->get_bounds());
  gui.top()->remove_child(border);
}

}  // namespace
