/*
 * Tests CDynamicBitSet, a set of a chosen bit count kept in 32-bit words, against hand-counted
 * cases and a plain std::vector<bool> scan. Each test builds small sets, often with with_bits, and
 * checks the kept set_count against recount, as well as range writes, resizing, assignment and the
 * word-wise combinations. It also checks the four find_* searches, which take a start index by
 * reference and return whether a bit was found. Sizes such as 33, 40 and 70 put bits on both sides
 * of a word boundary and leave unused bits in the last word.
 */
#include "mesh/dynamic_bit_set.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint32_t kNone = CDynamicBitSet::kNoBit;

// Builds a set of the given size and turns on each listed bit through set_bit, so the kept count
// grows once for each bit that changes.
CDynamicBitSet with_bits(uint32_t size, std::initializer_list<uint32_t> bits) {
  CDynamicBitSet set(size);
  for (uint32_t b : bits) set.set_bit(b, true);
  return set;
}

// Here 32 bits take two words and set_all fills only the first; for 40 bits the second word holds
// just the low 8 bits, 0xFF, so 32 + 8 = 40 bits are counted.
TEST(DynamicBitSet, WordCountAndSetAll) {
  CDynamicBitSet set(32);
  EXPECT_EQ(set.word_count(), 2u);
  set.set_all();
  EXPECT_EQ(set.words()[0], 0xFFFFFFFFu);
  EXPECT_EQ(set.words()[1], 0u);
  EXPECT_EQ(set.set_count(), 32u);

  CDynamicBitSet partial(40);
  partial.set_all();
  EXPECT_EQ(partial.words()[1], 0xFFu);
  EXPECT_EQ(partial.recount(), 40u);
}

TEST(DynamicBitSet, SetBitReportsChangeAndKeepsCount) {
  CDynamicBitSet set(10);
  // set_bit returns true only when the bit changes, so setting 5 twice counts it once. Index 10,
  // one past the last of 0..9, and kNone are refused with false.
  EXPECT_TRUE(set.set_bit(5, true));
  EXPECT_EQ(set.set_count(), 1u);
  EXPECT_FALSE(set.set_bit(5, true));
  EXPECT_EQ(set.set_count(), 1u);
  EXPECT_FALSE(set.set_bit(10, true));
  EXPECT_FALSE(set.set_bit(kNone, true));
  EXPECT_TRUE(set.set_bit(5, false));
  EXPECT_EQ(set.set_count(), 0u);
}

TEST(DynamicBitSet, FirstAndLast) {
  CDynamicBitSet empty(70);
  EXPECT_EQ(empty.first_set(), kNone);
  EXPECT_EQ(empty.last_set(), kNone);
  auto only0 = with_bits(70, {0});
  EXPECT_EQ(only0.last_set(), 0u);
  // In 70 bits, bit 33 lies in the second word and bit 69 in the third, partial one.
  auto two = with_bits(70, {33, 69});
  EXPECT_EQ(two.first_set(), 33u);
  EXPECT_EQ(two.last_set(), 69u);
}

// Searches from every start around the word boundaries 31/32/33 and in the
// last partial word of a 70-bit set, against a plain scan.
TEST(DynamicBitSet, SearchesAgreeWithScanAtWordBoundaries) {
  const uint32_t size = 70;
  std::vector<std::vector<uint32_t>> patterns = {{}, {31}, {32}, {33}, {31, 32, 33}, {0, 69}, {64}, {63, 65}};
  for (const auto& pattern : patterns) {
    CDynamicBitSet set(size);
    std::vector<bool> plain(size, false);
    for (uint32_t b : pattern) {
      set.set_bit(b, true);
      plain[b] = true;
    }
    for (uint32_t start = 0; start < size; ++start) {
      // Reference scan over plain: forward runs from start up to size-1, backward from start down
      // to 0, and kNone means no match.
      auto scan = [&](bool value, bool forward) {
        if (forward) {
          for (uint32_t i = start; i < size; ++i)
            if (plain[i] == value) return i;
        } else {
          // i-- > 0 tests before decrementing, so the loop visits start, ..., 0 and stops without
          // wrapping the unsigned index; from start 0 it checks only index 0.
          for (uint32_t i = start + 1; i-- > 0;)
            if (plain[i] == value) return i;
        }
        return kNone;
      };
      // Each search moves i to the bit it finds and returns true; on false the result is compared
      // as kNone.
      uint32_t i = start;
      EXPECT_EQ(set.find_next_set(i) ? i : kNone, scan(true, true)) << "next set from " << start;
      i = start;
      EXPECT_EQ(set.find_next_clear(i) ? i : kNone, scan(false, true)) << "next clear from " << start;
      i = start;
      EXPECT_EQ(set.find_previous_set(i) ? i : kNone, scan(true, false)) << "previous set from " << start;
      i = start;
      EXPECT_EQ(set.find_previous_clear(i) ? i : kNone, scan(false, false))
          << "previous clear from " << start;
    }
  }
}

TEST(DynamicBitSet, SearchesStopAtTheBitCount) {
  // All 33 bits set: no clear bit exists below the count, although the
  // last word has 31 unused bits.
  CDynamicBitSet set(33);
  set.set_all();
  uint32_t i = 0;
  EXPECT_FALSE(set.find_next_clear(i));
  i = 32;
  EXPECT_FALSE(set.find_previous_clear(i));
  // Index 33 equals the bit count, so a forward search has nothing left to look at.
  i = 33;
  EXPECT_FALSE(set.find_next_set(i));
  // A start past the end searches back from the last bit.
  i = 1000;
  ASSERT_TRUE(set.find_previous_set(i));
  EXPECT_EQ(i, 32u);
  // A zero-size set has no bits, so even a search from 0 finds nothing.
  CDynamicBitSet empty(0);
  i = 0;
  EXPECT_FALSE(empty.find_previous_set(i));
  EXPECT_FALSE(empty.find_previous_clear(i));
}

