// CRollDown: a vertical stack of collapsible sections. Each section has a
// header strip drawn by the roll-down (a background glyph, a caption and
// three small buttons at its right end) and, below it when expanded, the
// section's child view. Button 2 toggles the section, button 1 removes its
// child, button 3 does nothing of its own. The roll-down is scrollable
// content: it answers IScrollClient and reports its range and page to an
// IScrollHost parent (a scroll container), which then scrolls it.
//
//   auto* roll = new CRollDown(&default_roll_down_style(), IntRect{0, 0, 200, 300});
//   group->add_child(roll);
//   roll->add_section(list_view, "Objects");   // the caption is copied
//
// Sections are kept in a list of records beside the group's children, in
// the same order (child 0 is the top section); the group holds one
// reference per child, as every group does. A widget's own parts (an open
// drop box's pop-up) are no sections: they are drawn after the sections,
// in front, hit before them, and cover the headers under them.
//
// Index
//   - RollDownStyle and the default record
//   - CRollDown
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "gui/scroll_interfaces.h"
#include "gui/view/view_group.h"

class IFont;
class IGlyph;

// How the headers look; shared, never owned by a roll-down.
struct RollDownStyle {
  // Glyph pictures indexed by state: 0 normal, 1 hovered, 2 pressed.
  static constexpr int kStates = 3;

  IGlyph* header = nullptr;
  IFont* font = nullptr;
  IntRect caption_insets{5, 2, 5, 2};
  uint32_t caption_colour = 0xFF222222;
  int32_t button_gap = 3;
  int32_t button_top_offset = 3;
  int32_t right_margin = 4;
  uint32_t unread = 0;
  IGlyph* const* buttons[3] = {nullptr, nullptr, nullptr};
  int32_t header_height = 27;
  IGlyph* fill = nullptr;
};

// The skin's record: the roll-down frame as header and fill, the default
// font, the icon sets 0-2, 3-5 and 6-8 as buttons 1 to 3. Built on first
// use and never destroyed.
const RollDownStyle& default_roll_down_style();

// One section: the child, its caption, whether it is shown, and its band
// (header top to section bottom) from the last layout.
struct RollDownChild {
  IView* view = nullptr;
  std::string caption;
  uint8_t expanded = 1;
  int32_t band_top = 0;
  int32_t band_bottom = 0;
};

// ---------------------------------------------------------------------------
// CRollDown
// ---------------------------------------------------------------------------
class CRollDown : public CViewGroupBase, public IScrollClient {
 public:
  static constexpr uint32_t kClassKey = 8912518;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CRollDown";

  // The registry's creator gives the default record.
  CRollDown() : CRollDown(&default_roll_down_style()) {}
  explicit CRollDown(const RollDownStyle* style, const IntRect& bounds = IntRect{0, 0, 100, 100});

  // The group's answers, then 122: the scroll client.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  // No input ports: the look comes from the record, not a style.
  const DescriptorTable* input_table() override;
  InputLink* get_input_storage(uint32_t) override { return nullptr; }

  // INode: the group's parent, then the host (the parent's IScrollHost) is
  // told the position, page and range.
  void set_parent(INode* parent) override;

  // IView
  void draw(CRenderContext* context) override;
  // The group's resizing, the layout, the button columns; the host hears
  // a new page size.
  void set_bounds(const IntRect& rect, bool notify) override;
  void detach_parent() override;
  void end_redraw(CRenderContext*) override {}
  void request_redraw(const IntRect& rect, bool notify, uint32_t tag) override;
  void request_redraw_region(const RectRegion& region, bool notify, uint32_t tag) override;

  // IViewContainer
  bool request_child_redraw(IView* child, const RectRegion& region) override;
  bool request_child_redraw_clipped(IView* child, const IntRect& rect) override;
  void child_bounds_changed(IView*, const IntRect&) override {}
  // The four orders on the sections, then the layout and a redraw.
  void reorder_child(IView* child, uint32_t order, uint32_t tag) override;

  // IMouseHandler
  void move(IMouseState* state) override;
  void leave(IMouseState* state) override;
  void button_down(IMouseState* state) override;
  void button_up(IMouseState* state) override;

  // INodeGroup: a view becomes a section with an empty caption and is
  // registered with the document; removal drops its section.
  HRESULT add_child(INode* node) override;
  void remove_child(INode* node) override;
  using CViewGroupBase::remove_child;
  uint32_t get_child_count() override { return static_cast<uint32_t>(m_sections.size()); }
  INode* get_child(uint32_t index) override;

  // Appends an expanded section (caption copied; null reads as empty).
  // Not registered with any document. E_INVALIDARG for a null view, the
  // roll-down itself or a view already held.
  HRESULT add_section(IView* view, const char* caption);
  // Shows or hides section i's child; a change lays out and redraws.
  void set_expanded(size_t index, bool expanded);

  // IScrollClient
  Point2i get_scroll_position() override { return m_scroll; }
  IntRect get_scroll_range() override { return m_range; }
  Point2i get_page_size() override;
  IntRect get_content_size() override { return m_range; }
  void set_scroll_position(void* caller, const Point2i& point) override;

  // Band tops and bottoms, child rectangles and the total from the sections
  // in order. A changed total holds the position to [0, total - page
  // height] (a position set by the host is left alone otherwise); the host
  // hears the moved position and the new range.
  void layout();

  const std::deque<RollDownChild>& sections() const { return m_sections; }
  int hovered_section() const { return m_hovered_section; }
  uint32_t hovered_button() const { return m_hovered_button; }
  // Left and right of button k (1-3) from the last set_bounds.
  int32_t button_left(int k) const { return m_columns[2 * (k - 1)]; }
  int32_t button_right(int k) const { return m_columns[2 * (k - 1) + 1]; }
  IScrollHost* host() const { return m_host; }
  // Whether a mouse button is held over a roll-down header (one flag for
  // the whole process).
  static bool pressed();

 private:
  int find_section(IView* view) const;
  // The layout's placing pass; returns the total height.
  int64_t place_sections();
  // Holds the vertical position to the range less the page; true when it
  // moved (the sections are placed again).
  bool clamp_scroll();
  // The first expanded section whose child contains the point: a collapsed
  // child keeps its last rectangle but is not shown.
  IView* hover_child_at(const Point2i& point) override;
  // The first section whose band ends below y; -1 when none.
  int section_under(int32_t y) const;
  void compute_columns();
  void draw_header(CRenderContext* context, const RollDownChild& section, int index, const IntRect& r);
  void redraw_strip(int index);
  void track_header_hover(const Point2i& p);
  void redraw_all();

  const RollDownStyle* m_look;
  std::deque<RollDownChild> m_sections;
  int32_t m_columns[6] = {0, 0, 0, 0, 0, 0};
  int m_hovered_section = -1;
  uint32_t m_hovered_button = 0;
  Point2i m_scroll{0, 0};
  IntRect m_range{0, 0, 0, 0};
  IScrollHost* m_host = nullptr;
};
