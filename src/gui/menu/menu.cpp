// Index
//   - construction, ports, lists and styles
//   - layout and hit test
//   - drawing
//   - the chain: current item, pop-ups, closing, sending
//   - mouse
#include "gui/menu/menu.h"

#include <algorithm>
#include <vector>

#include "gui/styles/style_draw.h"
#include "gui/view/saturate.h"
#include "node/util/log.h"
#include "render/materials/simple_materials.h"
#include "render/render_context.h"

// Shared by every menu: a press that lands inside a menu sets it, and close_chain clears it. While
// it is set, a second press on a pop-up closes the chain, and resting on the current item reopens
// that item's pop-up.
bool CMenu::s_menu_active = false;
// Shared by every menu: drag sets it and close_chain clears it. move passes it as the open flag,
// so a new current item opens its pop-up only while the button is held and dragged.
bool CMenu::s_dragging = false;

// ---------------------------------------------------------------------------
// Construction, ports, lists and styles
// ---------------------------------------------------------------------------

CMenu::CMenu() : CMenu(Point2i{0, 0}, nullptr, nullptr, nullptr) {}

// The bounds start as an empty rectangle at the origin. layout, called last, grows them to fit the
// padding and the items.
CMenu::CMenu(const Point2i& origin, IList* list, INode* style, INode* sub_style)
    : CView(IntRect{origin.x, origin.y, origin.x, origin.y}),
      m_style{nullptr, style ? style : g_menu_style, kNoOutput},
      m_sub_style{nullptr, sub_style ? sub_style : g_menu_vertical_style, kNoOutput} {
  // This takes a reference on the global item style. A style group linked to input 1 may replace
  // it later.
  set_item_style(query_style(g_menu_item_style));
  // The list must be held before layout so that layout can size its items.
  hold_list(list);
  layout();
}

// Pop-ups are taken out of the group before the references that this menu holds are dropped.
CMenu::~CMenu() {
  close_below();
  if (m_sub_menu) {
    // The back pointer is cleared first. If the group's reference keeps the pop-up alive, root()
    // and send_command then stop at the pop-up and never reach this destroyed menu.
    m_sub_menu->m_parent_menu = nullptr;
    m_sub_menu->remove_from_parent();
    m_sub_menu->Release();
    m_sub_menu = nullptr;
  }
  drop_list();
  if (m_current) m_current->Release();
  if (m_previous) m_previous->Release();
  // Passing null releases the item style's reference.
  set_item_style(nullptr);
}

// The order matches get_input_storage: 0 is the list, 1 the style and 2 the sub-menu style.
const DescriptorTable& CMenu::inputs() {
  static const DescriptorTable table(nullptr, {port_entry("list", "list", IList::iid()),
                                               port_entry("style", "style", IStyle::iid()),
                                               port_entry("sub_menu_style", "submenu_style", IStyle::iid())});
  return table;
}

const DescriptorTable& CMenu::outputs() {
  static const DescriptorTable table(nullptr,
                                     {port_entry("message", "command output", IMessageReceiver::iid())});
  return table;
}

const DescriptorTable& CMenu::attributes() {
  static const DescriptorTable table(
      &CView::attributes(),
      {HALVREN_ATTRIBUTE(CMenu, m_popup_behaviour, "popup_behaviour", "popup behaviour", type_code::kBool)});
  return table;
}

HRESULT CMenu::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // A request for the list port type gets this menu's listener interface rather than the view.
  if (is_equal_guid(riid, IList::port_type_id())) {
    *out = static_cast<IListListener*>(this);
    return S_OK;
  }
  return CView::QueryInterface(riid, out);
}

InputLink* CMenu::get_input_storage(uint32_t input) {
  switch (input) {
    case 0:
      return &m_list;
    case 1:
      return &m_style;
    case 2:
      return &m_sub_style;
    default:
      return nullptr;
  }
}

void* CMenu::get_input_data(uint32_t input) {
  // A linked list reads input 0's data as the listener to notify. The other inputs hand out their
  // InputLink.
  if (input == 0) return static_cast<IListListener*>(this);
  return get_input_storage(input);
}

