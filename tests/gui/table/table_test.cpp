// Tables: children keep their rectangles, redraw requests become requests
// for the whole group, the table layout with styles' margins and paddings,
// the cell's four values and the documents that carry them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/gui_registration.h"
#include "gui/styles/style.h"
#include "gui/table/table.h"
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

// A leaf view that counts its draws.
class CountingView : public CView {
 public:
  explicit CountingView(const IntRect& bounds) : CView(bounds) {}
  const GUID& get_class_id() override {
    // The identifier is built once, on the first call, and every later call returns the same
    // object.
    static const GUID id = make_class_id(990351);
    return id;
  }
  const char* get_class_name() override { return "CCountingView"; }
  // Draw ignores its context, so the group tests can call draw with a null context and still count
  // each draw.
  void draw(CRenderContext*) override { ++draws; }
  int draws = 0;
};

// Holds one reference for the test's scope.
template <class T>
struct Held {
  // Takes a reference on construction and releases it when the test's scope ends, so the node
  // outlives every assertion in the test body.
  explicit Held(T* node) : node(node) { node->AddRef(); }
  ~Held() { node->Release(); }
  T* operator->() const { return node; }
  T* node;
};

bool same(const IntRect& a, const IntRect& b) { return rects_equal(a, b); }

// Writes left, top, right and bottom in that order, so a failing check shows all four edges; for
// example {3,3,197,3} becomes "(3,3,197,3)".
std::string text_of(const IntRect& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

// ---------------------------------------------------------------------------
// Children and redraws
// ---------------------------------------------------------------------------

TEST(TableGroups, AChildKeepsItsRectangleAndAsksForItsRedraw) {
  view_stand_in::RecordingContainer container;
  Held<CRow> row(new CRow());
  container.adopt(row.node);
  // Drops the requests recorded while the row was adopted, so the checks below see only the
  // request made by add_child.
  container.redraws.clear();
  auto* view = new CountingView(IntRect{10, 20, 60, 40});
  ASSERT_EQ(row->add_child(view), S_OK);
  EXPECT_TRUE(same(view->get_bounds(), IntRect{10, 20, 60, 40}));
  // A successful add makes the row the child's container, and this is the link that later redraw
  // requests travel through.
  EXPECT_EQ(view->get_parent_container(), static_cast<IViewContainer*>(row.node));
  ASSERT_FALSE(container.redraws.empty());
  EXPECT_TRUE(same(container.redraws.back(), IntRect{10, 20, 60, 40}));
  // Not a view, the row itself, a view already held: refused.
  auto* style = new CBaseStyle();
  style->AddRef();
  // Only a failure is required here, not a particular code; the two refusals below must return
  // E_INVALIDARG.
  EXPECT_NE(row->add_child(style), S_OK);
  style->Release();
  EXPECT_EQ(row->add_child(row.node), E_INVALIDARG);
  EXPECT_EQ(row->add_child(view), E_INVALIDARG);
  // None of the three refused adds changed the row; it still holds only the first view.
  EXPECT_EQ(row->get_child_count(), 1u);
}

TEST(TableGroups, AChildsRequestRedrawsTheWholeCell) {
  view_stand_in::RecordingContainer container;
  Held<CCell> cell(new CCell());
  container.adopt(cell.node);
  auto* a = new CountingView(IntRect{0, 0, 10, 10});
  auto* b = new CountingView(IntRect{50, 50, 60, 60});
  cell->add_child(a);
  cell->add_child(b);
  // Clears the requests made by the adds, so exactly one request from the invalidate is counted.
  container.redraws.clear();
  a->invalidate();
  // The parent hears the cell; every child of the cell is marked.
  ASSERT_EQ(container.redraws.size(), 1u);
  EXPECT_TRUE(same(container.redraws[0], IntRect{0, 0, 10, 10}));
  // The parent receives only the child's own rectangle, but the cell marks itself for a full
  // redraw.
  EXPECT_TRUE(cell->redraw_flags() & CViewGroupBase::kRedrawAll);
  // Drawing draws every child whatever was asked, index 0 first.
  cell->draw(nullptr);
  EXPECT_EQ(a->draws, 1);
  EXPECT_EQ(b->draws, 1);
  // A moved child redraws its old and new places together.
  container.redraws.clear();
  b->set_bounds(IntRect{70, 70, 80, 80}, true);
  ASSERT_EQ(container.redraws.size(), 1u);
  // The old place {50,50,60,60} and the new place {70,70,80,80} merge into one request of
  // {50,50,80,80}.
  EXPECT_TRUE(same(container.redraws[0], IntRect{50, 50, 80, 80}));
}

TEST(TableGroups, ResizingACellLeavesItsChildrenWhereTheyAre) {
  Held<CCell> cell(new CCell());
  auto* a = new CountingView(IntRect{5, 5, 15, 15});
  cell->add_child(a);
  // Setting a cell's bounds directly moves none of its children, while a table's layout does move
  // them (see TwoRowsOfTwoCells).
  cell->set_bounds(IntRect{100, 100, 300, 300}, true);
  EXPECT_TRUE(same(a->get_bounds(), IntRect{5, 5, 15, 15}));
}

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

TEST(TableLayout, AnEmptyRowIsZeroHigh) {
  Held<CTable> table(new CTable());  // the global table style: padding 3
  table->set_bounds(IntRect{0, 0, 200, 100}, false);
  auto* empty = new CRow();
  auto* next = new CRow();
  next->add_child(new CountingView(IntRect{0, 0, 30, 12}));
  table->add_child(empty);
  table->add_child(next);
  // A table of 200 by 100 with padding 3 gives a content area from x 3 to 197. The empty row
  // starts and ends at y 3, and the next row starts there too; its 12-high view ends it at 15.
  EXPECT_EQ(text_of(empty->get_bounds()), "(3,3,197,3)");
  EXPECT_EQ(text_of(next->get_bounds()), "(3,3,197,15)");
}

class TableLayoutWithStyles : public ::testing::Test {
 protected:
  void SetUp() override {
    // keep adds a reference and records the node, so TearDown can release it after the table.
    table_style = keep(new CBaseStyle());
    table_style->set_padding(IntRect{5, 6, 7, 8});
    row_style = keep(new CBaseStyle());
    row_style->set_margin(IntRect{1, 2, 3, 4});
    row_style->set_padding(IntRect{10, 11, 12, 13});
    // The table gets its own reference, which TearDown releases before the kept styles.
    table = new CTable();
    table->AddRef();
    table->set_input_link(0, table_style, 0);
    // Padding (5,6,7,8) inside (100,50,300,250) leaves content from (105,56) to (300-7, 250-8) =
    // (293,242).
    table->set_bounds(IntRect{100, 50, 300, 250}, false);
  }
  void TearDown() override {
    table->Release();
    for (INode* node : kept) node->Release();
  }
  template <class T>
  T* keep(T* node) {
    node->AddRef();
    kept.push_back(node);
    return node;
  }
  // Only the cell's width and height matter; the table's layout replaces its position.
  CCell* cell(int width, int height) {
    auto* c = new CCell();
    c->set_bounds(IntRect{0, 0, width, height}, false);
    return c;
  }

  CBaseStyle* table_style = nullptr;
  CBaseStyle* row_style = nullptr;
  CTable* table = nullptr;
  std::vector<INode*> kept;
};

TEST_F(TableLayoutWithStyles, TwoRowsOfTwoCells) {
  auto* first = new CRow();
  // Only the first row gets row_style, so the second row has no margin or padding and fills the
  // content width.
  first->set_input_link(0, row_style, 0);
  auto* second = new CRow();
  CCell* a = cell(40, 20);
  CCell* b = cell(60, 30);
  CCell* c = cell(100, 10);
  CCell* d = cell(150, 25);
  // Contents are offsets inside their cell until the cell is placed.
  auto* inside = new CountingView(IntRect{2, 3, 12, 13});
  a->add_child(inside);
  first->add_child(a);
  first->add_child(b);
  second->add_child(c);
  second->add_child(d);
  table->add_child(first);
  table->add_child(second);

  // Content (105, 56) to (293, 242). Row 1: margin (1, 2, 3, 4), padding
  // (10, 11, 12, 13), tallest cell 30; row 2 starts at its bottom + 4.
  struct Case {
    const char* name;
    IView* view;
    const char* rect;
  };
  // Row 1 is 105+1 = 106 and 56+2 = 58, with right edge 293-3 = 290. Cells start at 106+10 = 116
  // and 58+11 = 69. Cell b ends at 156+60 = 216 and 69+30 = 99; 99+13 = 112 ends the row, and
  // 112+4 = 116 starts row 2. Cell d runs from 205 and would reach 355, but it stops at 293.
  const Case cases[] = {
      {"row 1", first, "(106,58,290,112)"},
      {"cell a", a, "(116,69,156,89)"},
      {"cell b", b, "(156,69,216,99)"},
      {"a's content", inside, "(118,72,128,82)"},
      {"row 2", second, "(105,116,293,141)"},
      {"cell c", c, "(105,116,205,126)"},
      {"cell d, cut at the row's edge", d, "(205,116,293,141)"},
  };
  // The name is streamed with the check so a failing case is identified.
  for (const Case& k : cases) EXPECT_EQ(text_of(k.view->get_bounds()), k.rect) << k.name;

  // Moving the table carries rows, cells and contents along.
  table->set_bounds(IntRect{110, 70, 310, 270}, false);
  // Moving the table by (+10,+20) moves content to (115,76), so cell a moves from (116,69) to
  // (126,89) and its content from (118,72) to (128,92).
  EXPECT_EQ(text_of(a->get_bounds()), "(126,89,166,109)");
  EXPECT_EQ(text_of(inside->get_bounds()), "(128,92,138,102)");

  // Removing the first row moves the second up to the content's top.
  table->remove_child(first);
  // With row 1 gone, row 2 starts at the content's top, 76, and keeps its height of 25.
  EXPECT_EQ(text_of(second->get_bounds()), "(115,76,303,101)");
}

TEST_F(TableLayoutWithStyles, ACellAddedToAPlacedRowIsPlacedAtOnce) {
  auto* row = new CRow();
  table->add_child(row);
  CCell* a = cell(40, 20);
  row->add_child(a);  // the registration reaches the table, which lays out
  // The row has no style, so its first cell sits at the content's top-left corner (105,56), and
  // the row is as high as that 20-high cell.
  EXPECT_EQ(text_of(a->get_bounds()), "(105,56,145,76)");
  EXPECT_EQ(text_of(row->get_bounds()), "(105,56,293,76)");
  // A table child that is no row is a row of its own height.
  auto* plain = new CountingView(IntRect{0, 0, 10, 15});
  table->add_child(plain);
  // The plain view starts below the row at 76, keeps its height of 15 and is stretched across the
  // content width, 105 to 293.
  EXPECT_EQ(text_of(plain->get_bounds()), "(105,76,293,91)");
}

TEST_F(TableLayoutWithStyles, ACellStartingPastTheRowsEdgeIsEmptyNotInsideOut) {
  auto* row = new CRow();
  CCell* wide = cell(300, 10);
  CCell* after = cell(20, 10);
  row->add_child(wide);
  row->add_child(after);
  table->add_child(row);
  // The 300-wide cell is cut at the content's right edge, 293.
  EXPECT_EQ(text_of(wide->get_bounds()), "(105,56,293,66)");
  const IntRect r = after->get_bounds();
  // The next cell would start at 105+300 = 405, past the edge; its right edge equals its left
  // edge, so it has zero width instead of right < left.
  EXPECT_EQ(r.left, 405);
  EXPECT_EQ(r.right, 405);
}

// ---------------------------------------------------------------------------
// Cell values and documents
// ---------------------------------------------------------------------------

TEST(TableCells, AttributeTable) {
  Held<CCell> cell(new CCell());
  struct Entry {
    const char* key;
    const char* display;
    uint32_t fallback;
  };
  const Entry entries[] = {
      {"col_span", "column span", 1}, {"row_span", "row span", 1}, {"width", "width", 0}, {"unit_type", "unit type", 0}};
  // "bounds" first, as every view group has it, then the cell's four.
  ASSERT_EQ(cell->get_attribute_count(), 5u);
  EXPECT_EQ(get_attribute_index(cell.node, "bounds"), 0u);
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(entries[i].key);
    // The cell's values take indices 1 to 4, after bounds at 0.
    const AttributeDescriptor* record = cell->get_attribute_descriptor(i + 1);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->key, entries[i].key);
    EXPECT_STREQ(record->display, entries[i].display);
    EXPECT_TRUE(is_equal_guid(record->type, make_value_type_id(type_code::kUInt)));
    EXPECT_EQ(record->size, 4u);
    // Starting at 99 shows that get_attribute actually wrote the fallback value.
    uint32_t value = 99;
    cell->get_attribute(i + 1, &value);
    EXPECT_EQ(value, entries[i].fallback);
  }
  Held<CRow> row(new CRow());
  Held<CTable> table(new CTable());
  // A row and a table expose only bounds; the four cell values belong to cells alone.
  EXPECT_EQ(row->get_attribute_count(), 1u);
  EXPECT_EQ(table->get_attribute_count(), 1u);
  EXPECT_EQ(get_attribute_index(table.node, "bounds"), 0u);

  // The cell interface reads what the setters and attributes store.
  void* out = nullptr;
  ASSERT_EQ(cell->QueryInterface(ICell::iid(), &out), S_OK);
  auto* values = static_cast<ICell*>(out);
  const uint32_t two = 2, five = 5;
  cell->set_col_span(&two);
  cell->set_unit_type(&five);
  // After a null width, the width still reads 0.
  cell->set_width(nullptr);
  const uint32_t seven = 7;
  // Index 2 is row_span in the table above, so seven is read back through get_row_span.
  cell->set_attribute(2, &seven);
  EXPECT_EQ(values->get_col_span(), 2u);
  EXPECT_EQ(values->get_row_span(), 7u);
  EXPECT_EQ(values->get_width(), 0u);
  EXPECT_EQ(values->get_unit_type(), 5u);
}

