// The scene document: children and their interface lists, UID registration,
// the view, overlays, the default view, tree walks, teardown; and the
// node-group list adapter it shows its children through.
//
// Most cases use the stand-ins of tests/support/scene/scene_stand_ins.h:
//
//   document
//   ├── CScene (group)          output "scene"
//   │   └── ...
//   ├── CCamera                 ICamera, IOverlaySwitch
//   └── C3DView                 IView; inputs scene, camera, background_colour
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "node/document/base_redirect.h"
#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/util/user_report.h"
#include "node/node_iterator.h"
#include "node/node_list.h"
#include "node/document/scene_document.h"
#include "support/scene/scene_stand_ins.h"

namespace {

// Allocates a node and takes one reference for the caller, so every pointer it returns must be
// matched by one Release; the reference-count checks below (expecting 1 after removal) rely on
// this starting count.
template <typename T>
T* make() {
  auto* node = new T;
  node->AddRef();
  return node;
}

// The UID is set before the node joins any group, so the document files the node under that UID as
// soon as it is registered.
template <typename T>
T* make_with_uid(uint32_t uid) {
  T* node = make<T>();
  node->set_uid(uid);
  return node;
}

// Records the name of each list callback in arrival order, so list-view tests can compare the
// exact event sequence. AddRef and Release return 1 and free nothing because the object lives on
// the test's stack.
class RecordingListener : public IListListener {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    // Clears the out pointer and answers no interface, so no caller can obtain a second interface
    // from the listener.
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  void on_list_changed(IList*) override { events.push_back("changed"); }
  void on_items_removed(IList*, uint32_t, uint32_t) override { events.push_back("removed"); }
  void on_items_inserted(IList*, uint32_t, uint32_t) override { events.push_back("inserted"); }
  void on_selection_changed(IList*, uint32_t) override { events.push_back("selection"); }
  void on_choice_made(IList*) override { events.push_back("choice"); }

  std::vector<std::string> events;
};

// Each test starts with a freshly filled class registry, the log captured in a string stream, and
// a new document holding one reference owned by the fixture.
class SceneDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry is filled before the document exists; create_default_view and class filters
    // depend on it, as the test that clears it shows.
    reset_registry_with_stand_ins();
    // Routing the log into `log` lets tests search for messages such as "default view" or "IList".
    set_log_stream(&log);
    document = make<CSceneDocument>();
  }
  void TearDown() override {
    // Tests that release the document themselves set this pointer to null, and the check keeps the
    // fixture from releasing it a second time.
    if (document) document->Release();
    // The stream is unhooked here because `log` is a member destroyed after TearDown, so later
    // logging must not reach it.
    set_log_stream(nullptr);
    clear_registry();
  }

  // Adds a node made by the test and drops the test's reference.
  template <typename T>
  T* add(uint32_t uid, INodeGroup* group = nullptr) {
    // The group's add_child takes its own reference before Release drops the test's one, so the
    // returned pointer stays valid only while the node remains in the tree.
    T* node = make_with_uid<T>(uid);
    (group ? group : static_cast<INodeGroup*>(document))->add_child(node);
    node->Release();
    return node;
  }

  // With the default kNone filter and an empty GUID every node is visited; kClass and kInterface
  // compare each node against `id` instead.
  std::vector<uint32_t> walk(NodeFilter filter = NodeFilter::kNone, const GUID& id = GUID{}) {
    std::vector<uint32_t> uids;
    INodeIterator* it = make_node_iterator(document, filter, id);
    // get_current is called only while is_valid holds, so a document with no matching node yields
    // an empty vector and never dereferences a missing node.
    for (; it->is_valid(); it->advance()) uids.push_back(it->get_current()->get_uid());
    it->Release();
    return uids;
  }

  std::ostringstream log;
  CSceneDocument* document = nullptr;
};

// ---------------------------------------------------------------------------
// Children, lists and the view
// ---------------------------------------------------------------------------

