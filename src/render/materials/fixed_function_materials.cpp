/*
 * Fixed-function materials that describe their device states once, record them into a restore
 * block and an apply block, and replay those blocks around each draw. CRecordedStateMaterial owns
 * both blocks and the begin / end order: rebuild when dirty, capture the restore block, apply the
 * apply block, then run the class's hooks, and at end run the hooks again and apply the restore
 * block. CToonMaterial and CWireFrameMaterial share one list of states, and the wireframe adds two
 * states to it. CLayeredMaterial builds its states from its colours and eight stage records, binds
 * its texture and linked lights after the blocks are applied, and reads and writes a fixed
 * 316-byte payload.
 */
#include "render/materials/fixed_function_materials.h"

#include <cstdio>
#include <cstring>

#include "node/ports.h"
#include "node/registry/registered_classes.h"
#include "render/d3d_helpers.h"
#include "render/render_context.h"

namespace {
// Copies four bytes in host byte order; memcpy avoids any alignment or aliasing demands on the
// byte buffer.
void put_u32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }
uint32_t get_u32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

// The states toon and wireframe share, in their order; the wireframe puts
// FILLMODE after LIGHTING and STENCILENABLE at the end.
void record_toon_states(IDirect3DDevice9* device, bool wireframe) {
  // Stage 0 takes DIFFUSE as both colour arguments and TEXTURE as both alpha arguments, so
  // MODULATE squares each one: a diffuse channel of 0.5 comes out as 0.25.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
  if (wireframe) device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
  device->SetPixelShader(nullptr);
  device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
  device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  device->SetRenderState(D3DRS_ZENABLE, TRUE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  if (wireframe) device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
}

// Reads the whole payload; false (nothing applied) when the file ends first.
template <size_t N>
bool read_payload(FILE* file, uint8_t (&payload)[N]) {
  // A short read still consumes the bytes it did get, so the file position moves even when false
  // is returned.
  return std::fread(payload, 1, N, file) == N;
}
}  // namespace

// ---------------------------------------------------------------------------
// CRecordedStateMaterial
// ---------------------------------------------------------------------------

CRecordedStateMaterial::~CRecordedStateMaterial() {
  // Blocks belong to the material: a released material leaks none.
  release_state_blocks();
  safe_release(m_pixel_shader);
}

// A null out pointer gives E_POINTER before any identifier is checked; ILightReceiver is answered
// with the embedded receiver member, so its lifetime is the material's.
HRESULT CRecordedStateMaterial::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, ILightReceiver::iid())) {
    *out = static_cast<ILightReceiver*>(&m_light_receiver);
    return S_OK;
  }
  return CMaterialBase::QueryInterface(riid, out);
}

void CRecordedStateMaterial::release_state_blocks() {
  safe_release(m_restore_block);
  safe_release(m_apply_block);
}

// Setting the device-state bit means the next begin or prepare records both blocks again on the
// current device.
void CRecordedStateMaterial::release() {
  safe_release(m_pixel_shader);
  release_state_blocks();
  m_dirty |= kDirtyDeviceState;
}

// Returns at once when there is no device or the blocks are not dirty, so prepare and every begin
// can call this cheaply.
void CRecordedStateMaterial::rebuild_state_blocks(IDirect3DDevice9* device) {
  if (!device || !(m_dirty & kDirtyDeviceState)) return;
  release_state_blocks();
  // Both blocks hold the same recorded states. Element 0 becomes the restore block and element 1
  // the apply block.
  IDirect3DStateBlock9* blocks[2] = {nullptr, nullptr};
  for (IDirect3DStateBlock9*& block : blocks) {
    // A failed BeginStateBlock leaves that element null; begin and end then skip that block.
    if (FAILED(device->BeginStateBlock())) continue;
    record_states(device);
    // The reference in the loop lets EndStateBlock write straight into the array element.
    if (FAILED(device->EndStateBlock(&block))) block = nullptr;
  }
  m_restore_block = blocks[0];
  m_apply_block = blocks[1];
  // The bit is cleared even when recording failed, so recording is tried again only after the
  // material is marked dirty again.
  m_dirty &= ~kDirtyDeviceState;
  // Counts every recording pass, including those in which a block failed.
  ++m_rebuilds;
}

// Does nothing when the context is null, the device is not ready or there is no device.
void CRecordedStateMaterial::begin(CRenderContext* context) {
  if (!context) return;
  IDirect3DDevice9* device = context->get_device();
  if (context->device_state() != CRenderContext::kDeviceReady || !device) return;
  rebuild_state_blocks(device);
  // Capture must come before Apply: it stores the device's current values for the recorded states,
  // and end applies them to put the device back as it was.
  if (m_restore_block) m_restore_block->Capture();
  if (m_apply_block) m_apply_block->Apply();
  // Runs after the apply block, so any texture or light state set here is not part of either
  // block.
  after_blocks_applied(context);
}

