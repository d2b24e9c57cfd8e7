// The binary scene reader, on files built by a small writer below.
//
// A file, byte by byte (widths 4, flags 0):
//
//   "MRDL" 02 00 00 00                      header
//   code reserved children uid  body        one record per node
//   AB DA 0F D0                             end marker
//   uid outputs { links { uid input } }     link records to the end
//
// Bodies are the base record of every node: a 4-byte identity word and
// the name with its NUL. CTestGroup reads its children after its body.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "node/document/binary_scene.h"
#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "support/scene_bytes.h"
#include "support/scene/scene_stand_ins.h"

namespace {

// This class code is registered in SetUp for UidProbe, so records with this code make the reader
// create a UidProbe.
constexpr uint32_t kProbe = 990050;

// Records the UID it has when its body is read.
class UidProbe : public CNodeBase {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(kProbe);
    return id;
  }
  const char* get_class_name() override { return "CUidProbe"; }
  // The UID is captured before the base record is read. This shows whether the reader assigned the
  // UID from the record header before calling read_binary.
  void read_binary(FILE* file) override {
    uid_at_read = get_uid();
    node_read_binary_base(this, file);
  }
  uint32_t uid_at_read = 0;
};

class BinarySceneTest : public ::testing::Test {
 protected:
  // The registry is reset by reset_registry_with_stand_ins and then extended with UidProbe. The
  // log goes to an in-memory stream that logged() searches.
  void SetUp() override {
    reset_registry_with_stand_ins();
    g_class_registry.register_class({kProbe, "CUidProbe", "probe", &create_node_of<UidProbe>, 40});
    set_log_stream(&log);
  }
  // The last document is released first, then the log stream is detached and the registry cleared.
  void TearDown() override {
    drop();
    set_log_stream(nullptr);
    clear_registry();
  }

  CSceneDocument* read(const std::vector<uint8_t>& bytes) { return read(bytes.data(), bytes.size()); }
  // Each read drops the previous document and empties the log, so logged() sees only this read's
  // lines. The bytes go through a temporary file because the reader takes a FILE*, and the rewind
  // puts its position back at the start. An empty input writes nothing. The single reference taken
  // here is released by drop().
  CSceneDocument* read(const uint8_t* data, size_t size) {
    drop();
    log.str("");
    FILE* file = std::tmpfile();
    if (size) std::fwrite(data, 1, size, file);
    std::rewind(file);
    document = new CSceneDocument;
    document->AddRef();
    document->read_binary(file);
    std::fclose(file);
    return document;
  }
  void drop() {
    if (document) document->Release();
    document = nullptr;
  }
  // The scene must be the document's first child. The result is null for a document with no
  // children, or when the first child is not a StandInScene.
  StandInGroup* scene() {
    return document->get_child_count() ? dynamic_cast<StandInScene*>(document->get_child(0)) : nullptr;
  }
  // Tests use this view's presence to tell a read that reached the end of its work from one
  // stopped by a fault.
  bool has_default_view() const { return document->find_node_by_uid(default_view::kViewUid) != nullptr; }
  bool logged(const std::string& text) const { return log.str().find(text) != std::string::npos; }

  std::ostringstream log;
  CSceneDocument* document = nullptr;
};

// ---------------------------------------------------------------------------
// The Part's cases
// ---------------------------------------------------------------------------

TEST_F(BinarySceneTest, OneLeafWithDefaultWidths) {
  // The record arguments are the class code, the child count, the UID and an optional name, and
  // end() appends the end marker.
  read(SceneBytes().record(stand_in::kLeaf, 0, 5, "box").end().bytes());
  ASSERT_NE(scene(), nullptr);
  ASSERT_EQ(scene()->get_child_count(), 1u);
  INode* leaf = scene()->get_child(0);
  EXPECT_EQ(leaf->get_uid(), 5u);
  EXPECT_STREQ(leaf->get_name(), "box");
  // scene, a new camera, the view
  EXPECT_EQ(document->get_child_count(), 3u);
  EXPECT_NE(document->find_node_by_uid(default_view::kCameraUid), nullptr);
  EXPECT_TRUE(has_default_view());
  EXPECT_EQ(document->find_node_by_uid(5), leaf);
}

