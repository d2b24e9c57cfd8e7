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
  uint64_t triangle_limit = mesh_budget::kDefaultCollisionTriangleLimit;
  uint64_t triangle_total = 0;
  std::unordered_map<const void*, uint64_t> triangle_charges;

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

  uint64_t triangles_held(const void* holder) const {
    auto it = triangle_charges.find(holder);
    return it == triangle_charges.end() ? 0 : it->second;
  }
  bool triangles_fit(const void* holder, uint64_t triangles) const {
    const uint64_t others = triangle_total - triangles_held(holder);
    return triangles <= triangle_limit && others <= triangle_limit - triangles;
  }
  void set_triangles(const void* holder, uint64_t triangles) {
    triangle_total -= triangles_held(holder);
    if (triangles == 0) {
      triangle_charges.erase(holder);
      return;
    }
    triangle_charges[holder] = triangles;
    triangle_total += triangles;
  }
  void clear(const void* holder) {
    set(holder, 0);
    set_triangles(holder, 0);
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
    l.clear(holder);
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
  l.clear(holder);
}

uint64_t collision_triangle_limit() {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  return l.triangle_limit;
}

void set_collision_triangle_limit(uint64_t triangles) {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.triangle_limit = triangles;
}

uint64_t collision_triangles_in_use() {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  return l.triangle_total;
}

uint64_t collision_triangles_held(const void* holder) {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  return l.triangles_held(holder);
}

CollisionCharge charge_collision(const void* holder, uint64_t bytes, uint64_t triangles) {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  const CollisionCharge answer = !l.triangles_fit(holder, triangles) ? CollisionCharge::kTooManyTriangles
                                 : !l.fits(holder, bytes)            ? CollisionCharge::kPastBudget
                                                                     : CollisionCharge::kCharged;
  if (answer != CollisionCharge::kCharged) {
    l.clear(holder);
    return answer;
  }
  l.set(holder, bytes);
  l.set_triangles(holder, triangles);
  return answer;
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
