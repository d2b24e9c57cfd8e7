/*
 * Keeps an array of 32-bit words from calloc or malloc beside a running count of set bits, and
 * keeps that count exact. Single-bit and range writes adjust the count by the bits they really
 * change. Whole-set writes end with clear_tail and recount. The searches go a word at a time,
 * masking off bits outside the span asked for. The move operations pass ownership of the words,
 * and copy assignment builds a full copy before it lets go of the old words.
 */
#include "mesh/dynamic_bit_set.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {
// The bits 0 ... n - 1 of a word (n from 0 to 32).
uint32_t low_bits(uint32_t n) { return n >= 32 ? ~0u : (1u << n) - 1u; }

// Words from calloc: a large set (a bit per corner of a big mesh) comes as
// fresh zero pages, touched only where bits are set, instead of being
// cleared word by word; most of a build's sets stay clear.
uint32_t* allocate_words(uint32_t n, bool zeroed) {
  // calloc is used when the words must start clear; malloc is used when every word is about to be
  // overwritten, as in the copy constructor.
  void* words = zeroed ? std::calloc(n, sizeof(uint32_t)) : std::malloc(size_t{n} * sizeof(uint32_t));
  // A failed allocation throws, so a constructed set never holds a null word pointer; only a
  // moved-from set does.
  if (words == nullptr) throw std::bad_alloc();
  return static_cast<uint32_t*>(words);
}
}  // namespace

CDynamicBitSet::CDynamicBitSet(uint32_t bits)
    : bit_count_(bits), word_count_(words_for(bits)), words_(allocate_words(word_count_, true)) {}

CDynamicBitSet::CDynamicBitSet(const CDynamicBitSet& other)
    : bit_count_(other.bit_count_),
      word_count_(other.word_count_),
      words_(allocate_words(other.word_count_, false)),
      set_count_(other.set_count_) {
  // word_count_ is already the other set's count, so the copy fills the unzeroed buffer exactly.
  std::memcpy(words_, other.words_, sizeof(uint32_t) * word_count_);
}

CDynamicBitSet& CDynamicBitSet::operator=(const CDynamicBitSet& other) {
  if (this != &other) {
    // The copy is made first, so a throwing allocation leaves this set as it was; the move then
    // frees the old words and takes the copy's.
    CDynamicBitSet copy(other);
    *this = std::move(copy);
  }
  return *this;
}

CDynamicBitSet::CDynamicBitSet(CDynamicBitSet&& other) noexcept
    : bit_count_(other.bit_count_),
      word_count_(other.word_count_),
      words_(std::exchange(other.words_, nullptr)),
      set_count_(other.set_count_) {
  // The source is left with no words and zero counts, so get_bit on it is false for every index
  // and its destructor frees null.
  other.bit_count_ = 0;
  other.word_count_ = 0;
  other.set_count_ = 0;
}

CDynamicBitSet& CDynamicBitSet::operator=(CDynamicBitSet&& other) noexcept {
  if (this != &other) {
    std::free(words_);
    bit_count_ = std::exchange(other.bit_count_, 0);
    word_count_ = std::exchange(other.word_count_, 0);
    words_ = std::exchange(other.words_, nullptr);
    set_count_ = std::exchange(other.set_count_, 0);
  }
  return *this;
}

CDynamicBitSet::~CDynamicBitSet() { std::free(words_); }

bool CDynamicBitSet::set_bit(uint32_t i, bool value) {
  if (i >= bit_count_) return false;
  // Bit i lives in word i / 32 at position i mod 32, so i = 37 gives word 1 with mask 1 << 5.
  uint32_t& word = words_[i >> 5];
  uint32_t mask = 1u << (i & 31);
  bool was = (word & mask) != 0;
  // Writing the value a bit already has leaves set_count_ untouched, so repeated sets keep the
  // count exact.
  if (was == value) return false;
  if (value) {
    word |= mask;
    ++set_count_;
  } else {
    word &= ~mask;
    --set_count_;
  }
  return true;
}

