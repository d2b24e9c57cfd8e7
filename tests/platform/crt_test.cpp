#include "platform/crt.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Documents and particle systems depend on the exact sequence of the
// Windows runtime's generator.
TEST(CrtRand, SeedOneGivesTheRuntimeSequence) {
  crt::srand(1);
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  for (int value : expected) EXPECT_EQ(crt::rand(), value);
}

TEST(CrtRand, FreshThreadStartsAtSeedOne) {
  crt::srand(12345);
  crt::rand();
  int first = -1;
  std::thread([&] { first = crt::rand(); }).join();
  EXPECT_EQ(first, 41);
}

TEST(CrtRand, ReseedingRepeatsAndStaysInRange) {
  crt::srand(7);
  int a[64];
  for (int& v : a) v = crt::rand();
  crt::srand(7);
  for (int v : a) {
    EXPECT_EQ(crt::rand(), v);
    EXPECT_GE(v, 0);
    EXPECT_LE(v, crt::kRandMax);
  }
  EXPECT_EQ(crt::kRandMax, 32767);
}

}  // namespace