TEST(DynamicBitSet, SetRange) {
  struct Case {
    uint32_t first, last;
    uint32_t expected_count;
  } cases[] = {{0, 69, 70}, {31, 33, 3}, {5, 5, 1}, {60, 1000, 10}, {70, 80, 0}, {40, 39, 0}};
  for (const Case& c : cases) {
    CDynamicBitSet set(70);
    set.set_range(c.first, c.last, true);
    EXPECT_EQ(set.set_count(), c.expected_count) << c.first << ".." << c.last;
    EXPECT_EQ(set.recount(), c.expected_count);
    set.set_range(c.first, c.last, false);
    EXPECT_EQ(set.set_count(), 0u);
  }
  // Bits 31 and 34 are already on, so setting 30..35 adds four and the count reads 6, not 8.
  auto set = with_bits(70, {31, 34});
  set.set_range(30, 35, true);
  EXPECT_EQ(set.set_count(), 6u);
}

TEST(DynamicBitSet, ResizeKeepsOrClears) {
  // Growing with keep true keeps bits 3 and 9 and leaves the new bits 10..39 clear; with keep
  // false every bit is cleared.
  auto set = with_bits(10, {3, 9});
  set.resize(40, true);
  EXPECT_EQ(set.bit_count(), 40u);
  EXPECT_TRUE(set.get_bit(3));
  EXPECT_TRUE(set.get_bit(9));
  EXPECT_EQ(set.set_count(), 2u);
  uint32_t i = 10;
  EXPECT_FALSE(set.find_next_set(i));

  auto cleared = with_bits(10, {3, 9});
  cleared.resize(40, false);
  EXPECT_EQ(cleared.set_count(), 0u);
  EXPECT_EQ(cleared.first_set(), kNone);
}

TEST(DynamicBitSet, ShrinkDropsBitsBeyondTheNewCount) {
  // Within the same words: the count must not include the dropped bits and
  // growing again must not bring them back.
  auto set = with_bits(30, {2, 20, 29});
  set.resize(10, true);
  EXPECT_EQ(set.set_count(), 1u);
  EXPECT_EQ(set.last_set(), 2u);
  set.resize(30, true);
  EXPECT_FALSE(set.get_bit(20));
  EXPECT_FALSE(set.get_bit(29));
  EXPECT_EQ(set.set_count(), 1u);

  // Bits below the new count stay, with or without keep, when words fit.
  auto kept = with_bits(64, {1, 40});
  kept.resize(35, false);
  EXPECT_TRUE(kept.get_bit(1));
  EXPECT_EQ(kept.set_count(), 1u);
  kept.resize(64, false);
  EXPECT_FALSE(kept.get_bit(40));
}

TEST(DynamicBitSet, AssignRecountsForItsOwnSize) {
  // assign takes the other set's bits only up to this set's own count. The 40-bit set keeps bit 1
  // but not 50 or 99. The 100-bit set loses its bit 90 because the 40-bit source has nothing
  // there.
  auto big = with_bits(100, {1, 50, 99});
  CDynamicBitSet small(40);
  small.assign(big);
  EXPECT_EQ(small.set_count(), 1u);
  EXPECT_TRUE(small.get_bit(1));

  auto source = with_bits(40, {1, 39});
  CDynamicBitSet large(100);
  large.set_bit(90, true);
  large.assign(source);
  EXPECT_EQ(large.set_count(), 2u);
  EXPECT_FALSE(large.get_bit(90));
}

TEST(DynamicBitSet, Combinations) {
  // A 100-bit set with a 40-bit one combines the first two words only.
  auto a = with_bits(100, {1, 35, 70});
  auto b = with_bits(40, {1, 2, 36});
  CDynamicBitSet orred(a);
  orred.or_with(b);
  EXPECT_EQ(orred.set_count(), 5u);
  EXPECT_TRUE(orred.get_bit(70));
  CDynamicBitSet anded(a);
  anded.and_with(b);
  EXPECT_EQ(anded.set_count(), 2u);  // bit 1 and the untouched bit 70
  EXPECT_TRUE(anded.get_bit(70));
  CDynamicBitSet xorred(a);
  xorred.xor_with(b);
  EXPECT_EQ(xorred.set_count(), 4u);
  CDynamicBitSet minus(a);
  minus.and_not(b);
  EXPECT_EQ(minus.set_count(), 2u);
  EXPECT_FALSE(minus.get_bit(1));

  // A wider set's bits beyond this set's count do not leak in.
  auto narrow = with_bits(36, {0});
  auto wide = with_bits(60, {35, 50});
  narrow.or_with(wide);
  EXPECT_EQ(narrow.set_count(), 2u);
  EXPECT_EQ(narrow.last_set(), 35u);
}

TEST(DynamicBitSet, CopiesAreDeep) {
  auto a = with_bits(50, {7});
  // The copy constructor and copy assignment give independent storage: setting bit 8 in b leaves a
  // unchanged, and assigning back brings a's count to 2.
  CDynamicBitSet b(a);
  b.set_bit(8, true);
  EXPECT_FALSE(a.get_bit(8));
  a = b;
  EXPECT_EQ(a.set_count(), 2u);
}

}  // namespace
