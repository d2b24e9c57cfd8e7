/*
 * Binds compiled effect files to drawing: a directory and a registry of effect class records, a
 * table of named effect parameters filled from each effect, and materials that run an effect
 * around their draws. EffectClass::load compiles the file once, looks up the material and shared
 * parameter handles, and picks a validated technique pair; reset and release_effect_classes undo
 * that so it can happen again. CEffectMaterial drives a draw in the order begin, then any number
 * of draw_primitive or draw_indexed_primitive calls, then end: begin loads the class, saves and
 * applies device state through two state blocks, uploads camera, fog and material values, chooses
 * a technique and starts the effect's passes. end restores the saved state and closes the effect.
 */
#include "render/effect_binding.h"

#include <algorithm>
#include <cstring>

#include "node/geometry/geometry.h"
#include "node/util/log.h"
#include "platform/d3dx/d3dx_math.h"
#include "platform/win32/debug_output.h"
#include "platform/file_system.h"
#include "render/d3d_helpers.h"
#include "render/light_set.h"
#include "render/render_context.h"
#include "render/textures/texture.h"

// ---------------------------------------------------------------------------
// 1. Effect directory
// ---------------------------------------------------------------------------
namespace {
// A function-local static, so the directory exists before any caller needs it, even during static
// initialisation.
std::string& effect_directory() {
  static std::string directory;
  return directory;
}

// Every class record, so release_effect_classes reaches them all.
std::vector<EffectClass*>& effect_classes() {
  static std::vector<EffectClass*> classes;
  return classes;
}

// Render states hold float values as their raw 32 bits in a DWORD; memcpy reinterprets those bits
// as a float without breaking aliasing rules.
float dword_as_float(DWORD value) {
  float f;
  std::memcpy(&f, &value, sizeof f);
  return f;
}
}  // namespace

// A null directory is stored as an empty string, so get_effect_directory never returns null.
void set_effect_directory(const char* directory) { effect_directory() = directory ? directory : ""; }
// The returned pointer belongs to the stored string and is only good until the next
// set_effect_directory.
const char* get_effect_directory() { return effect_directory().c_str(); }

// ---------------------------------------------------------------------------
// 2. EffectParameterTable
// ---------------------------------------------------------------------------
const char* const EffectParameterTable::kNames[kCount] = {
    "g_camera.m_up_vector",
    "g_camera.m_world_view_projection_matrix",
    "g_camera.m_world_view_matrix",
    "g_camera.m_view_projection_matrix",
    "g_camera.m_world_matrix",
    "g_camera.m_position",
    "g_camera.m_direction",
    "g_fog.m_near",
    "g_fog.m_far",
    "g_fog.m_density",
    "g_fog.m_colour",
    "g_diffuse_texture",
    "g_material.m_specular_texture",
    "g_material.m_normal_map",
    "g_diffuse_environment_map",
    "g_specular_environment_map",
    "g_fog.m_mode",
};

// Fills the entries from kCameraUp to kCameraDirection inclusive, the first seven names in kNames;
// a null effect clears them to null handles.
void EffectParameterTable::bind_camera(ID3DXEffect* effect) {
  for (uint32_t i = kCameraUp; i <= kCameraDirection; ++i)
    handles[i] = effect ? effect->GetParameterByName(nullptr, kNames[i]) : nullptr;
}

// The remaining entries from kFogNear to the end, so each enum value must index its own name in
// kNames.
void EffectParameterTable::bind(ID3DXEffect* effect) {
  bind_camera(effect);
  for (uint32_t i = kFogNear; i < kCount; ++i)
    handles[i] = effect ? effect->GetParameterByName(nullptr, kNames[i]) : nullptr;
}

void EffectParameterTable::clear() { std::fill(std::begin(handles), std::end(handles), nullptr); }

