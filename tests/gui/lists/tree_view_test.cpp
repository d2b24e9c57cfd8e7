// The tree view over a document's node-group adapter: rows 16 high (the
// adapter's item height), indentation 10. Toggling branches in the
// indentation, choosing and keys within a branch, clicks below the rows,
// a document that gains children, a chosen node removed and freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gui/key_codes.h"
#include "gui/tree_view/tree_view.h"
#include "node/document/scene_document.h"
#include "render/render_context.h"
#include "support/gui/gui_harness.h"
#include "support/scene/scene_stand_ins.h"
#include "support/gui/view_stand_ins.h"

namespace {

using view_stand_in::RecordingContainer;
using view_stand_in::ScriptedMouseState;

// Fixture tree: one group named branch holding first and one more source, then one top-level
// source. Before any toggle the tree shows 2 rows, the group and the top-level source. The
// container records the tree's mouse captures, focus requests and redraws.
class TreeViewTest : public ::testing::Test {
 protected:
  // TearDown releases only the tree, the document and the style, the three objects given an AddRef
  // here. The sources and the group are added to the document without an AddRef and are never
  // released by the fixture.
  void SetUp() override {
    CBaseStyle::Settings s;
    // The first padding value, 10, is the per-level indentation, so x = 5 falls inside the
    // indentation of a top-level row.
    s.padding = {10, 0, 0, 0};
    s.line_spacing = 0;
    style = new CBaseStyle(s);
    style->AddRef();
    document = new CSceneDocument();
    document->AddRef();
    branch = new TestGroup();
    document->add_child(branch);
    first = new TestSource();
    branch->add_child(first);
    branch->add_child(new TestSource());
    document->add_child(new TestSource());
    tree = new CTreeView();
    tree->AddRef();
    // With 16-high rows a 100-high view holds rows 0-15, 16-31 up to 80-95, plus a partial row
    // from 96. The tests use this to aim clicks at rows and below them.
    tree->set_bounds(IntRect{0, 0, 200, 100}, false);
    tree->set_input_link(1, style, 0);
    document->list_view().connect_output(0, tree, 0);
    container.adopt(tree);
  }
  void TearDown() override {
    tree->Release();
    document->Release();
    style->Release();
  }
  // mouse.at moves the scripted mouse and returns it. The release reuses that state, so it lands
  // on the same point as the press.
  void click(int x, int y) {
    tree->button_down(&mouse.at(x, y));
    tree->button_up(&mouse);
  }

