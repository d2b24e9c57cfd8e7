// The program's memory budget as the node framework sees it. What a
// document holds is bounded by one budget (the mesh budget,
// mesh/mesh_budget.h, which lies above this layer); the program points
// this hook at it, so that memory the framework holds for a while (the
// tree of a large XML text while it is read) counts against the same
// bound. Without a budget set nothing is charged and every charge fits:
// the framework's own tests and tools read whatever they are given.
//
//   static const MemoryBudget budget{mesh_budget::charge, mesh_budget::release,
//                                    mesh_budget::limit, mesh_budget::in_use};
//   set_memory_budget(&budget);
#pragma once

#include <cstdint>

struct MemoryBudget {
  // The holder's charge becomes bytes, or false (and nothing charged) when
  // that would pass the limit.
  bool (*charge)(const void* holder, uint64_t bytes);
  // The holder is charged nothing.
  void (*release)(const void* holder);
  uint64_t (*limit)();
  uint64_t (*in_use)();
};

// The budget lives as long as the program (a static); null: none.
void set_memory_budget(const MemoryBudget* budget);
const MemoryBudget* memory_budget();
