// D3DX effects on the device stand-in.
//
// Sections: the effect pool; the effect object (handles, parameter values,
// techniques, Begin/BeginPass/CommitChanges/EndPass/End, uniform uploads on
// the GL backend, the recording log); creation from text and from files.
#include "platform/d3dx/d3dx_effect.h"

#ifndef GL_GLEXT_PROTOTYPES
// Requests the GL function prototypes so the gl* calls below link directly.
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "platform/d3dx/d3dx_effect_file.h"
#include "platform/file_system.h"

namespace {

namespace fx = platform::fx;

// Cube-map parameters sample GL texture units from here on, which the
// device's eight stages never use. The effect binds each parameter's cube
// texture there itself at every draw (the device's stages sample 2-D
// textures only); a unit left empty reads as no texture.
constexpr GLenum kCubeUnitBase = 16;

// ---------------------------------------------------------------------------
// The effect pool.

class EffectPool final : public platform::TD3DXObject<ID3DXEffectPool> {};

// ---------------------------------------------------------------------------
// The effect.

class Effect final : public platform::TD3DXObject<ID3DXEffect> {
 public:
  // Takes ownership of the compiled programs, one per pass and null where a pass did not build,
  // and holds references on the device and the pool. Handles run through parameters, then
  // techniques, then each technique's passes. For example, 5 parameters and techniques of 2 and 3
  // passes give technique handles 5 and 6, pass bases 7 and 9, and 12 handle bytes.
  Effect(IDirect3DDevice9* device, ID3DXEffectPool* pool, fx::EffectDescription description,
         std::vector<std::vector<platform::D3D9Program*>> programs, std::string macros)
      : device_(device),
        pool_(pool),
        desc_(std::move(description)),
        programs_(std::move(programs)),
        macros_(std::move(macros)) {
    device_->AddRef();
    if (pool_) pool_->AddRef();
    // The value store starts as the parsed defaults; each parameter's bytes sit at its offset.
    values_ = desc_.defaults;
    // One null texture reference per texture slot.
    textures_.assign(size_t(desc_.texture_count), nullptr);
    size_t handles = desc_.parameters.size() + desc_.techniques.size();
    for (const fx::Technique& t : desc_.techniques) {
      pass_base_.push_back(handles);
      handles += t.passes.size();
    }
    // At least one byte, so handle addresses exist even for an empty description.
    handles_.assign(std::max<size_t>(handles, 1), 0);
    // Recording devices get a log and no variants; other backends look for the parameters that
    // drive variants.
    if (platform::d3d9_backend_of(device_) == platform::D3D9BackendKind::recording)
      log_ = std::make_unique<platform::D3DXEffectLog>();
    else
      find_specialised_ints();
  }

  HRESULT GetDesc(D3DXEFFECT_DESC* desc) override {
    if (!desc) return D3DERR_INVALIDCALL;
    // A string literal, so the pointer stays valid after the call.
    desc->Creator = "halvren effect layer";
    // Counts only the top-level list, not members or elements.
    desc->Parameters = UINT(desc_.top_level.size());
    desc->Techniques = UINT(desc_.techniques.size());
    desc->Functions = 0;
    return D3D_OK;
  }

  HRESULT GetTechniqueDesc(D3DXHANDLE technique, D3DXTECHNIQUE_DESC* desc) override {
    const int t = technique_of(technique);
    if (t < 0 || !desc) return D3DERR_INVALIDCALL;
    // Points into the description, so it stays valid while the effect lives.
    desc->Name = desc_.techniques[size_t(t)].name.c_str();
    desc->Passes = UINT(desc_.techniques[size_t(t)].passes.size());
    desc->Annotations = 0;
    return D3D_OK;
  }

  // Parameters.
  D3DXHANDLE GetParameter(D3DXHANDLE parent, UINT index) override {
    // A null parent indexes the top-level list; otherwise the index runs over the parent's
    // children, members and elements alike.
    if (!parent) return index < desc_.top_level.size() ? parameter_handle(desc_.top_level[index]) : nullptr;
    const fx::Parameter* p = parameter(parent);
    if (!p || index >= p->children.size()) return nullptr;
    return parameter_handle(p->children[index]);
  }

  D3DXHANDLE GetParameterByName(D3DXHANDLE parent, LPCSTR name) override {
    if (!name) return nullptr;
    if (!parent) {
      // find looks up a full name. Children are tried first by short name, then by dotted full
      // name: parent "light" and name "colour" tries "light.colour".
      const int i = desc_.find(name);
      return i >= 0 ? parameter_handle(i) : nullptr;
    }
    const fx::Parameter* p = parameter(parent);
    if (!p) return nullptr;
    for (int child : p->children)
      if (desc_.parameters[size_t(child)].short_name == name) return parameter_handle(child);
    const int i = desc_.find(p->name + "." + name);
    return i >= 0 ? parameter_handle(i) : nullptr;
  }

  D3DXHANDLE GetParameterElement(D3DXHANDLE parent, UINT index) override {
    const fx::Parameter* p = parameter(parent);
    // Only array parameters have elements; the children of a struct are refused here.
    if (!p || p->array_count == 0 || index >= p->children.size()) return nullptr;
    return parameter_handle(p->children[index]);
  }

  // Values.
  HRESULT SetValue(D3DXHANDLE h, LPCVOID data, UINT bytes) override {
    const fx::Parameter* p = parameter(h);
    // Texture parameters keep no bytes in the store. A shorter write is allowed and changes only
    // the first bytes; a longer one is refused.
    if (!p || !data || is_texture(*p) || bytes > p->size) return D3DERR_INVALIDCALL;
    std::memcpy(values_.data() + p->offset, data, bytes);
    changed();
    return D3D_OK;
  }

