// Attribute tables, attribute access by index and key, value objects and
// property holders, and CBaseRedirect against a fake document.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "node/attributes.h"
#include "node/document/base_redirect.h"
#include "node/table_node.h"
#include "node/values/value_objects.h"
#include "support/fake_document.h"

namespace {

// A base class with four attributes and a class derived from it with two
// more; the derived one also keeps an array and a polygon.
class BaseNode : public CTableNode {
 public:
  // The function-local static builds the GUID once, on the first call, and every later call
  // returns a reference to that same object.
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(9101);
    return id;
  }
  const char* get_class_name() override { return "CBaseNode"; }
  // The nullptr base makes this table start at index 0, so attrib, context_attrib, image_index and
  // offset sit at indices 0 to 3. Those are the indices that set_attribute, get_attribute and
  // get_attribute_index use below.
  static const DescriptorTable& attributes() {
    static const DescriptorTable table(
        nullptr, {HALVREN_ATTRIBUTE(BaseNode, attrib, "attrib", "attribute", type_code::kInt),
                  HALVREN_ATTRIBUTE(BaseNode, context_attrib, "context_attrib", "context", type_code::kUInt),
                  HALVREN_ATTRIBUTE(BaseNode, image_index, "image_index", "image", type_code::kFloat),
                  HALVREN_ATTRIBUTE(BaseNode, offset, "offset", "offset", type_code::kVector3)});
    return table;
  }
  // Overriding this is how generic attribute code reaches the static table. A DerivedNode must
  // override it again to expose its longer table.
  const DescriptorTable* attribute_table() override { return &attributes(); }
  // This hook records each index it is given, so SetAndGetByIndex can check which sets reached it
  // and in what order. A null buffer or an index past the count adds nothing.
  void on_attribute_set(uint32_t index) override { set_calls.push_back(index); }

  int32_t attrib = 0;
  uint32_t context_attrib = 0;
  float image_index = 0;
  // The member's type must match the record's type code: DerivedTableContinuesItsBase checks that
  // the record's size equals sizeof(StoredVector3) and its offset equals this member's byte
  // position in a BaseNode.
  StoredVector3 offset{};
  std::vector<uint32_t> set_calls;
};

// DerivedNode inherits BaseNode's fields and its set_calls hook, and adds three attributes of its
// own.
class DerivedNode : public BaseNode {
 public:
  const char* get_class_name() override { return "CDerivedNode"; }
  static const DescriptorTable& attributes() {
    // Passing BaseNode's table as the base chains the two tables. Indices 0 to 3 keep naming the
    // base fields, and grid, poly and visible follow as 4, 5 and 6.
    static const DescriptorTable table(
        &BaseNode::attributes(),
        {HALVREN_ATTRIBUTE(DerivedNode, grid, "grid_data", "grid data", type_code::kFloatArray),
         HALVREN_ATTRIBUTE(DerivedNode, poly, "poly", "polygon data", type_code::kPolygon3),
         HALVREN_ATTRIBUTE(DerivedNode, visible, "visible", "visible", type_code::kBool)});
    return table;
  }
  // This override is needed again: without it, virtual dispatch would keep returning BaseNode's
  // four-entry table for a DerivedNode.
  const DescriptorTable* attribute_table() override { return &attributes(); }

  // grid and poly own heap memory. ValuesThatOwnMemoryAreCopiedNotShared relies on set_attribute
  // and get_attribute copying them rather than sharing storage.
  FloatArray grid;
  Polygon3 poly;
  bool visible = false;
};

