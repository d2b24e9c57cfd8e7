// The real program on a small document whose frame takes long to draw:
// one square face copied into thousands of layers, each a little nearer
// the camera than the one before and each covering the whole view, so
// that a software renderer shades every pixel once for every layer
// (overdraw, not a large mesh: 16,000 corners). A SIGTERM while that frame
// is drawn ends the program at the drawing's next checkpoint, with the
// step named in the log; without a quit the frame is drawn to its end and
// shows what one layer alone shows.
//
// No timing is asserted beyond a hang guard (the sanitizer build on a busy
// machine is far slower than a release one); how long the release program
// takes is measured by hand.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/app/end_to_end.h"

namespace fs = std::filesystem;

namespace {

using app_harness::expect_clean_exit;
using app_harness::ProgramRun;
using app_harness::read_text;
using app_harness::run_program;
using app_harness::Screenshot;
using app_harness::TempHome;
using app_harness::write_document;

// A CGridGenerator's one square, copied `layers` times by CCopyPolygons,
// whose soft weights (k / layers for the k-th copy) let CTranslate lift
// each copy nearer the camera than the last: every copy passes the depth
// test and is shaded. The camera sits close enough for the top copy to
// fill the view.
std::string stacked_layers(uint32_t layers) {
  return "<orx>\n"
         "<CSimpleLitMaterial id='20' ambient='argb(1,0.3,0.2,0.1)' diffuse='argb(1,0.9,0.8,0.55)' />\n"
         "<CGridGenerator id='40' x_segs='1' y_segs='1' material='get_node_from_uid(20)' />\n"
         "<CSelectAll id='41' mesh='get_node_from_uid(40)' />\n"
         "<CCopyPolygons id='42' mesh='get_node_from_uid(41)' layer_count='" +
         std::to_string(layers) +
         "' />\n"
         "<CTranslate id='43' mesh='get_node_from_uid(42)' translate='p(0,0,-0.4)' />\n"
         "<CScene id='1'><CCamera id='2' position='p(0,0,1)' />"
         "<CDirectionalLight id='3' intensity='1' orientation='v(0,0,-1)' />"
         "<CRenderInstance id='10' orientation='v(0,3.14159,0)' mesh='get_node_from_uid(43)' /></CScene>\n"
         "<C3DView id='100' bounds='rect(0,0,800,600)' background_colour='argb(1,0.1,0.15,0.3)' "
         "scene='get_node_from_uid(1)' camera='get_node_from_uid(2)' />\n"
         "</orx>\n";
}

// Seconds of CPU the renderer's threads ("llvmpipe-N") of this process's
// child have used: above a second, the frame is being drawn.
double renderer_seconds() {
  const std::string parent = std::to_string(getpid());
  for (const auto& process : fs::directory_iterator("/proc")) {
    std::ifstream stat(process.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the comm may hold blanks, so read after ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    double seconds = 0;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator(process.path() / "task", ignored)) {
      std::ifstream task_stat(task.path() / "stat");
      std::string t;
      if (!std::getline(task_stat, t) || t.find("(llvmpipe") == std::string::npos) continue;
      std::istringstream fields(t.substr(t.rfind(')') + 2));
      std::string field;
      // After the comm: state is field 3; utime and stime are fields 14 and 15.
      for (int i = 3; i <= 13; ++i) fields >> field;
      long long user = 0, system = 0;
      fields >> user >> system;
      seconds += static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return seconds;
  }
  return 0;
}

TEST(LongFrameEndToEnd, ASigtermWhileAFrameIsDrawnEndsTheProgramThere) {
  TempHome home{"e2e"};
  const std::string scene = write_document(home, "layers.orx", stacked_layers(4000));
  ASSERT_LT(fs::file_size(scene), 1024u);
  const ProgramRun run = run_program(home, scene,
                                     {.environment = {"HALVREN_EXIT_AFTER_FRAMES=2"},
                                      .signal_when = [] { return renderer_seconds() > 1.0; },
                                      .signal = SIGTERM,
                                      .time_limit = std::chrono::seconds(300)});
  expect_clean_exit(run, "4000 layers");
  const std::string log = read_text(home.log());
  const size_t quit = log.find("Quit requested while ");
  ASSERT_NE(quit, std::string::npos) << "the frame was drawn to its end before the quit was seen:\n" << log;
  const std::string line = log.substr(quit, log.find('\n', quit) - quit);
  std::printf("4000 layers: %s, %lld ms after the signal\n", line.c_str(),
              static_cast<long long>(run.ended_after_signal.count()));
  std::fflush(stdout);
  EXPECT_NE(line.find("while drawing"), std::string::npos) << line;
  EXPECT_LT(run.ended_after_signal, std::chrono::seconds(30)) << "a hang guard, not a speed target";
}

// Drawn to its end, the long frame is the picture of one layer: the top
// copy covers the view in both.
TEST(LongFrameEndToEnd, ALongFrameDrawnToItsEndShowsTheWholePicture) {
  Screenshot shots[2] = {Screenshot(""), Screenshot("")};
  const uint32_t layers[2] = {1, 600};
  for (int i = 0; i < 2; ++i) {
    TempHome home{"e2e"};
    const std::string scene = write_document(home, "layers.orx", stacked_layers(layers[i]));
    const fs::path shot = home.root() / "shot.png";
    const ProgramRun run = run_program(
        home, scene,
        {.environment = {"HALVREN_EXIT_AFTER_FRAMES=2", "HALVREN_FRAME_STEP_MS=20", "HALVREN_SCREENSHOT=" + shot.string()},
         .time_limit = std::chrono::seconds(300)});
    expect_clean_exit(run, std::to_string(layers[i]) + " layers");
    EXPECT_EQ(read_text(home.log()).find("Quit requested"), std::string::npos);
    shots[i] = Screenshot(shot);
    ASSERT_TRUE(shots[i].loaded()) << layers[i] << " layers";
  }
  ASSERT_EQ(shots[0].width, shots[1].width);
  ASSERT_EQ(shots[0].height, shots[1].height);
  // The view, below the menu bar and the tabs (which name each run's own folder).
  int differ = 0;
  for (int y = 60; y < shots[0].height - 4; ++y)
    for (int x = 4; x < shots[0].width - 4; ++x) differ += shots[0].at(x, y) != shots[1].at(x, y);
  EXPECT_EQ(differ, 0);
  const uint32_t middle = shots[1].at(400, 300);
  EXPECT_GT(middle >> 16, middle & 0xFF) << "the layers' yellow, not the view's blue background";
}

}  // namespace
