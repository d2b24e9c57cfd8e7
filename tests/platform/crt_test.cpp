#include "platform/crt.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

std::string general(double value) {
  char text[crt::kGeneralNumberSize];
  return std::string(text, crt::format_general(text, value));
}

// The writer's number form: printf's "%g" with the exponent in three digits.
TEST(CrtFormatGeneral, EdgesOfTheNumberForm) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {0.1f, "0.1"},
      {1000.0f, "1000"},
      {1e-7f, "1e-007"},
      {1.5e20, "1.5e+020"},
      {1e-100, "1e-100"},
      {-DBL_MAX, "-1.79769e+308"},
      {DBL_TRUE_MIN, "4.94066e-324"},
      {FLT_TRUE_MIN, "1.4013e-045"},
      {0.0001, "0.0001"},    // the smallest exponent written in fixed form
      {0.00001, "1e-005"},   // one below it
      {123456.0, "123456"},  // the largest exponent written in fixed form
      {1234567.0, "1.23457e+006"},
      {999999.5, "1e+006"},         // a tie rounds to the even digit, here upwards
      {1234565.0, "1.23456e+006"},  // and here downwards
      {1234575.0, "1.23458e+006"},
      {99999.95f, "100000"},  // the float just below the tie lies above it
      {0.000123456, "0.000123456"},
      {-2.5, "-2.5"},
      {1.0 / 3, "0.333333"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {nan, "nan"},
      {-nan, "-nan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(general(c.value), c.expected) << c.expected;
    EXPECT_EQ(general(c.value), crt::format_number("%g", c.value)) << c.expected;
  }
}

// format_general and format_number("%g") agree on every power of ten with
// its neighbours, on a stride through every float bit pattern, on random
// doubles and on decimal numbers whose seventh digit is a tie.
TEST(CrtFormatGeneral, AgreesWithPrintfAcrossTheRange) {
  std::vector<double> values;
  for (int k = -323; k <= 308; ++k) {
    double power = std::strtod(("1e" + std::to_string(k)).c_str(), nullptr);
    values.insert(values.end(), {power, std::nextafter(power, 0.0), std::nextafter(power, HUGE_VAL)});
    float single = static_cast<float>(power);
    values.insert(values.end(), {single, std::nextafter(single, 0.0f), std::nextafter(single, HUGE_VALF)});
  }
  for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 0x4001) {
    uint32_t pattern = static_cast<uint32_t>(bits);
    float value;
    std::memcpy(&value, &pattern, sizeof value);
    values.push_back(value);
  }
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    uint64_t pattern = random();
    double value;
    std::memcpy(&value, &pattern, sizeof value);
    values.push_back(value);
    double mantissa = static_cast<double>(1000000 + random() % 9000000 / 10 * 10 + 5);
    values.push_back(mantissa * std::pow(10.0, static_cast<int>(random() % 80) - 45));
  }
  int mismatches = 0;
  for (double value : values) {
    std::string expected = crt::format_number("%g", value);
    if (general(value) != expected && ++mismatches <= 10)
      ADD_FAILURE() << "value " << value << ": '" << general(value) << "', printf '" << expected << "'";
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
