#include "mesh/mesh_channel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

TEST(MeshChannel, GrowthByOneThird) {
  // resize(capacity + 1) from each capacity: max(n, capacity + capacity / 3).
  struct Case {
    uint32_t capacity, expected;
  } cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {6, 8}, {8, 10}, {300, 400}};
  for (const Case& c : cases) {
    FloatChannel channel(c.capacity, nullptr);
    channel.resize(c.capacity);
    channel.resize(c.capacity + 1);
    EXPECT_EQ(channel.capacity(), c.expected) << "from capacity " << c.capacity;
    EXPECT_EQ(channel.count(), c.capacity + 1);
  }
}

// A chain of modifiers shares each channel it does not change with every
// mesh down the chain: far more than 32767 holders, none of which may see
// the channel freed while it still points at it.
TEST(MeshChannel, SharedByMoreHoldersThanASixteenBitCount) {
  constexpr int kHolders = 70000;
  auto* channel = new FloatChannel(4, nullptr);
  channel->resize(4);
  (*channel)[3] = 2.5f;
  std::unique_ptr<ChannelSlot<float>[]> slots(new ChannelSlot<float>[kHolders]);
  for (int i = 0; i < kHolders; ++i) slots[i] = channel;
  EXPECT_EQ(channel->reference_count(), kHolders);
  for (int i = 1; i < kHolders; ++i) slots[i] = static_cast<FloatChannel*>(nullptr);  // all but one let go
  EXPECT_EQ(channel->reference_count(), 1);
  EXPECT_EQ((*slots[0])[3], 2.5f);
}

