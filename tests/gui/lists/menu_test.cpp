// The menu over copies of the application's static menus in the harness's
// overlapped group (recording device, skin): opening and keeping pop-ups,
// commands deepest first, presses past the last item, pop-ups under their
// items in an offset group, reuse, listener records, layout details.
#include <gtest/gtest.h>

#include <vector>

#include "gui/menu/menu.h"
#include "node/document/scene_document.h"
#include "support/scene/scene_stand_ins.h"
#include "support/gui/gui_harness.h"
#include "support/gui/static_menu_lists.h"

namespace {

struct Receiver final : IMessageReceiver {
  HRESULT on_message(INode* sender, uint32_t command) override {
    commands.push_back(command);
    senders.push_back(sender);
    return S_OK;
  }
  std::vector<uint32_t> commands;
  std::vector<INode*> senders;
};

// The middle of item i of a menu, in screen pixels.
Point2i item_point(CMenu* menu, uint32_t i) {
  const Point2i at = menu->item_position(i);
  const IntRect& b = menu->get_bounds();
  return Point2i{b.left + at.x + 2, b.top + at.y + 2};
}

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bar = new CMenu(Point2i{0, 0}, static_menus::top(), nullptr, nullptr);
    bar->add_message_listener(&receiver);
    ASSERT_EQ(gui.top()->add_child(bar), S_OK);
  }
  void TearDown() override {
    gui.top()->remove_child(bar);  // the group's reference was the last
  }
  // The window routes a press to the child under the pointer, found by the
  // move before it.
  void press(Point2i p) {
    gui.move(p.x, p.y);
    gui.press(p.x, p.y);
  }
  void release(Point2i p) { gui.release(p.x, p.y, 1, 500); }
  void move(Point2i p) { gui.move(p.x, p.y); }

  gui_harness::GuiHarness gui;
  CMenu* bar = nullptr;
  Receiver receiver;
};

TEST_F(MenuTest, ReleaseOverTheBarKeepsThePopUpAndOpenSends5002) {
  const Point2i file = item_point(bar, 0);
  press(file);

  CMenu* popup = bar->sub_menu();
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->is_attached());
  EXPECT_TRUE(popup->popup_behaviour());
  EXPECT_EQ(popup->get_bounds().top, bar->get_bounds().bottom);
  release(file);
  EXPECT_TRUE(popup->is_attached());
  EXPECT_TRUE(receiver.commands.empty());

  const Point2i open = item_point(popup, 1);
  move(open);
  EXPECT_EQ(popup->current_index(), 1);
  press(open);
  release(open);
  EXPECT_EQ(receiver.commands, (std::vector<uint32_t>{5002}));
  EXPECT_EQ(receiver.senders[0], static_cast<INode*>(bar));
  EXPECT_FALSE(popup->is_attached());
  EXPECT_FALSE(CMenu::menu_active());
  EXPECT_EQ(bar->current_index(), -1);

  // The closed chain's pop-up is reused at the next opening.
  press(file);
  EXPECT_EQ(bar->sub_menu(), popup);
  EXPECT_TRUE(popup->is_attached());
  press(Point2i{700, 500});  // outside every menu: closes without sending
  EXPECT_FALSE(popup->is_attached());
  EXPECT_EQ(receiver.commands.size(), 1u);
}

TEST_F(MenuTest, TheImportChainSendsTheLeafFirst) {
  press(item_point(bar, 0));
  CMenu* file = bar->sub_menu();
  ASSERT_NE(file, nullptr);
  // The first move makes Import current (the drag flag comes after it);
  // the next one, still on Import, opens its pop-up.
  move(item_point(file, 4));
  move(item_point(file, 4));
  CMenu* import_menu = file->sub_menu();
  ASSERT_NE(import_menu, nullptr);
  ASSERT_TRUE(import_menu->is_attached());
  EXPECT_EQ(import_menu->get_bounds().left, file->get_bounds().right);
  const Point2i leaf = item_point(import_menu, 2);
  move(leaf);
  EXPECT_EQ(import_menu->current_index(), 2);
  release(leaf);
  EXPECT_EQ(receiver.commands, (std::vector<uint32_t>{0, 5005}));
  EXPECT_FALSE(import_menu->is_attached());
  EXPECT_FALSE(file->is_attached());
}