  HRESULT GetValue(D3DXHANDLE h, LPVOID data, UINT bytes) override {
    const fx::Parameter* p = parameter(h);
    // The caller must give room for the whole parameter, and the full size is always copied.
    if (!p || !data || is_texture(*p) || bytes < p->size) return D3DERR_INVALIDCALL;
    std::memcpy(data, values_.data() + p->offset, p->size);
    return D3D_OK;
  }

  // All three go through a double, which holds every INT and FLOAT exactly.
  HRESULT SetBool(D3DXHANDLE h, BOOL value) override { return set_scalar(h, value ? 1.0 : 0.0); }
  HRESULT SetInt(D3DXHANDLE h, INT value) override { return set_scalar(h, double(value)); }
  HRESULT SetFloat(D3DXHANDLE h, FLOAT value) override { return set_scalar(h, double(value)); }

  HRESULT GetBool(D3DXHANDLE h, BOOL* value) override {
    double v;
    if (!value || FAILED(get_scalar(h, &v))) return D3DERR_INVALIDCALL;
    *value = v != 0.0;
    return D3D_OK;
  }
  HRESULT GetInt(D3DXHANDLE h, INT* value) override {
    double v;
    if (!value || FAILED(get_scalar(h, &v))) return D3DERR_INVALIDCALL;
    *value = INT(v);
    return D3D_OK;
  }
  HRESULT GetFloat(D3DXHANDLE h, FLOAT* value) override {
    double v;
    if (!value || FAILED(get_scalar(h, &v))) return D3DERR_INVALIDCALL;
    *value = FLOAT(v);
    return D3D_OK;
  }

  HRESULT SetVector(D3DXHANDLE h, const D3DXVECTOR4* vector) override {
    const fx::Parameter* p = parameter(h);
    // Accepts only non-array float vectors with one row. It copies as many floats as the parameter
    // has columns, so a float3 takes x, y and z.
    if (!p || !vector || p->array_count || p->type.base != fx::BaseType::float_ || p->type.rows != 1)
      return D3DERR_INVALIDCALL;
    std::memcpy(values_.data() + p->offset, &vector->x, size_t(p->type.columns) * 4);
    changed();
    return D3D_OK;
  }

  HRESULT SetMatrix(D3DXHANDLE h, const D3DXMATRIX* matrix) override {
    const fx::Parameter* p = parameter(h);
    // Accepts float matrices of three or more rows. Each row copies its columns out of the 4x4
    // source, so a float3x3 takes the top-left 3x3, row by row.
    if (!p || !matrix || p->array_count || p->type.base != fx::BaseType::float_ || p->type.rows < 3)
      return D3DERR_INVALIDCALL;
    uint8_t* out = values_.data() + p->offset;
    for (int r = 0; r < p->type.rows; ++r)
      std::memcpy(out + 4 * r * p->type.columns, matrix->m[r], 4 * size_t(p->type.columns));
    changed();
    return D3D_OK;
  }

  HRESULT GetMatrix(D3DXHANDLE h, D3DXMATRIX* matrix) override {
    const fx::Parameter* p = parameter(h);
    if (!p || !matrix || p->array_count || p->type.base != fx::BaseType::float_ || p->type.rows < 3)
      return D3DERR_INVALIDCALL;
    // Starts from identity, so the rows and columns that a smaller matrix lacks read as identity.
    D3DXMatrixIdentity(matrix);
    const uint8_t* in = values_.data() + p->offset;
    for (int r = 0; r < p->type.rows; ++r)
      std::memcpy(matrix->m[r], in + 4 * r * p->type.columns, 4 * size_t(p->type.columns));
    return D3D_OK;
  }

  HRESULT SetTexture(D3DXHANDLE h, IDirect3DBaseTexture9* texture) override {
    const fx::Parameter* p = parameter(h);
    if (!p || !is_texture(*p)) return D3DERR_INVALIDCALL;
    // The slot holds its own reference. The new texture is referenced before the old one is
    // released, so setting the same texture twice cannot free it.
    IDirect3DBaseTexture9*& slot = textures_[size_t(p->texture_slot)];
    if (texture) texture->AddRef();
    if (slot) slot->Release();
    slot = texture;
    // During a pass the device takes the texture at once, as a draw would
    // after CommitChanges.
    if (pass_ >= 0 && p->type.base == fx::BaseType::texture2d)
      device_->SetTexture(DWORD(p->sampler_unit), texture);
    // A cube map filled or emptied inside a pass may ask for another variant.
    if (pass_ >= 0 && p->type.base == fx::BaseType::texturecube && !specialised_cubes_.empty())
      reselect_program();
    return D3D_OK;
  }

  HRESULT GetTexture(D3DXHANDLE h, IDirect3DBaseTexture9** texture) override {
    const fx::Parameter* p = parameter(h);
    if (!p || !texture || !is_texture(*p)) return D3DERR_INVALIDCALL;
    *texture = textures_[size_t(p->texture_slot)];
    if (*texture) (*texture)->AddRef();
    return D3D_OK;
  }

  // Techniques.
  D3DXHANDLE GetTechnique(UINT index) override {
    // Technique handles follow the parameter handles.
    return index < desc_.techniques.size() ? handle(desc_.parameters.size() + index) : nullptr;
  }

