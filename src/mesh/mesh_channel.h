// Mesh channels: the typed, growable arrays a mesh keeps its data in.
//
// A channel owns one block of plain elements and names the mesh that owns
// it. Meshes share channels by pointer; only the owner frees a channel and
// only the owner writes through it (the face-normal cache excepted, see
// mesh.h). The interface operations keep a reference count, but meshes do
// not use it.
//
// Sections:
//  1. Element types (index, face record, corner record, material id)
//  2. IMeshChannel and IMeshChannelSetter
//  3. Element traits (type tag, fill at construction)
//  4. TMeshChannel<T>
//  5. ChannelSlot<T>: a mesh's counted pointer to a channel
//  6. The nine instances
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "node/guid.h"
#include "node/geometry/math_types.h"
#include "node/util/long_work.h"
#include "platform/large_block.h"
#include "platform/sanitizers.h"
#include "platform/unknown.h"

class CMesh;

// ---------------------------------------------------------------------------
// 1. Element types
// ---------------------------------------------------------------------------

// Mesh indices are unsigned 32-bit; kNoIndex (-1) means "none".
using MeshIndex = uint32_t;
constexpr MeshIndex kNoIndex = 0xFFFFFFFFu;

// A face: its corners are first_corner ... first_corner + corner_count - 1.
// An empty face is {0, kNoIndex}.
struct FaceRecord {
  uint32_t corner_count;
  MeshIndex first_corner;
};

// A corner: the directed edge from its vertex to the vertex of next_in_face.
struct CornerRecord {
  MeshIndex face;
  MeshIndex next_round_vertex;  // next corner of the same vertex (circular)
  MeshIndex twin;               // the opposite corner of the neighbour face, or kNoIndex
  MeshIndex next_in_face;
  MeshIndex prev_in_face;
};

// The material of a face. Wide enough to hold a material object's address
// (the renderer stores its material pointers here); 0 means none.
using MaterialId = uintptr_t;

static_assert(sizeof(FaceRecord) == 8 && sizeof(CornerRecord) == 20);
static_assert(sizeof(Colour4f) == 16);

// ---------------------------------------------------------------------------
// 2. Interfaces
// ---------------------------------------------------------------------------

namespace interface_key {
constexpr uint32_t IMeshChannel = 123512;
constexpr uint32_t IMeshChannelSetter = 132514;
}  // namespace interface_key

struct IMeshChannel : IUnknown {
  HALVREN_INTERFACE_ID(iid, interface_key::IMeshChannel)

  virtual uint32_t get_count() = 0;
  virtual uint32_t get_layer_count() = 0;
  virtual uint32_t get_type_tag() = 0;
  virtual uint32_t get_element_size() = 0;
  // Copies element `index` into out and returns out. The index is not
  // checked: callers stay below the count.
  virtual void* get_element(uint32_t index, void* out) = 0;
  virtual CMesh* get_owner() = 0;
  virtual void set_owner(CMesh* mesh) = 0;
  virtual void reserve(uint32_t n) = 0;
  virtual void resize(uint32_t n) = 0;

 protected:
  ~IMeshChannel() = default;
};

struct IMeshChannelSetter : IUnknown {
  HALVREN_INTERFACE_ID(iid, interface_key::IMeshChannelSetter)

  // Stores a copy of *value as element `index` (not checked).
  virtual void set_element(uint32_t index, const void* value) = 0;

 protected:
  ~IMeshChannelSetter() = default;
};

// ---------------------------------------------------------------------------
// 3. Element traits
// ---------------------------------------------------------------------------

template <class T>
struct MeshChannelTraits;

