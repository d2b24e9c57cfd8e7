// The consumer records of an output, checked against a plain list that
// searches every record: long scripts of connections, removals (by key, by
// consumer, by iterator, by predicate) and records added again, with
// listener records (no consumer) mixed in, must leave the same records in
// the same order, and every look-up must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "node/output_links.h"

namespace {

// Consumers are only compared and hashed, never called.
char g_consumers[48];
INode* consumer(int i) { return reinterpret_cast<INode*>(&g_consumers[i]); }
void* listener(int i) { return &g_consumers[i]; }

std::string text_of(const OutputLink& r) {
  const int c = r.consumer ? static_cast<int>(reinterpret_cast<char*>(r.consumer) - g_consumers) : -1;
  const int d = static_cast<int>(static_cast<char*>(r.consumer_data) - g_consumers);
  return r.consumer ? "c" + std::to_string(c) + "." + std::to_string(r.consumer_input)
                    : "l" + std::to_string(d);
}

template <class Records>
std::string text_of(const Records& records) {
  std::string s;
  for (const OutputLink& r : records) s += text_of(r) + " ";
  return s;
}

// The records as the array gives them, three ways: its iterators, its
// positions (const, which walks past holes) and its positions (squeezing).
void expect_same(OutputLinkArray& links, const std::vector<OutputLink>& model, int step) {
  const std::string expected = text_of(model);
  ASSERT_EQ(links.size(), model.size()) << "step " << step;
  EXPECT_EQ(text_of(links), expected) << "step " << step;
  const OutputLinkArray& read = links;
  std::string by_const_position, by_position;
  for (size_t i = 0; i < model.size(); ++i) by_const_position += text_of(read[i]) + " ";
  EXPECT_EQ(by_const_position, expected) << "step " << step;
  for (size_t i = 0; i < model.size(); ++i) by_position += text_of(links[i]) + " ";
  EXPECT_EQ(by_position, expected) << "step " << step;
  for (int c = 0; c < 40; ++c) {
    for (uint32_t input = 0; input < 2; ++input) {
      auto it = std::find_if(model.begin(), model.end(), [&](const OutputLink& r) {
        return r.consumer == consumer(c) && r.consumer_input == input;
      });
      const OutputLink* found = links.find(consumer(c), input);
      ASSERT_EQ(found != nullptr, it != model.end()) << "step " << step << " c" << c << "." << input;
      if (found) EXPECT_EQ(found->consumer_data, it->consumer_data);
    }
    const bool any = std::any_of(model.begin(), model.end(),
                                 [&](const OutputLink& r) { return r.consumer == consumer(c); });
    EXPECT_EQ(links.has_consumer(consumer(c)), any) << "step " << step << " c" << c;
  }
}

TEST(OutputLinks, ScriptedEditsMatchAPlainList) {
  std::mt19937 random(20240611);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  OutputLinkArray links;
  std::vector<OutputLink> model;
  for (int step = 0; step < 2000; ++step) {
    const int c = pick(40);
    const auto input = static_cast<uint32_t>(pick(2));
    switch (pick(7)) {
      case 0:
      case 1:
      case 2: {  // connect: a pair held already is refused
        const OutputLink record{consumer(c), input, listener(c + step % 3), 0};
        const bool held = std::any_of(model.begin(), model.end(), [&](const OutputLink& r) {
          return r.consumer == record.consumer && r.consumer_input == input;
        });
        EXPECT_EQ(links.push_back(record), !held) << "step " << step;
        if (!held) model.push_back(record);
        break;
      }
      case 3: {  // the record of one input
        auto it = std::find_if(model.begin(), model.end(), [&](const OutputLink& r) {
          return r.consumer == consumer(c) && r.consumer_input == input;
        });
        EXPECT_EQ(links.erase(consumer(c), input), it != model.end());
        if (it != model.end()) model.erase(it);
        break;
      }
      case 4: {  // every record of a consumer, given back in order
        std::vector<OutputLink> taken;
        std::erase_if(model, [&](const OutputLink& r) {
          if (r.consumer != consumer(c)) return false;
          taken.push_back(r);
          return true;
        });
        EXPECT_EQ(text_of(links.take(consumer(c))), text_of(taken));
        break;
      }
      case 5: {  // a listener record, and one taken out by its iterator
        if (pick(2)) {
          links.push_back(OutputLink{nullptr, 0, listener(c), 0});
          model.push_back(OutputLink{nullptr, 0, listener(c), 0});
          break;
        }
        if (model.empty()) break;
        const size_t at = static_cast<size_t>(pick(static_cast<int>(model.size())));
        auto it = links.begin();
        for (size_t i = 0; i < at; ++i) ++it;
        auto next = links.erase(it);
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        if (at < model.size())
          EXPECT_EQ(text_of(*next), text_of(model[at])) << "step " << step;
        else
          EXPECT_TRUE(next == links.end()) << "step " << step;
        break;
      }
      case 6: {  // by predicate: one consumer's input 1, and a listener
        auto gone = [&](const OutputLink& r) {
          return (r.consumer == consumer(c) && r.consumer_input == 1) ||
                 (!r.consumer && r.consumer_data == listener(c));
        };
        const size_t expected = static_cast<size_t>(std::count_if(model.begin(), model.end(), gone));
        EXPECT_EQ(links.erase_if(gone), expected);
        std::erase_if(model, gone);
        break;
      }
    }
    expect_same(links, model, step);
    if (step % 400 == 399) {  // a copy holds the same, indexed afresh
      OutputLinkArray copy = links;
      expect_same(copy, model, step);
    }
  }
  EXPECT_EQ(text_of(links.take_all()), text_of(model));
  EXPECT_TRUE(links.empty());
  EXPECT_EQ(links.find(consumer(0), 0), nullptr);
}

// Most removals from the front, as a document torn down from its first
// consumer does: the first record stays at hand, and a consumer connected
// again goes to the back.
TEST(OutputLinks, RemovalsFromTheFrontAndAConsumerAddedAgain) {
  OutputLinkArray links;
  for (int c = 0; c < 40; ++c) links.push_back(OutputLink{consumer(c), 0, listener(c), 0});
  for (int c = 0; c < 30; ++c) {
    EXPECT_EQ(text_of(links.front()), "c" + std::to_string(c) + ".0");
    EXPECT_EQ(links.take(consumer(c)).size(), 1u);
  }
  EXPECT_TRUE(links.push_back(OutputLink{consumer(3), 0, listener(3), 0}));
  EXPECT_FALSE(links.push_back(OutputLink{consumer(35), 0, listener(1), 0}));
  EXPECT_EQ(text_of(links), "c30.0 c31.0 c32.0 c33.0 c34.0 c35.0 c36.0 c37.0 c38.0 c39.0 c3.0 ");
  EXPECT_EQ(links.find(consumer(35), 0)->consumer_data, listener(35));  // the first stays
  EXPECT_EQ(links.at(10).consumer, consumer(3));
  EXPECT_THROW(links.at(11), std::out_of_range);
}

}  // namespace