TEST(MeshChannel, IndexChannelReadsMinusOneAtConstructionAndAfterGrowth) {
  IndexChannel channel(5, nullptr);
  EXPECT_EQ(channel.count(), 0u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(channel[i], kNoIndex) << i;

  // Growth past the capacity: the old block moves whole, the rest is -1.
  channel.resize(5);
  for (uint32_t i = 0; i < 5; ++i) channel[i] = i;
  channel.resize(2);
  channel.resize(40);
  ASSERT_GE(channel.capacity(), 40u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(channel[i], i) << "kept element " << i;
  for (uint32_t i = 5; i < channel.capacity(); ++i) EXPECT_EQ(channel[i], kNoIndex) << "new element " << i;

  channel.reserve(100);
  for (uint32_t i = 40; i < 100; ++i) EXPECT_EQ(channel[i], kNoIndex) << "reserved element " << i;
}

TEST(MeshChannel, OtherChannelsGrowWithZeroes) {
  Point3Channel channel(2, nullptr);
  channel.push_back(Point3{1, 2, 3});
  channel.resize(7);
  EXPECT_EQ(channel[0].x, 1.0f);
  for (uint32_t i = 1; i < 7; ++i) EXPECT_EQ(channel[i].x + channel[i].y + channel[i].z, 0.0f) << i;
}

TEST(MeshChannel, ResizeWithinCapacityKeepsData) {
  FloatChannel channel(10, nullptr);
  for (int i = 0; i < 10; ++i) channel.push_back(float(i));
  const float* block = channel.data();
  channel.resize(0);
  EXPECT_EQ(channel.capacity(), 10u);
  channel.resize(10);
  EXPECT_EQ(channel.data(), block);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(channel[i], float(i));
}

TEST(MeshChannel, ReserveNeverShrinksAndGrowsExactly) {
  FloatChannel channel(8, nullptr);
  channel.reserve(3);
  EXPECT_EQ(channel.capacity(), 8u);
  channel.reserve(13);
  EXPECT_EQ(channel.capacity(), 13u);
  EXPECT_EQ(channel.count(), 0u);

  FloatChannel full(8, nullptr);
  for (int i = 0; i < 8; ++i) full.push_back(float(i));
  full.resize(9);
  EXPECT_EQ(full.capacity(), 10u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(full[i], float(i));
}

TEST(MeshChannel, AppendFill) {
  ColourChannel channel;
  Colour4f grey{0.5f, 0.5f, 0.5f, 1.0f};
  channel.append_fill(3, &grey);
  channel.append_fill(2, &grey);
  ASSERT_EQ(channel.count(), 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(channel[i].r, 0.5f);
}

TEST(MeshChannel, TypeTagsAndElementSizes) {
  struct Row {
    IMeshChannel* channel;
    uint32_t tag, size;
  };
  IndexChannel index;
  FaceChannel face;
  MaterialChannel material;
  Vector3Channel vector;
  FloatChannel real;
  Point2Channel uv;
  ColourChannel colour;
  Point3Channel point;
  CornerChannel corner;
  Row rows[] = {{&index, 33, 4},    {&face, 8012312, 8}, {&material, 814522, sizeof(void*)},
                {&vector, 3, 12},   {&real, 1, 4},       {&uv, 22, 8},
                {&colour, 130, 16}, {&point, 4, 12},     {&corner, 8012314, 20}};
  for (const Row& row : rows) {
    EXPECT_EQ(row.channel->get_type_tag(), row.tag);
    EXPECT_EQ(row.channel->get_element_size(), row.size) << row.tag;
    EXPECT_EQ(row.channel->get_layer_count(), 1u);
  }
}

TEST(MeshChannel, SetterInterfaceWritesWhatGetElementReads) {
  auto* channel = new Point2Channel(4, nullptr);
  channel->AddRef();
  channel->resize(4);
  void* setter_pointer = nullptr;
  ASSERT_EQ(channel->QueryInterface(IMeshChannelSetter::iid(), &setter_pointer), 0);
  auto* setter = static_cast<IMeshChannelSetter*>(setter_pointer);
  EXPECT_EQ(static_cast<IMeshChannelSetter*>(channel), setter);
  Point2 value{0.25f, 0.75f};
  setter->set_element(2, &value);
  Point2 read{};
  channel->get_element(2, &read);
  EXPECT_EQ(read.u, 0.25f);
  EXPECT_EQ(read.v, 0.75f);

  void* self = nullptr;
  EXPECT_EQ(channel->QueryInterface(IUnknown::iid(), &self), 0);
  EXPECT_EQ(self, static_cast<IMeshChannel*>(channel));
  void* none = &value;
  EXPECT_EQ(channel->QueryInterface(make_interface_id(514), &none), E_QUERY_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // Release through the second interface frees the one object.
  EXPECT_EQ(setter->AddRef(), 2);
  EXPECT_EQ(setter->Release(), 1);
  EXPECT_EQ(channel->Release(), 0);
}

// Blocks below and above the size that is mapped on its own follow the same
// rules: a growing block keeps what was written, elements a resize brings
// into use without a write read zero (-1 for indices), and a bulk append
// hands back the elements after the count.
TEST(MeshChannel, SmallAndLargeBlocksKeepTheSameRules) {
  for (uint32_t n : {uint32_t{100}, uint32_t(kChannelLargeBlock / sizeof(Point3)) + 7}) {
    Point3Channel points(n, nullptr);
    for (uint32_t i = 0; i < n; ++i) points.push_back(Point3{float(i), 1, 2});
    points.resize(n / 2);
    points.resize(3 * n);  // past the capacity: the block moves
    for (uint32_t i = 0; i < n; i += 97) EXPECT_EQ(points[i].x, float(i)) << n << " kept " << i;
    for (uint32_t i = n; i < 3 * n; i += 97) EXPECT_EQ(points[i].x + points[i].y + points[i].z, 0.0f) << n << " new " << i;
    Point3* tail = points.append_for_writing(5);
    EXPECT_EQ(tail, points.data() + 3 * n);
    EXPECT_EQ(points.count(), 3 * n + 5);

    IndexChannel indices(n, nullptr);
    indices.reserve(2 * n);
    for (uint32_t i = 0; i < 2 * n; i += 89) EXPECT_EQ(indices[i], kNoIndex) << n << " index " << i;
  }
}

// A block that was reserved but never reached by the count reads zero once a
// resize brings it into use, also after the count went down and up again.
TEST(MeshChannel, ElementsNeverWrittenReadZeroWhenBroughtIntoUse) {
  FloatChannel channel(16, nullptr);
  channel.push_back(5.0f);
  channel.push_back(6.0f);
  channel.clear();
  channel.resize(4);
  EXPECT_EQ(channel[0], 5.0f);
  EXPECT_EQ(channel[1], 6.0f);
  EXPECT_EQ(channel[2], 0.0f);
  EXPECT_EQ(channel[3], 0.0f);
}

}  // namespace

// A block mapped on its own (small pages or huge ones) and freed by one
// channel is taken again by the next of its size with whatever the first
// wrote still in it: the rules above must hold all the same.
TEST(MeshChannel, ReusedMappedBlocksReadAsFreshOnes) {
  for (size_t bytes : {kChannelMappedBlock, kChannelLargeBlock}) {
    const uint32_t n = uint32_t(bytes / sizeof(Point3)) + 7;
    const Point3 ones{1, 1, 1};
    const MeshIndex seven = 7;
    {
      Point3Channel dirty(n, nullptr);
      dirty.append_fill(n, &ones);
      IndexChannel dirty_indices(n, nullptr);
      dirty_indices.append_fill(n, &seven);
    }
    Point3Channel points(n, nullptr);
    points.resize(n);
    for (uint32_t i = 0; i < n; i += 97) EXPECT_EQ(points[i].x + points[i].y + points[i].z, 0.0f) << bytes << " " << i;
    IndexChannel indices(n, nullptr);
    for (uint32_t i = 0; i < n; i += 89) EXPECT_EQ(indices[i], kNoIndex) << bytes << " " << i;
    indices.resize(n);
    for (uint32_t i = 0; i < n; i += 89) EXPECT_EQ(indices[i], kNoIndex) << bytes << " " << i;
  }
}

#ifdef HALVREN_ADDRESS_SANITIZER
// The sanitizer sees into every block, the largest included: a read through
// a pointer into a freed block, and a read one element past a block's end.
TEST(MeshChannelDeathTest, SanitizerReportsStaleAndOverrunningReadsOfEveryBlockSize) {
  for (size_t bytes : {size_t{4096}, kChannelMappedBlock, kChannelLargeBlock}) {
    const uint32_t n = uint32_t(bytes / sizeof(Point3)) + 7;
    EXPECT_DEATH(
        {
          auto* channel = new Point3Channel(n, nullptr);
          channel->resize(n);
          const volatile float* stale = &(*channel)[n / 2].x;
          delete channel;
          std::fprintf(stderr, "read %f\n", double(*stale));
        },
        "heap-use-after-free")
        << bytes;
    EXPECT_DEATH(
        {
          Point3Channel channel(n, nullptr);
          channel.resize(n);
          const volatile float* past = &channel.data()[n].x;
          std::fprintf(stderr, "read %f\n", double(*past));
        },
        "heap-buffer-overflow")
        << bytes;
  }
}
#endif