// The count of 7 is 4 inherited records plus 3 own ones. base_count marks where the derived
// records begin, so finding the first derived key yields 4.
TEST(AttributeTables, DerivedTableContinuesItsBase) {
  const DescriptorTable& base = BaseNode::attributes();
  const DescriptorTable& derived = DerivedNode::attributes();
  EXPECT_EQ(base.count(), 4u);
  EXPECT_EQ(derived.count(), 7u);
  EXPECT_EQ(derived.base_count(), 4u);
  // This compares pointers, so the derived table must hand out the base's own descriptor records,
  // not copies.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(derived.get(i), base.get(i)) << i;  // the very records
  EXPECT_STREQ(derived.key(4), "grid_data");
  EXPECT_EQ(derived.find("grid_data"), base.count());
  // Index 7 is one past the end: get returns null and key returns an empty string instead of
  // failing.
  EXPECT_EQ(derived.get(7), nullptr);
  EXPECT_STREQ(derived.key(7), "");

  const AttributeDescriptor* offset = base.get(3);
  EXPECT_TRUE(is_equal_guid(offset->type, make_value_type_id(3)));
  EXPECT_STREQ(offset->display, "offset");
  EXPECT_EQ(offset->flags, 0u);
  EXPECT_EQ(offset->size, sizeof(StoredVector3));
  // The offset recorded by HALVREN_ATTRIBUTE must equal the member's real byte position in a live
  // object, because copying by index goes through that offset.
  BaseNode node;
  EXPECT_EQ(reinterpret_cast<const char*>(&node.offset) - reinterpret_cast<const char*>(&node),
            offset->offset);
}

// A value port entry describes data reached through a port rather than a field of the node, so its
// record has offset 0, size 0 and no copy_in function.
TEST(AttributeTables, PortRecordsHaveNoOffsetOrSize) {
  DescriptorEntry port = value_port_entry("base", "base", type_code::kString);
  EXPECT_EQ(port.record.offset, 0u);
  EXPECT_EQ(port.record.size, 0u);
  EXPECT_EQ(port.record.type_code(), type_code::kString);
  EXPECT_EQ(port.copy_in, nullptr);
}

// Lookup by key is case-sensitive ("Offset" misses) and spans base and derived records (visible is
// 6). It returns kNoAttribute for a null key, for a null node, and for a key held only by a port,
// such as CBaseRedirect's base input.
TEST(AttributeAccess, IndexByKey) {
  DerivedNode node;
  EXPECT_EQ(get_attribute_index(&node, "offset"), 3u);
  EXPECT_EQ(get_attribute_index(&node, "Offset"), kNoAttribute);
  EXPECT_EQ(get_attribute_index(&node, "visible"), 6u);
  EXPECT_EQ(get_attribute_index(&node, "missing"), kNoAttribute);
  EXPECT_EQ(get_attribute_index(&node, nullptr), kNoAttribute);
  EXPECT_EQ(get_attribute_index(nullptr, "offset"), kNoAttribute);
  CBaseRedirect no_attributes;
  EXPECT_EQ(get_attribute_index(&no_attributes, "base"), kNoAttribute);  // a port, not an attribute
}

// Each set copies from the buffer into the field at the record's offset and then calls
// on_attribute_set with the index. Setting index 3 and then index 0 therefore leaves set_calls as
// {3, 0}.
TEST(AttributeAccess, SetAndGetByIndex) {
  DerivedNode node;
  StoredVector3 v{{1, 2, 3}};
  node.set_attribute(3, &v);
  EXPECT_EQ(node.offset.y, 2.0f);
  int32_t seven = 7;
  node.set_attribute(0, &seven);
  EXPECT_EQ(node.attrib, 7);
  EXPECT_EQ(node.set_calls, (std::vector<uint32_t>{3, 0}));

  StoredVector3 out{};
  node.get_attribute(3, &out);
  EXPECT_TRUE(values_equal(out, v));

  // Null buffers and indices past the count do nothing.
  node.set_attribute(3, nullptr);
  node.get_attribute(3, nullptr);
  node.set_attribute(7, &seven);
  node.get_attribute(7, &seven);
  // Still two entries: none of the four calls with a null buffer or index 7 reached the hook.
  EXPECT_EQ(node.set_calls.size(), 2u);
  EXPECT_EQ(node.get_attribute_descriptor(7), nullptr);
  EXPECT_STREQ(node.get_attribute_key(7), "");

  // Any byte but 0 sets a bool attribute to true.
  unsigned char two = 2;
  node.set_attribute(6, &two);
  EXPECT_TRUE(node.visible);
}

