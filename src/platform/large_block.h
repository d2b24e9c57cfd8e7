// Blocks of memory for large arrays that are written once from end to end
// (mesh channels, the device's copies of vertex and index buffers).
//
// Most of the time a fresh large array costs goes to the kernel handing
// out and clearing its pages one fault at a time. A block of
// kHugePageBlock bytes or more is therefore mapped on its own, aligned to
// 2 MiB and advised for huge pages: one fault per 2 MiB instead of per
// 4 KiB. A fresh mapping reads as zero bytes without any pass over it.
#pragma once

#include <cstddef>
#include <new>

namespace platform {

constexpr size_t kHugePageBytes = size_t{2} << 20;
// Blocks from this size up are mapped with huge pages.
constexpr size_t kHugePageBlock = size_t{4} << 20;

// A fresh mapping of `bytes` rounded up to whole huge pages, 2 MiB-aligned
// and advised for huge pages (advice only: without them it works the same
// with small pages); zero bytes throughout. Null when there is no memory.
// Free it with munmap of huge_page_bytes(bytes).
void* map_huge_page_block(size_t bytes);
size_t huge_page_bytes(size_t bytes);

// A zero-filled block of `bytes` bytes: a huge-page mapping for large
// blocks (kHugePageBlock and up), calloc for the rest. Under
// AddressSanitizer, whose redzones a mapping would not have, large blocks
// come from aligned_alloc instead; they start on a page boundary either
// way. Null when there is no memory. Free it with free_zeroed_block and
// the same size.
void* allocate_zeroed_block(size_t bytes);
void free_zeroed_block(void* block, size_t bytes);

// A standard allocator over a pair of block functions (null: no memory).
template <class T, void* (*Allocate)(size_t), void (*Free)(void*, size_t)>
struct BlockAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = BlockAllocator<U, Allocate, Free>;
  };
  BlockAllocator() = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U, Allocate, Free>&) {}
  T* allocate(size_t n) {
    void* block = Allocate(n * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t n) { Free(block, n * sizeof(T)); }
  template <class U>
  bool operator==(const BlockAllocator<U, Allocate, Free>&) const {
    return true;
  }
};

// For large working arrays that live through one computation: huge pages,
// handed back when freed.
template <class T>
using LargeBlockAllocator = BlockAllocator<T, allocate_zeroed_block, free_zeroed_block>;

}  // namespace platform
