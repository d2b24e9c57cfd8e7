// The real program on each sample scene: the sanitizer build's halvren runs
// a few frames offscreen with a registry naming a temporary home, then must
// exit 0 with no sanitizer report, only informational log lines, and a
// screenshot showing the menu bar, the scene's background near the corner
// of its tab page and something else at the centre; where a sample has
// something particular to show (material spheres, fountains, gallery
// labels), probes of its screenshot check it is there. Runs without a scene
// or with a missing one explain it on the "Errors" page. One more run ends
// by a close request (SIGINT, which the window layer turns into WM_CLOSE)
// instead of the exit hook.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/app/end_to_end.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

using app_harness::expect_clean_exit;
using app_harness::ProgramRun;
using app_harness::read_text;
using app_harness::run_program;
using app_harness::Screenshot;
using app_harness::TempHome;

// Lines every successful start writes; anything else is an error line.
bool informational(const std::string& line) {
  static const char* const kAllowed[] = {
      "Heap: ",                       // app_main, the allocator setting
      "About to register nodes",      // CAppView::init, before the registrations
      "Registered nodes",             // CAppView::init, after them
      "Parameter count: ",            // CAppView::init, the command line
      "Parameter 0 = ",               // CAppView::init, the scene named first
      "Attempting to connect to: ",   // the resource fetcher, each file it opens
      "Reading node ",                // the XML reader, each element
  };
  for (const char* prefix : kAllowed)
    if (line.rfind(prefix, 0) == 0) return true;
  return line.empty();
}

bool near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

int channel(uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }

// ---------------------------------------------------------------------------
// What each sample shows: probes of its screenshot that a black or white
// disc, an empty fountain or unreadable labels would fail. Each prints its
// figures.
// ---------------------------------------------------------------------------

// Every material sphere: a 71 x 71 box inside its disc (radius about 54
// pixels) holds something drawn over the light background, is neither all
// black nor all white, and is not one flat colour.
void expect_material_spheres(const Screenshot& shot) {
  const uint32_t background = shot.at(10, 60);
  const struct {
    const char* name;
    int x, y;
  } spheres[] = {{"holes", 159, 175},  {"flat", 320, 175},    {"toon", 480, 175},     {"wireframe", 641, 175},
                 {"clouds", 239, 325}, {"checker", 400, 325}, {"normal map", 561, 325}, {"fresnel", 700, 325},
                 {"layered", 159, 475}, {"lit and wired", 320, 475}, {"embers", 480, 475}, {"rings", 641, 475}};
  for (const auto& sphere : spheres) {
    int drawn = 0, dark = 0, white = 0, lowest = 255, highest = 0;
    for (int y = sphere.y - 35; y <= sphere.y + 35; ++y)
      for (int x = sphere.x - 35; x <= sphere.x + 35; ++x) {
        const uint32_t p = shot.at(x, y);
        if (!near(p, background, 24)) ++drawn;
        if (near(p, 0x000000, 40)) ++dark;
        if (near(p, 0xFFFFFF, 40)) ++white;
        const int luminance = (3 * channel(p, 16) + 6 * channel(p, 8) + channel(p, 0)) / 10;
        lowest = std::min(lowest, luminance);
        highest = std::max(highest, luminance);
      }
    const int box = 71 * 71;
    std::printf("materials probe %-13s drawn %4d dark %4d white %4d of %d, luminance %3d..%3d\n", sphere.name, drawn,
                dark, white, box, lowest, highest);
    EXPECT_GE(drawn, 500) << sphere.name << ": nothing drawn";
    EXPECT_LT(dark, box * 9 / 10) << sphere.name << ": a black disc";
    EXPECT_LT(white, box * 9 / 10) << sphere.name << ": a white disc";
    EXPECT_GE(highest - lowest, 20) << sphere.name << ": one flat colour";
  }
}

