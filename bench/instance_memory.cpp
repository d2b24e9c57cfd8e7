// The browser's peak memory on documents of large meshes: the program
// itself, started on each document offscreen for a few frames, its peak
// resident size read from the kernel when it ends.
//
//   one    a cube of 4098 x 1 x 256 segments (8.4 M corners) and one render
//          instance of it
//   four   the same cube and four instances: the instances share one set of
//          drawing buffers, so the peak stays within 1.2 times one's
//   three  three such cubes, an instance each, and a small cube: past the
//          mesh budget, so the third cube is refused (the log says so,
//          once), the small cube still draws, and the peak stays under
//          2 GiB
//
// The peer of "four" is "one" in the same run. Each document runs twice;
// the report gives both peaks, and the time from the start to the end of
// the run (8 frames, the first of them with every build). The exit status
// is 1 when a target is missed.
//
//   bench/instance_memory            (the program path is compiled in)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"

namespace fs = std::filesystem;

namespace {

const char kBigCube[] = "x_segs='4098' y_segs='1' z_segs='256'";

std::string document(int cubes, int instances_each, bool small) {
  std::ostringstream out;
  out << "<orx>";
  for (int c = 0; c < cubes; ++c) out << "<CCubeGenerator id='" << 2 + c << "' name='cube " << c << "' " << kBigCube << " />";
  if (small) out << "<CCubeGenerator id='30' name='small cube' />";
  out << "<CScene id='1'><CCamera id='5' position='p(0,0,12)' />";
  int uid = 10;
  for (int c = 0; c < cubes; ++c)
    for (int i = 0; i < instances_each; ++i, ++uid)
      out << "<CRenderInstance id='" << uid << "' name='instance " << uid << "' mesh='get_node_from_uid(" << 2 + c
          << ")' position='p(" << (uid - 10) * 3 - 4 << ",0,0)' />";
  if (small) out << "<CRenderInstance id='40' name='small' mesh='get_node_from_uid(30)' position='p(0,3,0)' />";
  out << "</CScene><C3DView id='100' bounds='rect(0,0,800,600)' scene='get_node_from_uid(1)'"
         " camera='get_node_from_uid(5)' /></orx>";
  return out.str();
}

}  // namespace

int main() {
  ProgramHome home("memory");
  const struct {
    const char* name;
    int cubes, instances;
    bool small;
  } documents[] = {{"one", 1, 1, false}, {"four", 1, 4, false}, {"three", 3, 1, true}};
  double one = 0, four = 0, three = 0;
  size_t three_refusals = 0;
  bool all_ran = true;
  std::printf("Peak resident size (MiB) and run time (s), two runs each:\n");
  for (const auto& d : documents) {
    const fs::path scene = home.root / (std::string(d.name) + ".orx");
    std::ofstream(scene) << document(d.cubes, d.instances, d.small);
    double highest = 0;
    std::vector<std::string> refusals;
    std::printf("  %-6s", d.name);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const ProgramRun run = run_program(home, scene.string(), 8, "Mesh budget: ");
      all_ran = all_ran && run.ok;
      highest = std::max(highest, run.peak_mib);
      std::printf(" %8.1f %5.2f s%s", run.peak_mib, run.wall, run.ok ? "" : " (failed)");
      refusals = run.log_lines;
    }
    std::printf("\n");
    for (const std::string& line : refusals) std::printf("         %s\n", line.c_str());
    if (std::string(d.name) == "three") three_refusals = refusals.size();
    (std::string(d.name) == "one" ? one : std::string(d.name) == "four" ? four : three) = highest;
  }
  const double ratio = one > 0 ? four / one : 0;
  std::printf("four / one: %.3f (target at most 1.2)\n", ratio);
  std::printf("three: %.1f MiB (target under 2048), %zu refusals (target 1)\n", three, three_refusals);
  const bool met = all_ran && ratio > 0 && ratio <= 1.2 && three < 2048 && three_refusals == 1;
  std::printf("%s\n", met ? "targets met" : "TARGET MISSED");
  return met ? 0 : 1;
}
