// Port handles, connecting and disconnecting outputs and inputs, reading
// linked values, on three tiny node classes:
//
//   Source A: no inputs, outputs 0 and 1
//   Relay  B: inputs 0 (float, with a value object) and 1 (plain), output 0
//   Sink   C: inputs 0 and 1 (plain), no outputs
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "node/ports.h"
#include "node/table_node.h"
#include "node/values/value_objects.h"

namespace {

class SourceNode : public CTableNode {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(9001);
    return id;
  }
  const char* get_class_name() override { return "CSource"; }
  static const DescriptorTable& outputs() {
    static const DescriptorTable table(
        nullptr, {port_entry("out0", "first", INode::iid()), port_entry("out1", "second", INode::iid())});
    return table;
  }
  const DescriptorTable* output_table() override { return &outputs(); }
  void* get_output(uint32_t output) override { return output < 2 ? &delivered[output] : nullptr; }

  int delivered[2] = {10, 11};
};

class RelayNode : public CTableNode {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(9002);
    return id;
  }
  const char* get_class_name() override { return "CRelay"; }
  static const DescriptorTable& inputs() {
    static const DescriptorTable table(nullptr, {value_port_entry("gain", "gain", type_code::kFloat),
                                                 port_entry("feed", "feed", INode::iid())});
    return table;
  }
  static const DescriptorTable& outputs() {
    static const DescriptorTable table(nullptr, {port_entry("out", "out", INode::iid())});
    return table;
  }
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* output_table() override { return &outputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < 2 ? &links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override { return input == 0 ? &gain : nullptr; }

  InputLink links[2];
  TValueObject<type_code::kFloat> gain{this, 1.0f};
};

class SinkNode : public CTableNode {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(9003);
    return id;
  }
  const char* get_class_name() override { return "CSink"; }
  static const DescriptorTable& inputs() {
    static const DescriptorTable table(
        nullptr, {port_entry("in0", "in0", INode::iid()), port_entry("in1", "in1", INode::iid())});
    return table;
  }
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < 2 ? &links[input] : nullptr; }

  InputLink links[2];
};

// The three nodes and a compact text of their whole link state:
//   "A>0[B.0,C.1] A>1[] B>0[] B.0=A>0 B.1=- C.0=- C.1=A>0"
struct Graph {
  SourceNode a;
  RelayNode b;
  SinkNode c;

  INode* node(char name) {
    switch (name) {
      case 'A':
        return &a;
      case 'B':
        return &b;
      case 'C':
        return &c;
      default:
        return nullptr;
    }
  }
  std::string name_of(const INode* n) const {
    if (n == &a) return "A";
    if (n == &b) return "B";
    if (n == &c) return "C";
    return n ? "?" : "null";
  }
  std::string records(char name, uint32_t output) {
    auto* base = dynamic_cast<CNodeBase*>(node(name));
    std::string text = std::string(1, name) + ">" + std::to_string(output) + "[";
    const OutputLinkArray* links = base->get_output_links(output);
    for (size_t i = 0; links && i < links->size(); ++i) {
      if (i) text += ",";
      text += name_of((*links)[i].consumer) + "." + std::to_string((*links)[i].consumer_input);
    }
    return text + "]";
  }
  std::string input(char name, uint32_t index) {
    InputLink* link = dynamic_cast<CNodeBase*>(node(name))->get_input_storage(index);
    std::string text = std::string(1, name) + "." + std::to_string(index) + "=";
    if (!link->source) return text + (link->source_output == kNoOutput ? "-" : "-?");
    return text + name_of(link->source) + ">" + std::to_string(link->source_output);
  }
  std::string state() {
    return records('A', 0) + " " + records('A', 1) + " " + records('B', 0) + " " + input('B', 0) + " " +
           input('B', 1) + " " + input('C', 0) + " " + input('C', 1);
  }
};

// One step of a script: "c A0 B1" connects A's output 0 to B's input 1;
// "d A0 B" disconnects A's output 0 from B ("d A0 -" from every consumer);
// "n B" runs disconnect_node on B.
void run(Graph& g, const std::string& step) {
  char kind = step[0];
  if (kind == 'n') {
    disconnect_node(g.node(step[2]));
    return;
  }
  INode* from = g.node(step[2]);
  uint32_t output = static_cast<uint32_t>(step[3] - '0');
  if (kind == 'c') {
    from->connect_output(output, g.node(step[5]), static_cast<uint32_t>(step[6] - '0'));
  } else {
    from->disconnect_output(output, g.node(step[5]));
  }
}

struct LinkCase {
  const char* name;
  std::vector<std::string> steps;
  const char* expected;
};

