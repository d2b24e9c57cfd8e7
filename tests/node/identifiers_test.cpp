// Identifiers and interface queries: identifier families, lazily built
// getters compared by value, and the query/release/add-ref rules on an
// object with two interfaces.
#include <gtest/gtest.h>

#include "node/guid.h"
#include "node/node.h"

namespace {

// Pins the exact words of one interface identifier and one class identifier. The class family
// shares w1 and w2 with INode's identifier (0x961441DE is 2517909982), differs in w0, and holds
// the number given to make_class_id in w3.
TEST(Identifiers, FamiliesHaveTheirFixedWords) {
  const GUID node = INode::iid();
  EXPECT_EQ(node.w0, 113990254u);
  EXPECT_EQ(node.w1, 990987237u);
  EXPECT_EQ(node.w2, 0x961441DEu);
  EXPECT_EQ(node.w3, 514u);

  const GUID cls = make_class_id(256);
  EXPECT_EQ(cls.w0, 147544686u);
  EXPECT_EQ(cls.w1, 990987237u);
  EXPECT_EQ(cls.w2, 2517909982u);
  EXPECT_EQ(cls.w3, 256u);

  // Value-type identifiers are zero in the first three words and hold their number in the last.
  EXPECT_TRUE(is_equal_guid(make_value_type_id(130), GUID{0, 0, 0, 130}));
  EXPECT_TRUE(is_equal_guid(IUnknown::iid(), GUID{0, 0, 0xC0, 0x46000000}));
}

TEST(Identifiers, GettersWithSeparateStaticsCompareEqualByValue) {
  // Two getters with their own statics hand back distinct objects, so only a comparison of the
  // words, as is_equal_guid makes, finds them equal.
  EXPECT_NE(&INode::iid(), &INode::iid_copy());
  EXPECT_TRUE(is_equal_guid(INode::iid(), INode::iid_copy()));
  EXPECT_EQ(&INode::iid(), &INode::iid());  // built once, same static afterwards
  // Key 516 names both the group interface and the Point3 store interface.
  EXPECT_TRUE(is_equal_guid(INodeGroup::iid(), make_interface_id(interface_key::IPoint3Store)));
}

// Changing only the last word, or only one bit of the first, makes the identifiers unequal.
TEST(Identifiers, LastWordDecidesEquality) {
  GUID almost = INode::iid();
  almost.w3 = 515;
  EXPECT_FALSE(is_equal_guid(almost, INode::iid()));
  GUID other_first = INode::iid();
  other_first.w0 ^= 1;
  EXPECT_FALSE(is_equal_guid(other_first, INode::iid()));
}

// A node with a child collection: two interfaces, one object.
class TwoFacedNode : public CNodeBase, public INodeGroup {
 public:
  // The destructor counts into *destroyed so a test sees when the last Release deleted the object;
  // the counter is not owned and must outlive the node.
  explicit TwoFacedNode(int* destroyed) : m_destroyed(destroyed) {}
  ~TwoFacedNode() override { ++*m_destroyed; }

  // this is passed twice to the shared helper; the test below expects it to hand out the INode
  // subobject for IUnknown and INode, and the INodeGroup subobject for INodeGroup.
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return query_node_group_interface(this, this, riid, out);
  }
  // AddRef and Release are reachable through both bases; routing both to CNodeBase gives one count
  // whichever interface is used.
  LONG Release() override { return CNodeBase::Release(); }
  LONG AddRef() override { return CNodeBase::AddRef(); }
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(9999);
    return id;
  }
  const char* get_class_name() override { return "CTwoFaced"; }

  void request_triple_a(uint32_t, uint32_t, uint32_t) override {}
  void request_triple_b(uint32_t, uint32_t, uint32_t) override {}
  void register_node(INode*) override {}
  void request_single(INode*) override {}
  void forget_subtree_uids(INode*) override {}
  HRESULT add_child(INode*) override { return S_OK; }
  void remove_child(INode*) override {}
  uint32_t get_child_count() override { return 0; }
  INode* get_child(uint32_t) override { return nullptr; }

 private:
  int* m_destroyed;
};

TEST(InterfaceQuery, AnswersEachInterfaceAndRefusesOthers) {
  int destroyed = 0;
  auto* node = new TwoFacedNode(&destroyed);
  // One reference, so a single Release below brings the count to zero and destroys.
  node->AddRef();

  void* out = reinterpret_cast<void*>(0x1);
  ASSERT_EQ(node->QueryInterface(IUnknown::iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<INode*>(node));
  ASSERT_EQ(node->QueryInterface(INode::iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<INode*>(node));
  ASSERT_EQ(node->QueryInterface(INodeGroup::iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<INodeGroup*>(node));
  // INodeGroup sits at another address than INode in this object, so the query adjusts the pointer
  // rather than returning this unchanged.
  EXPECT_NE(out, static_cast<void*>(static_cast<INode*>(node)));

  // Same first three words, another last word.
  out = reinterpret_cast<void*>(0x1);
  // The failing query returns this code and writes nullptr over the non-null seed.
  EXPECT_EQ(node->QueryInterface(make_interface_id(513), &out), static_cast<HRESULT>(0x80040002u));
  EXPECT_EQ(out, nullptr);

  // Queries added no reference: one release destroys.
  EXPECT_EQ(node->get_ref_count(), 1);
  EXPECT_EQ(node->Release(), 0);
  EXPECT_EQ(destroyed, 1);
}

TEST(InterfaceQuery, ReferenceCountRules) {
  int destroyed = 0;
  auto* fresh = new TwoFacedNode(&destroyed);
  EXPECT_EQ(fresh->Release(), 0);  // 0 -> -1 destroys
  EXPECT_EQ(destroyed, 1);

  auto* kept = new TwoFacedNode(&destroyed);
  EXPECT_EQ(kept->AddRef(), 1);
  EXPECT_EQ(static_cast<INodeGroup*>(kept)->AddRef(), 2);  // through the second interface
  // Taken through INodeGroup, released through the node: both reach the same count.
  EXPECT_EQ(kept->Release(), 1);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(static_cast<INodeGroup*>(kept)->Release(), 0);
  EXPECT_EQ(destroyed, 2);
}

}  // namespace
