#include "render/textures/texture_loader.h"

#include <OpenThreads/ScopedLock>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "mesh/mesh_budget.h"
#include "node/util/log.h"
#include "node/util/long_work.h"
#include "node/document/resource_fetcher.h"
#include "platform/d3dx/d3dx_image.h"
#include "platform/image/image_dds.h"
#include "platform/image/image_decoder.h"
#include "platform/threads.h"
#include "render/d3d_helpers.h"
#include "render/textures/texture.h"

// ---------------------------------------------------------------------------
// Process-wide state
// ---------------------------------------------------------------------------

namespace {

struct Delivery {
  enum class Kind { kOutcome, kSecondFinished };
  std::shared_ptr<TextureLoad> load;
  Kind kind = Kind::kOutcome;
};

// One lock for the thread list, the delivery queue and the count of running
// loads; the condition tells waiters that a load ended.
struct LoaderState {
  std::mutex mutex;
  std::condition_variable load_ended;
  LoaderThreadList threads;
  std::deque<Delivery> deliveries;
  uint32_t running = 0;
  // Threads left running at the program's end. Kept here, never freed, so
  // that one which ends while the process exits is still reachable (the
  // leak checker would otherwise count its object as lost).
  std::vector<CTextureLoaderThread*> detached;
};

platform::NeverDestroyed<LoaderState> g_loader_state;
// What the drawing thread's checkpoint says while it waits for a loader's
// fetch (a modifier that needs the picture at once): a quit is answered
// there, not when the fetch's 30 s are up.
constexpr const char* kWaitingForAPicture = "waiting for a picture to load";
std::atomic<TextureLoadWake> g_texture_load_wake{nullptr};

void wake_rendering_thread() {
  if (TextureLoadWake wake = g_texture_load_wake.load()) wake();
}
// Count 0 at construction; every thread blocks on it with 3.
platform::NeverDestroyed<TextureLoaderBarrier> g_texture_loader_barrier(0);

// The outcome is complete: queue it for the rendering thread, count the load
// as ended and wake whoever waits for it.
void end_load(const std::shared_ptr<TextureLoad>& load) {
  {
    std::lock_guard<std::mutex> lock(g_loader_state->mutex);
    load->done.store(true);
    g_loader_state->deliveries.push_back({load, Delivery::Kind::kOutcome});
    if (g_loader_state->running > 0) --g_loader_state->running;
  }
  g_loader_state->load_ended.notify_all();
  wake_rendering_thread();
}

uint32_t next_power_of_two_capped(uint32_t value) {
  uint32_t size = 1;
  while (size < value && size < CTexture::kMaxLoadedSide) size *= 2;
  return size;
}

}  // namespace

// ---------------------------------------------------------------------------
// What a load charges
// ---------------------------------------------------------------------------

uint64_t texture_kept_bytes(ImageSize surface, bool cube) {
  const uint64_t faces = cube ? 6 : 1;
  const uint64_t top = uint64_t{surface.width} * surface.height * 4;
  uint64_t levels = 0;
  for (uint32_t w = surface.width, h = surface.height;; w = std::max(1u, w / 2), h = std::max(1u, h / 2)) {
    levels += uint64_t{w} * h * 4;
    if (w == 1 && h == 1) break;
  }
  return faces * (top + levels);
}

// ---------------------------------------------------------------------------
// TextureLoad and the work of a load
// ---------------------------------------------------------------------------

