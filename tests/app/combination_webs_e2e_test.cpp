// The real program on small documents whose combination materials meet
// again along many paths: nine combinations each taking the one before on
// all seven inputs (7^9 passes a draw), and combinations each taking the
// one before on two inputs, 24 levels deep (2^24). Each once held the
// first frame for minutes and a quit for as long; now each is worked out
// once per combination, its draw is refused with a notice naming the
// combination and its count, and the rest of the scene draws: each reaches
// its frames within a memory bound and answers a SIGTERM sent while it
// works.
//
// No timing is asserted beyond hang guards: how long the release program
// takes is measured by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "support/app/end_to_end.h"

namespace {

using app_harness::expect_clean_exit;
using app_harness::ProgramRun;
using app_harness::read_text;
using app_harness::run_program;
using app_harness::TempHome;
using app_harness::write_document;

// A lit material (UID 10), then `depth` combinations (UIDs 11 ...) each
// taking the one before on its first `width` inputs, drawn by a cube's
// instance.
std::string web(int width, int depth) {
  std::string text = "<orx>\n<CSimpleLitMaterial id='10' diffuse='argb(0.5,1,0,0)'/>\n";
  for (int level = 1; level <= depth; ++level) {
    text += "<CCombinationMaterial id='" + std::to_string(10 + level) + "'";
    for (int input = 1; input <= width; ++input)
      text +=
          " material_" + std::to_string(input) + "='get_node_from_uid(" + std::to_string(9 + level) + ")'";
    text += "/>\n";
  }
  return text + "<CCubeGenerator id='40' material='get_node_from_uid(" + std::to_string(10 + depth) +
         ")'/>\n"
         "<CScene id='1'><CCamera id='2' position='p(0,0,4)'/>"
         "<CRenderInstance id='3' mesh='get_node_from_uid(40)'/></CScene>\n"
         "<C3DView id='100' bounds='rect(0,0,800,600)' scene='get_node_from_uid(1)' "
         "camera='get_node_from_uid(2)'/>\n"
         "</orx>\n";
}

struct Web {
  const char* what;
  std::string document;
  const char* notice;  // the refusal the log must show
};

const std::vector<Web>& webs() {
  static const std::vector<Web> documents = {
      {"nine combinations of seven inputs", web(7, 9),
       "Combination material: CCombinationMaterial #19 would draw 40353607 passes"},
      {"24 combinations of two inputs", web(2, 24),
       "Combination material: CCombinationMaterial #34 would draw 16777216 passes"},
  };
  return documents;
}

TEST(CombinationWebsEndToEnd, EachReachesItsFramesWithItsDrawRefused) {
  for (const Web& w : webs()) {
    SCOPED_TRACE(w.what);
    TempHome home{"e2e"};
    const ProgramRun run = run_program(
        home, write_document(home, "web.orx", w.document),
        {.environment = {"HALVREN_EXIT_AFTER_FRAMES=2"}, .time_limit = std::chrono::seconds(120)});
    std::printf("%s: peak %.0f MiB\n", w.what, run.peak_mib);
    std::fflush(stdout);  // not again from the next child's copy of the buffer
    expect_clean_exit(run, w.what);
    EXPECT_GT(run.peak_mib, 0);
    EXPECT_LT(run.peak_mib, 640);
    const std::string log = read_text(home.log());
    EXPECT_EQ(log.find("Quit requested"), std::string::npos);
    const size_t notice = log.find(w.notice);
    EXPECT_NE(notice, std::string::npos) << log;
    EXPECT_EQ(log.find(w.notice, notice + 1), std::string::npos) << "said once, not every frame:\n" << log;
  }
}

// Sent soon after the document's view is read, while the first frames are
// built and drawn.
TEST(CombinationWebsEndToEnd, EachAnswersASigtermWhileItWorks) {
  for (const Web& w : webs()) {
    SCOPED_TRACE(w.what);
    TempHome home{"e2e"};
    const ProgramRun run = run_program(home, write_document(home, "web.orx", w.document),
                                       {.signal_after = std::chrono::milliseconds(100),
                                        .signal = SIGTERM,
                                        .time_limit = std::chrono::seconds(120)});
    std::printf("%s: SIGTERM answered %lld ms after it was sent\n", w.what,
                static_cast<long long>(run.ended_after_signal.count()));
    std::fflush(stdout);
    expect_clean_exit(run, w.what);
    EXPECT_GE(run.ended_after_signal.count(), 0) << "the signal was sent";
    EXPECT_LT(run.ended_after_signal, std::chrono::seconds(20)) << "a hang guard, not a speed target";
  }
}

}  // namespace
