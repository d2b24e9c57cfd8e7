// CObjectRecipe: the chain it builds from its children, what it answers for
// its held node, refusals, documents and removals.
//
// The chain of most tests (three children of one recipe):
//
//   sphere(3,3) --mesh--> first --mesh--> second      recipe answers as second
//   5 vertices, 6 faces, 18 corners, passed through unchanged
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/generators/parametric_generators.h"
#include "mesh/mesh_classes.h"
#include "mesh/tools/object_recipe.h"
#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/node_group.h"
#include "node/ports.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "support/mesh/mesh_invariants.h"
#include "support/mesh/mesh_stand_ins.h"
#include "support/scene/scene_stand_ins.h"

namespace {

// A parent group that records what its children pass up.
class RecordingGroup : public CNodeGroupBase {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(991201);
    return id;
  }
  const char* get_class_name() override { return "CRecordingGroup"; }
  // Each override records its kind and node, so tests can compare the whole sequence in order.
  void register_node(INode* node) override { calls.push_back({"register", node}); }
  void request_single(INode* node) override { calls.push_back({"request_single", node}); }
  void forget_subtree_uids(INode* node) override { calls.push_back({"forget", node}); }

  struct Call {
    std::string kind;
    INode* node;
    // The defaulted == lets whole call vectors be compared element by element.
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
};

// True only when the node is a CNodeBase whose output 0 has a link record for `consumer`; any
// other node, or a missing link array, gives false.
bool has_consumer(INode* node, INode* consumer) {
  auto* base = dynamic_cast<CNodeBase*>(node);
  OutputLinkArray* links = base ? base->get_output_links(0) : nullptr;
  return links && std::any_of(links->begin(), links->end(),
                              [&](const OutputLink& record) { return record.consumer == consumer; });
}

class ObjectRecipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_stand_ins();
    register_mesh_classes();
    register_node_classes();
    register_mesh_stand_ins();
    set_log_stream(&log);
    // The group and the recipe get references first, and the recipe joins the group before any
    // child is added, so the children's registrations travel up to the group.
    group->AddRef();
    recipe->AddRef();
    group->add_child(recipe);
    // The test's single reference to each node sets the baseline the tests check counts against: 2
    // while the recipe holds a child, and 1 after removal.
    for (INode* node : owned) node->AddRef();
    sphere->m_segments.set(0, 3);
    sphere->m_slices.set(0, 3);
  }
  void TearDown() override {
    for (INode* node : owned) node->Release();
    recipe->Release();
    group->Release();
    set_log_stream(nullptr);
    clear_registry();
  }
  // The three children, in order; the group's record starts afterwards.
  void build_chain() {
    // These ASSERTs only return from this helper, not from the calling test.
    ASSERT_EQ(recipe->add_child(sphere), S_OK);
    ASSERT_EQ(recipe->add_child(first), S_OK);
    ASSERT_EQ(recipe->add_child(second), S_OK);
    // Clears the setup's registrations, so tests see only calls from their own steps.
    group->calls.clear();
  }
  static const CMesh* mesh_of(void* output) { return static_cast<const CMesh*>(output); }
  // Lets go of the test's own reference to a node before the test ends.
  void drop(INode* node) {
    // The node must still be in `owned`; removing it keeps TearDown from releasing it a second
    // time.
    owned.erase(std::find(owned.begin(), owned.end(), node));
    node->Release();
  }

  std::ostringstream log;
  RecordingGroup* group = new RecordingGroup;
  CObjectRecipe* recipe = new CObjectRecipe;
  CSphereGenerator* sphere = new CSphereGenerator;
  PassThroughModifier* first = new PassThroughModifier;
  PassThroughModifier* second = new PassThroughModifier;
  RecordingConsumer* consumer = new RecordingConsumer;
  // The test holds a reference to each of these until it ends or drops it.
  std::vector<INode*> owned{sphere, first, second, consumer};
};

