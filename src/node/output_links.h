// The consumer records of one output.
//
// An output keeps one OutputLink {consumer, consumer input, data, told} per
// (consumer, input) pair it feeds, in connection order. One shared mesh or
// material may feed a hundred thousand consumers, so the records carry an
// index beside them (each consumer to its records, in order): connecting,
// finding and disconnecting one consumer cost the same however many others
// there are, and loading a document of n links costs about n, not n².
//
// A record taken out leaves a hole that iteration passes over, so the
// others keep their places and their order; the holes are squeezed out
// once they outnumber the records, and before a record is reached by its
// position, so a removal costs a constant amount on average.
//
// Records without a consumer (listeners that subscribed without a link)
// keep their place in the order like any other but are not indexed; there
// may be any number of them. The consumer and consumer_input of a stored
// record are its key and must not be changed in place; consumer_data and
// told may be.
//
// Iterators and positions are invalidated by any change, as a vector's are.
//
// Index
//   - OutputLink
//   - OutputLinkArray: reading, finding, changing
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <unordered_map>
#include <vector>

class INode;

// One consumer of an output.
struct OutputLink {
  INode* consumer = nullptr;
  uint32_t consumer_input = 0;
  void* consumer_data = nullptr;  // the consumer input port's data at connection time
  // The change bits this consumer has been told since the source was last
  // clean (mesh producers use it so a consumer hears each change once).
  uint32_t told = 0;
};

class OutputLinkArray {
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  struct Slot {
    OutputLink link;
    uint32_t next_same = kNone;  // the slot of the consumer's next record
    bool live = true;
  };

 public:
  // A forward iterator over the records in order, passing over the holes.
  template <class SlotT, class LinkT>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = OutputLink;
    using difference_type = std::ptrdiff_t;
    using pointer = LinkT*;
    using reference = LinkT&;

    Iterator() = default;
    reference operator*() const { return m_at->link; }
    pointer operator->() const { return &m_at->link; }
    Iterator& operator++() {
      ++m_at;
      skip();
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iterator& other) const { return m_at == other.m_at; }
    // An iterator gives a const_iterator.
    template <class S, class L>
    requires(std::is_const_v<SlotT> && !std::is_const_v<S>) Iterator(const Iterator<S, L>& other)
        : m_at(other.m_at), m_end(other.m_end) {}

   private:
    friend class OutputLinkArray;
    template <class, class>
    friend class Iterator;
    Iterator(SlotT* at, SlotT* end) : m_at(at), m_end(end) { skip(); }
    void skip() {
      while (m_at != m_end && !m_at->live) ++m_at;
    }
    SlotT* m_at = nullptr;
    SlotT* m_end = nullptr;
  };
  using iterator = Iterator<Slot, OutputLink>;
  using const_iterator = Iterator<const Slot, const OutputLink>;

  OutputLinkArray() = default;
  // A copy holds the records without the holes, indexed afresh.
  OutputLinkArray(const OutputLinkArray& other);
  OutputLinkArray& operator=(const OutputLinkArray& other);
  OutputLinkArray(OutputLinkArray&&) noexcept = default;
  OutputLinkArray& operator=(OutputLinkArray&&) noexcept = default;

  // ---- Reading, in connection order --------------------------------------
  size_t size() const { return m_live; }
  bool empty() const { return m_live == 0; }
  iterator begin() { return {m_slots.data() + m_head, m_slots.data() + m_slots.size()}; }
  iterator end() { return {m_slots.data() + m_slots.size(), m_slots.data() + m_slots.size()}; }
  const_iterator begin() const { return {m_slots.data() + m_head, m_slots.data() + m_slots.size()}; }
  const_iterator end() const { return {m_slots.data() + m_slots.size(), m_slots.data() + m_slots.size()}; }
  // The record at position i (below size()). The holes are squeezed out
  // first, so a walk by position costs one step a record.
  OutputLink& operator[](size_t i);
  // Without squeezing (a reader may share the array with another reader):
  // one step a record while there are holes.
  const OutputLink& operator[](size_t i) const;
  // As operator[], throwing std::out_of_range past the end.
  OutputLink& at(size_t i);
  const OutputLink& at(size_t i) const;
  // The first record; the array must not be empty.
  OutputLink& front() { return *begin(); }
  const OutputLink& front() const { return *begin(); }
  // A plain copy of the records, in order: for a caller that tells the
  // consumers while they may connect or disconnect.
  std::vector<OutputLink> records() const;

  // ---- Finding -----------------------------------------------------------
  // The record of (consumer, input), or null; null for a null consumer.
  OutputLink* find(const INode* consumer, uint32_t input);
  const OutputLink* find(const INode* consumer, uint32_t input) const;
  // Whether the consumer has a record at any input.
  bool has_consumer(const INode* consumer) const { return consumer && m_first.count(consumer) != 0; }

  // ---- Changing ----------------------------------------------------------
  // Appends a record. One whose consumer already has a record for that
  // input is not added (false); records without a consumer always are.
  bool push_back(const OutputLink& record);
  // Removes the record at it; the iterator to the record after it.
  iterator erase(const_iterator it);
  // Removes the record of (consumer, input); false when there is none.
  bool erase(const INode* consumer, uint32_t input);
  // Removes every record the predicate holds for; how many.
  template <class Predicate>
  size_t erase_if(Predicate predicate) {
    size_t removed = 0;
    for (uint32_t s = static_cast<uint32_t>(m_head); s < m_slots.size(); ++s) {
      if (m_slots[s].live && predicate(static_cast<const OutputLink&>(m_slots[s].link))) {
        kill(s);
        ++removed;
      }
    }
    squeeze_if_sparse();
    return removed;
  }
  // Takes out every record of the consumer and gives them, in order.
  std::vector<OutputLink> take(const INode* consumer);
  // Takes out every record and gives them, in order.
  std::vector<OutputLink> take_all();
  void clear();

 private:
  // Indexes slot s under its consumer, at the end of the consumer's chain.
  void link_slot(uint32_t s);
  // Takes slot s out of its consumer's chain.
  void unlink_slot(uint32_t s);
  // Makes slot s a hole.
  void kill(uint32_t s);
  // Squeezes the holes out once they outnumber the records.
  void squeeze_if_sparse();
  void squeeze();
  uint32_t first_of(const INode* consumer) const;

  std::vector<Slot> m_slots;
  // Each consumer's first slot; its other slots follow by next_same.
  std::unordered_map<const INode*, uint32_t> m_first;
  size_t m_live = 0;
  size_t m_holes = 0;
  // The first live slot (m_slots.size() when there is none).
  size_t m_head = 0;
};
