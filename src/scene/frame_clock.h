// The frame clock: the timing object every update of a document, a scene
// or an animated node receives.
//
// One process-wide clock, g_frame_clock, is refilled by the frame driver at
// the start of every frame, before any update. It is built at compile time
// (constant initialisation), so no static initialiser of another file can
// reach it unbuilt, and it is never destroyed: its count moves but releasing
// it never frees it. Tests make clocks of their own and pass them to update.
#pragma once

#include <bit>
#include <cstdint>

#include "node/scene_interfaces.h"

class CFrameClock final : public IFrameClock {
 public:
  // The fixed step is the float 1/60 as the frame driver has always stored
  // it (0.016666668); physics and particles advance by exactly this value.
  static constexpr uint32_t kFixedStepBits = 0x3C888889u;

  constexpr CFrameClock() = default;
  CFrameClock(const CFrameClock&) = delete;
  CFrameClock& operator=(const CFrameClock&) = delete;

  // IUnknown and IFrameClock give the clock; anything else E_QUERY_NOINTERFACE.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  // Move the 16-bit count; neither ever destroys the clock.
  LONG Release() override;
  LONG AddRef() override;

  float get_time() override { return m_time; }
  float get_elapsed() override { return m_elapsed; }
  float get_fixed_step() override { return m_fixed_step; }
  float get_fixed_step_again() override { return m_fixed_step; }

  // The frame driver's writer: seconds since program start and since the
  // previous frame.
  void set_frame(float time, float elapsed) {
    m_time = time;
    m_elapsed = elapsed;
  }

  int16_t get_ref_count() const { return m_ref; }

 private:
  int16_t m_ref = 0;
  float m_time = 0.0f;
  float m_elapsed = 0.0f;
  const float m_fixed_step = std::bit_cast<float>(kFixedStepBits);
};

extern constinit CFrameClock g_frame_clock;
