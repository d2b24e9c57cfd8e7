// CDynamicBitSet: a growable set of bits with a kept count of set bits.
//
// Bit i is bit (i mod 32) of word i / 32. The set always holds at least
// bit_count / 32 + 1 words (one more than needed when the bit count is a
// multiple of 32). Every bit at or above the bit count is kept clear, so
// the set count is exact at all times.
//
// Indices are unsigned 32-bit; kNoBit (-1) means "none".
#pragma once

#include <cstdint>

class CDynamicBitSet {
 public:
  static constexpr uint32_t kNoBit = 0xFFFFFFFFu;

  // bits / 32 + 1 words, all clear.
  explicit CDynamicBitSet(uint32_t bits = 0);
  CDynamicBitSet(const CDynamicBitSet& other);
  CDynamicBitSet& operator=(const CDynamicBitSet& other);
  CDynamicBitSet(CDynamicBitSet&& other) noexcept;
  CDynamicBitSet& operator=(CDynamicBitSet&& other) noexcept;
  ~CDynamicBitSet();

  uint32_t bit_count() const { return bit_count_; }
  uint32_t word_count() const { return word_count_; }
  uint32_t set_count() const { return set_count_; }
  const uint32_t* words() const { return words_; }
  // The words for bulk writers (deriving a selection of a million corners
  // bit by bit costs more than the mesh it describes). Whoever writes
  // through them leaves the bits at and beyond the bit count clear and
  // calls recount () when done.
  uint32_t* mutable_words() { return words_; }

  // False for i at or beyond the bit count.
  bool get_bit(uint32_t i) const { return i < bit_count_ && (words_[i >> 5] >> (i & 31)) & 1u; }

  // Sets or clears bit i; returns whether it changed (false when i is not
  // below the bit count).
  bool set_bit(uint32_t i, bool value);
  // The same for every i from first to min(last, bit count - 1).
  void set_range(uint32_t first, uint32_t last, bool value);
  void clear();
  void set_all();

  // The first set (clear) bit at or after i, below the bit count.
  bool find_next_set(uint32_t& i) const;
  bool find_next_clear(uint32_t& i) const;
  // The last set (clear) bit at or before i. An i at or beyond the bit
  // count starts the search at the last bit.
  bool find_previous_set(uint32_t& i) const;
  bool find_previous_clear(uint32_t& i) const;
  uint32_t first_set() const;
  uint32_t last_set() const;

  // Counts the set bits below the bit count, stores and returns the count.
  uint32_t recount();

  // Copies as many words as both sets hold (the rest of this set is
  // cleared); the bit count stays and the set count is recounted.
  void assign(const CDynamicBitSet& other);
  // Word-by-word combinations over the smaller of the two word counts; the
  // remaining words of this set stay as they are. Each returns *this.
  CDynamicBitSet& or_with(const CDynamicBitSet& other);
  CDynamicBitSet& and_with(const CDynamicBitSet& other);
  CDynamicBitSet& xor_with(const CDynamicBitSet& other);
  CDynamicBitSet& and_not(const CDynamicBitSet& other);

  // Changes the bit count. Bits below both the old and the new count are
  // kept when the words fit, or when they must grow and keep is set;
  // growing without keep clears everything. Bits at and beyond the new
  // count are always cleared.
  void resize(uint32_t bits, bool keep);

 private:
  static uint32_t words_for(uint32_t bits) { return bits / 32 + 1; }
  // Clears every bit at or beyond the bit count.
  void clear_tail();

  uint32_t bit_count_ = 0;
  uint32_t word_count_ = 0;
  uint32_t* words_ = nullptr;
  uint32_t set_count_ = 0;
};