// Sets the four matrices directly, then gives the shader the camera position, viewing direction
// and world up vector in object space by mapping them through the inverse world matrix.
void EffectParameterTable::upload_camera(CRenderContext* context, ID3DXEffect* effect) const {
  if (!context || !effect) return;
  // The getters hand back process-wide matrices that their next call
  // overwrites: copy each before the next getter runs.
  const Matrix4 view = *context->get_view();
  const Matrix4 projection = *context->get_projection();
  const Matrix4 world = *context->get_world(0);
  const Matrix4 world_view_projection = *context->get_world_view_projection(0);
  const Matrix4 world_view = *context->get_world_view(0);
  // View times projection, computed here since the context hands back no combined view-projection.
  const Matrix4 view_projection = matrix_from_product(MatrixProduct{view, projection});

  auto set_matrix = [&](uint32_t index, const Matrix4& m) {
    effect->SetMatrix(handles[index], reinterpret_cast<const D3DXMATRIX*>(&m));
  };
  set_matrix(kCameraWorldViewProjection, world_view_projection);
  set_matrix(kCameraWorldView, world_view);
  set_matrix(kCameraViewProjection, view_projection);
  set_matrix(kCameraWorld, world);

  // A singular world leaves the inverse as it started: identity, never
  // stack contents.
  Matrix4 to_object = identity_matrix();
  // A null determinant output is accepted; the inverse takes world space back into the object's
  // space.
  D3DXMatrixInverse(reinterpret_cast<D3DXMATRIX*>(&to_object), nullptr, reinterpret_cast<const D3DXMATRIX*>(&world));
  const Matrix4 inverse_view = *context->get_inverse_view();

  // The camera in world space: origin in the inverse view's translation
  // row, looking along its third row.
  const Point3 origin{inverse_view.m[12], inverse_view.m[13], inverse_view.m[14]};
  const Vector3 direction{inverse_view.m[8], inverse_view.m[9], inverse_view.m[10]};
  Point3 position;
  Vector3 object_direction;
  Vector3 up;
  // The position goes through the full transform, translation included, while the two directions
  // below ignore translation.
  vec3_transform_coord(position, origin, to_object);
  vec3_transform_normal(object_direction, direction, to_object);
  vec3_transform_normal(up, Vector3{0.0f, 1.0f, 0.0f}, to_object);
  // Each value is three floats, 12 bytes.
  effect->SetValue(handles[kCameraPosition], &position, 12);
  effect->SetValue(handles[kCameraDirection], &object_direction, 12);
  effect->SetValue(handles[kCameraUp], &up, 12);
}

// Fills the shader's fog parameters from the device's fog render states, so shader fog follows
// whatever the fog node set on the device.
void EffectParameterTable::upload_fog(CRenderContext* context, ID3DXEffect* effect, bool device_fog_on) const {
  IDirect3DDevice9* device = context ? context->get_device() : nullptr;
  if (!device || !effect) return;
  DWORD start = 0, end = 0, density = 0, colour = 0;
  device->GetRenderState(D3DRS_FOGSTART, &start);
  device->GetRenderState(D3DRS_FOGEND, &end);
  device->GetRenderState(D3DRS_FOGDENSITY, &density);
  device->GetRenderState(D3DRS_FOGCOLOR, &colour);
  const float near_value = dword_as_float(start);
  const float far_value = dword_as_float(end);
  const float density_value = dword_as_float(density);
  effect->SetValue(handles[kFogNear], &near_value, 4);
  effect->SetValue(handles[kFogFar], &far_value, 4);
  effect->SetValue(handles[kFogDensity], &density_value, 4);
  // The fog colour is 0xAARRGGBB: 0x80FF0000 with device fog on gives {1, 0, 0, 0.50196}; with
  // device fog off the alpha is 0 whatever the colour holds.
  const float rgba[4] = {
      static_cast<float>((colour >> 16) & 0xFF) / 255.0f,
      static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
      static_cast<float>(colour & 0xFF) / 255.0f,
      device_fog_on ? static_cast<float>((colour >> 24) & 0xFF) / 255.0f : 0.0f,
  };
  effect->SetValue(handles[kFogColour], rgba, sizeof rgba);
  // The shaders fog per pixel in the device's mode: the table mode the fog
  // node sets, else the vertex mode; 0 (none) while the device's fog is off
  // or for a mode the device does not know.
  DWORD table = D3DFOG_NONE, vertex = D3DFOG_NONE;
  device->GetRenderState(D3DRS_FOGTABLEMODE, &table);
  device->GetRenderState(D3DRS_FOGVERTEXMODE, &vertex);
  const DWORD chosen = table != D3DFOG_NONE ? table : vertex;
  // The device modes are none 0, exp 1, exp2 2 and linear 3, so any chosen value above linear is
  // sent as 0.
  const int32_t mode = device_fog_on && chosen <= D3DFOG_LINEAR ? static_cast<int32_t>(chosen) : 0;
  effect->SetValue(handles[kFogMode], &mode, 4);
}

