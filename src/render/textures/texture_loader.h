// Background loading of texture images.
//
// Every load works on a TextureLoad record shared (counted) by the texture
// and its loader thread. The rendering thread fills in what the load needs
// ("src", the document's base directory, a device reference) before the
// thread starts; the thread fetches and decodes into the record's outcome
// and touches nothing else. Finished loads wait in a queue until the
// rendering thread hands them over with deliver_texture_loads() (the frame
// driver calls it once per frame), so textures and their consumers only
// ever change on the rendering thread.
//
//   texture->prepare(context);      // state 4: starts a loader thread
//   ...
//   deliver_texture_loads();        // each frame: outcomes and notices
//
// A loader thread, once its load has ended, blocks on the process-wide
// barrier with a count of 3 (loader threads leave it in threes), then
// waits for its stop flag and hands a second "finished" over the same way.
// The barrier tells its rounds apart by a count, not by one bit, so a
// thread let go by one round leaves however soon the next completes
// (TextureLoaderBarrier).
// Ended threads are joined and freed by the next start_texture_loader,
// and at the program's end by end_texture_loader_threads, which lets the
// parked ones go and detaches any still fetching or decoding. Running and
// parked threads are never destroyed (a detached one stays listed, so that
// one ending while the process exits is no leak), and the list, its lock
// and the barrier are never destroyed either, nor is anything the fetch or
// the decode reads, so a thread still working at process exit touches
// nothing that is gone.
//
// Memory. Loads charge the process-wide budget of mesh/mesh_budget.h, which
// meshes and textures share, before any pixel is made: from the image's
// header, the decode's peak as a passing charge (for a PNG or JPEG larger
// than its surface, which is decoded row by row into the reduced size, a
// few rows and the scaler; for other files, and a cube's faces, the image
// at its full size in the buffers the decoder goes through), plus what the
// texture keeps (the reduced system-memory surface or cube, and the device
// copy made from it with its mip levels). Once decoded the charge falls to what is kept;
// the texture that takes the outcome takes the charge over and gives it
// back with its pixels. A load the budget refuses keeps nothing and ends
// as a failed load does; the texture says why (texture.h).
//
// Sharing. Loads of the same source (the same "src" from the same base
// directory) that overlap fetch and decode it once: the first does the
// work, the others wait for it on their own threads and take a reference
// to its surface, each charged what it keeps as if it were its own. Each
// load still ends on its own thread, is handed over and told as before,
// and fails alike.
//
// Index
//   - TextureAnchor, TextureLoad (the record) and run_texture_load
//   - What a load charges
//   - TextureLoaderBarrier
//   - CTextureLoaderThread
//   - start_texture_loader, stop_texture_loader, find_loader_thread
//   - deliver_texture_loads, waiting, the end of the program and the test
//     hooks
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include <OpenThreads/Barrier>
#include <OpenThreads/Mutex>
#include <OpenThreads/Thread>

#include "platform/d3d9/d3d9.h"
#include "render/textures/image_buffer.h"

class CTexture;

// The texture a record belongs to, cleared when the texture is destroyed.
// Read and written on the rendering thread only; loader threads merely hold
// it through their record.
struct TextureAnchor {
  CTexture* texture = nullptr;
};

// One load. Inputs are written before the loader starts and then only read;
// the outcome is written by the loader and read after `done` is set.
struct TextureLoad {
  TextureLoad() = default;
  TextureLoad(const TextureLoad&) = delete;
  TextureLoad& operator=(const TextureLoad&) = delete;
  // Releases an outcome surface nobody took.
  ~TextureLoad();

  // Inputs.
  std::string src;
  std::string base_directory;
  bool has_base = false;
  // A reference taken for the load and dropped when the work ends.
  IDirect3DDevice9* device = nullptr;
  std::shared_ptr<TextureAnchor> anchor;

  // Outcome: an A8R8G8B8 system-memory surface of power-of-two sides (at
  // most 512) with the decoded image, and the source size; or no surface
  // (the fallback) and a source size of 0 x 0.
  IDirect3DSurface9* surface = nullptr;
  // A cube-map source gives instead a system-memory A8R8G8B8 cube of one
  // level, its edge a power of two (at most 512); the source size is the
  // face size.
  IDirect3DCubeTexture9* cube = nullptr;
  ImageSize source_size{};
  // Set when the budget refused the load: the image's size as its header
  // gives it, what the load asked for, and the budget and its use then.
  struct Refusal {
    bool refused = false;
    ImageSize image{};
    uint64_t bytes = 0;
    uint64_t limit = 0;
    uint64_t in_use = 0;
  } refusal;
  // Why a source that was fetched gave no picture (it does not decode, its
  // header names no picture read here, no surface could be made, it is
  // empty), in the image layer's words; empty when it decoded, was
  // refused, or was not fetched. The texture that takes the outcome
  // reports it (texture.h).
  std::string failure;
  // Why the source could not be fetched, in the fetcher's words
  // (fetch_failure_in_words: "HTTP status 404 Not Found", "File not found
  // (No such file or directory)"), and the URL it was asked for when
  // "src" named it relative to a document read from a URL; both empty when
  // the fetch succeeded. The texture reports it as it does a failure.
  std::string fetch_failure;
  std::string fetched_from;
  // The load record is the budget's holder of what the load charged until
  // a texture takes the outcome (mesh_budget::transfer); a record dropped
  // with its outcome gives the charge back.

  // Set (under the loader lock) once the outcome is complete.
  std::atomic<bool> done{false};
  // Set on the rendering thread when a texture took the outcome.
  bool taken = false;
  // Whether the delivery tells the texture's consumers (ILoadJob::finished).
  // A load that a consumer waited for itself (ILoadJob::run) tells nobody,
  // as a load on the consumer's own thread would not.
  bool tell_consumers = true;
};