TEST_F(MenuTest, PressesPastTheLastItemOpenAndSendNothing) {
  // The bar's right edge lies past its items when the style has padding;
  // either way a point right of the bar's items is no item.
  const IntRect& b = bar->get_bounds();
  EXPECT_EQ(bar->hit_test(Point2i{bar->item_area().right + 50, b.top + 2}), -1);
  press(Point2i{b.right, b.top + 2});
  EXPECT_EQ(bar->current_index(), -1);
  EXPECT_TRUE(bar->sub_menu() == nullptr || !bar->sub_menu()->is_attached());
  release(Point2i{b.right, b.top + 2});

  press(item_point(bar, 0));
  CMenu* file = bar->sub_menu();
  ASSERT_NE(file, nullptr);
  const Point2i bottom{file->get_bounds().left + 2, file->get_bounds().bottom};
  EXPECT_EQ(file->hit_test(Point2i{bottom.x, file->item_area().bottom + 50}), -1);
  move(bottom);
  press(bottom);
  release(bottom);
  EXPECT_TRUE(receiver.commands.empty() || receiver.commands == std::vector<uint32_t>{});
}

TEST_F(MenuTest, SwitchingPopUpsLeavesOneListenerRecord) {
  for (int i = 0; i < 10; ++i) {
    press(item_point(bar, i % 2));
    release(item_point(bar, i % 2));
  }
  CMenu* popup = bar->sub_menu();
  ASSERT_NE(popup, nullptr);
  // The last opening showed Window (i = 9).
  auto records = [](IList* list) {
    auto* node = dynamic_cast<CTableNode*>(list);
    return node ? node->get_output_links(0)->size() : 0u;
  };
  EXPECT_EQ(records(static_menus::window()), 1u);
  EXPECT_EQ(records(static_menus::file()), 0u);
  press(Point2i{700, 500});
}

TEST(Menu, PopUpsOfAMenuInAnOffsetGroupLieUnderTheirItems) {
  gui_harness::GuiHarness gui;
  auto* group = new CViewGroup();
  ASSERT_EQ(gui.top()->add_child(group), S_OK);
  group->set_bounds(IntRect{100, 50, 700, 500}, true);
  auto* bar = new CMenu(Point2i{0, 0}, static_menus::top(), nullptr, nullptr);
  ASSERT_EQ(group->add_child(bar), S_OK);
  const Point2i window = item_point(bar, 1);
  gui.move(window.x, window.y);
  gui.press(window.x, window.y);
  CMenu* popup = bar->sub_menu();
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(popup->is_attached());
  EXPECT_EQ(popup->get_bounds().left, bar->get_bounds().left + bar->item_position(1).x);
  EXPECT_EQ(popup->get_bounds().top, bar->get_bounds().bottom);
  // The bar leaves its group with the chain open: the pop-up goes too.
  group->remove_child(bar);
  gui.top()->remove_child(group);
}