// The width table sets the field sizes, and the second argument replaces the default end marker.
TEST_F(BinarySceneTest, WidthTableNarrowsTheFields) {
  SceneBytes bytes({4, 2, 1, 1, 1, 1, 0, 0}, 0xCAFEF00D);
  bytes.record(stand_in::kSource, 0, 0x1234).record(stand_in::kLeaf, 0, 9).end();
  bytes.links(0x1234, {{{9, 1}}});
  // header 8 + table 8 + marker 4; record header 4+1+1+2
  EXPECT_EQ(bytes.bytes()[20 + 6], 0x34);
  read(bytes.bytes());
  ASSERT_EQ(scene()->get_child_count(), 2u);
  EXPECT_EQ(scene()->get_child(0)->get_uid(), 0x1234u);
  auto* leaf = dynamic_cast<TestLeaf*>(document->find_node_by_uid(9));
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->links[1].source, document->find_node_by_uid(0x1234));
  EXPECT_TRUE(has_default_view());
}

// A child count of 2 makes the group take the next two records as its children. The fourth record
// goes back to the scene.
TEST_F(BinarySceneTest, GroupReadsItsChildrenIntoItself) {
  read(SceneBytes()
           .record(stand_in::kGroup, 2, 1)
           .record(stand_in::kLeaf, 0, 2)
           .record(stand_in::kLeaf, 0, 3)
           .record(stand_in::kLeaf, 0, 4)
           .end()
           .bytes());
  ASSERT_EQ(scene()->get_child_count(), 2u);
  auto* group = dynamic_cast<TestGroup*>(scene()->get_child(0));
  ASSERT_NE(group, nullptr);
  EXPECT_TRUE(group->children_read);
  ASSERT_EQ(group->get_child_count(), 2u);
  EXPECT_EQ(group->get_child(0)->get_uid(), 2u);
  EXPECT_EQ(group->get_child(1)->get_uid(), 3u);
  EXPECT_EQ(scene()->get_child(1)->get_uid(), 4u);
  for (uint32_t uid = 1; uid <= 4; ++uid) EXPECT_NE(document->find_node_by_uid(uid), nullptr);
}

// Both for a group's child and for a top-level node, the UID from the record header must be set
// before read_binary runs.
TEST_F(BinarySceneTest, ChildUidIsSetBeforeItsBodyIsRead) {
  read(SceneBytes().record(stand_in::kGroup, 1, 1).record(kProbe, 0, 77).record(kProbe, 0, 78).end().bytes());
  auto* group = dynamic_cast<TestGroup*>(scene()->get_child(0));
  EXPECT_EQ(dynamic_cast<UidProbe*>(group->get_child(0))->uid_at_read, 77u);
  EXPECT_EQ(dynamic_cast<UidProbe*>(scene()->get_child(1))->uid_at_read, 78u);
}

// Each log line gives the UID in hex after # and in decimal in parentheses, followed by the class
// name. The target line is indented.
TEST_F(BinarySceneTest, LinkSectionConnectsAndLogs) {
  SceneBytes bytes;
  bytes.record(stand_in::kSource, 0, 5).record(stand_in::kLeaf, 0, 9).end();
  bytes.links(5, {{{9, 1}}});
  read(bytes.bytes());
  auto* leaf = dynamic_cast<TestLeaf*>(document->find_node_by_uid(9));
  EXPECT_EQ(leaf->links[1].source, document->find_node_by_uid(5));
  EXPECT_EQ(leaf->links[1].source_output, 0u);
  EXPECT_TRUE(
      logged("finding node #5 (5) ... found. Is of type: CTestSource.\n"
             "     Finding target #9 (9) ... found. Is of type: CTestLeaf.\n"));
}

// The link section of unknown node 0xab is read past, so node 5's section that follows is still
// parsed. Its output 1 link to node 9 is made, and the link to missing 77 is logged and skipped.
// Output 0 has no links, so links[0] stays null.
TEST_F(BinarySceneTest, LinksOfAMissingNodeAreConsumed) {
  SceneBytes bytes;
  bytes.record(stand_in::kSource, 0, 5).record(stand_in::kLeaf, 0, 9).end();
  bytes.links(0xab, {{{9, 0}, {9, 1}}, {}});
  bytes.links(5, {{}, {{9, 1}, {77, 0}}});
  read(bytes.bytes());
  EXPECT_TRUE(logged("finding node #ab (171) ... not found.\n"));
  EXPECT_TRUE(logged("     Finding target #4d (77) ... not found.\n"));
  auto* leaf = dynamic_cast<TestLeaf*>(document->find_node_by_uid(9));
  EXPECT_EQ(leaf->links[0].source, nullptr);
  EXPECT_EQ(leaf->links[1].source, document->find_node_by_uid(5));
  EXPECT_EQ(leaf->links[1].source_output, 1u);
}