TEST(Links, ScriptedCases) {
  const LinkCase cases[] = {
      {"connect", {"c A0 B0"}, "A>0[B.0] A>1[] B>0[] B.0=A>0 B.1=- C.0=- C.1=-"},
      {"same pair twice", {"c A0 B0", "c A0 B0"}, "A>0[B.0] A>1[] B>0[] B.0=A>0 B.1=- C.0=- C.1=-"},
      // One record per (consumer, input): disconnecting later clears both.
      {"two inputs of one consumer",
       {"c A0 B0", "c A0 B1"},
       "A>0[B.0,B.1] A>1[] B>0[] B.0=A>0 B.1=A>0 C.0=- C.1=-"},
      {"disconnect one consumer keeps the order of the others",
       {"c A0 C0", "c A0 B0", "c A0 C1", "d A0 B"},
       "A>0[C.0,C.1] A>1[] B>0[] B.0=- B.1=- C.0=A>0 C.1=A>0"},
      {"disconnect a consumer linked twice clears both inputs",
       {"c A0 B0", "c A0 B1", "c A0 C0", "d A0 B"},
       "A>0[C.0] A>1[] B>0[] B.0=- B.1=- C.0=A>0 C.1=-"},
      {"disconnect all", {"c A0 B0", "c A0 C1", "d A0 -"}, "A>0[] A>1[] B>0[] B.0=- B.1=- C.0=- C.1=-"},
      {"disconnect a consumer not recorded",
       {"c A0 B0", "d A0 C"},
       "A>0[B.0] A>1[] B>0[] B.0=A>0 B.1=- C.0=- C.1=-"},
      {"disconnect an output index past the count",
       {"c A0 B0", "d A2 B", "d A2 -"},
       "A>0[B.0] A>1[] B>0[] B.0=A>0 B.1=- C.0=- C.1=-"},
      {"disconnect_node on a consumer",
       {"c A0 B0", "c A1 B1", "c B0 C0", "n B"},
       "A>0[] A>1[] B>0[] B.0=- B.1=- C.0=- C.1=-"},
      {"disconnect_node on a source",
       {"c A0 B0", "c A1 C1", "c A0 C0", "n A"},
       "A>0[] A>1[] B>0[] B.0=- B.1=- C.0=- C.1=-"},
      {"disconnect_node leaves unrelated links",
       {"c A0 B0", "c A1 C1", "n B"},
       "A>0[] A>1[C.1] B>0[] B.0=- B.1=- C.0=- C.1=A>1"},
      {"input index equal to the count", {"c A0 B2", "c A0 C9"}, "A>0[] A>1[] B>0[] B.0=- B.1=- C.0=- C.1=-"},
      {"output index equal to the count",
       {"c A2 B0", "c B1 C0"},
       "A>0[] A>1[] B>0[] B.0=- B.1=- C.0=- C.1=-"},
      {"null consumer", {"c A0 -"}, "A>0[] A>1[] B>0[] B.0=- B.1=- C.0=- C.1=-"},
      // Relinks: the old source drops its record of that input only.
      {"relink to another output", {"c A0 B0", "c A1 B0"}, "A>0[] A>1[B.0] B>0[] B.0=A>1 B.1=- C.0=- C.1=-"},
      {"relink to another source", {"c A0 C0", "c B0 C0"}, "A>0[] A>1[] B>0[C.0] B.0=- B.1=- C.0=B>0 C.1=-"},
      {"relink leaves the other input",
       {"c A0 B0", "c A0 B1", "c A1 B0"},
       "A>0[B.1] A>1[B.0] B>0[] B.0=A>1 B.1=A>0 C.0=- C.1=-"},
      {"disconnecting the old source after a relink keeps the new link",
       {"c A0 C0", "c B0 C0", "d A0 C", "d A0 -"},
       "A>0[] A>1[] B>0[C.0] B.0=- B.1=- C.0=B>0 C.1=-"},
  };
  for (const LinkCase& c : cases) {
    Graph g;
    for (const std::string& step : c.steps) run(g, step);
    EXPECT_EQ(g.state(), c.expected) << c.name;
  }
}