void CDynamicBitSet::set_range(uint32_t first, uint32_t last, bool value) {
  // An empty set has no last bit (bit_count_ - 1 would wrap), so it returns before the clamp; a
  // range past the end is then cut to the real bits.
  if (bit_count_ == 0 || first >= bit_count_) return;
  last = std::min(last, bit_count_ - 1);
  if (first > last) return;
  uint32_t first_word = first >> 5, last_word = last >> 5;
  for (uint32_t w = first_word; w <= last_word; ++w) {
    uint32_t mask = ~0u;
    // Only the end words are partial. For first = 3 and last = 40, word 0 takes bits 3 to 31 and
    // word 1 takes low_bits(9), bits 32 to 40.
    if (w == first_word) mask &= ~low_bits(first & 31);
    if (w == last_word) mask &= low_bits((last & 31) + 1);
    // before counts the range's bits already set, so setting adds only the new ones and clearing
    // subtracts only the ones that were set.
    uint32_t before = std::popcount(words_[w] & mask);
    if (value) {
      words_[w] |= mask;
      set_count_ += std::popcount(mask) - before;
    } else {
      words_[w] &= ~mask;
      set_count_ -= before;
    }
  }
}

void CDynamicBitSet::clear() {
  std::memset(words_, 0, sizeof(uint32_t) * word_count_);
  set_count_ = 0;
}

void CDynamicBitSet::set_all() {
  // For 40 bits the words become ~0 and 0xFF. For 64 bits there are two full words and a third
  // word of 0, since words_for adds a word.
  uint32_t full = bit_count_ / 32;
  for (uint32_t w = 0; w < word_count_; ++w)
    words_[w] = w < full ? ~0u : w == full ? low_bits(bit_count_ & 31) : 0u;
  set_count_ = bit_count_;
}

bool CDynamicBitSet::find_next_set(uint32_t& i) const {
  if (i >= bit_count_) return false;
  uint32_t last_word = (bit_count_ - 1) >> 5;
  uint32_t w = i >> 5;
  // Bits below i in its own word are masked off, so the search starts at i itself.
  uint32_t word = words_[w] & ~low_bits(i & 31);
  for (;;) {
    if (w == last_word) word &= low_bits(((bit_count_ - 1) & 31) + 1);
    if (word != 0) {
      i = (w << 5) + static_cast<uint32_t>(std::countr_zero(word));
      return true;
    }
    if (++w > last_word) return false;
    word = words_[w];
  }
}

bool CDynamicBitSet::find_next_clear(uint32_t& i) const {
  if (i >= bit_count_) return false;
  uint32_t last_word = (bit_count_ - 1) >> 5;
  uint32_t w = i >> 5;
  // Inverting would turn the clear tail beyond the bit count into ones. The last-word mask below
  // drops them: with 40 bits all set, word 1 is cut to low_bits(8) and the search fails instead of
  // answering 40.
  uint32_t word = ~words_[w] & ~low_bits(i & 31);
  for (;;) {
    if (w == last_word) word &= low_bits(((bit_count_ - 1) & 31) + 1);
    if (word != 0) {
      i = (w << 5) + static_cast<uint32_t>(std::countr_zero(word));
      return true;
    }
    if (++w > last_word) return false;
    word = ~words_[w];
  }
}

bool CDynamicBitSet::find_previous_set(uint32_t& i) const {
  if (bit_count_ == 0) return false;
  // An i past the end is pulled back to the last bit. The first word keeps only bits 0 to start
  // mod 32.
  uint32_t start = std::min(i, bit_count_ - 1);
  uint32_t w = start >> 5;
  uint32_t word = words_[w] & low_bits((start & 31) + 1);
  for (;;) {
    if (word != 0) {
      // The highest set bit is 31 minus the leading zeros: a word of 0x10 has 27, giving bit 4 of
      // word w.
      i = (w << 5) + 31 - static_cast<uint32_t>(std::countl_zero(word));
      return true;
    }
    if (w == 0) return false;
    word = words_[--w];
  }
}

bool CDynamicBitSet::find_previous_clear(uint32_t& i) const {
  if (bit_count_ == 0) return false;
  uint32_t start = std::min(i, bit_count_ - 1);
  uint32_t w = start >> 5;
  uint32_t word = ~words_[w] & low_bits((start & 31) + 1);
  for (;;) {
    if (word != 0) {
      i = (w << 5) + 31 - static_cast<uint32_t>(std::countl_zero(word));
      return true;
    }
    if (w == 0) return false;
    word = ~words_[--w];
  }
}

