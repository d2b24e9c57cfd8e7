// Channel blocks, and the nine channel instances compiled once.
#include "mesh/mesh_channel.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "platform/large_block.h"

namespace {

constexpr size_t kPage = size_t{4} << 10;

// Whether a block is mapped on huge pages: from kChannelLargeBlock up, and
// from one huge page up where rounding up to whole huge pages adds at most
// an eighth. The per-vertex and per-face index channels of a mesh of a
// million faces (4,000,000 bytes or a little more) are of that size; on
// small pages each would take a thousand faults, which cost far more than
// their writes on a virtual machine.
bool takes_huge_pages(size_t bytes) {
  if (bytes >= kChannelLargeBlock) return true;
  return bytes >= platform::kHugePageBytes && platform::huge_page_bytes(bytes) - bytes <= bytes / 8;
}

// Large blocks are whole huge pages, as map_huge_page_block maps them; the
// middle ones whole small pages.
size_t mapped_bytes(size_t bytes) {
  if (takes_huge_pages(bytes)) return platform::huge_page_bytes(bytes);
  return (bytes + kPage - 1) & ~(kPage - 1);
}

#ifdef HALVREN_ADDRESS_SANITIZER
constexpr bool kMallocOnly = true;
#else
constexpr bool kMallocOnly = false;
#endif

bool is_mapped(size_t bytes) { return !kMallocOnly && bytes >= kChannelMappedBlock; }

// Freed mapped blocks kept for the next build. Most of a fresh build's time
// on a large mesh goes to the kernel faulting in and clearing the pages of
// its new blocks; a chain that is built again (a modifier added or
// replaced, a document reopened) asks for blocks of the sizes it just
// freed, and a kept block comes with its pages in place. The kept bytes
// are capped (kKeptLimit, beside the uncharged overhead that mesh_budget.h
// allows for); past the cap the oldest kept block is unmapped. Channels
// never rely on a block's first contents: what they read unwritten they
// fill themselves.
constexpr size_t kKeptLimit = size_t{128} << 20;
constexpr size_t kKeptSlots = 64;

struct KeptBlocks {
  std::mutex lock;
  void* block[kKeptSlots] = {};
  size_t size[kKeptSlots] = {};
  uint64_t age[kKeptSlots] = {};
  uint64_t clock = 0;
  size_t total = 0;
};

KeptBlocks& kept_blocks() {
  // Never destroyed: blocks are freed by channels of static meshes too.
  static KeptBlocks* kept = new KeptBlocks;
  return *kept;
}

// The smallest kept block of size to twice size bytes, its tail beyond size
// unmapped (sizes are whole pages); null when none is kept.
void* take_kept_block(size_t size) {
  KeptBlocks& kept = kept_blocks();
  std::lock_guard<std::mutex> hold(kept.lock);
  size_t best = kKeptSlots;
  for (size_t i = 0; i < kKeptSlots; ++i) {
    const bool fits = kept.block[i] && kept.size[i] >= size && kept.size[i] <= 2 * size;
    if (fits && (best == kKeptSlots || kept.size[i] < kept.size[best])) best = i;
  }
  if (best == kKeptSlots) return nullptr;
  void* block = kept.block[best];
  if (kept.size[best] > size) munmap(static_cast<char*>(block) + size, kept.size[best] - size);
  kept.total -= kept.size[best];
  kept.block[best] = nullptr;
  kept.size[best] = 0;
  return block;
}

void keep_block(void* block, size_t size) {
  KeptBlocks& kept = kept_blocks();
  std::lock_guard<std::mutex> hold(kept.lock);
  if (size > kKeptLimit) {
    munmap(block, size);
    return;
  }
  // Room first: the oldest kept blocks go until this one fits the cap and
  // has a slot.
  for (;;) {
    size_t free_slot = kKeptSlots, oldest = kKeptSlots;
    for (size_t i = 0; i < kKeptSlots; ++i) {
      if (!kept.block[i]) {
        free_slot = i;
      } else if (oldest == kKeptSlots || kept.age[i] < kept.age[oldest]) {
        oldest = i;
      }
    }
    if (free_slot != kKeptSlots && kept.total + size <= kKeptLimit) {
      kept.block[free_slot] = block;
      kept.size[free_slot] = size;
      kept.age[free_slot] = ++kept.clock;
      kept.total += size;
      return;
    }
    munmap(kept.block[oldest], kept.size[oldest]);
    kept.total -= kept.size[oldest];
    kept.block[oldest] = nullptr;
    kept.size[oldest] = 0;
  }
}

}  // namespace

void* allocate_channel_block(size_t bytes) {
  if (!is_mapped(bytes)) return std::malloc(bytes);
  size_t size = mapped_bytes(bytes);
  if (void* kept = take_kept_block(size)) return kept;
  if (!takes_huge_pages(bytes)) {
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mapping == MAP_FAILED ? nullptr : mapping;
  }
  return platform::map_huge_page_block(bytes);
}

void free_channel_block(void* block, size_t bytes) {
  if (block == nullptr) return;
  if (is_mapped(bytes)) {
    keep_block(block, mapped_bytes(bytes));
  } else {
    std::free(block);
  }
}

template class TMeshChannel<MeshIndex>;
template class TMeshChannel<FaceRecord>;
template class TMeshChannel<MaterialId>;
template class TMeshChannel<Vector3>;
template class TMeshChannel<float>;
template class TMeshChannel<Point2>;
template class TMeshChannel<Colour4f>;
template class TMeshChannel<Point3>;
template class TMeshChannel<CornerRecord>;
