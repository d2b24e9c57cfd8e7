#include "platform/heap_pages.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/sanitizers.h"

namespace platform {

namespace {
constexpr std::string_view kHugePageTunable = "glibc.malloc.hugetlb";
}  // namespace

std::optional<std::string> tunables_for_huge_page_heap(const char* tunables, std::string_view mode) {
  // "always": the heap has huge pages already; "never" (or a system that
  // does not say): the tunable would ask for nothing the kernel gives.
  if (mode != "madvise") return std::nullopt;
  const std::string_view given = tunables ? tunables : "";
  // Set by the user (to either value) or by the first start: never again,
  // so that the program starts again at most once.
  if (given.find(kHugePageTunable) != std::string_view::npos) return std::nullopt;
  std::string value(given);
  if (!value.empty()) value += ':';
  value += kHugePageTunable;
  value += "=1";
  return value;
}

std::string huge_page_mode() {
  std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(file, text);
  const size_t open = text.find('[');
  const size_t close = text.find(']', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return {};
  return text.substr(open + 1, close - open - 1);
}

std::string describe_heap_pages() {
#if defined(HALVREN_ADDRESS_SANITIZER)
  return "heap pages as the sanitizer's allocator gives them";
#else
  const std::string mode = huge_page_mode();
  if (mode == "always") return "heap pages huge (the system's setting)";
  if (mode != "madvise") return "heap pages small (the system gives no huge pages)";
  const std::string_view tunables = std::getenv("GLIBC_TUNABLES") ? std::getenv("GLIBC_TUNABLES") : "";
  const size_t at = tunables.find(kHugePageTunable);
  if (at == std::string_view::npos) return "heap pages small (glibc.malloc.hugetlb not set)";
  const std::string_view setting = tunables.substr(at, tunables.find(':', at) - at);
  return std::string(setting.ends_with("=0") ? "heap pages small (" : "heap pages huge (") + std::string(setting) +
         ")";
#endif
}

void start_again_with_huge_page_heap(char** argv) {
#if defined(HALVREN_ADDRESS_SANITIZER)
  (void)argv;
#else
  if (!argv || !argv[0]) return;
  const char* given = std::getenv("GLIBC_TUNABLES");
  const std::optional<std::string> tunables = tunables_for_huge_page_heap(given, huge_page_mode());
  if (!tunables) return;
  const std::string before = given ? given : "";
  if (setenv("GLIBC_TUNABLES", tunables->c_str(), 1) != 0) return;
  // The running program's own file, even if a build has replaced it since.
  execv("/proc/self/exe", argv);
  // Not started again: go on as we are, with the environment as it was.
  if (given)
    setenv("GLIBC_TUNABLES", before.c_str(), 1);
  else
    unsetenv("GLIBC_TUNABLES");
#endif
}

}  // namespace platform
