// Index
//   - construction, ports and parts
//   - the pop-up
//   - list notices and the capture receiver
//   - mouse
//   - drawing
#include "gui/widgets/drop_box.h"

#include <algorithm>

#include "gui/scrolling/scrollable.h"
#include "gui/styles/style_draw.h"
#include "gui/view/saturate.h"
#include "gui/view/view_group.h"
#include "render/materials/simple_materials.h"
#include "render/render_context.h"

// ---------------------------------------------------------------------------
// Construction, ports and parts
// ---------------------------------------------------------------------------

CDropBox::CDropBox() {
  // The box holds one reference on the list view and one on the pop-up; the destructor releases
  // the pop-up first, then the list view.
  m_list_view = new CListView();
  m_list_view->AddRef();
  m_popup = new CScrollContainer();
  m_popup->AddRef();
  // The pop-up has no parent yet: nothing registers the list view with a
  // document, and the pop-up itself joins groups only as an own part.
  static_cast<INodeGroup*>(m_popup)->add_child(m_list_view);
  // Listening to the list view's selection routes on_selection_changed and on_choice_made here;
  // the destructor removes this listener.
  m_list_view->selection().add_listener(this);
}

CDropBox::~CDropBox() {
  // An open pop-up leaves its container before the box drops its reference to it.
  if (m_open) close_popup();
  m_list_view->selection().remove_listener(this);
  if (m_chosen) m_chosen->Release();
  m_chosen = nullptr;
  m_popup->Release();
  m_list_view->Release();
}

const DescriptorTable& CDropBox::inputs() {
  static const DescriptorTable table(nullptr, {port_entry("style", "style", IStyle::iid())});
  return table;
}

HRESULT CDropBox::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // Asked for the list port type, the box answers as its list listener; asked for IMouseCapture,
  // it answers as the capture receiver.
  if (is_equal_guid(riid, IList::port_type_id())) {
    *out = static_cast<IListListener*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IMouseCapture::iid())) {
    *out = static_cast<IMouseCapture*>(this);
    return S_OK;
  }
  return CView::QueryInterface(riid, out);
}

void CDropBox::set_list(IList* list) {
  // A new list drops the chosen iterator, so chosen_text is null and draw shows nothing until a
  // selection notice arrives.
  if (m_chosen) m_chosen->Release();
  m_chosen = nullptr;
  m_list_view->selection().set_local_list(list);
  // The view's own invalidate measures its rows again and tells its host.
  static_cast<IView*>(m_list_view)->invalidate(0);
  CView::invalidate(0);
}

const char* CDropBox::chosen_text() { return m_chosen ? m_chosen->get_text() : nullptr; }

// ---------------------------------------------------------------------------
// The pop-up
// ---------------------------------------------------------------------------

void CDropBox::toggle_popup() {
  if (m_open) {
    close_popup();
    CView::invalidate(0);
    return;
  }
  IViewContainer* parent = m_parent;
  // Without a parent the pop-up has nowhere to go: m_open stays false, so button_down then
  // releases the mouse.
  if (!parent) return;
  const IntRect content = m_list_view->get_content_size();
  const IntRect& lp = padding_of(query_style(m_list_view->get_style()));
  const IntRect& pp = padding_of(query_style(m_popup->get_style()));
  // The sums of the list view's and pop-up's paddings: with list padding 2 and pop-up padding 3 on
  // each side, hp = 2 + 2 + 3 + 3 = 10, so content 80 wide gives a pop-up 90 wide.
  const int64_t hp = int64_t{lp.left} + lp.right + pp.left + pp.right;
  const int64_t vp = int64_t{lp.top} + lp.bottom + pp.top + pp.bottom;
  // Own part of a view group, so a document holding the group never writes
  // the pop-up; any other container takes it as a child.
  HRESULT added = E_NOINTERFACE;
  if (auto* group = dynamic_cast<CViewGroupBase*>(parent)) {
    added = group->add_own_part(static_cast<IView*>(m_popup));
  } else {
    void* node_group = nullptr;
    if (parent->QueryInterface(INodeGroup::iid(), &node_group) == S_OK && node_group)
      added = static_cast<INodeGroup*>(node_group)->add_child(static_cast<INode*>(static_cast<IView*>(m_popup)));
  }
  // If neither path added the pop-up, it stays closed and no bounds are set.
  if (added != S_OK) return;
  // The group places a new child relative to itself: add first, then put
  // the pop-up under the box on the screen.
  const IntRect b = m_bounds;
  const int64_t width = int64_t{content.right} - content.left + hp;
  const int64_t height = int64_t{content.bottom} - content.top + vp;
  // The pop-up's top-left corner is the box's bottom-left corner; its far edges are saturated to
  // int32.
  m_popup->set_bounds(IntRect{b.left, b.bottom, saturate_int32(b.left + width), saturate_int32(b.bottom + height)}, true);
  if (IViewContainer* container = m_popup->get_parent_container())
    container->reorder_child(static_cast<IView*>(m_popup), 1, 0);
  m_open = true;
  CView::invalidate(0);
}