  D3DXHANDLE GetTechniqueByName(LPCSTR name) override {
    if (!name) return nullptr;
    for (size_t t = 0; t < desc_.techniques.size(); ++t)
      if (desc_.techniques[t].name == name) return GetTechnique(UINT(t));
    return nullptr;
  }

  D3DXHANDLE GetPass(D3DXHANDLE technique, UINT index) override {
    const int t = technique_of(technique);
    if (t < 0 || index >= desc_.techniques[size_t(t)].passes.size()) return nullptr;
    return handle(pass_base_[size_t(t)] + index);
  }

  HRESULT ValidateTechnique(D3DXHANDLE technique) override {
    const int t = technique_of(technique);
    // A technique is valid only when every one of its passes built; a technique with no passes
    // counts as valid.
    if (t < 0) return D3DERR_INVALIDCALL;
    for (platform::D3D9Program* program : programs_[size_t(t)])
      if (!program) return E_FAIL;
    return D3D_OK;
  }

  HRESULT FindNextValidTechnique(D3DXHANDLE technique, D3DXHANDLE* next) override {
    if (!next) return D3DERR_INVALIDCALL;
    *next = nullptr;
    // A null start searches from the first technique, otherwise from the one after it. S_FALSE
    // with *next null means no valid technique was found.
    int start = 0;
    if (technique) {
      const int t = technique_of(technique);
      if (t < 0) return D3DERR_INVALIDCALL;
      start = t + 1;
    }
    for (size_t t = size_t(start); t < desc_.techniques.size(); ++t) {
      if (ValidateTechnique(GetTechnique(UINT(t))) == D3D_OK) {
        *next = GetTechnique(UINT(t));
        return D3D_OK;
      }
    }
    return S_FALSE;
  }

  HRESULT SetTechnique(D3DXHANDLE technique) override {
    const int t = technique_of(technique);
    // The technique cannot change between Begin and End.
    if (t < 0 || begun_) return D3DERR_INVALIDCALL;
    technique_ = t;
    return D3D_OK;
  }

  // With no techniques this returns null, since index 0 is out of range.
  D3DXHANDLE GetCurrentTechnique() override { return GetTechnique(UINT(technique_)); }

  // Drawing.
  HRESULT Begin(UINT* passes, DWORD flags) override {
    if (begun_) return D3DERR_INVALIDCALL;
    const fx::Technique& t = desc_.techniques[size_t(technique_)];
    // Unless the caller opts out, saves the device's current value of each render state that any
    // pass of the technique sets, once per state. It also saves the texture at each 2-D texture
    // parameter's stage, and End puts all of them back.
    if (!(flags & D3DXFX_DONOTSAVESTATE)) {
      for (const fx::Pass& pass : t.passes) {
        for (const fx::StateAssignment& a : pass.states) {
          const bool seen = std::any_of(saved_states_.begin(), saved_states_.end(),
                                        [&](const auto& s) { return s.first == a.state; });
          if (seen) continue;
          DWORD value = 0;
          // A state the device does not report is not restored later.
          if (SUCCEEDED(device_->GetRenderState(static_cast<D3DRENDERSTATETYPE>(a.state), &value)))
            saved_states_.emplace_back(a.state, value);
        }
      }
      for (int leaf : desc_.leaves) {
        const fx::Parameter& p = desc_.parameters[size_t(leaf)];
        if (p.type.base != fx::BaseType::texture2d) continue;
        IDirect3DBaseTexture9* previous = nullptr;
        // GetTexture hands back a reference, which saved_textures_ holds until restore or the
        // destructor.
        if (SUCCEEDED(device_->GetTexture(DWORD(p.sampler_unit), &previous)))
          saved_textures_.emplace_back(DWORD(p.sampler_unit), previous);
      }
    }
    begun_ = true;
    if (passes) *passes = UINT(t.passes.size());
    log(platform::D3DXEffectLogEntry::Kind::begin, false);
    return D3D_OK;
  }

  HRESULT BeginPass(UINT index) override {
    // Passes cannot nest: BeginPass needs Begin and no open pass.
    if (!begun_ || pass_ >= 0 || index >= desc_.techniques[size_t(technique_)].passes.size())
      return D3DERR_INVALIDCALL;
    const fx::Pass& pass = desc_.techniques[size_t(technique_)].passes[index];
    // State values go straight from the parsed pass to the device, with no comparison against the
    // current values.
    for (const fx::StateAssignment& a : pass.states)
      device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(a.state), a.value);
    pass_ = int(index);
    // pass_ is set before this because program_for_pass reads it; textures reach the device before
    // the program does.
    set_textures();
    program_in_use_ = program_for_pass();
    // While this program is set, the device calls Effect::upload with this effect at each draw.
    platform::d3d9_set_program(device_, program_in_use_, &Effect::upload, this);
    log(platform::D3DXEffectLogEntry::Kind::begin_pass, true);
    return D3D_OK;
  }

  HRESULT CommitChanges() override {
    // Outside a pass there is nothing to commit. Inside one, textures are sent again and the
    // variant is chosen afresh from the current values.
    if (pass_ < 0) return D3DERR_INVALIDCALL;
    set_textures();
    reselect_program();
    log(platform::D3DXEffectLogEntry::Kind::commit, true);
    return D3D_OK;
  }

  HRESULT EndPass() override {
    if (pass_ < 0) return D3DERR_INVALIDCALL;
    // Clears the device's program and callback, so later draws no longer call into this effect.
    platform::d3d9_set_program(device_, nullptr, nullptr, nullptr);
    log(platform::D3DXEffectLogEntry::Kind::end_pass, false);
    pass_ = -1;
    return D3D_OK;
  }

