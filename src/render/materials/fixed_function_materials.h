// Three fixed-function materials that describe their device state once,
// record it into two state blocks and replay them around every draw:
//
//   CToonMaterial       DIFFUSE x DIFFUSE and TEXTURE x TEXTURE on stage 0,
//                       lighting on, alpha blending and alpha test
//   CWireFrameMaterial  the same drawn as wireframe, stencil off; two
//                       packed colours that are stored but not drawn
//   CLayeredMaterial    a Direct3D material from its colours and eight
//                       texture stages from stored stage records
//
// The first begin after a change records the states twice, as the restore
// block (captured at begin, applied at end, so the states are back as the
// material found them) and as the apply block (applied at begin). No pixel
// shader, no effect: they draw with the material base's draws.
//
// Toon and wireframe set no material and no texture: they draw with those
// the previous draw left. The layered material replaces every stage's four
// arguments with CURRENT after its record's values, so only its records'
// operations count and its texture never shows.
//
// Binary records after the base part: toon nothing; wireframe colour_1 and
// colour_2 (4 bytes each); layered 316 bytes (two reserved words; ambient,
// diffuse, specular, emissive, tfactor as four floats each; the specular
// power; eight stage records of seven words). A payload cut short by the
// end of the file applies none of it.
//
// Index
//   - StageRecord
//   - CRecordedStateMaterial: the blocks and the begin / end skeleton
//   - CToonMaterial
//   - CWireFrameMaterial
//   - CLayeredMaterial
//   - creators
#pragma once

#include <cstdint>

#include "node/values/value_objects.h"
#include "render/materials/material_parts.h"

// ---------------------------------------------------------------------------
// StageRecord: one texture stage of the layered material, seven words in
// the order of its binary record.
// ---------------------------------------------------------------------------
struct StageRecord {
  uint32_t colour_op, alpha_op, colour_arg1, colour_arg2, alpha_arg1, alpha_arg2, reserved;
};
static_assert(sizeof(StageRecord) == 28);
constexpr uint32_t kLayeredStages = 8;
constexpr uint32_t kStageWords = kLayeredStages * 7;  // 56

// ---------------------------------------------------------------------------
// CRecordedStateMaterial
// ---------------------------------------------------------------------------
class CRecordedStateMaterial : public CMaterialBase {
 public:
  ~CRecordedStateMaterial() override;

  // Answers the base's identifiers and ILightReceiver.
  HRESULT QueryInterface(REFIID riid, void** out) override;

  IDirect3DPixelShader9* get_pixel_shader() override { return m_pixel_shader; }
  // With a ready device: the blocks rebuilt when dirty, the restore block
  // captured and the apply block applied, then the class's own steps.
  void begin(CRenderContext* context) override;
  // The class's own steps, then the restore block when there is one.
  void end() override;

  // IDeviceResource: release drops both blocks and the pixel shader and
  // marks the blocks for rebuilding.
  void release() override;

  ILightReceiver* light_receiver() { return &m_light_receiver; }

  // Test accessors.
  IDirect3DStateBlock9* restore_block() const { return m_restore_block; }
  IDirect3DStateBlock9* apply_block() const { return m_apply_block; }
  // How many times the blocks were recorded.
  uint32_t rebuild_count() const { return m_rebuilds; }

 protected:
  CRecordedStateMaterial() = default;

  // The class's states, recorded into both blocks.
  virtual void record_states(IDirect3DDevice9* device) = 0;
  virtual void after_blocks_applied(CRenderContext* context) { (void)context; }
  virtual void before_restore() {}

  // Records the blocks when dirty bit 0 is set.
  void rebuild_state_blocks(IDirect3DDevice9* device);

  IDirect3DPixelShader9* m_pixel_shader = nullptr;  // never created

 private:
  void release_state_blocks();

  TLightReceiver<CRecordedStateMaterial> m_light_receiver{this};
  IDirect3DStateBlock9* m_restore_block = nullptr;
  IDirect3DStateBlock9* m_apply_block = nullptr;
  uint32_t m_rebuilds = 0;
};

// ---------------------------------------------------------------------------
// CToonMaterial
// ---------------------------------------------------------------------------
class CToonMaterial : public CRecordedStateMaterial {
 public:
  static constexpr uint32_t kClassKey = 31;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CToonMaterial";
  static constexpr const char* kPixelShaderSource = "ps_2_0 \t\tdef c0, 1.0, 0.0, 1.0, 1.0 \t\tmov oC0, c0";

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  const char* get_pixel_shader_source(uint32_t) override { return kPixelShaderSource; }
  // Records the blocks with the context's device.
  void prepare(CRenderContext* context) override;

 protected:
  void record_states(IDirect3DDevice9* device) override;
};

// ---------------------------------------------------------------------------
// CWireFrameMaterial
// ---------------------------------------------------------------------------
class CWireFrameMaterial : public CRecordedStateMaterial {
 public:
  static constexpr uint32_t kClassKey = 34;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CWireFrameMaterial";
  static constexpr uint32_t kPayloadBytes = 8;

