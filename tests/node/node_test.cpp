// The node interface's default behaviour, the base binary record and the
// change notice to a parent.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "node/geometry/math_types.h"
#include "node/node.h"
#include "node/util/user_report.h"

namespace {

// Supplies only class identity and class name, so every other method the tests call shows
// CNodeBase's default.
class PlainNode : public CNodeBase {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(4242);
    return id;
  }
  const char* get_class_name() override { return "CPlain"; }
};

// A file in memory; closed on destruction.
struct MemoryFile {
  FILE* file = std::tmpfile();
  ~MemoryFile() {
    if (file) std::fclose(file);
  }
  // Reads the whole file from its start, then seeks back to the earlier position, so a test can
  // inspect what was written and carry on from the same place.
  std::vector<unsigned char> bytes() {
    // Pending writes are flushed first so fgetc sees them.
    std::fflush(file);
    long here = std::ftell(file);
    std::rewind(file);
    std::vector<unsigned char> out;
    for (int c; (c = std::fgetc(file)) != EOF;) out.push_back(static_cast<unsigned char>(c));
    std::fseek(file, here, SEEK_SET);
    return out;
  }
  // Rewinds after writing so the next read starts at byte 0; an empty vector still rewinds and
  // leaves the file empty.
  void write(const std::vector<unsigned char>& data) {
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), file);
    std::rewind(file);
  }
};

// get_name answers with the class name until a name is set; set_name(nullptr) returns to that,
// while an empty string counts as set.
TEST(NodeDefaults, NameFallsBackToClassName) {
  PlainNode node;
  EXPECT_STREQ(node.get_name(), "CPlain");
  node.set_name("wheel");
  EXPECT_STREQ(node.get_name(), "wheel");
  node.set_name("");
  EXPECT_STREQ(node.get_name(), "");  // an empty name set is still a name
  node.set_name(nullptr);
  EXPECT_STREQ(node.get_name(), "CPlain");
}

// Passing get_name() back in means the argument points into the node's own name, so set_name has
// to take the text before giving up that storage.
TEST(NodeDefaults, SetNameWithItsOwnBufferKeepsTheText) {
  PlainNode node;
  node.set_name("a name long enough to live on the heap, not in a small buffer");
  node.set_name(node.get_name());
  EXPECT_STREQ(node.get_name(), "a name long enough to live on the heap, not in a small buffer");
}

// The 0x1 seeds show that get_input_port and output_ports_end write nullptr through their
// argument, and the dereference shows they return that same slot.
TEST(NodeDefaults, SharedOperations) {
  PlainNode node;
  IPort* port = reinterpret_cast<IPort*>(0x1);
  EXPECT_EQ(*node.get_input_port(&port, 7), nullptr);
  port = reinterpret_cast<IPort*>(0x1);
  EXPECT_EQ(*node.output_ports_end(&port), nullptr);
  EXPECT_EQ(node.get_input_count(), 0u);
  EXPECT_EQ(node.get_attribute_count(), 0u);
  EXPECT_STREQ(node.get_attribute_key(0), "");
  // With no attributes, descriptor 0 is still an object, with null key and zero size, and key 0
  // reads as an empty string.
  const AttributeDescriptor* zero = node.get_attribute_descriptor(0);
  EXPECT_EQ(zero->key, nullptr);
  EXPECT_EQ(zero->size, 0u);
  // By default a node's output is the node itself.
  EXPECT_EQ(node.get_output(0), static_cast<INode*>(&node));
  node.set_uid(77);
  EXPECT_EQ(node.get_uid(), 77u);
  PlainNode parent;
  node.set_parent(&parent);
  EXPECT_EQ(node.get_parent(), &parent);
}

// The base record is four identity bytes, low byte first, then the name and a terminating zero; a
// node never named writes its class name.
TEST(BaseRecord, BytesOfNamedAndUnnamedNodes) {
  struct Case {
    const char* name;  // null: never set
    std::vector<unsigned char> tail;
  };
  const Case cases[] = {
      {"ab", {'a', 'b', 0}},
      {"", {0}},
      {nullptr, {'C', 'P', 'l', 'a', 'i', 'n', 0}},
  };
  for (const Case& c : cases) {
    PlainNode node;
    if (c.name) node.set_name(c.name);
    MemoryFile mem;
    node.write_binary(mem.file);
    std::vector<unsigned char> bytes = mem.bytes();
    ASSERT_EQ(bytes.size(), 4 + c.tail.size()) << (c.name ? c.name : "(unset)");
    // The top byte is widened to uint32_t before the shift by 24, so a value of 0x80 or more does
    // not shift into int's sign bit.
    uint32_t identity = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
    EXPECT_EQ(identity, node.get_identity());
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 4, bytes.end()), c.tail);
  }
}

TEST(BaseRecord, IdentityWordsTellNodesApart) {
  PlainNode a, b;
  EXPECT_NE(a.get_identity(), b.get_identity());
}

