// KeyedDeque<T, Key, KeyOf>: a double-ended queue of records in a kept
// order, at most one record per key, with an index from each key to its
// record.
//
// A view group keeps its children, and the children that asked to be drawn
// again, in such lists; a document may put fifty thousand widgets in one
// group, and each one added, looked up or removed must not search all the
// others. Beside the records runs a queue of ranks that rise from the front
// to the back (a record added at the back takes one above the last, at the
// front one below the first, and a removal leaves the others' ranks as they
// are), and the index maps each key to its record's rank. A record's
// position is then a binary search of the ranks: finding costs log n,
// adding at either end and removing the key costs what the queue's own
// insert and erase cost.
//
//   KeyedDeque<CViewChild, IView*, ViewOfChild> children;
//   children.push_back(record);          // false: that view is there already
//   ptrdiff_t at = children.find(view);  // its position, or -1
//   children.erase(static_cast<size_t>(at));
//
// Reading goes straight to the records (items(), or the queue's own
// iterators); a record's key must not be changed in place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>

template <class T, class Key, class KeyOf>
class KeyedDeque {
 public:
  using iterator = typename std::deque<T>::iterator;
  using const_iterator = typename std::deque<T>::const_iterator;
  using const_reverse_iterator = typename std::deque<T>::const_reverse_iterator;

  // ---- Reading -----------------------------------------------------------
  const std::deque<T>& items() const { return m_items; }
  operator const std::deque<T>&() const { return m_items; }
  size_t size() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }
  const T& operator[](size_t i) const { return m_items[i]; }
  T& operator[](size_t i) { return m_items[i]; }
  const T& front() const { return m_items.front(); }
  const T& back() const { return m_items.back(); }
  const_iterator begin() const { return m_items.begin(); }
  const_iterator end() const { return m_items.end(); }
  // Records may be changed in place through these, their keys never.
  iterator begin() { return m_items.begin(); }
  iterator end() { return m_items.end(); }
  const_reverse_iterator rbegin() const { return m_items.rbegin(); }
  const_reverse_iterator rend() const { return m_items.rend(); }

  // ---- Finding -----------------------------------------------------------
  bool contains(const Key& key) const { return m_rank_of.count(key) != 0; }
  // The record's position, or -1.
  std::ptrdiff_t find(const Key& key) const {
    auto it = m_rank_of.find(key);
    if (it == m_rank_of.end()) return -1;
    auto at = std::lower_bound(m_ranks.begin(), m_ranks.end(), it->second);
    return at - m_ranks.begin();
  }

  // ---- Changing ----------------------------------------------------------
  // A record whose key is there already is not added (false).
  bool push_back(const T& item) {
    const int64_t rank = m_ranks.empty() ? 0 : m_ranks.back() + 1;
    if (!m_rank_of.try_emplace(KeyOf{}(item), rank).second) return false;
    m_items.push_back(item);
    m_ranks.push_back(rank);
    return true;
  }
  bool push_front(const T& item) {
    const int64_t rank = m_ranks.empty() ? 0 : m_ranks.front() - 1;
    if (!m_rank_of.try_emplace(KeyOf{}(item), rank).second) return false;
    m_items.push_front(item);
    m_ranks.push_front(rank);
    return true;
  }
  void erase(size_t position) {
    m_rank_of.erase(KeyOf{}(m_items[position]));
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(position));
    m_ranks.erase(m_ranks.begin() + static_cast<std::ptrdiff_t>(position));
  }
  // Removes the key's record; false when there is none.
  bool erase_key(const Key& key) {
    const std::ptrdiff_t at = find(key);
    if (at < 0) return false;
    erase(static_cast<size_t>(at));
    return true;
  }
  // The records at i and j change places; the ranks stay where they are.
  void swap_places(size_t i, size_t j) {
    std::swap(m_items[i], m_items[j]);
    m_rank_of[KeyOf{}(m_items[i])] = m_ranks[i];
    m_rank_of[KeyOf{}(m_items[j])] = m_ranks[j];
  }
  // The records become items in their order; a key met again is left out.
  void assign(const std::deque<T>& items) {
    clear();
    for (const T& item : items) push_back(item);
  }
  void clear() {
    m_items.clear();
    m_ranks.clear();
    m_rank_of.clear();
  }
  // Empties the list and gives its records.
  std::deque<T> take_all() {
    std::deque<T> taken;
    taken.swap(m_items);
    clear();
    return taken;
  }

 private:
  std::deque<T> m_items;
  std::deque<int64_t> m_ranks;  // rising from the front to the back
  std::unordered_map<Key, int64_t> m_rank_of;
};
