// The indexed list behind a view group's children and redraw list, checked
// against a plain deque that searches every record: a long script of
// records added at either end, removed from anywhere, swapped and the whole
// list replaced must leave the same records in the same order, with every
// key found at its position and keys held already refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>

#include "gui/view/keyed_deque.h"

namespace {

struct Record {
  int key;
  int payload;
};
struct KeyOfRecord {
  int operator()(const Record& r) const { return r.key; }
};
using Records = KeyedDeque<Record, int, KeyOfRecord>;

std::string text_of(const std::deque<Record>& records) {
  std::string s;
  for (const Record& r : records) s += std::to_string(r.key) + ":" + std::to_string(r.payload) + " ";
  return s;
}

std::ptrdiff_t position_in(const std::deque<Record>& model, int key) {
  auto it = std::find_if(model.begin(), model.end(), [&](const Record& r) { return r.key == key; });
  return it == model.end() ? -1 : it - model.begin();
}

TEST(KeyedDeque, ScriptedEditsMatchAPlainDeque) {
  std::mt19937 random(7351);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  Records list;
  std::deque<Record> model;
  for (int step = 0; step < 2000; ++step) {
    const int key = pick(60);
    const Record record{key, step};
    const bool held = position_in(model, key) >= 0;
    switch (pick(6)) {
      case 0:
      case 1:
        EXPECT_EQ(list.push_back(record), !held) << step;
        if (!held) model.push_back(record);
        break;
      case 2:
        EXPECT_EQ(list.push_front(record), !held) << step;
        if (!held) model.push_front(record);
        break;
      case 3:  // from anywhere, the middle most of all
        if (model.empty()) break;
        if (pick(2)) {
          const auto at = static_cast<size_t>(pick(static_cast<int>(model.size())));
          list.erase(at);
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
          EXPECT_EQ(list.erase_key(key), held) << step;
          if (held) model.erase(model.begin() + position_in(model, key));
        }
        break;
      case 4:  // neighbours change places, as reordering does
        if (model.size() < 2) break;
        {
          const auto at = static_cast<size_t>(pick(static_cast<int>(model.size()) - 1));
          list.swap_places(at, at + 1);
          std::swap(model[at], model[at + 1]);
        }
        break;
      case 5:
        if (pick(20) == 0) {  // the whole list anew, with a key met twice
          std::deque<Record> fresh(model.rbegin(), model.rend());
          if (!fresh.empty()) fresh.push_back(Record{fresh.front().key, -1});
          list.assign(fresh);
          if (!fresh.empty()) fresh.pop_back();
          model = fresh;
        }
        break;
    }
    ASSERT_EQ(text_of(list.items()), text_of(model)) << step;
    for (int k = 0; k < 60; ++k) {
      ASSERT_EQ(list.find(k), position_in(model, k)) << step << " key " << k;
      ASSERT_EQ(list.contains(k), position_in(model, k) >= 0) << step << " key " << k;
    }
  }
  const std::deque<Record> taken = list.take_all();
  EXPECT_EQ(text_of(taken), text_of(model));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.find(taken.empty() ? 0 : taken.front().key), -1);
}

}  // namespace
