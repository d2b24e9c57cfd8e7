#include "scene/frame_clock.h"

#include "node/guid.h"

constinit CFrameClock g_frame_clock;

HRESULT CFrameClock::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, IFrameClock::iid())) {
    *out = static_cast<IFrameClock*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

// The count wraps like the 16-bit field it is; the clock outlives every
// holder, so no count ever frees it.
LONG CFrameClock::Release() {
  m_ref = static_cast<int16_t>(m_ref - 1);
  return m_ref;
}

LONG CFrameClock::AddRef() {
  m_ref = static_cast<int16_t>(m_ref + 1);
  return m_ref;
}