  HRESULT End() override {
    if (!begun_) return D3DERR_INVALIDCALL;
    // An open pass is ended first, so calling End alone is enough.
    if (pass_ >= 0) EndPass();
    // After D3DXFX_DONOTSAVESTATE nothing was saved, so restoring does nothing.
    restore();
    begun_ = false;
    log(platform::D3DXEffectLogEntry::Kind::end, false);
    return D3D_OK;
  }

  HRESULT GetDevice(IDirect3DDevice9** device) override {
    if (!device) return D3DERR_INVALIDCALL;
    *device = device_;
    device_->AddRef();
    return D3D_OK;
  }

  HRESULT GetPool(ID3DXEffectPool** pool) override {
    if (!pool) return D3DERR_INVALIDCALL;
    *pool = pool_;
    if (pool_) pool_->AddRef();
    return D3D_OK;
  }

  HRESULT OnLostDevice() override { return D3D_OK; }
  HRESULT OnResetDevice() override { return D3D_OK; }

  // Layer extensions.
  platform::D3DXEffectLog* effect_log() { return log_.get(); }
  // Read by the log helpers below to find parameter offsets and slots.
  const fx::EffectDescription& description() const { return desc_; }

 private:
  // Releases the device's hold on an open pass's program, then the saved and held texture
  // references and both program sets. The device reference goes last, after the programs built on
  // it are destroyed.
  ~Effect() {
    if (pass_ >= 0) platform::d3d9_set_program(device_, nullptr, nullptr, nullptr);
    for (auto& [stage, texture] : saved_textures_)
      if (texture) texture->Release();
    for (auto& passes : programs_)
      for (platform::D3D9Program* program : passes)
        if (program) platform::d3d9_destroy_program(program);
    for (auto& [key, program] : variants_)
      if (program) platform::d3d9_destroy_program(program);
    for (IDirect3DBaseTexture9* texture : textures_)
      if (texture) texture->Release();
    if (pool_) pool_->Release();
    device_->Release();
  }

  // Handles: one byte of handles_ each; parameters first, then techniques,
  // then the passes of each technique.
  D3DXHANDLE handle(size_t index) const { return handles_.data() + index; }
  // A handle is the address of its byte in handles_, so handles differ between effects and cannot
  // be mistaken for another effect's.
  D3DXHANDLE parameter_handle(int index) const { return handle(size_t(index)); }
  // The handle's index, or -1 for a handle of someone else.
  long index_of(D3DXHANDLE h) const {
    if (!h) return -1;
    const auto* base = handles_.data();
    // std::less gives a total order on pointers, so comparing a foreign pointer with this buffer
    // is well defined.
    const std::less<const char*> before;
    if (before(h, base) || !before(h, base + handles_.size())) return -1;
    return long(h - base);
  }
  // A technique or pass handle lies past the parameters and gives null here.
  const fx::Parameter* parameter(D3DXHANDLE h) const {
    const long i = index_of(h);
    return i >= 0 && size_t(i) < desc_.parameters.size() ? &desc_.parameters[size_t(i)] : nullptr;
  }
  int technique_of(D3DXHANDLE h) const {
    // Subtracting the parameter count maps technique handles to 0 and up. Parameter handles go
    // negative and pass handles land past the end, so both are refused.
    const long i = index_of(h) - long(desc_.parameters.size());
    return i >= 0 && size_t(i) < desc_.techniques.size() ? int(i) : -1;
  }
  static bool is_texture(const fx::Parameter& p) {
    return p.type.base == fx::BaseType::texture2d || p.type.base == fx::BaseType::texturecube;
  }
  static bool is_scalar(const fx::Parameter& p) {
    // A single non-array float, int or bool.
    return p.array_count == 0 && p.type.rows * p.type.columns == 1 &&
           (p.type.base == fx::BaseType::float_ || p.type.base == fx::BaseType::int_ ||
            p.type.base == fx::BaseType::bool_);
  }

  HRESULT set_scalar(D3DXHANDLE h, double value) {
    const fx::Parameter* p = parameter(h);
    if (!p || !is_scalar(*p)) return D3DERR_INVALIDCALL;
    uint8_t* at = values_.data() + p->offset;
    if (p->type.base == fx::BaseType::float_) {
      const float f = float(value);
      std::memcpy(at, &f, 4);
    } else {
      // Bools are stored as 0 or 1, and ints truncate toward zero, so SetFloat(2.7) on an int
      // parameter stores 2.
      const int32_t i = p->type.base == fx::BaseType::bool_ ? int32_t(value != 0.0) : int32_t(value);
      std::memcpy(at, &i, 4);
    }
    changed();
    return D3D_OK;
  }

  HRESULT get_scalar(D3DXHANDLE h, double* value) const {
    const fx::Parameter* p = parameter(h);
    if (!p || !is_scalar(*p)) return D3DERR_INVALIDCALL;
    const uint8_t* at = values_.data() + p->offset;
    if (p->type.base == fx::BaseType::float_) {
      float f;
      std::memcpy(&f, at, 4);
      *value = f;
    } else {
      int32_t i;
      std::memcpy(&i, at, 4);
      *value = i;
    }
    return D3D_OK;
  }

  void changed() {
    // Every value write bumps serial_, which tells each GL program's cache whether any value may
    // differ from what it last received. Inside a pass the variant is also chosen afresh.
    ++serial_;
    // A value set inside a pass counts at the next draw, a count too.
    if (pass_ >= 0 && !(specialised_.empty() && specialised_cubes_.empty())) reselect_program();
  }

