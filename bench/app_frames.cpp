// The whole program's start-up and frame times, and its CPU use while it
// shows a scene, beside floors measured in the same run.
//
//   app_frames [scene.orx]        (SDL_VIDEODRIVER=offscreen is set here)
//
// 1. Five runs of halvren with HALVREN_TIMING=1 and HALVREN_NO_VSYNC=1, 300
//    frames at a 20-ms frame step: the medians of "startup_ms" and of the
//    frame time's mean, p50 and p95. The start-up floor: an SDL offscreen
//    window, a GL context, one clear and one swap, timed in this process.
// 2. halvren as shipped (vsync, which the offscreen driver replaces by a
//    60-Hz cap; no exit hook, so the loop blocks as for a user): its CPU
//    time (every thread's utime + stime from /proc) 2 s after its start and
//    5 s later, then SIGINT, which must end it with 0. "idle_cpu" is CPU
//    seconds per wall second, "fps" the frames it reports drawn at exit
//    over its run. The floor: the layer's device with interval ONE
//    clearing and presenting 800 x 600 in a loop for 5 s, measured the
//    same way.
// No targets: the figures are for comparison between versions.
#include <SDL2/SDL.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "heap_setting.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/gl_api.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs the program with the extra environment; its standard output is
// returned. With run_for set it is sent SIGINT after that long, and cpu
// receives its CPU seconds at 2 s and at 2 s + 5 s.
struct Run {
  std::string out;
  int status = -1;
  double cpu_at_2 = 0.0, cpu_at_7 = 0.0;
};

double process_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Run run_program(const std::string& scene, const std::vector<std::string>& env, bool idle) {
  char out_path[] = "/tmp/halvren_app_frames_XXXXXX";
  const int fd = mkstemp(out_path);
  Run run;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 1);
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    execl(HALVREN_PROGRAM, HALVREN_PROGRAM, scene.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (idle) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    run.cpu_at_2 = process_cpu_seconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    run.cpu_at_7 = process_cpu_seconds(pid);
    kill(pid, SIGINT);
  }
  waitpid(pid, &run.status, 0);
  std::ifstream in(out_path);
  run.out.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  close(fd);
  unlink(out_path);
  return run;
}

double field_after(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + key.size());
}

double startup_floor_ms() {
  const auto start = Clock::now();
  SDL_Init(SDL_INIT_VIDEO);
  SDL_Window* window = SDL_CreateWindow("floor", 0, 0, 800, 600, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
  if (context) {
    glClearColor(0.1f, 0.2f, 0.3f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(window);
    glFinish();
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (context) SDL_GL_DeleteContext(context);
  if (window) SDL_DestroyWindow(window);
  return ms;
}

double own_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The layer's device, interval ONE, clear and present for 5 s.
void idle_floor(double* cpu_per_second, double* fps) {
  *cpu_per_second = *fps = 0.0;
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 800;
  pp.BackBufferHeight = 600;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  IDirect3DDevice9* device = nullptr;
  if (!d3d || d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MIXED_VERTEXPROCESSING, &pp, &device) != D3D_OK) {
    if (d3d) d3d->Release();
    return;
  }
  const double cpu_start = own_cpu_seconds();
  const auto start = Clock::now();
  int frames = 0;
  while (Clock::now() - start < std::chrono::seconds(5)) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040u, 1.0f, 0);
    device->Present(nullptr, nullptr, nullptr, nullptr);
    ++frames;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  *cpu_per_second = (own_cpu_seconds() - cpu_start) / wall;
  *fps = frames / wall;
  device->Release();
  d3d->Release();
}

}  // namespace

int main(int argc, char** argv) {
  // The program makes its own setting in app_main; the floors here run
  // under the same one. The only argument is the scene.
  apply_heap_setting_from(1, argv);
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("HALVREN_NO_MESSAGE_BOX", "1", 1);
  const std::string scene = argc > 1 ? argv[1] : HALVREN_SOURCE_DIR "/examples/welcome.orx";

  std::vector<double> startup, mean, p50, p95;
  for (int i = 0; i < 5; ++i) {
    const Run run = run_program(scene,
                                {"HALVREN_TIMING=1", "HALVREN_NO_VSYNC=1", "HALVREN_EXIT_AFTER_FRAMES=300",
                                 "HALVREN_FRAME_STEP_MS=20"},
                                false);
    if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
      std::fprintf(stderr, "run %d failed (status %d)\n", i, run.status);
      return 1;
    }
    startup.push_back(field_after(run.out, "startup_ms "));
    mean.push_back(field_after(run.out, "frame_ms mean "));
    p50.push_back(field_after(run.out, " p50 "));
    p95.push_back(field_after(run.out, " p95 "));
  }
  std::printf("startup_ms median %.1f (floor %.1f)\n", median(startup), startup_floor_ms());
  std::printf("frame_ms mean %.2f p50 %.2f p95 %.2f (medians of 5 runs of 300 frames, no vsync)\n", median(mean),
              median(p50), median(p95));

  const Run idle = run_program(scene, {"HALVREN_TIMING=1"}, true);
  const bool clean = WIFEXITED(idle.status) && WEXITSTATUS(idle.status) == 0;
  const double frames = field_after(idle.out, "frames_drawn ");
  // The run lasted about 7 s from its start.
  std::printf("idle_cpu %.3f fps %.1f%s\n", (idle.cpu_at_7 - idle.cpu_at_2) / 5.0, frames / 7.0,
              clean ? "" : " (did not end with 0 on SIGINT)");
  double floor_cpu = 0.0, floor_fps = 0.0;
  idle_floor(&floor_cpu, &floor_fps);
  std::printf("floor idle_cpu %.3f fps %.1f\n", floor_cpu, floor_fps);
  return clean ? 0 : 1;
}
