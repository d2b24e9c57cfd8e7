// Thread services beside OpenThreads (Debian's libopenthreads-dev), which
// provides the threads, mutexes and barriers themselves.
//
// OpenThreads' Barrier destroys its mutex and condition variable in its
// destructor without releasing the threads that wait on it, and with this
// C library pthread_cond_destroy never returns while a thread waits. A
// barrier with static storage that still has waiters when the process exits
// therefore hangs the exit. Texture loader threads that no further loader
// joins stay parked at their barrier until the process ends, so their
// barrier lives in NeverDestroyed storage: constructed on first use, never
// destroyed; the process exit ends the parked threads with it.
#pragma once

#include <new>
#include <utility>

namespace platform {

// Initialises the thread library once (OpenThreads::Thread::Init); any
// thread may call it, any number of times.
void init_threads();

// An object constructed on first use and never destroyed.
template <class T>
class NeverDestroyed {
 public:
  template <class... Args>
  explicit NeverDestroyed(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;
  ~NeverDestroyed() = default;  // deliberately leaves the object alive

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T* operator->() { return &get(); }
  T& operator*() { return get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform
