// CToolBar: the elements of a list shown as a grid of icon buttons,
// columns x rows cells, each drawn with a background chosen by the cell's
// state and the element's icon. A press selects or toggles the element in
// the tool bar's own selection and sends the command number of the anchor
// (the element selected last) to the receivers of the output "message".
//
//   auto* tools = new CToolBar();
//   tools->set_grid(4, 1, 40, 40, 18, 18);   // no attribute carries these
//   tools->set_list(tool_list);              // held and listened to
//   tools->add_message_listener(&commands);
//   group->add_child(tools);
//
// Elements whose attrib has bit 4 (16) are radio elements: choosing one
// clears the one chosen before. Bit 5 (32) marks a toggle; any other
// element is plain (it toggles too, and is remembered as the pushed item).
// Until set_grid the grid is 0 x 0: nothing is drawn and no point lies in
// a cell. Like the button, the tool bar has no style: its look is a record
// shared by every tool bar.
//
// Index
//   - ToolBarLook, g_tool_bar_look
//   - CToolBar
#pragma once

#include <cstdint>

#include "gui/list_selection/list_selection.h"
#include "gui/menu/message_receiver.h"
#include "gui/view/view.h"
#include "render/font.h"

// ---------------------------------------------------------------------------
// ToolBarLook
// ---------------------------------------------------------------------------
struct ToolBarLook {
  // Cell backgrounds by state: 0 plain, 1 selected, 2 under the pointer,
  // 3 (not produced).
  IGlyph* backgrounds[4] = {};
  IFont* font = nullptr;
  // Added to the element's image index, by state.
  uint32_t image_offsets[4] = {};
  // Icon shift for even and for odd states.
  Point2i even_shift{0, 0};
  Point2i odd_shift{0, 0};
  // The icon's top-left inside a cell.
  Point2i icon_position{0, 0};
};

// The skin's menu grid, button-down, button-hover and button-down grids;
// the default font; offsets 0 to 3; odd states shifted by (2, 2); icons at
// (20, 20). Built on first use, after the skin; never destroyed.
const ToolBarLook& tool_bar_look();
#define g_tool_bar_look (tool_bar_look())

// ---------------------------------------------------------------------------
// CToolBar
// ---------------------------------------------------------------------------
class CToolBar : public CView, public IListListener {
 public:
  static constexpr uint32_t kClassKey = 8942512;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CToolBar";
  static constexpr uint32_t kNoCell = 0xFFFFFFFFu;
  // Element attrib bits.
  static constexpr uint32_t kRadio = 16;
  static constexpr uint32_t kToggle = 32;
  // Cell states.
  static constexpr uint32_t kPlain = 0;
  static constexpr uint32_t kSelected = 1;
  static constexpr uint32_t kHovered = 2;

  // (0, 0, 100, 100), a 0 x 0 grid, an empty selection, no hovered cell,
  // g_tool_bar_look.
  CToolBar();
  ~CToolBar() override;

  static const DescriptorTable& outputs();
  const DescriptorTable* output_table() override { return &outputs(); }

  // IUnknown, INode, IView: the tool bar; the list port type: the listener;
  // the mouse and keyboard tables.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  // Only inputs typed IMessageReceiver: each record's data is called as a
  // receiver.
  void connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) override;
  void disconnect_output(uint32_t output, INode* consumer) override {
    CTableNode::disconnect_output(output, consumer);
  }
  void* get_output(uint32_t output) override;

  // IView
  void draw(CRenderContext* context) override;

  // IMouseHandler
  void button_down(IMouseState* state) override;
  void button_up(IMouseState* state) override;
  void move(IMouseState* state) override;
  void enter(IMouseState* state) override;
  void leave(IMouseState* state) override;

  // IListListener: what the embedded selection reports.
  void on_list_changed(IList*) override { CView::invalidate(0); }
  void on_items_removed(IList*, uint32_t, uint32_t) override { CView::invalidate(0); }
  void on_items_inserted(IList*, uint32_t, uint32_t) override { CView::invalidate(0); }
  void on_selection_changed(IList*, uint32_t) override {}
  void on_choice_made(IList*) override {}

  // Selects or toggles element index and sends the anchor's command; false
  // when no element has that index.
  bool activate(uint32_t index);
  // on_message (tool bar, the anchor element's command) to every receiver.
  void send_message();
  // Appends {null, 0, receiver} to the "message" output.
  void add_message_listener(IMessageReceiver* receiver);

  // Negative sizes count as 0.
  void set_grid(uint32_t columns, uint32_t rows, int32_t cell_width, int32_t cell_height, int32_t icon_width,
                int32_t icon_height);
  // The list as the selection's local value (held, listened to); the
  // selection and the remembered items start again.
  void set_list(IList* list);
  // Null gives g_tool_bar_look back; the record must outlive the bar.
  void set_look(const ToolBarLook* look) { m_look = look ? look : &g_tool_bar_look; }

  // The cell under a point: only with a non-zero cell size, and only when
  // its column and row lie inside the grid; kNoCell otherwise.
  uint32_t cell_at(const Point2i& point) const;
  // The cell's rectangle (no check against the grid).
  IntRect cell_rect(uint32_t index) const;
  uint32_t hovered_cell() const { return m_hovered_cell; }
  CListSelectionModifier& selection() { return m_selection; }
  // Index of the remembered radio and pushed elements, or kNoCell.
  uint32_t radio_index() const { return m_radio_item ? m_radio_item->get_index() : kNoCell; }
  uint32_t pushed_index() const { return m_pushed_item ? m_pushed_item->get_index() : kNoCell; }

 private:
  void track_pointer(IMouseState* state);
  void forget_items();

  uint32_t m_columns = 0;
  uint32_t m_rows = 0;
  int32_t m_cell_width = 0;
  int32_t m_cell_height = 0;
  int32_t m_icon_width = 0;
  int32_t m_icon_height = 0;
  CListSelectionModifier m_selection{this};
  IListIterator* m_radio_item = nullptr;   // owned
  IListIterator* m_pushed_item = nullptr;  // owned
  uint32_t m_hovered_cell = kNoCell;
  const ToolBarLook* m_look;
};
