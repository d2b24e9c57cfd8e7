// CParticleSystem: a scene object that emits point particles from its world
// position, moves them on every scene update, fades their colour over their
// life and draws them as additive point sprites, each particle a short
// streak of points from where it was to where it is.
//
// Inputs (linked source's output, else the local value):
//   0 "texture"        a texture output (typed 12412), used only when its
//                      node answers the texture query (a palette is none)
//   1 "emit_colour"    ColourARGB (1, 1, 1, 1)
//   2 "fade_colour"    ColourARGB (0, 0, 0, 0)
//   3 "decay"          float 0.3   life lost per second
//   4 "rate"           float 10    seconds between two emitted particles
//   5 "velocity_damp"  float 1     velocity factor per update
//   6 "gravity"        Vector3 (0, 1, 0), added to the velocity unscaled
//   7 "emit_direction" Vector3 (0, 1, 0), turned by the world orientation
// Attributes: the base's "position" and "orientation", then
// "random_pitch_range" 2, "random_yaw_range" 2, "velocity_min" 0.1,
// "velocity_max" 5 and "point_size" 1.
//
// Numbers from documents are held safe: a rate that is not a finite number
// above 0 emits nothing by time, and the count due is computed and clamped
// in floating point before it becomes an integer, so the list never passes
// kParticleLimit. Drawing streams points through one 100-point dynamic
// buffer with discard locks; the device states are recorded into two state
// blocks on the first render and every render, the first one included,
// restores the states it found.
//
// Index
//   - CParticleSystem: node, inputs and attributes, emit, update, render,
//     device resource
//   - create_particle_system
#pragma once

#include <cstdint>
#include <vector>

#include "node/values/value_objects.h"
#include "platform/d3d9/d3d9.h"
#include "render/textures/texture.h"
#include "scene/scene_object_base.h"

class CParticleSystem : public CSceneObjectBase {
 public:
  static constexpr uint32_t kClassKey = 210;
  static constexpr const char* kClassName = "CParticleSystem";
  HALVREN_CLASS_ID(class_id, kClassKey)

  static constexpr uint32_t kBatchPoints = 100;
  static constexpr uint32_t kParticleLimit = 4096;
  static constexpr uint32_t kVertexBytes = 16;
  static constexpr DWORD kVertexFormat = D3DFVF_XYZ | D3DFVF_DIFFUSE;  // 0x42
  static constexpr uint32_t kInitialParticles = 1000;

  enum Input : uint32_t {
    kTexture = 0,
    kEmitColour,
    kFadeColour,
    kDecay,
    kRate,
    kVelocityDamp,
    kGravity,
    kEmitDirection,
    kInputCount
  };
  enum Attribute : uint32_t { kPitchRange = 2, kYawRange, kVelocityMin, kVelocityMax, kPointSize };

  struct Particle {
    uint8_t flag;
    Point3 position;
    Point3 previous_position;
    Vector3 velocity;
    ColourARGB colour;
    ColourARGB previous_colour;
    float life;
  };

  CParticleSystem();
  ~CParticleSystem() override;