// For grid, the source is changed after the set and a is unaffected. For poly, the value travels
// from a to scratch to b. Appending to a afterwards leaves b and scratch at one point, and b's
// storage is distinct from a's.
TEST(AttributeAccess, ValuesThatOwnMemoryAreCopiedNotShared) {
  DerivedNode a, b;
  FloatArray grid = {1, 2, 3};
  a.set_attribute(4, &grid);
  grid[0] = 99;
  EXPECT_EQ(a.grid, (FloatArray{1, 2, 3}));

  a.poly.push_back(Point3{1, 2, 3});
  ValueScratch scratch;
  // prepare constructs a Polygon3 inside the scratch buffer, so get_attribute has a live vector to
  // copy into.
  scratch.prepare(type_code::kPolygon3);
  a.get_attribute(5, scratch.data());
  b.set_attribute(5, scratch.data());
  a.poly.push_back(Point3{4, 5, 6});
  EXPECT_EQ(b.poly.size(), 1u);
  EXPECT_EQ(scratch.as<Polygon3>().size(), 1u);
  EXPECT_NE(&b.poly[0], &a.poly[0]);
}

// A node with property holders of several types.
class HolderNode : public CTableNode {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(9102);
    return id;
  }
  const char* get_class_name() override { return "CHolderNode"; }
  // Each hook receives the input number its holder was built with (2, 3 or 4), which lets the
  // tests tell which holder fired.
  void changed(uint32_t input) { change_calls.push_back(input); }
  void notified(uint32_t input) { notify_calls.push_back(input); }

  std::vector<uint32_t> change_calls;
  std::vector<uint32_t> notify_calls;
  // The arguments are the owner, the input number, the change hook, an optional notify hook and an
  // optional starting value. size starts at 1.5, so a later set to 1.5 is not a change.
  TPropertyHolder<type_code::kFloat, HolderNode> size{this, 2, &HolderNode::changed, &HolderNode::notified,
                                                      1.5f};
  TPropertyHolder<type_code::kVector3, HolderNode> direction{this, 3, &HolderNode::changed,
                                                             &HolderNode::notified};
  // snap has no notify hook, so notify on it calls nothing.
  TPropertyHolder<type_code::kBool, HolderNode> snap{this, 4, &HolderNode::changed};
  // plain is a bare value object with no hooks, so neither its set nor its notify calls back into
  // the node.
  TValueObject<type_code::kUInt> plain{this, 4u};
};

// set compares the new value with the stored one and calls the change hook only when they differ.
// set_from_pointer follows the same rule and ignores a null pointer.
TEST(PropertyHolders, TellTheOwnerOnlyOfRealChanges) {
  HolderNode node;
  node.size.set(0, 1.5f);  // the value it holds
  EXPECT_TRUE(node.change_calls.empty());
  node.size.set(0, 2.0f);
  EXPECT_EQ(node.size.get(), 2.0f);
  EXPECT_EQ(node.change_calls, (std::vector<uint32_t>{2}));
  float same = 2.0f;
  node.size.set_from_pointer(&same);
  node.size.set_from_pointer(nullptr);
  EXPECT_EQ(node.change_calls.size(), 1u);

  // One component differs: all three are stored, one call.
  node.direction.set(0, StoredVector3{{0, 0, 0}});
  EXPECT_EQ(node.change_calls.size(), 1u);
  // Only y differs, yet the whole vector is stored and a single call with input 3 is made.
  node.direction.set(0, StoredVector3{{0, 5, 0}});
  EXPECT_EQ(node.direction.get().y, 5.0f);
  EXPECT_EQ(node.change_calls, (std::vector<uint32_t>{2, 3}));

  // A NaN differs from everything, itself included.
  float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN compares unequal even to itself, so each of these two sets counts as a change and adds one
  // call with input 2.
  node.size.set(0, nan);
  node.size.set(0, nan);
  EXPECT_TRUE(std::isnan(node.size.get()));
  EXPECT_EQ(node.change_calls, (std::vector<uint32_t>{2, 3, 2, 2}));

  // The first set takes snap from false to true and calls with 4. The repeat stores the same
  // value, so the count goes from 4 to only 5.
  node.snap.set(0, true);
  node.snap.set(0, true);
  EXPECT_EQ(node.change_calls.back(), 4u);
  EXPECT_EQ(node.change_calls.size(), 5u);
}

