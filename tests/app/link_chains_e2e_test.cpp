// The real program on the long chains of links that used to overflow its
// stack: 50,000 CTranslate each reading the one before, and 100,000
// combination materials each taking the one before, each drawn by one
// instance. Both reach their frames and end cleanly; a SIGTERM that comes
// while such a document is read, linked or checked ends the program at the
// next checkpoint of that work.
//
// No timing is asserted (the sanitizer build on a busy machine is far slower
// than a release one); the release program's times are measured by hand.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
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

// UIDs 2 .. n + 1 the chain, 1 what it starts from; then the instance of
// the last (of `drawn`, when given) in a scene with a view.
std::string chain(const std::string& first, const std::string& tag, const std::string& key, int n,
                  const std::string& drawn = "") {
  std::string text = "<orx>\n" + first + "\n";
  for (int uid = 2; uid <= n + 1; ++uid)
    text += "<" + tag + " id='" + std::to_string(uid) + "' " + key + "='get_node_from_uid(" +
            std::to_string(uid - 1) + ")' />\n";
  const std::string last = std::to_string(n + 1);
  if (!drawn.empty()) text += drawn + " material='get_node_from_uid(" + last + ")' />\n";
  return text +
         "<CScene id='900000001'><CCamera id='900000002' position='p(0,0,4)' />"
         "<CRenderInstance id='900000003' mesh='get_node_from_uid(" +
         (drawn.empty() ? last : std::string("900000000")) +
         ")' /></CScene>\n"
         "<C3DView id='900000004' bounds='rect(0,0,800,600)' scene='get_node_from_uid(900000001)' "
         "camera='get_node_from_uid(900000002)' />\n</orx>\n";
}

std::string translate_chain() { return chain("<CCubeGenerator id='1' />", "CTranslate", "mesh", 50000); }

std::string combination_chain() {
  return chain("<CSimpleLitMaterial id='1' />", "CCombinationMaterial", "material_1", 100000,
               "<CCubeGenerator id='900000000'");
}

TEST(LinkChainsEndToEnd, LongChainsReachTheirFrames) {
  struct Case {
    const char* what;
    std::string document;
  };
  const Case cases[] = {{"50,000 translates", translate_chain()},
                        {"100,000 combinations", combination_chain()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home{"e2e"};
    const ProgramRun run = run_program(
        home, write_document(home, "chain.orx", c.document),
        {.environment = {"HALVREN_EXIT_AFTER_FRAMES=2"}, .time_limit = std::chrono::seconds(300)});
    std::printf("%s: peak %.0f MiB\n", c.what, run.peak_mib);
    std::fflush(stdout);  // not again from the next child's copy of the buffer
    expect_clean_exit(run, c.what);
    EXPECT_LT(run.peak_mib, 1024) << "a node's worth of memory a link, not a chain's";
    const std::string log = read_text(home.log());
    EXPECT_EQ(log.find("Quit requested"), std::string::npos);
    EXPECT_EQ(log.find("refused"), std::string::npos) << "nothing of a chain is refused";
  }
}

// The signal comes with the first node read: the read, the links or their
// check are under way, and the program ends at one of their checkpoints.
TEST(LinkChainsEndToEnd, ASigtermWhileAChainIsReadEndsTheProgramThere) {
  TempHome home{"e2e"};
  const ProgramRun run = run_program(
      home, write_document(home, "chain.orx", translate_chain()),
      {.environment = {"HALVREN_EXIT_AFTER_FRAMES=2"},
       .signal_when = [&] { return read_text(home.log()).find("Reading node") != std::string::npos; },
       .signal = SIGTERM,
       .time_limit = std::chrono::seconds(300)});
  expect_clean_exit(run, "50,000 translates");
  const std::string log = read_text(home.log());
  const size_t quit = log.find("Quit requested while ");
  ASSERT_NE(quit, std::string::npos) << "the load ran to its end before the signal came";
  const std::string line = log.substr(quit, log.find('\n', quit) - quit);
  bool named = false;
  for (const char* step :
       {"reading a document", "linking the nodes of a document", "checking the links of a document"})
    named |= line.find(step) != std::string::npos;
  EXPECT_TRUE(named) << line;
}

}  // namespace