TEST_F(ObjectRecipeTest, ChildrenFormOneChainAnsweredByTheLast) {
  ASSERT_EQ(recipe->add_child(sphere), S_OK);
  ASSERT_EQ(recipe->add_child(first), S_OK);
  ASSERT_EQ(recipe->add_child(second), S_OK);

  ASSERT_EQ(recipe->get_child_count(), 3u);
  EXPECT_EQ(recipe->get_child(0), sphere);
  EXPECT_EQ(recipe->get_child(2), second);
  // Each child after the first has its input 0 linked to output 0 of the child before it.
  EXPECT_EQ(first->link.source, sphere);
  EXPECT_EQ(first->link.source_output, 0u);
  EXPECT_EQ(second->link.source, first);
  for (INode* child : {static_cast<INode*>(sphere), static_cast<INode*>(first), static_cast<INode*>(second)}) {
    EXPECT_EQ(child->get_parent(), recipe);
    EXPECT_EQ(dynamic_cast<CNodeBase*>(child)->get_ref_count(), 2);  // the test's and the recipe's
  }
  // Each child was registered through the recipe with the parent's group.
  EXPECT_EQ(group->calls, (std::vector<RecordingGroup::Call>{{"register", recipe},
                                                            {"register", sphere},
                                                            {"register", first},
                                                            {"register", second}}));

  // The recipe's outputs are the second modifier's.
  EXPECT_EQ(recipe->get_output_count(), 1u);
  PortHandle port = output_port(recipe, 0);
  ASSERT_TRUE(port);
  // The port's owner is the held node, so the recipe lends out that node's port rather than one of
  // its own.
  EXPECT_EQ(port->get_owner(), second);
  EXPECT_STREQ(port->get_key(), "mesh");
  EXPECT_FALSE(output_port(recipe, 1));
  const CMesh* mesh = mesh_of(recipe->get_output(0));
  EXPECT_EQ(mesh, second->get_output(0));
  // Each modifier received the previous node's output pointer, so one mesh object passes down the
  // chain.
  EXPECT_EQ(second->last_input, first->get_output(0));
  EXPECT_EQ(first->last_input, sphere->get_output(0));
  EXPECT_EQ(mesh->get_vertex_count(), 5u);
  EXPECT_EQ(mesh->get_face_count(), 6u);
  EXPECT_EQ(mesh->get_corner_count(), 18u);
  EXPECT_TRUE(check_mesh_invariants(*mesh));
}

TEST_F(ObjectRecipeTest, NodesWithoutAMeshOutputAreRefused) {
  build_chain();
  MaterialStandIn* material = new MaterialStandIn;
  ForeignSource* foreign = new ForeignSource;
  RecordingConsumer* no_outputs = new RecordingConsumer;
  CObjectRecipe* empty = new CObjectRecipe;
  // A material, a foreign source, a node without outputs and an empty recipe, which has no outputs
  // either, are each refused with E_FAIL.
  INode* refused[] = {material, foreign, no_outputs, empty};
  for (INode* node : refused) {
    node->AddRef();
    EXPECT_EQ(recipe->add_child(node), E_FAIL) << node->get_class_name();
    EXPECT_EQ(node->get_parent(), nullptr);
    // A refused node keeps only the test's reference and no parent.
    EXPECT_EQ(dynamic_cast<CNodeBase*>(node)->get_ref_count(), 1);
  }
  // Null, the recipe itself and a node already in the chain.
  EXPECT_EQ(recipe->add_child(nullptr), E_INVALIDARG);
  EXPECT_EQ(recipe->add_child(recipe), E_INVALIDARG);
  // A node already in the chain gives E_INVALIDARG, which tells it apart from a refused kind.
  EXPECT_EQ(recipe->add_child(first), E_INVALIDARG);

  EXPECT_EQ(recipe->get_child_count(), 3u);
  EXPECT_EQ(recipe->held_node(), second);
  EXPECT_EQ(recipe->get_output(0), second->get_output(0));
  // Refusals register nothing with the group.
  EXPECT_TRUE(group->calls.empty());
  // The log names the refused class.
  EXPECT_NE(log.str().find("CMaterialStandIn"), std::string::npos);
  for (INode* node : refused) node->Release();
}

TEST_F(ObjectRecipeTest, AConsumerOfTheRecipeIsLinkedToTheHeldNode) {
  build_chain();
  // Connecting through the recipe links the consumer straight to the held node; the recipe is not
  // placed between them.
  recipe->connect_output(0, consumer, 0);
  EXPECT_EQ(consumer->link.source, second);
  EXPECT_EQ(consumer->link.source_output, 0u);
  EXPECT_TRUE(has_consumer(second, consumer));
  EXPECT_EQ(consumer->pull(), second->get_output(0));

  // A change at the head of the chain reaches it.
  consumer->calls.clear();
  // A change at the head travels down the chain: with 3 segments and 4 slices the sphere has 8
  // vertices.
  sphere->m_slices.set(0, 4);
  ASSERT_FALSE(consumer->calls.empty());
  EXPECT_EQ(consumer->pull()->get_vertex_count(), 8u);  // sphere 3,4

  recipe->disconnect_output(0, consumer);
  EXPECT_EQ(consumer->link.source, nullptr);
  EXPECT_FALSE(has_consumer(second, consumer));
}

