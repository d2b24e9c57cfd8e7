// Channel blocks, and the nine channel instances compiled once.
#include "mesh/mesh_channel.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t mapped_bytes(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

bool is_mapped(size_t bytes) { return bytes >= kChannelLargeBlock; }

}  // namespace

void* allocate_channel_block(size_t bytes) {
  if (!is_mapped(bytes)) return std::malloc(bytes);
  size_t size = mapped_bytes(bytes);
  // Map one huge page more than needed and cut the range down to a 2 MiB
  // boundary at both ends, so that every huge page of the block is whole.
  void* mapping = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<uintptr_t>(mapping);
  uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > start) munmap(mapping, aligned - start);
  size_t tail = (start + size + kHugePage) - (aligned + size);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
  // Advice only: without huge pages (switched off, or none free) the
  // block works the same with small ones.
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void free_channel_block(void* block, size_t bytes) {
  if (block == nullptr) return;
  if (is_mapped(bytes)) {
    munmap(block, mapped_bytes(bytes));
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