  // Binds each 2-D texture leaf to its sampler stage; a null slot unbinds that stage.
  void set_textures() {
    for (int leaf : desc_.leaves) {
      const fx::Parameter& p = desc_.parameters[size_t(leaf)];
      if (p.type.base == fx::BaseType::texture2d)
        device_->SetTexture(DWORD(p.sampler_unit), textures_[size_t(p.texture_slot)]);
    }
  }

  void restore() {
    // Puts back what Begin saved, dropping the saved texture references as it goes.
    for (const auto& [state, value] : saved_states_)
      device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), value);
    saved_states_.clear();
    for (auto& [stage, texture] : saved_textures_) {
      device_->SetTexture(stage, texture);
      if (texture) texture->Release();
    }
    saved_textures_.clear();
  }

  void log(platform::D3DXEffectLogEntry::Kind kind, bool with_values) {
    // Only recording devices have a log.
    if (!log_) return;
    platform::D3DXEffectLogEntry entry;
    entry.kind = kind;
    entry.technique = technique_;
    entry.pass = pass_;
    // Begin, EndPass and End entries carry no values. BeginPass and CommitChanges copy the whole
    // value store and texture list.
    if (with_values) {
      entry.values = values_;
      entry.textures = textures_;
    }
    log_->add(std::move(entry));
  }

  // Runs at each draw of a pass on the GL backend, with the pass's program
  // in use: puts every value into its uniform.
  static void upload(void* user, unsigned gl_program) {
    auto* self = static_cast<Effect*>(user);
    // Uploads happen only inside a pass; a call after EndPass does nothing.
    if (self && self->pass_ >= 0) self->upload_uniforms(GLuint(gl_program));
  }

  // The device may build several GL programs from one pass (variants for
  // fog and alpha test); each keeps its own uniforms, so the cache is by GL
  // program name. A program keeps its uniforms between draws, so only the
  // leaves whose bytes differ from what that program last received go up:
  // a material sets all its values at every begin, and most of them (the
  // lights, the fog, often the colours) repeat from the draw before.
  void upload_uniforms(GLuint program) {
    // The entry is made on the first draw with a GL program, and its locations are looked up only
    // then.
    GlProgramCache& cache = gl_cache_[program];
    std::vector<GLint>& locations = cache.locations;
    if (locations.empty()) {
      locations.resize(desc_.leaves.size());
      for (size_t i = 0; i < desc_.leaves.size(); ++i) {
        const fx::Parameter& leaf = desc_.parameters[size_t(desc_.leaves[i])];
        // -1 marks a leaf that the program lacks or that its compiler dropped; such leaves are
        // skipped from then on.
        locations[i] = glGetUniformLocation(program, leaf.name.c_str());
        // Samplers point at fixed units for the program's lifetime.
        if (locations[i] < 0) continue;
        // Cube samplers read unit 16 plus their sampler unit, so sampler unit 2 reads unit 18. 2-D
        // samplers read their own unit.
        if (leaf.type.base == fx::BaseType::texturecube)
          glUniform1i(locations[i], GLint(kCubeUnitBase) + leaf.sampler_unit);
        else if (leaf.type.base == fx::BaseType::texture2d)
          glUniform1i(locations[i], leaf.sampler_unit);
      }
    }
    // Nothing is uploaded when no value call has happened since this program's last upload.
    if (cache.serial != serial_) {
      // A fresh cache has an empty copy: it takes the whole store and uploads every leaf. Later
      // rounds upload a leaf only when its bytes differ from the copy, then update the copy. So
      // after one SetFloat on a colour, only that colour goes up.
      const bool first = cache.uploaded.size() != values_.size();
      if (first) cache.uploaded = values_;
      for (size_t i = 0; i < desc_.leaves.size(); ++i) {
        const GLint location = locations[i];
        if (location < 0) continue;
        const fx::Parameter& leaf = desc_.parameters[size_t(desc_.leaves[i])];
        if (is_texture(leaf)) continue;
        const uint8_t* at = values_.data() + leaf.offset;
        uint8_t* seen = cache.uploaded.data() + leaf.offset;
        if (!first) {
          if (std::memcmp(at, seen, leaf.size) == 0) continue;
          std::memcpy(seen, at, leaf.size);
        }
        upload_leaf(leaf, location, at);
      }
      cache.serial = serial_;
    }
    // Cube bindings are made at every draw, whatever serial_ says, because SetTexture does not
    // bump serial_.
    if (desc_.cube_count > 0) bind_cube_textures();
  }

  static void upload_leaf(const fx::Parameter& leaf, GLint location, const uint8_t* at) {
    // Ints and bools go up as one int, with a bool sent as 0 or 1.
    if (leaf.type.base == fx::BaseType::int_ || leaf.type.base == fx::BaseType::bool_) {
      int32_t v;
      std::memcpy(&v, at, 4);
      glUniform1i(location, leaf.type.base == fx::BaseType::bool_ ? GLint(v != 0) : GLint(v));
      return;
    }
    // Holds up to 16 floats. Matrices are sent with transpose set, because the store keeps them
    // row by row.
    float f[16];
    std::memcpy(f, at, leaf.size);
    // The row count picks a 4x4 or 3x3 matrix; otherwise the column count picks the vector width.
    if (leaf.type.rows == 4)
      glUniformMatrix4fv(location, 1, GL_TRUE, f);
    else if (leaf.type.rows == 3)
      glUniformMatrix3fv(location, 1, GL_TRUE, f);
    else if (leaf.type.columns == 1)
      glUniform1fv(location, 1, f);
    else if (leaf.type.columns == 2)
      glUniform2fv(location, 1, f);
    else if (leaf.type.columns == 3)
      glUniform3fv(location, 1, f);
    else
      glUniform4fv(location, 1, f);
  }

  // Every cube parameter's unit gets its cube texture, or nothing for null
  // or a 2-D texture (which therefore read as no texture).
  void bind_cube_textures() {
    GLint active = GL_TEXTURE0;
    // Saves the active texture unit and puts it back afterward, so the caller's unit is kept.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    for (int leaf_index : desc_.leaves) {
      const fx::Parameter& p = desc_.parameters[size_t(leaf_index)];
      if (p.type.base != fx::BaseType::texturecube) continue;
      // Zero for a null or non-cube texture, which leaves the unit empty.
      const GLuint name = platform::d3d9_cube_texture_gl_name(textures_[size_t(p.texture_slot)]);
      glActiveTexture(GL_TEXTURE0 + kCubeUnitBase + GLenum(p.sampler_unit));
      glBindTexture(GL_TEXTURE_CUBE_MAP, name);
      // Sampler 0 leaves the texture's own sampling parameters in effect.
      glBindSampler(kCubeUnitBase + GLuint(p.sampler_unit), 0);
    }
    glActiveTexture(GLenum(active));
  }

  // Variants with the int parameters as constants.
  //
  // Lit effects loop over their lights up to a fixed limit and break at a
  // count the light set gives as an int parameter. The software rasteriser
  // runs such a loop to its limit for every pixel, masked, and a frame of
  // lit spheres took twice the fragment time of a loop of known length. On
  // the GL backend a pass is therefore drawn with a variant in which every
  // top-level int parameter is a constant of its current value: the
  // compiler unrolls the loops to the lights there are and drops the rest.
  // The arithmetic is the same, so the picture is too. Likewise a variant
  // defines HALVREN_EMPTY_<name> for each top-level cube parameter without
  // a cube texture, so that a shader can leave out samples that read as
  // black (a tenth of a lit frame went to two such samples). Variants are
  // built when first needed, at most kVariantsPerPass a pass; past that, or
  // when one does not build, the pass's general program draws.
  static constexpr size_t kVariantsPerPass = 16;

  // Only non-array scalar ints and non-array cube parameters at top level take part. Their order
  // here fixes the order of values in a variant key.
  void find_specialised_ints() {
    for (int index : desc_.top_level) {
      const fx::Parameter& p = desc_.parameters[size_t(index)];
      if (p.type.base == fx::BaseType::int_ && p.array_count == 0 && p.type.rows <= 1 && p.type.columns <= 1)
        specialised_.push_back(index);
      if (p.type.base == fx::BaseType::texturecube && p.array_count == 0) specialised_cubes_.push_back(index);
    }
  }

  // A count changed inside the pass may ask for another variant.
  void reselect_program() {
    // Nothing is rebound when the key picks the same program.
    platform::D3D9Program* program = program_for_pass();
    if (program == program_in_use_) return;
    program_in_use_ = program;
    platform::d3d9_set_program(device_, program, &Effect::upload, this);
  }

  // The key is the technique, the pass, each specialised int's current value, then 1 or 0 for each
  // cube parameter with or without a cube texture. For example, lights = 3 and an empty cube give
  // the values {3, 0}.
  platform::D3D9Program* program_for_pass() {
    platform::D3D9Program* general = programs_[size_t(technique_)][size_t(pass_)];
    // With nothing to specialise, or when the pass itself did not build, the general program
    // draws.
    if ((specialised_.empty() && specialised_cubes_.empty()) || !general) return general;
    VariantKey key{technique_, pass_, {}};
    key.values.reserve(specialised_.size() + specialised_cubes_.size());
    for (int index : specialised_) {
      int32_t v;
      std::memcpy(&v, values_.data() + desc_.parameters[size_t(index)].offset, 4);
      key.values.push_back(v);
    }
    for (int index : specialised_cubes_) {
      IDirect3DBaseTexture9* texture = textures_[size_t(desc_.parameters[size_t(index)].texture_slot)];
      key.values.push_back(platform::d3d9_cube_texture_gl_name(texture) != 0 ? 1 : 0);
    }
    auto it = variants_.find(key);
    // A cached null records a failed build, which is never tried again.
    if (it != variants_.end()) return it->second ? it->second : general;
    size_t& built = variants_built_[{technique_, pass_}];
    // The per-pass cap counts failed builds too. Past it, new keys draw with the general program
    // and are not cached.
    if (built >= kVariantsPerPass) return general;
    ++built;
    const fx::Pass& pass = desc_.techniques[size_t(technique_)].passes[size_t(pass_)];
    std::string vertex = pass.vertex_glsl, fragment = pass.fragment_glsl;
    for (size_t i = 0; i < specialised_.size(); ++i) {
      const std::string& name = desc_.parameters[size_t(specialised_[i])].name;
      // Swaps the exact declaration "uniform int name;" for a constant, first occurrence only, in
      // each shader. A declaration written any other way stays a uniform and still gets its value
      // at upload.
      const std::string uniform = "uniform int " + name + ";\n";
      const std::string constant = "const int " + name + " = " + std::to_string(key.values[i]) + ";\n";
      for (std::string* text : {&vertex, &fragment}) {
        const size_t at = text->find(uniform);
        if (at != std::string::npos) text->replace(at, uniform.size(), constant);
      }
    }
    std::string empty_cubes;
    // A define goes in for each cube parameter keyed as empty, placed after the creator's macros
    // and before the pass source.
    for (size_t i = 0; i < specialised_cubes_.size(); ++i)
      if (key.values[specialised_.size() + i] == 0)
        empty_cubes += "#define HALVREN_EMPTY_" + desc_.parameters[size_t(specialised_cubes_[i])].name + " 1\n";
    platform::D3D9Program* program = nullptr;
    std::string log;
    // Built from the same macros as the general program, plus those defines.
    if (FAILED(platform::d3d9_create_program(device_, macros_ + empty_cubes + vertex, macros_ + empty_cubes + fragment,
                                             &program, &log)))
      program = nullptr;
    // Cached even when null, so a key that fails costs one build attempt.
    variants_.emplace(std::move(key), program);
    return program ? program : general;
  }

  struct VariantKey {
    int technique;
    int pass;
    std::vector<int32_t> values;
    // Orders by technique, then pass, then values compared element by element, as the map needs.
    bool operator<(const VariantKey& o) const {
      return std::tie(technique, pass, values) < std::tie(o.technique, o.pass, o.values);
    }
  };

  IDirect3DDevice9* device_;
  ID3DXEffectPool* pool_;
  fx::EffectDescription desc_;
  std::vector<std::vector<platform::D3D9Program*>> programs_;  // [technique][pass]
  std::string macros_;  // the creator's macros, for the variants
  std::vector<int> specialised_;        // top-level int parameters, by index
  std::vector<int> specialised_cubes_;  // top-level cube parameters, by index
  std::map<VariantKey, platform::D3D9Program*> variants_;  // null: did not build
  std::map<std::pair<int, int>, size_t> variants_built_;   // by technique and pass
  // The program last handed to the device in the current pass; reselect_program compares against
  // it.
  platform::D3D9Program* program_in_use_ = nullptr;
  // Each parameter's bytes at its offset; floats, ints and bools take 4 bytes each.
  std::vector<uint8_t> values_;
  std::vector<IDirect3DBaseTexture9*> textures_;  // by texture slot, each holding a reference
  // The contents are unused; only the addresses serve as handles.
  std::vector<char> handles_;
  // The index of each technique's first pass handle.
  std::vector<size_t> pass_base_;
  // The current technique; 0 until SetTechnique.
  int technique_ = 0;
  // The open pass's index, or -1 outside a pass.
  int pass_ = -1;
  // True between Begin and End.
  bool begun_ = false;
  // Each state and value that Begin saved, with each state at most once.
  std::vector<std::pair<uint32_t, DWORD>> saved_states_;
  // Each stage and texture that Begin saved, each holding a reference.
  std::vector<std::pair<DWORD, IDirect3DBaseTexture9*>> saved_textures_;
  // serial_ counts value calls; a GL program that saw serial_ needs no
  // value uploads, and otherwise only the leaves whose bytes differ from
  // `uploaded` (the value store as that program last received it).
  struct GlProgramCache {
    std::vector<GLint> locations;  // by leaf
    std::vector<uint8_t> uploaded;
    uint64_t serial = 0;
  };
  // Starts at 1, so a fresh cache's serial of 0 never matches it.
  uint64_t serial_ = 1;
  // Keyed by GL program name; entries are never removed.
  std::unordered_map<GLuint, GlProgramCache> gl_cache_;
  std::unique_ptr<platform::D3DXEffectLog> log_;
};

