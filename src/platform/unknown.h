// IUnknown: the first three operations of every interface of the system,
// in the system's order: query, release, add-ref.
//
// A successful query adds no reference. Release returns the new count and
// destroys the object when the count falls to 0 or below; AddRef returns
// the new count. The device stand-ins use the same base.
#pragma once

#include "platform/windows_types.h"

// The answer to a query for an interface the object lacks.
constexpr HRESULT E_QUERY_NOINTERFACE = static_cast<HRESULT>(0x80040002u);

struct IUnknown {
  // {0, 0, 0x000000C0, 0x46000000}: names the object itself.
  static const GUID& iid();

  virtual HRESULT QueryInterface(REFIID riid, void** out) = 0;
  virtual LONG Release() = 0;
  virtual LONG AddRef() = 0;

 protected:
  ~IUnknown() = default;
};

inline const GUID& IUnknown::iid() {
  static const GUID id{0x00000000u, 0x00000000u, 0x000000C0u, 0x46000000u};
  return id;
}

#define IID_IUnknown (IUnknown::iid())
