// The real program on documents of a few megabytes that are floods of
// small elements, hundreds of bytes each once parsed: a million elements
// whose tag names no class, and two hundred thousand list elements. Each
// reaches its frames within a memory bound (the first with a log of a few
// lines, not a line per element), is refused with its reason where the
// memory budget (lowered by the test) cannot hold its parsed text, and
// answers a SIGTERM sent while it is read.
//
// The bounds are the sanitizer build's peaks with room to spare. No timing
// is asserted beyond hang guards.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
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

std::string flood(const std::string& piece, int count) {
  std::string text = "<orx>\n";
  text.reserve(piece.size() * static_cast<size_t>(count) + 512);
  for (int i = 0; i < count; ++i) text += piece;
  return text +
         "\n<CScene id='1'><CCamera id='2' position='p(0,0,6)' />"
         "<CSphereGenerator id='3' /><CRenderInstance id='4' mesh='get_node_from_uid(3)' /></CScene>\n"
         "<C3DView id='100' bounds='rect(0,0,800,600)' scene='get_node_from_uid(1)' "
         "camera='get_node_from_uid(2)' />\n"
         "</orx>\n";
}

struct Flood {
  const char* what;
  std::string document;
  double peak_mib;     // the bound on the program's peak memory
  const char* logged;  // a line the log must hold
  size_t log_bytes;    // the bound on the log's size
};

const std::vector<Flood>& floods() {
  static const std::vector<Flood> documents = {
      // Before: a flushed log line for every element, 74 MB of them.
      {"1,000,000 elements that name no class", flood("<a/>", 1000000), 768,
       ": no class is named a: 1,000,000 elements, skipped with their children.", 64 * 1024},
      // Every node is logged as it is read, as any document's are.
      {"200,000 list elements", flood("<CListElem name='e'/>", 200000), 640,
       "Reading node e of type CListElem", 16 * 1024 * 1024},
  };
  return documents;
}

TEST(ElementFloodsEndToEnd, EachReachesItsFramesWithinItsBounds) {
  for (const Flood& f : floods()) {
    SCOPED_TRACE(f.what);
    TempHome home{"floods"};
    const ProgramRun run = run_program(
        home, write_document(home, "flood.orx", f.document),
        {.environment = {"HALVREN_EXIT_AFTER_FRAMES=2"}, .time_limit = std::chrono::seconds(300)});
    const std::string log = read_text(home.log());
    std::printf("%s: peak %.0f MiB (bound %.0f), log %zu bytes\n", f.what, run.peak_mib, f.peak_mib,
                log.size());
    std::fflush(stdout);  // not again from the next child's copy of the buffer
    expect_clean_exit(run, f.what);
    EXPECT_GT(run.peak_mib, 0);
    EXPECT_LT(run.peak_mib, f.peak_mib);
    EXPECT_LT(log.size(), f.log_bytes);
    EXPECT_NE(log.find(f.logged), std::string::npos) << log.substr(0, 4096);
    EXPECT_NE(log.find("of type C3DView"), std::string::npos) << "the scene after the flood is read";
    EXPECT_EQ(log.find("Failed to load scene"), std::string::npos);
  }
}

// With the budget at 64 MiB neither parsed text fits (about 220 and 70
// MiB): the document is refused before it is parsed, the "Errors" page
// (whose lines the log repeats) says why, and the program goes on.
TEST(ElementFloodsEndToEnd, EachIsRefusedWhereTheBudgetCannotHoldItsParsedText) {
  for (const Flood& f : floods()) {
    SCOPED_TRACE(f.what);
    TempHome home{"floods"};
    const std::string scene = write_document(home, "flood.orx", f.document);
    const ProgramRun run =
        run_program(home, scene,
                    {.environment = {"HALVREN_EXIT_AFTER_FRAMES=2", "HALVREN_MEMORY_BUDGET_MIB=64"},
                     .time_limit = std::chrono::seconds(300)});
    expect_clean_exit(run, f.what);
    EXPECT_LT(run.peak_mib, f.peak_mib);
    const std::string log = read_text(home.log());
    EXPECT_NE(log.find("Failed to load scene " + scene), std::string::npos) << log;
    const size_t refusal = log.find("XML scene " + scene + ": its ");
    ASSERT_NE(refusal, std::string::npos) << log;
    EXPECT_NE(log.find(" once parsed, more than the memory budget has left (", refusal), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Reading node"), std::string::npos);
  }
}

// Sent as the load begins: while the text is parsed (where the quit's
// backstop answers it) or its elements are read (where a checkpoint does).
TEST(ElementFloodsEndToEnd, EachAnswersASigtermWhileItIsRead) {
  for (const Flood& f : floods()) {
    SCOPED_TRACE(f.what);
    TempHome home{"floods"};
    const ProgramRun run = run_program(
        home, write_document(home, "flood.orx", f.document),
        {.signal_when = [&home] { return read_text(home.log()).find("Parameter 0 = ") != std::string::npos; },
         .signal = SIGTERM,
         .time_limit = std::chrono::seconds(300)});
    const std::string log = read_text(home.log());
    const size_t quit = log.find("Quit requested while ");
    const std::string step =
        quit == std::string::npos ? "(no line)" : log.substr(quit, log.find('\n', quit) - quit);
    std::printf("%s: SIGTERM answered %lld ms after it was sent: %s\n", f.what,
                static_cast<long long>(run.ended_after_signal.count()), step.c_str());
    std::fflush(stdout);
    expect_clean_exit(run, f.what);
    EXPECT_GE(run.ended_after_signal.count(), 0) << "the signal was sent";
    EXPECT_LT(run.ended_after_signal, std::chrono::seconds(20)) << "a hang guard, not a speed target";
    EXPECT_NE(quit, std::string::npos) << "answered inside the load:\n" << log.substr(0, 4096);
  }
}

}  // namespace