// Index channels read -1 wherever nothing was written: at construction and
// in every element that growth adds (a channel made Unfilled, below, only
// in the elements a resize brings into use). Other channels read zero bytes in
// every element that a resize brings into use without a write; their
// blocks are filled only as far as the count has ever reached (see
// TMeshChannel), so a block that is reserved and then written is written
// once.
template <>
struct MeshChannelTraits<MeshIndex> {
  static constexpr uint32_t kTypeTag = 33;
  static constexpr bool kFillNone = true;
};
template <>
struct MeshChannelTraits<FaceRecord> {
  static constexpr uint32_t kTypeTag = 8012312;
  static constexpr bool kFillNone = false;
};
template <>
struct MeshChannelTraits<MaterialId> {
  static constexpr uint32_t kTypeTag = 814522;
  static constexpr bool kFillNone = false;
};
template <>
struct MeshChannelTraits<Vector3> {
  static constexpr uint32_t kTypeTag = 3;
  static constexpr bool kFillNone = false;
};
template <>
struct MeshChannelTraits<float> {
  static constexpr uint32_t kTypeTag = 1;
  static constexpr bool kFillNone = false;
};
template <>
struct MeshChannelTraits<Point2> {
  static constexpr uint32_t kTypeTag = 22;
  static constexpr bool kFillNone = false;
};
template <>
struct MeshChannelTraits<Colour4f> {
  static constexpr uint32_t kTypeTag = 130;
  static constexpr bool kFillNone = false;
};
template <>
struct MeshChannelTraits<Point3> {
  static constexpr uint32_t kTypeTag = 4;
  static constexpr bool kFillNone = false;
};
template <>
struct MeshChannelTraits<CornerRecord> {
  static constexpr uint32_t kTypeTag = 8012314;
  static constexpr bool kFillNone = false;
};

// ---------------------------------------------------------------------------
// 4. TMeshChannel<T>
// ---------------------------------------------------------------------------

// Channel blocks. A mesh of a million faces holds blocks of tens of
// megabytes that a build writes once from end to end, and most of a fresh
// build's time goes to the kernel handing out the pages behind them one by
// one. Blocks of kChannelLargeBlock bytes and more (and those a little
// below it, mesh_channel.cpp) are therefore mapped on
// their own, 2 MiB-aligned and advised for huge pages (one fault per 2 MiB
// instead of per 4 KiB, and fewer TLB misses in the walks around
// vertices); blocks from kChannelMappedBlock up are mapped on their own
// with small pages, smaller ones come from malloc. Freed mapped blocks are
// kept, up to 128 MiB, for the next build to take with their pages in
// place (mesh_channel.cpp). A null result means no memory.
//
// Under AddressSanitizer (HALVREN_ADDRESS_SANITIZER, platform/sanitizers.h)
// every block comes from malloc instead: mapped blocks have no redzones,
// and a kept block handed to another mesh would hide a read through a
// stale pointer, so the largest meshes (the ones hostile documents make)
// would be the ones the sanitizer builds and the fuzzers cannot see into.
constexpr size_t kChannelLargeBlock = platform::kHugePageBlock;
constexpr size_t kChannelMappedBlock = size_t{256} << 10;
void* allocate_channel_block(size_t bytes);
void free_channel_block(void* block, size_t bytes);

// A standard allocator over channel blocks, for the large working arrays
// of modifiers (per corner or per face of the input), which a first apply
// writes from end to end as a build writes its channels.
template <class T>
using ChannelBlockAllocator = platform::BlockAllocator<T, allocate_channel_block, free_channel_block>;

template <class T>
class TMeshChannel final : public IMeshChannel, public IMeshChannelSetter {
 public:
  using Traits = MeshChannelTraits<T>;

  // Count 0, capacity 0, no data, no owner.
  TMeshChannel() = default;
  // Count 0 and a block of `capacity` elements: -1 in each for indices;
  // other elements are zeroed when a resize first brings them into use.
  TMeshChannel(uint32_t capacity, CMesh* owner) : TMeshChannel(capacity, owner, Unfilled{}) {
    if constexpr (Traits::kFillNone) {
      fill_unset(0, capacity_);
      filled_ = capacity_;
    }
  }
  // The same block left as it comes, for a channel that the mesh code fills
  // as it goes (push_back, append_for_writing) and never reads beyond its
  // count: a build's index channels would otherwise be written twice, -1
  // first and then their values, tens of megabytes each for a mesh of
  // millions of corners. resize still fills what it brings into use, -1
  // for indices, and growth keeps the block as it was (filled only as far
  // as it was written).
  struct Unfilled {};
  TMeshChannel(uint32_t capacity, CMesh* owner, Unfilled) : owner_(owner) {
    if (capacity > 0) {
      data_ = allocate(capacity);
      capacity_ = capacity;
    }
  }
  TMeshChannel(const TMeshChannel&) = delete;
  TMeshChannel& operator=(const TMeshChannel&) = delete;
  ~TMeshChannel() { free_channel_block(data_, block_bytes(capacity_)); }

  // -- IUnknown (both interfaces share these) --
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_QUERY_NOINTERFACE;
    if (riid == IUnknown::iid() || riid == IMeshChannel::iid()) {
      *out = static_cast<IMeshChannel*>(this);
      return 0;
    }
    if (riid == IMeshChannelSetter::iid()) {
      *out = static_cast<IMeshChannelSetter*>(this);
      return 0;
    }
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG Release() override {
    --references_;
    if (references_ > 0) return references_;
    delete this;
    return 0;
  }
  LONG AddRef() override { return ++references_; }