// Because the unnamed node wrote its class name, the reader comes back named.
TEST(BaseRecord, RoundTripAndEmptyName) {
  PlainNode unnamed;
  MemoryFile mem;
  unnamed.write_binary(mem.file);
  std::rewind(mem.file);
  PlainNode reader;
  reader.read_binary(mem.file);
  EXPECT_TRUE(reader.has_name());  // an unnamed node comes back carrying its class name
  EXPECT_STREQ(reader.get_name(), "CPlain");

  MemoryFile empty;
  // Four identity bytes, then an immediate zero: the read succeeds, but an empty stored name
  // leaves the node unnamed, unlike set_name("").
  empty.write({1, 2, 3, 4, 0});
  PlainNode untouched;
  EXPECT_TRUE(node_read_binary_base(&untouched, empty.file));
  EXPECT_FALSE(untouched.has_name());
}

// 300 letters, the terminator, then a marker: the name keeps 255 bytes, yet the reader consumes
// all 300 and the zero, so 0x5A is the next byte read.
TEST(BaseRecord, LongNameKeeps255BytesAndReadsOnFromTheRightPlace) {
  std::vector<unsigned char> data = {9, 9, 9, 9};
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<unsigned char>('a' + i % 26));
  data.push_back(0);
  data.push_back(0x5A);  // the next field
  MemoryFile mem;
  mem.write(data);
  PlainNode node;
  // Clears earlier notices so the comparison below sees only this read's.
  clear_load_problems();
  EXPECT_TRUE(node_read_binary_base(&node, mem.file));
  std::string name = node.get_name();
  EXPECT_EQ(name.size(), 255u);
  // The cut keeps the start: letters 'a' + i % 26 begin with abc.
  EXPECT_EQ(name.substr(0, 3), "abc");
  EXPECT_EQ(std::fgetc(mem.file), 0x5A);
  // Not silently: a texture's name is the file it shows.
  EXPECT_EQ(load_problems(), std::vector<std::string>{"Binary scene: the name of a " +
                                                      std::string(node.get_class_name()) +
                                                      " is longer than the 255 bytes a name may have there; it is "
                                                      "cut to: " +
                                                      name});
  clear_load_problems();
  // A name that fits is not.
  std::vector<unsigned char> fits = {9, 9, 9, 9};
  // Exactly 255 bytes fit, so nothing is reported.
  fits.insert(fits.end(), 255, 'n');
  fits.push_back(0);
  MemoryFile whole;
  whole.write(fits);
  EXPECT_TRUE(node_read_binary_base(&node, whole.file));
  EXPECT_EQ(std::string(node.get_name()), std::string(255, 'n'));
  EXPECT_TRUE(load_problems().empty());
}

// A name longer than the 255 bytes kept: UTF-8 is cut before the character
// the cut would split; a code-page name is converted whole, longer than the
// buffer it was read into. The record reads on from after the name.
TEST(BaseRecord, LongNamesKeepWholeCharacters) {
  // 100 of these are 300 bytes. Behind one 'a', 1 + 84 * 3 = 253 and the next character would end
  // at 256, so 84 are kept; without the 'a', 85 * 3 = 255 fits exactly.
  const std::string kanji = "\xE5\x86\x86";  // three bytes
  const std::string euro = "\xE2\x82\xAC";
  std::string kanjis, euros, e_acutes;
  for (int i = 0; i < 100; ++i) kanjis += kanji;
  // In the code-page cases the first 255 stored bytes are kept and each is then converted: 300
  // bytes of 0x80 give 255 three-byte sequences, and 254 'a' plus 0xE5 keep that byte as two bytes
  // while xyz lies past the limit.
  for (int i = 0; i < 255; ++i) euros += euro, e_acutes += "\xC3\xA9";
  const struct {
    const char* what;
    std::string stored;
    std::string name;
  } cases[] = {
      {"UTF-8 cut inside a character", "a" + kanjis, "a" + kanjis.substr(0, 84 * 3)},
      {"UTF-8 cut between characters", kanjis, kanjis.substr(0, 85 * 3)},
      {"code page, 0x80 three bytes each", std::string(300, '\x80'), euros},
      {"code page", std::string(256, '\xE9'), e_acutes},
      {"code page ending in a lead byte", std::string(254, 'a') + "\xE5" + "xyz", std::string(254, 'a') + "\xC3\xA5"},
  };
  // Each case appends a zero and a marker so the read position after the name can be checked.
  for (const auto& c : cases) {
    std::vector<unsigned char> data = {9, 9, 9, 9};
    data.insert(data.end(), c.stored.begin(), c.stored.end());
    data.push_back(0);
    data.push_back(0x5A);  // the next field
    MemoryFile mem;
    mem.write(data);
    PlainNode node;
    EXPECT_TRUE(node_read_binary_base(&node, mem.file)) << c.what;
    EXPECT_EQ(node.get_name(), c.name) << c.what;
    EXPECT_EQ(std::fgetc(mem.file), 0x5A) << c.what;
  }
}

