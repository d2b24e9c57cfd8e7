// Signals for tests of blocking calls: interrupts the thread that makes a
// SignalEvery with SIGALRM every period while it lives (but at most `count`
// times, so that a call that never ends under signals still ends), through
// a handler installed without SA_RESTART, so that a blocking call under way
// fails with EINTR. The handler before it comes back afterwards.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace halvren_test {

class SignalEvery {
 public:
  SignalEvery(std::chrono::milliseconds period, int count) : m_target(::pthread_self()) {
    s_arrived = 0;
    struct sigaction action {};
    action.sa_handler = [](int) { ++s_arrived; };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGALRM, &action, &m_previous);
    m_thread = std::thread([this, period, count] {
      std::unique_lock<std::mutex> lock(m_mutex);
      for (int sent = 0; sent < count && !m_stopped.wait_for(lock, period, [this] { return m_stop; }); ++sent)
        ::pthread_kill(m_target, SIGALRM);
    });
  }
  // A signal sent before the sender ended is handled by the time join
  // returns to this thread, before the old handler is back.
  ~SignalEvery() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_stopped.notify_all();
    m_thread.join();
    ::sigaction(SIGALRM, &m_previous, nullptr);
  }
  SignalEvery(const SignalEvery&) = delete;
  SignalEvery& operator=(const SignalEvery&) = delete;

  // The signals handled since the last SignalEvery was made.
  static int arrived() { return s_arrived; }

 private:
  static inline std::atomic<int> s_arrived{0};  // lock-free: safe in a handler
  pthread_t m_target;
  struct sigaction m_previous {};
  std::mutex m_mutex;
  std::condition_variable m_stopped;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace halvren_test