// ---------------------------------------------------------------------------
// Creation.

bool macro_name_ok(const char* name) {
  // A C identifier: a letter or underscore first, then letters, digits or underscores.
  if (!name || !*name || !(std::isalpha(static_cast<unsigned char>(*name)) || *name == '_')) return false;
  for (const char* c = name; *c; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_') return false;
  return true;
}

// The messages go out only when the caller asked for an error buffer.
HRESULT fail(HRESULT result, const std::string& messages, LPD3DXBUFFER* errors) {
  if (errors) *errors = platform::make_text_buffer(messages);
  return result;
}

HRESULT create_effect(IDirect3DDevice9* device, std::string_view text, const std::string& source_name,
                      const D3DXMACRO* defines, LPD3DXEFFECTPOOL pool, LPD3DXEFFECT* effect,
                      LPD3DXBUFFER* errors) {
  fx::EffectDescription description;
  std::string messages;
  // A parse failure ends creation with D3DXERR_INVALIDDATA and the parser's messages.
  if (!fx::parse_effect(text, source_name, &description, &messages))
    return fail(D3DXERR_INVALIDDATA, messages, errors);
  std::string macros;
  // The list ends at the first entry with a null Name, or at once for a null array. A null
  // Definition defines the name as empty, and {"FOG", "1"} adds "#define FOG 1".
  for (const D3DXMACRO* m = defines; m && m->Name; ++m) {
    if (!macro_name_ok(m->Name))
      return fail(D3DERR_INVALIDCALL, source_name + "(0): error: bad macro name \"" + m->Name + "\"\n",
                  errors);
    const std::string value = m->Definition ? m->Definition : "";
    // A line break would end the #define early, so values that span lines are refused.
    if (value.find_first_of("\r\n") != std::string::npos)
      return fail(D3DERR_INVALIDCALL, source_name + "(0): error: macro \"" + m->Name + "\" spans lines\n",
                  errors);
    // One prefix for every shader of every pass, also kept for the variants.
    macros += "#define " + std::string(m->Name) + " " + value + "\n";
  }
  std::vector<std::vector<platform::D3D9Program*>> programs(description.techniques.size());
  // Every pass is built even after a failure, so one message reports all the passes that fail.
  for (size_t t = 0; t < description.techniques.size(); ++t) {
    for (const fx::Pass& pass : description.techniques[t].passes) {
      platform::D3D9Program* program = nullptr;
      std::string log;
      if (FAILED(platform::d3d9_create_program(device, macros + pass.vertex_glsl, macros + pass.fragment_glsl,
                                               &program, &log)) ||
          !program) {
        // Messages follow the form file(line): error.
        messages += source_name + "(" + std::to_string(pass.line) + "): error: technique '" +
                    description.techniques[t].name + "', pass '" + pass.name + "' does not build:\n" + log;
        if (!log.empty() && log.back() != '\n') messages += "\n";
        program = nullptr;
      }
      // A failed pass stores null, which keeps the passes aligned by index.
      programs[t].push_back(program);
    }
  }
  // Any message at this point fails creation. The programs built so far are destroyed, since no
  // effect will own them.
  if (!messages.empty()) {
    for (auto& passes : programs)
      for (platform::D3D9Program* program : passes)
        if (program) platform::d3d9_destroy_program(program);
    return fail(D3DXERR_INVALIDDATA, messages, errors);
  }
  *effect = new Effect(device, pool, std::move(description), std::move(programs), std::move(macros));
  return D3D_OK;
}

// Expects an effect created in this file, which is always an Effect.
Effect* as_effect(ID3DXEffect* effect) { return effect ? static_cast<Effect*>(effect) : nullptr; }

}  // namespace