void CRecordedStateMaterial::end() {
  before_restore();
  // before_restore runs first, so the class can unbind while its own states are still set.
  if (m_restore_block) m_restore_block->Apply();
}

// ---------------------------------------------------------------------------
// CToonMaterial
// ---------------------------------------------------------------------------

void CToonMaterial::prepare(CRenderContext* context) {
  // Records the blocks before the first begin. A null device from the context is turned away
  // inside rebuild_state_blocks.
  if (context) rebuild_state_blocks(context->get_device());
}

void CToonMaterial::record_states(IDirect3DDevice9* device) { record_toon_states(device, false); }

// ---------------------------------------------------------------------------
// CWireFrameMaterial
// ---------------------------------------------------------------------------

const DescriptorTable& CWireFrameMaterial::inputs() {
  // The table is built once on first call. Its entries are in Input order: colour_1 is kColour1
  // (0) and colour_2 is kColour2 (1).
  static const DescriptorTable table(nullptr, {
                                                  value_port_entry("colour_1", "colour 1", type_code::kPackedColour),
                                                  value_port_entry("colour_2", "colour 2", type_code::kPackedColour),
                                              });
  return table;
}

void CWireFrameMaterial::prepare(CRenderContext* context) {
  if (context) rebuild_state_blocks(context->get_device());
}

void CWireFrameMaterial::record_states(IDirect3DDevice9* device) { record_toon_states(device, true); }

InputLink* CWireFrameMaterial::get_input_storage(uint32_t input) {
  // Indices of kInputCount (2) and above get null.
  return input < kInputCount ? &m_links[input] : nullptr;
}

IPackedColourValue* CWireFrameMaterial::colour_holder(uint32_t input) {
  switch (input) {
    case kColour1: return &m_colour1;
    case kColour2: return &m_colour2;
    default: return nullptr;
  }
}

// Only the two colour indices give a holder; any other index gives null.
IUnknown* CWireFrameMaterial::get_input_value(uint32_t input) { return colour_holder(input); }

// Writes 8 bytes after the base record: colour_1, then colour_2, each a host-order word. The
// default 0xFF000000 is written as that word.
void CWireFrameMaterial::write_binary(FILE* file) {
  node_write_binary_base(this, file);
  uint8_t payload[kPayloadBytes];
  put_u32(payload, m_colour1.get());
  put_u32(payload + 4, m_colour2.get());
  std::fwrite(payload, 1, sizeof payload, file);
}

void CWireFrameMaterial::read_binary(FILE* file) {
  // A failed base read stops before the payload, so the colours keep their values.
  if (!node_read_binary_base(this, file)) return;
  uint8_t payload[kPayloadBytes];
  if (!read_payload(file, payload)) return;
  // Stored directly: the colours take no part in drawing.
  m_colour1.value() = get_u32(payload);
  m_colour2.value() = get_u32(payload + 4);
}

// ---------------------------------------------------------------------------
// CLayeredMaterial
// ---------------------------------------------------------------------------

namespace {
// "stages": the 56 stage words as an int_array, with copies of its own since
// the records are a fixed array and not an IntArray member.
DescriptorEntry stages_entry() {
  DescriptorEntry entry;
  AttributeDescriptor::assign(entry.record, "stages", "texture stages", value_type_id<type_code::kIntArray>(), 0,
                              0, static_cast<uint32_t>(sizeof(IntArray)));
  // Copying in goes through set_stage_words, so the material is marked dirty just as with a direct
  // call.
  entry.copy_in = [](CNodeBase* node, const void* source) {
    static_cast<CLayeredMaterial*>(node)->set_stage_words(*static_cast<const IntArray*>(source));
  };
  entry.copy_out = [](CNodeBase* node, void* destination) {
    *static_cast<IntArray*>(destination) = static_cast<CLayeredMaterial*>(node)->stage_words();
  };
  return entry;
}
}  // namespace

CLayeredMaterial::CLayeredMaterial() {
  // Each of the eight stages starts from default_stage, so stage 0 modulates and stages 1 to 7 are
  // disabled.
  for (uint32_t s = 0; s < kLayeredStages; ++s) m_stages[s] = default_stage(s);
}

StageRecord CLayeredMaterial::default_stage(uint32_t stage) {
  if (stage == 0)
    return StageRecord{D3DTOP_MODULATE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT,
                       D3DTA_TEXTURE,   D3DTA_CURRENT,     0};
  // Every stage after 0 is disabled for both colour and alpha, and its reserved word is 0.
  return StageRecord{D3DTOP_DISABLE, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_CURRENT, 0};
}

