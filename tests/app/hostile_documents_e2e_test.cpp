// The real program on small documents that once cost far more than their
// size: a sawtooth face copied many times (each copy cut into triangles),
// a long chain of select-alls over a large sphere, a plug hole over a large
// grid, and a polygon selection of many points with a soft fall-off. Each
// reaches its frames within a memory bound, says what it refused where it
// refuses something, and answers a SIGTERM sent while it works.
//
// The bounds are the sanitizer build's peaks with room to spare, far below
// what these documents took before their work was bounded (a sawtooth's
// rows kept by every copy's triangulator, a selection copied at every
// link). No timing is asserted beyond hang guards: how long the release
// program takes is measured by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>

#include "support/app/end_to_end.h"

namespace {

using app_harness::expect_clean_exit;
using app_harness::ProgramRun;
using app_harness::read_text;
using app_harness::run_program;
using app_harness::TempHome;
using app_harness::write_document;

std::string with_scene(const std::string& nodes, const std::string& drawn_uid) {
  return "<orx>\n" + nodes +
         "<CScene id='1'><CCamera id='2' position='p(0,0,6)' />"
         "<CRenderInstance id='10' mesh='get_node_from_uid(" +
         drawn_uid +
         ")' /></CScene>\n"
         "<C3DView id='100' bounds='rect(0,0,800,600)' scene='get_node_from_uid(1)' camera='get_node_from_uid(2)' />\n"
         "</orx>\n";
}

// One face whose outline zigzags between y = 1 and y = -1 in `corners`
// corners, copied `copies` times into one mesh.
std::string sawtooth(int corners, int copies) {
  std::string poly;
  char point[48];
  for (int k = 0; k < corners; ++k) {
    std::snprintf(point, sizeof point, "%sp(%.5f,%d,0)", k ? "," : "", -2.0 + 4.0 * k / (corners - 1),
                  k % 2 ? -1 : 1);
    poly += point;
  }
  return with_scene("<CPolygonGenerator id='40' poly='poly(" + poly +
                        ")' />\n"
                        "<CSelectAll id='41' mesh='get_node_from_uid(40)' />\n"
                        "<CCopyPolygons id='42' mesh='get_node_from_uid(41)' layer_count='" +
                        std::to_string(copies) + "' />\n",
                    "42");
}

std::string select_all_chain(int links) {
  std::string nodes = "<CSphereGenerator id='40' segments='400' slices='400' />\n";
  for (int k = 0; k < links; ++k)
    nodes += "<CSelectAll id='" + std::to_string(1000 + k) + "' mesh='get_node_from_uid(" +
             std::to_string(k ? 999 + k : 40) + ")' />\n";
  return with_scene(nodes, std::to_string(999 + links));
}

std::string plug_hole(int segments) {
  const std::string n = std::to_string(segments);
  return with_scene("<CGridGenerator id='40' x_segs='" + n + "' y_segs='" + n +
                        "' />\n"
                        "<CSelectAll id='41' mesh='get_node_from_uid(40)' />\n"
                        "<CPlugHole id='42' mesh='get_node_from_uid(41)' />\n",
                    "42");
}

// A circle of `points` distinct points selecting part of a sphere of
// `segments` x `segments`, with a fall-off: more points against more planes
// than one build's selection work allows.
std::string soft_polygon(int points, int segments) {
  std::string poly;
  char point[48];
  for (int k = 0; k < points; ++k) {
    const double angle = 2 * M_PI * k / points;
    std::snprintf(point, sizeof point, "%sp(%.7f,%.7f)", k ? "," : "", 0.3 * std::cos(angle), 0.3 * std::sin(angle));
    poly += point;
  }
  const std::string n = std::to_string(segments);
  return with_scene("<CSphereGenerator id='40' segments='" + n + "' slices='" + n + "' />\n"
                    "<CSelectionCache id='41' mesh='get_node_from_uid(40)' fall_off_strength='0.5'>"
                    "<CPolygonSelection id='42' boolop='0' elemtype='0' frustum_generator='frustum(poly(" +
                        poly + "))' /></CSelectionCache>\n",
                    "41");
}

struct Hostile {
  const char* what;
  std::string document;
  double peak_mib;     // the bound on the program's peak memory
  const char* notice;  // a log line's text the run must give, or none
};

const std::vector<Hostile>& hostile_documents() {
  static const std::vector<Hostile> documents = {
      // Before: each copy's triangulator kept about 66 MiB of rows, twenty 1.37 GiB.
      {"8191-corner sawtooth x 20", sawtooth(8191, 20), 640, nullptr},
      // Before: every link copied the selection, 2 GiB over 2,000 links.
      {"2000 chained select-alls", select_all_chain(2000), 640, nullptr},
      {"plug hole over a 1000 x 1000 grid", plug_hole(1000), 1280, nullptr},
      // 39,602 points against some 160,000 distinct planes: 6 G units of
      // work at most, three times the bound.
      {"polygon selection of 200000 points with a fall-off", soft_polygon(200000, 200), 640,
       "passes the bound on selection work: CPolygonSelection #42 would test 39602 points against "},
  };
  return documents;
}

TEST(HostileDocumentsEndToEnd, EachReachesItsFramesWithinItsMemoryBound) {
  for (const Hostile& h : hostile_documents()) {
    SCOPED_TRACE(h.what);
    TempHome home{"e2e"};
    const ProgramRun run = run_program(home, write_document(home, "hostile.orx", h.document),
                                       {.environment = {"HALVREN_EXIT_AFTER_FRAMES=2"},
                                        .time_limit = std::chrono::seconds(300)});
    std::printf("%s: peak %.0f MiB (bound %.0f)\n", h.what, run.peak_mib, h.peak_mib);
    std::fflush(stdout);  // not again from the next child's copy of the buffer
    expect_clean_exit(run, h.what);
    EXPECT_GT(run.peak_mib, 0);
    EXPECT_LT(run.peak_mib, h.peak_mib);
    const std::string log = read_text(home.log());
    EXPECT_EQ(log.find("Quit requested"), std::string::npos);
    EXPECT_EQ(log.find("Mesh budget"), std::string::npos) << "well inside the budget:\n" << log;
    if (h.notice) EXPECT_NE(log.find(h.notice), std::string::npos) << log;
  }
}

// Sent soon after the document's view is read, while its meshes are built
// (or, on a fast machine, between two of its frames).
TEST(HostileDocumentsEndToEnd, EachAnswersASigtermWhileItWorks) {
  for (const Hostile& h : hostile_documents()) {
    SCOPED_TRACE(h.what);
    TempHome home{"e2e"};
    const ProgramRun run = run_program(home, write_document(home, "hostile.orx", h.document),
                                       {.signal_after = std::chrono::milliseconds(100),
                                        .signal = SIGTERM,
                                        .time_limit = std::chrono::seconds(300)});
    const std::string log = read_text(home.log());
    const size_t quit = log.find("Quit requested while ");
    const std::string step = quit == std::string::npos ? "between frames" : log.substr(quit, log.find('\n', quit) - quit);
    std::printf("%s: SIGTERM answered %lld ms after it was sent (%s)\n", h.what,
                static_cast<long long>(run.ended_after_signal.count()), step.c_str());
    std::fflush(stdout);
    expect_clean_exit(run, h.what);
    EXPECT_GE(run.ended_after_signal.count(), 0) << "the signal was sent";
    EXPECT_LT(run.ended_after_signal, std::chrono::seconds(20)) << "a hang guard, not a speed target";
  }
}

}  // namespace
