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

void register_gui_classes() {
  // Glyphs (widget table, category 49).
  set_class_creator(CRenderRectSimple::kClassKey, &create_node_of<CRenderRectSimple>);
  set_class_creator(CRenderRect::kClassKey, &create_node_of<CRenderRect>);
  set_class_creator(CRenderBlitGrid3x3::kClassKey, &create_node_of<CRenderBlitGrid3x3>);
  set_class_creator(CRenderBlitGrid3x1f::kClassKey, &create_node_of<CRenderBlitGrid3x1f>);
  set_class_creator(CRenderBlitGrid1x3f::kClassKey, &create_node_of<CRenderBlitGrid1x3f>);
  // Collections (node table, category 256).
  set_class_creator(CGlyphShapeCollection::kClassKey, &create_node_of<CGlyphShapeCollection>);
  // Lists (node table, category 256).
  set_class_creator(CList::kClassKey, &create_node_of<CList>);
  set_class_creator(CListElem::kClassKey, &create_node_of<CListElem>);
  // Views and styles (widget table, categories 41 and 48).
  set_class_creator(CViewGroup::kClassKey, &create_node_of<CViewGroup>);
  set_class_creator(CViewGroupOverlapped::kClassKey, &create_node_of<CViewGroupOverlapped>);
  set_class_creator(CListView::kClassKey, &create_node_of<CListView>);
  set_class_creator(CIconView::kClassKey, &create_node_of<CIconView>);
  set_class_creator(CBackView::kClassKey, &create_node_of<CBackView>);
  set_class_creator(CMenu::kClassKey, &create_node_of<CMenu>);
  set_class_creator(CTreeView::kClassKey, &create_node_of<CTreeView>);
  set_class_creator(CRollDown::kClassKey, &create_node_of<CRollDown>);
  set_class_creator(CTable::kClassKey, &create_node_of<CTable>);
  set_class_creator(CRow::kClassKey, &create_node_of<CRow>);
  set_class_creator(CCell::kClassKey, &create_node_of<CCell>);
  set_class_creator(CScrollable::kClassKey, &create_node_of<CScrollable>);
  set_class_creator(CScrollContainer::kClassKey, &create_node_of<CScrollContainer>);
  set_class_creator(CBorderContainer::kClassKey, &create_node_of<CBorderContainer>);
  set_class_creator(CScrollBar::kClassKey, &create_node_of<CScrollBar>);
  set_class_creator(C3DView::kClassKey, &create_3d_view);
  set_class_creator(CBaseStyle::kClassKey, &create_node_of<CBaseStyle>);
  set_class_creator(CSimpleButtonStyle::kClassKey, &create_node_of<CSimpleButtonStyle>);
  set_class_creator(CSimpleLabel::kClassKey, &create_node_of<CSimpleLabel>);
  set_class_creator(CEditTextBox::kClassKey, &create_node_of<CEditTextBox>);
  set_class_creator(CButton::kClassKey, &create_node_of<CButton>);
  set_class_creator(CToolBar::kClassKey, &create_node_of<CToolBar>);
  set_class_creator(CDropBox::kClassKey, &create_node_of<CDropBox>);
  set_class_creator(CTabBox::kClassKey, &create_tab_box);
  set_class_creator(CNumBoxi::kClassKey, &create_node_of<CNumBoxi>);
  set_class_creator(CNumBoxf::kClassKey, &create_node_of<CNumBoxf>);
}
