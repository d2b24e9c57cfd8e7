// Lists: the static array, the editable list and its elements, the
// node-group adapter's references, and the editable list in documents.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "gui/gui_registration.h"
#include "gui/icon_view/icon_view.h"
#include "gui/list_view/list_view.h"
#include "gui/menu/menu.h"
#include "gui/tree_view/tree_view.h"
#include "gui/lists/lists.h"
#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/node_group.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "render/render_classes.h"
#include "support/gui/gui_documents.h"
#include "support/scene/scene_stand_ins.h"

namespace {

// A three-level static menu: Top -> Middle -> Leaf.
CListElem g_leaf_items[] = {{"Leaf A", 0, 7001, 0, 0, nullptr}, {"Leaf B", 0, 7002, 1, 3, nullptr}};
// Each static array wraps a C array with a count; the sixth field of an element is its sub-list.
TStaticListArray<CListElem> g_leaf(g_leaf_items, 2, nullptr);
// Middle opens g_leaf, so the test below finds g_leaf's parent list is g_middle's list.
CListElem g_middle_items[] = {{"Middle", 0, 7000, 0, 0, &g_leaf}};
TStaticListArray<CListElem> g_middle(g_middle_items, 1, nullptr);
CListElem g_top_items[] = {{"File", 0, 0, 0, 0, &g_middle}, {"", 0x80, 0, 0, 0, nullptr}, {"Quit", 0, 5009, 0, 0, nullptr}};
TStaticListArray<CListElem> g_top(g_top_items, 3, nullptr);
// A null array with count 0 makes an empty list whose begin equals its end.
TStaticListArray<CListElem> g_empty(nullptr, 0, nullptr);

// The list of a node is its output 0, cast to IList.
IList* list_of(INode* node) { return static_cast<IList*>(node->get_output(0)); }

// Releases the iterator when the scope ends; it starts null because iterator_at leaves it null
// past the end.
struct Iter {
  IListIterator* it = nullptr;
  ~Iter() {
    if (it) it->Release();
  }
  IListIterator* operator->() { return it; }
};

TEST(StaticList, CountsIteratorsAndParentsAtEveryDepth) {
  IList* top = list_of(&g_top);
  IList* empty = list_of(&g_empty);
  EXPECT_EQ(top->get_count(), 3u);
  EXPECT_EQ(empty->get_count(), 0u);
  Iter b, e, past;
  empty->begin(&b.it);
  empty->end(&e.it);
  EXPECT_TRUE(b->equal(e.it));
  EXPECT_FALSE(b->not_equal(e.it));
  // Index 0 of an empty list is past the end, so no iterator is made.
  empty->iterator_at(&past.it, 0);
  EXPECT_EQ(past.it, nullptr);
  // The default item size of 15 by 15 holds with no glyphs set.
  EXPECT_EQ(top->get_item_height(), 15);
  EXPECT_EQ(top->get_item_width(), 15);
  EXPECT_EQ(top->get_glyphs(), nullptr);

  EXPECT_EQ(top->get_parent_list(), nullptr);
  EXPECT_EQ(list_of(&g_middle)->get_parent_list(), top);
  EXPECT_EQ(list_of(&g_leaf)->get_parent_list(), list_of(&g_middle));

  // Walking back from Quit at index 2: index 1 carries attrib 0x80 and index 0 opens g_middle.
  Iter it;
  top->iterator_at(&it.it, 2);
  EXPECT_STREQ(it->get_text(), "Quit");
  EXPECT_EQ(it->get_context_attrib(), 5009u);
  it->previous();
  EXPECT_EQ(it->get_attrib(), 0x80u);
  it->previous();
  EXPECT_EQ(it->get_sub_list(), list_of(&g_middle));

  // The static array answers only the node and the glyph endpoint.
  void* out = nullptr;
  // The array does not answer IList itself; the list is reached only as its output 0.
  EXPECT_NE(g_top.QueryInterface(IList::iid(), &out), S_OK);
  EXPECT_EQ(g_top.QueryInterface(CGlyphLinkEndpoint::iid(), &out), S_OK);
}

TEST(StaticList, EndIteratorReadsTheEmptyElementAndComparesAcrossLists) {
  IList* leaf = list_of(&g_leaf);
  Iter end, other;
  leaf->end(&end.it);
  // Reads past the array answer the empty element (ASan sees no read).
  EXPECT_STREQ(end->get_text(), "");
  EXPECT_EQ(end->get_attrib(), 0u);
  EXPECT_EQ(end->get_context_attrib(), 0u);
  EXPECT_EQ(end->get_offset(), 0);
  EXPECT_EQ(end->get_image_index(), 0u);
  EXPECT_EQ(end->get_sub_list(), nullptr);
  // The out pointer starts non-null so the check proves get_glyph clears it.
  IGlyphIterator* glyph = reinterpret_cast<IGlyphIterator*>(1);
  end->get_glyph(&glyph);
  EXPECT_EQ(glyph, nullptr);
  // next moves on past the end (index 3) and still reads empty; two previous steps then land on
  // index 1, Leaf B, whose offset field is 3.
  end->next();
  EXPECT_STREQ(end->get_text(), "");
  end->previous();
  end->previous();
  EXPECT_STREQ(end->get_text(), "Leaf B");
  EXPECT_EQ(end->get_offset(), 3);

  // Both iterators are at index 1, but in different lists, so they are not equal.
  list_of(&g_top)->iterator_at(&other.it, 1);
  EXPECT_EQ(end->get_index(), other->get_index());
  EXPECT_TRUE(end->not_equal(other.it));
  EXPECT_FALSE(end->equal(other.it));
}

TEST(StaticList, RecordsSurviveReleaseAndListenersCanBeRemoved) {
  // Static elements keep fixed counts of 1, so releasing one frees nothing and its name stays
  // readable.
  EXPECT_EQ(g_leaf_items[0].Release(), 1);
  EXPECT_EQ(g_leaf_items[0].AddRef(), 1);
  EXPECT_STREQ(g_leaf_items[0].get_name(), "Leaf A");

  struct Listener : IListListener {
    HRESULT QueryInterface(REFIID, void**) override { return E_QUERY_NOINTERFACE; }
    LONG AddRef() override { return 1; }
    LONG Release() override { return 1; }
    void on_list_changed(IList*) override {}
    void on_items_removed(IList*, uint32_t, uint32_t) override {}
    void on_items_inserted(IList*, uint32_t, uint32_t) override {}
    void on_selection_changed(IList*, uint32_t) override {}
    void on_choice_made(IList*) override {}
  } listener;
  IList* top = list_of(&g_top);
  // Each add_listener stores an output link and each remove takes it away, so ten rounds leave
  // none.
  for (int i = 0; i < 10; ++i) {
    top->add_listener(&listener);
    top->remove_listener(&listener);
  }
  EXPECT_TRUE(g_top.get_output_links(0)->empty());
}

TEST(EditableList, InsertRemoveAndChildren) {
  auto* list = new CList();
  list->AddRef();
  EXPECT_EQ(list->get_count(), 0u);
  Iter none;
  list->iterator_at(&none.it, 0);
  EXPECT_EQ(none.it, nullptr);
  EXPECT_EQ(list->get_item_height(), 15);
  EXPECT_EQ(list->get_item_width(), 15);

  char buffer[] = "first";
  // insert_element returns the new count, 1 here.
  EXPECT_EQ(list->insert_element(buffer, 1, 2, 3, 4), 1);
  list->insert_element("second", 0, 0, 0, 0);
  list->insert_element("third", 0, 0, 0, 0);
  // The caller's text is kept, not copied.
  buffer[0] = 'F';
  Iter it;
  list->begin(&it.it);
  EXPECT_STREQ(it->get_text(), "First");
  EXPECT_EQ(it->get_attrib(), 1u);
  EXPECT_EQ(it->get_context_attrib(), 2u);
  EXPECT_EQ(it->get_image_index(), 3u);
  EXPECT_EQ(it->get_offset(), 4);

  // Children are the elements; other classes are ignored.
  auto* group = new TestSource();
  // A child that is no list element is accepted with S_OK but not taken, so the count stays 3 and
  // the test still deletes it.
  EXPECT_EQ(list->add_child(group), S_OK);
  EXPECT_EQ(list->get_child_count(), 3u);
  delete group;
  auto* element = new CListElem();
  element->set_name("fourth");
  list->add_child(element);
  EXPECT_EQ(list->get_child_count(), 4u);
  EXPECT_EQ(list->get_child(3), element);
  EXPECT_EQ(list->get_child(4), nullptr);

  // Index 9 is out of range: nothing is removed and the count stays 4; removing index 1 leaves 3.
  EXPECT_EQ(list->remove_element_at(9), 4u);
  EXPECT_EQ(list->remove_element_at(1), 3u);
  list->remove_child(element);  // freed here (LeakSanitizer)
  EXPECT_EQ(list->get_count(), 2u);
  // The iterator reads by index, so it sees the list as it is now.
  it->next();
  EXPECT_STREQ(it->get_text(), "third");
  list->remove_all();
  EXPECT_EQ(list->get_count(), 0u);
  EXPECT_STREQ(it->get_text(), "");
  list->insert_element("kept until the list goes", 0, 0, 0, 0);
  // The iterator holds the list: releasing it frees list and element.
  list->Release();
  EXPECT_STREQ(it->get_text(), "");
}

TEST(EditableList, AnswersItsInterfacesAndParentList) {
  auto* parent = new CList();
  parent->AddRef();
  void* out = nullptr;
  EXPECT_EQ(parent->QueryInterface(CList::editable_iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<IList*>(parent));
  EXPECT_EQ(parent->QueryInterface(INodeGroup::iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<INodeGroup*>(parent));
  auto* child = new CList();
  child->AddRef();
  // set_parent makes the other list answer as the parent list; setting null clears it.
  child->set_parent(parent);
  EXPECT_EQ(child->get_parent_list(), static_cast<IList*>(parent));
  child->set_parent(nullptr);
  EXPECT_EQ(child->get_parent_list(), nullptr);
  child->Release();
  parent->Release();
}

// ---------------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------------

class ListDocumentsTest : public GuiDocumentTest {};

TEST_F(ListDocumentsTest, CreatedByNameAndKey) {
  for (uint32_t key : {CList::kClassKey, CListElem::kClassKey, CListView::kClassKey, CIconView::kClassKey,
                       CBackView::kClassKey, CMenu::kClassKey,
                       CTreeView::kClassKey}) {
    // Each class key must make a node; the AddRef and Release pair takes and gives back a
    // reference to it.
    INode* node = class_registry().create_by_key(key);
    ASSERT_NE(node, nullptr) << key;
    node->AddRef();
    node->Release();
  }
  INode* node = class_registry().create_by_name("CList");
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->get_class_name(), "CList");
  node->AddRef();
  node->Release();
}

TEST_F(ListDocumentsTest, ElementsSurviveSaveAndLoad) {
  const std::string text =
      "<orx><CScene id='1'><CList id='2' name='menu'>"
      "<CListElem name='Open' attrib='1' context_attrib='5002' image_index='3' offset='-4'/>"
      "<CListElem name='Save' attrib='0' context_attrib='5003' image_index='0' offset='0'/>"
      "<CListElem name='Quit' attrib='128' context_attrib='5009' image_index='1' offset='2'/>"
      "</CList></CScene></orx>";
  ASSERT_NE(load(text), nullptr);
  // The same checks run on the loaded document and again after a save and reload, so negative
  // offsets and every field survive the round trip.
  auto check = [](CSceneDocument* document) {
    INode* node = document->find_node_by_uid(2);
    ASSERT_NE(node, nullptr);
    IList* list = list_of(node);
    ASSERT_EQ(list->get_count(), 3u);
    Iter it;
    list->iterator_at(&it.it, 0);
    EXPECT_STREQ(it->get_text(), "Open");
    EXPECT_EQ(it->get_attrib(), 1u);
    EXPECT_EQ(it->get_context_attrib(), 5002u);
    EXPECT_EQ(it->get_image_index(), 3u);
    EXPECT_EQ(it->get_offset(), -4);
    it->next();
    it->next();
    EXPECT_STREQ(it->get_text(), "Quit");
    EXPECT_EQ(it->get_attrib(), 128u);
  };
  check(document_);
  const std::string again = saved_text();
  EXPECT_NE(again.find("context_attrib='5009'"), std::string::npos) << again;
  ASSERT_NE(load(again), nullptr) << again;
  check(document_);
}

TEST_F(ListDocumentsTest, AdapterIteratorIntoASubListOutlivesTheCache) {
  CSceneDocument* document = new CSceneDocument();
  document->AddRef();
  auto* group = new TestGroup();
  document->add_child(group);
  auto* leaf = new TestSource();
  leaf->set_name("leaf");
  group->add_child(leaf);

  IListIterator* top = nullptr;
  // Item 0 of the document's node-group adapter is the group, whose sub-list holds the leaf.
  document->list_view().iterator_at(&top, 0);
  ASSERT_NE(top, nullptr);
  IList* sub = top->get_sub_list();
  ASSERT_NE(sub, nullptr);
  Iter inner;
  sub->begin(&inner.it);
  top->Release();
  // Emptying the cache releases the cache's reference; the iterator keeps
  // the sub-list, which keeps the group.
  document->list_view().notify_inserted();
  EXPECT_STREQ(inner->get_text(), "leaf");
  // The child leaves the group and is freed: the iterator reads nothing.
  group->remove_child(leaf);
  EXPECT_STREQ(inner->get_text(), "");
  inner->next();
  EXPECT_EQ(inner->get_sub_list(), nullptr);
  document->remove_child(group);
  EXPECT_STREQ(inner->get_text(), "");
  document->Release();
}

// View 3 reads list 2, the icon view reads view 3's output, and views 4 and 5 name each other.
TEST_F(ListDocumentsTest, ViewsLinkedToAListLoadSaveAndRefuseRings) {
  const std::string text =
      "<orx><CScene id='1'><CList id='2'><CListElem name='a'/><CListElem name='b'/><CListElem name='c'/></CList>"
      "<CListView id='3' bounds='rect(0,0,200,60)' list='get_node_from_uid(2).list'/>"
      "<CListView id='4' list='get_node_from_uid(5).list'/>"
      "<CListView id='5' list='get_node_from_uid(4).list'/>"
      "<CIconView id='6' bounds='rect(0,0,90,90)' list='get_node_from_uid(3).list'/>"
      "<CBackView id='7' bounds='rect(1,2,3,4)'/></CScene></orx>";
  ASSERT_NE(load(text), nullptr);
  auto* view = dynamic_cast<CListView*>(document_->find_node_by_uid(3));
  auto* icons = dynamic_cast<CIconView*>(document_->find_node_by_uid(6));
  ASSERT_NE(view, nullptr);
  ASSERT_NE(icons, nullptr);
  EXPECT_EQ(view->selection().get_count(), 3u);
  EXPECT_EQ(icons->selection().get_count(), 3u);
  // A key press in view 3 reaches the icon view through view 3's output and selects row 0 there.
  view->key_down(274, nullptr);
  EXPECT_TRUE(icons->selection().is_selected_at(0));  // through the view's output
  // Of the two views naming each other, one link was refused.
  auto* four = dynamic_cast<CListView*>(document_->find_node_by_uid(4));
  auto* five = dynamic_cast<CListView*>(document_->find_node_by_uid(5));
  ASSERT_TRUE(four && five);
  EXPECT_TRUE(four->list_chain_source() == nullptr || five->list_chain_source() == nullptr);
  EXPECT_EQ(four->selection().get_count(), 0u);

  // Pixel mode is saved with the document and read back after the reload.
  view->set_pixel_scroll(true);
  const std::string again = saved_text();
  EXPECT_NE(again.find("bounds='rect(0,0,200,60)'"), std::string::npos) << again;
  ASSERT_NE(load(again), nullptr) << again;
  view = dynamic_cast<CListView*>(document_->find_node_by_uid(3));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->selection().get_count(), 3u);
  EXPECT_TRUE(view->pixel_scroll());
}

}  // namespace
