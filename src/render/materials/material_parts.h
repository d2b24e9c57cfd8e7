// Small pieces the lit, normal-map, Fresnel and fixed-function materials
// share: the light receiver their "lights" inputs give as data, the texture
// listener their texture inputs give (forwarding texture changes to the
// material's consumers or ignoring them, by class), and the light set a
// "lights" link delivers.
#pragma once

#include <cstdint>

#include "node/node.h"
#include "render/light_set.h"
#include "render/material.h"
#include "render/textures/texture.h"

// The light set linked to a "lights" input, or null. Only an output typed
// as a light set counts: a material or anything else linked there in code
// is never called as one.
ILightSet* light_set_of_link(const InputLink& link);

// The ILightReceiver part of a material: everything goes to the owner and
// its one operation does nothing.
template <class Owner>
class TLightReceiver final : public ILightReceiver {
 public:
  explicit TLightReceiver(Owner* owner) : m_owner(owner) {}
  HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner->QueryInterface(riid, out); }
  LONG AddRef() override { return m_owner->AddRef(); }
  LONG Release() override { return m_owner->Release(); }
  void light_receiver_reserved() override {}

 private:
  Owner* m_owner;
};

// The ITextureListener part of a material. With Forwards a texture change
// tells everything drawn with the material (through its consumers'
// material listeners); without, the notices are ignored.
template <class Owner, bool Forwards>
class TTextureListener final : public ITextureListener {
 public:
  explicit TTextureListener(Owner* owner) : m_owner(owner) {}
  HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner->QueryInterface(riid, out); }
  LONG AddRef() override { return m_owner->AddRef(); }
  LONG Release() override { return m_owner->Release(); }
  void texture_changed(tessaline::ITexture*, uintptr_t) override { changed(); }
  void texture_changed_b(uintptr_t, uintptr_t, uintptr_t) override { changed(); }
  void texture_changed_c(uintptr_t, uintptr_t) override { changed(); }

 private:
  void changed() {
    if constexpr (Forwards) m_owner->notify_material_consumers();
  }
  Owner* m_owner;
};