class TableDocuments : public GuiDocumentTest {
 protected:
  // Each test loads and saves its documents under this name.
  TableDocuments() : GuiDocumentTest("table.orx") {}
};

TEST_F(TableDocuments, CreatedByNameAndKey) {
  for (uint32_t key : {CTable::kClassKey, CRow::kClassKey, CCell::kClassKey}) {
    INode* node = class_registry().create_by_key(key);
    ASSERT_NE(node, nullptr) << key;
    // Pairs a reference with a release so each created node is handed back.
    node->AddRef();
    node->Release();
  }
  for (const char* name : {"CTable", "CRow", "CCell"}) {
    INode* node = class_registry().create_by_name(name);
    ASSERT_NE(node, nullptr) << name;
    EXPECT_STREQ(node->get_class_name(), name);
    node->AddRef();
    node->Release();
  }
}

TEST_F(TableDocuments, CellValuesSurviveSaveAndLoadAndRemovedRowsAreForgotten) {
  const std::string text =
      "<orx><CTable id='1'>"
      "<CRow id='2'><CCell id='3' col_span='2' row_span='3' width='40' unit_type='1'/><CCell id='4'/></CRow>"
      "<CRow id='5'><CCell id='6' width='7'/></CRow>"
      "</CTable></orx>";
  ASSERT_NE(load(text), nullptr);
  // The same checks run on the loaded document and again on the reloaded one.
  auto check = [](CSceneDocument* document) {
    auto* table = dynamic_cast<CTable*>(document->find_node_by_uid(1));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->get_child_count(), 2u);
    auto* first = dynamic_cast<CRow*>(table->get_child(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->get_child_count(), 2u);
    auto* cell = dynamic_cast<CCell*>(document->find_node_by_uid(3));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->get_col_span(), 2u);
    EXPECT_EQ(cell->get_row_span(), 3u);
    EXPECT_EQ(cell->get_width(), 40u);
    EXPECT_EQ(cell->get_unit_type(), 1u);
    auto* plain = dynamic_cast<CCell*>(document->find_node_by_uid(4));
    ASSERT_NE(plain, nullptr);
    // Cell 4 has no attributes in the text, so it reads the fallbacks 1 and 0.
    EXPECT_EQ(plain->get_col_span(), 1u);
    EXPECT_EQ(plain->get_width(), 0u);
  };
  check(document_);
  const std::string again = saved_text();
  EXPECT_NE(again.find("col_span='2'"), std::string::npos) << again;
  EXPECT_NE(again.find("unit_type='1'"), std::string::npos) << again;
  ASSERT_NE(load(again), nullptr) << again;
  check(document_);
  // Saving the reloaded document gives identical text, so a save, load and save cycle is stable.
  EXPECT_EQ(saved_text(), again);

  // A removed row leaves the document's identifiers with its cells.
  auto* table = dynamic_cast<CTable*>(document_->find_node_by_uid(1));
  ASSERT_NE(table, nullptr);
  // Removing row 2 takes its cell 3 out of the identifier lookup as well, while row 5's cell 6
  // stays.
  table->remove_child(document_->find_node_by_uid(2));
  EXPECT_EQ(document_->find_node_by_uid(2), nullptr);
  EXPECT_EQ(document_->find_node_by_uid(3), nullptr);
  EXPECT_NE(document_->find_node_by_uid(6), nullptr);
  EXPECT_EQ(table->get_child_count(), 1u);
}

}  // namespace
