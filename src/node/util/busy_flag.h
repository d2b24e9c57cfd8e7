// BusyFlag: a one-byte guard around lists that one thread changes while
// another may walk them (a view group's regions to redraw, the scene's
// mouse capture). Users call wait(), then set(), change the list, then
// clear() on every way out.
//
// Waiting is bounded: after one second wait() gives up, writes
// "Thread timeout occured\n" to the debugger output and returns, and the
// caller carries on as if the flag were free.
//
// wait() followed by set() is two steps, so two waiters can both pass.
// acquire() (or a BusyFlag::Scope) does the wait and the set as one atomic
// test-and-set, which makes the flag a real lock with the same one-second
// give-up.
#pragma once

#include <atomic>
#include <cstdint>

class BusyFlag {
 public:
  // Milliseconds after which a wait gives up.
  static constexpr uint32_t kTimeoutMs = 1000;

  BusyFlag() = default;
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

  // Marks the flag busy (1).
  void set() { byte_.store(1, std::memory_order_release); }
  // Marks the flag free (0).
  void clear() { byte_.store(0, std::memory_order_release); }
  // Returns as soon as the flag is not 1, or after the time limit (with
  // the debugger message). Any value other than 1 counts as free.
  void wait() const;
  // Waits like wait() and takes the flag in the same atomic step. Returns
  // false when it gave up; the flag is busy afterwards either way.
  bool acquire();
  bool is_busy() const { return byte_.load(std::memory_order_acquire) == 1; }
  uint8_t raw_value() const { return byte_.load(std::memory_order_acquire); }
  // Stores any byte, for code that holds the flag's stored form.
  void store_raw(uint8_t value) { byte_.store(value, std::memory_order_release); }

  // acquire() on construction, clear() on destruction.
  class Scope {
   public:
    explicit Scope(BusyFlag& flag) : flag_(flag) { flag_.acquire(); }
    ~Scope() { flag_.clear(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    BusyFlag& flag_;
  };

 private:
  std::atomic<uint8_t> byte_{0};
};
static_assert(sizeof(BusyFlag) == 1);
