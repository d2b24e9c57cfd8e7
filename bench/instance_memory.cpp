// The browser's peak memory on documents of large meshes: the program
// itself, started on each document offscreen for a few frames, its peak
// resident size read from the kernel when it ends.
//
//   one    a cube of 4098 x 1 x 256 segments (8.4 M corners) and one render
//          instance of it
//   four   the same cube and four instances: the instances share one set of
//          drawing buffers, so the peak stays within 1.2 times one's
//   three  three such cubes, an instance each, and a small cube: past the
//          mesh budget, so the second cube's buffers and the third cube are
//          refused (the log says so, once each), the small cube still
//          draws, and the peak stays under 2 GiB
//
// The peer of "four" is "one" in the same run. Each document runs twice;
// the report gives both peaks. The exit status is 1 when a target is
// missed.
//
//   bench/instance_memory            (the program path is compiled in)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// A home of the build's own entries (links) with a log of its own.
struct Home {
  Home() {
    char pattern[] = "/tmp/halvren_memory_XXXXXX";
    root = mkdtemp(pattern);
    fs::create_directories(root / "home");
    for (const fs::directory_entry& entry : fs::directory_iterator(HALVREN_BUILD_HOME))
      if (entry.path().filename() != "log.txt") fs::create_symlink(entry.path(), root / "home" / entry.path().filename());
    std::ofstream(root / "registry.ini") << "[HKEY_CURRENT_USER\\Software\\Halvren]\nHomeDirectory="
                                         << (root / "home").string() << "\n";
  }
  ~Home() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
};

struct Run {
  bool ok = false;
  double peak_mib = 0;
  std::vector<std::string> refusals;
};

Run run_program(const Home& home, const fs::path& scene) {
  fs::remove(home.root / "home" / "log.txt");
  std::fflush(stdout);  // the child must not write the report's buffer again
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("HALVREN_NO_MESSAGE_BOX", "1", 1);
    setenv("HALVREN_REGISTRY", (home.root / "registry.ini").c_str(), 1);
    setenv("HALVREN_EXIT_AFTER_FRAMES", "8", 1);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    execl(HALVREN_PROGRAM, HALVREN_PROGRAM, scene.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  Run run;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes
  std::ifstream log(home.root / "home" / "log.txt");
  for (std::string line; std::getline(log, line);)
    if (line.rfind("Mesh budget: ", 0) == 0) run.refusals.push_back(line);
  return run;
}

}  // namespace

int main() {
  Home home;
  const struct {
    const char* name;
    int cubes, instances;
    bool small;
  } documents[] = {{"one", 1, 1, false}, {"four", 1, 4, false}, {"three", 3, 1, true}};
  double one = 0, four = 0, three = 0;
  size_t three_refusals = 0;
  bool all_ran = true;
  std::printf("Peak resident size (MiB), two runs each:\n");
  for (const auto& d : documents) {
    const fs::path scene = home.root / (std::string(d.name) + ".orx");
    std::ofstream(scene) << document(d.cubes, d.instances, d.small);
    double highest = 0;
    std::vector<std::string> refusals;
    std::printf("  %-6s", d.name);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const Run run = run_program(home, scene);
      all_ran = all_ran && run.ok;
      highest = std::max(highest, run.peak_mib);
      std::printf(" %8.1f%s", run.peak_mib, run.ok ? "" : " (failed)");
      refusals = run.refusals;
    }
    std::printf("\n");
    for (const std::string& line : refusals) std::printf("         %s\n", line.c_str());
    if (std::string(d.name) == "three") three_refusals = refusals.size();
    (std::string(d.name) == "one" ? one : std::string(d.name) == "four" ? four : three) = highest;
  }
  const double ratio = one > 0 ? four / one : 0;
  std::printf("four / one: %.3f (target at most 1.2)\n", ratio);
  std::printf("three: %.1f MiB (target under 2048), %zu refusals (target 2)\n", three, three_refusals);
  const bool met = all_ran && ratio > 0 && ratio <= 1.2 && three < 2048 && three_refusals == 2;
  std::printf("%s\n", met ? "targets met" : "TARGET MISSED");
  return met ? 0 : 1;
}
