// The quit's backstop in the real program. Held by its test hook where no
// checkpoint looks for a quit (inside a document update), a SIGTERM or a
// SIGINT still ends it, with status 0 and a log line that names what it was
// doing. Held inside a save, it lets the save finish: the file holds the
// new text whole, and no new file is left beside it.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <signal.h>

#include <chrono>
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

const char kScene[] =
    "<orx>\n"
    "<CScene id='1'><CCamera id='2' position='p(0,0,6)' />"
    "<CSphereGenerator id='3' /><CRenderInstance id='4' mesh='get_node_from_uid(3)' /></CScene>\n"
    "<C3DView id='100' bounds='rect(0,0,800,600)' scene='get_node_from_uid(1)' camera='get_node_from_uid(2)' "
    "/>\n"
    "</orx>\n";

// The signal goes once the log shows the line; the run's log after it.
ProgramRun held_run(const TempHome& home, const std::string& scene,
                    const std::vector<std::string>& environment, const std::string& line, int signal) {
  return run_program(
      home, scene,
      {.environment = environment,
       .signal_when = [&home, line] { return read_text(home.log()).find(line) != std::string::npos; },
       .signal = signal,
       .time_limit = std::chrono::seconds(90)});
}

TEST(QuitBackstopEndToEnd, ASignalEndsAProgramHeldWhereNothingAnswersIt) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    TempHome home("backstop");
    const std::string scene = write_document(home, "held.orx", kScene);
    const ProgramRun run = held_run(home, scene, {"HALVREN_HOLD_AFTER_FRAMES=2"},
                                    "Hold hook: the GUI thread stops here", signal);
    expect_clean_exit(run, "held");
    EXPECT_GE(run.ended_after_signal.count(), 0) << "the signal was sent";
    EXPECT_LT(run.ended_after_signal, std::chrono::seconds(20)) << "a hang guard, not a speed target";
    const std::string log = read_text(home.log());
    const size_t line = log.find("Quit requested while updating " + scene + ": no answer within ");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_NE(log.find(", so the program ends without finishing it", line), std::string::npos) << log;
    std::printf("ended %lld ms after the signal\n", static_cast<long long>(run.ended_after_signal.count()));
    std::fflush(stdout);  // before the next run forks with it
  }
}

TEST(QuitBackstopEndToEnd, ASaveInProgressFinishesWholeBeforeTheProgramEnds) {
  TempHome home("backstop_save");
  const std::string scene = write_document(home, "saved.orx", kScene);
  // The save holds for 3 s while its new file is written; the signal comes
  // as it begins, so the grace period runs out in the middle of it.
  const ProgramRun run =
      held_run(home, scene, {"HALVREN_HOLD_AFTER_FRAMES=2", "HALVREN_HOLD_IN_SAVE_MS=3000"},
               "Hold hook: saving ", SIGTERM);
  expect_clean_exit(run, "held in a save");
  EXPECT_LT(run.ended_after_signal, std::chrono::seconds(20)) << "a hang guard, not a speed target";
  const std::string log = read_text(home.log());
  EXPECT_NE(log.find("Quit requested while " + scene +
                     " is being written: the program ends once it is written whole"),
            std::string::npos)
      << log;
  // The new text, whole: the writer's own declaration, and a document that
  // parses with its view.
  const std::string saved = read_text(scene);
  EXPECT_NE(saved, kScene);
  EXPECT_EQ(saved.rfind("<?xml version='1.0' encoding='utf-8' ?>\n<orx>\n", 0), 0u) << saved;
  TiXmlDocument xml;
  xml.Parse(saved.c_str());
  EXPECT_FALSE(xml.Error()) << xml.ErrorDesc();
  ASSERT_NE(xml.FirstChildElement("orx"), nullptr);
  EXPECT_NE(xml.FirstChildElement("orx")->FirstChildElement("C3DView"), nullptr) << saved;
  for (const fs::directory_entry& entry : fs::directory_iterator(home.root()))
    EXPECT_EQ(entry.path().filename().string().find("tmp"), std::string::npos)
        << "left beside it: " << entry.path();
}

}  // namespace