// ---------------------------------------------------------------------------
// Header faults: nothing is read
// ---------------------------------------------------------------------------

TEST_F(BinarySceneTest, BadHeadersReadNothing) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* log;  // a piece of the line that says why
  };
  // Every header fault stops the read before any node is made: the document gets no children, not
  // even a default view, and the log says why.
  const Case cases[] = {
      {"wrong magic", {'M', 'R', 'D', 'X', 2, 0, 0, 0}, "does not begin with \"MRDL\""},
      {"version 3",
       SceneBytes({}, CBinarySceneReader::kDefaultEndMarker, 3).record(stand_in::kLeaf, 0, 1).bytes(),
       "version 3"},
      {"width 0", SceneBytes({4, 0, 1, 1, 1, 1, 0, 0}).bytes(), "field width 1 is 0"},
      {"width 5", SceneBytes({4, 4, 4, 4, 4, 5, 0, 0}).bytes(), "field width 5 is 5"},
      {"empty file", {}, "too short"},
  };
  for (const Case& c : cases) {
    read(c.bytes);
    EXPECT_EQ(document->get_child_count(), 0u) << c.what;
    EXPECT_TRUE(logged(c.log)) << c.what << ": " << log.str();
  }
  // Entries 6 and 7 are not used and not checked.
  read(SceneBytes({4, 1, 1, 1, 1, 1, 0, 200}, 0xFF).record(stand_in::kLeaf, 0, 3).end().bytes());
  EXPECT_NE(document->find_node_by_uid(3), nullptr);
}

// ---------------------------------------------------------------------------
// Records that end the whole read: the nodes read so far stay, no links, no
// default view
// ---------------------------------------------------------------------------

TEST_F(BinarySceneTest, RecordsThatEndTheWholeRead) {
  struct Case {
    const char* what;
    SceneBytes bytes;
    const char* log;
  };
  std::vector<Case> cases;
  // A code that no registered class has stops the whole read at that record. Node 5 stays, but the
  // link section and the default view are skipped.
  cases.push_back({"unknown top-level code",
                   SceneBytes().record(stand_in::kSource, 0, 5).record(4242, 0, 6).end().links(5, {{{5, 0}}}),
                   "Failed to create node with code: 4242"});
  // The code 0xFFFFFFFE is logged as the signed value -2.
  cases.push_back({"negative code", SceneBytes().record(stand_in::kSource, 0, 5).record(0xFFFFFFFE, 0, 6),
                   "Failed to create node with code: -2"});
  // The padding keeps the child counts within what the file can hold.
  const std::vector<uint8_t> padding(64, 0);
  cases.push_back({"unknown child code",
                   SceneBytes()
                       .record(stand_in::kSource, 0, 5)
                       .record(stand_in::kGroup, 2, 7)
                       .record(4242, 0, 8)
                       .raw(padding),
                   "Failed to create node with code: 4242"});
  // An end marker where a group expects a child is treated as a fault, not as the end of the
  // records.
  cases.push_back(
      {"end marker as a child",
       SceneBytes().record(stand_in::kSource, 0, 5).record(stand_in::kGroup, 1, 7).end().raw(padding),
       "end marker stands where child 0"});
  // The missing "finding node" line shows that no link section was reached.
  for (Case& c : cases) {
    read(c.bytes.bytes());
    ASSERT_NE(scene(), nullptr) << c.what;
    EXPECT_TRUE(logged(c.log)) << c.what << ": " << log.str();
    EXPECT_FALSE(has_default_view()) << c.what;
    EXPECT_NE(document->find_node_by_uid(5), nullptr) << c.what;
    EXPECT_EQ(log.str().find("finding node"), std::string::npos) << c.what;
  }
  // The group whose children failed stays in the scene.
  read(cases[2].bytes.bytes());
  EXPECT_NE(document->find_node_by_uid(7), nullptr);
}

