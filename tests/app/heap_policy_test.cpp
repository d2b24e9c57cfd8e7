// Which allocator thresholds the environment already names, so that the
// program's setting leaves them alone. Only the reading of the environment
// is tested here: calling mallopt would change this test program's heap.
#include "app/heap_policy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Sets (or, for null, unsets) the three variables for one case and puts
// back what was there.
class Environment {
 public:
  Environment(const char* mmap, const char* trim, const char* tunables) {
    for (int i = 0; i < 3; ++i) {
      const char* old = std::getenv(kNames[i]);
      m_had[i] = old != nullptr;
      if (old) m_old[i] = old;
    }
    set(0, mmap);
    set(1, trim);
    set(2, tunables);
  }
  ~Environment() {
    for (int i = 0; i < 3; ++i) set(i, m_had[i] ? m_old[i].c_str() : nullptr);
  }

 private:
  static constexpr const char* kNames[3] = {"MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_", "GLIBC_TUNABLES"};
  static void set(int i, const char* value) {
    if (value) setenv(kNames[i], value, 1);
    else unsetenv(kNames[i]);
  }
  bool m_had[3] = {};
  std::string m_old[3];
};

TEST(HeapPolicyTest, ThresholdsTheEnvironmentNames) {
  using S = HeapSetting;
  struct Case {
    const char* mmap;
    const char* trim;
    const char* tunables;
    HeapSetting expected_mmap, expected_trim;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, S::kLibraryDefault, S::kLibraryDefault},
      {"67108864", nullptr, nullptr, S::kEnvironment, S::kLibraryDefault},
      {nullptr, "1048576", nullptr, S::kLibraryDefault, S::kEnvironment},
      // Set but empty is set: glibc reads it as a threshold of 0.
      {"", "", nullptr, S::kEnvironment, S::kEnvironment},
      {nullptr, nullptr, "glibc.malloc.mmap_threshold=", S::kEnvironment, S::kLibraryDefault},
      {nullptr, nullptr, "glibc.malloc.mmap_threshold=65536", S::kEnvironment, S::kLibraryDefault},
      {nullptr, nullptr, "glibc.malloc.tcache_count=0:glibc.malloc.trim_threshold=0", S::kLibraryDefault,
       S::kEnvironment},
      // Another tunable whose name ends in the same words is not the one.
      {nullptr, nullptr, "xglibc.malloc.mmap_threshold=1", S::kLibraryDefault, S::kLibraryDefault},
      {nullptr, nullptr, "glibc.malloc.mmap_max=0", S::kLibraryDefault, S::kLibraryDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mmap ? c.mmap : "-") + " " + (c.trim ? c.trim : "-") + " " +
                 (c.tunables ? c.tunables : "-"));
    Environment environment(c.mmap, c.trim, c.tunables);
    const HeapPolicy policy = heap_policy_from_environment();
    EXPECT_EQ(policy.mmap, c.expected_mmap);
    EXPECT_EQ(policy.trim, c.expected_trim);
  }
}

TEST(HeapPolicyTest, DescriptionSaysWhereEachSettingCameFrom) {
  {
    Environment environment("67108864", nullptr, nullptr);
    EXPECT_EQ(describe_heap_policy({HeapSetting::kEnvironment, HeapSetting::kProgram}),
              "mmap threshold 67108864 (from the environment), trim threshold 64 MiB (the program's)");
    EXPECT_EQ(describe_heap_policy({}), "mmap threshold C library default, trim threshold C library default");
  }
  {
    Environment environment("", "", "glibc.malloc.trim_threshold=1048576");
    EXPECT_EQ(describe_heap_policy(heap_policy_from_environment()),
              "mmap threshold 0 (MALLOC_MMAP_THRESHOLD_ set empty), trim threshold from GLIBC_TUNABLES");
  }
}

}  // namespace