// ---------------------------------------------------------------------------
// 3. Technique table
// ---------------------------------------------------------------------------
int select_technique_entry(const bool valid[kTechniquePairs], uint32_t level) {
  // The search starts at the requested level, held to the last entry, and moves toward higher
  // indices for the first valid one. With valid {true, false, true}, level 1 skips entry 1 and
  // gives 2; level 5 is held to 2; level 0 gives 0; when none is valid the answer is
  // kNoTechniqueEntry.
  for (uint32_t k = std::min<uint32_t>(level, kTechniquePairs - 1); k < kTechniquePairs; ++k)
    if (valid[k]) return static_cast<int>(k);
  return kNoTechniqueEntry;
}

// ---------------------------------------------------------------------------
// 4. EffectClass
// ---------------------------------------------------------------------------
EffectClass::EffectClass(const char* file, std::vector<const char*> names, bool reports)
    : file_name(file), material_names(std::move(names)), reports_messages(reports) {
  // One handle per material name, all null until load looks them up.
  material_handles.assign(material_names.size(), nullptr);
  // Registering here lets release_effect_classes reset this record along with every other.
  effect_classes().push_back(this);
}

EffectClass::~EffectClass() {
  // The effect is left alone (release_effect_classes, the header's rule).
  auto& classes = effect_classes();
  // Removes every registry entry that points at this record, so the registry never holds a
  // dangling pointer.
  classes.erase(std::remove(classes.begin(), classes.end(), this), classes.end());
}

std::string EffectClass::path() const {
  std::string text = get_effect_directory();
  // A backslash separates directory and file; an empty directory gives a path starting with a
  // backslash.
  text += '\\';
  text += file_name;
  return text;
}

// Returns true at once when already loaded. A missing file returns false without marking a
// failure, so a later call tries again, while compile_failed stops retries until reset clears it.
bool EffectClass::load(IDirect3DDevice9* device) {
  if (effect) return true;
  if (!device || compile_failed) return false;
  const std::string file = path();
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(file.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);

  ID3DXEffect* created = nullptr;
  LPD3DXBUFFER messages = nullptr;
  const HRESULT result = D3DXCreateEffectFromFileA(device, file.c_str(), nullptr, nullptr, D3DXFX_NOT_CLONEABLE,
                                                   nullptr, &created, &messages);
  if (messages) {
    // The layer hands back messages only when creation failed.
    if (reports_messages) {
      const char* data = static_cast<const char*>(messages->GetBufferPointer());
      // The text is taken from the buffer's size, then cut at the first NUL on the next line, so a
      // terminator inside the buffer ends the message.
      std::string text(data ? data : "", data ? messages->GetBufferSize() : 0);
      text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
      // One log line per message line: a message can never run into the
      // next log line.
      size_t begin = 0;
      while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) log_line() << log_name(line);
        // Stepping past the newline moves to the next line; after the last line this passes the
        // end and stops the loop.
        begin = end + 1;
      }
      OutputDebugStringA(text.c_str());
      // failed is set only for a class that reports messages; begin and end check failed, while
      // load checks compile_failed.
      failed = true;
    }
    compile_failed = true;
    messages->Release();
    safe_release(created);
    return false;
  }
  if (FAILED(result) || !created) {
    safe_release(created);
    return false;
  }
  effect = created;
  // A name the effect does not declare leaves a null handle for that entry.
  for (size_t i = 0; i < material_names.size(); ++i)
    material_handles[i] = effect->GetParameterByName(nullptr, material_names[i]);
  parameters.bind(effect);
  for (int k = 0; k < kTechniquePairs; ++k) {
    TechniqueEntry& entry = techniques[k];
    // Techniques are paired by index: pair k uses technique 2k with a texture and 2k + 1 without,
    // so pair 1 takes techniques 2 and 3.
    entry.textured = effect->GetTechnique(static_cast<UINT>(2 * k));
    entry.untextured = effect->GetTechnique(static_cast<UINT>(2 * k + 1));
    entry.valid = false;
  }
  // A pair counts as valid only when both techniques exist and both validate on this device.
  for (TechniqueEntry& entry : techniques)
    entry.valid = entry.textured && entry.untextured && SUCCEEDED(effect->ValidateTechnique(entry.textured)) &&
                  SUCCEEDED(effect->ValidateTechnique(entry.untextured));
  // Level 0 picks the first valid pair, falling through to later pairs as select_technique_entry
  // allows.
  set_quality_level(0);
  return true;
}