const DescriptorTable& CLayeredMaterial::inputs() {
  // Entries follow the Input enum: lights 0, texture 1, ambient 2 to tfactor 6, specular_power 7.
  static const DescriptorTable table(
      nullptr, {
                   // Typed with the light-set output type, so that documents
                   // link light sets here and nothing else.
                   port_entry("lights", "input lights", ILightSet::port_type_id()),
                   port_entry("texture", "input texture", tessaline::ITexture::iid()),
                   value_port_entry("ambient", "input diffuse", type_code::kColour),
                   value_port_entry("diffuse", "input diffuse", type_code::kColour),
                   value_port_entry("specular", "input diffuse", type_code::kColour),
                   value_port_entry("emissive", "input diffuse", type_code::kColour),
                   value_port_entry("tfactor", "texture factor", type_code::kColour),
                   value_port_entry("specular_power", "input specular power", type_code::kFloat),
               });
  return table;
}

const DescriptorTable& CLayeredMaterial::attributes() {
  // Extends the material base's table with the stages entry, which the Attribute enum numbers as
  // kStages (1).
  static const DescriptorTable table(&CMaterialBase::attributes(), {stages_entry()});
  return table;
}

HRESULT CLayeredMaterial::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // The texture port type is answered with the texture listener; all other identifiers go to
  // CRecordedStateMaterial.
  if (is_equal_guid(riid, tessaline::ITexture::port_type_id())) {
    *out = static_cast<ITextureListener*>(&m_texture_listener);
    return S_OK;
  }
  return CRecordedStateMaterial::QueryInterface(riid, out);
}

InputLink* CLayeredMaterial::get_input_storage(uint32_t input) {
  return input < kInputCount ? &m_links[input] : nullptr;
}

IColourValue* CLayeredMaterial::colour_holder(uint32_t input) {
  switch (input) {
    case kAmbient: return &m_ambient;
    case kDiffuse: return &m_diffuse;
    case kSpecular: return &m_specular;
    case kEmissive: return &m_emissive;
    case kTFactor: return &m_tfactor;
    default: return nullptr;
  }
}

const StoredColour& CLayeredMaterial::colour(uint32_t input) const {
  switch (input) {
    case kAmbient: return m_ambient.get();
    case kSpecular: return m_specular.get();
    case kEmissive: return m_emissive.get();
    case kTFactor: return m_tfactor.get();
    // Any index that is not another colour, including out-of-range ones, gives diffuse, so this
    // never fails, unlike colour_holder.
    default: return m_diffuse.get();
  }
}

IUnknown* CLayeredMaterial::get_input_value(uint32_t input) {
  if (IColourValue* colour = colour_holder(input)) return colour;
  // Lights and texture give null here; they are served through get_input_data.
  return input == kSpecularPower ? &m_specular_power : nullptr;
}

void* CLayeredMaterial::get_input_data(uint32_t input) {
  if (input == kTexture) return static_cast<ITextureListener*>(&m_texture_listener);
  if (input == kLights) return static_cast<ILightReceiver*>(light_receiver());
  return CRecordedStateMaterial::get_input_data(input);
}

IntArray CLayeredMaterial::stage_words() const {
  IntArray words(kStageWords);
  // Eight records of seven words make 56 words, or 224 bytes, so the copy fills the array exactly.
  static_assert(sizeof m_stages == kStageWords * 4);
  std::memcpy(words.data(), m_stages, sizeof m_stages);
  return words;
}

void CLayeredMaterial::set_stage_words(const IntArray& words) {
  // A list of 10 words sets all seven words of stage 0 and the first three of stage 1. An empty
  // list copies nothing but still marks kStages dirty.
  const size_t count = words.size() < kStageWords ? words.size() : kStageWords;
  // Word by word: a 32-bit pattern, whatever the sign it was written with.
  auto* target = reinterpret_cast<uint8_t*>(m_stages);
  if (count) std::memcpy(target, words.data(), count * 4);
  mark_dirty(kStages);
}

void CLayeredMaterial::set_stage(uint32_t index, const StageRecord& record) {
  // Indices of 8 and above are ignored, while stage() wraps its index with modulo 8.
  if (index >= kLayeredStages) return;
  m_stages[index] = record;
  mark_dirty(kStages);
}