void CMenu::set_input_link(uint32_t input, INode* source, uint32_t source_output) {
  if (input == 0) {
    // The linked source records this menu's listener itself.
    drop_list();
    // The new link has no local value, so a list set earlier by hold_list is no longer read from
    // it.
    m_list = InputLink{source, nullptr, source_output};
  } else if (input == 1) {
    m_style = InputLink{source, nullptr, source_output};
    // A style group's first child, when it is a style, draws the items.
    if (INode* node = style_input_node(m_style)) {
      void* group = nullptr;
      if (node->QueryInterface(INodeGroup::iid(), &group) == S_OK && group) {
        auto* children = static_cast<INodeGroup*>(group);
        if (children->get_child_count() > 0)
          if (IStyle* child = query_style(children->get_child(0))) set_item_style(child);
      }
    }
  } else if (input == 2) {
    m_sub_style = InputLink{source, nullptr, source_output};
  } else {
    // An unknown input changes nothing, so no relayout is done.
    return;
  }
  // The list and both styles feed item sizes, so the bounds are computed again.
  relayout();
}

void CMenu::clear_input_link(uint32_t input) {
  // For input 0 the held list is released and unregistered before the link is cleared.
  if (input == 0) drop_list();
  if (InputLink* link = get_input_storage(input)) *link = InputLink{};
  relayout();
}

void CMenu::connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) {
  PortHandle port = input_port(consumer, consumer_input);
  const AttributeDescriptor* record = port ? port->get_descriptor() : nullptr;
  // send_command casts each record's consumer_data to IMessageReceiver, so any other input type is
  // refused and logged.
  if (!record || !is_equal_guid(record->type, IMessageReceiver::iid())) {
    log_line() << "A menu's commands go only to inputs of type IMessageReceiver; input " << consumer_input << " of "
               << (consumer ? consumer->get_class_name() : "(null)") << " is not one.";
    return;
  }
  CTableNode::connect_output(output, consumer, consumer_input);
}

void* CMenu::get_output(uint32_t output) {
  OutputLinkArray* links = get_output_links(output);
  // Only the first record's data is returned. With no record, null is returned.
  return links && !links->empty() ? links->front().consumer_data : nullptr;
}

void CMenu::add_message_listener(IMessageReceiver* receiver) {
  if (!receiver) return;
  // No node stands behind a receiver: disconnecting never treats it as one.
  if (OutputLinkArray* links = get_output_links(0)) links->push_back(OutputLink{nullptr, 0, receiver});
}

// drop_list runs first, so at most one list is held and listened to at any time.
void CMenu::hold_list(IList* list) {
  drop_list();
  m_list = InputLink{nullptr, list, kNoOutput};
  m_held_list = list;
  if (list) {
    list->AddRef();
    list->add_listener(this);
  }
}

void CMenu::drop_list() {
  IList* held = m_held_list;
  m_held_list = nullptr;
  // The local value is cleared only if it is the list being dropped. A node link's local value is
  // left alone.
  if (m_list.local == held) m_list.local = nullptr;
  if (held) {
    held->remove_listener(this);
    held->Release();
  }
}

void CMenu::set_list(IList* list) {
  // The list is held again if it differs from the held one, or if a node link is set, so the local
  // list takes over from the link. The same list with no link is only laid out again.
  if (list != m_held_list || m_list.source) hold_list(list);
  relayout();
}

void CMenu::set_item_style(IStyle* style) {
  if (style == m_item_style) return;
  // The new reference is taken before the old one is released.
  if (style) style->AddRef();
  if (m_item_style) m_item_style->Release();
  m_item_style = style;
}

// With no item style, the menu's own style draws the items and supplies their margins and padding.
IStyle* CMenu::item_style() { return m_item_style ? m_item_style : menu_style(); }

bool CMenu::vertical() {
  IStyle* style = menu_style();
  return style && style->is_vertical() != 0;
}

void CMenu::set_parent(INode* parent) {
  // A null parent means the menu is leaving. Its pop-ups close first, and nothing is sent.
  if (!parent) close_below();
  CView::set_parent(parent);
}

void CMenu::detach_parent() {
  close_below();
  CView::detach_parent();
}

// ---------------------------------------------------------------------------
// Layout and hit test
// ---------------------------------------------------------------------------