// Fetches, reads the image information, charges the budget and decodes
// into load's outcome, or takes the outcome of an overlapping load of the
// same source; drops load's device reference at the end. Any thread.
void run_texture_load(TextureLoad& load);

// ---------------------------------------------------------------------------
// What a load charges
// ---------------------------------------------------------------------------

// What a texture keeps of a load whose surface is `surface` (for a cube,
// each face): the system-memory surface (six faces of one level for a
// cube) and the device copy, whose levels the device makes down to 1 x 1.
uint64_t texture_kept_bytes(ImageSize surface, bool cube);
// What the decode itself takes comes from the image layer, read from the
// header: platform::plan_scaled_decode for a picture decoded to its
// surface's size, platform::whole_decode_bytes for a cube's face.

// ---------------------------------------------------------------------------
// TextureLoaderBarrier
// ---------------------------------------------------------------------------

// The barrier loader threads park at: an OpenThreads::Barrier whose rounds
// are counted. The library's own barrier marks a round by flipping one bit,
// and a thread it let go rechecks that bit only once it runs again; when
// three more threads arrive first (loads of one picture end together), the
// bit is back where the thread left it and the thread sleeps on, counted
// in no round, its second "finished" never sent. Here a thread waits for
// the round count to move, which no later round undoes.
class TextureLoaderBarrier final : public OpenThreads::Barrier {
 public:
  explicit TextureLoaderBarrier(unsigned int count = 0) : m_count(count) {}

  // Blocks until `count` threads (the last count given when 0) have
  // arrived since the last round ended, then all of them go on.
  void block(unsigned int count = 0) override;
  // Lets every waiting thread go now; the next arrival starts a round.
  void release() override;
  void reset() override { release(); }
  // Threads that have arrived and wait for the round to end.
  int numThreadsCurrentlyBlocked() override;

 private:
  std::mutex m_mutex;
  std::condition_variable m_round_ended;
  unsigned int m_count;
  unsigned int m_waiting = 0;
  uint64_t m_round = 0;
};

// ---------------------------------------------------------------------------
// CTextureLoaderThread
// ---------------------------------------------------------------------------
class CTextureLoaderThread : public OpenThreads::Thread {
 public:
  explicit CTextureLoaderThread(std::shared_ptr<TextureLoad> job) : m_job(std::move(job)) {}

  // The load; then the barrier; then the wait for the stop flag and the
  // second "finished".
  void run() override;
  // Sets the stop flag under the thread's mutex.
  void request_stop();

  const TextureLoad* job() const { return m_job_identity; }
  bool has_ended() const { return m_ended.load(); }
  // The load is over (the thread may still wait at the barrier).
  bool load_over() const { return m_load_over.load(); }

 private:
  std::shared_ptr<TextureLoad> m_job;
  // The job the thread was made for, for lookups by job; null once the
  // thread has handed its record over for the last time (written and read
  // under the list's lock).
  const TextureLoad* m_job_identity = m_job.get();
  bool m_stop = false;
  OpenThreads::Mutex m_mutex;
  std::atomic<bool> m_ended{false};
  std::atomic<bool> m_load_over{false};
};

using LoaderThreadList = std::list<CTextureLoaderThread*>;

// Starts a loader thread for the load (initialising the thread library
// first); frees threads that have ended. A thread that cannot start ends
// the load in the fallback with a log line. Rendering thread.
void start_texture_loader(std::shared_ptr<TextureLoad> load);
// Sets the stop flag of the thread working on the load, if any. Called by
// that thread itself at the end of its load.
void stop_texture_loader(const TextureLoad* load);
// The first thread in [begin, end) made for the load, else end. The caller
// holds the list's lock (with_loader_threads).
LoaderThreadList::iterator find_loader_thread(LoaderThreadList::iterator begin, LoaderThreadList::iterator end,
                                              const TextureLoad* load);

// Hands every load that ended since the last call to its texture, in the
// order they ended: the texture takes the outcome (unless prepare or run
// took it already), then its consumers are told (ILoadJob::finished). The
// second "finished" of a thread that passed the barrier is handed over the
// same way. Records of destroyed textures are dropped. Rendering thread;
// a call from inside a consumer's reaction returns at once. Returns the
// number of records handed over or dropped.
size_t deliver_texture_loads();

// Called by a loader thread each time it queues something for
// deliver_texture_loads, so a rendering thread blocked waiting for input
// runs its next frame (the shell posts a message to its window). Null: no
// call. The function must be safe on any thread; set it before loads start
// and clear it before what it reaches goes away.
using TextureLoadWake = void (*)();
void set_texture_load_wake(TextureLoadWake wake);

// Blocks until the load's outcome is complete (any thread but the
// loader's). It wakes every 50 ms to pass a long-work checkpoint
// (node/util/long_work.h), so a GUI thread waiting for a picture it needs
// at once still answers a quit; so does a load waiting for an overlapping
// load of its source.
void wait_for_texture_load(const TextureLoad& load);

// At the program's end: lets the threads parked at the barrier go, joins
// every loader thread that
// has ended or ends within the grace period, and detaches the rest (a load
// still fetching or decoding), which the process exit then ends, so that
// the exit never waits on a stalled fetch. Returns the number of threads
// detached. Rendering thread, after the last load was started.
size_t end_texture_loader_threads(std::chrono::milliseconds grace);

// Test hooks: blocks until no load runs; the number of loads running; the
// number of thread objects not yet freed; threads parked at the barrier;
// loads waiting for an overlapping load of their source.
void wait_until_no_texture_load_runs();
uint32_t running_texture_loads();
size_t texture_loader_thread_count();
int texture_loader_threads_at_barrier();
uint32_t texture_loads_waiting_for_a_share();
