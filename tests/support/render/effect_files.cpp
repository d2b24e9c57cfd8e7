#include "support/render/effect_files.h"

#include <filesystem>
#include <vector>

std::string program_effect_directory() {
  namespace fs = std::filesystem;
  const fs::path tail = fs::path("data") / "home" / "fx";
  std::error_code ec;
  std::vector<fs::path> starts = {fs::path(__FILE__).parent_path() / ".." / "..", fs::current_path(ec),
                                  fs::read_symlink("/proc/self/exe", ec).parent_path()};
  for (fs::path dir : starts) {
    for (int up = 0; up < 8 && !dir.empty(); ++up, dir = dir.parent_path()) {
      if (fs::exists(dir / tail / "CSimpleLitMaterial.fx", ec)) return fs::absolute(dir / tail, ec).string();
      if (dir == dir.parent_path()) break;
    }
  }
  return tail.string();
}