  // -- IMeshChannel --
  uint32_t get_count() override { return count_; }
  uint32_t get_layer_count() override { return 1; }
  uint32_t get_type_tag() override { return Traits::kTypeTag; }
  uint32_t get_element_size() override { return sizeof(T); }
  void* get_element(uint32_t index, void* out) override {
    std::memcpy(out, data_ + index, sizeof(T));
    return out;
  }
  CMesh* get_owner() override { return owner_; }
  void set_owner(CMesh* mesh) override { owner_ = mesh; }

  // Grows the block to exactly n elements when n is above the capacity;
  // never shrinks and never changes the count.
  void reserve(uint32_t n) override {
    if (n > capacity_) reallocate(n);
  }

  // Sets the count. Within the capacity nothing moves, so elements between
  // the old and the new count show whatever the block held (-1 or zero
  // bytes where nothing was ever written). Beyond it the block grows to
  // max(n, capacity + capacity / 3).
  void resize(uint32_t n) override {
    make_room(n);
    if (n > filled_) {
      fill_unset(filled_, n);
      filled_ = n;
    }
    count_ = n;
  }

  // -- IMeshChannelSetter --
  void set_element(uint32_t index, const void* value) override {
    std::memcpy(data_ + index, value, sizeof(T));
  }

  // -- Direct access for the mesh code (unchecked, like the interface) --
  uint32_t count() const { return count_; }
  uint32_t capacity() const { return capacity_; }
  CMesh* owner() const { return owner_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](uint32_t i) { return data_[i]; }
  const T& operator[](uint32_t i) const { return data_[i]; }
  int32_t reference_count() const { return references_; }

  // Appends one element; returns its index. Always inline, as the few
  // instructions of every append should be.
  [[gnu::always_inline]] uint32_t push_back(const T& value) {
    uint32_t index = count_;
    if (count_ >= capacity_) make_room(count_ + 1);
    data_[index] = value;
    count_ = index + 1;
    if (filled_ < count_) filled_ = count_;
    return index;
  }

  // Grows the count by n (growing the block as resize does) and copies
  // value into each of the n new elements.
  void append_fill(uint32_t n, const T* value) {
    T* first = append_for_writing(n);
    in_slices(0, n, [&](uint32_t from, uint32_t to) { std::fill(first + from, first + to, *value); });
  }

  // Grows the count by n (growing the block as resize does) without
  // touching the new elements, and returns the first of them: the caller
  // writes every one before anything reads them. For bulk writers, whose
  // elements would otherwise be filled and then overwritten.
  [[gnu::always_inline]] T* append_for_writing(uint32_t n) {
    uint32_t first = count_;
    make_room(uint64_t{first} + n);
    count_ = first + n;
    if (filled_ < count_) filled_ = count_;
    return data_ + first;
  }

  // The count becomes 0; the capacity and the block stay.
  void clear() { count_ = 0; }

 private:
  // size_t arithmetic: a 32-bit count times the element size cannot wrap.
  static size_t block_bytes(uint32_t n) { return static_cast<size_t>(n) * sizeof(T); }
  static T* allocate(uint32_t n) {
    void* block = allocate_channel_block(block_bytes(n));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }

  // Elements first ... last - 1 as "never written": -1 for index channels,
  // zero bytes for the others.
  void fill_unset(uint32_t first, uint32_t last) {
    in_slices(first, last, [this](uint32_t from, uint32_t to) {
      if constexpr (Traits::kFillNone) {
        std::fill(data_ + from, data_ + to, kNoIndex);
      } else {
        std::memset(static_cast<void*>(data_ + from), 0, static_cast<size_t>(to - from) * sizeof(T));
      }
    });
  }

  // Fills and copies of millions of elements go a slice at a time with a
  // checkpoint between slices (node/util/long_work.h): the first touch of
  // fresh memory is slow on a busy machine, and a quit must not wait for
  // a whole channel of a mesh of millions of corners.
  static constexpr uint32_t kSlice = 1u << 20;
  template <class Slice>
  static void in_slices(uint32_t first, uint32_t last, Slice slice) {
    while (last - first > kSlice) {
      slice(first, first + kSlice);
      first += kSlice;
      long_work_checkpoint("filling the channels of a mesh");
    }
    if (last > first) slice(first, last);
  }