uint32_t CDynamicBitSet::first_set() const {
  if (set_count_ == 0) return kNoBit;
  uint32_t i = 0;
  return find_next_set(i) ? i : kNoBit;
}

uint32_t CDynamicBitSet::last_set() const {
  if (set_count_ == 0) return kNoBit;
  // set_count_ is non-zero here, so bit_count_ is at least 1 and the subtraction cannot wrap.
  uint32_t i = bit_count_ - 1;
  return find_previous_set(i) ? i : kNoBit;
}

uint32_t CDynamicBitSet::recount() {
  uint32_t full = bit_count_ / 32;
  uint32_t n = 0;
  for (uint32_t w = 0; w < full; ++w) n += std::popcount(words_[w]);
  // The partial word counts only bits below the count, so with 40 bits word 1 counts its low 8
  // bits. The check skips the read when there are no words, as after a move.
  if (full < word_count_) n += std::popcount(words_[full] & low_bits(bit_count_ & 31));
  set_count_ = n;
  return n;
}

void CDynamicBitSet::clear_tail() {
  uint32_t full = bit_count_ / 32;
  // With 40 bits in 3 words, word 1 keeps bits 0 to 7 and word 2 is zeroed, so a later grow never
  // brings back bits beyond the count.
  if (full < word_count_) words_[full] &= low_bits(bit_count_ & 31);
  for (uint32_t w = full + 1; w < word_count_; ++w) words_[w] = 0;
}

void CDynamicBitSet::assign(const CDynamicBitSet& other) {
  if (this == &other) return;
  uint32_t n = std::min(word_count_, other.word_count_);
  std::memcpy(words_, other.words_, sizeof(uint32_t) * n);
  // A shorter other set leaves this set's upper words zero rather than keeping old bits.
  std::memset(words_ + n, 0, sizeof(uint32_t) * (word_count_ - n));
  // The other set's count covers its own bit count, not this one's.
  clear_tail();
  recount();
}

CDynamicBitSet& CDynamicBitSet::or_with(const CDynamicBitSet& other) {
  uint32_t n = std::min(word_count_, other.word_count_);
  // OR and XOR can carry bits of a longer other set past this set's bit count, so they clear the
  // tail. AND and AND-NOT cannot turn a clear bit on and skip that step.
  for (uint32_t w = 0; w < n; ++w) words_[w] |= other.words_[w];
  clear_tail();
  recount();
  return *this;
}

CDynamicBitSet& CDynamicBitSet::and_with(const CDynamicBitSet& other) {
  uint32_t n = std::min(word_count_, other.word_count_);
  for (uint32_t w = 0; w < n; ++w) words_[w] &= other.words_[w];
  recount();
  return *this;
}

CDynamicBitSet& CDynamicBitSet::xor_with(const CDynamicBitSet& other) {
  uint32_t n = std::min(word_count_, other.word_count_);
  for (uint32_t w = 0; w < n; ++w) words_[w] ^= other.words_[w];
  clear_tail();
  recount();
  return *this;
}

CDynamicBitSet& CDynamicBitSet::and_not(const CDynamicBitSet& other) {
  uint32_t n = std::min(word_count_, other.word_count_);
  for (uint32_t w = 0; w < n; ++w) words_[w] &= ~other.words_[w];
  recount();
  return *this;
}

void CDynamicBitSet::resize(uint32_t bits, bool keep) {
  uint32_t needed = words_for(bits);
  // Words are reallocated only to grow. A shrink, or a grow within the present words, keeps the
  // array and moves only bit_count_.
  if (needed > word_count_) {
    uint32_t* grown = allocate_words(needed, true);
    // The new words come zeroed from calloc, so without keep the grown set starts all clear.
    if (keep) std::memcpy(grown, words_, sizeof(uint32_t) * word_count_);
    std::free(words_);
    words_ = grown;
    word_count_ = needed;
    if (!keep) set_count_ = 0;
  }
  // Within the words nothing is cleared below the new count (callers rely
  // on kept bits); what lies beyond it must not come back on a later grow.
  bit_count_ = bits;
  // Shrinking from 40 to 10 bits masks word 0 to low_bits(10) and zeroes word 1; the recount then
  // drops the cut bits from set_count_.
  clear_tail();
  recount();
}
