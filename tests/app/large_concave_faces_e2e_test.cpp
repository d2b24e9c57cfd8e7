// The real program on documents of large concave faces: a sawtooth of
// 8,191 corners whose teeth dip to -0.9 over a band with its bottom edge
// at -1 (a comb on a thin band), selected and copied 120 times into one
// mesh, as it stands and turned 45 degrees. Ear cutting them all would
// take minutes: past the bound on cutting work the rest are swept. Each
// reaches its frames, and the teeth leave gaps between them where a fan
// over each face's corners would draw a solid rectangle.
//
// No timing is asserted beyond hang guards: how long the release program
// takes is measured by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>

#include "support/app/end_to_end.h"

namespace {

using app_harness::expect_clean_exit;
using app_harness::ProgramRun;
using app_harness::read_text;
using app_harness::run_program;
using app_harness::Screenshot;
using app_harness::TempHome;
using app_harness::write_document;

// The comb: 8,189 corners zig-zagging between y = 1 and y = -0.9 from x =
// -2 to 2, then the band's bottom corners (2, -1) and (-2, -1), turned by
// `degrees` about the middle; copied `copies` times.
std::string comb_on_band(int copies, double degrees) {
  const int teeth = 8189;
  const double c = std::cos(degrees * std::numbers::pi / 180), s = std::sin(degrees * std::numbers::pi / 180);
  std::string poly;
  char point[64];
  auto add = [&](double x, double y) {
    std::snprintf(point, sizeof point, "%sp(%.5f,%.5f,0)", poly.empty() ? "" : ",", c * x - s * y, s * x + c * y);
    poly += point;
  };
  for (int k = 0; k < teeth; ++k) add(-2.0 + 4.0 * k / (teeth - 1), k % 2 ? -0.9 : 1);
  add(2, -1);
  add(-2, -1);
  return "<orx>\n"
         "<CSimpleLitMaterial id='20' ambient='argb(1,0.3,0.2,0.1)' diffuse='argb(1,0.9,0.8,0.55)' />\n"
         "<CPolygonGenerator id='40' material='get_node_from_uid(20)' poly='poly(" +
         poly +
         ")' />\n"
         "<CSelectAll id='41' mesh='get_node_from_uid(40)' />\n"
         "<CCopyPolygons id='42' mesh='get_node_from_uid(41)' layer_count='" +
         std::to_string(copies) +
         "' />\n"
         "<CScene id='1'><CCamera id='2' position='p(0,0,6)' />"
         "<CDirectionalLight id='3' intensity='1' orientation='v(0,0,-1)' />"
         "<CRenderInstance id='10' mesh='get_node_from_uid(42)' /></CScene>\n"
         "<C3DView id='100' bounds='rect(0,0,800,600)' background_colour='argb(1,0.1,0.15,0.3)' "
         "scene='get_node_from_uid(1)' camera='get_node_from_uid(2)' />\n"
         "</orx>\n";
}

ProgramRun run_to_frames(const TempHome& home, const std::string& document, const std::string& screenshot = "") {
  std::vector<std::string> environment = {"HALVREN_EXIT_AFTER_FRAMES=2"};
  if (!screenshot.empty()) environment.push_back("HALVREN_SCREENSHOT=" + screenshot);
  return run_program(home, write_document(home, "comb.orx", document),
                     {.environment = environment, .time_limit = std::chrono::seconds(300)});
}

}  // namespace

TEST(LargeConcaveFacesEndToEnd, CombsCopied120TimesReachTheirFrames) {
  for (double degrees : {0.0, 45.0}) {
    SCOPED_TRACE(degrees);
    TempHome home{"e2e"};
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = run_to_frames(home, comb_on_band(120, degrees));
    std::printf("comb x 120 at %g degrees: %.1f s to exit after two frames (sanitizer build)\n", degrees,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::fflush(stdout);
    expect_clean_exit(run, "comb x 120");
    const std::string log = read_text(home.log());
    EXPECT_EQ(log.find("Quit requested"), std::string::npos);
    EXPECT_EQ(log.find("fans"), std::string::npos) << log;
  }
}

// Twenty copies drawn over each other show one comb: in the half of it
// away from its band, where the teeth are thinner than the gaps between
// them, much of the background shows through; its band, a twentieth of its
// height, is solid. (Fans over each face's corners drew it all solid.)
TEST(LargeConcaveFacesEndToEnd, TheTeethLeaveGaps) {
  TempHome home{"e2e"};
  const std::filesystem::path shot_path = home.root() / "shot.png";
  const ProgramRun run = run_to_frames(home, comb_on_band(20, 0), shot_path.string());
  expect_clean_exit(run, "comb x 20");
  const Screenshot shot(shot_path);
  ASSERT_TRUE(shot.loaded());
  // The comb's box: every pixel of the view (below the menu bar and the
  // tabs) that is not the background.
  const uint32_t background = shot.at(10, shot.height - 10);
  int left = shot.width, right = -1, top = shot.height, bottom = -1;
  for (int y = 60; y < shot.height - 4; ++y)
    for (int x = 4; x < shot.width - 4; ++x)
      if (shot.at(x, y) != background) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  ASSERT_GT(right - left, 100) << "the comb is drawn";
  ASSERT_GT(bottom - top, 50);
  // The share of the background in rows from..to of the box.
  auto gaps = [&](int from, int to) {
    int all = 0, seen = 0;
    for (int y = from; y <= to; ++y)
      for (int x = left; x <= right; ++x, ++all) seen += shot.at(x, y) == background;
    return double(seen) / all;
  };
  const int band_rows = (bottom - top + 1) / 40;
  // The band is at the top or the bottom of the picture, as the camera
  // shows it: the end whose rows show no background.
  const bool band_on_top = gaps(top, top + band_rows) < gaps(bottom - band_rows, bottom);
  const double band = band_on_top ? gaps(top, top + band_rows) : gaps(bottom - band_rows, bottom);
  const int middle = (top + bottom) / 2;
  const double teeth = band_on_top ? gaps(middle, bottom) : gaps(top, middle);
  std::printf("comb x 20: the band %.0f%% background, the far half of the teeth %.0f%%\n", 100 * band, 100 * teeth);
  EXPECT_LT(band, 0.05) << "the band is solid";
  EXPECT_GT(teeth, 0.25) << "the teeth leave gaps";
}