void CDropBox::close_popup() {
  m_open = false;
  // The box's reference keeps the pop-up for the next opening.
  m_popup->remove_from_parent();
}

// Closing first takes the pop-up out of the container the box is leaving.
void CDropBox::detach_parent() {
  if (m_open) close_popup();
  CView::detach_parent();
}

// ---------------------------------------------------------------------------
// List notices and the capture receiver
// ---------------------------------------------------------------------------

void CDropBox::on_selection_changed(IList*, uint32_t index) {
  IListIterator* it = nullptr;
  m_list_view->selection().iterator_at(&it, index);
  // The box keeps the iterator's reference in m_chosen, releasing the one it held before.
  if (m_chosen) m_chosen->Release();
  m_chosen = it;
  CView::invalidate(0);
}

void CDropBox::on_choice_made(IList*) {
  // A choice closes an open pop-up and ends the capture.
  if (m_open) toggle_popup();
  release_mouse();
}

void CDropBox::set_capture(IView*, bool capture) {
  // Told that it lost the capture, the box takes it back, so presses outside still reach it while
  // it keeps the capture.
  if (!capture) capture_mouse();
}

// ---------------------------------------------------------------------------
// Mouse
// ---------------------------------------------------------------------------

bool CDropBox::inside_popup(IMouseState* state) {
  // Pointer events go to the pop-up only while it is open, in a container and under the pointer.
  return m_open && state && m_popup->get_parent_container() &&
         rect_contains(m_popup->get_bounds(), *state->get_position());
}

void CDropBox::button_down(IMouseState* state) {
  if (!state) return;
  // A press on the box toggles the pop-up and keeps the mouse captured only while it is open, so a
  // later press anywhere comes back here.
  if (rect_contains(m_bounds, *state->get_position())) {
    toggle_popup();
    if (m_open)
      capture_mouse();
    else
      release_mouse();
    return;
  }
  if (inside_popup(state)) {
    static_cast<IMouseHandler*>(m_popup)->button_down(state);
    return;
  }
  // A press outside both the box and the pop-up closes the pop-up and ends the capture.
  if (m_open) toggle_popup();
  release_mouse();
}

void CDropBox::button_up(IMouseState* state) {
  // Outside an open pop-up, releases, moves and drags are ignored.
  if (inside_popup(state)) static_cast<IMouseHandler*>(m_popup)->button_up(state);
}

void CDropBox::move(IMouseState* state) {
  if (inside_popup(state)) static_cast<IMouseHandler*>(m_popup)->move(state);
}

void CDropBox::drag(IMouseState* state) {
  if (inside_popup(state)) static_cast<IMouseHandler*>(m_popup)->drag(state);
}

void CDropBox::enter(IMouseState* state) {
  CView::enter(state);
  CView::invalidate(0);
}

void CDropBox::leave(IMouseState* state) {
  CView::leave(state);
  CView::invalidate(0);
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

void CDropBox::draw(CRenderContext* context) {
  IStyle* style = query_style(get_style());
  // The box draws nothing without a style. The active style is used while open, otherwise the
  // hover style while hovered, each falling back to the base style when null.
  if (!style) return;
  IStyle* look = style;
  if (m_open) {
    if (IStyle* active = style->get_active_style()) look = active;
  } else if (is_hovered()) {
    if (IStyle* hover = style->get_hover_style()) look = hover;
  }
  const char* text = chosen_text();
  IFont* font = look->get_font();
  // Only the chosen text is drawn, so with no choice or no font the box draws nothing.
  if (!text || !font) return;
  const IntRect& p = *look->get_padding();
  const int64_t left = int64_t{m_bounds.left} + p.left;
  const int64_t top = int64_t{m_bounds.top} + p.top;
  const int64_t bottom = int64_t{m_bounds.bottom} - p.bottom;
  // Centres one line in the padded height: top 10, bottom 30 and line height 12 give y = 10 + 10 -
  // 6 = 14.
  const int64_t y = top + (bottom - top) / 2 - font_line_height(font) / 2;
  font->draw_text(context, Point2i{saturate_int32(left), saturate_int32(y)}, packed(look->get_text_colour()), text, -2, 0);
}
