// Sections:
//   1. The record of phases and checkpoints (a sequence lock per record)
//   2. Files being written
//   3. The quit asked for, and the signal handler in front of the window layer's
//   4. The watchdog
#include "platform/quit_backstop.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace platform {

namespace {
int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// ---------------------------------------------------------------------------
// 1. The record of phases and checkpoints
//
// Written by the GUI thread, read by the watchdog while the GUI thread may
// be anywhere (even between two stores of a write): each text sits behind
// a sequence count that is odd while it is written, and the reader copies
// until it sees the same even count before and after. Every byte is an
// atomic, so a copy that overlaps a write is only discarded, never a race.
// ---------------------------------------------------------------------------
constexpr size_t kTextSize = 256;

class RecordedText {
 public:
  void write(std::string_view first, std::string_view second) {
    const uint32_t sequence = m_sequence.load(std::memory_order_relaxed);
    m_sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    size_t at = 0;
    const auto put = [&](std::string_view part) {
      for (char c : part) {
        if (at + 1 >= kTextSize) break;
        m_text[at++].store(c, std::memory_order_relaxed);
      }
    };
    const bool blank = !first.empty() && !second.empty();
    put(first);
    if (blank) put(" ");
    put(second);
    // A text cut at the end of the record says so.
    if (first.size() + second.size() + (blank ? 1 : 0) > at)
      for (size_t i = at - 3; i < at; ++i) m_text[i].store('.', std::memory_order_relaxed);
    m_text[at].store('\0', std::memory_order_relaxed);
    m_sequence.store(sequence + 2, std::memory_order_release);
  }

  std::string read() const {
    std::string text;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const uint32_t before = m_sequence.load(std::memory_order_acquire);
      text.clear();
      for (size_t i = 0; i < kTextSize; ++i) {
        const char c = m_text[i].load(std::memory_order_relaxed);
        if (c == '\0') break;
        text.push_back(c);
      }
      std::atomic_thread_fence(std::memory_order_acquire);
      if ((before & 1) == 0 && m_sequence.load(std::memory_order_relaxed) == before) return text;
      std::this_thread::yield();
    }
    return text;  // a writer stopped in the middle: what stands there
  }

 private:
  std::atomic<uint32_t> m_sequence{0};
  std::atomic<char> m_text[kTextSize]{};
};

constexpr int kPhaseDepth = 8;

struct PhaseRecord {
  std::atomic<std::thread::id> thread{};
  // How many phases are open; those past kPhaseDepth are counted, not kept.
  std::atomic<int> depth{0};
  RecordedText phases[kPhaseDepth];
  RecordedText checkpoint;
  std::atomic<int64_t> checkpoint_ns{0};
};

PhaseRecord& record() {
  static PhaseRecord* const instance = new PhaseRecord;  // read by the watchdog until the process ends
  return *instance;
}

bool on_recorded_thread() {
  const std::thread::id thread = record().thread.load(std::memory_order_relaxed);
  return thread != std::thread::id() && thread == std::this_thread::get_id();
}
}  // namespace

WorkPhase::WorkPhase(const char* verb, std::string_view what) : m_recorded(on_recorded_thread()) {
  if (!m_recorded) return;
  PhaseRecord& r = record();
  const int depth = r.depth.load(std::memory_order_relaxed);
  if (depth < kPhaseDepth) r.phases[depth].write(verb ? verb : "", what);
  r.depth.store(depth + 1, std::memory_order_release);
}

WorkPhase::~WorkPhase() {
  if (!m_recorded) return;
  PhaseRecord& r = record();
  r.depth.store(std::max(0, r.depth.load(std::memory_order_relaxed) - 1), std::memory_order_release);
}

void record_work_phases_on_this_thread() { record().thread.store(std::this_thread::get_id()); }

std::string current_work_phase() {
  PhaseRecord& r = record();
  const int depth = std::min(r.depth.load(std::memory_order_acquire), kPhaseDepth);
  return depth > 0 ? r.phases[depth - 1].read() : std::string();
}

void note_checkpoint(const char* step) {
  if (!on_recorded_thread()) return;
  PhaseRecord& r = record();
  r.checkpoint.write(step ? step : "", {});
  r.checkpoint_ns.store(monotonic_ns(), std::memory_order_release);
}

// ---------------------------------------------------------------------------
// 2. Files being written
// ---------------------------------------------------------------------------
namespace {
std::atomic<uint32_t> g_files_written{0};

struct WrittenName {
  std::mutex mutex;
  std::string name;
};
WrittenName& written_name() {
  static WrittenName* const instance = new WrittenName;  // read by the watchdog until the process ends
  return *instance;
}
}  // namespace