// One source feeding enough sinks that removals leave holes among its
// records, which are later squeezed out: through disconnections of two
// sinks in three, a relink to the other output, sinks connected again and a
// pair connected twice, A keeps its records in the order of connection and
// every sink input names A exactly when A records it.
TEST(Links, ManyConsumersKeepTheirOrderThroughRemovalsAndRelinks) {
  constexpr int kSinks = 40;
  SourceNode a;
  SinkNode sinks[kSinks];
  std::vector<std::string> expected;  // A>0's records, "sink.input"
  auto pair = [](int i, int j) { return std::to_string(i) + "." + std::to_string(j); };
  auto records = [&](uint32_t output) {
    std::string text;
    for (const OutputLink& r : *a.get_output_links(output)) {
      const int i = static_cast<int>(dynamic_cast<SinkNode*>(r.consumer) - sinks);
      text += pair(i, static_cast<int>(r.consumer_input)) + " ";
    }
    return text;
  };
  auto expect_state = [&](const char* stage) {
    std::string text;
    for (const std::string& r : expected) text += r + " ";
    EXPECT_EQ(records(0), text) << stage;
    for (int i = 0; i < kSinks; ++i) {
      for (int j = 0; j < 2; ++j) {
        const bool recorded = std::find(expected.begin(), expected.end(), pair(i, j)) != expected.end();
        const InputLink& link = sinks[i].links[j];
        if (i == 2 && j == 0) continue;  // relinked to A>1
        EXPECT_EQ(link.source == &a && link.source_output == 0, recorded) << stage << " " << pair(i, j);
        if (!recorded) EXPECT_EQ(link.source, nullptr) << stage << " " << pair(i, j);
      }
    }
  };

  for (int i = 0; i < kSinks; ++i) {
    a.connect_output(0, &sinks[i], 0);
    expected.push_back(pair(i, 0));
    if (i % 4 == 0) {
      a.connect_output(0, &sinks[i], 1);
      expected.push_back(pair(i, 1));
    }
  }
  expect_state("connected");

  for (int i = 0; i < kSinks; ++i) {
    if (i % 3 == 2) continue;
    a.disconnect_output(0, &sinks[i]);
    std::erase(expected, pair(i, 0));
    std::erase(expected, pair(i, 1));
  }
  a.connect_output(1, &sinks[2], 0);  // the relink drops that record only
  std::erase(expected, pair(2, 0));
  expect_state("removed");
  EXPECT_EQ(records(1), "2.0 ");
  EXPECT_EQ(sinks[2].links[0].source_output, 1u);

  a.connect_output(0, &sinks[3], 0);  // connected again: at the back
  a.connect_output(0, &sinks[0], 1);
  a.connect_output(0, &sinks[5], 0);  // held already: no second record
  expected.push_back(pair(3, 0));
  expected.push_back(pair(0, 1));
  expect_state("added again");

  disconnect_node(&a);
  expected.clear();
  expect_state("cut");
  EXPECT_EQ(records(1), "");
  EXPECT_EQ(sinks[2].links[0].source, nullptr);
}

TEST(Links, RecordHoldsTheConsumerPortData) {
  Graph g;
  g.a.connect_output(0, &g.b, 0);
  g.a.connect_output(0, &g.b, 1);
  g.a.connect_output(1, &g.c, 1);
  const OutputLinkArray& a0 = *g.a.get_output_links(0);
  ASSERT_EQ(a0.size(), 2u);
  EXPECT_EQ(a0[0].consumer_data, static_cast<IUnknown*>(&g.b.gain));  // the value object
  EXPECT_EQ(a0[1].consumer_data, &g.b.links[1]);                      // the plain storage
  EXPECT_EQ(g.a.get_output_links(1)->at(0).consumer_data, &g.c.links[1]);
  EXPECT_EQ(g.b.links[0].local, nullptr);
}

TEST(Links, DisconnectChecksTheOutputIndex) {
  // Link indices come from files: an output index past the count must not
  // touch the array it was handed.
  Graph g;
  g.a.connect_output(0, &g.b, 0);
  disconnect_output_links(&g.a, *g.a.get_output_links(0), 2, nullptr);
  EXPECT_EQ(g.state(), "A>0[B.0] A>1[] B>0[] B.0=A>0 B.1=- C.0=- C.1=-");
}

TEST(Links, StaleInputIsNotClearedByAnOldRecord) {
  // B's input 0 is relinked behind A's back (set_input_link alone); A's
  // record is stale and disconnecting it must not cut the new link.
  Graph g;
  g.a.connect_output(0, &g.b, 0);
  g.b.set_input_link(0, &g.a, 1);
  g.a.disconnect_output(0, &g.b);
  EXPECT_EQ(g.input('B', 0), "B.0=A>1");
  EXPECT_EQ(g.records('A', 0), "A>0[]");
}

TEST(Links, DisconnectNodeClearsAnInputWithoutARecord) {
  Graph g;
  g.c.set_input_link(1, &g.a, 0);  // no record at A
  disconnect_node(&g.c);
  EXPECT_EQ(g.input('C', 1), "C.1=-");
}

TEST(Links, ReadInputValue) {
  Graph g;
  int local = 5;
  g.c.links[0].local = &local;
  EXPECT_EQ(read_input_value(&g.c.links[0]), &local);  // unlinked: the local value
  g.a.connect_output(1, &g.c, 0);
  EXPECT_EQ(read_input_value(&g.c.links[0]), &g.a.delivered[1]);  // linked: the source's output
  EXPECT_EQ(g.c.links[0].local, nullptr);                         // linking drops the local value
  EXPECT_EQ(read_input_value(nullptr), nullptr);
}

