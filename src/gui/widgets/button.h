// CButton: a push button. It draws one of four pictures by its hovered and
// pressed state, an optional icon and an optional caption, and sends its
// command number to the receivers of its output "message" when it is
// clicked (pressed and released over it).
//
//   auto* ok = new CButton();
//   ok->set_bounds({10, 10, 110, 40}, false);
//   ok->set_caption("OK");
//   ok->set_command(5010);
//   ok->add_message_listener(&commands);   // not a node: {null, 0, receiver}
//   group->add_child(ok);
//
// A button has no style: its look comes from a ButtonLook record shared by
// every button (g_button_look unless code gives another). The caption is
// the string value object of the input "text", so a document sets it as an
// attribute or links it to a string output.
//
// Index
//   - ButtonLook, g_button_look
//   - CButton
#pragma once

#include <cstdint>
#include <string>

#include "gui/glyphs/glyph_collection.h"
#include "gui/menu/message_receiver.h"
#include "gui/view/view.h"
#include "node/values/value_objects.h"
#include "render/font.h"

// ---------------------------------------------------------------------------
// ButtonLook
// ---------------------------------------------------------------------------
struct ButtonLook {
  // Flags: 2 centres the content horizontally; 2 or 4 centres it
  // vertically.
  static constexpr uint32_t kCentreHorizontally = 2;
  static constexpr uint32_t kCentreMask = 6;
  // The kind of the push button that fires on release.
  static constexpr uint32_t kPushButton = 512;

  uint32_t flags = 0;
  // By look: hovered + 2 x down.
  IGlyph* looks[4] = {};
  // Caption colours by look, 0xAARRGGBB.
  uint32_t colours[4] = {};
  IFont* font = nullptr;
  uint32_t kind = kPushButton;
};

// The look of every button: the skin's menu grid, its button-hover grid
// and twice its button-down grid, the default skin font, content centred.
// Built on first use, after the skin it points into; never destroyed.
const ButtonLook& button_look();
#define g_button_look (button_look())

// ---------------------------------------------------------------------------
// CButton
// ---------------------------------------------------------------------------
class CButton : public CView {
 public:
  static constexpr uint32_t kClassKey = 15123512;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CButton";
  // dstate bits.
  static constexpr uint32_t kDown = 1;
  static constexpr uint32_t kHidden = 2;
  static constexpr uint32_t kNoPressOffset = 32;

  // (0, 0, 100, 100), no caption, no icons, g_button_look, attributes 0.
  CButton();

  static const DescriptorTable& inputs();
  static const DescriptorTable& outputs();
  // The view's "bounds", then "dstate", "hotkeycode", "command".
  static const DescriptorTable& attributes();
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* output_table() override { return &outputs(); }
  const DescriptorTable* attribute_table() override { return &attributes(); }

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_text_link : nullptr; }
  IUnknown* get_input_value(uint32_t input) override { return input == 0 ? &m_text : nullptr; }
  // A linked string output hands its text over at once; later texts arrive
  // through the value object, which the source calls.
  void set_input_link(uint32_t input, INode* source, uint32_t source_output) override;
  // Only inputs typed IMessageReceiver: each record's data is called as a
  // receiver.
  void connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) override;
  void disconnect_output(uint32_t output, INode* consumer) override {
    CTableNode::disconnect_output(output, consumer);
  }
  void* get_output(uint32_t output) override;

  // IView
  void draw(CRenderContext* context) override;

  // IMouseHandler: the push-button states.
  void button_down(IMouseState* state) override;
  void button_up(IMouseState* state) override;
  void enter(IMouseState* state) override;
  void leave(IMouseState* state) override;

  // Calls on_message (this, command) on every receiver, in link order.
  void fire();
  // Appends {null, 0, receiver} to the "message" output.
  void add_message_listener(IMessageReceiver* receiver);

  // Stores a copy (null: empty); no redraw, as the value object's store.
  void set_caption(const char* text) { m_text.store(text ? text : ""); }
  const std::string& caption() const { return m_text.get(); }
  // Not held: the caller keeps the collection alive while it is set.
  void set_icons(IGlyphCollection* icons) { m_icons = icons; }
  // Null gives g_button_look back; the record must outlive the button.
  void set_look(const ButtonLook* look) { m_look = look ? look : &g_button_look; }
  const ButtonLook* look() const { return m_look; }

  uint32_t dstate() const { return m_dstate; }
  void set_dstate(uint32_t value) { m_dstate = value; }
  uint32_t command() const { return m_command; }
  void set_command(uint32_t value) { m_command = value; }
  uint32_t hotkeycode() const { return m_hotkeycode; }
  void set_hotkeycode(uint32_t value) { m_hotkeycode = value; }
  // hovered + 2 x down.
  uint32_t current_look() const { return (is_hovered() ? 1u : 0u) + ((m_dstate & kDown) ? 2u : 0u); }

 private:
  void on_text_notified(uint32_t input);

  InputLink m_text_link{};
  // Storing the caption does not redraw; the change notification does.
  TPropertyHolder<type_code::kString, CButton> m_text{this, 0, nullptr, &CButton::on_text_notified};
  uint32_t m_dstate = 0;
  uint32_t m_hotkeycode = 0;
  uint32_t m_command = 0;
  IGlyphCollection* m_icons = nullptr;
  const ButtonLook* m_look;
};
