#include "mesh/mesh_budget.h"

#include <mutex>
#include <sstream>
#include <unordered_map>

#include "node/util/user_report.h"

namespace {

struct Ledger {
  std::mutex mutex;
  uint64_t limit = mesh_budget::kDefaultMeshBudget;
  uint64_t total = 0;
  std::unordered_map<const void*, uint64_t> charges;

  uint64_t held(const void* holder) const {
    auto it = charges.find(holder);
    return it == charges.end() ? 0 : it->second;
  }
  bool fits(const void* holder, uint64_t bytes) const {
    const uint64_t others = total - held(holder);
    return bytes <= limit && others <= limit - bytes;
  }
  void set(const void* holder, uint64_t bytes) {
    total -= held(holder);
    if (bytes == 0) {
      charges.erase(holder);
      return;
    }
    charges[holder] = bytes;
    total += bytes;
  }
};

Ledger& ledger() {
  static Ledger instance;
  return instance;
}

std::string mib_text(uint64_t bytes) {
  std::ostringstream out;
  out.precision(1);
  out << std::fixed << static_cast<double>(bytes) / static_cast<double>(mesh_budget::kMiB) << " MiB";
  return out.str();
}

}  // namespace

namespace mesh_budget {

uint64_t limit() {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  return l.limit;
}

void set_limit(uint64_t bytes) {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.limit = bytes;
}

uint64_t in_use() {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  return l.total;
}

uint64_t held(const void* holder) {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  return l.held(holder);
}

bool would_fit(const void* holder, uint64_t bytes) {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  return l.fits(holder, bytes);
}

bool charge(const void* holder, uint64_t bytes) {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  if (!l.fits(holder, bytes)) {
    l.set(holder, 0);
    return false;
  }
  l.set(holder, bytes);
  return true;
}

void record(const void* holder, uint64_t bytes) {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.set(holder, bytes);
}

void release(const void* holder) {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.set(holder, 0);
}

}  // namespace mesh_budget

void MeshBudgetRefusal::refused(const std::string& what, uint64_t bytes) {
  if (m_refused) return;
  m_refused = true;
  report_notice("Mesh budget: " + what + " would take " + mib_text(bytes) + ", past the budget of " +
                mib_text(mesh_budget::limit()) + " (" + mib_text(mesh_budget::in_use()) +
                " in use); it is not built.");
}