TEST(PortHandles, EnumerationAndOperations) {
  Graph g;
  g.a.connect_output(0, &g.b, 0);
  g.a.connect_output(0, &g.c, 1);

  IPort* raw = nullptr;
  PortHandle begin(*g.b.input_ports_begin(&raw));
  PortHandle end(*g.b.input_ports_end(&raw));
  EXPECT_EQ(end->get_index(), 2u);
  std::vector<std::string> keys;
  for (IPort* p = begin.get(); p->not_equal(end.get()); p->next()) keys.push_back(p->get_key());
  EXPECT_EQ(keys, (std::vector<std::string>{"gain", "feed"}));

  PortHandle gain = input_port(&g.b, 0);
  EXPECT_EQ(gain->get_owner(), &g.b);
  EXPECT_EQ(gain->get_descriptor()->type_code(), type_code::kFloat);
  EXPECT_EQ(gain->get_data(), static_cast<IUnknown*>(&g.b.gain));
  EXPECT_EQ(gain->get_links(), 1u);
  PortHandle source = port_peer(gain.get());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->get_owner(), &g.a);
  EXPECT_EQ(source->get_index(), 0u);
  EXPECT_STREQ(source->get_key(), "out0");
  EXPECT_EQ(source->get_data(), &g.a.delivered[0]);
  EXPECT_EQ(source->get_links(), 2u);
  PortHandle first_consumer = port_peer(source.get());
  ASSERT_TRUE(first_consumer);
  EXPECT_EQ(first_consumer->get_owner(), &g.b);
  EXPECT_EQ(first_consumer->get_index(), 0u);

  PortHandle feed = input_port(&g.b, 1);
  EXPECT_EQ(feed->get_data(), &g.b.links[1]);
  EXPECT_EQ(feed->get_links(), 0u);
  EXPECT_FALSE(port_peer(feed.get()));
  EXPECT_FALSE(port_peer(output_port(&g.a, 1).get()));  // an output without consumers

  EXPECT_TRUE(gain->equal(source.get()));  // handles compare by index only
  gain->next();
  EXPECT_TRUE(gain->not_equal(source.get()));
  gain->prev();
  EXPECT_EQ(gain->get_index(), 0u);
}

TEST(PortHandles, IndexChecks) {
  Graph g;
  g.a.connect_output(0, &g.b, 0);
  EXPECT_FALSE(input_port(&g.b, 2));
  EXPECT_FALSE(output_port(&g.a, 2));
  EXPECT_FALSE(input_port(&g.a, 0));  // a node without inputs

  // The end handle exists but answers nothing.
  IPort* raw = nullptr;
  PortHandle end(*g.b.input_ports_end(&raw));
  EXPECT_STREQ(end->get_key(), "");
  EXPECT_EQ(end->get_descriptor(), nullptr);
  EXPECT_EQ(end->get_data(), nullptr);
  EXPECT_EQ(end->get_links(), 0u);
  EXPECT_FALSE(port_peer(end.get()));

  // No inputs: begin and end compare equal, so the enumeration is empty.
  PortHandle a_begin(*g.a.input_ports_begin(&raw));
  PortHandle a_end(*g.a.input_ports_end(&raw));
  EXPECT_TRUE(a_begin->equal(a_end.get()));
  EXPECT_FALSE(a_begin->not_equal(a_end.get()));
  // A null other handle (the shared defaults) ends an enumeration at once.
  EXPECT_FALSE(a_begin->not_equal(nullptr));
}

TEST(PortHandles, ValueObjectOfAPort) {
  RelayNode b;
  PortHandle gain = input_port(&b, 0);
  IFloatValue* value = query_value_interface<type_code::kFloat>(static_cast<IUnknown*>(gain->get_data()));
  ASSERT_NE(value, nullptr);
  value->set(0, 2.5f);
  EXPECT_EQ(b.gain.get(), 2.5f);
}

}  // namespace

namespace {

// A node whose last reference goes while it is linked cuts its links, so its
// neighbours keep no record or link naming freed memory.
TEST(Links, LastReleaseCutsTheLinksOfTheNode) {
  SourceNode* a = new SourceNode;
  RelayNode* b = new RelayNode;
  SinkNode* c = new SinkNode;
  a->AddRef();
  b->AddRef();
  c->AddRef();
  a->connect_output(0, b, 1);  // A -> B.feed
  b->connect_output(0, c, 0);  // B -> C.in0
  ASSERT_EQ(a->get_output_links(0)->size(), 1u);
  ASSERT_EQ(c->links[0].source, b);

  EXPECT_EQ(b->Release(), 0);  // B goes
  EXPECT_TRUE(a->get_output_links(0)->empty());
  EXPECT_EQ(c->links[0].source, nullptr);
  EXPECT_EQ(c->links[0].source_output, kNoOutput);
  a->Release();
  c->Release();
}

}  // namespace
