// Collision triangle meshes: what the physics library's tree costs, and
// how long the browser takes on small documents that ask for large ones.
//
// 1. The tree: bare ODE builds the tree of a bumped grid of N triangles,
//    each size in a process of its own: the time, the time a triangle, the
//    bytes a triangle it keeps (the allocator's count) and the bytes a
//    triangle at its peak (the resident size's growth). The mesh budget
//    charges the peak figure; the collision triangle limit comes from the
//    time.
// 2. The documents: the release program, started offscreen on each
//    document for one frame, from a file and by URL (a loopback server in
//    this process), three runs each: wall time to load and draw (or
//    refuse), CPU time and peak resident size. Targets: each document
//    under 1 KiB, its median wall time under 5 s and its peak under 2 GiB.
//    The peer of a document with a triangle-mesh shape is the same
//    document with the default box: the ratio of their median times is
//    printed.
//
//      cube      a cube of 836 segments a side (8.4 M triangles)
//      capped    a cube extruded in 174,762 layers (8.4 M triangles)
//      largest   a cube of 147 segments (259,308 triangles, just within
//                the collision triangle limit), built
//      eight     eight instances of that cube (as many as a document under
//                1 KiB holds): one built, seven refused
//      both      the 836 cube (its drawing refused by the budget) beside a
//                147 cube with its triangle mesh
//
//   bench/collision_mesh              (the program path is compiled in)
//   bench/collision_mesh tree         the tree alone
//   bench/collision_mesh documents    the documents alone
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <ode/ode.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string load_text() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// ---------------------------------------------------------------------------
// 1. The tree
// ---------------------------------------------------------------------------

struct TreeFigures {
  double seconds = 0, kept = 0, peak = 0;
};

// In a child: builds the tree of 2 n^2 triangles and writes its figures to
// the pipe.
void measure_tree(int n, int out) {
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) {
      vertices.push_back(static_cast<float>(x) / static_cast<float>(n));
      vertices.push_back(static_cast<float>(y) / static_cast<float>(n));
      vertices.push_back(0.01f * static_cast<float>((x * 7 + y * 13) % 5));
    }
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const uint32_t a = static_cast<uint32_t>(y * (n + 1) + x), b = a + 1, c = a + static_cast<uint32_t>(n) + 1,
                     d = c + 1;
      indices.insert(indices.end(), {a, b, d, a, d, c});
    }
  dInitODE2(0);
  dSpaceID space = dHashSpaceCreate(nullptr);
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  const size_t held_before = mallinfo2().uordblks + mallinfo2().hblkhd;
  const auto start = std::chrono::steady_clock::now();
  dTriMeshDataID data = dGeomTriMeshDataCreate();
  dGeomTriMeshDataBuildSingle1(data, vertices.data(), 12, static_cast<int>(vertices.size() / 3), indices.data(),
                               static_cast<int>(indices.size()), 12, nullptr);
  dGeomID geom = dCreateTriMesh(space, data, nullptr, nullptr, nullptr);
  TreeFigures figures;
  figures.seconds = seconds_since(start);
  const size_t held_after = mallinfo2().uordblks + mallinfo2().hblkhd;
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  const double triangles = static_cast<double>(indices.size() / 3);
  figures.kept = static_cast<double>(held_after - held_before) / triangles;
  figures.peak = static_cast<double>(after.ru_maxrss - before.ru_maxrss) * 1024.0 / triangles;
  dGeomDestroy(geom);
  dGeomTriMeshDataDestroy(data);
  dSpaceDestroy(space);
  dCloseODE();
  if (write(out, &figures, sizeof figures) != sizeof figures) _exit(1);
}

void tree() {
  std::printf("The physics library's tree (bare ODE, a process per size), load %s:\n", load_text().c_str());
  std::printf("  %10s %9s %9s %12s %12s\n", "triangles", "s", "ns/tri", "kept B/tri", "peak B/tri");
  for (int n : {256, 362, 512, 724, 1024, 2048}) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      close(pipe_ends[0]);
      measure_tree(n, pipe_ends[1]);
      _exit(0);
    }
    close(pipe_ends[1]);
    TreeFigures figures;
    const bool read_all = read(pipe_ends[0], &figures, sizeof figures) == sizeof figures;
    close(pipe_ends[0]);
    waitpid(pid, nullptr, 0);
    if (!read_all) continue;
    const double triangles = 2.0 * n * n;
    std::printf("  %10.0f %9.3f %9.0f %12.1f %12.1f\n", triangles, figures.seconds, 1e9 * figures.seconds / triangles,
                figures.kept, figures.peak);
  }
}

// ---------------------------------------------------------------------------
// 2. The documents
// ---------------------------------------------------------------------------

const char kView[] =
    "<C3DView id='100' bounds='rect(0,0,800,600)' scene='get_node_from_uid(1)' camera='get_node_from_uid(3)' />";

std::string cube(int uid, int segments) {
  const std::string n = std::to_string(segments);
  return "<CCubeGenerator id='" + std::to_string(uid) + "' x_segs='" + n + "' y_segs='" + n + "' z_segs='" + n + "' />";
}
std::string instance(int uid, int mesh, bool triangle_mesh) {
  return "<CPhysicalRenderInstance id='" + std::to_string(uid) + "' mesh='get_node_from_uid(" + std::to_string(mesh) +
         ")'" + (triangle_mesh ? " collision_mesh_type='6'" : "") + " />";
}
std::string scene(const std::string& meshes, const std::string& instances) {
  return "<orx>" + meshes + "<CScene id='1'><CCamera id='3' position='p(0,0,5)' />" + instances + "</CScene>" + kView +
         "</orx>";
}