  // Room for n elements: beyond the capacity the block grows to
  // max(n, capacity + capacity / 3).
  [[gnu::always_inline]] void make_room(uint64_t n) {
    if (n <= capacity_) return;
    uint64_t grown = uint64_t{capacity_} + capacity_ / 3;
    reallocate(static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(n, grown), UINT32_MAX)));
  }

  // Moves every element that was ever written or filled (not only those in
  // use, so that a later resize within the capacity shows the same
  // elements as before). An index block filled with -1 to its end is
  // filled to the new end; an unfilled one stays unfilled.
  // Out of line: appends call it once per growth, and their own code stays
  // a few instructions.
  [[gnu::noinline]] void reallocate(uint32_t new_capacity) {
    T* block = allocate(new_capacity);
    in_slices(0, filled_, [&](uint32_t from, uint32_t to) {
      std::memcpy(static_cast<void*>(block + from), data_ + from, block_bytes(to - from));
    });
    const bool filled_to_end = filled_ == capacity_;
    free_channel_block(data_, block_bytes(capacity_));
    data_ = block;
    capacity_ = new_capacity;
    if constexpr (Traits::kFillNone) {
      if (filled_to_end) {
        fill_unset(filled_, new_capacity);
        filled_ = new_capacity;
      }
    }
  }

  // 32 bits, not the 16 of nodes: a chain of modifiers shares the channels
  // it does not change with every mesh down the chain, and a document may
  // chain far more than 32767 of them (a 16-bit count wrapped, and the
  // channel was freed while meshes still held it).
  int32_t references_ = 0;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  // Elements 0 ... filled_ - 1 hold what was written or the "unset" fill;
  // the rest of the block has never been touched. Index channels keep
  // their whole block filled (filled_ == capacity_) unless made Unfilled.
  uint32_t filled_ = 0;
  T* data_ = nullptr;
  CMesh* owner_ = nullptr;
};

// ---------------------------------------------------------------------------
// 5. ChannelSlot<T>
//
// A mesh's pointer to a channel. Every slot that points at a channel holds
// a reference to it, so a channel outlives the owner that shared it out
// until the last mesh pointing at it lets go: a derived mesh never reads a
// freed channel, whatever order meshes are destroyed in. Ownership (who
// writes, who counts the memory) stays with the channel's owner field.
// Reads like a plain pointer; assigning a channel pointer or another slot
// shares that channel.
// ---------------------------------------------------------------------------

template <class T>
class ChannelSlot {
 public:
  ChannelSlot() = default;
  ChannelSlot(const ChannelSlot&) = delete;
  ~ChannelSlot() { reset(nullptr); }
  ChannelSlot& operator=(TMeshChannel<T>* channel) {
    reset(channel);
    return *this;
  }
  ChannelSlot& operator=(const ChannelSlot& other) {
    reset(other.channel_);
    return *this;
  }

  TMeshChannel<T>* get() const { return channel_; }
  operator TMeshChannel<T>*() const { return channel_; }
  TMeshChannel<T>* operator->() const { return channel_; }
  TMeshChannel<T>& operator*() const { return *channel_; }

 private:
  void reset(TMeshChannel<T>* channel) {
    if (channel == channel_) return;
    if (channel != nullptr) channel->AddRef();
    TMeshChannel<T>* old = channel_;
    channel_ = channel;
    if (old != nullptr) old->Release();
  }

  TMeshChannel<T>* channel_ = nullptr;
};

// ---------------------------------------------------------------------------
// 6. The nine instances
// ---------------------------------------------------------------------------

using IndexChannel = TMeshChannel<MeshIndex>;
using FaceChannel = TMeshChannel<FaceRecord>;
using MaterialChannel = TMeshChannel<MaterialId>;
using Vector3Channel = TMeshChannel<Vector3>;
using FloatChannel = TMeshChannel<float>;
using Point2Channel = TMeshChannel<Point2>;
using ColourChannel = TMeshChannel<Colour4f>;
using Point3Channel = TMeshChannel<Point3>;
using CornerChannel = TMeshChannel<CornerRecord>;

extern template class TMeshChannel<MeshIndex>;
extern template class TMeshChannel<FaceRecord>;
extern template class TMeshChannel<MaterialId>;
extern template class TMeshChannel<Vector3>;
extern template class TMeshChannel<float>;
extern template class TMeshChannel<Point2>;
extern template class TMeshChannel<Colour4f>;
extern template class TMeshChannel<Point3>;
extern template class TMeshChannel<CornerRecord>;
