#include "platform/heap_pages.h"

#include <gtest/gtest.h>

namespace {

// The program starts again only where the kernel gives huge pages on
// advice, and at most once: the tunable, once there (set by the user to
// either value, or by the first start), is never added again.
TEST(HugePageHeap, TheTunableIsAddedOnceAndOnlyWhereTheKernelTakesAdvice) {
  struct Case {
    const char* tunables;
    const char* mode;
    std::optional<std::string> expected;
  } cases[] = {
      {nullptr, "madvise", "glibc.malloc.hugetlb=1"},
      {"", "madvise", "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.check=3", "madvise", "glibc.malloc.check=3:glibc.malloc.hugetlb=1"},
      {"glibc.malloc.hugetlb=1", "madvise", std::nullopt},
      {"glibc.malloc.hugetlb=0", "madvise", std::nullopt},
      {"glibc.malloc.check=3:glibc.malloc.hugetlb=2", "madvise", std::nullopt},
      {nullptr, "always", std::nullopt},
      {nullptr, "never", std::nullopt},
      {nullptr, "", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::tunables_for_huge_page_heap(c.tunables, c.mode), c.expected)
        << (c.tunables ? c.tunables : "(none)") << " / " << c.mode;
}

TEST(HugePageHeap, TheSystemsModeIsOneOfItsWordsOrNothing) {
  const std::string mode = platform::huge_page_mode();
  EXPECT_TRUE(mode.empty() || mode == "always" || mode == "madvise" || mode == "never") << mode;
}

}  // namespace