namespace {

// The outcome of one fetch and decode, shared by the loads of its source
// that overlapped it.
struct SharedDecode {
  bool done = false;
  IDirect3DSurface9* surface = nullptr;
  IDirect3DCubeTexture9* cube = nullptr;
  ImageSize source_size{};
  TextureLoad::Refusal refusal;
  std::string failure;
  std::string fetch_failure;
  std::string fetched_from;
  ~SharedDecode() {
    safe_release(surface);
    safe_release(cube);
  }
};

struct ShareTable {
  std::mutex mutex;
  std::condition_variable decoded;
  std::unordered_map<std::string, std::shared_ptr<SharedDecode>> running;
  uint32_t waiting = 0;
};

platform::NeverDestroyed<ShareTable> g_shares;

// Two loads share when they fetch the same name from the same place.
std::string share_key(const TextureLoad& load) {
  return (load.has_base ? load.base_directory : std::string()) + '\n' + load.src;
}

void refuse(TextureLoad& load, ImageSize image, uint64_t bytes) {
  load.refusal = {true, image, bytes, mesh_budget::limit(), mesh_budget::in_use()};
}

// Why a file that was fetched did not decode, for the texture's notice:
// the image layer's own reason when it gives one (the D3DX calls above it
// print theirs to standard error only).
std::string header_failure(const void* data, size_t size) {
  platform::ImageFileInfo info;
  std::string error;
  if (platform::read_image_info(data, size, &info, &error) || error.empty())
    return "it is no picture this loader reads";
  return error;
}

// The work of the load that fetches and decodes.
void fetch_and_decode(TextureLoad& load) {
  CResourceFetcher fetcher(load.has_base ? load.base_directory.c_str() : nullptr, load.src.c_str());
  const size_t size = fetcher.get_size();
  FetchData data(fetcher.detach_data());
  // The fetcher logged why; the texture puts it on the "Errors" page too,
  // since the picture that is not drawn says nothing.
  if (get_fetch_error() != 0) {
    load.fetch_failure = fetch_failure_in_words();
    load.fetched_from = fetcher.url_other_than(load.src);
    return;
  }
  // An empty file, or a reply with nothing after its header.
  if (!data || size == 0) {
    load.failure = "it is empty";
    return;
  }
  if (size > UINT32_MAX) {
    load.failure = "the file is larger than 4 GiB";
    return;
  }

  D3DXIMAGE_INFO info{};
  if (FAILED(D3DXGetImageInfoFromFileInMemory(data.get(), static_cast<UINT>(size), &info))) {
    load.failure = header_failure(data.get(), size);
    return;
  }
  const bool cube = info.ResourceType == D3DRTYPE_CUBETEXTURE;
  const ImageSize kept{next_power_of_two_capped(info.Width), cube ? next_power_of_two_capped(info.Width)
                                                                   : next_power_of_two_capped(info.Height)};
  const uint64_t kept_bytes = texture_kept_bytes(kept, cube);
  // Charged before any pixel is made: a header that claims more than the
  // budget holds is refused here, whatever the pixels would be. A cube's
  // faces are decoded whole, one at a time; a picture is charged what
  // D3DXLoadSurfaceFromFileInMemory below will take to decode it to the
  // surface's size (a few rows for a large PNG or JPEG, decoded row by row).
  uint64_t decode_bytes = 0;
  if (cube) {
    decode_bytes = platform::whole_decode_bytes(info.Width, info.Height, info.Format);
  } else {
    platform::ScaledDecodePlan plan;
    std::string error;
    if (!platform::plan_scaled_decode(data.get(), size, kept.width, kept.height, &plan, &error)) {
      load.failure = error.empty() ? header_failure(data.get(), size) : error;
      return;
    }
    decode_bytes = plan.peak_bytes;
  }
  const uint64_t bytes = decode_bytes + kept_bytes;
  if (!mesh_budget::charge_passing(&load, bytes)) {
    refuse(load, {info.Width, info.Height}, bytes);
    return;
  }
  const bool decoded = [&] {
    if (cube) {
      IDirect3DCubeTexture9* made = nullptr;
      if (FAILED(D3DXCreateCubeTextureFromFileInMemoryEx(load.device, data.get(), static_cast<UINT>(size),
                                                         kept.width, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                         D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &made)) ||
          !made) {
        uint32_t edge = 0;
        std::string error;
        load.failure = platform::check_dds_cube(data.get(), size, &edge, &error) || error.empty()
                           ? "its cube faces do not decode"
                           : error;
        return false;
      }
      load.cube = made;
      return true;
    }
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(load.device->CreateOffscreenPlainSurface(kept.width, kept.height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                         &surface, nullptr)) ||
        !surface) {
      load.failure = "no surface of " + std::to_string(kept.width) + " x " + std::to_string(kept.height) +
                     " pixels could be made for it";
      return false;
    }
    PALETTEENTRY palette[256] = {};
    if (FAILED(D3DXLoadSurfaceFromFileInMemory(surface, palette, nullptr, data.get(), static_cast<UINT>(size), nullptr,
                                               D3DX_DEFAULT, 0, nullptr))) {
      surface->Release();
      // The reason comes from decoding again as the call above did, within
      // the charge still held: only a picture that failed pays for it.
      platform::BgraImage scratch;
      std::string error;
      load.failure = platform::decode_scaled_image(data.get(), size, kept.width, kept.height,
                                                   platform::ScaleFilter::triangle, 0, &scratch, &error) ||
                             error.empty()
                         ? "its pixels do not decode"
                         : error;
      return false;
    }
    load.surface = surface;
    return true;
  }();
  if (!decoded) {
    mesh_budget::release(&load);
    return;
  }
  // The decode's buffers are gone: what stays is what the texture keeps.
  mesh_budget::record(&load, kept_bytes);
  load.source_size = {info.Width, info.Height};
}