// {width, height} of one item. Separators are 8 wide in a row, 4 high in a
// column.
Point2i CMenu::item_size(IListIterator* it) {
  // The padding comes from the item style, but the font comes from the menu style. The height is
  // the larger of the line height and the glyph height. For example, padding 2+2, text 30 wide and
  // a glyph 16 wide give a width of 50.
  IStyle* items = item_style();
  const IntRect& ip = padding_of(items);
  IStyle* style = menu_style();
  IFont* font = style ? style->get_font() : nullptr;
  const char* text = it->get_text();
  const bool has_text = text && *text;
  // The item style's padding comes from documents: the sums are wide.
  int64_t width = int64_t{ip.left} + ip.right + (font && has_text ? font_text_width(font, text, -1) : 0);
  int32_t content_height = font && has_text ? font_line_height(font) : 0;
  if (IGlyphIterator* glyph = glyph_of(it)) {
    width += glyph->get_glyph()->get_width();
    content_height = std::max(content_height, glyph->get_glyph()->get_height());
    glyph->Release();
  }
  int64_t height = int64_t{ip.top} + ip.bottom + content_height;
  // A separator replaces only the length along the menu's direction. Its other size still comes
  // from the padding and the content.
  if (it->get_attrib() & kSeparator) {
    if (vertical())
      height = 4;
    else
      width = 8;
  }
  return Point2i{saturate_int32(width), saturate_int32(height)};
}

// A negative index, or no list, gives null. The caller owns the returned iterator, and set_current
// takes it over.
IListIterator* CMenu::iterator_at(int64_t index) {
  IList* l = list();
  if (!l || index < 0) return nullptr;
  IListIterator* it = nullptr;
  l->iterator_at(&it, static_cast<uint32_t>(index));
  return it;
}

void CMenu::layout() {
  const IntRect& m = margin_of(item_style());
  const IntRect& p = padding_of(menu_style());
  const bool column = vertical();
  // In a column, the heights add up and the width is the widest item. In a row it is the other way
  // round. For example, two 20-high items in a column with margins top 2 and bottom 3 give h = 25
  // + 25 = 50.
  int64_t w = 0;
  int64_t h = 0;
  // The item area starts inside the menu padding and the first item's margin.
  const int32_t ox = saturate_int32(int64_t{m_bounds.left} + p.left + m.left);
  const int32_t oy = saturate_int32(int64_t{m_bounds.top} + p.top + m.top);
  if (IList* l = list()) {
    IListIterator* it = nullptr;
    IListIterator* end = nullptr;
    l->begin(&it);
    l->end(&end);
    if (it && end) {
      for (; it->not_equal(end); it->next()) {
        const Point2i size = item_size(it);
        if (column) {
          h += int64_t{size.y} + m.bottom + m.top;
          w = std::max<int64_t>(w, int64_t{size.x} + m.right);
        } else {
          w += int64_t{size.x} + m.right + m.left;
          h = std::max<int64_t>(h, int64_t{size.y} + m.bottom);
        }
      }
    }
    if (it) it->Release();
    if (end) end->Release();
  }
  // The content size is kept between 0 and 1 << 24 (16777216) before it is added to the origin.
  const int32_t width = static_cast<int32_t>(std::clamp<int64_t>(w, 0, 1 << 24));
  const int32_t height = static_cast<int32_t>(std::clamp<int64_t>(h, 0, 1 << 24));
  m_item_area = IntRect{ox, oy, saturate_int32(int64_t{ox} + width), saturate_int32(int64_t{oy} + height)};
  const IntRect r = m_bounds;
  // Only the right and bottom edges change here, so the override's shift of the item area is zero.
  set_bounds(IntRect{r.left, r.top, saturate_int32(int64_t{r.left} + p.left + p.right + width),
                     saturate_int32(int64_t{r.top} + p.top + p.bottom + height)},
             true);
}

// The old corner is kept so the item area can follow a move. A pop-up laid out at (0, 0) and moved
// to (120, 40) has its item area shifted by (120, 40).
void CMenu::set_bounds(const IntRect& rect, bool notify) {
  const int32_t left = m_bounds.left;
  const int32_t top = m_bounds.top;
  CView::set_bounds(rect, notify);
  m_item_area = offset_rect(m_item_area, int64_t{m_bounds.left} - left, int64_t{m_bounds.top} - top);
}

void CMenu::relayout() {
  layout();
  CView::invalidate(0);
}

