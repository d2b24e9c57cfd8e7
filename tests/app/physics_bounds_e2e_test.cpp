// The real program on documents whose physics would hold the GUI thread:
// two triangle-mesh bodies of one large cone in one place, whose pair
// collides through the bounding boxes of the meshes, which the Errors page
// (and the log) says once; and a crowd of static bodies in one place with
// a moving one among them (the library's space paired every two of the
// crowd each step). The frames keep coming while the bodies move, and a
// SIGTERM while they step ends the program cleanly.
//
// No timing is asserted beyond the time limits that catch a hang (the
// same document held a quit for over 30 s before the steps were bounded);
// how long the release program takes is measured by hand.
#include <gtest/gtest.h>
#include <sys/wait.h>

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

// A static and a dynamic body of one cone generator, 0.01 apart.
std::string two_cones(uint32_t segments) {
  return "<orx><CConeGenerator id='40' segments='" + std::to_string(segments) +
         "' slices='1'/><CScene id='1'><CCamera id='2' position='p(0,0,6)'/>\n"
         "<CStaticPhysicalRenderInstance id='10' mesh='get_node_from_uid(40)' collision_mesh_type='6'/>\n"
         "<CPhysicalRenderInstance id='11' mesh='get_node_from_uid(40)' collision_mesh_type='6'"
         " position='p(0,0,0.01)'/></CScene>\n"
         "<C3DView id='100' bounds='rect(0,0,800,600)' scene='get_node_from_uid(1)' "
         "camera='get_node_from_uid(2)'/>"
         "</orx>\n";
}

TEST(PhysicsBoundsEndToEnd, MeshBodiesInOnePlaceKeepTheFramesComingAndAnswerAQuit) {
  struct Case {
    const char* what;
    std::string document;
    const char* notice;
  };
  // Unbounded, each step of this pair took one to three seconds.
  const Case cases[] = {
      {"two cones of 4096 segments", two_cones(4096),
       "Physics: CPhysicalRenderInstance #11 and CStaticPhysicalRenderInstance #10 would take "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      TempHome home{"e2e"};
      const std::string scene = write_document(home, "cones.orx", c.document);
      // 120 frames are two seconds of steps at 60 a second.
      const ProgramRun run = run_program(
          home, scene,
          {.environment = {"HALVREN_EXIT_AFTER_FRAMES=120"}, .time_limit = std::chrono::seconds(60)});
      std::printf("%s: peak %.0f MiB\n", c.what, run.peak_mib);
      std::fflush(stdout);
      expect_clean_exit(run, c.what);
      EXPECT_LT(run.peak_mib, 640) << "no contact or pair storage past the step's bounds";
      const std::string log = read_text(home.log());
      const size_t notice = log.find(c.notice);
      ASSERT_NE(notice, std::string::npos) << log;
      EXPECT_EQ(log.find(c.notice, notice + 1), std::string::npos) << "said once:\n" << log;
      EXPECT_NE(log.find("collide through the bounding boxes of their triangle meshes", notice),
                std::string::npos)
          << log;
    }
    {
      TempHome home{"e2e"};
      const std::string scene = write_document(home, "cones.orx", c.document);
      // The notice comes with the first step: the signal finds the steps
      // running.
      const ProgramRun run = run_program(
          home, scene,
          {.signal_when = [&] { return read_text(home.log()).find(c.notice) != std::string::npos; },
           .signal = SIGTERM,
           .time_limit = std::chrono::seconds(30)});
      expect_clean_exit(run, c.what);
      std::printf("%s: SIGTERM answered %lld ms after it was sent\n", c.what,
                  static_cast<long long>(run.ended_after_signal.count()));
      std::fflush(stdout);
    }
  }
}

// `count` static cubes in one place and a dynamic one among them: the
// step looks the crowd up from the moving cube (`count` pairs) instead of
// pairing it with itself (12.5 million pairs for 5,000), and its contacts
// are the moving cube's.
std::string static_crowd(int count) {
  std::string text = "<orx><CCubeGenerator id='40'/><CScene id='1'><CCamera id='2' position='p(0,0,8)'/>\n";
  for (int i = 0; i < count; ++i)
    text += "<CStaticPhysicalRenderInstance id='" + std::to_string(1000 + i) +
            "' mesh='get_node_from_uid(40)'/>\n";
  return text +
         "<CPhysicalRenderInstance id='10' mesh='get_node_from_uid(40)' mass='1'/></CScene>\n"
         "<C3DView id='100' bounds='rect(0,0,800,600)' scene='get_node_from_uid(1)' "
         "camera='get_node_from_uid(2)'/></orx>\n";
}

TEST(PhysicsBoundsEndToEnd, ACrowdOfStaticBodiesKeepsTheFramesComingAndAnswersAQuit) {
  const std::string document = static_crowd(5000);
  {
    TempHome home{"e2e"};
    const std::string scene = write_document(home, "crowd.orx", document);
    // The time limit only catches a hang: a step that paired the crowd
    // with itself would take seconds here.
    const ProgramRun run = run_program(
        home, scene,
        {.environment = {"HALVREN_EXIT_AFTER_FRAMES=30"}, .time_limit = std::chrono::seconds(120)});
    std::printf("static crowd of 5000: peak %.0f MiB\n", run.peak_mib);
    std::fflush(stdout);
    expect_clean_exit(run, "static crowd");
    EXPECT_LT(run.peak_mib, 640) << "no pair storage for the crowd";
  }
  {
    TempHome home{"e2e"};
    const std::string scene = write_document(home, "crowd.orx", document);
    const ProgramRun run = run_program(home, scene,
                                       {.signal_after = std::chrono::milliseconds(1500),
                                        .signal = SIGTERM,
                                        .time_limit = std::chrono::seconds(60)});
    expect_clean_exit(run, "static crowd");
    std::printf("static crowd of 5000: SIGTERM answered %lld ms after it was sent\n",
                static_cast<long long>(run.ended_after_signal.count()));
    std::fflush(stdout);
  }
}

}  // namespace