bool EffectClass::set_quality_level(uint32_t level) {
  const bool valid[kTechniquePairs] = {techniques[0].valid, techniques[1].valid, techniques[2].valid};
  // current holds the chosen pair index, or kNoTechniqueEntry when no pair is valid.
  current = select_technique_entry(valid, level);
  return false;
}

void EffectClass::reset() {
  // The global is cleared only when it points at this effect, so it never refers to a released
  // effect.
  if (effect && g_current_effect == effect) g_current_effect = nullptr;
  safe_release(effect);
  failed = false;
  // Clearing both flags lets the next load compile the file again, after a device reset for
  // instance.
  compile_failed = false;
  pass_count = 0;
  for (TechniqueEntry& entry : techniques) entry = TechniqueEntry{};
  current = kNoTechniqueEntry;
  std::fill(material_handles.begin(), material_handles.end(), nullptr);
  parameters.clear();
}

void release_effect_classes() {
  // Records stay registered; each is only reset, so it can load again later.
  for (EffectClass* record : effect_classes()) record->reset();
}

// ---------------------------------------------------------------------------
// 5. CEffectMaterial
// ---------------------------------------------------------------------------
CEffectMaterial::~CEffectMaterial() {
  release_state_blocks();
  safe_release(m_pixel_shader);
}

void CEffectMaterial::set_cull_and_blend(IDirect3DDevice9* device, uint32_t material_flags, uint32_t blend_mode) {
  // Counter-clockwise faces are culled unless the material draws both faces.
  device->SetRenderState(D3DRS_CULLMODE, (material_flags & kDrawBothFaces) ? D3DCULL_NONE : D3DCULL_CCW);
  struct Blend {
    DWORD source, destination;
  };
  // Indexed by blend mode. Mode 3, for example, blends by source alpha; a mode of 5 or higher
  // changes nothing, leaving blending as it was.
  static constexpr Blend kBlends[] = {
      {0, 0},  // mode 0: blending off, factors unchanged
      {D3DBLEND_ONE, D3DBLEND_ONE},
      {D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR},
      {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
      {D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA},
  };
  if (blend_mode == 0) {
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  } else if (blend_mode < std::size(kBlends)) {
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, kBlends[blend_mode].source);
    device->SetRenderState(D3DRS_DESTBLEND, kBlends[blend_mode].destination);
  }
}

void CEffectMaterial::release_state_blocks() {
  safe_release(m_restore_block);
  safe_release(m_apply_block);
}

// Runs only between BeginStateBlock and EndStateBlock, so the states it sets become the block's
// contents.
void CEffectMaterial::record_block_states(IDirect3DDevice9* device) {
  set_cull_and_blend_states(device);
  // Recorded, never set outside a recording: the restore block then puts
  // back whatever fog state the material found.
  if (draws_own_fog()) device->SetRenderState(D3DRS_FOGENABLE, FALSE);
}

// Both blocks record the same states: the first is captured before each draw to save the device's
// current values, the second is applied to set the material's values. A block whose recording
// fails stays null.
void CEffectMaterial::rebuild_state_blocks(IDirect3DDevice9* device) {
  if (!(m_dirty & kDirtyDeviceState)) return;
  release_state_blocks();
  IDirect3DStateBlock9* blocks[2] = {nullptr, nullptr};
  for (IDirect3DStateBlock9*& block : blocks) {
    if (FAILED(device->BeginStateBlock())) continue;
    record_block_states(device);
    if (FAILED(device->EndStateBlock(&block))) block = nullptr;
  }
  m_restore_block = blocks[0];
  m_apply_block = blocks[1];
  // The dirty flag is cleared even when a block could not be made, so no new attempt happens until
  // release sets it again.
  m_dirty &= ~kDirtyDeviceState;
}

void CEffectMaterial::prepare(CRenderContext* context) {
  IDirect3DDevice9* device = context ? context->get_device() : nullptr;
  if (!device) return;
  effect_class().load(device);
  rebuild_state_blocks(device);
}

void CEffectMaterial::release() {
  safe_release(m_pixel_shader);
  release_state_blocks();
  // Marking the device state dirty makes the next prepare record both blocks afresh.
  m_dirty |= kDirtyDeviceState;
}

