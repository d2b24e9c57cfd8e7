/*
 * Keeps one output's consumer records in a vector of slots, in connection order. A hash map gives
 * each consumer's first slot, and a next_same chain links that consumer's other slots. Removing a
 * record unlinks its slot from the chain and marks it a hole; iterators skip holes, and m_head
 * skips the leading ones. squeeze compacts the slots and renumbers every chain link and map entry.
 * It runs when holes exceed both 16 and the live count, and before any non-const access by
 * position.
 */
#include "node/output_links.h"

#include <stdexcept>

namespace {
// Fewer holes than this are left in place whatever the count of records:
// squeezing a short array more often buys nothing.
constexpr size_t kHolesKept = 16;
}  // namespace

OutputLinkArray::OutputLinkArray(const OutputLinkArray& other) { *this = other; }

OutputLinkArray& OutputLinkArray::operator=(const OutputLinkArray& other) {
  // The guard matters because clear would empty other before its records were copied.
  if (this == &other) return *this;
  clear();
  m_slots.reserve(other.m_live);
  // Copying through push_back drops the holes and rebuilds the chains and the map for the new slot
  // numbers.
  for (const OutputLink& record : other) push_back(record);
  return *this;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

OutputLink& OutputLinkArray::operator[](size_t i) {
  // After a squeeze, slot index equals position, so i indexes m_slots directly.
  if (m_holes) squeeze();
  return m_slots[i].link;
}

const OutputLink& OutputLinkArray::operator[](size_t i) const {
  if (!m_holes) return m_slots[i].link;
  auto it = begin();
  // Walks from the head while the iterator passes over holes: with slots live, hole, live, live,
  // position 2 reaches the fourth slot.
  for (; i > 0; --i) ++it;
  return *it;
}

OutputLink& OutputLinkArray::at(size_t i) {
  // Positions are bounded by m_live, not the slot count, because holes occupy slots but have no
  // position.
  if (i >= m_live) throw std::out_of_range("OutputLinkArray::at");
  return (*this)[i];
}

const OutputLink& OutputLinkArray::at(size_t i) const {
  if (i >= m_live) throw std::out_of_range("OutputLinkArray::at");
  return (*this)[i];
}

std::vector<OutputLink> OutputLinkArray::records() const { return std::vector<OutputLink>(begin(), end()); }

// ---------------------------------------------------------------------------
// Finding
// ---------------------------------------------------------------------------

uint32_t OutputLinkArray::first_of(const INode* consumer) const {
  if (!consumer) return kNone;
  auto it = m_first.find(consumer);
  return it == m_first.end() ? kNone : it->second;
}

OutputLink* OutputLinkArray::find(const INode* consumer, uint32_t input) {
  // Only this consumer's chain is followed, so the cost depends on how many inputs it takes from
  // this output, not on other consumers.
  for (uint32_t s = first_of(consumer); s != kNone; s = m_slots[s].next_same)
    if (m_slots[s].link.consumer_input == input) return &m_slots[s].link;
  return nullptr;
}

const OutputLink* OutputLinkArray::find(const INode* consumer, uint32_t input) const {
  return const_cast<OutputLinkArray*>(this)->find(consumer, input);
}

// ---------------------------------------------------------------------------
// Changing
// ---------------------------------------------------------------------------

bool OutputLinkArray::push_back(const OutputLink& record) {
  if (record.consumer && find(record.consumer, record.consumer_input)) return false;
  const auto s = static_cast<uint32_t>(m_slots.size());
  m_slots.push_back(Slot{record, kNone, true});
  // With no live record, the new slot becomes the head; otherwise it lies after the head, which
  // stays.
  if (m_live == 0) m_head = s;
  ++m_live;
  link_slot(s);
  return true;
}

OutputLinkArray::iterator OutputLinkArray::erase(const_iterator it) {
  const auto s = static_cast<uint32_t>(it.m_at - m_slots.data());
  kill(s);
  // This is the same test as squeeze_if_sparse, but the position must be counted before squeeze
  // renumbers the slots. With slots live, hole, s, live, one live slot lies before s, so the
  // result is position 1, the record that followed s.
  if (m_holes > kHolesKept && m_holes > m_live) {
    // The record after it moves to the place of the first hole before it.
    size_t position = 0;
    for (uint32_t before = 0; before < s; ++before) position += m_slots[before].live ? 1 : 0;
    squeeze();
    return {m_slots.data() + position, m_slots.data() + m_slots.size()};
  }
  // The iterator's constructor skips any holes after s.
  return {m_slots.data() + s + 1, m_slots.data() + m_slots.size()};
}

bool OutputLinkArray::erase(const INode* consumer, uint32_t input) {
  for (uint32_t s = first_of(consumer); s != kNone; s = m_slots[s].next_same) {
    if (m_slots[s].link.consumer_input != input) continue;
    kill(s);
    squeeze_if_sparse();
    return true;
  }
  return false;
}

std::vector<OutputLink> OutputLinkArray::take(const INode* consumer) {
  std::vector<OutputLink> taken;
  for (uint32_t s = first_of(consumer); s != kNone;) {
    // The next slot is read first because kill, through unlink_slot, clears next_same.
    const uint32_t next = m_slots[s].next_same;
    taken.push_back(m_slots[s].link);
    kill(s);
    s = next;
  }
  // Squeezing once, after every kill, keeps slot numbers stable while the chain is walked.
  squeeze_if_sparse();
  return taken;
}

std::vector<OutputLink> OutputLinkArray::take_all() {
  std::vector<OutputLink> taken = records();
  clear();
  return taken;
}

void OutputLinkArray::clear() {
  m_slots.clear();
  m_first.clear();
  m_live = m_holes = m_head = 0;
}

// ---------------------------------------------------------------------------
// The index and the holes
// ---------------------------------------------------------------------------

void OutputLinkArray::link_slot(uint32_t s) {
  const INode* consumer = m_slots[s].link.consumer;
  if (!consumer) return;
  auto [it, added] = m_first.try_emplace(consumer, s);
  if (added) return;
  // A consumer has a record per input it takes from this output: a short
  // chain.
  uint32_t last = it->second;
  while (m_slots[last].next_same != kNone) last = m_slots[last].next_same;
  // With the consumer's records at slots 2 and 5, a new slot 9 is reached by walking from 2 to 5
  // and setting slot 5's next_same to 9.
  m_slots[last].next_same = s;
}

void OutputLinkArray::unlink_slot(uint32_t s) {
  const INode* consumer = m_slots[s].link.consumer;
  if (!consumer) return;
  auto it = m_first.find(consumer);
  if (it == m_first.end()) return;
  const uint32_t next = m_slots[s].next_same;
  // A chain head is replaced by its successor, or the map entry is dropped when it was the only
  // record. Anywhere else, the predecessor is found and made to skip s.
  if (it->second == s) {
    if (next == kNone)
      m_first.erase(it);
    else
      it->second = next;
  } else {
    for (uint32_t p = it->second; p != kNone; p = m_slots[p].next_same) {
      if (m_slots[p].next_same != s) continue;
      m_slots[p].next_same = next;
      break;
    }
  }
  m_slots[s].next_same = kNone;
}

void OutputLinkArray::kill(uint32_t s) {
  unlink_slot(s);
  m_slots[s].live = false;
  --m_live;
  ++m_holes;
  // When the last live record goes, the head runs to m_slots.size(), and begin then gives an empty
  // range.
  if (s == m_head) {
    // The head only moves on past holes until the next squeeze, so finding
    // the first record stays cheap however many went from the front.
    while (m_head < m_slots.size() && !m_slots[m_head].live) ++m_head;
  }
}

void OutputLinkArray::squeeze_if_sparse() {
  // For example, 20 holes beside 10 records trigger a squeeze; 10 holes beside 2 records do not,
  // since 10 is not above 16.
  if (m_holes > kHolesKept && m_holes > m_live) squeeze();
}

void OutputLinkArray::squeeze() {
  if (!m_holes) return;
  std::vector<uint32_t> moved_to(m_slots.size(), kNone);
  uint32_t kept = 0;
  for (uint32_t s = 0; s < m_slots.size(); ++s) {
    if (!m_slots[s].live) continue;
    moved_to[s] = kept;
    // Slots only move toward the front, since kept never exceeds s, so no live slot is overwritten
    // before it is copied.
    if (kept != s) m_slots[kept] = m_slots[s];
    ++kept;
  }
  m_slots.resize(kept);
  // A chain only names live slots, so every link has a new place.
  for (Slot& slot : m_slots)
    if (slot.next_same != kNone) slot.next_same = moved_to[slot.next_same];
  // Chains and the map name only live slots, and each of those has a moved_to entry, so no lookup
  // reads kNone.
  for (auto& entry : m_first) entry.second = moved_to[entry.second];
  m_holes = 0;
  // After compaction the first live record is slot 0, or the array is empty with size 0; either
  // way the head rule holds.
  m_head = 0;
}
