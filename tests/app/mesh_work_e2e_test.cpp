// The real program on small documents that ask for much mesh work: a
// regular polygon folded over itself by a soft-selected translation (its
// outline turns back on itself in thousands of corners), copied many times
// into one mesh, and meshes of millions of corners built in one
// generator step. Each reaches its frames and ends cleanly; a SIGTERM sent
// while the meshes or their drawing buffers are built ends the program at
// the next checkpoint of that work, with the step named in the log.
//
// No timing is asserted here (the sanitizer build on a busy machine is far
// slower than a release one); how long the release program takes is
// measured by hand and by the benchmarks.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/app/end_to_end.h"

namespace fs = std::filesystem;

namespace {

using app_harness::expect_clean_exit;
using app_harness::ProgramRun;
using app_harness::read_text;
using app_harness::run_program;
using app_harness::TempHome;
using app_harness::write_document;

// A CRegularPolygonGenerator of `sides`, the vertices right of x = 0.3
// selected with a soft fall-off and moved 1.5 to the left, over the rest
// of the outline, then `copies` copies of the face in the same mesh.
std::string folded_polygon(uint32_t sides, uint32_t copies) {
  return "<orx>\n"
         "<CSimpleLitMaterial id='20' diffuse='argb(1,0.9,0.8,0.55)' />\n"
         "<CRegularPolygonGenerator id='40' sides='" +
         std::to_string(sides) +
         "' material='get_node_from_uid(20)' />\n"
         "<CSelectionCache id='41' mesh='get_node_from_uid(40)' fall_off_strength='0.5'>\n"
         "<CFrustumSelection id='42' boolop='0' elemtype='0' frustum='frustum(plane(1,0,0,0.3),plane(0,1,0,-5),"
         "plane(0,0,1,-5),plane(1,0,0,-5),plane(0,-1,0,-5),plane(0,0,-1,-5))' />\n"
         "</CSelectionCache>\n"
         "<CTranslate id='43' mesh='get_node_from_uid(41)' translate='p(-1.5,0,0)' />\n"
         "<CSelectAll id='44' mesh='get_node_from_uid(43)' />\n"
         "<CCopyPolygons id='45' mesh='get_node_from_uid(44)' layer_count='" +
         std::to_string(copies) +
         "' />\n"
         "<CScene id='1'><CCamera id='2' position='p(0,0,6)' />"
         "<CRenderInstance id='10' mesh='get_node_from_uid(45)' /></CScene>\n"
         "<C3DView id='100' bounds='rect(0,0,800,600)' scene='get_node_from_uid(1)' camera='get_node_from_uid(2)' />\n"
         "</orx>\n";
}

// One generator of one huge face or one long tube, drawn.
std::string one_generator(const std::string& generator) {
  return "<orx><CSimpleLitMaterial id='20' />" + generator +
         "<CScene id='1'><CCamera id='2' position='p(0,0,6)' />"
         "<CRenderInstance id='10' mesh='get_node_from_uid(40)' /></CScene>"
         "<C3DView id='100' bounds='rect(0,0,800,600)' scene='get_node_from_uid(1)' camera='get_node_from_uid(2)' />"
         "</orx>\n";
}

// The folded polygon multiplied: every copy is cut or fanned, the frames
// come, and the program ends by its exit hook.
TEST(MeshWorkEndToEnd, FoldedPolygonsMultipliedReachTheirFrames) {
  struct Case {
    uint32_t sides, copies;
  };
  for (const Case& c : {Case{8000, 20}, Case{8000, 200}, Case{2000, 400}}) {
    const std::string what = std::to_string(c.sides) + "-gon x " + std::to_string(c.copies);
    SCOPED_TRACE(what);
    TempHome home{"e2e"};
    const std::string scene = write_document(home, "folded.orx", folded_polygon(c.sides, c.copies));
    ASSERT_LT(fs::file_size(scene), 1024u);
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = run_program(
        home, scene, {.environment = {"HALVREN_EXIT_AFTER_FRAMES=2"}, .time_limit = std::chrono::seconds(300)});
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: ended after %.1f s, peak %.0f MiB\n", what.c_str(), seconds, run.peak_mib);
    std::fflush(stdout);  // not again from the next child's copy of the buffer
    expect_clean_exit(run, what);
    EXPECT_LT(run.peak_mib, 1536) << "no rows kept past each face";
    const std::string log = read_text(home.log());
    EXPECT_EQ(log.find("Quit requested"), std::string::npos);
    EXPECT_EQ(log.find("Mesh budget"), std::string::npos) << "well inside the budget";
  }
}

// A SIGTERM while the document's meshes and buffers are built: the program
// ends at a checkpoint inside that work, naming it.
TEST(MeshWorkEndToEnd, ASigtermDuringALongBuildEndsTheProgramThere) {
  struct Case {
    const char* what;
    std::string document;
  };
  const Case cases[] = {
      {"folded 8000-gon x 400", folded_polygon(8000, 400)},
      {"cylinder of 1.9 M segments",
       one_generator("<CCylinderGenerator id='40' segments='1900000' slices='1' material='get_node_from_uid(20)' />")},
      {"polygon of 16 M sides",
       one_generator("<CRegularPolygonGenerator id='40' sides='16000000' material='get_node_from_uid(20)' />")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home{"e2e"};
    const std::string scene = write_document(home, "long.orx", c.document);
    const ProgramRun run = run_program(home, scene,
                                       {.environment = {"HALVREN_EXIT_AFTER_FRAMES=2"},
                                        .signal_after = std::chrono::milliseconds(300),
                                        .signal = SIGTERM,
                                        .time_limit = std::chrono::seconds(300)});
    expect_clean_exit(run, c.what);
    const std::string log = read_text(home.log());
    const size_t quit = log.find("Quit requested while ");
    ASSERT_NE(quit, std::string::npos) << "the build ran to its end before the signal came:\n" << log;
    const std::string line = log.substr(quit, log.find('\n', quit) - quit);
    std::printf("%s: %s, %lld ms after the signal\n", c.what, line.c_str(),
                static_cast<long long>(run.ended_after_signal.count()));
    std::fflush(stdout);
    // A signal that comes as the build ends is answered by the drawing
    // that follows it, at that frame's first checkpoint.
    bool named = false;
    for (const char* step : {"building a mesh", "filling the channels of a mesh", "linking the twins of a mesh",
                             "cutting faces into triangles",
                             "sorting faces by material", "building a vertex buffer", "building the normals of a mesh",
                             "drawing"})
      named |= line.find(step) != std::string::npos;
    EXPECT_TRUE(named) << line;
  }
}

}  // namespace
