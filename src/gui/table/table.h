// Tables described in the node graph: a CTable holds rows, a CRow holds
// cells, a CCell holds the widgets of one cell and carries its spans, width
// and unit type.
//
//   auto* table = new CTable();                  // the global table style
//   auto* row = new CRow();
//   auto* cell = new CCell();
//   cell->set_bounds({0, 0, 80, 20}, false);     // the cell's size
//   table->add_child(row);
//   row->add_child(cell);                        // the table lays out again
//   cell->add_child(label);                      // offsets inside the cell
//
// The three are simpler containers than CViewGroup: the children are a plain
// ordered list without anchors (each keeps the size it is given, its
// rectangle taken as offsets from the group's top-left corner, the frame
// "bounds" are read and written in), every child is drawn whenever the
// group is, and a child's redraw request makes the group ask to be drawn
// whole. Their end_redraw does nothing, so a
// group nested in them keeps its redraw-all bit and draws all its children.
//
// Layout (CTable::layout), run when the table's bounds change and after a
// registration or a removal reaches the table. Content = the table's bounds
// less its style's padding. Rows are stacked from the content's top: a row
// with margin M and padding P (its own style) is {left + M.left, y + M.top,
// right - M.right, y + M.top + P.top + h + P.bottom}, h the height of its
// tallest child, and the next row starts at its bottom + M.bottom. A child
// of the table that is no CRow is a row of its own height without cells.
// Inside a row the children are placed left to right from the row's
// top-left moved in by P, each keeping its width and height, its right edge
// cut at the row's right edge less P.right; a cell's contents move with the
// cell. Spans, width and unit type are stored, read and written, not used
// by the layout. A widget's own parts (an open drop box's pop-up in a cell)
// are left out of the layout, drawn after the children and hit before them.
//
// Index
//   - ICell
//   - CTableGroup: what the three classes share
//   - CCell, CRow, CTable
#pragma once

#include <cstdint>

#include "gui/view/view_group.h"

// Read access to a cell's four values.
class ICell : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::ICell)

  virtual uint32_t get_col_span() = 0;
  virtual uint32_t get_row_span() = 0;
  virtual uint32_t get_width() = 0;
  virtual uint32_t get_unit_type() = 0;

 protected:
  ~ICell() = default;
};

// ---------------------------------------------------------------------------
// CTableGroup
// ---------------------------------------------------------------------------
class CTableGroup : public CViewGroupBase {
 public:
  CTableGroup() = default;

  // "bounds" of the view groups (CCell adds its own four after it).

  // Moves the view by the group's top-left corner (its rectangle is taken
  // as offsets inside the group, as a document gives it), parents it, asks
  // for its redraw, appends it and registers it. A node that is not a view
  // is refused with the query's answer, the group itself or a view already
  // held with E_INVALIDARG.
  HRESULT add_child(INode* node) override;
  // Offsets from the group's top-left corner.
  IntRect child_document_bounds(IView* child, const IntRect& r) override;

  // Every child, index 0 first, then the own parts in front; no
  // background, no scissor test.
  void draw(CRenderContext* context) override;
  // Stores the rectangle (redraw, parent told with notify); the children
  // stay where they are.
  void set_bounds(const IntRect& rect, bool notify) override;
  void end_redraw(CRenderContext*) override {}
  void request_redraw(const IntRect& rect, bool notify, uint32_t tag) override;
  void request_redraw_region(const RectRegion& region, bool notify, uint32_t tag) override;

  // A child's request becomes a request for the group: always taken.
  bool request_child_redraw(IView* child, const RectRegion& region) override;
  bool request_child_redraw_clipped(IView* child, const IntRect& rect) override;
  // Redraws the union of the child's old and new rectangles.
  void child_bounds_changed(IView* child, const IntRect& old_rect) override;

  // Asks the parent for the whole group and marks everything.
  void redraw_whole() { redraw_whole_group(true); }

 protected:
  // Own parts (an open drop box's pop-up) before the children.
  IView* hover_child_at(const Point2i& point) override;
  // Padding and margin of the group's own style input (zeros without one).
  IntRect own_padding();
  IntRect own_margin();
};

// ---------------------------------------------------------------------------
// CCell
// ---------------------------------------------------------------------------
class CCell : public CTableGroup, public ICell {
 public:
  static constexpr uint32_t kClassKey = 87800233;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CCell";

  CCell() = default;

  static const DescriptorTable& attributes();
  const DescriptorTable* attribute_table() override { return &attributes(); }

  // The group's answers, then ICell.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }

  // ICell
  uint32_t get_col_span() override { return m_col_span; }
  uint32_t get_row_span() override { return m_row_span; }
  uint32_t get_width() override { return m_width; }
  uint32_t get_unit_type() override { return m_unit_type; }

  // Each stores the value it points at when it differs (null: nothing).
  void set_col_span(const uint32_t* value);
  void set_row_span(const uint32_t* value);
  void set_width(const uint32_t* value);
  void set_unit_type(const uint32_t* value);

  // Moves every child by (dx, dy) without notices: the layout carries the
  // cell's contents along when it moves the cell.
  void move_contents(int64_t dx, int64_t dy);

 private:
  uint32_t m_col_span = 1;
  uint32_t m_row_span = 1;
  uint32_t m_width = 0;
  uint32_t m_unit_type = 0;
};

// ---------------------------------------------------------------------------
// CRow
// ---------------------------------------------------------------------------
class CRow : public CTableGroup {
 public:
  static constexpr uint32_t kClassKey = 87800232;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CRow";

  CRow() = default;

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }

  // The height of the tallest child; 0 without children.
  int64_t tallest_child();
  // Places the children left to right inside the row's bounds (the layout
  // at the top of this file).
  void place_cells();

  IntRect padding() { return own_padding(); }
  IntRect margin() { return own_margin(); }
};

// ---------------------------------------------------------------------------
// CTable
// ---------------------------------------------------------------------------
class CTable : public CTableGroup {
 public:
  static constexpr uint32_t kClassKey = 87800234;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CTable";

  // The global table style as the style input's local value.
  CTable();

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }

  // Each lays the table out after its own work.
  void set_bounds(const IntRect& rect, bool notify) override;
  void register_node(INode* node) override;
  void remove_child(INode* node) override;
  using CViewGroupBase::remove_child;

  // The layout at the top of this file.
  void layout();

 private:
  bool m_laying_out = false;
};