// Every prefix of the nine bytes fails and leaves the node unnamed: the empty file, a partial
// identity, and the name with no terminating zero (cut 8). Only the full record succeeds.
TEST(BaseRecord, EveryTruncatedPrefixReadsSafely) {
  const std::vector<unsigned char> full = {1, 0, 0, 0, 'n', 'a', 'm', 'e', 0};
  for (size_t cut = 0; cut < full.size(); ++cut) {
    MemoryFile mem;
    mem.write(std::vector<unsigned char>(full.begin(), full.begin() + cut));
    PlainNode node;
    EXPECT_FALSE(node_read_binary_base(&node, mem.file)) << "cut at " << cut;
    EXPECT_FALSE(node.has_name()) << "cut at " << cut;
  }
  MemoryFile whole;
  whole.write(full);
  PlainNode node;
  EXPECT_TRUE(node_read_binary_base(&node, whole.file));
  EXPECT_STREQ(node.get_name(), "name");
}

// A group that records what reaches it, to follow requests up a chain.
class RecordingGroup : public CNodeBase, public IChangeListener {
 public:
  // final_receiver decides whether a request is recorded here or passed to the parent.
  explicit RecordingGroup(bool final_receiver) : m_final(final_receiver) {}
  // Answers IChangeListener itself and hands other identifiers to the shared group helper, so
  // notify_parent_of_change finds the listener by query.
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (is_equal_guid(riid, IChangeListener::iid())) {
      *out = static_cast<IChangeListener*>(this);
      return S_OK;
    }
    return query_node_group_interface(this, this, riid, out);
  }
  LONG Release() override { return CNodeBase::Release(); }
  LONG AddRef() override { return CNodeBase::AddRef(); }
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(4243);
    return id;
  }
  const char* get_class_name() override { return "CRecordingGroup"; }

  void request_triple_a(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_a(this, a, b, c); }
  void request_triple_b(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_b(this, a, b, c); }
  // The final group records; any other passes to its parent, so a request made at the bottom
  // climbs until it meets the final one.
  void register_node(INode* node) override {
    if (m_final)
      registered.push_back(node);
    else
      pass_register_node(this, node);
  }
  void request_single(INode* node) override {
    if (m_final)
      singles.push_back(node);
    else
      pass_request_single(this, node);
  }
  HRESULT add_child(INode*) override { return S_OK; }
  void remove_child(INode*) override {}
  uint32_t get_child_count() override { return 0; }
  INode* get_child(uint32_t) override { return nullptr; }
  void forget_subtree_uids(INode* node) override {
    if (m_final)
      forgotten.push_back(node);
    else
      pass_forget_subtree_uids(this, node);
  }
  void render(CRenderContext*) override {}
  void set_mouse_capture(INode*, bool) override {}
  void bounds_changed(INode*, const Box3*) override {}
  // Records the bounds pointer exactly as given and reports the change as taken.
  bool child_changed(INode* child, const Box3* bounds) override {
    changes.push_back({child, bounds});
    return true;
  }
  uint32_t attach_physics(INode*) override { return 0; }

  std::vector<INode*> registered;
  std::vector<INode*> singles;
  std::vector<INode*> forgotten;
  std::vector<std::pair<INode*, const Box3*>> changes;

 private:
  bool m_final;
};

// Inner and middle pass and top records, so each call made on inner arrives at top once and middle
// keeps nothing.
TEST(Groups, RegistrationAndRequestsReachTheFinalReceiverThroughEveryGroup) {
  RecordingGroup top(true), middle(false), inner(false);
  middle.set_parent(&top);
  inner.set_parent(&middle);
  PlainNode leaf;
  inner.register_node(&leaf);
  PlainNode removed;
  inner.request_single(&removed);
  inner.forget_subtree_uids(&removed);
  EXPECT_EQ(top.forgotten, std::vector<INode*>{&removed});
  ASSERT_EQ(top.registered.size(), 1u);
  EXPECT_EQ(top.registered[0], &leaf);
  EXPECT_EQ(top.singles, std::vector<INode*>{&removed});
  EXPECT_TRUE(middle.registered.empty());
}

// The notice has to cope with no parent and with a parent that does not answer IChangeListener,
// doing nothing in both.
TEST(Groups, NotifyParentOfChange) {
  PlainNode orphan;
  const Box3 bounds{{-1, -2, -3}, {1, 2, 3}};
  notify_parent_of_change(&orphan, &bounds);  // no parent: nothing happens

  PlainNode plain_parent;  // no IChangeListener
  orphan.set_parent(&plain_parent);
  notify_parent_of_change(&orphan, &bounds);

  RecordingGroup listener(true);
  // The one reference held here lets the last check show that the query inside
  // notify_parent_of_change left the count unchanged.
  listener.AddRef();
  PlainNode child;
  child.set_parent(&listener);
  notify_parent_of_change(&child, &bounds);
  notify_parent_of_change(&child, nullptr);  // a node without bounds still tells
  ASSERT_EQ(listener.changes.size(), 2u);
  EXPECT_EQ(listener.changes[0].first, &child);
  EXPECT_EQ(listener.changes[0].second, &bounds);  // the very pointer, not a copy
  EXPECT_EQ(listener.changes[1].second, nullptr);
  EXPECT_EQ(listener.get_ref_count(), 1);  // the query took no reference
}

}  // namespace
