// CSnapGrid and CStretchManipulator: ports, queries, scene-object answers,
// binary records (cut and hostile) and the XML form.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/mesh_classes.h"
#include "mesh/producers/mesh_interfaces.h"
#include "mesh/tools/modelling_aids.h"
#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/ports.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "support/scene_bytes.h"
#include "support/scene/scene_parent_stand_in.h"
#include "support/scene/scene_stand_ins.h"

namespace {

// Copies the float's four bytes into an integer, so a check compares exact bit patterns; this
// tells apart values that == treats as equal, such as 0 and -0, and works for NaN as well.
uint32_t bits_of(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Compares the two boxes' whole object representation byte for byte, so boxes match only when
// every coordinate has identical bits, down to the sign of a zero.
bool same_box(const Box3& a, const Box3& b) { return std::memcmp(&a, &b, sizeof(Box3)) == 0; }

// The box a freshly made manipulator reports; the first test checks it, and the record tests
// expect it back whenever a read is abandoned.
const Box3 kNewBox{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
// The box that the corner floats 1 to 6 from manipulator_record decode to: the first corner is
// (1,2,3) and the second is (4,5,6).
const Box3 kReadBox{{1, 2, 3}, {4, 5, 6}};

class ModellingAidsTest : public ::testing::Test {
 protected:
  // The registry is reset before registering, so classes from an earlier test cannot leak in; the
  // log stream is pointed at the member so lines_with can count what the code under test reports.
  void SetUp() override {
    reset_registry_with_stand_ins();
    register_mesh_classes();
    register_node_classes();
    set_log_stream(&log);
  }
  // Releases the document while its classes are still registered, and detaches the log before the
  // stream member goes away.
  void TearDown() override {
    drop();
    set_log_stream(nullptr);
    clear_registry();
  }
  // Writes the first `size` bytes to a temporary file, rewinds it and reads it into a new
  // document. The previous document is dropped and the log cleared first, so lines_with sees only
  // this read. A size below the full length gives a cut file, and 0 gives an empty one.
  CSceneDocument* read(const std::vector<uint8_t>& bytes, size_t size) {
    drop();
    log.str("");
    FILE* file = std::tmpfile();
    if (size) std::fwrite(bytes.data(), 1, size, file);
    std::rewind(file);
    document = new CSceneDocument;
    // The fixture's single reference; drop() or TearDown gives it back.
    document->AddRef();
    // The result of the read is not checked; tests judge a read by the log lines and by the nodes
    // they can find afterwards.
    document->read_binary(file);
    std::fclose(file);
    return document;
  }
  CSceneDocument* read(const std::vector<uint8_t>& bytes) { return read(bytes, bytes.size()); }
  // Nulls the pointer after releasing, so calling it twice, or before any read, does nothing.
  void drop() {
    if (document) document->Release();
    document = nullptr;
  }
  template <class T>
  T* find(uint32_t uid) {
    // Yields null when there is no document, no node with that uid, or a node of another class.
    return document ? dynamic_cast<T*>(document->find_node_by_uid(uid)) : nullptr;
  }
  // Counts log lines that contain the text, not occurrences: a line holding it twice counts once.
  size_t lines_with(const char* text) const {
    size_t count = 0;
    std::istringstream lines(log.str());
    for (std::string line; std::getline(lines, line);)
      if (line.find(text) != std::string::npos) ++count;
    return count;
  }
  // A manipulator record (uid 7) with n announced and `boxes` boxes of
  // filler present, the corners of kReadBox, then a cube record (uid 9).
  static SceneBytes manipulator_record(uint32_t n, uint32_t boxes) {
    SceneBytes bytes;
    bytes.record(6, 0, 7, "m").u32(n);
    // Filler of 99.0 per skipped box, six floats or 24 bytes each, chosen so that a reader
    // treating filler as corners fails the kReadBox check.
    for (uint32_t i = 0; i < boxes * 6; ++i) bytes.f32(99.0f);
    bytes.f32(1).f32(2).f32(3).f32(4).f32(5).f32(6);
    return bytes;
  }

  std::ostringstream log;
  CSceneDocument* document = nullptr;
};

// ---------------------------------------------------------------------------
// Ports, queries and scene-object answers
// ---------------------------------------------------------------------------

TEST_F(ModellingAidsTest, NewManipulatorHasTheUnitBoxAndTwoCornerOutputs) {
  CStretchManipulator manipulator;
  manipulator.AddRef();
  EXPECT_TRUE(same_box(*manipulator.get_bounds(), kNewBox));
  EXPECT_EQ(manipulator.get_input_count(), 0u);
  EXPECT_EQ(manipulator.get_input_storage(0), nullptr);
  ASSERT_EQ(manipulator.get_output_count(), 2u);
  // Key and display text expected for each output, in output order.
  const char* keys[][2] = {{"corner_a", "box corner a"}, {"corner_b", "box corner b"}};
  for (uint32_t i = 0; i < 2; ++i) {
    PortHandle port = output_port(&manipulator, i);
    ASSERT_TRUE(port);
    EXPECT_STREQ(port->get_key(), keys[i][0]);
    EXPECT_STREQ(port->get_descriptor()->display, keys[i][1]);
    // Both corners share one interface type id.
    EXPECT_TRUE(is_equal_guid(port->get_descriptor()->type, make_interface_id(516)));
    // Each corner index hands back the manipulator itself, not a separate value object.
    EXPECT_EQ(manipulator.get_output(i), static_cast<INode*>(&manipulator));
  }

  // Each output keeps its own consumers; a port's peer is its first one.
  TestLeaf leaf;
  leaf.AddRef();
  // Links output 1 to the leaf's input 1; output 0 is left without consumers, so it has no peer.
  manipulator.connect_output(1, &leaf, 1);
  EXPECT_FALSE(port_peer(output_port(&manipulator, 0).get()));
  PortHandle peer = port_peer(output_port(&manipulator, 1).get());
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->get_owner(), &leaf);
  EXPECT_EQ(peer->get_index(), 1u);
  // The connection is written on the leaf's side too, and disconnecting clears it there.
  EXPECT_EQ(leaf.links[1].source, &manipulator);
  manipulator.disconnect_output(1, &leaf);
  EXPECT_EQ(leaf.links[1].source, nullptr);
}

TEST_F(ModellingAidsTest, OnlyTheManipulatorAnswersTheSceneMouseHandler) {
  CSnapGrid grid;
  CStretchManipulator manipulator;
  // `out` starts non-null so the test can see that a refused query resets it to nullptr.
  void* out = &grid;
  EXPECT_EQ(grid.QueryInterface(ISceneMouseHandler::iid(), &out), E_QUERY_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(manipulator.QueryInterface(ISceneMouseHandler::iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<ISceneMouseHandler*>(&manipulator));

  // Both classes must answer INode and IRenderable in the same way, and both must refuse
  // IMeshListener.
  INode* nodes[] = {&grid, &manipulator};
  for (INode* node : nodes) {
    ASSERT_EQ(node->QueryInterface(INode::iid(), &out), S_OK);
    EXPECT_EQ(out, node);
    ASSERT_EQ(node->QueryInterface(IRenderable::iid(), &out), S_OK);
    auto* renderable = static_cast<IRenderable*>(out);
    EXPECT_TRUE(renderable->is_transparent());
    // Called with nullptr, both calls must return without using their argument.
    renderable->render(nullptr);
    renderable->parent_matrix_changed(nullptr);
    EXPECT_EQ(node->QueryInterface(IMeshListener::iid(), &out), E_QUERY_NOINTERFACE);
  }

  // Nothing is hit and no event does anything.
  ISceneMouseHandler* handler = &manipulator;
  Ray ray{{0, 0, 1}, {0, 0, -5}};
  // Preset to 7 so the test can see that a miss leaves the distance unwritten.
  float distance = 7.0f;
  EXPECT_FALSE(handler->hit_test(ray, &distance));
  EXPECT_EQ(distance, 7.0f);
  EXPECT_FALSE(handler->hit_test(ray));
  using Event = HRESULT (ISceneMouseHandler::*)(SceneMouseEvent*);
  // Every event handler must return 0 when given a null event.
  for (Event event : {&ISceneMouseHandler::on_button_down, &ISceneMouseHandler::on_wheel,
                      &ISceneMouseHandler::on_button_up, &ISceneMouseHandler::on_move, &ISceneMouseHandler::on_drag,
                      &ISceneMouseHandler::on_enter, &ISceneMouseHandler::on_leave, &ISceneMouseHandler::on_click,
                      &ISceneMouseHandler::on_double_click})
    EXPECT_EQ((handler->*event)(nullptr), 0);
}

TEST_F(ModellingAidsTest, BoundsReachTheParentWithEachNotice) {
  CSnapGrid grid;
  CStretchManipulator manipulator;
  RecordingSceneParent parent;
  // Adopting both nodes routes their notify_changed calls to this recording parent.
  parent.adopt(&grid);
  parent.adopt(&manipulator);
  grid.notify_changed();
  manipulator.notify_changed();
  // Only child_changed notices are kept, in the order the children sent them.
  auto notices = parent.of_kind("child_changed");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].child, &grid);
  ASSERT_TRUE(notices[0].bounds);
  const float* grid_bounds = &notices[0].bounds->minimum.x;
  // Each of the grid's six bound floats is compared by bit pattern, so the exact encoding, sign
  // included, must match.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(bits_of(grid_bounds[i]), 0x80800000u) << i;
  EXPECT_EQ(notices[1].child, &manipulator);
  EXPECT_TRUE(same_box(*notices[1].bounds, kNewBox));
}

TEST_F(ModellingAidsTest, SnapGridInputsHoldTheirSettingsAndNothingPastThem) {
  CSnapGrid grid;
  grid.AddRef();
  ASSERT_EQ(grid.get_input_count(), 3u);
  const char* keys[][2] = {{"grid_size", "grid size"}, {"grid_centre", "grid centre"}, {"snap", "snap"}};
  // Value type codes, one per input in port order.
  const uint32_t codes[] = {3, 4, 152};
  for (uint32_t i = 0; i < 3; ++i) {
    PortHandle port = input_port(&grid, i);
    EXPECT_STREQ(port->get_key(), keys[i][0]);
    EXPECT_STREQ(port->get_descriptor()->display, keys[i][1]);
    EXPECT_TRUE(is_equal_guid(port->get_descriptor()->type, make_value_type_id(codes[i])));
    // A port's data is the same storage get_input_value returns, so the port and the node see one
    // setting.
    EXPECT_EQ(port->get_data(), static_cast<void*>(grid.get_input_value(i)));
  }
  EXPECT_EQ(grid.get_output_count(), 0u);
  // Even with no outputs, index 0 hands back the grid itself.
  EXPECT_EQ(grid.get_output(0), static_cast<INode*>(&grid));
  EXPECT_EQ(grid.get_attribute_count(), 0u);

  TestSource source;
  grid.set_input_link(1, &source, 1);
  InputLink* link = grid.get_input_storage(1);
  EXPECT_EQ(link->source, &source);
  EXPECT_EQ(link->local, nullptr);
  EXPECT_EQ(link->source_output, 1u);
  grid.set_input_link(3, &source, 0);  // stores nothing anywhere
  // Linking input 1 left inputs 0 and 2 without a source.
  for (uint32_t i : {0u, 2u}) EXPECT_EQ(grid.get_input_storage(i)->source, nullptr) << i;
  // Index 3 lies past the three inputs, so both the storage and the value come back null.
  EXPECT_EQ(grid.get_input_storage(3), nullptr);
  EXPECT_EQ(grid.get_input_value(3), nullptr);
  // Clearing works on the same InputLink that `link` still points to: the source becomes null and
  // source_output becomes kNoOutput, not 0.
  grid.clear_input_link(1);
  EXPECT_EQ(link->source, nullptr);
  EXPECT_EQ(link->source_output, kNoOutput);
}

// ---------------------------------------------------------------------------
// Binary records
// ---------------------------------------------------------------------------

TEST_F(ModellingAidsTest, ManipulatorRecordSkipsItsBoxesBeforeTheCorners) {
  // With 0 and then 2 announced boxes backed by matching filler, the reader must skip exactly 24
  // bytes per box before reading the corners.
  for (uint32_t n : {0u, 2u}) {
    SceneBytes bytes = manipulator_record(n, n);
    // A further record with uid 9: it is found only if the manipulator consumed exactly its own
    // bytes.
    bytes.record(71, 0, 9).u32(1).u32(1).u32(1).end();
    read(bytes.bytes());
    auto* manipulator = find<CStretchManipulator>(7);
    ASSERT_NE(manipulator, nullptr) << n;
    EXPECT_TRUE(same_box(manipulator->box(), kReadBox)) << n;
    EXPECT_STREQ(manipulator->get_name(), "m");
    EXPECT_NE(document->find_node_by_uid(9), nullptr) << n;  // the next record is read in step
  }
  // Writing writes nothing.
  CStretchManipulator manipulator;
  FILE* file = std::tmpfile();
  // An empty stream position afterwards means not even an identity word or a name is written.
  manipulator.write_binary(file);
  EXPECT_EQ(std::ftell(file), 0);
  std::fclose(file);
}

// A count the rest of the file cannot hold ends the records at once: one
// log line, the corners as they were, nothing read after it.
TEST_F(ModellingAidsTest, HostileBoxCountsEndTheRecords) {
  // Each box takes 24 bytes. 0xFFFFFFFF boxes cannot fit; 0x0AAAAAAB × 24 = 0x100000008, which
  // would pass a 32-bit size check. With 3 boxes, the two filler boxes plus the corners (72 bytes)
  // are used up by the skip, leaving nothing for the corners.
  const uint32_t counts[] = {0xFFFFFFFFu, 0x0AAAAAABu /* wraps to 8 in 32 bits */, 3u /* one box past the end */};
  for (uint32_t n : counts) {
    SceneBytes bytes = manipulator_record(n, 2);
    read(bytes.bytes());
    auto* manipulator = find<CStretchManipulator>(7);
    ASSERT_NE(manipulator, nullptr) << n;
    // An abandoned read leaves the new manipulator's box in place, not a partial one.
    EXPECT_TRUE(same_box(manipulator->box(), kNewBox)) << n;
    // (The bytes left are then read as the link section, which has its own
    // say about them.)
    EXPECT_EQ(lines_with("stretch manipulator #7 announces"), 1u) << n << log.str();
    // The document still completes and gets its default view after the records end.
    EXPECT_NE(document->find_node_by_uid(default_view::kViewUid), nullptr);
  }
}

TEST_F(ModellingAidsTest, CutRecordsEndCleanly) {
  SceneBytes grid_bytes;
  // A grid record with six floats and no closing end(), used as the second stream to cut.
  grid_bytes.record(20, 0, 5, "g").f32(1).f32(2).f32(3).f32(4).f32(5).f32(6);
  const std::vector<uint8_t> records[] = {manipulator_record(2, 2).bytes(), grid_bytes.bytes()};
  for (const auto& full : records) {
    // Every prefix from 8 bytes up to one byte short of full is tried.
    for (size_t cut = 8; cut < full.size(); ++cut) {
      read(full, cut);
      // Each cut must be reported at least once.
      EXPECT_GE(lines_with("Binary scene"), 1u) << cut;
      // Any node made before the cut must keep its defaults: the manipulator's new box, and the
      // grid's centre x of 0 and size x of 1.
      if (auto* manipulator = find<CStretchManipulator>(7)) {
        EXPECT_TRUE(same_box(manipulator->box(), kNewBox)) << cut;
      }
      if (auto* grid = find<CSnapGrid>(5)) {
        EXPECT_EQ(grid->m_grid_centre.get().x, 0.0f) << cut;
        EXPECT_EQ(grid->m_grid_size.get().x, 1.0f) << cut;
      }
    }
  }
}

TEST_F(ModellingAidsTest, SnapGridRecordHoldsCentreThenSizeButNotSnap) {
  SceneBytes bytes;
  // Centre (1,2,3) comes first and size (4,5,6) second; snap is not in the record, so it keeps its
  // default of false.
  bytes.record(20, 0, 5, "g").f32(1).f32(2).f32(3).f32(4).f32(5).f32(6).end();
  read(bytes.bytes());
  auto* grid = find<CSnapGrid>(5);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->m_grid_centre.get().x, 1.0f);
  EXPECT_EQ(grid->m_grid_centre.get().z, 3.0f);
  EXPECT_EQ(grid->m_grid_size.get().x, 4.0f);
  EXPECT_EQ(grid->m_grid_size.get().z, 6.0f);
  EXPECT_FALSE(grid->m_snap.get());

  // Written and read back: centre and size return, "snap" keeps whatever
  // the reading node had.
  CSnapGrid written;
  written.set_name("g");
  written.m_grid_centre.set(0, StoredPoint3{{-1, 0.5f, 2}});
  written.m_grid_size.set(0, StoredVector3{{0.25f, 8, 3}});
  written.m_snap.set(0, true);
  FILE* file = std::tmpfile();
  written.write_binary(file);
  // 4 for the identity word, 2 for "g" and its NUL, and 24 for the six floats of centre and size.
  EXPECT_EQ(std::ftell(file), 4 + 2 + 24);
  // The same bytes are read twice, with snap preset each way, to show that read_binary leaves snap
  // as it found it.
  for (bool snap : {false, true}) {
    std::rewind(file);
    CSnapGrid reread;
    reread.m_snap.set(0, snap);
    reread.read_binary(file);
    EXPECT_EQ(reread.m_grid_centre.get().y, 0.5f);
    EXPECT_EQ(reread.m_grid_size.get().y, 8.0f);
    EXPECT_EQ(reread.m_grid_size.get().z, 3.0f);
    EXPECT_EQ(reread.m_snap.get(), snap);
    EXPECT_STREQ(reread.get_name(), "g");
  }
  std::fclose(file);
}

// ---------------------------------------------------------------------------
// XML form and the registry
// ---------------------------------------------------------------------------

TEST_F(ModellingAidsTest, SnapGridSettingsSurviveXml) {
  CSnapGrid defaults;
  defaults.set_uid(5);
  std::ostringstream out;
  // Writes the default grid so the text forms of the defaults can be checked; only the presence of
  // snap is checked, not its value.
  write_xml_node(out, &defaults, 1);
  const std::string text = out.str();
  EXPECT_NE(text.find("grid_size='v(1,1,1)'"), std::string::npos) << text;
  EXPECT_NE(text.find("grid_centre='p(0,0,0)'"), std::string::npos) << text;
  EXPECT_NE(text.find("snap="), std::string::npos) << text;

  const std::string changed_text =
      "<orx><CSnapGrid id='6' grid_size='v(2,3,4)' grid_centre='p(1,0,-1)' snap='true' /></orx>";
  // The grid's own output wrapped in an orx root, and then a hand-written grid with every setting
  // changed, are each loaded in turn.
  for (const std::string& body : {"<orx>" + text + "</orx>", changed_text}) {
    drop();
    document = load_xml_scene_from_text(body.data(), body.size(), "grid.orx");
    ASSERT_NE(document, nullptr);
    auto* grid = find<CSnapGrid>(body == changed_text ? 6 : 5);
    ASSERT_NE(grid, nullptr) << body;
    const bool changed = body == changed_text;
    EXPECT_EQ(grid->m_grid_size.get().y, changed ? 3.0f : 1.0f);
    EXPECT_EQ(grid->m_grid_centre.get().z, changed ? -1.0f : 0.0f);
    EXPECT_EQ(grid->m_snap.get(), changed);
    // Only the changed grid is written again; size must come before centre, and both values must
    // return exactly as they were given.
    if (changed) {
      std::ostringstream again;
      write_xml_node(again, grid, 1);
      EXPECT_NE(again.str().find("grid_size='v(2,3,4)' grid_centre='p(1,0,-1)'"), std::string::npos)
          << again.str();
    }
  }
}

TEST_F(ModellingAidsTest, CreatableByKeyAndByName) {
  const std::pair<uint32_t, const char*> classes[] = {{20, "CSnapGrid"}, {6, "CStretchManipulator"}};
  for (auto [key, name] : classes) {
    // Both ways of creating must give the class name and a class id made from the key. These keys
    // match the record keys used in the binary tests above.
    for (INode* node : {g_class_registry.create_by_key(key), g_class_registry.create_by_name(name)}) {
      ASSERT_NE(node, nullptr) << name;
      node->AddRef();
      EXPECT_STREQ(node->get_class_name(), name);
      EXPECT_TRUE(is_equal_guid(node->get_class_id(), make_class_id(key)));
      node->Release();
    }
  }
}

}  // namespace