TEST_F(SceneDocumentTest, ViewIsTheFirstChildThatAnswersIView) {
  add<TestLeaf>(1);
  TestView* second = add<TestView>(2);
  add<TestView>(3);
  // The leaf at UID 1 does not answer IView, so the view is the node at UID 2; the later view at
  // UID 3 does not replace it.
  EXPECT_EQ(document->get_view_node(), second);
  EXPECT_EQ(document->get_view(), static_cast<IView*>(second));
  EXPECT_EQ(document->get_child_count(), 3u);
  // Indexes are zero-based, so with three children index 3 is past the end and returns null
  // instead of failing.
  EXPECT_EQ(document->get_child(3), nullptr);
  EXPECT_EQ(document->get_parent(), nullptr);
  EXPECT_EQ(second->get_parent(), static_cast<INode*>(document));
}

TEST_F(SceneDocumentTest, AddingAGroupRegistersItsWholeSubtree) {
  TestGroup* group = make_with_uid<TestGroup>(10);
  TestGroup* inner = add<TestGroup>(11, group);
  add<TestLeaf>(12, inner);
  add<TestLeaf>(13, group);
  // The group and its subtree are filled before joining the document, yet all four UIDs, not only
  // the group's, are filed by this one call.
  document->add_child(group);
  // From here the document's reference keeps the group and its subtree alive.
  group->Release();
  for (uint32_t uid : {10u, 11u, 12u, 13u}) EXPECT_NE(document->find_node_by_uid(uid), nullptr) << uid;
  // Children added later reach the document through the group.
  TestLeaf* late = add<TestLeaf>(14, inner);
  EXPECT_EQ(document->find_node_by_uid(14), late);
}

TEST_F(SceneDocumentTest, TheFirstNodeRegisteredUnderAUidKeepsIt) {
  TestLeaf* first = add<TestLeaf>(7);
  // The duplicate still becomes a child, but the map keeps pointing at the first node registered
  // under 7.
  add<TestLeaf>(7);
  EXPECT_EQ(document->find_node_by_uid(7), first);
  EXPECT_EQ(document->find_node_by_uid(8), nullptr);
}

TEST_F(SceneDocumentTest, BaseRedirectSetsTheBaseDirectory) {
  auto* redirect = make_with_uid<CBaseRedirect>(30);
  std::string text = "textures\\";
  // The redirect takes its base from `text`; adding it to the document at the next line is what
  // copies the value into the document's base.
  redirect->base_value()->set_from_pointer(&text);
  document->add_child(redirect);
  redirect->Release();
  EXPECT_STREQ(document->get_base(), "textures\\");

  void* out = nullptr;
  ASSERT_EQ(document->QueryInterface(IDocument::iid(), &out), S_OK);
  // set_base through IDocument overrides the text the redirect supplied.
  static_cast<IDocument*>(out)->set_base("other\\");
  EXPECT_STREQ(document->get_base(), "other\\");
  // A redirect already inside the document passes a new text on at once.
  text = "maps/";
  redirect->base_value()->set_from_pointer(&text);
  EXPECT_STREQ(document->get_base(), "maps/");
}

// In a document read from a URL a base redirect's text is a name the
// document holds: it resolves against the document's URL, and one that
// would lead to this computer's files leaves the base at that URL.
TEST_F(SceneDocumentTest, UnderAUrlOriginRedirectsStayOnTheServer) {
  document->set_name("doc.orx");
  document->set_origin_base("http://h/docs/");
  const struct {
    const char* text;
    const char* base;
    bool notice;
  } cases[] = {
      {"pictures/", "http://h/docs/pictures/", false},
      {"/home/me/", "http://h/home/me/", false},
      {"..\\old\\", "http://h/old/", false},
      {"//cdn.test/p/", "http://cdn.test/p/", false},
      {"http://other.test/x/", "http://other.test/x/", false},
      {"", "http://h/docs/", false},
      {"c:\\pictures\\", "http://h/docs/", true},
      {"mailto:me@h", "http://h/docs/", true},
  };
  // Drains any notices left from setup, so each case below counts only the notices its own
  // set_base raised.
  take_notices();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    document->set_base(c.text);
    EXPECT_STREQ(document->get_base(), c.base);
    const std::vector<std::string> notices = take_notices();
    EXPECT_EQ(notices.size(), c.notice ? 1u : 0u);
    if (c.notice && !notices.empty())
      EXPECT_EQ(notices[0], std::string("Document doc.orx: the base ") + c.text +
                                " would lead to files on this computer, which a document read from a URL never "
                                "reads; its names stay under http://h/docs/.");
  }
  // A local origin takes every text as it stands.
  document->set_origin_base("/scenes/");
  // With a local origin the drive-letter text that was refused above is kept verbatim.
  document->set_base("c:\\pictures\\");
  EXPECT_STREQ(document->get_base(), "c:\\pictures\\");
}