  // What the scene-object base answers, then IDeviceResource and
  // IUpdatable (sub-objects) and the texture output type (the texture
  // input's holder).
  HRESULT QueryInterface(REFIID riid, void** out) override;

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  static const DescriptorTable& inputs();
  static const DescriptorTable& attributes();
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* attribute_table() override { return &attributes(); }
  InputLink* get_input_storage(uint32_t input) override { return input < kInputCount ? &m_links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override;
  void* get_input_data(uint32_t input) override;

  // IRenderable
  void render(CRenderContext* context) override;
  // The unit box (-0.5 .. 0.5).
  const Box3* get_bounds() override { return &m_bounds; }

  // Appends up to n particles (fewer when the list would pass the limit)
  // at the world position; three crt::rand calls each.
  void emit(uint32_t count);
  // The thousand particles of a new system are made in its constructor,
  // before a document has placed it or given it its direction, speeds and
  // colour: left as they are they would burst from the origin with the
  // default spread. The first update, or the first render when that comes
  // first, sends every particle that has not moved yet off again from the
  // system's world position with its values of that moment.
  void launch_unmoved();
  // Emission by time, then one integration step of the fixed step.
  // Answers is_live() after the step.
  bool update(IFrameClock* clock);
  // True while updates change what it shows: particles are alive, or the
  // rate emits more.
  bool is_live();

  // IDeviceResource: prepare makes the vertex buffer when there is none;
  // release drops the state blocks and keeps the buffer.
  void prepare_device(CRenderContext* context);
  void release_device();

  // The texture the input yields, or null.
  tessaline::ITexture* current_texture();
  // Puts a texture into the input's local value (no link).
  void set_texture(tessaline::ITexture* texture) { m_links[kTexture].local = texture; }

  const std::vector<Particle>& particles() const { return m_particles; }
  uint32_t particle_count() const { return static_cast<uint32_t>(m_particles.size()); }
  IDirect3DVertexBuffer9* vertex_buffer() const { return m_vertex_buffer; }
  bool has_state_blocks() const { return m_saved_states != nullptr; }
  float last_emission_time() const { return m_last_emission; }

  IColourValue* emit_colour() { return &m_emit_colour; }
  IColourValue* fade_colour() { return &m_fade_colour; }
  IFloatValue* decay() { return &m_decay; }
  IFloatValue* rate() { return &m_rate; }
  IFloatValue* velocity_damp() { return &m_velocity_damp; }
  IVector3Value* gravity() { return &m_gravity; }
  IVector3Value* emit_direction() { return &m_emit_direction; }
  IDeviceResource* device_resource() { return &m_device; }
  IUpdatable* updatable() { return &m_update; }

  // The number of points a streak of squared length s is drawn with.
  static uint32_t streak_points(float squared_length);

 private:
  template <typename Interface>
  class SubObject : public Interface {
   public:
    explicit SubObject(CParticleSystem& owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner.QueryInterface(riid, out); }
    LONG AddRef() override { return m_owner.AddRef(); }
    LONG Release() override { return m_owner.Release(); }

   protected:
    CParticleSystem& m_owner;
  };
  class DeviceResource final : public SubObject<IDeviceResource> {
   public:
    using SubObject::SubObject;
    void prepare(CRenderContext* context) override { m_owner.prepare_device(context); }
    void release() override { m_owner.release_device(); }
    void reserved() override { m_owner.release_device(); }
  };
  class Update final : public SubObject<IUpdatable> {
   public:
    using SubObject::SubObject;
    bool update(IFrameClock* clock) override { return m_owner.update(clock); }
    void post_update() override {}
  };
  // The texture input's port data: the texture's change notices need
  // nothing here (the texture is bound afresh at every render).
  class TextureHolder final : public SubObject<ITextureListener> {
   public:
    using SubObject::SubObject;
    void texture_changed(tessaline::ITexture*, uintptr_t) override {}
    void texture_changed_b(uintptr_t, uintptr_t, uintptr_t) override {}
    void texture_changed_c(uintptr_t, uintptr_t) override {}
  };

  // Records the particle states into the block being recorded, or sets
  // them on the device when none is.
  void set_particle_states(IDirect3DDevice9* device);
  bool record_state_blocks(IDirect3DDevice9* device);
  // Streams every particle's streak; false when a lock or draw failed.
  bool draw_streaks(IDirect3DDevice9* device);

  DeviceResource m_device{*this};
  Update m_update{*this};
  TextureHolder m_texture_holder{*this};

  std::vector<Particle> m_particles;
  IDirect3DVertexBuffer9* m_vertex_buffer = nullptr;
  IDirect3DStateBlock9* m_saved_states = nullptr;
  IDirect3DStateBlock9* m_particle_states = nullptr;

  InputLink m_links[kInputCount];
  TValueObject<type_code::kColour> m_emit_colour;
  TValueObject<type_code::kColour> m_fade_colour;
  TValueObject<type_code::kFloat> m_decay{this, 0.3f};
  TValueObject<type_code::kFloat> m_rate{this, 10.0f};
  TValueObject<type_code::kFloat> m_velocity_damp{this, 1.0f};
  TValueObject<type_code::kVector3> m_gravity;
  TValueObject<type_code::kVector3> m_emit_direction;

  float m_random_pitch_range = 2.0f;
  float m_random_yaw_range = 2.0f;
  float m_velocity_min = 0.1f;
  float m_velocity_max = 5.0f;
  float m_point_size = 1.0f;

  float m_last_emission = 0.0f;
  bool m_updated_once = false;
  bool m_launched = false;
  Box3 m_bounds{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
};

INode* create_particle_system();
