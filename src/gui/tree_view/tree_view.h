// CTreeView: a list shown as an indented tree. Every element is a row; an
// element with a sub-list carries a button that expands or collapses the
// sub-list below it. Expansion and selection live in the embedded
// selection modifier and, for branches, in the sub-modifiers it makes. The
// view scrolls by whole rows and talks to a scroll host like the list view.
//
// The tree's list input hands linked sources the tree's own listener,
// which passes each notice to the modifier first and then updates the
// tree's row count and page.
//
// Index
//   - CTreeView: ports, metrics and relayout, the row walk, choosing an
//     item, events, notices, drawing
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "gui/list_selection/list_selection.h"
#include "gui/scroll_interfaces.h"
#include "gui/styles/style.h"
#include "gui/view/view.h"

// One level of a path to a shown row: an iterator in the list at that
// depth and that list's end.
struct TreeRowStep {
  IListIterator* it;
  IListIterator* end;
};

class CTreeView : public CView, public IListListener, public IScrollClient, public IGlyphListener, public IListChainLink {
 public:
  static constexpr uint32_t kClassKey = 8912517;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CTreeView";
  enum Input : uint32_t { kList, kStyle, kButton, kHorizontalBar, kVerticalBar };

  CTreeView();
  ~CTreeView() override;

  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* output_table() override { return &CListSelectionModifier::outputs(); }

  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  InputLink* get_input_storage(uint32_t input) override;
  void* get_input_data(uint32_t input) override;
  void set_input_link(uint32_t input, INode* source, uint32_t source_output) override;
  void clear_input_link(uint32_t input) override;
  void* get_output(uint32_t output) override;
  OutputLinkArray* get_output_links(uint32_t output) override;
  void connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) override;
  void disconnect_output(uint32_t output, INode* consumer) override;
  void set_parent(INode* parent) override;
  // Out of its container the view has no host: a scroll container may be
  // freed while the view lives on (held by a drop box, or moved).
  void detach_parent() override {
    CView::detach_parent();
    m_host = nullptr;
  }
  INode* get_style() override { return style_input_node(m_style); }

  void draw(CRenderContext* context) override;
  void set_bounds(const IntRect& rect, bool notify) override;

  void button_down(IMouseState* state) override;
  void wheel(IMouseState* state) override;
  void button_up(IMouseState* state) override;
  void drag(IMouseState* state) override;
  void enter(IMouseState* state) override;
  void leave(IMouseState* state) override;
  void key_down(uint32_t code, IKeyState* state) override;

  void on_list_changed(IList* list) override;
  void on_items_removed(IList* list, uint32_t first, uint32_t count) override;
  void on_items_inserted(IList* list, uint32_t first, uint32_t count) override;
  void on_selection_changed(IList* list, uint32_t index) override { m_selection.on_selection_changed(list, index); }
  void on_choice_made(IList* list) override { m_selection.on_choice_made(list); }

  void glyph_changed(IGlyph*) override { CView::invalidate(0); }
  void glyph_resized(IGlyph*) override { CView::invalidate(0); }

  Point2i get_scroll_position() override { return m_scroll; }
  IntRect get_scroll_range() override { return IntRect{0, 0, 0, static_cast<int32_t>(m_visible)}; }
  Point2i get_page_size() override { return m_page; }
  IntRect get_content_size() override;
  void set_scroll_position(void* caller, const Point2i& point) override;

  INode* list_chain_source() override { return m_selection.list_chain_source(); }

  CListSelectionModifier& selection() { return m_selection; }
  int32_t row_height();
  uint32_t visible_rows() const { return m_visible; }
  // The chosen element (an iterator in its own list), or null.
  IListIterator* current_item() const { return m_current; }
  // A new iterator at the element under the point, or null; depth of its
  // list (0 for the top level).
  IListIterator* hit_test(const Point2i& point, int32_t* depth);
  // Takes a new reference-free choice: the view makes its own iterator.
  void select_item(IListIterator* it);
  // Counts the rows shown with the current expansion.
  uint32_t count_visible(IList* list, int depth = 0);
  // Off: every draw and hit test walks from the first row, as a view
  // without the cache would (the reference the cached walk is checked
  // against).
  void set_row_cache(bool on) {
    m_row_cache = on;
    forget_rows();
  }

 private:
  IStyle* style() { return query_style(get_style()); }
  bool has_list() { return m_selection.source() != nullptr; }
  // Recounts the rows only when asked: the count walks the whole tree,
  // and a wheel step or a resize changes no row.
  bool relayout(bool recount = false);
  void clamp_with(uint32_t visible);
  void after_change(bool measure, bool recount);
  void measure_widest();
  void choose_at(IList* list, int64_t index);
  // Draws the shown rows from the end of path (walked on) down to the
  // bottom of the view, (x, y) being the top-left of that first row; y is
  // wide, since a far scroll may put that row outside the 32-bit range.
  void draw_rows(CRenderContext* context, std::vector<TreeRowStep>& path, int32_t x, int64_t y);
  void draw_row(CRenderContext* context, IListIterator* it, int32_t depth, const Point2i& o);
  // Moves the cached path to shown row `row`; false (and no cache) when
  // there is no such row.
  bool seek_row(int64_t row);
  void forget_rows();

  InputLink m_style;
  InputLink m_button;
  InputLink m_horizontal_bar;
  InputLink m_vertical_bar;
  IScrollHost* m_host = nullptr;
  CListSelectionModifier m_selection{this};
  IListIterator* m_current = nullptr;
  Point2i m_scroll{0, 0};
  Point2i m_page{0, 0};
  int32_t m_widest = 0;
  uint32_t m_visible = 0;
  // The path of iterators from the top level down to shown row m_path_row,
  // kept between frames so that a draw or a hit test near the scroll
  // position walks from there rather than from the first row. Emptied
  // whenever the shown rows may have changed (relink, notices, expansion).
  std::vector<TreeRowStep> m_path;
  int64_t m_path_row = -1;
  bool m_row_cache = true;
};
