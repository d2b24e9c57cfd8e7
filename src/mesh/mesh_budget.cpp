#include "mesh/mesh_budget.h"

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "node/util/long_work.h"
#include "node/util/user_report.h"
#include "platform/threads.h"

namespace {

// The charges of one limited quantity: bytes, or the collision triangles of
// one document.
struct Account {
  uint64_t total = 0;
  std::unordered_map<const void*, uint64_t> charges;

  uint64_t held(const void* holder) const {
    auto it = charges.find(holder);
    return it == charges.end() ? 0 : it->second;
  }
  bool fits(const void* holder, uint64_t amount, uint64_t limit) const {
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
  // Told whenever a holder's byte charge changes (its amount, or whether it
  // is passing) or the limit changes: charge_passing waits on it. A charge
  // that stops being passing without falling changes what a waiter may
  // wait for, so it is told too.
  std::condition_variable bytes_fell;
  // Threads waiting in charge_passing (a test hook).
  uint32_t passing_waiters = 0;

  uint64_t byte_limit = mesh_budget::kDefaultMeshBudget;
  Account bytes;
  // The holders whose byte charge is passing, and the sum of those charges.
  std::unordered_set<const void*> passing;
  uint64_t passing_total = 0;

  uint64_t triangle_limit = mesh_budget::kDefaultCollisionTriangleLimit;
  // Collision triangles by document, and the document of each holder.
  std::unordered_map<const void*, Account> triangles;
  std::unordered_map<const void*, const void*> triangle_documents;

  void set_bytes(const void* holder, uint64_t amount, bool is_passing = false) {
    const uint64_t before = bytes.held(holder);
    const bool was_passing = passing.erase(holder) != 0;
    if (was_passing) passing_total -= before;
    bytes.set(holder, amount);
    const bool now_passing = is_passing && amount != 0;
    if (now_passing) {
      passing.insert(holder);
      passing_total += amount;
    }
    if (amount != before || was_passing != now_passing) bytes_fell.notify_all();
  }
  void set_triangles(const void* holder, const void* document, uint64_t amount) {
    if (auto it = triangle_documents.find(holder); it != triangle_documents.end()) {
      auto account = triangles.find(it->second);
      account->second.set(holder, 0);
      if (account->second.charges.empty()) triangles.erase(account);
      triangle_documents.erase(it);
    }
    if (amount == 0) return;
    triangles[document].set(holder, amount);
    triangle_documents[holder] = document;
  }
  uint64_t document_triangles(const void* document) const {
    auto it = triangles.find(document);
    return it == triangles.end() ? 0 : it->second.total;
  }
  void clear(const void* holder) {
    set_bytes(holder, 0);
    set_triangles(holder, nullptr, 0);
  }
  // Whether the holder's charge, not fitting now, would fit once every
  // other holder's passing charge has fallen: the one case worth waiting
  // for.
  bool fits_after_passing(const void* holder, uint64_t amount) const {
    const uint64_t own = bytes.held(holder);
    const uint64_t others_passing = passing_total - (passing.count(holder) ? own : 0);
    const uint64_t staying = bytes.total - own - others_passing;
    return others_passing != 0 && amount <= byte_limit && staying <= byte_limit - amount;
  }
  // True once the holder's charge could become bytes; false when it would
  // not fit even without other holders' passing charges. Decodes give
  // their passing charges back within moments: a mesh that does not fit
  // only because of them waits, as a decode does, rather than be refused
  // because pictures happened to be decoding while the document was
  // built. The wait runs in slices with the long-work checkpoint between
  // them (the lock let go), so that a quit is answered meanwhile.
  bool wait_for_room(std::unique_lock<std::mutex>& lock, const void* holder, uint64_t amount) {
    bool fits = false;
    wait_answering_quit(bytes_fell, lock, "waiting for pictures being decoded", [&] {
      fits = bytes.fits(holder, amount, byte_limit);
      return fits || !fits_after_passing(holder, amount);
    });
    return fits;
  }
};

// Never destroyed: a loader thread may still wait in charge_passing when
// the process exits.
Ledger& ledger() {
  static platform::NeverDestroyed<Ledger> instance;
  return *instance;
}

// Runs f on the ledger under its lock and gives back what f answers.
template <typename F>
auto locked(F f) {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  return f(l);
}

}  // namespace

namespace mesh_budget {

std::string mib_text(uint64_t bytes) {
  std::ostringstream out;
  out.precision(1);
  out << std::fixed << static_cast<double>(bytes) / static_cast<double>(kMiB) << " MiB";
  return out.str();
}

uint64_t limit() {
  return locked([](Ledger& l) { return l.byte_limit; });
}

void set_limit(uint64_t bytes) {
  locked([&](Ledger& l) {
    l.byte_limit = bytes;
    l.bytes_fell.notify_all();
  });
}

uint64_t in_use() {
  return locked([](Ledger& l) { return l.bytes.total; });
}

uint64_t held(const void* holder) {
  return locked([&](Ledger& l) { return l.bytes.held(holder); });
}

bool would_fit(const void* holder, uint64_t bytes) {
  return locked([&](Ledger& l) { return l.bytes.fits(holder, bytes, l.byte_limit); });
}

bool wait_for_room(const void* holder, uint64_t bytes) {
  Ledger& l = ledger();
  std::unique_lock<std::mutex> lock(l.mutex);
  return l.wait_for_room(lock, holder, bytes);
}

bool charge(const void* holder, uint64_t bytes) {
  Ledger& l = ledger();
  std::unique_lock<std::mutex> lock(l.mutex);
  if (!l.wait_for_room(lock, holder, bytes)) {
    l.clear(holder);
    return false;
  }
  l.set_bytes(holder, bytes);
  return true;
}

void record(const void* holder, uint64_t bytes) {
  locked([&](Ledger& l) { l.set_bytes(holder, bytes); });
}

void release(const void* holder) {
  locked([&](Ledger& l) { l.clear(holder); });
}

void transfer(const void* from, const void* to) {
  locked([&](Ledger& l) {
    if (from == to) return;
    const uint64_t amount = l.bytes.held(from);
    l.set_bytes(from, 0);
    l.set_bytes(to, amount);
  });
}

bool charge_passing(const void* holder, uint64_t bytes) {
  Ledger& l = ledger();
  std::unique_lock<std::mutex> lock(l.mutex);
  // What the holder held goes first: it waits holding nothing.
  l.set_bytes(holder, 0);
  for (;;) {
    if (l.bytes.fits(holder, bytes, l.byte_limit)) {
      l.set_bytes(holder, bytes, true);
      return true;
    }
    if (!l.fits_after_passing(holder, bytes)) return false;
    ++l.passing_waiters;
    l.bytes_fell.wait(lock);
    --l.passing_waiters;
  }
}

uint32_t passing_waiters() {
  return locked([](Ledger& l) { return l.passing_waiters; });
}

uint64_t collision_triangle_limit() {
  return locked([](Ledger& l) { return l.triangle_limit; });
}

void set_collision_triangle_limit(uint64_t triangles) {
  locked([&](Ledger& l) { l.triangle_limit = triangles; });
}

uint64_t collision_triangles_in_use() {
  return locked([](Ledger& l) {
    uint64_t total = 0;
    for (const auto& [document, account] : l.triangles) total += account.total;
    return total;
  });
}

uint64_t document_collision_triangles(const void* document) {
  return locked([&](Ledger& l) { return l.document_triangles(document); });
}

uint64_t collision_triangles_held(const void* holder) {
  return locked([&](Ledger& l) {
    auto it = l.triangle_documents.find(holder);
    return it == l.triangle_documents.end() ? 0 : l.triangles[it->second].held(holder);
  });
}

CollisionCharge charge_collision(const void* holder, const void* document, uint64_t bytes, uint64_t triangles) {
  return locked([&](Ledger& l) {
    // The holder's own triangles, in whichever document they were, give
    // way to the new charge.
    l.set_triangles(holder, nullptr, 0);
    const Account* others = nullptr;
    if (auto it = l.triangles.find(document); it != l.triangles.end()) others = &it->second;
    const bool triangles_fit = others ? others->fits(holder, triangles, l.triangle_limit) : triangles <= l.triangle_limit;
    const CollisionCharge answer = !triangles_fit                                ? CollisionCharge::kTooManyTriangles
                                   : !l.bytes.fits(holder, bytes, l.byte_limit) ? CollisionCharge::kPastBudget
                                                                                 : CollisionCharge::kCharged;
    if (answer != CollisionCharge::kCharged) {
      l.clear(holder);
      return answer;
    }
    l.set_bytes(holder, bytes);
    l.set_triangles(holder, document, triangles);
    return answer;
  });
}

}  // namespace mesh_budget

void MeshBudgetRefusal::refused(const std::string& what, uint64_t bytes) {
  if (m_refused) return;
  m_refused = true;
  report_notice("Mesh budget: " + what + " would take " + mesh_budget::mib_text(bytes) + ", past the budget of " +
                mesh_budget::mib_text(mesh_budget::limit()) + " (" + mesh_budget::mib_text(mesh_budget::in_use()) +
                " in use); it is not built.");
}

void MeshBudgetRefusal::refused_triangles(const std::string& what, uint64_t triangles, const void* document) {
  if (m_refused) return;
  m_refused = true;
  report_notice("Mesh budget: " + what + " would take " + std::to_string(triangles) +
                " collision triangles, past the limit of " + std::to_string(mesh_budget::collision_triangle_limit()) +
                " (" + std::to_string(mesh_budget::document_collision_triangles(document)) +
                " in use); it is not built.");
}
