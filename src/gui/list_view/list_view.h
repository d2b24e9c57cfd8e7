// CListView: a list shown as a column of rows (background, selection bar,
// icon, text, overlay), one row chosen by mouse or arrow keys. The choice
// lives in an embedded selection modifier, which other nodes read through
// the view's output "list". The view scrolls by rows, or by pixels with
// "pixel_scroll", and tells an enclosing scroll host where it is.
//
//   auto* view = new CListView();
//   view->set_bounds({10, 10, 210, 110}, false);
//   list_node->connect_output(0, view, 0);    // the modifier listens to it
//   group->add_child(view);
//
// Index
//   - CListView: ports and layout, the scroll client, selection, events,
//     notices, drawing
#pragma once

#include <cstdint>

#include "gui/list_selection/list_selection.h"
#include "gui/scroll_interfaces.h"
#include "gui/styles/style.h"
#include "gui/view/view.h"

class CListView : public CView, public IListListener, public IScrollClient, public IListChainLink {
 public:
  static constexpr uint32_t kClassKey = 8912513;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CListView";
  enum Input : uint32_t { kListInput, kStyleInput };

  // (0, 0, 100, 100), the global list style, no list, row mode.
  CListView();
  ~CListView() override;

  static const DescriptorTable& inputs();
  static const DescriptorTable& attributes();
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* output_table() override { return &CListSelectionModifier::outputs(); }
  const DescriptorTable* attribute_table() override { return &attributes(); }

  // IUnknown, INode, IView: the view; the list port type: the listener; 122
  // the scroll client; the mouse and keyboard tables.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  // INode
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  // Input 0 is the modifier's input (its listener is what sources record);
  // input 1 the style.
  InputLink* get_input_storage(uint32_t input) override;
  void* get_input_data(uint32_t input) override;
  void set_input_link(uint32_t input, INode* source, uint32_t source_output) override;
  void clear_input_link(uint32_t input) override;
  // Output 0 is the modifier's list; its records are the modifier's, so its
  // notices reach the view's consumers, which name the view as source.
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

  // IView
  void draw(CRenderContext* context) override;
  void set_bounds(const IntRect& rect, bool notify) override;
  // Through the view interface (a style changed): lay out again first.
  void invalidate(uint32_t tag = 0) override;

  // IMouseHandler, IKeyboardHandler
  void button_down(IMouseState* state) override;
  void wheel(IMouseState* state) override;
  void button_up(IMouseState* state) override;
  void drag(IMouseState* state) override;
  void enter(IMouseState* state) override;
  void leave(IMouseState* state) override;
  void key_down(uint32_t code, IKeyState* state) override;

  // IListListener: the modifier's notices.
  void on_list_changed(IList* list) override;
  void on_items_removed(IList* list, uint32_t first, uint32_t count) override;
  void on_items_inserted(IList* list, uint32_t first, uint32_t count) override;
  void on_selection_changed(IList*, uint32_t) override {}
  void on_choice_made(IList*) override {}

  // IScrollClient
  Point2i get_scroll_position() override { return m_scroll; }
  IntRect get_scroll_range() override;
  Point2i get_page_size() override;
  IntRect get_content_size() override;
  void set_scroll_position(void* caller, const Point2i& point) override;

  // IListChainLink
  INode* list_chain_source() override { return m_selection.list_chain_source(); }

  CListSelectionModifier& selection() { return m_selection; }
  bool pixel_scroll() const { return m_pixel_scroll; }
  void set_pixel_scroll(bool on);
  int32_t widest_row() const { return m_widest; }
  IStyle* item_style() const { return m_item_style; }
  IScrollHost* host() const { return m_host; }

  // Row metrics (see the .cpp).
  int32_t row_height();
  int64_t row_at(const Point2i& point);
  IntRect row_rect(int64_t index);
  // Selects row i (clamped to the rows), scrolling it into view in row mode.
  void select_row(int64_t index);

 protected:
  void on_attribute_set(uint32_t index) override;

 private:
  IStyle* view_style() { return query_style(get_style()); }
  IStyle* row_style();
  uint32_t count() { return m_selection.get_count(); }
  int64_t anchor() const;
  int64_t total();
  // Holds scroll.y to [0, max(0, total - page)]; true when it moved.
  bool clamp();
  void measure_widest();
  void relayout();
  void set_item_style(IStyle* style);
  void draw_row(CRenderContext* context, IListIterator* it, IStyle* style, int32_t height);

  InputLink m_style;
  bool m_pixel_scroll = false;
  IScrollHost* m_host = nullptr;
  CListSelectionModifier m_selection{this};
  IStyle* m_item_style = nullptr;  // one reference held
  Point2i m_scroll{0, 0};
  int32_t m_widest = 0;
};