TEST_F(ObjectRecipeTest, ANewRecipeHasNoOutputs) {
  EXPECT_EQ(recipe->get_output_count(), 0u);
  EXPECT_EQ(recipe->get_output(0), nullptr);
  EXPECT_FALSE(output_port(recipe, 0));
  // A non-null sentinel, so the test can see that output_ports_begin writes nullptr when there are
  // no outputs.
  IPort* begin = reinterpret_cast<IPort*>(1);
  recipe->output_ports_begin(&begin);
  EXPECT_EQ(begin, nullptr);
  // With no held node, the connection is ignored.
  recipe->connect_output(0, consumer, 0);
  EXPECT_EQ(consumer->link.source, nullptr);
  EXPECT_EQ(recipe->get_child(0), nullptr);
  EXPECT_EQ(recipe->get_input_count(), 0u);
}

TEST_F(ObjectRecipeTest, QueriesAndChildIndices) {
  ASSERT_EQ(recipe->add_child(sphere), S_OK);
  ASSERT_EQ(recipe->add_child(first), S_OK);
  EXPECT_EQ(recipe->get_child(1), first);
  EXPECT_EQ(recipe->get_child(2), nullptr);
  // Indices past the child count give null.
  EXPECT_EQ(recipe->get_child(5), nullptr);

  void* out = nullptr;
  EXPECT_EQ(recipe->QueryInterface(INode::iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<INode*>(recipe));
  EXPECT_EQ(recipe->QueryInterface(INodeGroup::iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<INodeGroup*>(recipe));
  EXPECT_EQ(recipe->QueryInterface(IMeshListener::iid(), &out), E_QUERY_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

// Recipes put into each other by hand: a group the recipe sits in is
// refused, and a cycle made behind the parents' backs answers as a node
// without outputs instead of forwarding without end.
TEST_F(ObjectRecipeTest, RecipesInsideEachOtherDoNotLoop) {
  CObjectRecipe* other = new CObjectRecipe;
  other->AddRef();
  ASSERT_EQ(recipe->add_child(sphere), S_OK);
  ASSERT_EQ(other->add_child(first), S_OK);
  ASSERT_EQ(other->add_child(recipe), S_OK);  // other answers as recipe, that is as sphere
  EXPECT_EQ(recipe->add_child(other), E_INVALIDARG);  // other is recipe's parent now

  // Resets the recipe's parent to the group behind other's back, so the parent check no longer
  // catches other and the cycle can be made.
  recipe->set_parent(group);
  ASSERT_EQ(recipe->add_child(other), S_OK);  // recipe -> other -> recipe
  // The cycle is detected: the recipe reports no outputs instead of following itself.
  EXPECT_EQ(recipe->get_output_count(), 0u);
  EXPECT_EQ(recipe->get_output(0), nullptr);
  recipe->remove_child(other);
  EXPECT_EQ(recipe->get_output(0), sphere->get_output(0));
  // Undoes the cycle and restores the group as parent, so TearDown sees the parentage SetUp made.
  other->remove_child(recipe);
  recipe->set_parent(group);
  other->Release();
}

// ---------------------------------------------------------------------------
// Removals: each removed node is held by the test while it goes, then
// released, so a dangling record or link shows up under the sanitizer.
// ---------------------------------------------------------------------------

TEST_F(ObjectRecipeTest, RemovingTheHeldNodeHandsOutputAndConsumersBack) {
  build_chain();
  recipe->connect_output(0, consumer, 0);
  recipe->remove_child(second);

  EXPECT_EQ(recipe->get_child_count(), 2u);
  // The node before the removed one becomes the held node, and the consumer is relinked to it.
  EXPECT_EQ(recipe->held_node(), first);
  EXPECT_EQ(recipe->get_output(0), first->get_output(0));
  EXPECT_EQ(consumer->link.source, first);
  EXPECT_TRUE(has_consumer(first, consumer));
  EXPECT_FALSE(has_consumer(second, consumer));
  EXPECT_EQ(second->get_parent(), nullptr);
  // The group hears request_single and then forget, only for the removed node.
  EXPECT_EQ(group->calls, (std::vector<RecordingGroup::Call>{{"request_single", second}, {"forget", second}}));
  // The recipe has given back its reference.
  EXPECT_EQ(second->get_ref_count(), 1);
  drop(second);

  consumer->calls.clear();
  // Changes still reach the consumer through the new held node.
  sphere->m_slices.set(0, 4);
  EXPECT_FALSE(consumer->calls.empty());
  EXPECT_EQ(consumer->pull()->get_vertex_count(), 8u);  // sphere 3,4
  EXPECT_TRUE(check_mesh_invariants(*consumer->pull()));
}

TEST_F(ObjectRecipeTest, RemovingAMiddleNodeClosesTheChain) {
  build_chain();
  recipe->remove_child(first);
  // The removed node's successor is relinked to its predecessor.
  EXPECT_EQ(second->link.source, sphere);
  EXPECT_TRUE(has_consumer(sphere, second));
  EXPECT_FALSE(has_consumer(first, second));
  drop(first);

  const CMesh* mesh = mesh_of(recipe->get_output(0));
  // Counts are unchanged, because the pass-through modifiers leave the mesh as it was.
  EXPECT_EQ(mesh, second->get_output(0));
  EXPECT_EQ(mesh->get_vertex_count(), 5u);
  EXPECT_EQ(mesh->get_face_count(), 6u);
  EXPECT_EQ(mesh->get_corner_count(), 18u);
}

TEST_F(ObjectRecipeTest, RemovingTheFirstNodeClearsItsSuccessorsInput) {
  build_chain();
  recipe->remove_child(sphere);
  // With no predecessor, the successor's input is cleared rather than relinked.
  EXPECT_EQ(first->link.source, nullptr);
  EXPECT_FALSE(has_consumer(sphere, first));
  drop(sphere);
  // The output is then an empty mesh with 0 vertices, not null.
  EXPECT_EQ(mesh_of(recipe->get_output(0))->get_vertex_count(), 0u);
  EXPECT_EQ(recipe->get_child(0), first);
}

TEST_F(ObjectRecipeTest, RemovingTheOnlyNodeLeavesNoOutputs) {
  ASSERT_EQ(recipe->add_child(sphere), S_OK);
  recipe->connect_output(0, consumer, 0);
  recipe->remove_child(sphere);
  EXPECT_EQ(recipe->get_child_count(), 0u);
  EXPECT_EQ(recipe->get_output_count(), 0u);
  EXPECT_EQ(recipe->get_output(0), nullptr);
  drop(sphere);  // cuts the consumer's link as it goes
  EXPECT_EQ(consumer->link.source, nullptr);
}

TEST_F(ObjectRecipeTest, RemovingAStrangerIsOnlyPassedUp) {
  build_chain();
  PassThroughModifier* stranger = new PassThroughModifier;
  stranger->AddRef();
  // A node that is not a child changes nothing here; only request_single is passed up, with no
  // forget.
  recipe->remove_child(stranger);
  EXPECT_EQ(recipe->get_child_count(), 3u);
  EXPECT_EQ(group->calls, (std::vector<RecordingGroup::Call>{{"request_single", stranger}}));
  // Its reference count is untouched.
  EXPECT_EQ(stranger->get_ref_count(), 1);
  stranger->Release();
}

// ---------------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------------

class ObjectRecipeDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_stand_ins();
    register_mesh_classes();
    register_node_classes();
    register_mesh_stand_ins();
    set_log_stream(&log);
  }
  void TearDown() override {
    set_log_stream(nullptr);
    clear_registry();
  }
  // Each test loads its own scene from text; the fixture keeps no nodes of its own.
  static CSceneDocument* load(const std::string& text) {
    return load_xml_scene_from_text(text.data(), text.size(), "recipe.orx");
  }
  static std::string save(CSceneDocument* document) {
    std::ostringstream out;
    write_xml_document(document, out);
    return out.str();
  }
  // The recipe's chain as (class, uid, uid of input 0's source) and the
  // consumer's counts: what must survive a save and reload.
  static std::string describe(CSceneDocument* document) {
    std::ostringstream out;
    auto* recipe = dynamic_cast<CObjectRecipe*>(document->find_node_by_uid(2));
    auto* consumer = dynamic_cast<RecordingConsumer*>(document->find_node_by_uid(6));
    // Gives "missing" when the recipe (uid 2) or the consumer (uid 6) is not found.
    if (!recipe || !consumer) return "missing";
    for (uint32_t i = 0; i < recipe->get_child_count(); ++i) {
      INode* child = recipe->get_child(i);
      // Each child is written as class#uid<source uid, with 0 when there is no source:
      // "CPassThrough#4<3" means uid 4 is fed by uid 3.
      InputLink* link = dynamic_cast<CNodeBase*>(child)->get_input_storage(0);
      out << child->get_class_name() << '#' << child->get_uid() << '<'
          << (link && link->source ? link->source->get_uid() : 0) << ' ';
    }
    const CMesh* mesh = consumer->pull();
    out << "consumer<" << (consumer->link.source ? consumer->link.source->get_uid() : 0) << ' '
        << (mesh ? mesh->get_vertex_count() : 0) << '/' << (mesh ? mesh->get_face_count() : 0) << '/'
        << (mesh ? mesh->get_corner_count() : 0);
    return out.str();
  }

  std::ostringstream log;
};

TEST_F(ObjectRecipeDocumentTest, ARecipeLoadsEvaluatesAndSurvivesSaveAndReload) {
  const std::string text =
      "<?xml version='1.0' encoding='utf-8' ?>\n<orx>\n<CScene id='1'>\n"
      "<CObjectRecipe id='2'>\n"
      "  <CSphereGenerator id='3' segments='3' slices='3' />\n"
      "  <CPassThrough id='4' />\n"
      "  <CPassThrough id='5' />\n"
      "</CObjectRecipe>\n"
      "<CRecordingConsumer id='6' mesh='get_node_from_uid(2).mesh' />\n"
      "</CScene>\n</orx>\n";
  CSceneDocument* document = load(text);
  ASSERT_NE(document, nullptr);
  // The consumer names the recipe (uid 2) in the text but ends up linked to uid 5, the held node,
  // and sees the sphere's 5/6/18 counts.
  const std::string expected =
      "CSphereGenerator#3<0 CPassThrough#4<3 CPassThrough#5<4 consumer<5 5/6/18";
  EXPECT_EQ(describe(document), expected);
  auto* consumer = dynamic_cast<RecordingConsumer*>(document->find_node_by_uid(6));
  EXPECT_TRUE(check_mesh_invariants(*consumer->pull()));

  const std::string saved = save(document);
  document->Release();
  // The recipe is saved with no attributes.
  EXPECT_NE(saved.find("<CObjectRecipe id='2' >"), std::string::npos) << saved;
  // The chain link is saved as an explicit mesh attribute on the child, pointing at the node
  // before it.
  EXPECT_NE(saved.find("<CPassThrough id='5' mesh='get_node_from_uid(4)'"), std::string::npos) << saved;

  CSceneDocument* again = load(saved);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(describe(again), expected);
  // A second save must equal the first, so saving and reloading changes nothing.
  EXPECT_EQ(save(again), saved);
  again->Release();
}

TEST_F(ObjectRecipeDocumentTest, ARecipeRecordHoldsTheBaseRecordOnly) {
  CObjectRecipe recipe;
  recipe.AddRef();
  recipe.set_name("chain");
  FILE* file = std::tmpfile();
  recipe.write_binary(file);
  long size = std::ftell(file);
  // Only the base record is written: no chain and no children.
  EXPECT_EQ(size, 4 + 6);  // identity word, "chain" and its NUL
  std::fclose(file);
}

TEST_F(ObjectRecipeDocumentTest, CreatableByKeyAndByName) {
  // Both ways of creating must give the class name and a class id made from key 702.
  for (INode* node : {g_class_registry.create_by_key(702), g_class_registry.create_by_name("CObjectRecipe")}) {
    ASSERT_NE(node, nullptr);
    node->AddRef();
    EXPECT_STREQ(node->get_class_name(), "CObjectRecipe");
    EXPECT_TRUE(is_equal_guid(node->get_class_id(), make_class_id(702)));
    node->Release();
  }
}

}  // namespace