  CBaseStyle* style = nullptr;
  CSceneDocument* document = nullptr;
  TestGroup* branch = nullptr;
  TestSource* first = nullptr;
  CTreeView* tree = nullptr;
  RecordingContainer container;
  ScriptedMouseState mouse;
};

TEST_F(TreeViewTest, IndentationTogglesFurtherRightSelects) {
  EXPECT_EQ(tree->row_height(), 16);
  EXPECT_EQ(tree->visible_rows(), 2u);
  container.captures.clear();
  // Row 0 is the branch, so this toggles it open: 2 rows become 4 as its two children appear.
  click(5, 5);  // in the indentation (2 x 10 at the top level)
  EXPECT_EQ(tree->visible_rows(), 4u);
  // A toggle in the indentation either captures nothing or its first capture is a release, never a
  // capture held on.
  EXPECT_TRUE(container.captures.empty() || !container.captures.front().on);
  // The toggle also makes the branch's row current.
  ASSERT_NE(tree->current_item(), nullptr);
  EXPECT_EQ(tree->current_item()->get_index(), 0u);
  // A press at x = 50 on the same row selects without toggling again: the row count stays 4, and
  // the last capture recorded is on.
  tree->button_down(&mouse.at(50, 5));
  EXPECT_EQ(tree->visible_rows(), 4u);
  ASSERT_FALSE(container.captures.empty());
  EXPECT_TRUE(container.captures.back().on);
  tree->button_up(&mouse);
  // Two presses, the toggle and the selection, give two focus requests.
  EXPECT_EQ(container.focus_requests.size(), 2u);
}

TEST_F(TreeViewTest, KeysStayInTheirBranchAndAClickBelowKeepsTheChoice) {
  click(5, 5);         // expand
  // y = 21 is in row 1 (16..31), the branch's first child once the branch is open.
  click(50, 16 + 5);   // the branch's first child
  ASSERT_NE(tree->current_item(), nullptr);
  EXPECT_TRUE(tree->current_item()->is_selected());
  // Down moves within the branch, from child index 0 to 1.
  tree->key_down(key_code::kDown, nullptr);
  ASSERT_NE(tree->current_item(), nullptr);
  EXPECT_EQ(tree->current_item()->get_index(), 1u);
  // Down from the last child does not step to the next top-level row; it leaves no current item.
  tree->key_down(key_code::kDown, nullptr);  // past the branch's end
  EXPECT_EQ(tree->current_item(), nullptr);
  // PageDown from no current item lands on the branch's last child again (index 1).
  tree->key_down(key_code::kPageDown, nullptr);
  ASSERT_NE(tree->current_item(), nullptr);
  EXPECT_EQ(tree->current_item()->get_index(), 1u);
  // y = 95 is in row 5 (80..95), but only 4 rows exist (0..63). The click hits no row and the
  // choice stays.
  click(50, 95);  // below the rows
  ASSERT_NE(tree->current_item(), nullptr);
  EXPECT_EQ(tree->current_item()->get_index(), 1u);
}

TEST_F(TreeViewTest, DocumentChangesReachTheTreeAndAFreedChoiceIsSafe) {
  click(5, 5);
  click(50, 16 + 5);  // first child of the branch
  // Five rows follow: the open branch, its two children, the old top-level source and the new one.
  document->add_child(new TestSource());
  // The notice emptied the cache (and the expansion inside it was the
  // top level's own, which stays): the new top-level row shows.
  EXPECT_EQ(tree->visible_rows(), 5u);
  // The removed node was the current item. The following draws and key presses run with it freed.
  branch->remove_child(first);  // freed: the choice reads by index
  gui_harness::GuiHarness gui(gui_harness::GuiHarness::Device::kRecording, false);
  tree->draw(gui.context());
  tree->key_down(key_code::kDown, nullptr);
  tree->key_down(key_code::kUp, nullptr);
  tree->draw(gui.context());
  // Removing the whole branch takes away the chosen row's parent as well; the drawing and the Up
  // key after it run with it gone.
  document->remove_child(branch);
  tree->draw(gui.context());
  tree->key_down(key_code::kUp, nullptr);
  EXPECT_LE(tree->visible_rows(), 3u);
}

TEST(TreeView, NoListDrawsOnlyTheBackgroundAndNegativeSpacingKeepsRows) {
  // Counts every drawing call on the background glyph. AddRef and Release return 1 and delete
  // nothing, since the glyph lives on the stack.
  struct CountingGlyph : IGlyph {
    HRESULT QueryInterface(REFIID, void** out) override {
      *out = nullptr;
      return E_QUERY_NOINTERFACE;
    }
    LONG AddRef() override { return 1; }
    LONG Release() override { return 1; }
    void draw_rect(CRenderContext*, const FloatRect&) override { ++draws; }
    void draw_int_rect(CRenderContext*, const IntRect&) override { ++draws; }
    void draw_at(CRenderContext*, const Point2i&) override { ++draws; }
    int32_t get_width() override { return 1; }
    int32_t get_height() override { return 1; }
    bool flag1() override { return true; }
    bool flag2() override { return false; }
    bool flag3() override { return false; }
    int draws = 0;
  } background;
  CBaseStyle::Settings s;
  s.background = &background;
  // A spacing of -100 would make rows negative in height; the expected row height is still 1.
  s.line_spacing = -100;
  auto* style = new CBaseStyle(s);
  style->AddRef();
  auto* tree = new CTreeView();
  tree->AddRef();
  tree->set_input_link(1, style, 0);
  EXPECT_EQ(tree->row_height(), 1);
  gui_harness::GuiHarness gui(gui_harness::GuiHarness::Device::kRecording, false);
  tree->draw(gui.context());
  // No list is connected, so the only drawing is the single background draw.
  EXPECT_EQ(background.draws, 1);
  ScriptedMouseState mouse;
  // A press, a wheel turn and PageDown on a tree without a list must all leave it without a
  // current item.
  tree->button_down(&mouse.at(3, 3));
  tree->wheel(&mouse);
  tree->key_down(key_code::kPageDown, nullptr);
  EXPECT_EQ(tree->current_item(), nullptr);
  tree->Release();
  style->Release();
}

// Counts and records the texts drawn; every glyph is 7 x 12.
class CountingFont : public IFont {
 public:
  // Hands itself out only for the IFont interface id; any other id gets null and
  // E_QUERY_NOINTERFACE.
  HRESULT QueryInterface(REFIID riid, void** out) override {
    *out = is_equal_guid(riid, IFont::iid()) ? static_cast<IFont*>(this) : nullptr;
    return *out ? S_OK : E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  // Only this drawing call records; the other text calls do nothing, so each expected text must go
  // through draw_text.
  void draw_text(CRenderContext*, const Point2i& at, uint32_t, const char* text, int32_t, uint32_t) override {
    texts.push_back(text);
    ys.push_back(at.y);
  }
  void draw_text_f(CRenderContext*, const Vector2&, uint32_t, const char*, int32_t, uint32_t) override {}
  void draw_text_white(CRenderContext*, const Point2i&, const char*, int32_t, uint32_t) override {}
  void draw_text_scaled(CRenderContext*, const Vector3&, const Vector2&, uint32_t, const char*, int32_t,
                        uint32_t) override {}
  void draw_text_3d(CRenderContext*, const Vector2&, const Vector2&, uint32_t, const char*, int32_t,
                    uint32_t) override {}
  // No glyph is ever returned, and the spacing is 0.
  IGlyph* get_glyph(uint32_t) override { return nullptr; }
  int32_t get_spacing() override { return 0; }
  std::vector<std::string> texts;
  std::vector<int> ys;
};

TEST(TreeView, ALongTreeScrolledFarDrawsOnlyItsVisibleRows) {
  CountingFont font;
  CBaseStyle::Settings s;
  s.font = &font;
  s.line_spacing = 0;
  auto* style = new CBaseStyle(s);
  style->AddRef();
  auto* list = new CList();
  list->AddRef();
  // The vector is static, so the strings behind the c_str pointers given to insert_element stay
  // alive for the whole test.
  static std::vector<std::string> names;
  names.clear();
  for (int i = 0; i < 2000; ++i) names.push_back("Row " + std::to_string(i));
  for (const std::string& name : names) list->insert_element(name.c_str(), 0, 0, 0, 0);
  auto* tree = new CTreeView();
  tree->AddRef();
  tree->set_bounds(IntRect{0, 0, 200, 100}, false);
  tree->set_input_link(1, style, 0);
  list->connect_output(0, tree, 0);
  EXPECT_EQ(tree->visible_rows(), 2000u);
  // Row height 15 comes from the list, not the style. With it, 100 pixels hold 6 whole rows and
  // part of a 7th.
  EXPECT_EQ(tree->row_height(), 15);  // the list's item height
  // The scroll position is in rows: 1500 puts "Row 1500" first, not row 1500 / 15.
  tree->set_scroll_position(nullptr, Point2i{0, 1500});
  gui_harness::GuiHarness gui(gui_harness::GuiHarness::Device::kRecording, false);
  tree->draw(gui.context());
  ASSERT_FALSE(font.texts.empty());
  EXPECT_EQ(font.texts.front(), "Row 1500");
  EXPECT_LE(font.texts.size(), 8u);  // no draw for the 1,500 rows above
  for (size_t i = 0; i < font.texts.size(); ++i) EXPECT_EQ(font.texts[i], "Row " + std::to_string(1500 + i));
  // A wheel step moves the drawn rows by one whole row.
  ScriptedMouseState mouse;
  // One positive wheel step scrolls back by one row: the first drawn text goes from Row 1500 to
  // Row 1499.
  mouse.wheel_steps = 1;
  tree->wheel(&mouse);
  font.texts.clear();
  tree->draw(gui.context());
  ASSERT_FALSE(font.texts.empty());
  EXPECT_EQ(font.texts.front(), "Row 1499");
  tree->Release();
  list->Release();
  style->Release();
}

// A tree over a document of nested groups, toggled and scrolled at random:
// the view that walks on from its cached row draws exactly what a view
// walking from the first row draws (texts, bars, selection) and hits the
// same rows. Scrolls go both ways and past either end.
TEST(TreeView, TheCachedRowWalkDrawsAndHitsLikeThePlainWalk) {
  // One log is shared by the font and the glyph, so texts, bar rectangles and icons appear in the
  // order they are drawn.
  std::vector<std::string> log;
  struct LoggingFont : CountingFont {
    explicit LoggingFont(std::vector<std::string>& to) : log(to) {}
    void draw_text(CRenderContext*, const Point2i& at, uint32_t, const char* text, int32_t, uint32_t) override {
      log.push_back(std::string(text) + "@" + std::to_string(at.x) + "," + std::to_string(at.y));
    }
    std::vector<std::string>& log;
  } font(log);
  struct LoggingGlyph : IGlyph {
    explicit LoggingGlyph(std::vector<std::string>& to) : log(to) {}
    HRESULT QueryInterface(REFIID, void** out) override {
      *out = nullptr;
      return E_QUERY_NOINTERFACE;
    }
    LONG AddRef() override { return 1; }
    LONG Release() override { return 1; }
    void draw_rect(CRenderContext*, const FloatRect&) override { log.push_back("icon"); }
    void draw_int_rect(CRenderContext*, const IntRect& r) override {
      log.push_back("rect " + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
                    "," + std::to_string(r.bottom));
    }
    void draw_at(CRenderContext*, const Point2i&) override { log.push_back("at"); }
    int32_t get_width() override { return 1; }
    int32_t get_height() override { return 1; }
    bool flag1() override { return true; }
    bool flag2() override { return false; }
    bool flag3() override { return false; }
    std::vector<std::string>& log;
  } glyph(log);
  CBaseStyle::Settings s;
  s.font = &font;
  s.select_bar = &glyph;
  s.padding = {10, 3, 0, 2};
  s.line_spacing = 0;
  auto* style = new CBaseStyle(s);
  style->AddRef();

  // A fixed seed makes the document and all 300 steps the same on every run.
  std::mt19937 rng(34);
  auto* document = new CSceneDocument();
  document->AddRef();
  int names = 0;
  // Each call adds 1 to 6 children. Below depth 3 each child is a group with even odds, and each
  // group is filled recursively. The names n0, n1, ... are unique, so a hit is identified by its
  // text.
  std::function<void(INodeGroup*, int)> fill = [&](INodeGroup* parent, int depth) {
    const int children = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < children; ++i) {
      const bool group = depth < 3 && rng() % 2 == 0;
      CNodeBase* node = group ? static_cast<CNodeBase*>(new TestGroup()) : new TestSource();
      node->set_name(("n" + std::to_string(names++)).c_str());
      parent->add_child(node);
      if (group) fill(dynamic_cast<TestGroup*>(node), depth + 1);
    }
  };
  for (int i = 0; i < 8; ++i) fill(document, 0);