// A load that overlapped another of its source takes its outcome: a
// reference to its surface or cube, charged as the load's own.
void take_shared_outcome(TextureLoad& load, const SharedDecode& shared) {
  load.refusal = shared.refusal;
  load.failure = shared.failure;
  load.fetch_failure = shared.fetch_failure;
  load.fetched_from = shared.fetched_from;
  if (!shared.surface && !shared.cube) return;
  D3DSURFACE_DESC desc{};
  const bool cube = shared.cube != nullptr;
  if (FAILED(cube ? shared.cube->GetLevelDesc(0, &desc) : shared.surface->GetDesc(&desc))) return;
  const uint64_t kept_bytes = texture_kept_bytes({desc.Width, desc.Height}, cube);
  // Charged as a lone load would be: where only other decodes under way
  // leave no room, it waits for them rather than be refused, so whether
  // the picture shows does not depend on what else was decoding. What it
  // keeps is lasting once charged.
  if (!mesh_budget::charge_passing(&load, kept_bytes)) {
    refuse(load, shared.source_size, kept_bytes);
    return;
  }
  mesh_budget::record(&load, kept_bytes);
  load.surface = shared.surface;
  load.cube = shared.cube;
  if (load.surface) load.surface->AddRef();
  if (load.cube) load.cube->AddRef();
  load.source_size = shared.source_size;
}

}  // namespace

TextureLoad::~TextureLoad() {
  safe_release(surface);
  safe_release(cube);
  safe_release(device);
  mesh_budget::release(this);
}

void run_texture_load(TextureLoad& load) {
  load.source_size = {};
  load.refusal = {};
  load.failure.clear();
  load.fetch_failure.clear();
  load.fetched_from.clear();
  safe_release(load.surface);
  safe_release(load.cube);
  mesh_budget::release(&load);
  if (!load.src.empty() && load.device) {
    const std::string key = share_key(load);
    std::shared_ptr<SharedDecode> shared;
    bool first = false;
    {
      std::unique_lock<std::mutex> lock(g_shares->mutex);
      auto it = g_shares->running.find(key);
      if (it == g_shares->running.end()) {
        shared = std::make_shared<SharedDecode>();
        g_shares->running.emplace(key, shared);
        first = true;
      } else {
        shared = it->second;
        ++g_shares->waiting;
        wait_answering_quit(g_shares->decoded, lock, kWaitingForAPicture, [&] { return shared->done; });
        --g_shares->waiting;
      }
    }
    if (first) {
      fetch_and_decode(load);
      std::lock_guard<std::mutex> lock(g_shares->mutex);
      shared->surface = load.surface;
      shared->cube = load.cube;
      if (shared->surface) shared->surface->AddRef();
      if (shared->cube) shared->cube->AddRef();
      shared->source_size = load.source_size;
      shared->refusal = load.refusal;
      shared->failure = load.failure;
      shared->fetch_failure = load.fetch_failure;
      shared->fetched_from = load.fetched_from;
      shared->done = true;
      g_shares->running.erase(key);
    } else {
      take_shared_outcome(load, *shared);
    }
    if (first) g_shares->decoded.notify_all();
  }
  // The shell may release the device at shutdown; the load held its own
  // reference only while it worked.
  safe_release(load.device);
}