// The pool holds nothing; effects only keep a reference to it.
HRESULT D3DXCreateEffectPool(LPD3DXEFFECTPOOL* pool) {
  if (!pool) return D3DERR_INVALIDCALL;
  *pool = new EffectPool;
  return D3D_OK;
}

HRESULT D3DXCreateEffect(IDirect3DDevice9* device, LPCVOID data, UINT length, const D3DXMACRO* defines,
                         LPD3DXINCLUDE, DWORD, LPD3DXEFFECTPOOL pool, LPD3DXEFFECT* effect,
                         LPD3DXBUFFER* errors) {
  // The outputs are cleared first, so every failure leaves them null unless a message buffer is
  // given.
  if (effect) *effect = nullptr;
  if (errors) *errors = nullptr;
  if (!device || !data || !effect) return D3DERR_INVALIDCALL;
  // Effects made from memory name their source "memory" in messages.
  return create_effect(device, std::string_view(static_cast<const char*>(data), length), "memory", defines,
                       pool, effect, errors);
}

HRESULT D3DXCreateEffectFromFileA(IDirect3DDevice9* device, LPCSTR path, const D3DXMACRO* defines,
                                  LPD3DXINCLUDE, DWORD, LPD3DXEFFECTPOOL pool, LPD3DXEFFECT* effect,
                                  LPD3DXBUFFER* errors) {
  if (effect) *effect = nullptr;
  if (errors) *errors = nullptr;
  if (!device || !path || !effect) return D3DERR_INVALIDCALL;
  // The path is mapped through the platform's file system before opening.
  std::ifstream in(platform::map_path(path), std::ios::binary);
  if (!in)
    return fail(D3DERR_NOTFOUND, std::string(path) + "(0): error: cannot open the effect file\n", errors);
  std::string text;
  char chunk[65536];
  // Reads 64 KiB chunks, including the final partial one. It stops once the text passes the size
  // limit and leaves the parser to reject it.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, size_t(in.gcount()));
    if (text.size() > fx::kMaxEffectFileBytes) break;  // the parser reports the size
  }
  // The caller's path, not the mapped one, names the file in messages.
  return create_effect(device, text, path, defines, pool, effect, errors);
}

