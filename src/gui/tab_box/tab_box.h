// CTabBox: a container that shows one page of several, with a row of tabs
// along its top edge, one per page; clicking a tab brings its page forward.
//
//   auto* tabs = new CTabBox(IntRect{0, 20, 0, 0}, g_tab_page_style);
//   root->add_child(tabs);               // the root places it (anchors from code)
//   tabs->add_tab(errors, "Errors");     // label copied; the new tab is current
//   tabs->add_tab(view, document->get_name());
//   tabs->show_page(errors);             // what a page's bring_to_front does
//
// The pages live in a tab list of the box's own, not in the group's child
// list: only the current page is laid out, drawn and given events. The
// box's INodeGroup children are the pages (child i = the page of tab i), so
// documents write and read them; pages added through INodeGroup::add_child
// get an empty label. The box holds one reference on each page.
//
// Layout: the box style's padding gives the page rectangle (the bounds
// inset by it) and padding.top is the height of the tab row. The tabs are
// drawn from left + padding.left, each in the style of its state (below),
// each as wide as the larger of its background's natural width and its
// label plus the tab style's horizontal padding.
//
// Tab states: 2 when current, plus 1 when not hovered. State 1 (neither)
// draws with the tab style's active style, state 2 (current and hovered)
// with its hover style (each only when present), states 0 and 3 with the
// tab style itself. The tab style is g_tab_style, or child 0 of a linked
// box style when that child is a style; the box keeps a reference on it.
//
// Focus: keys reach only the current page. When the current tab changes,
// the old page loses the focus and the box has no focused child until the
// new page asks for it.
//
// Index
//   - TabPage
//   - CTabBox
//   - create_tab_box
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "gui/view/view_group.h"

class IStyle;

// One tab: its own copy of the label, the page it shows, and when it last
// became the current tab (a count of the box's changes of tab; 0: never).
struct TabPage {
  std::string label;
  IView* page = nullptr;
  uint64_t shown = 0;
};

class CTabBox : public CViewGroupBase {
 public:
  static constexpr uint32_t kClassKey = 8912812;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CTabBox";

  // Bounds (0, 0, 100, 100) or the given ones; style: a style node as the
  // local value of the "style" input (null: no style, no padding). No
  // tabs; tab style g_tab_style.
  explicit CTabBox(INode* style = nullptr);
  CTabBox(const IntRect& bounds, INode* style);
  ~CTabBox() override;

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  // The binary record holds nothing of the box's own.
  void write_binary(FILE*) override {}
  void read_binary(FILE*) override {}
  // Stores the link; a linked style whose child 0 is a style gives the tab
  // style (a style without such a child leaves it as it was).
  void set_input_link(uint32_t input, INode* source, uint32_t source_output) override;

  // ---- what code calls ----

  // Appends a tab showing the page under a copy of the label (null: empty),
  // makes it current, lays the page out in the page rectangle, parents it
  // and asks for a redraw of the box. Refuses a null page, the box itself
  // and a page already held (E_INVALIDARG).
  HRESULT add_tab(IView* page, const char* label);
  // Makes the tab that holds the page current, lays its page out (notify 1)
  // and redraws the box: reorder_child (page, 1) does the same. False when
  // no tab holds the page.
  bool show_page(IView* page);
  // The same by tab index; false for an index outside the tabs.
  bool select_tab(int32_t index);

  int32_t tab_count() const { return static_cast<int32_t>(m_tabs.size()); }
  // -1 when there is none.
  int32_t current_tab() const { return m_current; }
  int32_t hovered_tab() const { return m_hovered_tab; }
  IView* current_page() const { return m_current >= 0 ? m_tabs[m_current].page : nullptr; }
  // When the tab last became current: a later tab gives a greater number;
  // 0 for a tab never current and an index outside the tabs.
  uint64_t last_shown(int32_t index) const;
  IView* tab_page(int32_t index) const;
  // "" outside the tabs.
  const char* tab_label(int32_t index) const;
  // -1 when no tab holds the page.
  int32_t find_tab(IView* page) const;
  // The bounds inset by the box style's padding.
  IntRect page_rect();
  // Tab state (0-3), its style, its size and its rectangle in the row.
  uint32_t tab_state(int32_t index) const;
  IStyle* tab_style_for(int32_t index);
  IStyle* tab_style() const { return m_tab_style; }
  Point2i tab_size(int32_t index);
  IntRect tab_rect(int32_t index);
  // The tab whose row slot holds the point; -1 when none.
  int32_t tab_at(const Point2i& point);

  // ---- IView and IViewContainer ----

  // Background, the tab row, the current page, the own parts of a widget
  // (an open drop box's pop-up), overlay.
  void draw(CRenderContext* context) override;
  // The root's resizing, then the current page to the page rectangle.
  void set_bounds(const IntRect& rect, bool notify) override;
  // Passed to the parent; when it takes the request (or without notify)
  // the current page is told (notify 0), so a page group draws all of
  // itself with the box.
  void request_redraw(const IntRect& rect, bool notify, uint32_t tag) override;
  void request_redraw_region(const RectRegion& region, bool notify, uint32_t tag) override;
  // The current page's end of the redraw (the box keeps no list).
  void end_redraw(CRenderContext* context) override;
  // True only for the current page or an own part, when the parent takes
  // the same request for the box.
  bool request_child_redraw(IView* child, const RectRegion& region) override;
  bool request_child_redraw_clipped(IView* child, const IntRect& rect) override;
  // Only the current page takes the focus, and only with a parent.
  void set_focus(IView* child) override;
  // Order 1 selects the tab of the child; other orders do nothing.
  void reorder_child(IView* child, uint32_t order, uint32_t tag) override;

  // ---- IMouseHandler ----
  void move(IMouseState* state) override;
  void enter(IMouseState* state) override;
  void leave(IMouseState* state) override;
  void button_down(IMouseState* state) override;

  // ---- INodeGroup: the pages ----
  using CViewGroupBase::remove_child;
  // A view becomes a page with an empty label and is registered with the
  // document; anything else is refused with the query's answer.
  HRESULT add_child(INode* node) override;
  // A page: the page rectangle relative to itself (the box shows every
  // page there, whatever a document gives); other views relative to the
  // box.
  IntRect child_document_bounds(IView* child, const IntRect& r) override;
  // Erases the page's tab; the page is detached and loses the hovered,
  // focused and captured roles. When it was current, the tab before it
  // becomes current (the new first one when it was first, none when none
  // is left) and is laid out. A widget's own part leaves as from any
  // group; another view that is no page changes nothing.
  void remove_child(INode* node) override;
  uint32_t get_child_count() override { return static_cast<uint32_t>(m_tabs.size()); }
  INode* get_child(uint32_t index) override;

 private:
  // Makes tab index current: the old page loses the focus and the hover,
  // the new page is laid out with notify, the box asks for a redraw.
  void make_current(int32_t index);
  // The current index, stamped as the tab shown last (-1: none).
  void set_current_index(int32_t index);
  // Hovered tab = the tab at p; redraw when it changed.
  void track_tab_hover(const Point2i& p);
  void set_tab_style(IStyle* style);
  // The box's whole bounds, notify 1.
  void redraw_box();

  std::deque<TabPage> m_tabs;
  IStyle* m_tab_style = nullptr;  // one reference held
  int32_t m_current = -1;
  int32_t m_hovered_tab = -1;
  uint64_t m_changes = 0;  // the last stamp given to a tab made current
};

// The registry's creator: a box with the style g_tab_page_style.
INode* create_tab_box();
