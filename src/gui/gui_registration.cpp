/*
 * Pairs each GUI node class's key with the function that builds it and hands the whole table to
 * the registry in one set_class_creators call. Most classes use the generic create_node_of
 * template; the 3D view and the tab box use their own creators, create_3d_view and create_tab_box.
 * The grouping comments name the table and category each class's row lives in. Nothing is created
 * here: only function addresses are stored, for the registry to copy when it later registers
 * widget and node classes.
 */
#include "gui/gui_registration.h"

#include "gui/glyphs/blit_grid.h"
#include "gui/glyphs/glyph.h"
#include "gui/glyphs/glyph_collection.h"
#include "gui/icon_view/icon_view.h"
#include "gui/list_view/list_view.h"
#include "gui/lists/lists.h"
#include "gui/menu/menu.h"
#include "gui/roll_down/roll_down.h"
#include "gui/scrolling/scroll_bar.h"
#include "gui/scrolling/scrollable.h"
#include "gui/tree_view/tree_view.h"
#include "gui/styles/style.h"
#include "gui/table/table.h"
#include "gui/tab_box/tab_box.h"
#include "gui/view_3d.h"
#include "gui/view/view_group_overlapped.h"
#include "gui/widgets/button.h"
#include "gui/widgets/drop_box.h"
#include "gui/widgets/num_box.h"
#include "gui/widgets/text_box.h"
#include "gui/widgets/tool_bar.h"
#include "node/registry/registered_classes.h"

// Must run before register_widget_classes and register_node_classes, since they copy each row's
// creator at the moment they register it; a class added to the GUI needs both a row in the
// registry and an entry here.
bool register_gui_classes() {
  // The result is set_class_creators's own, so a single key that matches no registry row makes the
  // whole call report false.
  return set_class_creators({
      // Glyphs (widget table, category 49).
      {CRenderRectSimple::kClassKey, &create_node_of<CRenderRectSimple>},
      {CRenderRect::kClassKey, &create_node_of<CRenderRect>},
      {CRenderBlitGrid3x3::kClassKey, &create_node_of<CRenderBlitGrid3x3>},
      {CRenderBlitGrid3x1f::kClassKey, &create_node_of<CRenderBlitGrid3x1f>},
      {CRenderBlitGrid1x3f::kClassKey, &create_node_of<CRenderBlitGrid1x3f>},
      // Collections (node table, category 256).
      {CGlyphShapeCollection::kClassKey, &create_node_of<CGlyphShapeCollection>},
      // Lists (node table, category 256).
      {CList::kClassKey, &create_node_of<CList>},
      {CListElem::kClassKey, &create_node_of<CListElem>},
      // Views and styles (widget table, categories 41 and 48).
      {CViewGroup::kClassKey, &create_node_of<CViewGroup>},
      {CViewGroupOverlapped::kClassKey, &create_node_of<CViewGroupOverlapped>},
      {CListView::kClassKey, &create_node_of<CListView>},
      {CIconView::kClassKey, &create_node_of<CIconView>},
      {CBackView::kClassKey, &create_node_of<CBackView>},
      {CMenu::kClassKey, &create_node_of<CMenu>},
      {CTreeView::kClassKey, &create_node_of<CTreeView>},
      {CRollDown::kClassKey, &create_node_of<CRollDown>},
      {CTable::kClassKey, &create_node_of<CTable>},
      {CRow::kClassKey, &create_node_of<CRow>},
      {CCell::kClassKey, &create_node_of<CCell>},
      {CScrollable::kClassKey, &create_node_of<CScrollable>},
      {CScrollContainer::kClassKey, &create_node_of<CScrollContainer>},
      {CBorderContainer::kClassKey, &create_node_of<CBorderContainer>},
      {CScrollBar::kClassKey, &create_node_of<CScrollBar>},
      {C3DView::kClassKey, &create_3d_view},
      {CBaseStyle::kClassKey, &create_node_of<CBaseStyle>},
      {CSimpleButtonStyle::kClassKey, &create_node_of<CSimpleButtonStyle>},
      {CSimpleLabel::kClassKey, &create_node_of<CSimpleLabel>},
      {CEditTextBox::kClassKey, &create_node_of<CEditTextBox>},
      {CButton::kClassKey, &create_node_of<CButton>},
      {CToolBar::kClassKey, &create_node_of<CToolBar>},
      {CDropBox::kClassKey, &create_node_of<CDropBox>},
      {CTabBox::kClassKey, &create_tab_box},
      {CNumBoxi::kClassKey, &create_node_of<CNumBoxi>},
      {CNumBoxf::kClassKey, &create_node_of<CNumBoxf>},
  });
}
