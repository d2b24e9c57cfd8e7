// The frame clock: its fixed step, its never-freeing count, its queries,
// and the order in which a document's update reaches its nodes.
#include "scene/frame_clock.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <utility>
#include <vector>

#include "node/document/scene_document.h"
#include "node/table_node.h"

namespace {

// Comparing raw bit patterns makes the checks exact: a value off by one unit in the last place, or
// a zero of the other sign, fails.
uint32_t bits_of(float value) { return std::bit_cast<uint32_t>(value); }

TEST(FrameClock, FixedStepIsExactlyTheStoredBitsWhateverTheFrame) {
  CFrameClock clock;
  EXPECT_EQ(bits_of(clock.get_fixed_step()), 0x3C888889u);
  EXPECT_EQ(bits_of(clock.get_fixed_step_again()), 0x3C888889u);
  // Frames at 30, 60, 144 Hz and a stall: the step never follows the rate.
  for (float elapsed : {1.0f / 30, 1.0f / 60, 1.0f / 144, 2.5f, 0.0f}) {
    // The time is held at 10 while the elapsed time runs through each rate, including a
    // zero-length frame, so only the elapsed getter may change.
    clock.set_frame(10.0f, elapsed);
    EXPECT_EQ(bits_of(clock.get_fixed_step()), 0x3C888889u);
    EXPECT_EQ(bits_of(clock.get_fixed_step_again()), 0x3C888889u);
    EXPECT_EQ(clock.get_elapsed(), elapsed);
    EXPECT_EQ(clock.get_time(), 10.0f);
  }
  EXPECT_EQ(bits_of(g_frame_clock.get_fixed_step()), 0x3C888889u);
}

TEST(FrameClock, ReleasingAnyNumberOfTimesLeavesItUsable) {
  CFrameClock clock;
  clock.set_frame(3.0f, 0.5f);
  // The clock lives on the stack, so no count reached by these calls may free it; the checks below
  // then need the frame values set above to survive.
  for (int i = 0; i < 40000; ++i) clock.Release();  // wraps the 16-bit count
  clock.AddRef();
  EXPECT_EQ(clock.get_time(), 3.0f);
  EXPECT_EQ(clock.get_elapsed(), 0.5f);
  EXPECT_EQ(bits_of(clock.get_fixed_step()), 0x3C888889u);
  EXPECT_EQ(bits_of(clock.get_fixed_step_again()), 0x3C888889u);
  // The process clock too (it is never destroyed).
  EXPECT_EQ(g_frame_clock.AddRef() - 1, g_frame_clock.Release());
}

TEST(FrameClock, QueryTable) {
  CFrameClock clock;
  // The count is taken first so the last check can show that QueryInterface adds no reference,
  // whether it answers or not.
  const int16_t count = clock.get_ref_count();
  struct Case {
    GUID iid;
    bool answered;
  };
  const Case cases[] = {
      {IUnknown::iid(), true},
      {IFrameClock::iid(), true},
      {IUpdatable::iid(), false},
      {make_interface_id(0x5EED1234u), false},
  };
  for (const Case& c : cases) {
    // A non-null starting value lets the failing cases prove that QueryInterface writes null,
    // rather than leaving the slot as it was.
    void* out = reinterpret_cast<void*>(1);
    const HRESULT result = clock.QueryInterface(c.iid, &out);
    if (c.answered) {
      EXPECT_EQ(result, S_OK);
      // Both answered ids must yield the same pointer, the clock seen through IFrameClock.
      EXPECT_EQ(out, static_cast<IFrameClock*>(&clock));
    } else {
      EXPECT_EQ(result, E_QUERY_NOINTERFACE);
      EXPECT_EQ(out, nullptr);
    }
  }
  EXPECT_EQ(clock.get_ref_count(), count);
}

// An updatable node that writes what reached it into a shared log.
class CountingUpdatable : public CTableNode, public IUpdatable {
 public:
  CountingUpdatable(std::string name, std::vector<std::string>* log, bool changing = false)
      : m_tag(std::move(name)), m_log(log), m_changing(changing) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    // Only IUpdatable is answered here, and only when `out` is non-null; every other id goes to
    // query_node_interface.
    if (out && is_equal_guid(riid, IUpdatable::iid())) {
      *out = static_cast<IUpdatable*>(this);
      return S_OK;
    }
    return query_node_interface(this, riid, out);
  }
  // Both overrides forward to CNodeBase, so the two bases share one reference count.
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(990210);
    return id;
  }
  const char* get_class_name() override { return "CCountingUpdatable"; }

  // The time read from the clock goes into the log, so the expected strings can check that every
  // node saw the same frame.
  bool update(IFrameClock* clock) override {
    m_log->push_back("update " + m_tag + " at " + std::to_string(clock->get_time()));
    return m_changing;
  }
  void post_update() override { m_log->push_back("post_update " + m_tag); }

 private:
  std::string m_tag;
  std::vector<std::string>* m_log;
  bool m_changing;
};

TEST(FrameClock, DocumentUpdatesEveryNodeThenPostUpdatesEveryNodeAndAnswersWhetherAnyChanges) {
  std::vector<std::string> log;
  CSceneDocument* document = new CSceneDocument();
  document->AddRef();
  ASSERT_EQ(document->add_child(new CountingUpdatable("A", &log, true)), S_OK);
  ASSERT_EQ(document->add_child(new CountingUpdatable("B", &log)), S_OK);

  CFrameClock clock;
  clock.set_frame(2.5f, 1.0f / 60);
  // A goes on changing: the document does, and B is updated all the same.
  EXPECT_TRUE(document->update(&clock));
  document->post_update();
  // Every update comes before any post_update, and each pass follows the order the children were
  // added.
  EXPECT_EQ(log, (std::vector<std::string>{"update A at 2.500000", "update B at 2.500000", "post_update A",
                                           "post_update B"}));
  document->Release();

  CSceneDocument* still = new CSceneDocument();
  still->AddRef();
  ASSERT_EQ(still->add_child(new CountingUpdatable("C", &log)), S_OK);
  // With no child reporting a change, update answers false.
  EXPECT_FALSE(still->update(&clock));
  still->Release();
}

}  // namespace