// The sizes of the items before index are added up, margins included, as layout does. The loop
// also stops at the list's count, so an index past the end gives the position just after the last
// item.
Point2i CMenu::item_position(uint32_t index) {
  const IntRect& m = margin_of(item_style());
  const IntRect& p = padding_of(menu_style());
  const bool column = vertical();
  int64_t x = int64_t{p.left} + m.left;
  int64_t y = int64_t{p.top} + m.top;
  IList* l = list();
  IListIterator* it = nullptr;
  if (l) l->begin(&it);
  for (uint32_t i = 0; it && i < index && i < l->get_count(); ++i, it->next()) {
    const Point2i size = item_size(it);
    if (column)
      y += int64_t{size.y} + m.bottom + m.top;
    else
      x += int64_t{size.x} + m.right + m.left;
  }
  if (it) it->Release();
  return Point2i{saturate_int32(x), saturate_int32(y)};
}

// Margins are not counted; a point on the boundary belongs to the left (or
// upper) item. Past the last item: no item.
int64_t CMenu::hit_test(const Point2i& point) {
  const IntRect& p = padding_of(menu_style());
  const bool column = vertical();
  // The distance is measured from the padding edge along the menu's direction. A point before the
  // padding gives a negative target, which hits the first item.
  const int64_t target =
      column ? int64_t{point.y} - m_bounds.top - p.top : int64_t{point.x} - m_bounds.left - p.left;
  IList* l = list();
  if (!l) return -1;
  IListIterator* it = nullptr;
  IListIterator* end = nullptr;
  l->begin(&it);
  l->end(&end);
  int64_t found = -1;
  int64_t sum = 0;
  if (it && end) {
    for (; it->not_equal(end); it->next()) {
      const Point2i size = item_size(it);
      sum += column ? size.y : size.x;
      // Take a row with items 40 and 30 wide, padding left 5 and bounds left 100. x = 145 gives a
      // target of 40, which is at most 40, so item 0. x = 146 gives 41, so item 1. Past 70 no item
      // is found.
      if (target <= sum) {
        found = it->get_index();
        break;
      }
    }
  }
  if (it) it->Release();
  if (end) end->Release();
  return found;
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

void CMenu::draw(CRenderContext* context) {
  IStyle* style = menu_style();
  // The menu background covers the whole bounds before any item is drawn.
  if (style)
    if (IGlyph* background = style->get_background()) background->draw_int_rect(context, m_bounds);
  IList* l = list();
  if (!l) return;
  const IntRect& p = padding_of(style);
  const IntRect inner = inset_rect(m_bounds, p);
  IStyle* items = item_style();
  const IntRect& m = margin_of(items);
  const IntRect& ip = padding_of(items);
  IFont* font = items ? items->get_font() : nullptr;
  const bool column = vertical();
  const int64_t current = current_index();
  IListIterator* it = nullptr;
  IListIterator* end = nullptr;
  l->begin(&it);
  l->end(&end);
  // Items are stepped along in 64 bits: margins and sizes may be any
  // 32-bit values.
  int64_t left = inner.left;
  int64_t top = inner.top;
  if (it && end) {
    for (; it->not_equal(end); it->next()) {
      const Point2i size = item_size(it);
      IntRect cell;
      if (column) {
        top += m.top;
        // In a column each cell spans the full inner width. In a row each cell spans the full
        // inner height, starting below the item's top margin.
        cell = IntRect{inner.left, saturate_int32(top), inner.right, saturate_int32(top + size.y)};
        top += int64_t{size.y} + m.bottom;
      } else {
        left += m.left;
        cell = IntRect{saturate_int32(left), saturate_int32(int64_t{inner.top} + m.top),
                       saturate_int32(left + size.x), inner.bottom};
        left += int64_t{size.x} + m.right;
      }
      // Without an item style, the positions still advance but nothing is drawn.
      if (!items) continue;
      if (IGlyph* background = items->get_background()) background->draw_int_rect(context, cell);
      const ColourARGB* colour = items->get_text_colour();
      // The select bar is drawn over the item background and under the text. It also switches the
      // text to the selected colour.
      if (int64_t{it->get_index()} == current) {
        if (IGlyph* bar = items->get_select_bar()) bar->draw_int_rect(context, cell);
        colour = items->get_selected_text_colour();
      }
      if (!(it->get_attrib() & kSeparator)) {
        const IntRect body = inset_rect(cell, ip);
        // Content is centred vertically. For example, a 20-high body and a 16-high glyph put the
        // glyph 10 - 8 = 2 below body.top.
        const int64_t half = (int64_t{body.bottom} - body.top) / 2;
        int64_t text_x = body.left;
        if (IGlyphIterator* glyph = glyph_of(it)) {
          IGlyph* g = glyph->get_glyph();
          const int32_t gw = g->get_width();
          const int32_t gh = g->get_height();
          const float x = static_cast<float>(body.left) + 0.5f;
          const float y = static_cast<float>(saturate_int32(body.top + half - gh / 2)) + 0.5f;
          g->draw_rect(context, FloatRect{x, y, x + static_cast<float>(gw), y + static_cast<float>(gh)});
          // The text starts 4 pixels after the glyph.
          text_x += int64_t{gw} + 4;
          glyph->Release();
        }
        if (font) {
          // The disabled colour wins over the selected colour.
          if (it->get_attrib() & kDisabled) colour = items->get_disabled_text_colour();
          const int64_t text_y = body.top + half - font_line_height(font) / 2;
          font->draw_text(context, Point2i{saturate_int32(text_x), saturate_int32(text_y)}, packed(colour),
                          it->get_text(), -1, 0);
        }
      }
      // The overlay is drawn last, over the whole cell.
      if (IGlyph* overlay = items->get_overlay()) overlay->draw_int_rect(context, cell);
    }
  }
  if (it) it->Release();
  if (end) end->Release();
}

// ---------------------------------------------------------------------------
// The chain
// ---------------------------------------------------------------------------

int64_t CMenu::current_index() const { return m_current ? int64_t{m_current->get_index()} : -1; }

CMenu* CMenu::root() {
  CMenu* menu = this;
  while (menu->m_parent_menu) menu = menu->m_parent_menu;
  return menu;
}

void CMenu::set_current(IListIterator* it, bool open) {
  // An iterator equal to the current one is released and nothing else happens, so the open flag is
  // ignored and the pop-up is not reopened.
  if (it == m_current || (it && m_current && it->equal(m_current))) {
    if (it && it != m_current) it->Release();
    return;
  }
  // The old item's pop-ups close without sending. The previous iterator is released, and the
  // current one becomes the previous one.
  if (m_current) close_below();
  if (m_previous) m_previous->Release();
  m_previous = m_current;
  m_current = it;
  CView::invalidate(0);
  if (open) open_popup();
}

void CMenu::open_popup() {
  if (!m_current) return;
  IList* sub = m_current->get_sub_list();
  if (!sub) return;
  // The pop-up is made once, and its sub-style serves as both of its styles, so deeper pop-ups
  // look the same. Later openings only swap its list.
  if (!m_sub_menu) {
    INode* sub_style = style_input_node(m_sub_style);
    m_sub_menu = new CMenu(Point2i{0, 0}, sub, sub_style, sub_style);
    m_sub_menu->AddRef();
    m_sub_menu->m_popup_behaviour = true;
    m_sub_menu->m_parent_menu = this;
  } else {
    m_sub_menu->set_list(sub);
  }
  // A pop-up that is already open, or a menu outside any group, gets no placement.
  if (m_sub_menu->is_attached() || !m_parent) return;
  const Point2i item = item_position(static_cast<uint32_t>(m_current->get_index()));
  // In a column the pop-up opens to the right of the menu, level with the item. In a row it opens
  // below the item's left edge.
  const Point2i at = vertical() ? Point2i{m_bounds.right, saturate_int32(int64_t{m_bounds.top} + item.y)}
                                : Point2i{saturate_int32(int64_t{m_bounds.left} + item.x), m_bounds.bottom};
  void* group = nullptr;
  if (m_parent->QueryInterface(INodeGroup::iid(), &group) != S_OK || !group) return;
  // The group places a new child by its anchors, relative to itself: add
  // first, then put the pop-up where it belongs on the screen.
  if (static_cast<INodeGroup*>(group)->add_child(m_sub_menu) != S_OK) return;
  m_sub_menu->move_to(at, true);
  // The pop-up is moved to order 1 among the container's children.
  if (m_sub_menu->get_parent_container()) m_sub_menu->get_parent_container()->reorder_child(m_sub_menu, 1, 0);
}

void CMenu::close_below() {
  CMenu* sub = m_sub_menu;
  if (!sub || !sub->is_attached()) return;
  // Closing goes deepest first. Each pop-up's current item moves to previous without a command
  // being sent.
  sub->close_below();
  if (sub->m_current) {
    if (sub->m_previous) sub->m_previous->Release();
    sub->m_previous = sub->m_current;
    sub->m_current = nullptr;
  }
  // This menu's reference keeps the pop-up for the next opening.
  sub->remove_from_parent();
}

void CMenu::send_command(uint32_t command) {
  // The walk climbs through the parent menus, so a pop-up's command also reaches the bar's
  // receivers, each with its own menu as the sender.
  for (CMenu* menu = this; menu; menu = menu->m_parent_menu) {
    OutputLinkArray* links = menu->get_output_links(0);
    if (!links) continue;
    // The receivers are copied first, so a receiver that changes this output's links does not
    // disturb the loop.
    std::vector<IMessageReceiver*> receivers;
    for (const OutputLink& record : *links)
      if (record.consumer_data) receivers.push_back(static_cast<IMessageReceiver*>(record.consumer_data));
    for (IMessageReceiver* receiver : receivers) receiver->on_message(menu, command);
  }
}

void CMenu::close_chain() {
  // This menu is held, so it stays alive while receivers run and pop-ups leave the group.
  ViewRef hold(static_cast<IView*>(this));
  std::vector<CMenu*> chain;
  // The open pop-ups are collected first, then walked in reverse, so the deepest one sends first.
  // Each pop-up with a current item sends that item's context attribute as the command.
  for (CMenu* menu = m_sub_menu; menu && menu->is_attached(); menu = menu->m_sub_menu) chain.push_back(menu);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    CMenu* menu = *it;
    if (menu->m_current) {
      menu->send_command(static_cast<uint32_t>(menu->m_current->get_context_attrib()));
      if (menu->m_previous) menu->m_previous->Release();
      menu->m_previous = menu->m_current;
      menu->m_current = nullptr;
    }
    menu->remove_from_parent();
  }
  s_menu_active = false;
  release_mouse();
  s_dragging = false;
  // The root's own current item is cleared but never sent.
  if (m_current) {
    if (m_previous) m_previous->Release();
    m_previous = m_current;
    m_current = nullptr;
  }
  CView::invalidate(0);
}

