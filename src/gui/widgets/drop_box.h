// CDropBox: shows the text of the element chosen from a list; a click opens
// a pop-up list under it in its parent container, and choosing an element
// there closes the pop-up.
//
//   auto* box = new CDropBox();
//   box->set_bounds({10, 10, 160, 30}, false);
//   box->set_style(g_text_box_style);   // no style: nothing is drawn
//   box->set_list(choices);             // held by the box's list view
//   group->add_child(box);
//
// The box makes its list view (the global list style) and the pop-up (a
// scroll container with the global scroll-container style holding the list
// view) when it is built, and keeps one reference on each for its own
// life. While open, the pop-up is an own part of the box's group (placed,
// drawn and hit there, never written into a document), in front of the
// group's other children; the box holds the mouse capture and passes the
// pointer's events into the pop-up. The pop-up is closed before the box
// leaves its group or is destroyed.
//
// Index
//   - CDropBox: ports and parts, the pop-up, notices, mouse, drawing
#pragma once

#include <cstdint>

#include "gui/list_view/list_view.h"
#include "gui/styles/style.h"
#include "gui/view/view.h"

class CScrollContainer;

class CDropBox : public CView, public IListListener, public IMouseCapture {
 public:
  static constexpr uint32_t kClassKey = 901287;
  static const GUID& class_id() {
    static const GUID id = make_special_class_id(123123, 12314512, 125123, kClassKey);
    return id;
  }
  static constexpr const char* kClassName = "CDropBox";

  // (0, 0, 100, 100), no style, closed, nothing chosen; the list view and
  // the pop-up are made here.
  CDropBox();
  ~CDropBox() override;

  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }

  // IUnknown, INode, IView: the box; the list port type: the listener; 41:
  // the capture receiver; the mouse and keyboard tables.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_style : nullptr; }
  INode* get_style() override { return style_input_node(m_style); }
  // The style node as the input's local value (null: no style).
  void set_style(INode* style) { m_style = InputLink{nullptr, style, kNoOutput}; }

  // IView: the open pop-up goes first.
  void detach_parent() override;
  void draw(CRenderContext* context) override;

  // IMouseHandler
  void button_down(IMouseState* state) override;
  void button_up(IMouseState* state) override;
  void move(IMouseState* state) override;
  void drag(IMouseState* state) override;
  void enter(IMouseState* state) override;
  void leave(IMouseState* state) override;

  // IListListener: the list view's selection.
  void on_list_changed(IList*) override {}
  void on_items_removed(IList*, uint32_t, uint32_t) override {}
  void on_items_inserted(IList*, uint32_t, uint32_t) override {}
  // The chosen element becomes element index of the list view's list.
  void on_selection_changed(IList* list, uint32_t index) override;
  // Closes an open pop-up and releases the mouse.
  void on_choice_made(IList* list) override;

  // IMouseCapture: a release request makes the box capture the mouse for
  // itself; a capture request does nothing.
  void set_capture(IView* view, bool capture) override;

  // Opens the pop-up under the box (not without a parent container) or
  // closes it; the box is drawn again.
  void toggle_popup();
  // The list the list view offers (held by it); nothing is chosen.
  void set_list(IList* list);

  bool is_open() const { return m_open; }
  CListView* list_view() const { return m_list_view; }
  CScrollContainer* popup() const { return m_popup; }
  // The chosen element's text, or null.
  const char* chosen_text();

 private:
  bool inside_popup(IMouseState* state);
  void close_popup();

  InputLink m_style{};
  bool m_open = false;
  CListView* m_list_view = nullptr;      // one reference held
  CScrollContainer* m_popup = nullptr;   // one reference held
  IListIterator* m_chosen = nullptr;     // owned
};