// notify hands the value to the second hook without storing it: size still reads 1.5, and the
// change hook is not called.
TEST(PropertyHolders, NotifyStoresNothingAndCallsTheSecondHook) {
  HolderNode node;
  node.size.notify(0, 9.0f);
  EXPECT_EQ(node.size.get(), 1.5f);
  EXPECT_EQ(node.notify_calls, (std::vector<uint32_t>{2}));
  EXPECT_TRUE(node.change_calls.empty());
  node.snap.notify(0, true);  // no second hook: nothing
  node.plain.notify(0, 1u);   // a plain value object: nothing
  EXPECT_EQ(node.notify_calls.size(), 1u);
  node.plain.set(0, 8u);
  EXPECT_EQ(*node.plain.value_address(), 8u);
}

// The node is created on the heap and given one reference. Its holders forward AddRef and Release
// to the node, so the last Release through plain frees it, and no delete follows.
TEST(ValueObjects, QueriesAndReferenceCounting) {
  HolderNode* node = new HolderNode;
  node->AddRef();
  void* out = nullptr;
  EXPECT_EQ(node->size.QueryInterface(IUnknown::iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<IUnknown*>(&node->size));
  EXPECT_EQ(node->size.QueryInterface(make_interface_id(513), &out), S_OK);    // IFloatStore
  EXPECT_EQ(node->size.QueryInterface(make_interface_id(12964), &out), S_OK);  // IFloatValue
  EXPECT_EQ(node->direction.QueryInterface(make_interface_id(515), &out), S_OK);
  EXPECT_EQ(node->plain.QueryInterface(make_interface_id(545), &out), S_OK);  // IUIntStore
  // A failed query returns E_QUERY_NOINTERFACE and writes null to out, replacing the pointer from
  // the previous successful query.
  EXPECT_EQ(node->size.QueryInterface(make_interface_id(12965), &out), E_QUERY_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // Asking a float holder for an int value interface gives null.
  EXPECT_EQ(query_value_interface<type_code::kInt>(&node->size), nullptr);

  // Release and add-ref are the node's.
  EXPECT_EQ(node->size.AddRef(), 2);
  EXPECT_EQ(node->get_ref_count(), 2);
  EXPECT_EQ(node->direction.Release(), 1);
  EXPECT_EQ(node->plain.Release(), 0);  // destroys the node
}

// ---------------------------------------------------------------------------
// CBaseRedirect
// ---------------------------------------------------------------------------

class GroupNode : public CNodeBase {
 public:
  // GroupNode supplies only an identity. Used as a middle parent, it makes the document lookups
  // walk more than one level.
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(9103);
    return id;
  }
  const char* get_class_name() override { return "CGroupNode"; }
};

// The tree is document, then group, then redirect, so finding the owner walks two parents. Each
// real change of the base string goes to the document; the repeat and the notify do not. That
// leaves base_calls with exactly two texts.
TEST(BaseRedirect, TellsTheDocumentOfNewTexts) {
  FakeDocument document;
  GroupNode group;
  group.set_parent(&document);
  CBaseRedirect redirect;
  redirect.set_parent(&group);

  EXPECT_EQ(find_owner_document(&redirect), &document);
  EXPECT_EQ(find_owning_document(&redirect), static_cast<IDocument*>(&document));

  // The data behind input port 0 is the redirect's string value object, and query_value_interface
  // gets its string interface from it.
  IStringValue* value =
      query_value_interface<type_code::kString>(static_cast<IUnknown*>(input_port(&redirect, 0)->get_data()));
  ASSERT_NE(value, nullptr);
  value->set(0, "textures\\");
  value->set(0, "textures\\");  // the same text: nothing
  std::string other = "maps\\";
  value->set_from_pointer(&other);
  value->notify(0, "ignored");
  EXPECT_EQ(document.base_calls(), (std::vector<std::string>{"textures\\", "maps\\"}));
  EXPECT_STREQ(document.get_base(), "maps\\");
  EXPECT_EQ(redirect.get_base_text(), "maps\\");
}

// A node whose one output is a string: it delivers its value object.
class TextSource : public CTableNode {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(9104);
    return id;
  }
  const char* get_class_name() override { return "CTextSource"; }
  static const DescriptorTable& outputs() {
    static const DescriptorTable table(nullptr, {value_port_entry("text", "text", type_code::kString)});
    return table;
  }
  const DescriptorTable* output_table() override { return &outputs(); }
  void* get_output(uint32_t output) override { return output == 0 ? static_cast<IUnknown*>(&text) : nullptr; }

  // text starts as "linked\\". get_output hands this object out as an IUnknown to whatever is
  // connected to output 0.
  TValueObject<type_code::kString> text{this, std::string("linked\\")};
};