// Long after the opening burst has died, each fountain's stream still
// lights many pixels in its colour below the pillars.
void expect_fountain_streams(const Screenshot& shot) {
  const uint32_t fog = shot.at(10, 60);
  int orange = 0, blue = 0;
  for (int y = 400; y < 540; ++y) {
    for (int x = 500; x < 620; ++x) {
      const uint32_t p = shot.at(x, y);
      if (channel(p, 16) > channel(fog, 16) + 40 && channel(p, 16) > channel(p, 0) + 30) ++orange;
    }
    for (int x = 180; x < 300; ++x) {
      const uint32_t p = shot.at(x, y);
      if (channel(p, 0) > channel(fog, 0) + 40 && channel(p, 0) > channel(p, 16) + 20) ++blue;
    }
  }
  std::printf("particles_fog probe: orange stream %d pixels, blue stream %d pixels\n", orange, blue);
  EXPECT_GE(orange, 800) << "the orange fountain is empty";
  EXPECT_GE(blue, 800) << "the blue fountain is empty";
}

// The wall's labels under its lower row, "Waves" and "Tiles": dark text at
// least 8 rows and 20 columns across; and the lone hook shows its orange
// rings.
void expect_gallery_labels(const Screenshot& shot) {
  const struct {
    const char* name;
    int left, right, top, bottom;
  } labels[] = {{"Waves", 255, 340, 560, 598}, {"Tiles", 575, 650, 560, 598}};
  for (const auto& label : labels) {
    int inked = 0, top = 600, bottom = -1, left = 800, right = -1;
    for (int y = label.top; y < label.bottom; ++y)
      for (int x = label.left; x < label.right; ++x)
        if (near(shot.at(x, y), 0x000000, 0x40)) {
          ++inked;
          top = std::min(top, y), bottom = std::max(bottom, y);
          left = std::min(left, x), right = std::max(right, x);
        }
    const int rows = bottom >= top ? bottom - top + 1 : 0, columns = right >= left ? right - left + 1 : 0;
    std::printf("gallery probe: label %s %d dark pixels, %d rows by %d columns\n", label.name, inked, rows, columns);
    EXPECT_GE(inked, 40) << label.name;
    EXPECT_GE(rows, 8) << label.name << ": too small to read";
    EXPECT_GE(columns, 20) << label.name << ": too small to read";
  }
  const uint32_t rings = shot.at(134, 470);
  std::printf("gallery probe: lone hook 0x%06X\n", rings);
  EXPECT_GT(channel(rings, 16), 0xA0) << "the lone hook's picture is not shown";
}

struct Example {
  const char* file;
  uint32_t background;  // 0xRRGGBB as the 3D view's background_colour gives it
  int frames = 60;
  void (*shows)(const Screenshot&) = nullptr;
};

class ExamplesEndToEnd : public ::testing::TestWithParam<Example> {};

// The menu bar: left of its first item, halfway down, the skin's menu grid
// shows its middle cell (texels 74.5 to 136.5 by 118.5 to 181.5 of
// gadgets.gif).
void expect_menu_bar(const Screenshot& shot, const std::string& what) {
  const Screenshot skin(test_paths::build("home/gadgets.gif"));
  ASSERT_TRUE(skin.loaded());
  const uint32_t middle = skin.at(105, 150);
  char text[64];
  std::snprintf(text, sizeof(text), "probe 0x%06X texel 0x%06X", shot.at(5, 12), middle);
  EXPECT_TRUE(near(shot.at(5, 12), middle, 2)) << what << ": " << text;
}

// Some near-black text on the "Errors" page, below the tab row.
int dark_pixels_on_the_errors_page(const Screenshot& shot) {
  int dark = 0;
  for (int y = 55; y < 200; ++y)
    for (int x = 5; x < 400; ++x)
      if (near(shot.at(x, y), 0x000000, 0x30)) ++dark;
  return dark;
}

