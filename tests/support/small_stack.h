// Runs work on a thread of its own with a small stack, and waits for it.
//
// Work that recursed once per link of a long chain overflows such a stack
// and the test dies there (the sanitizer names the overflow); work that
// walks the chain from an explicit list needs no more stack for a long
// chain than for a short one. A chain of a few thousand links on a stack of
// a few hundred KiB tells the two apart without the chains the main
// thread's 8 MiB would need.
//
//   EXPECT_TRUE(run_on_small_stack(kSmallStack, [&] { end->pull(); }));
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

// Enough for any one step of the work (sanitizer frames included), far too
// little for a walk that recurses through thousands of links.
constexpr size_t kSmallStack = 512 * 1024;

// False when the thread could not be started.
inline bool run_on_small_stack(size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, bytes);
  pthread_t thread;
  auto body = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  const int error = pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attributes);
  if (error != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}