  enum Input : uint32_t { kColour1 = 0, kColour2, kInputCount };

  static const DescriptorTable& inputs();

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override;
  IUnknown* get_input_value(uint32_t input) override;
  void write_binary(FILE* file) override;
  void read_binary(FILE* file) override;

  const char* get_pixel_shader_source(uint32_t) override { return CToonMaterial::kPixelShaderSource; }
  // Records the blocks with the context's device.
  void prepare(CRenderContext* context) override;

  // 0xAARRGGBB words.
  uint32_t colour(uint32_t input) const { return input == kColour2 ? m_colour2.get() : m_colour1.get(); }
  IPackedColourValue* colour_holder(uint32_t input);

 protected:
  void record_states(IDirect3DDevice9* device) override;

 private:
  void holder_changed(uint32_t input) { attribute_changed(input); }
  using PackedHolder = TPropertyHolder<type_code::kPackedColour, CWireFrameMaterial>;

  InputLink m_links[kInputCount];
  PackedHolder m_colour1{this, kColour1, &CWireFrameMaterial::holder_changed, nullptr, 0xFF000000u};
  PackedHolder m_colour2{this, kColour2, &CWireFrameMaterial::holder_changed, nullptr, 0xFF000000u};
};

// ---------------------------------------------------------------------------
// CLayeredMaterial
// ---------------------------------------------------------------------------
class CLayeredMaterial : public CRecordedStateMaterial {
 public:
  static constexpr uint32_t kClassKey = 32;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CLayeredMaterial";
  static constexpr uint32_t kPayloadBytes = 316;

  enum Input : uint32_t {
    kLights = 0,
    kTexture,
    kAmbient,
    kDiffuse,
    kSpecular,
    kEmissive,
    kTFactor,
    kSpecularPower,
    kInputCount
  };
  enum Attribute : uint32_t { kMaterialFlags = 0, kStages };

  CLayeredMaterial();

  static const DescriptorTable& inputs();
  static const DescriptorTable& attributes();
  // Direct3D's initial stage states: stage 0 MODULATE (TEXTURE, CURRENT)
  // for colour and SELECTARG1 of TEXTURE for alpha, stages 1-7 DISABLE.
  static StageRecord default_stage(uint32_t stage);

  // Also answers the texture output type with its texture listener.
  HRESULT QueryInterface(REFIID riid, void** out) override;

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* attribute_table() override { return &attributes(); }
  InputLink* get_input_storage(uint32_t input) override;
  IUnknown* get_input_value(uint32_t input) override;
  void* get_input_data(uint32_t input) override;
  void write_binary(FILE* file) override;
  void read_binary(FILE* file) override;

  // The stage records as 56 words in record order, and setting them from a
  // list of numbers: the first 56 are taken, a shorter list sets the words
  // it has and leaves the rest. Setting marks the material dirty.
  IntArray stage_words() const;
  void set_stage_words(const IntArray& words);
  const StageRecord& stage(uint32_t index) const { return m_stages[index % kLayeredStages]; }
  void set_stage(uint32_t index, const StageRecord& record);

  const StoredColour& colour(uint32_t input) const;
  float specular_power() const { return m_specular_power.get(); }
  IColourValue* colour_holder(uint32_t input);
  IFloatValue* specular_power_holder() { return &m_specular_power; }
  ITextureListener* texture_listener() { return &m_texture_listener; }

 protected:
  void record_states(IDirect3DDevice9* device) override;
  void after_blocks_applied(CRenderContext* context) override;
  void before_restore() override;

 private:
  void holder_changed(uint32_t input) { attribute_changed(input); }

  using ColourHolder = TPropertyHolder<type_code::kColour, CLayeredMaterial>;
  using FloatHolder = TPropertyHolder<type_code::kFloat, CLayeredMaterial>;
  static StoredColour opaque_black() {
    StoredColour colour{};
    colour.a = 1.0f;
    return colour;
  }

  TTextureListener<CLayeredMaterial, false> m_texture_listener{this};
  InputLink m_links[kInputCount];
  ColourHolder m_ambient{this, kAmbient, &CLayeredMaterial::holder_changed, nullptr, opaque_black()};
  ColourHolder m_diffuse{this, kDiffuse, &CLayeredMaterial::holder_changed, nullptr, opaque_black()};
  ColourHolder m_specular{this, kSpecular, &CLayeredMaterial::holder_changed, nullptr, opaque_black()};
  ColourHolder m_emissive{this, kEmissive, &CLayeredMaterial::holder_changed, nullptr, opaque_black()};
  ColourHolder m_tfactor{this, kTFactor, &CLayeredMaterial::holder_changed, nullptr, opaque_black()};
  // The power starts at 0 and the stages at Direct3D's initial states.
  FloatHolder m_specular_power{this, kSpecularPower, &CLayeredMaterial::holder_changed, nullptr, 0.0f};
  StageRecord m_stages[kLayeredStages];
};

// The registry's creators for keys 31, 34 and 32.
INode* create_toon_material();
INode* create_wire_frame_material();
INode* create_layered_material();
