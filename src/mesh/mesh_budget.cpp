#include "mesh/mesh_budget.h"

#include <mutex>
#include <sstream>
#include <unordered_map>

#include "node/util/user_report.h"

namespace {

// One limited quantity (bytes, or collision triangles) charged by holders.
struct Account {
  explicit Account(uint64_t first_limit) : limit(first_limit) {}

  uint64_t limit;
  uint64_t total = 0;
  std::unordered_map<const void*, uint64_t> charges;

  uint64_t held(const void* holder) const {
    auto it = charges.find(holder);
    return it == charges.end() ? 0 : it->second;
  }
  bool fits(const void* holder, uint64_t amount) const {
    const uint64_t others = total - held(holder);
    return amount <= limit && others <= limit - amount;
  }
  void set(const void* holder, uint64_t amount) {
    total -= held(holder);
    if (amount == 0) {
      charges.erase(holder);
      return;
    }
    charges[holder] = amount;
    total += amount;
  }
};

struct Ledger {
  std::mutex mutex;
  Account bytes{mesh_budget::kDefaultMeshBudget};
  Account triangles{mesh_budget::kDefaultCollisionTriangleLimit};

  void clear(const void* holder) {
    bytes.set(holder, 0);
    triangles.set(holder, 0);
  }
};

Ledger& ledger() {
  static Ledger instance;
  return instance;
}

// Runs f on the ledger under its lock and gives back what f answers.
template <typename F>
auto locked(F f) {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  return f(l);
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
  return locked([](Ledger& l) { return l.bytes.limit; });
}

void set_limit(uint64_t bytes) {
  locked([&](Ledger& l) { l.bytes.limit = bytes; });
}

uint64_t in_use() {
  return locked([](Ledger& l) { return l.bytes.total; });
}

uint64_t held(const void* holder) {
  return locked([&](Ledger& l) { return l.bytes.held(holder); });
}

bool would_fit(const void* holder, uint64_t bytes) {
  return locked([&](Ledger& l) { return l.bytes.fits(holder, bytes); });
}

bool charge(const void* holder, uint64_t bytes) {
  return locked([&](Ledger& l) {
    if (!l.bytes.fits(holder, bytes)) {
      l.clear(holder);
      return false;
    }
    l.bytes.set(holder, bytes);
    return true;
  });
}

void record(const void* holder, uint64_t bytes) {
  locked([&](Ledger& l) { l.bytes.set(holder, bytes); });
}

void release(const void* holder) {
  locked([&](Ledger& l) { l.clear(holder); });
}

uint64_t collision_triangle_limit() {
  return locked([](Ledger& l) { return l.triangles.limit; });
}

void set_collision_triangle_limit(uint64_t triangles) {
  locked([&](Ledger& l) { l.triangles.limit = triangles; });
}

uint64_t collision_triangles_in_use() {
  return locked([](Ledger& l) { return l.triangles.total; });
}

uint64_t collision_triangles_held(const void* holder) {
  return locked([&](Ledger& l) { return l.triangles.held(holder); });
}

CollisionCharge charge_collision(const void* holder, uint64_t bytes, uint64_t triangles) {
  return locked([&](Ledger& l) {
    const CollisionCharge answer = !l.triangles.fits(holder, triangles) ? CollisionCharge::kTooManyTriangles
                                   : !l.bytes.fits(holder, bytes)        ? CollisionCharge::kPastBudget
                                                                         : CollisionCharge::kCharged;
    if (answer != CollisionCharge::kCharged) {
      l.clear(holder);
      return answer;
    }
    l.bytes.set(holder, bytes);
    l.triangles.set(holder, triangles);
    return answer;
  });
}

}  // namespace mesh_budget

void MeshBudgetRefusal::refused(const std::string& what, uint64_t bytes) {
  if (m_refused) return;
  m_refused = true;
  report_notice("Mesh budget: " + what + " would take " + mib_text(bytes) + ", past the budget of " +
                mib_text(mesh_budget::limit()) + " (" + mib_text(mesh_budget::in_use()) +
                " in use); it is not built.");
}

void MeshBudgetRefusal::refused_triangles(const std::string& what, uint64_t triangles) {
  if (m_refused) return;
  m_refused = true;
  report_notice("Mesh budget: " + what + " would take " + std::to_string(triangles) +
                " collision triangles, past the limit of " + std::to_string(mesh_budget::collision_triangle_limit()) +
                " (" + std::to_string(mesh_budget::collision_triangles_in_use()) + " in use); it is not built.");
}