// ---------------------------------------------------------------------------
// TextureLoaderBarrier
// ---------------------------------------------------------------------------

void TextureLoaderBarrier::block(unsigned int count) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (count != 0) m_count = count;
  const uint64_t round = m_round;
  if (++m_waiting >= m_count) {
    m_waiting = 0;
    ++m_round;
    m_round_ended.notify_all();
    return;
  }
  m_round_ended.wait(lock, [&] { return m_round != round; });
}

void TextureLoaderBarrier::release() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_waiting = 0;
  ++m_round;
  m_round_ended.notify_all();
}

int TextureLoaderBarrier::numThreadsCurrentlyBlocked() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_waiting);
}

// ---------------------------------------------------------------------------
// CTextureLoaderThread
// ---------------------------------------------------------------------------

void CTextureLoaderThread::run() {
  if (m_job) {
    run_texture_load(*m_job);
    m_load_over.store(true);
    end_load(m_job);
    stop_texture_loader(m_job.get());

    g_texture_loader_barrier->block(3);

    m_mutex.lock();
    while (!m_stop) {
      m_mutex.unlock();
      OpenThreads::Thread::YieldCurrentThread();
      m_mutex.lock();
    }
    m_mutex.unlock();
    // The second "finished" goes to the rendering thread like the first.
    // The thread's own mutex is let go first: stop_texture_loader takes the
    // two locks one after the other, never one inside the other.
    {
      std::lock_guard<std::mutex> lock(g_loader_state->mutex);
      g_loader_state->deliveries.push_back({m_job, Delivery::Kind::kSecondFinished});
      // The record may be freed once it is handed over, and a new load's
      // record made at its address while this thread is still listed:
      // stop_texture_loader must find that load's thread, not this one.
      m_job_identity = nullptr;
    }
    wake_rendering_thread();
    // The record may outlive the thread in the queue; an outcome nobody
    // took is released with the record there.
    m_job.reset();
  }
  // Under the lock, so that end_texture_loader_threads does not miss it.
  {
    std::lock_guard<std::mutex> lock(g_loader_state->mutex);
    m_ended.store(true);
  }
  g_loader_state->load_ended.notify_all();
}

void CTextureLoaderThread::request_stop() {
  OpenThreads::ScopedLock<OpenThreads::Mutex> lock(m_mutex);
  m_stop = true;
}

// ---------------------------------------------------------------------------
// Starting and stopping
// ---------------------------------------------------------------------------

LoaderThreadList::iterator find_loader_thread(LoaderThreadList::iterator begin, LoaderThreadList::iterator end,
                                              const TextureLoad* load) {
  for (; begin != end; ++begin)
    if ((*begin)->job() == load) return begin;
  return end;
}

