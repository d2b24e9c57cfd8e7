// Index
//   - g_tool_bar_look
//   - construction, ports, list and grid
//   - cells
//   - activation and messages
//   - mouse
//   - drawing
#include "gui/widgets/tool_bar.h"

#include <algorithm>

#include "gui/skin.h"
#include "gui/view/saturate.h"
#include "gui/widgets/command_links.h"
#include "node/ports.h"
#include "render/render_context.h"

namespace {

// Built once by tool_bar_look. States 0 to 3 take their backgrounds from the skin, with states 1
// and 3 sharing button_down.
ToolBarLook* build_tool_bar_look() {
  auto* look = new ToolBarLook();
  GuiSkin& skin = gui_skin();
  look->backgrounds[0] = skin.menu;
  look->backgrounds[1] = skin.button_down;
  look->backgrounds[2] = skin.button_hover;
  look->backgrounds[3] = skin.button_down;
  look->font = get_default_font();
  // Each state moves the item's image index on by the state number, so image 6 in state 2 draws
  // glyph 8.
  for (uint32_t state = 0; state < 4; ++state) look->image_offsets[state] = state;
  look->even_shift = Point2i{0, 0};
  // Odd states draw the icon 2 pixels right and down; draw picks the shift by state & 1.
  look->odd_shift = Point2i{2, 2};
  look->icon_position = Point2i{20, 20};
  return look;
}

// Releases the iterator and nulls the pointer, so a second call does nothing.
void release_iterator(IListIterator*& it) {
  if (it) it->Release();
  it = nullptr;
}

}  // namespace

const ToolBarLook& tool_bar_look() {
  // Reachable for the process's life, like the skin it points into.
  static const ToolBarLook* const look = build_tool_bar_look();
  return *look;
}

// ---------------------------------------------------------------------------
// Construction, ports, list and grid
// ---------------------------------------------------------------------------

CToolBar::CToolBar() : m_look(&g_tool_bar_look) { m_selection.add_listener(this); }

CToolBar::~CToolBar() {
  m_selection.remove_listener(this);
  // Releases the iterators held for the radio item and the pushed item.
  forget_items();
  // A source linked to the embedded selection forgets it before it goes.
  if (const InputLink* link = m_selection.get_input_storage(0); link && link->source) disconnect_node(&m_selection);
}

const DescriptorTable& CToolBar::outputs() {
  static const DescriptorTable table(nullptr,
                                     {port_entry("message", "command output", IMessageReceiver::iid())});
  return table;
}

HRESULT CToolBar::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // Asked for the list port type, the bar answers with its IListListener side.
  if (is_equal_guid(riid, IList::port_type_id())) {
    *out = static_cast<IListListener*>(this);
    return S_OK;
  }
  return CView::QueryInterface(riid, out);
}

void CToolBar::connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) {
  // Linked only when takes_commands returns true for this consumer and input.
  if (takes_commands("A tool bar", consumer, consumer_input)) CTableNode::connect_output(output, consumer, consumer_input);
}

void* CToolBar::get_output(uint32_t output) { return first_command_receiver(get_output_links(output)); }

void CToolBar::add_message_listener(IMessageReceiver* receiver) {
  add_command_receiver(get_output_links(0), receiver);
}

void CToolBar::set_grid(uint32_t columns, uint32_t rows, int32_t cell_width, int32_t cell_height,
                        int32_t icon_width, int32_t icon_height) {
  // Negative sizes become 0; column and row counts are kept as given. The hover is reset because
  // cell numbers can change.
  m_columns = columns;
  m_rows = rows;
  m_cell_width = std::max(cell_width, 0);
  m_cell_height = std::max(cell_height, 0);
  m_icon_width = std::max(icon_width, 0);
  m_icon_height = std::max(icon_height, 0);
  m_hovered_cell = kNoCell;
  CView::invalidate(0);
}

void CToolBar::forget_items() {
  release_iterator(m_radio_item);
  release_iterator(m_pushed_item);
}

void CToolBar::set_list(IList* list) {
  // The remembered items belong to the old list.
  forget_items();
  m_selection.set_local_list(list);
}

// ---------------------------------------------------------------------------
// Cells
// ---------------------------------------------------------------------------

uint32_t CToolBar::cell_at(const Point2i& point) const {
  // Zero-size cells make every point miss.
  if (m_cell_width <= 0 || m_cell_height <= 0) return kNoCell;
  // Offsets from the bar's top-left are taken in 64 bits so far-off points cannot overflow.
  const int64_t dx = int64_t{point.x} - m_bounds.left;
  const int64_t dy = int64_t{point.y} - m_bounds.top;
  if (dx < 0 || dy < 0) return kNoCell;
  const int64_t column = dx / m_cell_width;
  const int64_t row = dy / m_cell_height;
  if (column >= int64_t{m_columns} || row >= int64_t{m_rows}) return kNoCell;
  // Cells are numbered row by row. With 4 columns and 40x40 cells, the point (90, 50) from the
  // top-left is column 2, row 1, which is cell 6.
  const int64_t index = row * int64_t{m_columns} + column;
  // An index that reaches kNoCell reports no cell, so the marker is never taken for a real cell.
  return index < int64_t{kNoCell} ? static_cast<uint32_t>(index) : kNoCell;
}