// A chain of kMaxNesting groups, each with one child, reads fully. One level more stops the read:
// the leaf is never made, group 256 (the deepest accepted level) exists, and no default view is
// added.
TEST_F(BinarySceneTest, NestingIsBoundedTo256Levels) {
  auto nested = [](uint32_t levels) {
    SceneBytes bytes;
    for (uint32_t i = 0; i < levels; ++i) bytes.record(stand_in::kGroup, 1, i + 1);
    bytes.record(stand_in::kLeaf, 0, 100000).end();
    return bytes;
  };
  read(nested(CBinarySceneReader::kMaxNesting).bytes());
  EXPECT_NE(document->find_node_by_uid(100000), nullptr);
  EXPECT_TRUE(has_default_view());

  read(nested(CBinarySceneReader::kMaxNesting + 1).bytes());
  EXPECT_TRUE(logged("nested deeper than 256"));
  EXPECT_EQ(document->find_node_by_uid(100000), nullptr);
  EXPECT_NE(document->find_node_by_uid(256), nullptr);
  EXPECT_FALSE(has_default_view());
}

// ---------------------------------------------------------------------------
// Ends of file
// ---------------------------------------------------------------------------

TEST_F(BinarySceneTest, CountsBeyondTheEndOfTheFileEndTheRecords) {
  // A group announcing 0xFFFFFFFF children is checked against the bytes left in the file. The
  // group stays, and the read still finishes with a default view.
  read(SceneBytes().record(stand_in::kGroup, 0xFFFFFFFF, 7).record(stand_in::kLeaf, 0, 8).end().bytes());
  EXPECT_TRUE(logged("announces 4294967295 children, more than the rest of the file can hold"));
  EXPECT_NE(document->find_node_by_uid(7), nullptr);
  EXPECT_TRUE(has_default_view());

  SceneBytes links;
  // field appends raw values after the end marker: source UID 5, then a linked-output count of
  // 0xFFFFFFFF.
  links.record(stand_in::kSource, 0, 5).end().field(1, 5).field(4, 0xFFFFFFFF);
  read(links.bytes());
  EXPECT_TRUE(logged("announces 4294967295 linked outputs"));
  EXPECT_TRUE(has_default_view());
  links = SceneBytes();
  // Here there is one output with a link count of 0x7FFFFFFF, which is logged as 2147483647.
  links.record(stand_in::kSource, 0, 5).end().field(1, 5).field(4, 1).field(5, 0x7FFFFFFF);
  read(links.bytes());
  EXPECT_TRUE(logged("announces 2147483647 links"));
}

// Records that run to the end of the file without an end marker are kept, a log line notes it, and
// the default view is still added.
TEST_F(BinarySceneTest, FileWithoutEndMarkerEndsWithItsDefaultView) {
  read(SceneBytes().record(stand_in::kLeaf, 0, 5).bytes());
  EXPECT_NE(document->find_node_by_uid(5), nullptr);
  EXPECT_TRUE(has_default_view());
  EXPECT_TRUE(logged("without an end marker"));
}

// A small file with a group, children and links, cut after every byte.
TEST_F(BinarySceneTest, EveryTruncationEndsCleanlyWithALogLine) {
  SceneBytes whole;
  whole.record(stand_in::kGroup, 2, 1, "g")
      .record(stand_in::kSource, 0, 2, "s")
      .record(stand_in::kLeaf, 0, 3);
  whole.record(stand_in::kLeaf, 0, 4, "top").end();
  const size_t links_start = whole.bytes().size();  // a whole file without links
  whole.links(2, {{{3, 0}}, {{4, 1}}});
  const std::vector<uint8_t>& bytes = whole.bytes();

  read(bytes);
  EXPECT_EQ(dynamic_cast<TestLeaf*>(document->find_node_by_uid(4))->links[1].source,
            document->find_node_by_uid(2));

  // Every prefix of the file is read, and each must produce a log line. From 8 bytes on (a full
  // header), the read must still end with a default view. The cut at links_start is skipped
  // because it is a whole file with no links.
  for (size_t size = 0; size < bytes.size(); ++size) {
    if (size == links_start) continue;
    read(bytes.data(), size);
    EXPECT_NE(log.str(), "") << "cut at " << size;
    if (size >= 8) {
      EXPECT_TRUE(has_default_view()) << "cut at " << size;
    }
  }
}

// Called outside a scene read, read_binary_children returns false and logs why.
TEST_F(BinarySceneTest, ChildrenCanOnlyBeReadDuringARead) {
  TestGroup group;
  group.AddRef();
  FILE* file = std::tmpfile();
  EXPECT_FALSE(read_binary_children(&group, file));
  EXPECT_TRUE(logged("during a binary scene read"));
  std::fclose(file);
}

}  // namespace