void start_texture_loader(std::shared_ptr<TextureLoad> load) {
  if (!load) return;
  platform::init_threads();

  // Ended threads are joined and freed here; joining one that has ended
  // returns at once.
  std::vector<CTextureLoaderThread*> ended;
  {
    std::lock_guard<std::mutex> lock(g_loader_state->mutex);
    LoaderThreadList& threads = g_loader_state->threads;
    for (auto it = threads.begin(); it != threads.end();) {
      if ((*it)->has_ended()) {
        ended.push_back(*it);
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (CTextureLoaderThread* thread : ended) {
    thread->join();
    delete thread;
  }

  auto* thread = new CTextureLoaderThread(load);
  {
    std::lock_guard<std::mutex> lock(g_loader_state->mutex);
    g_loader_state->threads.push_back(thread);
    ++g_loader_state->running;
  }
  if (thread->start() != 0) {
    log_line() << "Texture loader: could not start a thread for " << load->src << "; the texture shows no image.";
    {
      std::lock_guard<std::mutex> lock(g_loader_state->mutex);
      g_loader_state->threads.remove(thread);
    }
    delete thread;
    load->source_size = {};
    safe_release(load->device);
    end_load(load);
  }
}

void stop_texture_loader(const TextureLoad* load) {
  if (!load) return;
  CTextureLoaderThread* thread = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_loader_state->mutex);
    LoaderThreadList& threads = g_loader_state->threads;
    auto it = find_loader_thread(threads.begin(), threads.end(), load);
    if (it != threads.end()) thread = *it;
  }
  // Only the loader itself stops its load, so the thread object (freed only
  // once it has ended) is still there.
  if (thread) thread->request_stop();
}

// ---------------------------------------------------------------------------
// Delivery
// ---------------------------------------------------------------------------

void set_texture_load_wake(TextureLoadWake wake) { g_texture_load_wake.store(wake); }

size_t deliver_texture_loads() {
  static bool delivering = false;
  if (delivering) return 0;
  delivering = true;
  std::deque<Delivery> pending;
  {
    std::lock_guard<std::mutex> lock(g_loader_state->mutex);
    pending.swap(g_loader_state->deliveries);
  }
  for (Delivery& delivery : pending) {
    TextureLoad& load = *delivery.load;
    // Read afresh for every entry: a consumer's reaction may have destroyed
    // a texture whose entry comes later.
    CTexture* texture = load.anchor ? load.anchor->texture : nullptr;
    if (!texture) {
      safe_release(load.surface);
      safe_release(load.cube);
      mesh_budget::release(&load);
      continue;
    }
    if (delivery.kind == Delivery::Kind::kOutcome && !load.taken) texture->take_load_outcome(load);
    if (load.tell_consumers) texture->finished();
  }
  delivering = false;
  return pending.size();
}

void wait_for_texture_load(const TextureLoad& load) {
  std::unique_lock<std::mutex> lock(g_loader_state->mutex);
  wait_answering_quit(g_loader_state->load_ended, lock, kWaitingForAPicture, [&] { return load.done.load(); });
}

size_t end_texture_loader_threads(std::chrono::milliseconds grace) {
  LoaderThreadList threads;
  {
    std::unique_lock<std::mutex> lock(g_loader_state->mutex);
    // A thread whose load is over ends in moments once the barrier lets it
    // go; one still fetching or decoding may wait on a server for a long
    // time and is not waited for.
    const auto settled = [] {
      return std::all_of(g_loader_state->threads.begin(), g_loader_state->threads.end(),
                         [](const CTextureLoaderThread* t) { return t->has_ended() || !t->load_over(); });
    };
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // The parked threads are let go, and again each slice for one that
    // arrived since. The barrier stays in service: a later load (a test's)
    // parks as ever.
    do {
      g_texture_loader_barrier->release();
    } while (!g_loader_state->load_ended.wait_for(lock, std::chrono::milliseconds(20), settled) &&
             std::chrono::steady_clock::now() < deadline);
    threads.swap(g_loader_state->threads);
  }
  size_t detached = 0;
  for (CTextureLoaderThread* thread : threads) {
    if (thread->has_ended()) {
      thread->join();
      delete thread;
    } else {
      // Never freed: it still runs, on objects that are never destroyed.
      // Its stop flag is set now, as its load would have set it, since the
      // load will no longer find it in the list.
      thread->request_stop();
      thread->detach();
      {
        std::lock_guard<std::mutex> lock(g_loader_state->mutex);
        g_loader_state->detached.push_back(thread);
      }
      ++detached;
    }
  }
  return detached;
}

void wait_until_no_texture_load_runs() {
  std::unique_lock<std::mutex> lock(g_loader_state->mutex);
  g_loader_state->load_ended.wait(lock, [] { return g_loader_state->running == 0; });
}

uint32_t running_texture_loads() {
  std::lock_guard<std::mutex> lock(g_loader_state->mutex);
  return g_loader_state->running;
}

size_t texture_loader_thread_count() {
  std::lock_guard<std::mutex> lock(g_loader_state->mutex);
  return g_loader_state->threads.size();
}

int texture_loader_threads_at_barrier() { return g_texture_loader_barrier->numThreadsCurrentlyBlocked(); }

uint32_t texture_loads_waiting_for_a_share() {
  std::lock_guard<std::mutex> lock(g_shares->mutex);
  return g_shares->waiting;
}