void CEffectMaterial::begin(CRenderContext* context) {
  EffectClass& record = effect_class();
  if (record.failed || !context) return;
  IDirect3DDevice9* device = context->get_device();
  if (context->device_state() != CRenderContext::kDeviceReady || !device) return;

  // Read before the blocks turn it off.
  DWORD device_fog = FALSE;
  // The fog state is read first because the apply block may turn fog off, and upload_fog needs the
  // device's own setting.
  device->GetRenderState(D3DRS_FOGENABLE, &device_fog);

  prepare(context);
  // A compile failure found just now: nothing was applied, and end (which
  // does nothing for a failed class) has nothing to restore.
  if (record.failed) return;
  // Capture first saves the current values of the block's states; end applies this block to put
  // them back.
  if (m_restore_block) m_restore_block->Capture();
  if (m_apply_block) m_apply_block->Apply();
  ID3DXEffect* effect = record.effect;
  if (!effect) return;

  // The cull and blend states are also set directly, so they hold even when a state block could
  // not be made.
  set_cull_and_blend_states(device);
  g_current_effect = effect;
  record.parameters.upload_camera(context, effect);
  record.parameters.upload_fog(context, effect, device_fog != FALSE);
  // Set directly as well for the same reason, after upload_fog has read the earlier fog setting.
  if (draws_own_fog()) device->SetRenderState(D3DRS_FOGENABLE, FALSE);
  upload_material_values(effect);

  // Without a valid technique pair no technique or texture is set, and the effect's current
  // technique stays.
  if (const TechniqueEntry* entry = record.current_entry()) {
    const D3DXHANDLE texture_handle = record.parameters.handles[EffectParameterTable::kDiffuseTexture];
    D3DXHANDLE technique = entry->untextured;
    // A current texture selects the textured technique of the pair; otherwise the texture
    // parameter is cleared and the untextured one runs.
    if (tessaline::ITexture* texture = current_texture()) {
      texture->bind(0, 0, context);
      effect->SetTexture(texture_handle, texture->get_d3d_texture(context));
      technique = entry->textured;
    } else {
      effect->SetTexture(texture_handle, nullptr);
    }
    effect->SetTechnique(technique);
    set_further_textures(context, effect);
  }

  ILightSet* lights = linked_light_set();
  // A material with no linked light set can fall back to the context's current object.
  if (!lights && uses_context_light_set()) lights = context->get_current_object();
  if (lights) lights->apply(context, context->get_inverse_world(0));

  record.pass_count = 0;
  // A failed Begin leaves zero passes, so the draw calls that follow draw nothing.
  if (FAILED(effect->Begin(&record.pass_count, 0))) record.pass_count = 0;
}

HRESULT CEffectMaterial::draw_primitive(CRenderContext* context, D3DPRIMITIVETYPE type, UINT start_vertex,
                                        UINT primitive_count) {
  EffectClass& record = effect_class();
  IDirect3DDevice9* device = context ? context->get_device() : nullptr;
  HRESULT result = 0;
  if (!device || !record.effect) return result;
  // The same geometry is drawn once per pass; the result returned is that of the last pass, or 0
  // when there are no passes, no effect or no device.
  for (UINT pass = 0; pass < record.pass_count; ++pass) {
    record.effect->BeginPass(pass);
    result = device->DrawPrimitive(type, start_vertex, primitive_count);
    record.effect->EndPass();
  }
  return result;
}

HRESULT CEffectMaterial::draw_indexed_primitive(CRenderContext* context, D3DPRIMITIVETYPE type,
                                                INT base_vertex_index, UINT min_vertex_index, UINT vertex_count,
                                                UINT start_index, UINT primitive_count) {
  EffectClass& record = effect_class();
  IDirect3DDevice9* device = context ? context->get_device() : nullptr;
  HRESULT result = 0;
  if (!device || !record.effect) return result;
  // Each pass wraps one indexed draw, as in draw_primitive, and only the last pass's result is
  // returned.
  for (UINT pass = 0; pass < record.pass_count; ++pass) {
    record.effect->BeginPass(pass);
    result = device->DrawIndexedPrimitive(type, base_vertex_index, min_vertex_index, vertex_count, start_index,
                                          primitive_count);
    record.effect->EndPass();
  }
  return result;
}

void CEffectMaterial::end() {
  EffectClass& record = effect_class();
  // A failed class returns before anything is restored, matching begin, which applies no blocks
  // for it.
  if (record.failed) return;
  if (ILightSet* lights = linked_light_set()) lights->finish();
  // Applying the restore block puts back the values captured in begin, including the fog state.
  if (m_restore_block) m_restore_block->Apply();
  if (record.effect) record.effect->End();
}