void CLayeredMaterial::record_states(IDirect3DDevice9* device) {
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  D3DMATERIAL9 material{};
  const ColourARGB opaque_black{0, 0, 0, 1};
  // Only diffuse is clamped: a diffuse red of 1.5 goes in as 1.0. Ambient and emissive are passed
  // as opaque black, and specular is passed as stored.
  build_d3d_material(material, clamp_colour(m_diffuse.get(), 0.0f, 1.0f), opaque_black, m_specular.get(),
                     opaque_black, m_specular_power.get());
  device->SetMaterial(&material);
  for (DWORD s = 0; s < kLayeredStages; ++s) {
    const StageRecord& r = m_stages[s];
    device->SetTextureStageState(s, D3DTSS_ALPHAARG1, r.alpha_arg1);
    device->SetTextureStageState(s, D3DTSS_COLORARG1, r.colour_arg1);
    device->SetTextureStageState(s, D3DTSS_ALPHAARG2, r.alpha_arg2);
    device->SetTextureStageState(s, D3DTSS_COLORARG2, r.colour_arg2);
    device->SetTextureStageState(s, D3DTSS_COLOROP, r.colour_op);
    device->SetTextureStageState(s, D3DTSS_ALPHAOP, r.alpha_op);
    // Every stage reads texture coordinate set 0 and samples anisotropically for both minification
    // and magnification.
    device->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, 0);
    device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
    device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC);
    // These replace the record's arguments: every stage combines CURRENT
    // with CURRENT under the record's operations.
    device->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_CURRENT);
    device->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_CURRENT);
    device->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    device->SetTextureStageState(s, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
  }
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
  device->SetPixelShader(nullptr);
  set_material_blend_states(device);
}

// Binds the texture at stage 0 when one is linked. Otherwise it clears all eight stages' textures,
// so no texture from an earlier draw stays bound.
void CLayeredMaterial::after_blocks_applied(CRenderContext* context) {
  IDirect3DDevice9* device = context->get_device();
  if (tessaline::ITexture* texture = texture_input(kTexture)) {
    texture->bind(0, 0, context);
  } else {
    for (DWORD s = 0; s < kLayeredStages; ++s) device->SetTexture(s, nullptr);
  }
  // Only the linked set: the context's own light set is not used here.
  // With no effect begun yet the set's apply does nothing.
  if (ILightSet* lights = light_set_of_link(m_links[kLights])) lights->apply(context, context->get_inverse_world(0));
}

void CLayeredMaterial::before_restore() {
  // Unbinds and finishes before end applies the restore block, in the reverse order of
  // after_blocks_applied.
  if (tessaline::ITexture* texture = texture_input(kTexture)) texture->unbind();
  if (ILightSet* lights = light_set_of_link(m_links[kLights])) lights->finish();
}

void CLayeredMaterial::write_binary(FILE* file) {
  node_write_binary_base(this, file);
  // Zero-initialised, so the two reserved words at offsets 0 to 7 are written as zero.
  uint8_t payload[kPayloadBytes] = {};
  const ColourHolder* colours[] = {&m_ambient, &m_diffuse, &m_specular, &m_emissive, &m_tfactor};
  // The colours go at offsets 8, 24, 40, 56 and 72, each as the 16 bytes starting at the stored
  // colour's b member.
  for (size_t i = 0; i < 5; ++i) std::memcpy(payload + 8 + 16 * i, &colours[i]->get().b, 16);
  const float power = m_specular_power.get();
  std::memcpy(payload + 88, &power, 4);
  // The power takes 88 to 91 and the stages take 92 onwards: 92 + 224 = 316 = kPayloadBytes.
  std::memcpy(payload + 92, m_stages, sizeof m_stages);
  std::fwrite(payload, 1, sizeof payload, file);
}

void CLayeredMaterial::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  uint8_t payload[kPayloadBytes];
  if (!read_payload(file, payload)) return;
  // Stored directly, without telling the holders' owner; the blocks are
  // recorded again from the new values.
  ColourHolder* colours[] = {&m_ambient, &m_diffuse, &m_specular, &m_emissive, &m_tfactor};
  // Reads the same offsets that write_binary writes; the reserved words at 0 to 7 are skipped.
  for (size_t i = 0; i < 5; ++i) std::memcpy(&colours[i]->value().b, payload + 8 + 16 * i, 16);
  std::memcpy(&m_specular_power.value(), payload + 88, 4);
  std::memcpy(m_stages, payload + 92, sizeof m_stages);
  m_dirty |= kDirtyDeviceState;
}

// ---------------------------------------------------------------------------
// Creators
// ---------------------------------------------------------------------------
INode* create_toon_material() { return create_node_of<CToonMaterial>(); }
INode* create_wire_frame_material() { return create_node_of<CWireFrameMaterial>(); }
INode* create_layered_material() { return create_node_of<CLayeredMaterial>(); }
