// Scrolling and border containers.
//
//   CScrollContainer* box = new CScrollContainer();   // g_scroll_container_style
//   root->add_child(box);
//   box->set_bounds(IntRect{0, 0, 200, 100}, true);
//   box->add_child(list_view);    // the content: it reports its range and page
//
// CScrollable holds one content view (the last child added that is a view)
// and two scroll bars of its own, and shows a bar only while the content
// outgrows it in that direction: the vertical bar along the right edge,
// the horizontal one along the bottom, the content in the rest. The content
// finds the scrollable by querying its parent for IScrollHost (key 123)
// and tells it its range, page and position; the bars' movements go back
// to it through IScrollClient::set_scroll_position with (horizontal value,
// vertical value). The scrollable is itself a scroll client (key 122), so
// a container can drive it the way it drives content.
//
// The bars are the scrollable's own parts (view_group.h): drawn, hit and
// routed to like children, never listed as nodes, so a saved document
// holds only the content. The scrollable keeps one reference on each bar
// for its whole life.
//
// CScrollContainer adds a "style" input (its background is drawn under
// everything; the layout runs inside the style's padding) and passes its
// children's mouse capture straight to its own parent. CBorderContainer is
// a plain group that draws its style's background under its children.
//
// Index
//   - CScrollable
//   - CScrollContainer
//   - CBorderContainer
#pragma once

#include <cstdint>

#include "gui/scroll_interfaces.h"
#include "gui/scrolling/int_value_receiver.h"
#include "gui/view/view_group.h"

class CScrollBar;

// ---------------------------------------------------------------------------
// CScrollable
// ---------------------------------------------------------------------------
class CScrollable : public CViewGroup, public IScrollHost, public IScrollClient {
 public:
  static constexpr uint32_t kClassKey = 8912520;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CScrollable";

  // (0, 0, 100, 100), both bars made and detached, no content.
  CScrollable();
  ~CScrollable() override;

  // No ports of its own.
  const DescriptorTable* input_table() override { return nullptr; }
  InputLink* get_input_storage(uint32_t) override { return nullptr; }

  // The view group's answers, then 121 and 123 the host, 122 the client.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }

  // A different rectangle: the group's resizing, then the layout.
  void set_bounds(const IntRect& rect, bool notify) override;
  // The group's add; a view that is not one of the bars becomes the
  // content, which the layout then places. A content it replaces goes back
  // to the place its own rectangle gave it, so where a document's views end
  // up does not depend on where the scrollable stood while they were read.
  HRESULT add_child(INode* node) override;
  using CViewGroupBase::remove_child;

  // IScrollHost and IScrollClient: answers from the stored state.
  Point2i get_scroll_position() override;
  IntRect get_scroll_range() override { return m_range; }
  Point2i get_page_size() override { return m_page; }
  IntRect get_content_size() override { return m_range; }
  // The bars take the point (each holds it into its range).
  void on_scroll_position_changed(void* caller, const Point2i& point) override;
  void on_scroll_range_changed(void* caller, const IntRect& range) override;
  void on_page_size_changed(void* caller, const Point2i& size) override;
  // As the host's on_scroll_position_changed.
  void set_scroll_position(void* caller, const Point2i& point) override;

  // What the bars call: the content moves to (horizontal value, vertical
  // value), whichever bar moved.
  void bar_value_changed(CScrollBar* bar, int32_t value);

  // Bars at the edges, the content in the rest of the layout area.
  void layout();

  CScrollBar* horizontal_bar() const { return m_hbar; }
  CScrollBar* vertical_bar() const { return m_vbar; }
  IView* content() const { return m_content; }
  int32_t horizontal_excess() const { return m_hexcess; }
  int32_t vertical_excess() const { return m_vexcess; }
  bool bar_shown(CScrollBar* bar);

 protected:
  // The rectangle the layout fills: the bounds here.
  virtual IntRect layout_area() { return m_bounds; }
  void on_child_removed(IView* view) override;

 private:
  // The bars' receiver: value changes go to bar_value_changed.
  class BarListener : public IIntValueReceiver {
   public:
    explicit BarListener(CScrollable* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override;
    LONG AddRef() override { return m_owner->AddRef(); }
    LONG Release() override { return m_owner->Release(); }
    void value_changed(INode* sender, int32_t value) override;
    void value_committed(INode*, int32_t) override {}
    void range_changed(INode*, int32_t, int32_t) override {}
    void step_changed(INode*, int32_t) override {}

   private:
    CScrollable* m_owner;
  };

  // Shows a bar while its excess is above 0; true when one came or went.
  bool update_bar_visibility();
  bool show_bar(CScrollBar* bar, bool shown);
  // From the stored range and page: excesses (never below 0), bars, their
  // ranges.
  void apply_excesses();

  BarListener m_listener{this};
  CScrollBar* m_hbar = nullptr;  // one reference held
  CScrollBar* m_vbar = nullptr;  // one reference held
  IntRect m_range{0, 0, 0, 0};
  Point2i m_page{0, 0};
  int32_t m_hexcess = 0;
  int32_t m_vexcess = 0;
  IView* m_content = nullptr;
  // The content's rectangle as it was placed from, before the layout
  // took it over (offsets inside the scrollable).
  IntRect m_content_offsets{0, 0, 0, 0};
};

// ---------------------------------------------------------------------------
// CScrollContainer
// ---------------------------------------------------------------------------
class CScrollContainer : public CScrollable {
 public:
  static constexpr uint32_t kClassKey = 8912890;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CScrollContainer";

  // g_scroll_container_style as the style's local value.
  CScrollContainer();
  ~CScrollContainer() override;

  const DescriptorTable* input_table() override { return &CViewGroupBase::inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_container_style : nullptr; }
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  INode* get_style() override { return style_input_node(m_container_style); }
  // A new style may bring a new padding: the layout runs again.
  void set_input_link(uint32_t input, INode* source, uint32_t source_output) override;
  void clear_input_link(uint32_t input) override;

  // The style's background, then the children.
  void draw(CRenderContext* context) override;
  void detach_parent() override;

  // A child's capture goes unchanged to the parent, which then routes
  // straight to that child; nothing is recorded here but the view, so the
  // release can be passed when it leaves or the container does.
  void set_capture(IView* view, bool capture) override;
  IView* passed_capture() const { return m_passed_capture; }

 protected:
  // The bounds inside the style's padding.
  IntRect layout_area() override;
  void on_child_removed(IView* view) override;

 private:
  void pass_release();

  InputLink m_container_style{};
  IView* m_passed_capture = nullptr;
};

// ---------------------------------------------------------------------------
// CBorderContainer
// ---------------------------------------------------------------------------
class CBorderContainer : public CViewGroup {
 public:
  static constexpr uint32_t kClassKey = 51235123;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CBorderContainer";

  using CViewGroup::CViewGroup;

  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_border_style : nullptr; }
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }

  // The style's background, then the children.
  void draw(CRenderContext* context) override;

 private:
  InputLink m_border_style{};
};
