// CIconView: a list shown as a grid of equal cells, each with the
// element's icon centred at the top and its text centred at the bottom; a
// click selects one element through the embedded selection modifier, and
// the grid scrolls by pixels through the scroll-client protocol.
// CBackView: a plain view that draws its style's background over its
// bounds.
//
// Neither has a style of its own: the icon view, when none is linked,
// lays out and draws with the global list style (the input stays empty, so
// documents gain nothing); the back view then draws nothing.
//
// Index
//   - CIconView
//   - CBackView
#pragma once

#include <cstdint>

#include "gui/list_selection/list_selection.h"
#include "gui/scroll_interfaces.h"
#include "gui/styles/style.h"
#include "gui/view/view.h"

class CIconView : public CView, public IListListener, public IScrollClient, public IListChainLink {
 public:
  static constexpr uint32_t kClassKey = 8912512;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CIconView";

  CIconView();
  ~CIconView() override;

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
  void button_up(IMouseState* state) override;

  void on_list_changed(IList* list) override;
  void on_items_removed(IList* list, uint32_t first, uint32_t count) override;
  void on_items_inserted(IList* list, uint32_t first, uint32_t count) override;
  void on_selection_changed(IList*, uint32_t) override { CView::invalidate(0); }
  void on_choice_made(IList*) override {}

  Point2i get_scroll_position() override { return m_scroll; }
  IntRect get_scroll_range() override;
  Point2i get_page_size() override;
  IntRect get_content_size() override;
  void set_scroll_position(void* caller, const Point2i& point) override;

  INode* list_chain_source() override { return m_selection.list_chain_source(); }

  CListSelectionModifier& selection() { return m_selection; }
  // Lays the grid out; true when scroll.y moved.
  bool layout();
  uint32_t index_at(const Point2i& point);
  int32_t columns() const { return m_columns; }
  int32_t rows() const { return m_rows; }
  int32_t cell_width() const { return m_cell_width; }
  int32_t cell_height() const { return m_cell_height; }
  void set_minimum_cell(int32_t width, int32_t height) {
    m_min_cell_width = width;
    m_min_cell_height = height;
    layout();
  }

 private:
  // The linked style, else the global list style.
  IStyle* style();
  void items_changed();

  InputLink m_style;
  IScrollHost* m_host = nullptr;
  Point2i m_scroll{0, 0};
  int32_t m_columns = 0;
  int32_t m_rows = 0;
  CListSelectionModifier m_selection{this};
  int32_t m_min_cell_width = 0;
  int32_t m_min_cell_height = 0;
  int32_t m_cell_width = 1;
  int32_t m_cell_height = 1;
};

class CBackView : public CView, public IGlyphListener {
 public:
  static constexpr uint32_t kClassKey = 7345123;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CBackView";

  CBackView() = default;

  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_style : nullptr; }
  INode* get_style() override { return style_input_node(m_style); }

  void draw(CRenderContext* context) override;
  void glyph_changed(IGlyph*) override { CView::invalidate(0); }
  void glyph_resized(IGlyph*) override { CView::invalidate(0); }

 private:
  InputLink m_style;
};
