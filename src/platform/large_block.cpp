#include "platform/large_block.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/sanitizers.h"

namespace platform {

namespace {
#ifdef HALVREN_ADDRESS_SANITIZER
constexpr bool kMallocOnly = true;
#else
constexpr bool kMallocOnly = false;
#endif
}  // namespace

size_t huge_page_bytes(size_t bytes) { return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }

void* map_huge_page_block(size_t bytes) {
  const size_t size = huge_page_bytes(bytes);
  // Map one huge page more than needed and cut the range down to a 2 MiB
  // boundary at both ends, so that every huge page of the block is whole.
  void* mapping = mmap(nullptr, size + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(mapping);
  const uintptr_t aligned = (start + kHugePageBytes - 1) & ~(uintptr_t{kHugePageBytes} - 1);
  if (aligned > start) munmap(mapping, aligned - start);
  const size_t tail = (start + size + kHugePageBytes) - (aligned + size);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void* allocate_zeroed_block(size_t bytes) {
  if (bytes >= kHugePageBlock) {
    if (!kMallocOnly) return map_huge_page_block(bytes);
    // Page-aligned as a mapping would be, and seen by the sanitizer.
    constexpr size_t kPage = 4096;
    void* block = std::aligned_alloc(kPage, (bytes + kPage - 1) & ~(kPage - 1));
    if (block) std::memset(block, 0, bytes);
    return block;
  }
  return std::calloc(bytes == 0 ? 1 : bytes, 1);
}

void free_zeroed_block(void* block, size_t bytes) {
  if (!block) return;
  if (!kMallocOnly && bytes >= kHugePageBlock) {
    munmap(block, huge_page_bytes(bytes));
  } else {
    std::free(block);
  }
}

}  // namespace platform