FileWriting::FileWriting(std::string_view file) : m_phase("saving", file) {
  {
    WrittenName& last = written_name();
    std::lock_guard<std::mutex> lock(last.mutex);
    last.name.assign(file);
  }
  g_files_written.fetch_add(1);
}

FileWriting::~FileWriting() { g_files_written.fetch_sub(1); }

uint32_t files_being_written() { return g_files_written.load(); }

// ---------------------------------------------------------------------------
// 3. The quit asked for
// ---------------------------------------------------------------------------
namespace {
std::atomic<bool> g_started{false};
std::atomic<bool> g_asked{false};
std::atomic<bool> g_answered{false};
std::atomic<int64_t> g_asked_ns{0};
// The watchdog waits on the read end; a quit asked for writes one byte.
int g_wake_read = -1;
std::atomic<int> g_wake_write{-1};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "the quit is noted inside a signal handler");

// SIGTERM and SIGINT: what stood before ours, and ours.
struct sigaction g_previous[2];
struct sigaction g_ours;

int signal_index(int number) { return number == SIGTERM ? 0 : 1; }

// Notes the quit, then runs the handler that stood before (the window
// layer's turns the signal into a close request for the message loop). That
// handler puts itself back with signal() as it runs, which would take ours
// out; ours goes back in front.
void on_quit_signal(int number) {
  const int saved = errno;
  note_quit_asked();
  g_previous[signal_index(number)].sa_handler(number);
  ::sigaction(number, &g_ours, nullptr);
  errno = saved;
}

void put_in_front(int number) {
  struct sigaction current {};
  if (::sigaction(number, nullptr, &current) != 0) return;
  // The default action ends the program anyway, an ignored signal is the
  // user's choice, and a handler that wants the signal's details cannot be
  // called without them: each is left alone.
  if ((current.sa_flags & SA_SIGINFO) || current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)
    return;
  g_previous[signal_index(number)] = current;
  ::sigaction(number, &g_ours, nullptr);
}
}  // namespace

void quit_answered() { g_answered.store(true); }

void note_quit_asked() {
  if (!g_started.load() || g_answered.load() || g_asked.exchange(true)) return;
  g_asked_ns.store(monotonic_ns());
  const int fd = g_wake_write.load();
  if (fd >= 0) {
    const char byte = 'q';
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
}

// ---------------------------------------------------------------------------
// 4. The watchdog
// ---------------------------------------------------------------------------
namespace {
void watch(QuitBackstop backstop) {
  char byte = 0;
  while (::read(g_wake_read, &byte, 1) < 0 && errno == EINTR) {
  }
  const int64_t grace_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(backstop.grace).count();
  const int64_t asked = g_asked_ns.load();
  std::string waited_for;
  for (;;) {
    // The loop returned: the program ends the usual way, and the watchdog
    // stays out of it for good.
    if (g_answered.load()) return;
    const int64_t now = monotonic_ns();
    if (now - asked < grace_ns) {
      std::this_thread::sleep_for(
          std::chrono::nanoseconds(std::min<int64_t>(grace_ns - (now - asked), 50000000)));
      continue;
    }
    // A save in progress finishes: the program ends only once no file is
    // being written, so no file is left half written.
    if (files_being_written() > 0) {
      if (waited_for.empty()) {
        WrittenName& last = written_name();
        {
          std::lock_guard<std::mutex> lock(last.mutex);
          waited_for = last.name;
        }
        if (waited_for.empty()) waited_for = "a file";
        if (backstop.waiting) backstop.waiting(waited_for);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    UnansweredQuit what;
    what.phase = current_work_phase();
    PhaseRecord& r = record();
    const int64_t checkpoint_ns = r.checkpoint_ns.load(std::memory_order_acquire);
    if (checkpoint_ns != 0) {
      what.checkpoint = r.checkpoint.read();
      what.seconds_since_checkpoint = static_cast<double>(now - checkpoint_ns) / 1e9;
    }
    what.seconds_since_quit = static_cast<double>(now - asked) / 1e9;
    what.waited_for = waited_for;
    if (backstop.end) backstop.end(what);
    ::_exit(0);
  }
}
}  // namespace

void start_quit_backstop(const QuitBackstop& backstop) {
  if (g_started.load()) return;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  // A full pipe (it never is: one byte is ever written) must not block a
  // signal handler.
  ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  g_wake_read = ends[0];
  g_wake_write.store(ends[1]);
  record_work_phases_on_this_thread();
  std::thread(watch, backstop).detach();
  g_started.store(true);

  g_ours = {};
  g_ours.sa_handler = on_quit_signal;
  sigemptyset(&g_ours.sa_mask);
  g_ours.sa_flags = SA_RESTART;
  put_in_front(SIGTERM);
  put_in_front(SIGINT);
}

}  // namespace platform
