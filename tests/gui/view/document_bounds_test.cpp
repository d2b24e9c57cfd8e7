// "bounds" in documents: views nested three deep, a tab box, buttons and a
// table with a row and cells are placed by the rectangles a document gives
// (relative to the parent view) and are written in the same frame, so a
// saved document reopens with every rectangle where it was, and the saved
// text gives each rectangle as the document did.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "gui/styles/style.h"
#include "gui/tab_box/tab_box.h"
#include "gui/view/view.h"
#include "support/gui/gui_documents.h"

namespace {

const char kDocument[] =
    "<orx>"
    "<CViewGroup id='1' bounds='rect(10,20,600,500)'>"
    "  <CViewGroup id='2' bounds='rect(5,6,400,300)'>"
    "    <CViewGroup id='3' bounds='rect(7,8,300,200)'>"
    "      <CButton id='4' bounds='rect(3,4,63,24)' command='7' />"
    "      <CTabBox id='5' bounds='rect(100,10,280,190)'>"
    "        <CViewGroup id='6' bounds='rect(0,0,50,50)' />"
    "      </CTabBox>"
    "    </CViewGroup>"
    "  </CViewGroup>"
    "  <CTable id='10' bounds='rect(0,310,300,470)'>"
    "    <CRow id='11' bounds='rect(0,0,300,30)'>"
    "      <CCell id='12' bounds='rect(0,0,80,25)'><CButton id='13' bounds='rect(2,3,50,20)' /></CCell>"
    "      <CCell id='14' bounds='rect(0,0,120,30)' col_span='2' />"
    "    </CRow>"
    "  </CTable>"
    "</CViewGroup>"
    "</orx>";

const uint32_t kViews[] = {1, 2, 3, 4, 5, 6, 10, 11, 12, 13, 14};

std::string text_of(const IntRect& r) {
  return "rect(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

class DocumentBounds : public GuiDocumentTest {
 protected:
  IView* view(uint32_t uid) {
    INode* node = document_ ? document_->find_node_by_uid(uid) : nullptr;
    void* out = nullptr;
    if (!node || node->QueryInterface(IView::iid(), &out) != S_OK) return nullptr;
    return static_cast<IView*>(out);
  }
  // Every view's rectangle in window coordinates, by UID.
  std::map<uint32_t, std::string> rectangles() {
    std::map<uint32_t, std::string> out;
    for (uint32_t uid : kViews) out[uid] = view(uid) ? text_of(view(uid)->get_bounds()) : "(missing)";
    return out;
  }
};

TEST_F(DocumentBounds, EveryRectangleComesBackWhereItWas) {
  ASSERT_NE(load(kDocument), nullptr);
  const std::map<uint32_t, std::string> placed = rectangles();
  // Offsets inside the parent, three groups deep; a cell's contents inside
  // the cell the table's layout placed.
  EXPECT_EQ(placed.at(2), "rect(15,26,410,320)");
  EXPECT_EQ(placed.at(3), "rect(22,34,315,226)");
  EXPECT_EQ(placed.at(4), "rect(25,38,85,58)");
  const IntRect cell = view(12)->get_bounds();
  EXPECT_EQ(placed.at(13), text_of(IntRect{cell.left + 2, cell.top + 3, cell.left + 50, cell.top + 20}));

  const std::string saved = saved_text();
  // Written as the document gave them.
  for (const char* given : {"rect(10,20,600,500)", "rect(5,6,400,300)", "rect(7,8,300,200)", "rect(3,4,63,24)",
                            "rect(100,10,280,190)", "rect(0,310,300,470)", "rect(2,3,50,20)"})
    EXPECT_NE(saved.find(std::string("bounds='") + given + "'"), std::string::npos) << given << "\n" << saved;

  ASSERT_NE(load(saved), nullptr) << saved;
  EXPECT_EQ(rectangles(), placed);
  EXPECT_EQ(saved_text(), saved);
}

// A document's first view shown as a page of a tab box (as the application
// shows it) is written relative to the page, its children as before.
TEST_F(DocumentBounds, AViewShownOnATabPageIsWrittenRelativeToThePage) {
  ASSERT_NE(load(kDocument), nullptr);
  CTabBox* tabs = new CTabBox(IntRect{0, 27, 800, 600}, g_tab_page_style);
  tabs->AddRef();
  ASSERT_EQ(tabs->add_tab(view(1), "document"), S_OK);
  const IntRect page = tabs->page_rect();
  const std::map<uint32_t, std::string> shown = rectangles();
  const std::string saved = saved_text();
  EXPECT_NE(saved.find("id='1' bounds='" + text_of(IntRect{0, 0, page.right - page.left, page.bottom - page.top})),
            std::string::npos)
      << saved;
  EXPECT_NE(saved.find("bounds='rect(3,4,63,24)'"), std::string::npos) << saved;
  tabs->remove_child(static_cast<INode*>(document_->find_node_by_uid(1)));
  tabs->Release();

  // Read back and shown on the same page: where it was.
  ASSERT_NE(load(saved), nullptr) << saved;
  CTabBox* again = new CTabBox(IntRect{0, 27, 800, 600}, g_tab_page_style);
  again->AddRef();
  ASSERT_EQ(again->add_tab(view(1), "document"), S_OK);
  EXPECT_EQ(rectangles(), shown);
  again->remove_child(static_cast<INode*>(document_->find_node_by_uid(1)));
  again->Release();
}

}  // namespace