  CTreeView* trees[2];
  RecordingContainer containers[2];
  for (int i = 0; i < 2; ++i) {
    trees[i] = new CTreeView();
    trees[i]->AddRef();
    trees[i]->set_bounds(IntRect{0, 0, 200, 100}, false);
    trees[i]->set_input_link(CTreeView::kStyle, style, 0);
    *trees[i]->get_input_storage(CTreeView::kVerticalBar) = InputLink{nullptr, &glyph, kNoOutput};
    document->list_view().connect_output(0, trees[i], 0);
    containers[i].adopt(trees[i]);
  }
  CTreeView* cached = trees[0];
  CTreeView* plain = trees[1];
  // Only the plain tree turns the row cache off; the cached tree keeps its default.
  plain->set_row_cache(false);

  gui_harness::GuiHarness gui(gui_harness::GuiHarness::Device::kRecording, false);
  ScriptedMouseState mouse;
  uint32_t most_rows = 0;
  for (int step = 0; step < 300; ++step) {
    // The row count is read before the step and used to size the scroll target.
    const uint32_t rows = cached->visible_rows();
    switch (rng() % 3) {
      case 0: {  // toggle the branch under a point in the indentation
        const int y = static_cast<int>(rng() % 100);
        for (CTreeView* tree : trees) {
          tree->button_down(&mouse.at(5, y));
          tree->button_up(&mouse);
        }
        break;
      }
      case 1: {
        // rng() % (rows + 6) - 2 gives targets from -2 to rows + 3, past both ends. For example,
        // with 40 rows the range is -2..43.
        const Point2i to{0, static_cast<int32_t>(rng() % (rows + 6)) - 2};
        for (CTreeView* tree : trees) tree->set_scroll_position(nullptr, to);
        break;
      }
      default:
        // Wheel steps run from -3 to 3, so some steps are 0 and some scroll up.
        mouse.wheel_steps = static_cast<int>(rng() % 7) - 3;
        for (CTreeView* tree : trees) tree->wheel(&mouse);
        break;
    }
    ASSERT_EQ(cached->visible_rows(), plain->visible_rows());
    most_rows = std::max(most_rows, cached->visible_rows());
    std::vector<std::string> drawn[2];
    for (int i = 0; i < 2; ++i) {
      log.clear();
      trees[i]->draw(gui.context());
      drawn[i] = log;
    }
    ASSERT_EQ(drawn[0], drawn[1]) << "step " << step << " scroll " << cached->get_scroll_position().y;
    // The y values lie above the view, inside its 100 pixels and below it, so misses must agree as
    // well as hits.
    for (int y : {-40, 0, 3, 20, 57, 98, 140}) {
      std::string hits[2];
      for (int i = 0; i < 2; ++i) {
        // Depth starts at -1, so a hit that writes no depth still gives equal strings for both
        // trees.
        int32_t depth = -1;
        IListIterator* hit = trees[i]->hit_test(Point2i{50, y}, &depth);
        hits[i] = hit ? std::string(hit->get_text()) + "/" + std::to_string(depth) : "none";
        // The hit iterator is released after its text is read, once for each tree.
        if (hit) hit->Release();
      }
      ASSERT_EQ(hits[0], hits[1]) << "step " << step << " y " << y;
    }
  }
  EXPECT_GT(most_rows, 100u);  // the toggles opened deep branches

  for (CTreeView* tree : trees) tree->Release();
  document->Release();
  style->Release();
}

}  // namespace
