// The selection modifier: notices of the selection operations, growth of
// its sets, null iterators, mirroring an upstream modifier, the
// sub-modifier cache and refused rings of list sources.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "gui/list_selection/list_selection.h"
#include "node/document/scene_document.h"
#include "support/scene/scene_stand_ins.h"

namespace {

// A listener that logs each notice as a letter. For selection changes it also logs the index and
// the sending list. Reference counts are fixed at 1, so it lives in its owner's scope.
struct Recorder final : IListListener {
  HRESULT QueryInterface(REFIID, void**) override { return E_QUERY_NOINTERFACE; }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  void on_list_changed(IList*) override { events.push_back({'L', 0}); }
  void on_items_removed(IList*, uint32_t, uint32_t) override { events.push_back({'R', 0}); }
  void on_items_inserted(IList*, uint32_t, uint32_t) override { events.push_back({'I', 0}); }
  void on_selection_changed(IList* list, uint32_t index) override {
    lists.push_back(list);
    events.push_back({'S', index});
  }
  void on_choice_made(IList*) override { events.push_back({'C', 0}); }
  std::vector<std::pair<char, uint32_t>> events;
  std::vector<IList*> lists;
};

// An editable list of n elements, held by the fixture.
CList* make_list(uint32_t n) {
  auto* list = new CList();
  list->AddRef();
  for (uint32_t i = 0; i < n; ++i) list->insert_element("item", 0, i, 0, 0);
  return list;
}

struct ModifierTest : ::testing::Test {
  void SetUp() override {
    list = make_list(10);
    // create_on builds the modifier over the list, and the recorder hears every notice the
    // modifier sends.
    modifier = CListSelectionModifier::create_on(list);
    modifier->AddRef();
    modifier->add_listener(&recorder);
  }
  void TearDown() override {
    modifier->Release();
    list->Release();
  }
  CList* list = nullptr;
  CListSelectionModifier* modifier = nullptr;
  Recorder recorder;
};

TEST_F(ModifierTest, SelectSingleSendsTheOldAnchorThenTheNewOne) {
  // Each select_single sends the old anchor and then the new one: none yet (0xFFFFFFFF) and 3,
  // then 3 and 5.
  modifier->select_single(3);
  modifier->select_single(5);
  using E = std::pair<char, uint32_t>;
  EXPECT_EQ(recorder.events, (std::vector<E>{{'S', 0xFFFFFFFFu}, {'S', 3}, {'S', 3}, {'S', 5}}));
  // The notices come from the modifier as an IList, not from the source list.
  for (IList* sender : recorder.lists) EXPECT_EQ(sender, static_cast<IList*>(modifier));
  EXPECT_EQ(modifier->get_anchor(), 5u);
  EXPECT_EQ(modifier->selected_set().set_count(), 1u);
  EXPECT_TRUE(modifier->is_selected_at(5));
  recorder.events.clear();
  // Selecting the current anchor again, or an index equal to the count of 10, sends nothing.
  modifier->select_single(5);
  modifier->select_single(10);  // past the count
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(ModifierTest, SetSelectedAndSelectSinglePairs) {
  struct Case {
    std::vector<uint32_t> set;
    std::vector<uint32_t> selected_after_select_4;
  };
  // Setting 2 and then selecting 4 leaves only 4, while setting 1 and 2 leaves 1 and 4.
  // select_single clears the anchor, which is the last index set, and keeps the other selected
  // bits.
  for (const Case& c : {Case{{2}, {4}}, Case{{1, 2}, {1, 4}}}) {
    // A fresh modifier for each case over the fixture's list, so the cases share no bits.
    CListSelectionModifier* m = CListSelectionModifier::create_on(list);
    m->AddRef();
    for (uint32_t i : c.set) m->set_selected(i, true);
    m->select_single(4);
    std::vector<uint32_t> selected;
    for (uint32_t i = 0; i < 10; ++i)
      if (m->is_selected_at(i)) selected.push_back(i);
    EXPECT_EQ(selected, c.selected_after_select_4);
    m->Release();
  }
}

TEST_F(ModifierTest, DeselectKeepsAnotherAnchorAndClearsItsOwn) {
  modifier->set_selected(2, true);
  modifier->set_selected(6, true);
  // Removing a selected index that is not the anchor keeps the anchor at 6, and removing the
  // anchor leaves none.
  modifier->deselect(2);
  EXPECT_EQ(modifier->get_anchor(), 6u);
  modifier->deselect(6);
  EXPECT_EQ(modifier->get_anchor(), CListSelectionModifier::kNoAnchor);
  recorder.events.clear();
  // Repeating a deselect, or clearing an index that is not selected, sends no notice.
  modifier->deselect(6);
  modifier->set_selected(3, false);
  EXPECT_TRUE(recorder.events.empty());
  // Clearing leaves the anchor as it is.
  modifier->set_selected(7, true);
  modifier->set_selected(7, false);
  EXPECT_EQ(modifier->get_anchor(), 7u);
}

TEST_F(ModifierTest, GrowthKeepsBitsAndNewElementsStartClear) {
  modifier->set_selected(9, true);
  modifier->set_expanded(8, true);
  // Thirty more elements make 40 in all, and then the notice is delivered directly.
  for (uint32_t i = 10; i < 40; ++i) list->insert_element("more", 0, 0, 0, 0);
  modifier->on_items_inserted(list, 0, 0);
  // Both sets grow to 40 bits in two words and keep bits 9 and 8.
  EXPECT_EQ(modifier->selected_set().bit_count(), 40u);
  EXPECT_EQ(modifier->selected_set().word_count(), 2u);
  EXPECT_EQ(modifier->expanded_set().word_count(), 2u);
  EXPECT_TRUE(modifier->is_selected_at(9));
  EXPECT_TRUE(modifier->is_expanded_at(8));
  for (uint32_t i = 10; i < 40; ++i) {
    EXPECT_FALSE(modifier->is_selected_at(i));
    EXPECT_FALSE(modifier->is_expanded_at(i));
  }
  // The modifier passes the insert on to its own listeners.
  EXPECT_EQ(recorder.events.back().first, 'I');
}

TEST(Modifier, NoSourceGivesNullIteratorsAndDefaultSizes) {
  auto* m = new CListSelectionModifier();
  m->AddRef();
  // A non-null start value shows that begin and iterator_at write null when there is no source.
  IListIterator* it = reinterpret_cast<IListIterator*>(1);
  m->begin(&it);
  EXPECT_EQ(it, nullptr);
  m->iterator_at(&it, 0);
  EXPECT_EQ(it, nullptr);
  EXPECT_EQ(m->get_count(), 0u);
  // Without a source the item size defaults to 16 x 16.
  EXPECT_EQ(m->get_item_height(), 16);
  EXPECT_EQ(m->get_item_width(), 16);
  EXPECT_EQ(m->get_parent_list(), nullptr);
  // Index 0 is past a count of 0, so no anchor is set.
  m->select_single(0);
  EXPECT_EQ(m->get_anchor(), CListSelectionModifier::kNoAnchor);
  m->Release();
}

TEST_F(ModifierTest, IteratorsReportAndChangeTheFlags) {
  IListIterator* it = nullptr;
  modifier->iterator_at(&it, 4);
  ASSERT_NE(it, nullptr);
  void* out = nullptr;
  // The flags are set through ISelectionIterator and read back through the same iterator's
  // IListIterator side.
  ASSERT_EQ(it->QueryInterface(ISelectionIterator::iid(), &out), S_OK);
  auto* selection = static_cast<ISelectionIterator*>(out);
  selection->set_selected(true);
  selection->set_expanded(true);
  EXPECT_TRUE(it->is_selected());
  EXPECT_TRUE(it->is_expanded());
  // The context attribute is the iterator's index, and the iterator's list is the modifier.
  EXPECT_EQ(it->get_context_attrib(), 4u);
  EXPECT_EQ(it->get_list(), static_cast<IList*>(modifier));
  IListIterator* past = reinterpret_cast<IListIterator*>(1);
  // Index 10 equals the count, so no iterator is made.
  modifier->iterator_at(&past, 10);
  EXPECT_EQ(past, nullptr);
  it->Release();
}

TEST_F(ModifierTest, MirrorsTheSelectionOfAnUpstreamModifier) {
  auto* downstream = new CListSelectionModifier();
  downstream->AddRef();
  // The downstream modifier reads its count of 10 through the upstream modifier.
  modifier->connect_output(0, downstream, 0);
  EXPECT_EQ(downstream->get_count(), 10u);
  modifier->select_single(2);
  EXPECT_TRUE(downstream->is_selected_at(2));
  EXPECT_EQ(downstream->get_anchor(), 2u);
  // The next single selection moves downstream too and clears 2 there.
  modifier->select_single(7);
  EXPECT_FALSE(downstream->is_selected_at(2));
  EXPECT_TRUE(downstream->is_selected_at(7));
  downstream->Release();
}

TEST(Modifier, RingOfSourcesIsRefusedAndCountsStillAnswer) {
  CList* list = make_list(3);
  auto* a = new CListSelectionModifier();
  auto* b = new CListSelectionModifier();
  a->AddRef();
  b->AddRef();
  list->connect_output(0, a, 0);
  // The chain runs list, then a, then b.
  a->connect_output(0, b, 0);
  b->connect_output(0, a, 0);  // would close a ring: refused
  // After the refused link, a keeps the list as its chain source.
  EXPECT_EQ(a->list_chain_source(), list);
  a->set_input_link(0, b, 0);  // directly too
  EXPECT_EQ(a->list_chain_source(), list);
  EXPECT_EQ(a->get_count(), 3u);
  EXPECT_EQ(b->get_count(), 3u);
  // A modifier linked to itself.
  a->connect_output(0, a, 0);
  // Counts still answer after the self link.
  EXPECT_EQ(a->get_count(), 3u);
  b->Release();
  a->Release();
  list->Release();
}

TEST(Modifier, SubModifiersFollowTheSourceAndAreMadeAnewAfterAChange) {
  CSceneDocument* document = new CSceneDocument();
  document->AddRef();
  auto* group = new TestGroup();
  document->add_child(group);
  group->add_child(new TestSource());
  auto* modifier = new CListSelectionModifier();
  modifier->AddRef();
  // A document whose group holds one TestSource, with the modifier on the document's list view.
  document->list_view().connect_output(0, modifier, 0);
  ASSERT_EQ(modifier->get_count(), 1u);

  IListIterator* it = nullptr;
  modifier->begin(&it);
  // The sub-list is made on the first request and then cached, so a second request returns the
  // same pointer.
  IList* sub = it->get_sub_list();
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(it->get_sub_list(), sub);
  EXPECT_EQ(sub->get_count(), 1u);
  // A sub-iterator kept across a notice that empties the cache.
  IListIterator* inner = nullptr;
  sub->begin(&inner);
  // Setting the same group sends a notice that empties the cache. inner, taken before the notice,
  // still reads its source's text.
  document->list_view().set_group(document->list_view().get_group());
  EXPECT_EQ(modifier->cached_sub_modifiers(), 0u);
  EXPECT_STREQ(inner->get_text(), "CTestSource");
  // The next request makes a new sub-modifier, and the cache holds one again.
  EXPECT_NE(it->get_sub_list(), nullptr);
  EXPECT_EQ(modifier->cached_sub_modifiers(), 1u);
  it->Release();
  inner->Release();
  modifier->Release();
  document->Release();
}

// A list given by code replaces a link: the old source forgets its record
// (a later notice of it reaches nobody), the new list is held and heard,
// and the selection starts empty at the new count.
TEST(Modifier, ALocalListCutsTheLinkAndStartsAnEmptySelection) {
  CList* linked = make_list(3);
  CList* local = make_list(5);
  auto* modifier = new CListSelectionModifier();
  modifier->AddRef();
  Recorder recorder;
  modifier->add_listener(&recorder);
  linked->connect_output(0, modifier, 0);
  // A selection and anchor at 2, which the switch below must clear.
  modifier->select_single(2);
  // The link registers the modifier once on the linked list's output.
  ASSERT_EQ(linked->get_output_links(0)->size(), 1u);

  modifier->set_local_list(local);
  EXPECT_TRUE(linked->get_output_links(0)->empty());
  EXPECT_EQ(modifier->get_count(), 5u);
  EXPECT_EQ(modifier->get_anchor(), CListSelectionModifier::kNoAnchor);
  EXPECT_FALSE(modifier->is_selected_at(2));
  EXPECT_EQ(recorder.events.back().first, 'L');
  // The local list now has the modifier once on its output.
  ASSERT_EQ(local->get_output_links(0)->size(), 1u);

  // Clearing the local list cuts that link too and leaves a count of 0.
  modifier->set_local_list(nullptr);
  EXPECT_TRUE(local->get_output_links(0)->empty());
  EXPECT_EQ(modifier->get_count(), 0u);
  modifier->Release();
  linked->Release();
  local->Release();
}

}  // namespace
