/*
 * Stores and reads the budget pointer atomically, so any thread reading it sees either the old or
 * the new pointer.
 */
#include "node/util/memory_budget_hook.h"

#include <atomic>

namespace {
std::atomic<const MemoryBudget*> g_budget{nullptr};
}  // namespace

void set_memory_budget(const MemoryBudget* budget) { g_budget.store(budget); }
const MemoryBudget* memory_budget() { return g_budget.load(); }
