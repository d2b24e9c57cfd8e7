// CGlobalFog: switches the device's table fog on for everything the scene
// draws after it (the scene switches it off again after its list).
//
// A render object placed in the render list like any drawable node. Its
// five inputs are read as their local values only; a linked source is not
// consulted:
//   0 "start"   float 10       2 "density" float 1
//   1 "end"     float 3000     3 "colour"  ColourARGB (1, 1, 1, 1)
//   4 "mode"    unsigned 3 (a Direct3D fog mode; 3 is linear)
// The colour is kept packed for the device: each stored element held to
// [0, 1] (NaN as 0), times 255 and truncated, element 0 (blue) in the
// lowest byte, which is the device's ARGB order.
#pragma once

#include <cstdint>

#include "node/values/value_objects.h"
#include "scene/render_objects/render_object_base.h"

class CGlobalFog : public CRenderObjectBase {
 public:
  static constexpr uint32_t kClassKey = 21;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CGlobalFog";
  enum Input : uint32_t { kStart = 0, kEnd, kDensity, kColour, kMode, kInputCount };

  CGlobalFog();

  // IUnknown, INode, IRenderable, ITransformable: the node; IOverlaySwitch:
  // a switch that does nothing; anything else E_QUERY_NOINTERFACE.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < kInputCount ? &m_links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override;

  // FOGENABLE 1, FOGCOLOR, FOGSTART, FOGEND, FOGDENSITY, FOGTABLEMODE.
  void render(CRenderContext* context) override;
  // One box (-1e12 .. 1e12) shared by every fog node.
  const Box3* get_bounds() override;
  bool is_transparent() override { return true; }
  void changed() override { notify_change_with_bounds(); }

  uint32_t packed_colour() const { return m_packed_colour; }
  IFloatValue* start() { return &m_start; }
  IFloatValue* end() { return &m_end; }
  IFloatValue* density() { return &m_density; }
  IColourValue* colour() { return &m_colour; }
  IUIntValue* mode() { return &m_mode; }

  static uint32_t pack_colour(const ColourARGB& colour);

 private:
  class OverlaySwitch final : public IOverlaySwitch {
   public:
    explicit OverlaySwitch(CGlobalFog* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner->QueryInterface(riid, out); }
    LONG AddRef() override { return m_owner->AddRef(); }
    LONG Release() override { return m_owner->Release(); }
    void set_overlay_enabled(bool) override {}

   private:
    CGlobalFog* m_owner;
  };

  void colour_changed(uint32_t) { m_packed_colour = pack_colour(m_colour.get()); }

  OverlaySwitch m_overlay{this};
  InputLink m_links[kInputCount];
  TValueObject<type_code::kFloat> m_start{this, 10.0f};
  TValueObject<type_code::kFloat> m_end{this, 3000.0f};
  TValueObject<type_code::kFloat> m_density{this, 1.0f};
  TPropertyHolder<type_code::kColour, CGlobalFog> m_colour;
  TValueObject<type_code::kUInt> m_mode{this, 3u};
  uint32_t m_packed_colour;
};

INode* create_global_fog();
