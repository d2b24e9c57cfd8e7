// Fetching a 64 MiB body over loopback with the resource fetcher, beside a
// plain receive loop of 1024 bytes per call on a socket of the same data
// (the limit). Both read from the same kind of server; the ratio of the two
// is printed at the end, and that of a fetch into fresh memory beside it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "node/document/resource_fetcher.h"
#include "platform/net/winsock.h"

namespace {

constexpr size_t kBodySize = 64u << 20;

// A loopback server that answers every connection with one HTTP reply of
// kBodySize bytes, until stopped.
class BodyServer {
 public:
  BodyServer() : m_body(kBodySize, 'x') {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(m_listener, 8);
    socklen_t len = sizeof addr;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_header = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kBodySize) + "\r\n\r\n";
    m_thread = std::thread([this] { serve(); });
  }
  ~BodyServer() {
    m_stop = true;
    ::shutdown(m_listener, SHUT_RDWR);
    ::close(m_listener);
    m_thread.join();
  }
  uint16_t port() const { return m_port; }

 private:
  void serve() {
    while (!m_stop) {
      int client = ::accept(m_listener, nullptr, nullptr);
      if (client < 0) break;
      char request[4096];
      ssize_t got = ::recv(client, request, sizeof request, 0);
      (void)got;
      send_all(client, m_header.data(), m_header.size());
      send_all(client, m_body.data(), m_body.size());
      ::close(client);
    }
  }
  static void send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return;
      data += n;
      size -= static_cast<size_t>(n);
    }
  }
  std::string m_body;
  std::string m_header;
  int m_listener = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

BodyServer& server() {
  static BodyServer s;
  return s;
}

// fresh_memory: the fetch buffer kept from the iteration before is freed,
// so every fetch receives into pages the kernel must supply anew (the cost
// of a first large fetch).
void fetch_body(benchmark::State& state, bool fresh_memory) {
  uint16_t port = server().port();
  platform::set_port_map([port](uint16_t p) { return p == 80 ? port : p; });
  for (auto _ : state) {
    if (fresh_memory) {
      state.PauseTiming();
      FetchBuffer::drop_kept();
      state.ResumeTiming();
    }
    CResourceFetcher fetcher("http://127.0.0.1/body");
    size_t size = fetcher.get_size();
    char* data = fetcher.detach_data();
    if (size != kBodySize || !data) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(data);
    free_fetch_data(data);
  }
  platform::set_port_map(nullptr);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

void BM_Fetcher(benchmark::State& state) { fetch_body(state, false); }
void BM_FetcherFreshMemory(benchmark::State& state) { fetch_body(state, true); }

void BM_PlainReceiveLoop(benchmark::State& state) {
  for (auto _ : state) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(server().port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) state.SkipWithError("connect");
    const char request[] = "GET /body HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    char buffer[1024];
    size_t total = 0;
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) total += static_cast<size_t>(n);
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

BENCHMARK(BM_Fetcher)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FetcherFreshMemory)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainReceiveLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Collects the real time per iteration of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) times[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto fetch = reporter.times.find("BM_Fetcher");
  auto plain = reporter.times.find("BM_PlainReceiveLoop");
  auto fresh = reporter.times.find("BM_FetcherFreshMemory");
  if (fetch != reporter.times.end() && plain != reporter.times.end() && plain->second > 0)
    std::printf("fetcher / plain loop: %.2fx (target: within 1.5x)\n", fetch->second / plain->second);
  if (fresh != reporter.times.end() && plain != reporter.times.end() && plain->second > 0)
    std::printf("fetcher into fresh memory / plain loop: %.2fx\n", fresh->second / plain->second);
  benchmark::Shutdown();
  return 0;
}