struct Document {
  std::string name;
  std::string text;
};

std::vector<Document> documents() {
  const std::string capped =
      "<CCubeGenerator id='2' /><CSelectAll id='4' mesh='get_node_from_uid(2)' />"
      "<CPolygonExtrude id='5' mesh='get_node_from_uid(4)' layer_count='174762' />";
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += instance(10 + i, 5, true);
  return {
      {"cube/box", scene(cube(5, 836), instance(10, 5, false))},
      {"cube/tri", scene(cube(5, 836), instance(10, 5, true))},
      {"capped/box", scene(capped, instance(10, 5, false))},
      {"capped/tri", scene(capped, instance(10, 5, true))},
      {"largest/box", scene(cube(5, 147), instance(10, 5, false))},
      {"largest/tri", scene(cube(5, 147), instance(10, 5, true))},
      {"eight/tri", scene(cube(5, 147), eight)},
      {"both/tri", scene(cube(5, 836) + cube(6, 147), instance(10, 5, false) + instance(11, 6, true))},
  };
}

// A loopback HTTP/1.0 server for the documents: one connection at a time,
// the path's body or a 404.
class Server {
 public:
  explicit Server(std::map<std::string, std::string> bodies) : m_bodies(std::move(bodies)) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || listen(m_fd, 4) != 0) {
      std::perror("loopback server");
      std::exit(2);
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~Server() {
    m_stop = true;
    shutdown(m_fd, SHUT_RDWR);
    close(m_fd);
    m_thread.join();
  }
  uint16_t port() const { return m_port; }

 private:
  void serve() {
    while (!m_stop) {
      const int client = accept(m_fd, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[1024];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      const size_t path_start = request.find(' ') + 1;
      const std::string path = request.substr(path_start, request.find(' ', path_start) - path_start);
      auto found = m_bodies.find(path);
      const std::string reply = found == m_bodies.end()
                                    ? std::string("HTTP/1.0 404 Not Found\r\n\r\n")
                                    : "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(found->second.size()) +
                                          "\r\n\r\n" + found->second;
      for (size_t sent = 0; sent < reply.size();) {
        const ssize_t put = send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) break;
        sent += static_cast<size_t>(put);
      }
      close(client);
    }
  }

  std::map<std::string, std::string> m_bodies;
  int m_fd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

bool documents_within_targets() {
  ProgramHome home("collision");
  std::map<std::string, std::string> bodies;
  const std::vector<Document> all = documents();
  for (const Document& d : all) {
    std::string file = d.name;
    std::replace(file.begin(), file.end(), '/', '_');
    std::ofstream(home.root / (file + ".orx")) << d.text;
    bodies["/" + file + ".orx"] = d.text;
  }
  Server server(bodies);
  std::printf("\nThe release program, one frame, three runs each (wall s / CPU s / peak MiB), load %s:\n",
              load_text().c_str());
  bool met = true;
  std::map<std::string, double> medians;
  for (const char* from : {"file", "URL"}) {
    for (const Document& d : all) {
      std::string file = d.name;
      std::replace(file.begin(), file.end(), '/', '_');
      const std::string scene = std::string(from) == "file"
                                    ? (home.root / (file + ".orx")).string()
                                    : "http://127.0.0.1:" + std::to_string(server.port()) + "/" + file + ".orx";
      std::printf("  %-12s %-4s %4zu B ", d.name.c_str(), from, d.text.size());
      std::vector<double> walls;
      double peak = 0;
      size_t refusals = 0;
      bool ok = true;
      for (int attempt = 0; attempt < 3; ++attempt) {
        const ProgramRun run = run_program(home, scene, 1, "Mesh budget: the collision mesh");
        std::printf(" %5.2f/%5.2f/%6.0f", run.wall, run.cpu, run.peak_mib);
        walls.push_back(run.wall);
        peak = std::max(peak, run.peak_mib);
        refusals = run.log_lines.size();
        ok = ok && run.ok;
      }
      // The median: on a shared machine one run in several is slowed by
      // others' work whatever the document.
      std::sort(walls.begin(), walls.end());
      const double wall = walls[1];
      std::printf("  %zu refused%s%s\n", refusals, ok ? "" : " (FAILED)",
                  wall < 5.0 && peak < 2048.0 ? "" : " (TARGET MISSED)");
      met = met && ok && wall < 5.0 && peak < 2048.0 && d.text.size() < 1024;
      medians[d.name + " " + from] = wall;
    }
  }
  std::printf("Triangle mesh / box, median runs:\n");
  for (const char* from : {"file", "URL"})
    for (const char* doc : {"cube", "capped", "largest"}) {
      const double tri = medians[std::string(doc) + "/tri " + from], box = medians[std::string(doc) + "/box " + from];
      std::printf("  %-8s %-4s %.2f\n", doc, from, box > 0 ? tri / box : 0.0);
    }
  std::printf("load at the end %s\n", load_text().c_str());
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "tree") tree();
  bool met = true;
  if (only.empty() || only == "documents") met = documents_within_targets();
  std::printf("%s\n", met ? "targets met" : "TARGET MISSED");
  return met ? 0 : 1;
}