TEST_F(SceneDocumentTest, QueriesAnswerTheDocumentsInterfaces) {
  void* out = nullptr;
  EXPECT_EQ(document->QueryInterface(INode::iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<INode*>(document));
  EXPECT_EQ(document->QueryInterface(INodeGroup::iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<INodeGroup*>(document));
  EXPECT_EQ(document->QueryInterface(IUpdatable::iid(), &out), S_OK);
  EXPECT_EQ(document->QueryInterface(IDeviceResource::iid(), &out), S_OK);
  EXPECT_EQ(document->QueryInterface(IDocument::iid(), &out), S_OK);
  // IView belongs to child nodes, not to the document; the failed query also leaves `out` null, as
  // the next check asserts.
  EXPECT_EQ(document->QueryInterface(IView::iid(), &out), E_QUERY_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_STREQ(document->get_class_name(), "CSceneDocument");
  EXPECT_EQ(document->get_class_id().w3, 805u);
  EXPECT_EQ(document->get_input_count(), 3u);
  EXPECT_EQ(document->get_output_count(), 0u);
  // Output 0 is the list adapter the document shows its children through; any other index returns
  // null.
  EXPECT_EQ(document->get_output(0), static_cast<IList*>(&document->list_view()));
  EXPECT_EQ(document->get_output(1), nullptr);
}

TEST_F(SceneDocumentTest, UpdateAndDeviceCallsGoToEveryAnsweringChildInOrder) {
  TestLeaf* a = add<TestLeaf>(1);
  // The camera answers neither IUpdatable nor IDeviceResource, so both forwarding lists hold only
  // the two leaves and every call skips it.
  add<StandInCamera>(2);  // answers neither
  TestLeaf* b = add<TestLeaf>(3);
  ASSERT_EQ(document->updatables().size(), 2u);
  ASSERT_EQ(document->device_resources().size(), 2u);

  IFrameClock* clock = reinterpret_cast<IFrameClock*>(0x1234);
  // Each call goes to both leaves in document order, and each leaf logs the call's name, giving
  // the five-entry sequence checked below.
  document->update(clock);
  document->post_update();
  document->prepare(nullptr);
  document->release();
  document->reserved();
  const std::vector<std::string> expected = {"update", "post_update", "prepare", "release", "reserved"};
  EXPECT_EQ(a->log, expected);
  EXPECT_EQ(b->log, expected);
  // update hands the same clock pointer on to each child, so the check compares identity.
  EXPECT_EQ(a->last_clock, clock);
}

TEST_F(SceneDocumentTest, RemoveChildForgetsTheNodeEverywhere) {
  TestView* view = add<TestView>(5);
  TestGroup* group = add<TestGroup>(6);
  add<TestLeaf>(7, group);
  TestLeaf* keeper = add<TestLeaf>(8);
  // A second node under UID 7 that the map does not name.
  TestLeaf* other7 = make_with_uid<TestLeaf>(7);

  // The extra reference keeps the view alive after removal; a count of 1 afterwards proves the
  // document released its own reference.
  view->AddRef();
  document->remove_child(view);
  EXPECT_EQ(document->get_view(), nullptr);
  EXPECT_EQ(document->find_node_by_uid(5), nullptr);
  EXPECT_EQ(view->get_ref_count(), 1);
  view->Release();

  // The leaf at UID 7 inside the group leaves the map together with its parent.
  document->remove_child(group);  // frees the group and its child
  EXPECT_EQ(document->find_node_by_uid(6), nullptr);
  EXPECT_EQ(document->find_node_by_uid(7), nullptr);
  EXPECT_EQ(document->find_node_by_uid(8), keeper);
  EXPECT_EQ(document->get_child_count(), 1u);

  // Removing a node the document does not hold changes nothing.
  document->remove_child(other7);
  // The stranger was never added, so no reference was taken or dropped and the child count is
  // unchanged.
  EXPECT_EQ(other7->get_ref_count(), 1);
  EXPECT_EQ(document->get_child_count(), 1u);
  other7->Release();

  // Removing the last forwarding child leaves both the update list and the device list empty.
  document->remove_child(keeper);
  EXPECT_TRUE(document->updatables().empty());
  EXPECT_TRUE(document->device_resources().empty());
}

// A node removed from inside the tree (not a direct child) is forgotten
// too: its group sends the request up the parent chain to the document.
TEST_F(SceneDocumentTest, RemovingAGrandchildForgetsItsSubtree) {
  TestGroup* group = add<TestGroup>(1);
  TestGroup* middle = add<TestGroup>(2, group);
  add<TestLeaf>(3, middle);
  TestLeaf* kept = add<TestLeaf>(4, group);
  // Another node under UID 3 that the map does not name stays a stranger.
  TestLeaf* other3 = make_with_uid<TestLeaf>(3);
  group->remove_child(other3);

  // The removal request climbs from the group to the document, which unfiles UIDs 2 and 3 while
  // the sibling at 4 and the group at 1 stay filed.
  group->remove_child(middle);  // frees the middle group and its leaf
  EXPECT_EQ(document->find_node_by_uid(2), nullptr);
  EXPECT_EQ(document->find_node_by_uid(3), nullptr);
  EXPECT_EQ(document->find_node_by_uid(4), kept);
  EXPECT_EQ(document->find_node_by_uid(1), group);
  other3->Release();

  // The UID is free again for a new node.
  TestLeaf* again = add<TestLeaf>(3, group);
  EXPECT_EQ(document->find_node_by_uid(3), again);
}

// A removed node keeps no parent pointer to the group or document that let
// it go, so requests from a subtree kept elsewhere never reach freed memory.
TEST_F(SceneDocumentTest, RemovedSubtreeOutlivesItsFormerParents) {
  TestGroup* group = add<TestGroup>(1);
  TestGroup* inner = add<TestGroup>(2, group);
  add<TestLeaf>(3, inner);
  // Held so the subtree survives both its removal from the group and the release of the document.
  inner->AddRef();
  group->remove_child(inner);
  EXPECT_EQ(inner->get_parent(), nullptr);
  // The group is kept alive past the document's release, so that its parent pointer, already
  // cleared, is the only link left to the freed document.
  group->AddRef();
  document->remove_child(group);
  EXPECT_EQ(group->get_parent(), nullptr);
  document->Release();
  document = nullptr;
  group->Release();
  // Requests from the kept subtree stop at its own root.
  inner->remove_child(inner->get_child(0));
  EXPECT_EQ(inner->get_child_count(), 0u);
  inner->Release();
}

TEST_F(SceneDocumentTest, RemovingAChildKeepsAnotherNodesEntry) {
  TestLeaf* first = add<TestLeaf>(9);
  TestLeaf* second = add<TestLeaf>(9);  // not filed: 9 names the first
  // The second node is not in the map, so removing it must leave the entry that names the first
  // node under 9.
  document->remove_child(second);
  EXPECT_EQ(document->find_node_by_uid(9), first);
}

TEST_F(SceneDocumentTest, ToggleOverlaysReachesEveryAnsweringNodeOfTheTree) {
  TestGroup* group = add<TestGroup>(1);
  TestLeaf* deep = add<TestLeaf>(2, group);
  StandInCamera* camera = add<StandInCamera>(3);
  bool initial = document->get_render_overlays();
  // Each toggle flips the flag and sends the new value to every answering node at any depth, so
  // two toggles from `initial` record !initial, then initial.
  document->toggle_render_overlays();
  document->toggle_render_overlays();
  EXPECT_EQ(document->get_render_overlays(), initial);
  EXPECT_EQ(deep->overlay_calls, (std::vector<bool>{!initial, initial}));
  EXPECT_EQ(camera->overlay_calls, (std::vector<bool>{!initial, initial}));
}

// ---------------------------------------------------------------------------
// Tree walks
// ---------------------------------------------------------------------------

// document
// ├── 1 group
// │   ├── 2 leaf
// │   └── 3 group
// │       └── 4 camera
// ├── 5 group (empty)
// └── 6 leaf
TEST_F(SceneDocumentTest, IteratorsWalkPreOrderWithFilters) {
  TestGroup* g1 = add<TestGroup>(1);
  add<TestLeaf>(2, g1);
  TestGroup* g3 = add<TestGroup>(3, g1);
  add<StandInCamera>(4, g3);
  add<TestGroup>(5);
  add<TestLeaf>(6);

  // Pre-order: a group comes before its children (1, 2, 3, 4), and the empty group 5 is still
  // visited before leaf 6.
  EXPECT_EQ(walk(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  // The class filter keeps the three groups at every depth, including the empty one.
  EXPECT_EQ(walk(NodeFilter::kClass, make_class_id(stand_in::kGroup)), (std::vector<uint32_t>{1, 3, 5}));
  // Only the leaves answer IUpdatable, so the groups and the camera are skipped.
  EXPECT_EQ(walk(NodeFilter::kInterface, IUpdatable::iid()), (std::vector<uint32_t>{2, 6}));
  EXPECT_EQ(walk(NodeFilter::kInterface, ICamera::iid()), (std::vector<uint32_t>{4}));
  EXPECT_TRUE(walk(NodeFilter::kInterface, IView::iid()).empty());

  INodeIterator* a = document->find_first_with_interface(ICamera::iid());
  INodeIterator* b = document->find_first_of_class(make_class_id(stand_in::kCamera));
  // Searching by interface and by class both stop on camera 4, and the iterators compare equal.
  EXPECT_TRUE(a->equal(b));
  EXPECT_EQ(a->reserved(), 0u);
  // seek advances only past non-matching nodes, so an iterator already on a match keeps it.
  a->seek();  // stays on a match
  EXPECT_EQ(a->get_current()->get_uid(), 4u);
  void* out = nullptr;
  EXPECT_EQ(a->QueryInterface(INodeIterator::iid(), &out), S_OK);
  a->Release();
  b->Release();
}

TEST_F(SceneDocumentTest, IteratorOverAnEmptyDocumentIsInvalid) { EXPECT_TRUE(walk().empty()); }

// ---------------------------------------------------------------------------
// The default view
// ---------------------------------------------------------------------------

TEST_F(SceneDocumentTest, DefaultViewMakesACameraWhenTheDocumentHasNone) {
  StandInScene* scene = add<StandInScene>(40);
  // The document holds a scene but no camera, so a camera is made at kCameraUid and a view at
  // kViewUid, both direct children placed after the scene.
  document->create_default_view();

  auto* camera = dynamic_cast<StandInCamera*>(document->find_node_by_uid(default_view::kCameraUid));
  auto* view = dynamic_cast<StandInView*>(document->find_node_by_uid(default_view::kViewUid));
  ASSERT_NE(camera, nullptr);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(camera->get_parent(), static_cast<INode*>(document));
  EXPECT_EQ(view->get_parent(), static_cast<INode*>(document));
  EXPECT_EQ(document->get_child_count(), 3u);  // scene, camera, view
  EXPECT_EQ(document->get_view_node(), view);
  // The view's input slots follow its inputs: 0 is the scene, 1 the camera, 2 the background
  // colour.
  EXPECT_EQ(view->links[1].source, camera);
  EXPECT_EQ(view->links[0].source, scene);
  const StoredColour& colour = view->background.get();
  // The background is set to mid grey: 0.5 for each colour channel, with alpha 1.
  EXPECT_EQ(colour.r, 0.5f);
  EXPECT_EQ(colour.g, 0.5f);
  EXPECT_EQ(colour.b, 0.5f);
  EXPECT_EQ(colour.a, 1.0f);
}

TEST_F(SceneDocumentTest, DefaultViewUsesTheFirstCameraOfTheTree) {
  TestGroup* group = add<TestGroup>(1);
  // Camera 2 sits inside a group yet precedes camera 3 in pre-order, so it is chosen, and no
  // camera is created at kCameraUid.
  StandInCamera* camera = add<StandInCamera>(2, group);
  add<StandInCamera>(3);
  document->create_default_view();
  auto* view = dynamic_cast<StandInView*>(document->get_view_node());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->links[1].source, camera);
  EXPECT_EQ(view->links[0].source, nullptr);  // no scene
  EXPECT_EQ(document->find_node_by_uid(default_view::kCameraUid), nullptr);
}

TEST_F(SceneDocumentTest, DefaultViewWithoutAViewClassLogsAndAddsNothing) {
  // With an empty registry no view class can be made, so the call logs a line mentioning "default
  // view" and adds no child.
  clear_registry();
  document->create_default_view();
  EXPECT_EQ(document->get_child_count(), 0u);
  EXPECT_NE(log.str().find("default view"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Teardown
// ---------------------------------------------------------------------------

TEST_F(SceneDocumentTest, ReleasingTheDocumentCutsLinksToNodesOutsideIt) {
  TestSource* outside = make<TestSource>();
  TestLeaf* inside = add<TestLeaf>(1);
  // `outside` is not in the document, so only the document's teardown can remove this link from
  // the outside node's output list.
  outside->connect_output(0, inside, 0);
  ASSERT_EQ(outside->get_output_links(0)->size(), 1u);
  TestLeaf* kept = add<TestLeaf>(2);
  // The extra reference lets the test inspect the child after teardown; parent null and a count of
  // 1 show the document cut the child loose and dropped its reference.
  kept->AddRef();

  document->Release();
  document = nullptr;
  EXPECT_TRUE(outside->get_output_links(0)->empty());
  EXPECT_EQ(kept->get_parent(), nullptr);
  EXPECT_EQ(kept->get_ref_count(), 1);
  kept->Release();
  outside->Release();
}

// ---------------------------------------------------------------------------
// The list view
// ---------------------------------------------------------------------------

TEST_F(SceneDocumentTest, ListViewHearsRegistrationsAndInsertRequests) {
  RecordingListener listener;
  document->list_view().add_listener(&listener);
  add<TestLeaf>(1);
  EXPECT_EQ(listener.events, (std::vector<std::string>{"removed", "removed"}));
  listener.events.clear();
  // request_single reaches the list view's listeners as one "inserted" event.
  document->request_single(nullptr);
  EXPECT_EQ(listener.events, (std::vector<std::string>{"inserted"}));
  document->list_view().remove_listener(&listener);
  // After remove_listener the same request records nothing, so the event count stays at 1.
  document->request_single(nullptr);
  EXPECT_EQ(listener.events.size(), 1u);
}

// document: 0 leaf "a", 1 group "g" { leaf }
TEST_F(SceneDocumentTest, ListViewShowsChildrenWithCachedSubLists) {
  TestLeaf* leaf = add<TestLeaf>(1);
  // A named child shows its name; the unnamed group shows its class name, "CTestGroup".
  leaf->set_name("a");
  TestGroup* group = add<TestGroup>(2);
  add<TestLeaf>(3, group);

  auto* list = static_cast<IList*>(document->get_output(0));
  ASSERT_EQ(list->get_count(), 2u);
  EXPECT_EQ(list->get_item_height(), 16);
  EXPECT_EQ(list->get_item_width(), 16);
  EXPECT_EQ(list->get_glyphs(), nullptr);

  IListIterator* it = nullptr;
  IListIterator* end = nullptr;
  list->begin(&it);
  list->end(&end);
  std::vector<std::string> texts;
  for (; it->not_equal(end); it->next()) texts.push_back(it->get_text());
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "CTestGroup"}));
  EXPECT_TRUE(it->equal(end));
  it->Release();
  end->Release();

  IListIterator* at = nullptr;
  // Index 2 is past the two items; iterator_at returns the address of its out argument, which then
  // holds null.
  EXPECT_EQ(*list->iterator_at(&at, 2), nullptr);
  list->iterator_at(&at, 1);
  ASSERT_NE(at, nullptr);
  // The context attribute carries the node pointer of the item, here the group at index 1.
  EXPECT_EQ(at->get_context_attrib(), reinterpret_cast<uintptr_t>(group));
  EXPECT_TRUE(at->is_expanded());
  EXPECT_FALSE(at->is_selected());
  EXPECT_EQ(at->get_image_index(), 1u);
  IList* sub = at->get_sub_list();
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->get_count(), 1u);
  EXPECT_EQ(sub->get_parent_list(), list);
  // The second call returns the same sub-list object, which is the single cache entry counted
  // further down.
  EXPECT_EQ(at->get_sub_list(), sub);  // cached
  // Stepping back to index 0 lands on the leaf, and leaves have no sub-list.
  at->previous();
  EXPECT_EQ(at->get_sub_list(), nullptr);  // a leaf has none
  at->Release();

  // Sub-list of a sub-list: iterators of different lists differ at equal
  // indexes.
  IListIterator* outer = nullptr;
  IListIterator* inner = nullptr;
  list->begin(&outer);
  sub->begin(&inner);
  EXPECT_TRUE(outer->not_equal(inner));
  EXPECT_FALSE(outer->equal(inner));
  outer->Release();
  inner->Release();

  EXPECT_EQ(document->list_view().cached_sub_lists(), 1u);
  // An insert request empties the sub-list cache, since cached entries are looked up by index.
  document->request_single(nullptr);
  EXPECT_EQ(document->list_view().cached_sub_lists(), 0u);
}

TEST_F(SceneDocumentTest, ListViewCacheIsEmptiedWhenAChildIsRemoved) {
  TestGroup* first = add<TestGroup>(1);
  add<TestGroup>(2);
  IListIterator* it = nullptr;
  // Fetching the sub-list of index 0 puts one entry into the cache.
  document->list_view().iterator_at(&it, 0);
  ASSERT_NE(it->get_sub_list(), nullptr);
  it->Release();
  document->remove_child(first);  // index 0 now names the other group
  EXPECT_EQ(document->list_view().cached_sub_lists(), 0u);
}

TEST_F(SceneDocumentTest, ListOutputFeedsOnlyListInputs) {
  TestLeaf* leaf = add<TestLeaf>(1);
  // Input 0 of the leaf is not an IList input, so the connection is refused, nothing is linked,
  // and the refusal is logged with "IList" in the text.
  document->list_view().connect_output(0, leaf, 0);
  EXPECT_EQ(leaf->links[0].source, nullptr);
  EXPECT_NE(log.str().find("IList"), std::string::npos);
}

TEST_F(SceneDocumentTest, AdapterWithoutAGroupIsEmpty) {
  CNodeGroupToIList* list = CNodeGroupToIList::create_on(nullptr);
  list->AddRef();
  EXPECT_EQ(list->get_count(), 0u);
  IListIterator* begin = nullptr;
  IListIterator* end = nullptr;
  list->begin(&begin);
  list->end(&end);
  // With no group begin already equals end, and get_text returns an empty string, not null.
  EXPECT_FALSE(begin->not_equal(end));
  EXPECT_STREQ(begin->get_text(), "");
  begin->Release();
  end->Release();
  void* out = nullptr;
  EXPECT_EQ(list->QueryInterface(IList::iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<IList*>(list));
  list->Release();
}

}  // namespace