IntRect CToolBar::cell_rect(uint32_t index) const {
  // At least one column, so the division stays defined when the grid has none.
  const int64_t columns = std::max<int64_t>(m_columns, 1);
  const int64_t x = int64_t{m_bounds.left} + (index % columns) * m_cell_width;
  const int64_t y = int64_t{m_bounds.top} + (index / columns) * m_cell_height;
  return IntRect{saturate_int32(x), saturate_int32(y), saturate_int32(x + m_cell_width), saturate_int32(y + m_cell_height)};
}

// ---------------------------------------------------------------------------
// Activation and messages
// ---------------------------------------------------------------------------

bool CToolBar::activate(uint32_t index) {
  IListIterator* it = nullptr;
  m_selection.iterator_at(&it, index);
  if (!it) return false;
  // A radio item deselects the previous radio item, becomes the only selection and is remembered;
  // its iterator's reference moves into m_radio_item.
  if (it->get_attrib() & kRadio) {
    if (m_radio_item) m_selection.deselect(m_radio_item->get_index());
    m_selection.select_single(index);
    send_message();
    release_iterator(m_radio_item);
    m_radio_item = it;
  } else {
    // Other items flip their selected state and send their command.
    m_selection.set_selected(index, !m_selection.is_selected_at(index));
    send_message();
    // A toggle item's iterator is released at once; any other item's is kept in m_pushed_item.
    if (it->get_attrib() & kToggle) {
      it->Release();
    } else {
      release_iterator(m_pushed_item);
      m_pushed_item = it;
    }
  }
  return true;
}

void CToolBar::send_message() {
  IListIterator* it = nullptr;
  // The command is the context attribute of the item at the selection's anchor, cut to 32 bits.
  m_selection.iterator_at(&it, m_selection.get_anchor());
  if (!it) return;
  const auto command = static_cast<uint32_t>(it->get_context_attrib());
  it->Release();
  send_command(get_output_links(0), this, command);
}

// ---------------------------------------------------------------------------
// Mouse
// ---------------------------------------------------------------------------

void CToolBar::track_pointer(IMouseState* state) {
  // A null state counts as outside every cell; the bar redraws only when the hovered cell changes.
  const uint32_t cell = state ? cell_at(*state->get_position()) : kNoCell;
  if (cell == m_hovered_cell) return;
  m_hovered_cell = cell;
  CView::invalidate(0);
}

void CToolBar::move(IMouseState* state) { track_pointer(state); }

void CToolBar::enter(IMouseState* state) {
  CView::enter(state);
  track_pointer(state);
}

void CToolBar::leave(IMouseState* state) {
  CView::leave(state);
  if (m_hovered_cell == kNoCell) return;
  m_hovered_cell = kNoCell;
  CView::invalidate(0);
}

void CToolBar::button_down(IMouseState*) {
  // Acts on the cell last tracked by move or enter; it redraws only when activation found an item.
  if (activate(m_hovered_cell)) CView::invalidate(0);
}

// The selection is told a choice was made when the button comes up.
void CToolBar::button_up(IMouseState*) { m_selection.notify_choice_made(); }

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

void CToolBar::draw(CRenderContext* context) {
  // Nothing is drawn for an empty list or an empty grid.
  if (m_selection.get_count() == 0 || m_columns == 0 || m_rows == 0) return;
  const ToolBarLook& look = *m_look;
  // A list without glyphs shows the backgrounds only.
  IGlyphCollection* glyphs = m_selection.get_glyphs();
  IListIterator* it = nullptr;
  IListIterator* end = nullptr;
  m_selection.begin(&it);
  m_selection.end(&end);
  if (it && end) {
    uint32_t index = 0;
    // Walks the list and the grid together and stops at whichever ends first, so items beyond rows
    // x columns are not drawn.
    for (uint32_t row = 0; row < m_rows && it->not_equal(end); ++row) {
      for (uint32_t column = 0; column < m_columns && it->not_equal(end); ++column, ++index, it->next()) {
        const IntRect cell = cell_rect(index);
        // Selected wins over hovered, and hover applies only to the cell under the pointer.
        uint32_t state = kPlain;
        if (it->is_selected())
          state = kSelected;
        else if (index == m_hovered_cell)
          state = kHovered;
        if (IGlyph* background = look.backgrounds[state]) background->draw_int_rect(context, cell);
        if (!glyphs) continue;
        const Point2i& shift = (state & 1) ? look.odd_shift : look.even_shift;
        // The icon sits at icon_position inside the cell plus the state's shift, so a cell left of
        // 100 with position 20 and odd shift 2 gives x 122; its size is the icon size from
        // set_grid.
        const int64_t x = int64_t{cell.left} + look.icon_position.x + shift.x;
        const int64_t y = int64_t{cell.top} + look.icon_position.y + shift.y;
        const uint32_t image = it->get_image_index() + look.image_offsets[state];
        glyphs->draw_int_rect(context, image,
                              IntRect{saturate_int32(x), saturate_int32(y), saturate_int32(x + m_icon_width), saturate_int32(y + m_icon_height)});
      }
    }
  }
  // Each iterator is released only if it was handed out.
  if (it) it->Release();
  if (end) end->Release();
}