TEST_P(ExamplesEndToEnd, RunsCleanAndShowsTheScene) {
  const Example example = GetParam();
  TempHome home{"e2e"};
  const fs::path shot = home.root() / "shot.png";
  const std::string scene = test_paths::source("examples/") + example.file;
  const ProgramRun run =
      run_program(home, scene,
                  {.environment = {"HALVREN_EXIT_AFTER_FRAMES=" + std::to_string(example.frames),
                                   "HALVREN_FRAME_STEP_MS=20", "HALVREN_SCREENSHOT=" + shot.string()}});
  expect_clean_exit(run, example.file);

  std::istringstream log(read_text(home.log()));
  for (std::string line; std::getline(log, line);) EXPECT_TRUE(informational(line)) << example.file << ": " << line;

  const Screenshot image(shot);
  ASSERT_TRUE(image.loaded()) << "no screenshot of " << example.file;
  EXPECT_EQ(image.width, 800);
  EXPECT_EQ(image.height, 600);
  // The 3D view is the tab page under the menu bar and the tab row.
  char text[64];
  std::snprintf(text, sizeof(text), "corner 0x%06X centre 0x%06X", image.at(10, 60), image.at(400, 300));
  EXPECT_TRUE(near(image.at(10, 60), example.background, 2)) << example.file << ": " << text;
  EXPECT_FALSE(near(image.at(400, 300), example.background, 8)) << example.file << ": " << text;
  expect_menu_bar(image, example.file);
  if (example.shows) example.shows(image);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExamplesEndToEnd,
                         ::testing::Values(Example{"welcome.orx", 0x19264C}, Example{"generators.orx", 0x1E1E23},
                                           Example{"physics.orx", 0x333842},
                                           // Four seconds: the opening burst is long gone.
                                           Example{"particles_fog.orx", 0x4C5B54, 240, expect_fountain_streams},
                                           Example{"modifiers.orx", 0x332838},
                                           Example{"materials.orx", 0xC7CCD1, 60, expect_material_spheres},
                                           Example{"gallery.orx", 0x4C4C59, 60, expect_gallery_labels}),
                         [](const ::testing::TestParamInfo<Example>& info) {
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

// The widget sample: its first view is a view group, so the page shows
// the widgets; the list's rows carry text, and the 3D view inside its
// frame shows its background around a lit sphere.
TEST(ExamplesEndToEndGui, ShowsTheWidgetsAndTheFramedPreview) {
  TempHome home{"e2e"};
  const fs::path shot = home.root() / "shot.png";
  const ProgramRun run =
      run_program(home, test_paths::source("examples/gui.orx"),
                  {.environment = {"HALVREN_EXIT_AFTER_FRAMES=60", "HALVREN_FRAME_STEP_MS=20",
                                   "HALVREN_SCREENSHOT=" + shot.string()}});
  expect_clean_exit(run, "gui.orx");
  std::istringstream log(read_text(home.log()));
  for (std::string line; std::getline(log, line);) EXPECT_TRUE(informational(line)) << "gui.orx: " << line;

  const Screenshot image(shot);
  ASSERT_TRUE(image.loaded()) << "no screenshot of gui.orx";
  expect_menu_bar(image, "gui.orx");
  char text[64];
  std::snprintf(text, sizeof(text), "preview 0x%06X sphere 0x%06X", image.at(420, 80), image.at(598, 256));
  EXPECT_TRUE(near(image.at(420, 80), 0x19264C, 2)) << text;
  EXPECT_FALSE(near(image.at(598, 256), 0x19264C, 8)) << text;
  EXPECT_FALSE(near(image.at(598, 256), 0x000000, 8)) << "the sphere is unlit: " << text;
  int dark = 0;
  for (int y = 65; y < 290; ++y)
    for (int x = 15; x < 170; ++x)
      if (near(image.at(x, y), 0x000000, 0x40)) ++dark;
  EXPECT_GT(dark, 100) << "the list shows no text";
}

// The welcome sample's fountain from its first frame: the sample and a copy
// without its particle system run side by side for 1, 12 and 60 frames
// of 20 ms; the pixels of the 3D view that the particles brighten lie
// within reach of the nozzle. The nozzle (-3.5, 2.6, 1) is seen by the
// camera at (0, 0, 10) at about (628, 492), some 65 pixels to a unit at
// its depth; 60 frames hold 72 updates of 1/60 s, in which the fastest
// particle (3 units a second) rises 3.6 units, some 235 pixels. The birth
// burst must leave from there too: drawn from the origin it lit hundreds
// of pixels around the middle sphere, more than 300 pixels away.
TEST(ExamplesEndToEndWelcome, TheFountainStreamsFromItsNozzleFromTheFirstFrame) {
  TempHome home{"e2e"};
  // The copy reads its images from beside it, as the sample does.
  fs::create_symlink(test_paths::source("examples/images"), home.root() / "images");
  std::string text = read_text(test_paths::source("examples/welcome.orx"));
  const size_t begin = text.find("<CParticleSystem");
  ASSERT_NE(begin, std::string::npos);
  text.erase(begin, text.find("/>", begin) + 2 - begin);
  const fs::path still = home.root() / "still.orx";
  std::ofstream(still) << text;

  const int nozzle_x = 628, nozzle_y = 492, reach = 250;
  for (int frames : {1, 12, 60}) {
    SCOPED_TRACE(testing::Message() << frames << " frames");
    const fs::path with = home.root() / "with.png", without = home.root() / "without.png";
    const std::vector<std::string> hooks = {"HALVREN_EXIT_AFTER_FRAMES=" + std::to_string(frames),
                                            "HALVREN_FRAME_STEP_MS=20"};
    auto shoot = [&](const std::string& scene, const fs::path& shot) {
      std::vector<std::string> all = hooks;
      all.push_back("HALVREN_SCREENSHOT=" + shot.string());
      expect_clean_exit(run_program(home, scene, {.environment = all}), scene);
    };
    shoot(test_paths::source("examples/welcome.orx"), with);
    shoot(still.string(), without);
    const Screenshot a(with), b(without);
    ASSERT_TRUE(a.loaded() && b.loaded());
    // Particles are added to what is behind them: a particle pixel differs
    // and is darker in no channel.
    int lit = 0, far = 0, farthest = 0;
    for (int y = 55; y < 595; ++y)
      for (int x = 4; x < 796; ++x) {
        const uint32_t p = a.at(x, y), q = b.at(x, y);
        if (near(p, q, 24)) continue;
        bool added = true;
        for (int shift = 0; shift < 24; shift += 8) added = added && channel(p, shift) >= channel(q, shift) - 2;
        if (!added) continue;
        ++lit;
        const int d = static_cast<int>(std::lround(std::hypot(x - nozzle_x, y - nozzle_y)));
        farthest = std::max(farthest, d);
        if (d > reach) ++far;
      }
    std::printf("welcome fountain after %d frames: %d particle pixels, farthest %d from the nozzle\n", frames,
                lit, farthest);
    EXPECT_GT(lit, 20) << "no particles drawn";
    EXPECT_EQ(far, 0) << "particle pixels " << farthest << " pixels from the nozzle";
    if (frames == 1) {
      EXPECT_LE(farthest, 16) << "the first frame draws the particles at the nozzle";
    }
  }
}

// Without a scene, and with one that is missing: a clean exit, the menu
// bar, and text on the "Errors" page.
TEST(ExamplesEndToEndClose, WithoutASceneTheErrorsPageSaysWhy) {
  for (const std::string& scene : {std::string(), std::string("/no/such/scene.orx")}) {
    SCOPED_TRACE(scene);
    TempHome home{"e2e"};
    const fs::path shot = home.root() / "shot.png";
    const ProgramRun run =
        run_program(home, scene,
                    {.environment = {"HALVREN_EXIT_AFTER_FRAMES=10", "HALVREN_SCREENSHOT=" + shot.string()}});
    expect_clean_exit(run, scene.empty() ? "no scene" : scene);
    const Screenshot image(shot);
    ASSERT_TRUE(image.loaded());
    expect_menu_bar(image, scene);
    EXPECT_GT(dark_pixels_on_the_errors_page(image), 50);
  }
}

// A name holding quotes of both kinds and blanks, given as a shell gives
// it: the program takes it whole as its one parameter and opens it.
// (Backslashes are separators to the file layer; the splitter's table has
// them.)
TEST(ExamplesEndToEndClose, ANameWithQuotesAndBlanksOpens) {
  TempHome home{"e2e"};
  const fs::path folder = home.root() / "a \"b\" 'c'";
  fs::create_directories(folder);
  const fs::path scene = folder / "'x\"y z'.orx";
  std::ofstream(scene) << "<?xml version='1.0' encoding='utf-8' ?>\n<orx><CScene id='1' /></orx>\n";
  const ProgramRun run = run_program(home, scene.string(), {.environment = {"HALVREN_EXIT_AFTER_FRAMES=3"}});
  expect_clean_exit(run, scene.string());
  const std::string log = read_text(home.log());
  EXPECT_NE(log.find("Parameter count: 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Parameter 0 = " + scene.string() + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed to load scene"), std::string::npos) << log;
}

// A user closing the window: the layer turns SIGINT into WM_CLOSE, the
// window is destroyed before the teardown, and the exit is still clean.
TEST(ExamplesEndToEndClose, WelcomeEndsCleanlyOnACloseRequest) {
  TempHome home{"e2e"};
  const ProgramRun run = run_program(
      home, test_paths::source("examples/welcome.orx"),
      {.environment = {"HALVREN_FRAME_STEP_MS=20"}, .signal_after = std::chrono::milliseconds(500)});
  expect_clean_exit(run, "welcome.orx closed");
}

// No device at all: the program says so in its log and ends with 1, before
// any scene (and so before the physics library) was made.
TEST(ExamplesEndToEndClose, WithoutADeviceTheProgramEndsWithOne) {
  TempHome home{"e2e"};
  const ProgramRun run = run_program(home, test_paths::source("examples/welcome.orx"),
                                     {.environment = {"HALVREN_D3D9_FAIL_CREATE=all"}});
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << "status " << run.status << "\n"
                                                                      << run.stderr_text;
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "ODE INTERNAL ERROR"})
    EXPECT_EQ(run.stderr_text.find(report), std::string::npos) << run.stderr_text;
  EXPECT_FALSE(read_text(home.log()).empty());
}

// The program copied out of its build tree, with no registry: beside an
// install's share/halvren it runs from there; with nothing beside it, it
// says where its data belongs instead of borrowing the source tree's.
class CopiedProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.root() / "bin");
    fs::copy_file(test_paths::program(), program());
    fs::permissions(program(), fs::perms::owner_all);
  }
  std::string program() const { return (home.root() / "bin" / "halvren").string(); }
  // No registry file, and the user's folders inside the temporary root.
  std::vector<std::string> environment() const {
    return {"HALVREN_EXIT_AFTER_FRAMES=3", "HALVREN_REGISTRY=" + (home.root() / "none.ini").string(),
            "XDG_DATA_HOME=" + (home.root() / "data").string(), "XDG_STATE_HOME=" + (home.root() / "state").string(),
            "XDG_CONFIG_HOME=" + (home.root() / "config").string()};
  }
  TempHome home{"e2e"};
};

