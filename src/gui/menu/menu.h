// CMenu: a list shown as a row (a menu bar) or a column (a pop-up) of
// items. An item whose element has a sub-list opens a further CMenu beside
// or below it, so the open menus form a chain from the bar; choosing an
// item closes the chain and sends the chosen commands, deepest first, to
// the receivers of the bar's output "message".
//
//   auto* bar = new CMenu({0, 0}, main_menu_list, nullptr, nullptr);
//   bar->add_message_listener(&file_commands);   // not a node: {null, 0, receiver}
//   root->add_child(bar);                        // pop-ups join the same group
//
// A menu keeps one reference on the pop-up it made, from creation to its
// own destruction, and reuses it at every opening; the pop-up sits in the
// group (with the group's reference) only while the chain is open.
//
// Index
//   - CMenu: ports and lists, layout, hit test, drawing, the chain,
//     mouse, list notices
#pragma once

#include <cstdint>

#include "gui/lists/lists.h"
#include "gui/menu/message_receiver.h"
#include "gui/styles/style.h"
#include "gui/view/view.h"

class CMenu : public CView, public IListListener {
 public:
  static constexpr uint32_t kClassKey = 8912514;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CMenu";
  static constexpr uint32_t kSeparator = 0x80;
  static constexpr uint32_t kDisabled = 0x40;

  // At (0, 0), no list, the global menu styles.
  CMenu();
  // style, sub_style: style nodes, null for the global menu styles. The
  // list is held (one reference) and listened to.
  CMenu(const Point2i& origin, IList* list, INode* style, INode* sub_style);
  ~CMenu() override;

  static const DescriptorTable& inputs();
  static const DescriptorTable& outputs();
  static const DescriptorTable& attributes();
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* output_table() override { return &outputs(); }
  const DescriptorTable* attribute_table() override { return &attributes(); }

  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  InputLink* get_input_storage(uint32_t input) override;
  void* get_input_data(uint32_t input) override;
  void set_input_link(uint32_t input, INode* source, uint32_t source_output) override;
  void clear_input_link(uint32_t input) override;
  // Only inputs typed IMessageReceiver: each record's data is called as a
  // receiver.
  void connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) override;
  void disconnect_output(uint32_t output, INode* consumer) override {
    CTableNode::disconnect_output(output, consumer);
  }
  void* get_output(uint32_t output) override;
  INode* get_style() override { return style_input_node(m_style); }
  // Leaving the group closes the chain below without sending anything.
  void set_parent(INode* parent) override;
  void detach_parent() override;

  // IView
  void draw(CRenderContext* context) override;
  // The item area moves with the menu (a pop-up is laid out at the origin,
  // then moved under its item).
  void set_bounds(const IntRect& rect, bool notify) override;

  // IMouseHandler
  void button_down(IMouseState* state) override;
  void button_up(IMouseState* state) override;
  void move(IMouseState* state) override;
  void drag(IMouseState* state) override;

  // IListListener
  void on_list_changed(IList*) override { relayout(); }
  void on_items_removed(IList*, uint32_t, uint32_t) override { relayout(); }
  void on_items_inserted(IList*, uint32_t, uint32_t) override { relayout(); }
  void on_selection_changed(IList*, uint32_t) override {}
  void on_choice_made(IList*) override {}

  // Appends {null, 0, receiver} to the "message" output.
  void add_message_listener(IMessageReceiver* receiver);
  // The list as input 0's local value (held, listened to), re-laid out.
  void set_list(IList* list);
  IList* list() { return read_list_input(m_list); }

  void layout();
  // The element index under a point, or -1 for none (the list's end).
  int64_t hit_test(const Point2i& point);
  // Top-left of item i relative to the menu's corner.
  Point2i item_position(uint32_t index);
  const IntRect& item_area() const { return m_item_area; }
  // Closes the chain from this menu (normally the root), sending the open
  // pop-ups' current items.
  void close_chain();
  CMenu* root();
  CMenu* sub_menu() const { return m_sub_menu; }
  CMenu* parent_menu() const { return m_parent_menu; }
  // Index of the current item, or -1.
  int64_t current_index() const;
  bool popup_behaviour() const { return m_popup_behaviour; }
  bool is_attached() { return get_parent_container() != nullptr; }

  static bool menu_active() { return s_menu_active; }
  static bool dragging() { return s_dragging; }

 private:
  IStyle* menu_style() { return query_style(get_style()); }
  IStyle* item_style();
  bool vertical();
  Point2i item_size(IListIterator* it);
  void relayout();
  void set_item_style(IStyle* style);
  void hold_list(IList* list);
  void drop_list();
  // Takes the iterator (null: no item); opens its pop-up when asked.
  void set_current(IListIterator* it, bool open);
  void open_popup();
  // Closes the pop-ups below this menu without sending anything.
  void close_below();
  CMenu* menu_under(const Point2i& point);
  void send_command(uint32_t command);
  IListIterator* iterator_at(int64_t index);

  InputLink m_list;
  InputLink m_style;
  InputLink m_sub_style;
  // The list this menu registered its listener with and holds.
  IList* m_held_list = nullptr;
  bool m_popup_behaviour = false;
  IStyle* m_item_style = nullptr;  // one reference held
  IntRect m_item_area{0, 0, 0, 0};
  IListIterator* m_current = nullptr;
  IListIterator* m_previous = nullptr;
  CMenu* m_sub_menu = nullptr;     // one reference held
  CMenu* m_parent_menu = nullptr;  // the parent holds this one

  static bool s_menu_active;
  static bool s_dragging;
};
