// The machinery the effect-based materials share: the directory of effect
// files, one effect per material class, the parameter handles, the
// technique pairs chosen by quality level, the camera and fog uploads, the
// two state blocks and the begin / draw / end skeleton.
//
// Each class keeps one EffectClass record (process-wide). The first prepare
// or begin of any of its materials that finds the file loads the effect;
// a missing file is looked for again at every begin. An effect whose file
// does not compile marks a reporting class failed for the rest of the run
// (only release_effect_classes resets it). Only release_effect_classes
// releases a class effect, and the teardown calls it before the device
// goes: no material releases it, and no destructor either, since static
// destructors run at exit, when the device may be gone already.
//
// Technique pairs: the effect's techniques 2k (textured) and 2k + 1
// (untextured) form pair k, for k = 0, 1, 2, best first. A quality level
// picks the first valid pair at or after it.
//
// Camera values reach the effect in the object space of world matrix 0.
//
// Index
//   1. effect directory
//   2. EffectParameterTable
//   3. technique table: select_technique_entry
//   4. EffectClass, release_effect_classes
//   5. CEffectMaterial: state blocks and the begin / draw / end skeleton
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3dx/d3dx_effect.h"
#include "render/material.h"

class ILightSet;
namespace tessaline {
class ITexture;
}

// ---------------------------------------------------------------------------
// 1. Effect directory
// ---------------------------------------------------------------------------

// The shell sets it to the "fx" directory under the home directory. Empty
// until set; a null text empties it.
void set_effect_directory(const char* directory);
const char* get_effect_directory();

// ---------------------------------------------------------------------------
// 2. EffectParameterTable: the handles every effect class looks up.
// ---------------------------------------------------------------------------
struct EffectParameterTable {
  enum Index : uint32_t {
    kCameraUp = 0,
    kCameraWorldViewProjection,
    kCameraWorldView,
    kCameraViewProjection,
    kCameraWorld,
    kCameraPosition,
    kCameraDirection,
    kFogNear,
    kFogFar,
    kFogDensity,
    kFogColour,
    kDiffuseTexture,
    kSpecularTexture,
    kNormalMap,
    kDiffuseEnvironmentMap,
    kSpecularEnvironmentMap,
    // After the sixteen named above: the fog mode the shaders fog in, per
    // pixel.
    kFogMode,
    kCount
  };
  static const char* const kNames[kCount];

  // Null where the effect lacks the name.
  D3DXHANDLE handles[kCount] = {};

  // Handles 0 to 6.
  void bind_camera(ID3DXEffect* effect);
  // All of them.
  void bind(ID3DXEffect* effect);
  void clear();

  // The four matrices, and the camera position, direction and up vector in
  // the object space of world matrix 0.
  void upload_camera(CRenderContext* context, ID3DXEffect* effect) const;
  // The device's fog distances, density and colour (r, g, b, a from the
  // D3DCOLOR), and its fog mode (the table mode, else the vertex mode).
  // With device fog off the mode goes as 0 and the colour with alpha 0,
  // which the effects read as no fog: the fog values stay on the device
  // after the fog node drew, and must not fog lit objects where
  // fixed-function ones are not.
  void upload_fog(CRenderContext* context, ID3DXEffect* effect, bool device_fog_on) const;
};

// ---------------------------------------------------------------------------
// 3. Technique table
// ---------------------------------------------------------------------------
struct TechniqueEntry {
  D3DXHANDLE textured = nullptr;
  D3DXHANDLE untextured = nullptr;
  bool valid = false;
};
constexpr int kTechniquePairs = 3;
constexpr int kNoTechniqueEntry = -1;

// The entry a quality level selects: from min(level, 2) upward, the first
// valid one; kNoTechniqueEntry when none from there on is valid. A level
// never falls back to a better pair than it asked for.
int select_technique_entry(const bool valid[kTechniquePairs], uint32_t level);

// ---------------------------------------------------------------------------
// 4. EffectClass: one per effect file, shared by every material of the
//    classes that draw with it.
// ---------------------------------------------------------------------------
struct EffectClass {
  // file: the file name inside the effect directory ("CSimpleLitMaterial.fx").
  // material_names: the class's own parameters, looked up by name.
  // reports_messages: compiler messages are logged and fail the class.
  EffectClass(const char* file, std::vector<const char*> material_names, bool reports_messages);
  ~EffectClass();
  EffectClass(const EffectClass&) = delete;
  EffectClass& operator=(const EffectClass&) = delete;

  const char* file_name;
  std::vector<const char*> material_names;
  bool reports_messages;

  ID3DXEffect* effect = nullptr;
  bool failed = false;
  // Set when the file did not compile, for every class: load then gives up
  // at once instead of parsing and compiling the same broken file at every
  // begin. A class that does not report messages still draws as with a
  // missing file (its blocks are applied, nothing is drawn).
  bool compile_failed = false;
  UINT pass_count = 0;
  TechniqueEntry techniques[kTechniquePairs];
  int current = kNoTechniqueEntry;
  std::vector<D3DXHANDLE> material_handles;
  EffectParameterTable parameters;