CMenu* CMenu::menu_under(const Point2i& point) {
  // The walk starts at this menu even if it is detached, then goes down through open pop-ups,
  // stopping at the first closed one.
  for (CMenu* menu = this; menu; menu = menu->m_sub_menu) {
    if (menu != this && !menu->is_attached()) break;
    if (rect_contains(menu->m_bounds, point)) return menu;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Mouse
// ---------------------------------------------------------------------------

void CMenu::button_down(IMouseState* state) {
  const Point2i p = *state->get_position();
  CMenu* top = root();
  CMenu* under = top->menu_under(p);
  // A press outside every open menu closes the chain, which sends the pop-ups' current items.
  if (!under) {
    top->close_chain();
    return;
  }
  under->capture_mouse();
  // The press is passed to the menu under the pointer, which has just captured the mouse.
  if (under != this) {
    under->button_down(state);
    return;
  }
  // A second press on an open pop-up closes the chain and sends its items.
  if (s_menu_active && m_popup_behaviour) {
    top->close_chain();
    return;
  }
  s_menu_active = true;
  const int64_t index = hit_test(p);
  // A press in the padding past the last item chooses nothing.
  if (index < 0) {
    set_current(nullptr, false);
    return;
  }
  // If the item is already current, set_current returns early without opening, so a closed pop-up
  // has to be reopened here.
  const bool was_current = index == current_index();
  set_current(iterator_at(index), true);
  if (was_current) open_popup();
}

void CMenu::move(IMouseState* state) {
  const Point2i p = *state->get_position();
  // Outside this menu, the move goes to whichever open menu lies under the pointer, if any.
  if (!rect_contains(m_bounds, p)) {
    if (CMenu* under = root()->menu_under(p)) {
      under->capture_mouse();
      under->move(state);
    }
    return;
  }
  // Hits are looked for only in the item area. The padding around the items is ignored.
  if (!rect_contains(m_item_area, p)) return;
  const int64_t index = hit_test(p);
  if (index < 0) return;
  // A new item opens its pop-up only while dragging. Resting on the current item reopens its
  // pop-up once a menu is active, or always in a pop-up.
  if (index != current_index())
    set_current(iterator_at(index), s_dragging);
  else if (s_menu_active || m_popup_behaviour)
    open_popup();
}

void CMenu::button_up(IMouseState* state) {
  const Point2i p = *state->get_position();
  CMenu* top = root();
  // A menu bar stays open after a click on it.
  if (!m_popup_behaviour && top->menu_under(p)) return;
  top->close_chain();
}

// The flag only records that a drag happened. close_chain clears it.
void CMenu::drag(IMouseState*) { s_dragging = true; }