TEST_F(CopiedProgram, InstalledDataBesideItIsUsed) {
  const fs::path share = home.root() / "share" / "halvren";
  fs::create_directories(share);
  fs::create_directory_symlink(test_paths::data_home(), share / "home");
  fs::create_symlink(test_paths::source("data/fonts.conf"), share / "fonts.conf");
  const ProgramRun run = run_program(home, "", {.environment = environment(), .program = program()});
  expect_clean_exit(run, "installed copy");
  EXPECT_EQ(run.stderr_text.find("Error"), std::string::npos) << run.stderr_text;
  EXPECT_EQ(run.stderr_text.find("not found"), std::string::npos) << run.stderr_text;
  // The log of an installed program goes to the user's state folder.
  EXPECT_NE(read_text(home.root() / "state" / "halvren" / "log.txt").find("Registered nodes"), std::string::npos);
}

TEST_F(CopiedProgram, WithoutDataItSaysWhereTheDataBelongs) {
  const ProgramRun run = run_program(home, "", {.environment = environment(), .program = program()});
  expect_clean_exit(run, "copy without data");
  const std::string expected = "data (home, fonts.conf) was not found; it belongs in " +
                               (home.root() / "share" / "halvren").string();
  // The message names the log's real place, where the log is found.
  const fs::path log = home.root() / "data" / "halvren" / "halvren3d_log.txt";
  EXPECT_NE(run.stderr_text.find("could not open log in Application directory, placing it in " + log.string()),
            std::string::npos)
      << run.stderr_text;
  EXPECT_NE(run.stderr_text.find(expected), std::string::npos) << run.stderr_text;
  EXPECT_NE(read_text(log).find(expected), std::string::npos);
}

}  // namespace