TEST(Menu, LayoutSeparatorsBoundariesAndEmptyLists) {
  CBaseStyle::Settings row;
  row.padding = {3, 4, 5, 6};
  row.line_spacing = 0;
  auto* row_style = new CBaseStyle(row);
  row_style->AddRef();
  CBaseStyle::Settings column = row;
  column.vertical = 1;
  auto* column_style = new CBaseStyle(column);
  column_style->AddRef();
  CBaseStyle::Settings items;
  items.padding = {1, 1, 1, 1};
  auto* item_style = new CBaseStyle(items);
  row_style->add_child(item_style);
  column_style->add_child(item_style);

  CList* list = new CList();
  list->AddRef();
  list->insert_element("", 0x80, 0, 0, 0);
  list->insert_element("", 0, 7, 0, 0);
  auto* menu = new CMenu(Point2i{10, 20}, list, nullptr, nullptr);
  menu->AddRef();
  menu->set_input_link(1, row_style, 0);
  // Separator 8 wide, the text item only its padding (no font): 2 wide.
  EXPECT_EQ(menu->item_area().right - menu->item_area().left, 10);
  EXPECT_EQ(menu->hit_test(Point2i{10 + 3 + 8, 30}), 0);  // the boundary: left item
  EXPECT_EQ(menu->hit_test(Point2i{10 + 3 + 9, 30}), 1);
  EXPECT_EQ(menu->hit_test(Point2i{10 + 3 + 11, 30}), -1);
  menu->set_input_link(1, column_style, 0);
  EXPECT_EQ(menu->item_area().bottom - menu->item_area().top, 4 + 2);

  // An empty list: the padding only.
  auto* empty = new CList();
  empty->AddRef();
  menu->set_list(empty);
  EXPECT_EQ(menu->get_bounds().right - menu->get_bounds().left, 3 + 5);
  EXPECT_EQ(menu->get_bounds().bottom - menu->get_bounds().top, 4 + 6);
  EXPECT_EQ(menu->hit_test(Point2i{12, 22}), -1);
  // A list change re-lays the menu out.
  empty->insert_element("", 0x80, 0, 0, 0);
  menu->on_items_inserted(empty, 0, 0);
  EXPECT_EQ(menu->get_bounds().bottom - menu->get_bounds().top, 4 + 6 + 4);

  menu->Release();
  empty->Release();
  list->Release();
  column_style->Release();
  row_style->Release();
}

TEST(Menu, RegistryMadeMenuAndReleaseWithAReceiver) {
  gui_harness::GuiHarness gui;
  auto* menu = new CMenu();
  menu->AddRef();
  Receiver receiver;
  menu->add_message_listener(&receiver);
  ViewRef hold(static_cast<IView*>(menu));
  view_stand_in::ScriptedMouseState mouse;
  menu->button_down(&mouse.at(0, 0));
  menu->button_up(&mouse);
  menu->move(&mouse.at(1, 1));
  menu->draw(gui.context());
  EXPECT_EQ(menu->current_index(), -1);
  menu->set_list(static_menus::options());
  EXPECT_GT(menu->get_bounds().right, 0);
  menu->Release();  // disconnects every output: the receiver is no node
}

TEST(Menu, APopUpOverABranchOutlivesTheAdaptersCache) {
  gui_harness::GuiHarness gui;
  CSceneDocument* document = new CSceneDocument();
  document->AddRef();
  auto* group = new TestGroup();
  document->add_child(group);
  auto* leaf = new TestSource();
  leaf->set_name("leaf");
  group->add_child(leaf);
  auto* bar = new CMenu(Point2i{0, 0}, &document->list_view(), nullptr, nullptr);
  ASSERT_EQ(gui.top()->add_child(bar), S_OK);
  const Point2i first = item_point(bar, 0);
  gui.move(first.x, first.y);
  gui.press(first.x, first.y);
  CMenu* popup = bar->sub_menu();
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(popup->is_attached());
  document->list_view().notify_inserted();  // the cache lets the branch go
  gui.redraw();
  const Point2i inner = item_point(popup, 0);
  gui.move(inner.x, inner.y);
  EXPECT_EQ(popup->current_index(), 0);
  group->remove_child(leaf);  // freed while shown
  gui.redraw();
  gui.release(inner.x, inner.y, 1, 500);
  EXPECT_FALSE(popup->is_attached());
  gui.top()->remove_child(bar);
  document->Release();
}

}  // namespace
