// Index
//   - g_button_look
//   - construction and ports
//   - drawing
//   - the push-button states and firing
#include "gui/widgets/button.h"

#include <algorithm>

#include "gui/skin.h"
#include "gui/view/saturate.h"
#include "gui/widgets/command_links.h"
#include "node/ports.h"
#include "render/render_context.h"

namespace {

ButtonLook* build_button_look() {
  auto* look = new ButtonLook();
  GuiSkin& skin = gui_skin();
  look->flags = ButtonLook::kCentreMask;
  look->looks[0] = skin.menu;
  look->looks[1] = skin.button_hover;
  look->looks[2] = skin.button_down;
  look->looks[3] = skin.button_down;
  look->colours[0] = 0xFF445566;
  look->colours[1] = 0xFF55FFFF;
  look->colours[2] = 0xFF223344;
  look->colours[3] = 0xFF55EEEE;
  look->font = get_default_font();
  look->kind = ButtonLook::kPushButton;
  return look;
}

// The text a linked source delivers: a string-typed output delivers its
// string value object; any other output has no text to give.
const std::string* linked_text(INode* source, uint32_t output) {
  PortHandle port = output_port(source, output);
  const AttributeDescriptor* record = port ? port->get_descriptor() : nullptr;
  if (!record || !is_equal_guid(record->type, string_type_id())) return nullptr;
  auto* object = static_cast<IUnknown*>(source->get_output(output));
  IStringValue* value = query_value_interface<type_code::kString>(object);
  return value ? value->value_address() : nullptr;
}

}  // namespace

const ButtonLook& button_look() {
  // Reachable for the process's life, like the skin it points into.
  static const ButtonLook* const look = build_button_look();
  return *look;
}

// ---------------------------------------------------------------------------
// Construction and ports
// ---------------------------------------------------------------------------

CButton::CButton() : m_look(&g_button_look) {}

const DescriptorTable& CButton::inputs() {
  static const DescriptorTable table(nullptr, {value_port_entry("text", "text", type_code::kString)});
  return table;
}

const DescriptorTable& CButton::outputs() {
  static const DescriptorTable table(nullptr,
                                     {port_entry("message", "command output", IMessageReceiver::iid())});
  return table;
}

const DescriptorTable& CButton::attributes() {
  // "bounds" first, as every view has it: a document places its buttons.
  static const DescriptorTable table(
      &CView::attributes(), {HALVREN_ATTRIBUTE(CButton, m_dstate, "dstate", "down state", type_code::kUInt),
                HALVREN_ATTRIBUTE(CButton, m_hotkeycode, "hotkeycode", "hotkeycode", type_code::kUInt),
                HALVREN_ATTRIBUTE(CButton, m_command, "command", "command", type_code::kUInt)});
  return table;
}

void CButton::set_input_link(uint32_t input, INode* source, uint32_t source_output) {
  CTableNode::set_input_link(input, source, source_output);
  if (input != 0 || !source) return;
  if (const std::string* text = linked_text(source, source_output)) {
    const std::string copy = *text;
    m_text.store(copy);
    CView::invalidate(0);
  }
}

void CButton::connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) {
  if (takes_commands("A button", consumer, consumer_input)) CTableNode::connect_output(output, consumer, consumer_input);
}

void* CButton::get_output(uint32_t output) { return first_command_receiver(get_output_links(output)); }

void CButton::add_message_listener(IMessageReceiver* receiver) {
  add_command_receiver(get_output_links(0), receiver);
}

void CButton::on_text_notified(uint32_t) { CView::invalidate(0); }

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

void CButton::draw(CRenderContext* context) {
  if (m_dstate & kHidden) return;
  const ButtonLook& look = *m_look;
  const uint32_t which = current_look();
  const int32_t offset = ((m_dstate & kDown) && !(m_dstate & kNoPressOffset)) ? 1 : 0;
  const IntRect b = m_bounds;
  if (IGlyph* picture = look.looks[which]) picture->draw_int_rect(context, b);

  const std::string& text = m_text.get();
  IFont* font = look.font;
  Point2i text_size{0, 0};
  int64_t half = 0;
  if (!text.empty() && font) {
    font_measure_text_int(font, text.c_str(), &text_size, -1);
    half = static_cast<int64_t>(static_cast<double>(text_size.x) * 0.5);
  }
  const int64_t icon_half = m_icons ? m_icons->get_cell_width() / 2 : 0;
  // A one-pixel gap between icon and caption.
  if (half != 0 && icon_half != 0) half += 1;

  int64_t x = int64_t{b.left} + offset;
  const int64_t half_height = (int64_t{b.bottom} - b.top) / 2;
  if (look.flags & ButtonLook::kCentreHorizontally) x += (int64_t{b.right} - b.left) / 2 - icon_half - half;
  const bool centre_vertically = (look.flags & ButtonLook::kCentreMask) != 0;

  if (m_icons) {
    // The icon is centred by its width, as the look has always done.
    const int64_t icon_width = m_icons->get_width(which);
    int64_t y = int64_t{b.top} + offset;
    if (centre_vertically) y += half_height - icon_width / 2;
    m_icons->draw_at(context, which, Point2i{saturate_int32(x), saturate_int32(y)});
    x += icon_width;
  }
  if (!text.empty() && font) {
    int64_t y = int64_t{b.top} + offset;
    if (centre_vertically) y += half_height - text_size.y / 2;
    font->draw_text(context, Point2i{saturate_int32(x), saturate_int32(y)}, look.colours[which], text.c_str(), -2, 0);
  }
}

// ---------------------------------------------------------------------------
// The push-button states
// ---------------------------------------------------------------------------

void CButton::enter(IMouseState* state) {
  CView::enter(state);
  // Coming back with the button still held shows it pressed again.
  if (state && state->get_buttons() != 0) m_dstate |= kDown;
  CView::invalidate(0);
}

void CButton::leave(IMouseState* state) {
  CView::leave(state);
  m_dstate &= ~kDown;
  CView::invalidate(0);
}

void CButton::button_down(IMouseState*) {
  m_dstate ^= kDown;
  CView::invalidate(0);
  capture_mouse();
}

void CButton::button_up(IMouseState* state) {
  // A receiver may remove the button from its group: the group holds a
  // reference on it for the length of the event.
  release_mouse();
  m_dstate &= ~kDown;
  if (state && rect_contains(m_bounds, *state->get_position())) fire();
  CView::invalidate(0);
}

void CButton::fire() {
  send_command(get_output_links(0), this, m_command);
}