namespace platform {

// Null for an effect on a device that does not record.
D3DXEffectLog* d3dx_effect_log(ID3DXEffect* effect) {
  Effect* e = as_effect(effect);
  return e ? e->effect_log() : nullptr;
}

bool d3dx_logged_value(ID3DXEffect* effect, const D3DXEffectLogEntry& entry, const char* name, void* out,
                       size_t bytes) {
  Effect* e = as_effect(effect);
  if (!e || !name || !out) return false;
  const int i = e->description().find(name);
  if (i < 0) return false;
  const fx::Parameter& p = e->description().parameters[size_t(i)];
  // The requested size must match the parameter exactly and fit in the logged store. Entries
  // logged without values have an empty store, so they fail here.
  if (p.size != bytes || uint64_t(p.offset) + p.size > entry.values.size()) return false;
  std::memcpy(out, entry.values.data() + p.offset, bytes);
  return true;
}

IDirect3DBaseTexture9* d3dx_logged_texture(ID3DXEffect* effect, const D3DXEffectLogEntry& entry,
                                           const char* name) {
  Effect* e = as_effect(effect);
  if (!e || !name) return nullptr;
  const int i = e->description().find(name);
  if (i < 0) return nullptr;
  const fx::Parameter& p = e->description().parameters[size_t(i)];
  // Non-texture parameters, whose slot is below 0, and entries logged without textures give null;
  // no reference is added.
  if (p.texture_slot < 0 || size_t(p.texture_slot) >= entry.textures.size()) return nullptr;
  return entry.textures[size_t(p.texture_slot)];
}

}  // namespace platform