// Once source output 0 is linked to redirect input 0, setting the stored value makes the redirect
// pass the source's text, "linked\\", to the document. get_base_text still returns what was
// stored.
TEST(BaseRedirect, ALinkedInputPassesTheSourceText) {
  FakeDocument document;
  CBaseRedirect redirect;
  redirect.set_parent(&document);
  TextSource source;
  source.connect_output(0, &redirect, 0);
  redirect.base_value()->set(0, "stored\\");
  EXPECT_EQ(document.base_calls(), (std::vector<std::string>{"linked\\"}));
  EXPECT_EQ(redirect.get_base_text(), "stored\\");
}

// With no document anywhere up the parent chain, or with no parent at all, set only stores the
// text. find_owner_document then returns null, and it also returns null for a null node.
TEST(BaseRedirect, OutsideADocumentOnlyStores) {
  GroupNode group;  // a parent chain without a document
  CBaseRedirect redirect;
  redirect.set_parent(&group);
  redirect.base_value()->set(0, "a\\");
  EXPECT_EQ(redirect.get_base_text(), "a\\");
  EXPECT_EQ(find_owner_document(&redirect), nullptr);
  EXPECT_EQ(find_owner_document(nullptr), nullptr);

  CBaseRedirect orphan;  // no parent at all
  orphan.base_value()->set(0, "b\\");
  EXPECT_EQ(orphan.get_base_text(), "b\\");
}

// The test expects one string input keyed "base", no outputs and no attributes. Even so,
// get_output(0) returns the node itself, and get_input_storage is null past the only input.
TEST(BaseRedirect, ClassAndPorts) {
  CBaseRedirect redirect;
  EXPECT_TRUE(is_equal_guid(redirect.get_class_id(), make_class_id(524123)));
  EXPECT_STREQ(redirect.get_class_name(), "CBaseRedirect");
  EXPECT_EQ(redirect.get_input_count(), 1u);
  EXPECT_EQ(redirect.get_output_count(), 0u);
  EXPECT_EQ(redirect.get_attribute_count(), 0u);
  EXPECT_EQ(redirect.get_output(0), static_cast<INode*>(&redirect));
  PortHandle base = input_port(&redirect, 0);
  EXPECT_STREQ(base->get_key(), "base");
  EXPECT_EQ(base->get_descriptor()->type_code(), type_code::kString);
  EXPECT_NE(redirect.get_input_storage(0), nullptr);
  EXPECT_EQ(redirect.get_input_storage(1), nullptr);
  // create_base_redirect returns a new node, and the test releases it after checking it.
  INode* created = create_base_redirect();
  ASSERT_NE(created, nullptr);
  EXPECT_STREQ(created->get_class_name(), "CBaseRedirect");
  created->Release();
}

}  // namespace