  // "<directory>\<file>".
  std::string path() const;
  // Loads the effect unless it is loaded already (no reference is taken)
  // or the file is missing. Compiler messages: when the class reports
  // them, each line of the text becomes a log line, the whole text goes to
  // the debugger output and the class fails; otherwise they are dropped.
  // On success the handles are bound, the pairs validated and level 0
  // selected. Returns whether an effect is loaded.
  bool load(IDirect3DDevice9* device);
  // The class's quality level; answers false as every effect material does.
  bool set_quality_level(uint32_t level);
  const TechniqueEntry* current_entry() const { return current >= 0 ? &techniques[current] : nullptr; }
  // Releases the effect and resets every field, the failed flag included.
  void reset();
};

// Releases every class effect and resets every record; clears
// g_current_effect when it names a released effect. The shell calls it
// before it releases the device; tests between devices.
void release_effect_classes();

// ---------------------------------------------------------------------------
// 5. CEffectMaterial
// ---------------------------------------------------------------------------

// The skeleton of the effect-based materials. A class gives its EffectClass,
// sets its cull and blend states, uploads its own values and names its
// texture and light set; the skeleton does the rest:
//
//   begin: nothing when the class failed or the device is not ready; reads
//     the device's FOGENABLE; loads the class effect and rebuilds the state
//     blocks; captures the restore block and applies the apply block; stops
//     without an effect; otherwise sets cull and blend, makes the effect
//     g_current_effect, uploads camera and fog, turns device fog off when
//     the class does, uploads the class's values, sets texture and
//     technique from the current pair, applies the light set and begins
//     the effect.
//   draws: each pass of the class's pass count; 0 and nothing drawn when
//     there is none.
//   end: finish on the linked light set, the restore block, the effect's End.
//
// Both state blocks record the class's cull and blend states (and
// FOGENABLE off for the classes that draw their own fog), so the restore
// block, captured at begin and applied at end, leaves those states as the
// material found them.
class CEffectMaterial : public CMaterialBase {
 public:
  ~CEffectMaterial() override;

  void begin(CRenderContext* context) override;
  HRESULT draw_primitive(CRenderContext* context, D3DPRIMITIVETYPE type, UINT start_vertex,
                         UINT primitive_count) override;
  HRESULT draw_indexed_primitive(CRenderContext* context, D3DPRIMITIVETYPE type, INT base_vertex_index,
                                 UINT min_vertex_index, UINT vertex_count, UINT start_index,
                                 UINT primitive_count) override;
  void end() override;
  bool set_quality_level(uint32_t level) override { return effect_class().set_quality_level(level); }
  IDirect3DPixelShader9* get_pixel_shader() override { return m_pixel_shader; }

  // IDeviceResource: prepare loads the class effect and rebuilds the state
  // blocks when dirty; release drops the blocks and the pixel shader and
  // marks the blocks for rebuilding (the class effect stays).
  void prepare(CRenderContext* context) override;
  void release() override;

  // The class's record.
  virtual EffectClass& effect_class() = 0;

  // Test accessors.
  IDirect3DStateBlock9* restore_block() const { return m_restore_block; }
  IDirect3DStateBlock9* apply_block() const { return m_apply_block; }

 protected:
  CEffectMaterial() = default;

  // CULLMODE from material_flags bit 0, then the blend table for the mode.
  static void set_cull_and_blend(IDirect3DDevice9* device, uint32_t material_flags, uint32_t blend_mode);
  // The class's cull and blend states (recorded into both blocks and set
  // at every begin).
  virtual void set_cull_and_blend_states(IDirect3DDevice9* device) = 0;
  // True for classes whose effects draw the fog themselves: device fog is
  // off while they draw.
  virtual bool draws_own_fog() const { return true; }
  // The class's own uploads, after camera and fog.
  virtual void upload_material_values(ID3DXEffect* effect) = 0;
  // The texture of the textured technique, or null.
  virtual tessaline::ITexture* current_texture() { return nullptr; }
  // The light set the "lights" input delivers, or null.
  virtual ILightSet* linked_light_set() { return nullptr; }
  // False for classes lit by their "lights" input alone: the context's
  // current light set is then never applied.
  virtual bool uses_context_light_set() const { return true; }
  // Textures beyond the diffuse one, set after the technique while a
  // technique entry is current (the normal map).
  virtual void set_further_textures(CRenderContext* context, ID3DXEffect* effect) {
    (void)context;
    (void)effect;
  }

  IDirect3DPixelShader9* m_pixel_shader = nullptr;  // never created

 private:
  void rebuild_state_blocks(IDirect3DDevice9* device);
  void release_state_blocks();
  void record_block_states(IDirect3DDevice9* device);

  IDirect3DStateBlock9* m_restore_block = nullptr;
  IDirect3DStateBlock9* m_apply_block = nullptr;
};
