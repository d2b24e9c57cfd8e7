// Fixed-function emulation: state -> key -> GLSL.
//
// Sections: 1. key  2. shared text pieces  3. vertex stage  4. fragment stage
#include "platform/d3d9/ff_shader.h"

#include <algorithm>
#include <cstring>

namespace platform::d3d9 {

// ---------------------------------------------------------------------------
// 1. Key
// ---------------------------------------------------------------------------

bool FfKey::operator==(const FfKey& other) const { return std::memcmp(this, &other, sizeof(FfKey)) == 0; }

// Hashes the same bytes that operator== compares with memcmp, so any two keys that compare equal
// get the same hash. A key that skipped the memset in make_ff_key would break both the hash and
// the equality test.
size_t FfKeyHash::operator()(const FfKey& key) const {
  // FNV-1a over the bytes; keys are zero-filled, padding included.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&key);
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < sizeof(FfKey); ++i) h = (h ^ p[i]) * 1099511628211ull;
  return static_cast<size_t>(h);
}

namespace {

// Chooses where one lighting colour term comes from. With D3DRS_COLORVERTEX off it is always the
// material. COLOR1 needs a diffuse colour in the FVF and COLOR2 needs a specular one; otherwise it
// falls back to the material. For example, D3DMCS_COLOR2 with an FVF lacking D3DFVF_SPECULAR gives
// kSourceMaterial.
uint8_t material_source(const DeviceState& s, DWORD source_state, bool has_diffuse, bool has_specular) {
  if (!s.render[D3DRS_COLORVERTEX]) return kSourceMaterial;
  const DWORD src = s.render[source_state];
  if (src == D3DMCS_COLOR1 && has_diffuse) return kSourceDiffuse;
  if (src == D3DMCS_COLOR2 && has_specular) return kSourceSpecular;
  return kSourceMaterial;
}

// Masks off the complement and alpha-replicate modifier bits, so D3DTA_TEXTURE | D3DTA_COMPLEMENT
// still counts as a texture argument.
bool is_texture_arg(uint8_t arg) { return (arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE; }

// Splits D3DTSS_TEXCOORDINDEX into the coordinate set (low 16 bits, capped at 7) and the
// generation mode (bits 16..19). For example, 0x00020001 gives set 1 and texgen 2. It also takes
// the transform component count (low byte, capped at 4) and sets coords, so fixed_vertex_main
// writes this stage's varying.
void fill_coords(const DeviceState& s, int st, FfStage& stage) {
  const DWORD tci = s.stage[st][D3DTSS_TEXCOORDINDEX];
  stage.texcoord_set = static_cast<uint8_t>(std::min<DWORD>(tci & 0xFFFF, 7));
  stage.texgen = static_cast<uint8_t>((tci >> 16) & 0xF);
  const DWORD ttff = s.stage[st][D3DTSS_TEXTURETRANSFORMFLAGS];
  stage.transform_count = static_cast<uint8_t>(std::min<DWORD>(ttff & 0xFF, 4));
  // The projected flag is dropped when the count is zero, because the vertex stage copies
  // component count-1 into w and needs a count to index.
  stage.projected = (ttff & D3DTTFF_PROJECTED) && stage.transform_count ? 1 : 0;
  stage.coords = 1;
}

}  // namespace

// The key is zero-filled first so that hashing and comparison see deterministic bytes. Vertex
// layout comes from the FVF, the draw mode from the shader handles, then fog, alpha test and
// shading. Last come the fixed vertex and fragment details, which are skipped for a program.
FfKey make_ff_key(const DeviceState& s, D3DPRIMITIVETYPE type, uint32_t pixel_shader, uint32_t vertex_shader,
                  uint32_t program) {
  FfKey k;
  std::memset(&k, 0, sizeof(k));
  const DWORD fvf = s.fvf;
  const DWORD pos = fvf & D3DFVF_POSITION_MASK;
  // Any position type other than XYZRHW or XYZW is treated as plain XYZ.
  k.position = pos == D3DFVF_XYZRHW ? kPosRhw : pos == D3DFVF_XYZW ? kPosXyzw : kPosXyz;
  const bool rhw = k.position == kPosRhw;
  k.has_normal = (fvf & D3DFVF_NORMAL) ? 1 : 0;
  k.has_diffuse = (fvf & D3DFVF_DIFFUSE) ? 1 : 0;
  k.has_specular = (fvf & D3DFVF_SPECULAR) ? 1 : 0;
  k.has_psize = (fvf & D3DFVF_PSIZE) ? 1 : 0;
  k.tex_sets =
      static_cast<uint8_t>(std::min<DWORD>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 8));
  // Two bits per set, starting at bit 16, give its component count: 0→2, 1→3, 2→4, 3→1. For
  // example, bits 18..19 equal to 1 make set 1 three components wide.
  static constexpr uint8_t kSizes[4] = {2, 3, 4, 1};
  for (int i = 0; i < k.tex_sets; ++i) k.tex_size[i] = kSizes[(fvf >> (16 + 2 * i)) & 3];

  // A program takes precedence over the shader handles. With no program and no shaders, draw keeps
  // the zero written by memset.
  if (program) {
    k.draw = kDrawProgram;
    k.program = program;
  } else if (pixel_shader && vertex_shader) {
    k.draw = kDrawBothShaders;
  } else if (pixel_shader) {
    k.draw = kDrawPixelShader;
  } else if (vertex_shader) {
    k.draw = kDrawVertexShader;
  }
  // Storing the shader handles makes each shader pair produce its own key and GLSL. With a
  // program, only the program id separates keys.
  if (k.draw != kDrawProgram) {
    k.pixel_shader = pixel_shader;
    k.vertex_shader = vertex_shader;
  }
  // Fixed vertex work runs when no user vertex shader is present, and fixed fragment work when no
  // user pixel shader is present. The fixed draw mode has both.
  const bool ff_vertex = k.draw == kDrawFixed || k.draw == kDrawPixelShader;
  const bool ff_fragment = k.draw == kDrawFixed || k.draw == kDrawVertexShader;

  // Table fog wins over vertex fog, and vertex fog is ignored for RHW vertices. When a user vertex
  // shader stands in for the fixed vertex stage, vertex fog becomes table fog computed per pixel.
  // Fog that is enabled with neither mode uses the specular alpha in the fixed path and nothing
  // otherwise.
  if (s.render[D3DRS_FOGENABLE]) {
    if (s.render[D3DRS_FOGTABLEMODE] != D3DFOG_NONE) {
      k.fog = kFogTable;
      // The mode kept in 0..3 becomes HALVREN_FOG_MODE: 1 selects exp and 2 selects exp2 in
      // kFogFunction; any other value takes the linear formula.
      k.fog_mode = static_cast<uint8_t>(s.render[D3DRS_FOGTABLEMODE] & 3);
    } else if (s.render[D3DRS_FOGVERTEXMODE] != D3DFOG_NONE && !rhw) {
      k.fog = ff_vertex ? kFogVertex : kFogTable;
      k.fog_mode = static_cast<uint8_t>(s.render[D3DRS_FOGVERTEXMODE] & 3);
      k.range_fog = ff_vertex && s.render[D3DRS_RANGEFOGENABLE] ? 1 : 0;
    } else {
      k.fog = ff_vertex ? kFogSpecularAlpha : kFogNone;
    }
  }
  const DWORD alpha_func = s.render[D3DRS_ALPHAFUNC];
  // Only NEVER up to, but not including, ALWAYS is stored. ALWAYS or an out-of-range value leaves
  // alpha_func at zero, for which epilogue emits no test because compare_op returns null.
  if (s.render[D3DRS_ALPHATESTENABLE] && alpha_func >= D3DCMP_NEVER && alpha_func < D3DCMP_ALWAYS) {
    k.alpha_func = static_cast<uint8_t>(alpha_func);
  }
  k.flat = s.render[D3DRS_SHADEMODE] == D3DSHADE_FLAT ? 1 : 0;
  // Clearing the layout and shading fields makes draws that differ only in FVF or shade mode share
  // one key and one program. Fog and alpha test are kept because the epilogues use them.
  if (k.draw == kDrawProgram) {
    // The program owns everything but the layer's epilogues.
    std::memset(k.tex_size, 0, sizeof(k.tex_size));
    k.tex_sets = k.has_normal = k.has_diffuse = k.has_specular = k.has_psize = k.flat = 0;
    k.position = kPosXyz;
    return k;
  }

  if (ff_vertex) {
    // Pre-transformed vertices are never lit.
    k.lighting = !rhw && s.render[D3DRS_LIGHTING] ? 1 : 0;
    if (k.lighting) {
      k.diffuse_src = material_source(s, D3DRS_DIFFUSEMATERIALSOURCE, k.has_diffuse, k.has_specular);
      k.ambient_src = material_source(s, D3DRS_AMBIENTMATERIALSOURCE, k.has_diffuse, k.has_specular);
      k.specular_src = material_source(s, D3DRS_SPECULARMATERIALSOURCE, k.has_diffuse, k.has_specular);
      k.emissive_src = material_source(s, D3DRS_EMISSIVEMATERIALSOURCE, k.has_diffuse, k.has_specular);
    }
    k.point_scale = s.render[D3DRS_POINTSCALEENABLE] && !rhw ? 1 : 0;
  }
  // Point sprites only apply to point lists; every sampling stage then reads gl_PointCoord instead
  // of its varying.
  k.point_sprite = s.render[D3DRS_POINTSPRITEENABLE] && type == D3DPT_POINTLIST ? 1 : 0;

  if (ff_fragment) {
    // Lit vertices get no specular colour without lights, so only an unlit
    // vertex's own specular colour is ever added.
    k.specular_add =
        s.render[D3DRS_SPECULARENABLE] && !k.lighting && k.has_specular && k.draw == kDrawFixed ? 1 : 0;
    // Stages are walked in order until the first disabled or out-of-range colour op. Later stages
    // are never looked at even if enabled, and stage_count ends one past the last accepted stage.
    for (int st = 0; st < kStageCount; ++st) {
      const DWORD* t = s.stage[st];
      const DWORD colorop = t[D3DTSS_COLOROP];
      if (colorop <= D3DTOP_DISABLE || colorop > D3DTOP_LERP) break;
      // Stages sample 2-D textures only: a cube texture counts as missing.
      const bool has_texture = s.texture[st] != nullptr && s.texture[st]->GetType() == D3DRTYPE_TEXTURE;
      // A stage whose first colour argument is a missing texture ends the
      // cascade, as the reference rasteriser does.
      if (!has_texture && is_texture_arg(static_cast<uint8_t>(t[D3DTSS_COLORARG1])) &&
          colorop != D3DTOP_SELECTARG2) {
        break;
      }
      FfStage& stage = k.stage[st];
      stage.colorop = static_cast<uint8_t>(colorop);
      const DWORD alphaop = t[D3DTSS_ALPHAOP];
      // An invalid alpha op becomes 1, the value of D3DTOP_DISABLE, which stage_code treats as
      // keeping the incoming alpha.
      stage.alphaop = static_cast<uint8_t>(alphaop >= D3DTOP_DISABLE && alphaop <= D3DTOP_LERP ? alphaop : 1);
      // The 0x3F mask keeps the selector plus both modifier bits, which arg_expr decodes, and fits
      // the byte-sized fields.
      stage.carg0 = static_cast<uint8_t>(t[D3DTSS_COLORARG0] & 0x3F);
      stage.carg1 = static_cast<uint8_t>(t[D3DTSS_COLORARG1] & 0x3F);
      stage.carg2 = static_cast<uint8_t>(t[D3DTSS_COLORARG2] & 0x3F);
      stage.aarg0 = static_cast<uint8_t>(t[D3DTSS_ALPHAARG0] & 0x3F);
      stage.aarg1 = static_cast<uint8_t>(t[D3DTSS_ALPHAARG1] & 0x3F);
      stage.aarg2 = static_cast<uint8_t>(t[D3DTSS_ALPHAARG2] & 0x3F);
      // Any result argument other than TEMP writes to current.
      stage.result_temp = (t[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP ? 1 : 0;
      // A stage samples only when a 2-D texture is bound and some argument or blend op reads it;
      // otherwise stage_code gives tex a constant white value and no sampler lookup.
      const bool uses = is_texture_arg(stage.carg0) || is_texture_arg(stage.carg1) ||
                        is_texture_arg(stage.carg2) || is_texture_arg(stage.aarg0) ||
                        is_texture_arg(stage.aarg1) || is_texture_arg(stage.aarg2) ||
                        colorop == D3DTOP_BLENDTEXTUREALPHA || colorop == D3DTOP_BLENDTEXTUREALPHAPM ||
                        alphaop == D3DTOP_BLENDTEXTUREALPHA || alphaop == D3DTOP_BLENDTEXTUREALPHAPM;
      stage.samples = has_texture && uses ? 1 : 0;
      // With a user vertex shader, the stage state has no say over the coordinates: only coords is
      // set, and the fragment reads the varying as the shader wrote it.
      if (stage.samples && ff_vertex) fill_coords(s, st, stage);
      if (stage.samples && !ff_vertex) stage.coords = 1;
      k.stage_count = static_cast<uint8_t>(st + 1);
    }
  } else if (ff_vertex) {
    // A pixel shader reads t0..t7: every stage's coordinates.
    for (int st = 0; st < kStageCount; ++st) fill_coords(s, st, k.stage[st]);
  }
  return k;
}

// ---------------------------------------------------------------------------
// 2. Shared text pieces
// ---------------------------------------------------------------------------

namespace {

const char kVersion[] = "#version 330 core\n";

const char kVertexInputs[] =
    "layout(location = 0) in vec4 halvren_a_position;\n"
    "layout(location = 1) in vec3 halvren_a_normal;\n"
    "layout(location = 2) in vec4 halvren_a_diffuse;\n"
    "layout(location = 3) in vec4 halvren_a_specular;\n"
    "layout(location = 4) in float halvren_a_psize;\n"
    "layout(location = 5) in vec4 halvren_a_texcoord0;\n"
    "layout(location = 6) in vec4 halvren_a_texcoord1;\n"
    "layout(location = 7) in vec4 halvren_a_texcoord2;\n"
    "layout(location = 8) in vec4 halvren_a_texcoord3;\n"
    "layout(location = 9) in vec4 halvren_a_texcoord4;\n"
    "layout(location = 10) in vec4 halvren_a_texcoord5;\n"
    "layout(location = 11) in vec4 halvren_a_texcoord6;\n"
    "layout(location = 12) in vec4 halvren_a_texcoord7;\n";

const char kVertexUniforms[] =
    "uniform mat4 halvren_wvp;\n"
    "uniform mat4 halvren_wv;\n"
    "uniform vec4 halvren_viewport;\n"
    "uniform vec4 halvren_mat_diffuse;\n"
    "uniform vec4 halvren_mat_ambient;\n"
    "uniform vec4 halvren_mat_emissive;\n"
    "uniform vec4 halvren_ambient;\n"
    "uniform mat4 halvren_tex_matrix[8];\n"
    "uniform vec4 halvren_fog;\n"
    "uniform float halvren_fog_use_w;\n"
    "uniform vec4 halvren_point;\n"
    "uniform vec3 halvren_point_scale;\n";

const char kFogFunction[] =
    "float halvren_fog_factor(float d) {\n"
    "#if HALVREN_FOG_MODE == 1\n"
    "  return clamp(exp(-d * halvren_fog.z), 0.0, 1.0);\n"
    "#elif HALVREN_FOG_MODE == 2\n"
    "  float e = d * halvren_fog.z;\n"
    "  return clamp(exp(-e * e), 0.0, 1.0);\n"
    "#else\n"
    "  return clamp((halvren_fog.y - d) * halvren_fog.w, 0.0, 1.0);\n"
    "#endif\n"
    "}\n";

// Called with "out" for the vertex stage and "in" for the fragment stage, so names and qualifiers
// match. flat applies to the two colours only, and all eight texture varyings are always declared.
std::string varyings(const FfKey& k, const char* dir) {
  std::string s;
  const std::string flat = k.flat ? "flat " : "";
  s += flat + dir + " vec4 halvren_v_diffuse;\n";
  s += flat + dir + " vec4 halvren_v_specular;\n";
  for (int i = 0; i < 8; ++i) s += std::string(dir) + " vec4 halvren_v_tex" + std::to_string(i) + ";\n";
  s += std::string(dir) + " float halvren_v_fog;\n";
  return s;
}

std::string fog_mode_define(const FfKey& k) {
  return "#define HALVREN_FOG_MODE " + std::to_string(k.fog_mode) + "\n";
}

// Wraps a user's main so the layer's own main can run after it.
std::string user_part(const std::string& text) {
  // The macro renames the user's main to halvren_user_main, and #undef lets the layer define its
  // own main afterwards. The #line directive makes compiler messages count from the first line of
  // the user text, under source number 1.
  return "#define main halvren_user_main\n#line 1 1\n" + text + "\n#undef main\n";
}

// ---------------------------------------------------------------------------
// 3. Vertex stage
// ---------------------------------------------------------------------------

// The picture lies upside down in GL's back buffer (see gl_backend.cpp).
const char kTurnOver[] = "  gl_Position.y = -gl_Position.y;\n";

std::string source_expr(uint8_t src, const char* material) {
  if (src == kSourceDiffuse) return "halvren_a_diffuse";
  if (src == kSourceSpecular) return "halvren_a_specular";
  return material;
}

// Texgen 1 gives the camera-space normal, 2 the camera-space position, 3 the reflection vector,
// and 4 a sphere-map coordinate. Modes 2..4 read eye, which fixed_vertex_main computes only when
// need_eye is set. Any other mode reads the stage's coordinate set.
std::string texcoord_expr(const FfKey& k, const FfStage& st) {
  switch (st.texgen) {
    case 1:
      return "vec4(normalize(mat3(halvren_wv) * halvren_a_normal), 1.0)";
    case 2:
      return "vec4(eye.xyz, 1.0)";
    case 3:
      return "vec4(reflect(normalize(eye.xyz), normalize(mat3(halvren_wv) * halvren_a_normal)), 1.0)";
    case 4:
      return "halvren_sphere_map(reflect(normalize(eye.xyz), normalize(mat3(halvren_wv) * "
             "halvren_a_normal)))";
    default:
      break;
  }
  const int set = st.texcoord_set;
  // A set the FVF does not supply reads as (0,0,0,1).
  if (set >= k.tex_sets) return "vec4(0.0, 0.0, 0.0, 1.0)";
  const std::string a = "halvren_a_texcoord" + std::to_string(set);
  // Missing components: the next one is 1, the rest 0, which puts the
  // translation of a 2-D coordinate's transform in the third row.
  switch (k.tex_size[set]) {
    case 1:
      return "vec4(" + a + ".x, 1.0, 0.0, 0.0)";
    case 3:
      return "vec4(" + a + ".xyz, 1.0)";
    case 4:
      return a;
    default:
      // Two components and any unexpected size: (u,v) becomes (u,v,1,0).
      return "vec4(" + a + ".xy, 1.0, 0.0)";
  }
}

// Code is emitted in order: position and eye, colours, texture coordinates, point size, fog,
// half-pixel offset, then the y flip.
std::string fixed_vertex_main(const FfKey& k) {
  const bool rhw = k.position == kPosRhw;
  // The camera-space position is computed only when point scaling, vertex fog or a texgen mode of
  // 2 or more needs it; otherwise eye is a constant. For RHW vertices it is always a constant.
  bool need_eye = !rhw && (k.point_scale || k.fog == kFogVertex);
  for (const FfStage& st : k.stage) need_eye = need_eye || (st.coords && st.texgen >= 2 && !rhw);
  std::string s = "void main() {\n";
  // Worked example with a viewport at x 0 and 640 wide: p.x 0 maps to 0.5/640*2-1, about -0.998.
  // Multiplying by w = 1/rhw lets the perspective divide restore the NDC value while keeping
  // interpolation perspective-correct.
  if (rhw) {
    // Screen-space vertices: pixel centres at integers (+0.5 for GL), y down.
    s += "  vec4 p = halvren_a_position;\n"
         "  float w = p.w != 0.0 ? 1.0 / p.w : 1.0;\n"
         "  vec2 ndc = vec2((p.x + 0.5 - halvren_viewport.x) / halvren_viewport.z * 2.0 - 1.0,\n"
         "                  1.0 - (p.y + 0.5 - halvren_viewport.y) / halvren_viewport.w * 2.0);\n"
         "  gl_Position = vec4(ndc * w, p.z * w, w);\n"
         "  vec4 eye = vec4(0.0, 0.0, 0.0, 1.0);\n";
  } else {
    // XYZW positions keep their stored w; all others get w = 1.
    s += k.position == kPosXyzw ? "  vec4 p = halvren_a_position;\n"
                                : "  vec4 p = vec4(halvren_a_position.xyz, 1.0);\n";
    s += "  gl_Position = halvren_wvp * p;\n";
    s += need_eye ? "  vec4 eye = halvren_wv * p;\n" : "  vec4 eye = vec4(0.0, 0.0, 0.0, 1.0);\n";
  }
  // Colours.
  if (k.lighting) {
    // No light sources: emissive + global ambient x ambient, the diffuse alpha.
    s += "  vec4 md = " + source_expr(k.diffuse_src, "halvren_mat_diffuse") + ";\n";
    s += "  vec4 ma = " + source_expr(k.ambient_src, "halvren_mat_ambient") + ";\n";
    s += "  vec4 me = " + source_expr(k.emissive_src, "halvren_mat_emissive") + ";\n";
    s += "  halvren_v_diffuse = clamp(vec4(me.rgb + halvren_ambient.rgb * ma.rgb, md.a), 0.0, 1.0);\n";
    s += std::string("  halvren_v_specular = vec4(0.0, 0.0, 0.0, ") +
         (k.has_specular ? "halvren_a_specular.a" : "1.0") + ");\n";
  } else {
    // Missing vertex colours default to opaque white.
    s += std::string("  halvren_v_diffuse = ") + (k.has_diffuse ? "halvren_a_diffuse" : "vec4(1.0)") + ";\n";
    s += std::string("  halvren_v_specular = ") + (k.has_specular ? "halvren_a_specular" : "vec4(1.0)") +
         ";\n";
  }
  // Texture coordinates.
  for (int i = 0; i < 8; ++i) {
    const FfStage& st = k.stage[i];
    const std::string out = "halvren_v_tex" + std::to_string(i);
    if (!st.coords) {
      s += "  " + out + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
      continue;
    }
    s += "  {\n    vec4 tc = " + texcoord_expr(k, st) + ";\n";
    // The matrix is applied only when the stage has a transform count. With projection and a count
    // of 3, tc.w = tc.z, and stage_code then divides xy by w.
    if (st.transform_count) {
      s += "    tc = halvren_tex_matrix[" + std::to_string(i) + "] * tc;\n";
      if (st.projected) {
        static const char* kComp[4] = {"x", "y", "z", "w"};
        s += std::string("    tc.w = tc.") + kComp[st.transform_count - 1] + ";\n";
      }
    }
    s += "    " + out + " = tc;\n  }\n";
  }
  // Point size.
  s += std::string("  float size = ") + (k.has_psize ? "halvren_a_psize" : "halvren_point.x") + ";\n";
  // The size becomes halvren_point.w * size / sqrt(A + B*d + C*d*d), with d the eye distance. For
  // example, A=1 and B=C=0 leave halvren_point.w * size. The max keeps inversesqrt away from zero.
  if (k.point_scale) {
    s += "  float de = length(eye.xyz);\n"
         "  size = halvren_point.w * size * inversesqrt(max(halvren_point_scale.x + halvren_point_scale.y * "
         "de +\n"
         "                                                  halvren_point_scale.z * de * de, 1e-20));\n";
  }
  // Whatever the source, the final size is clamped between halvren_point.y and halvren_point.z.
  s += "  gl_PointSize = clamp(size, halvren_point.y, halvren_point.z);\n";
  // Fog.
  switch (k.fog) {
    // Table fog passes only a depth here; the fragment epilogue runs halvren_fog_factor on it per
    // pixel.
    case kFogTable:
      s += rhw ? "  halvren_v_fog = p.z;\n"
               : "  halvren_v_fog = halvren_fog_use_w > 0.5 ? gl_Position.w : gl_Position.z / "
                 "gl_Position.w;\n";
      break;
    // Vertex fog evaluates the factor per vertex, from the eye distance for range fog or from
    // |eye.z| otherwise.
    case kFogVertex:
      s += k.range_fog ? "  halvren_v_fog = halvren_fog_factor(length(eye.xyz));\n"
                       : "  halvren_v_fog = halvren_fog_factor(abs(eye.z));\n";
      break;
    case kFogSpecularAlpha:
      s += std::string("  halvren_v_fog = ") + (k.has_specular ? "halvren_a_specular.a" : "1.0") + ";\n";
      break;
    default:
      s += "  halvren_v_fog = 1.0;\n";
      break;
  }
  // Direct3D samples at integer pixel centres: move half a pixel right and
  // down (pre-transformed vertices got their half pixel above).
  if (!rhw) s += "  gl_Position.xy += vec2(1.0, -1.0) / halvren_viewport.zw * gl_Position.w;\n";
  // The flip comes after the offset above. That offset is 1/width in NDC, half of a pixel's
  // 2/width span, which is 1/640 for a 640-wide viewport.
  s += kTurnOver;
  s += "}\n";
  return s;
}

const char kSphereMap[] =
    "vec4 halvren_sphere_map(vec3 r) {\n"
    "  float m = 2.0 * sqrt(r.x * r.x + r.y * r.y + (r.z + 1.0) * (r.z + 1.0));\n"
    "  return vec4(r.x / m + 0.5, r.y / m + 0.5, 0.0, 1.0);\n"
    "}\n";

}  // namespace

// A null user text gets a placeholder main that outputs a zero position. halvren_vc is declared in
// every build.
std::string ff_vertex_source(const FfKey& k, const std::string* user_vertex) {
  std::string s = kVersion;
  s += kVertexInputs;
  s += kVertexUniforms;
  s += "uniform vec4 halvren_vc[256];\n";
  s += varyings(k, "out");
  s += fog_mode_define(k);
  s += kFogFunction;
  const bool user = k.draw == kDrawVertexShader || k.draw == kDrawBothShaders || k.draw == kDrawProgram;
  if (user) {
    s += user_part(user_vertex ? *user_vertex : std::string("void main() { gl_Position = vec4(0.0); }"));
    s += "void main() {\n  halvren_user_main();\n";
    // make_ff_key gives a user vertex shader only kFogTable or kFogNone, so any fog here means a
    // per-pixel depth for the epilogue.
    if (k.fog != kFogNone) {
      s += "  halvren_v_fog = halvren_fog_use_w > 0.5 ? gl_Position.w : gl_Position.z / gl_Position.w;\n";
    } else {
      s += "  halvren_v_fog = 1.0;\n";
    }
    s += "  gl_Position.xy += vec2(1.0, -1.0) / halvren_viewport.zw * gl_Position.w;\n";
    s += kTurnOver;
    s += "}\n";
    return s;
  }
  // The sphere-map helper is only needed by the fixed path, where texcoord_expr may call it.
  s += kSphereMap;
  s += fixed_vertex_main(k);
  return s;
}

// ---------------------------------------------------------------------------
// 4. Fragment stage
// ---------------------------------------------------------------------------

namespace {

// At stage 0, CURRENT reads diffuse because nothing precedes it. Alpha replicate is applied before
// complement. For example, TEXTURE|ALPHAREPLICATE|COMPLEMENT at stage 2 gives "(vec4(1.0) -
// vec4(tex2.a))".
std::string arg_expr(uint8_t arg, int stage) {
  std::string base;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
      base = "diffuse";
      break;
    case D3DTA_CURRENT:
      base = stage == 0 ? "diffuse" : "current";
      break;
    case D3DTA_TEXTURE:
      base = "tex" + std::to_string(stage);
      break;
    case D3DTA_TFACTOR:
      base = "halvren_tfactor";
      break;
    case D3DTA_SPECULAR:
      base = "specular";
      break;
    case D3DTA_TEMP:
      base = "temp";
      break;
    case D3DTA_CONSTANT:
      base = "halvren_stage_constant[" + std::to_string(stage) + "]";
      break;
    default:
      base = "vec4(1.0)";
      break;
  }
  if (arg & D3DTA_ALPHAREPLICATE) base = "vec4(" + base + ".a)";
  if (arg & D3DTA_COMPLEMENT) base = "(vec4(1.0) - " + base + ")";
  return base;
}

// The operation on components `c` (".rgb" or ".a") of the arguments x0, x1, x2.
std::string op_expr(uint8_t op, const std::string& c, int stage, bool alpha) {
  // For example, MODULATE2X on ".rgb" gives "x1.rgb * x2.rgb * 2.0". Results may leave 0..1;
  // stage_code clamps them. The four MODULATE*_ADD* ops return argument 1 for alpha.
  const std::string a0 = "x0" + c, a1 = "x1" + c, a2 = "x2" + c;
  const std::string cur = stage == 0 ? "diffuse" : "current";
  const std::string tex = "tex" + std::to_string(stage);
  switch (op) {
    case D3DTOP_SELECTARG1:
      return a1;
    case D3DTOP_SELECTARG2:
      return a2;
    case D3DTOP_MODULATE:
      return a1 + " * " + a2;
    case D3DTOP_MODULATE2X:
      return a1 + " * " + a2 + " * 2.0";
    case D3DTOP_MODULATE4X:
      return a1 + " * " + a2 + " * 4.0";
    case D3DTOP_ADD:
      return a1 + " + " + a2;
    case D3DTOP_ADDSIGNED:
      return a1 + " + " + a2 + " - 0.5";
    case D3DTOP_ADDSIGNED2X:
      return "(" + a1 + " + " + a2 + " - 0.5) * 2.0";
    case D3DTOP_SUBTRACT:
      return a1 + " - " + a2;
    case D3DTOP_ADDSMOOTH:
      return a1 + " + " + a2 + " - " + a1 + " * " + a2;
    case D3DTOP_BLENDDIFFUSEALPHA:
      return "mix(" + a2 + ", " + a1 + ", diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA:
      return "mix(" + a2 + ", " + a1 + ", " + tex + ".a)";
    case D3DTOP_BLENDFACTORALPHA:
      return "mix(" + a2 + ", " + a1 + ", halvren_tfactor.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM:
      return a1 + " + " + a2 + " * (1.0 - " + tex + ".a)";
    case D3DTOP_BLENDCURRENTALPHA:
      return "mix(" + a2 + ", " + a1 + ", " + cur + ".a)";
    case D3DTOP_PREMODULATE:
      return a1;
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
      return alpha ? a1 : "x1.rgb + x1.a * x2.rgb";
    case D3DTOP_MODULATECOLOR_ADDALPHA:
      return alpha ? a1 : "x1.rgb * x2.rgb + x1.a";
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
      return alpha ? a1 : "(1.0 - x1.a) * x2.rgb + x1.rgb";
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
      return alpha ? a1 : "(1.0 - x1.rgb) * x2.rgb + x1.a";
    case D3DTOP_DOTPRODUCT3:
      return alpha ? "dot(x1.rgb - 0.5, x2.rgb - 0.5) * 4.0" : "vec3(dot(x1.rgb - 0.5, x2.rgb - 0.5) * 4.0)";
    case D3DTOP_MULTIPLYADD:
      return a0 + " + " + a1 + " * " + a2;
    case D3DTOP_LERP:
      return "mix(" + a2 + ", " + a1 + ", " + a0 + ")";
    default:
      return cur + c;  // bump mapping cannot be emulated: the stage passes through
  }
}

// Color arguments are loaded into x0..x2 and combined, then the same variables are reloaded with
// the alpha arguments. The clamped result goes to temp or current, and later stages see it through
// CURRENT or TEMP.
std::string stage_code(const FfKey& k, int i) {
  const FfStage& st = k.stage[i];
  const std::string n = std::to_string(i);
  std::string s;
  if (st.samples) {
    std::string coord;
    // Point sprites override every coordinate source, the projected one included.
    if (k.point_sprite) {
      coord = "gl_PointCoord";
    } else if (st.projected) {
      coord = "halvren_v_tex" + n + ".xy / halvren_v_tex" + n + ".w";
    } else {
      coord = "halvren_v_tex" + n + ".xy";
    }
    s += "  vec4 tex" + n + " = texture(halvren_s" + n + ", " + coord + ");\n";
  } else {
    // Documented value of a missing texture: opaque white.
    s += "  vec4 tex" + n + " = vec4(1.0);\n";
  }
  // Bump stages only declare their sample and leave current and temp untouched.
  if (st.colorop == D3DTOP_BUMPENVMAP || st.colorop == D3DTOP_BUMPENVMAPLUMINANCE) return s;
  s += "  {\n";
  s += "    vec4 x0 = " + arg_expr(st.carg0, i) + ";\n";
  s += "    vec4 x1 = " + arg_expr(st.carg1, i) + ";\n";
  s += "    vec4 x2 = " + arg_expr(st.carg2, i) + ";\n";
  s += "    vec3 rgb = " + op_expr(st.colorop, ".rgb", i, false) + ";\n";
  s += "    x0 = " + arg_expr(st.aarg0, i) + ";\n";
  s += "    x1 = " + arg_expr(st.aarg1, i) + ";\n";
  s += "    x2 = " + arg_expr(st.aarg2, i) + ";\n";
  // The alpha arguments loaded above are unused in this branch.
  if (st.colorop == D3DTOP_DOTPRODUCT3) {
    s += "    float a = rgb.r;\n";  // the dot product fills all four channels
  } else if (st.alphaop == D3DTOP_DISABLE) {
    s += std::string("    float a = ") + (i == 0 ? "diffuse" : "current") + ".a;\n";
  } else {
    s += "    float a = " + op_expr(st.alphaop, ".a", i, true) + ";\n";
  }
  s += std::string("    ") + (st.result_temp ? "temp" : "current") + " = clamp(vec4(rgb, a), 0.0, 1.0);\n";
  s += "  }\n";
  return s;
}

// NEVER, ALWAYS and zero return null; epilogue handles NEVER separately, and no test is emitted
// otherwise.
const char* compare_op(uint8_t func) {
  switch (func) {
    case D3DCMP_LESS:
      return "<";
    case D3DCMP_EQUAL:
      return "==";
    case D3DCMP_LESSEQUAL:
      return "<=";
    case D3DCMP_GREATER:
      return ">";
    case D3DCMP_NOTEQUAL:
      return "!=";
    case D3DCMP_GREATEREQUAL:
      return ">=";
    default:
      return nullptr;
  }
}

// Alpha is quantised to 8 bits before the test. For example, 0.5 gives floor(127.5+0.5) = 128,
// compared against halvren_alpha_ref. A fog weight of 1 leaves the colour unfogged, and 0 gives
// pure fog colour.
std::string epilogue(const FfKey& k) {
  std::string s;
  if (k.alpha_func == D3DCMP_NEVER) {
    s += "  discard;\n";
  } else if (const char* op = compare_op(k.alpha_func)) {
    s += "  float a8 = floor(clamp(color.a, 0.0, 1.0) * 255.0 + 0.5);\n";
    s += std::string("  if (!(a8 ") + op + " halvren_alpha_ref)) discard;\n";
  }
  if (k.fog == kFogTable) {
    s += "  color.rgb = mix(halvren_fog_color, color.rgb, halvren_fog_factor(halvren_v_fog));\n";
  } else if (k.fog != kFogNone) {
    s += "  color.rgb = mix(halvren_fog_color, color.rgb, clamp(halvren_v_fog, 0.0, 1.0));\n";
  }
  s += "  halvren_out = color;\n}\n";
  return s;
}

}  // namespace

// With a user pixel shader, halvren_frag_color is zeroed, the user main writes it, and the
// epilogue still applies alpha test and fog. A null text gets a placeholder writing white. The
// fixed path starts current at the diffuse colour and temp at zero, then runs the stages.
std::string ff_fragment_source(const FfKey& k, const std::string* user_fragment) {
  std::string s = kVersion;
  s += varyings(k, "in");
  s +=
      "uniform sampler2D halvren_s0, halvren_s1, halvren_s2, halvren_s3, halvren_s4, halvren_s5, halvren_s6, "
      "halvren_s7;\n"
      "uniform vec4 halvren_tfactor;\n"
      "uniform vec4 halvren_stage_constant[8];\n"
      "uniform float halvren_alpha_ref;\n"
      "uniform vec4 halvren_fog;\n"
      "uniform vec3 halvren_fog_color;\n"
      "uniform vec4 halvren_c[32];\n"
      "out vec4 halvren_out;\n"
      "vec4 halvren_frag_color;\n";
  s += fog_mode_define(k);
  s += kFogFunction;
  const bool user = k.draw == kDrawPixelShader || k.draw == kDrawBothShaders || k.draw == kDrawProgram;
  if (user) {
    s += user_part(user_fragment ? *user_fragment
                                 : std::string("void main() { halvren_frag_color = vec4(1.0); }"));
    s += "void main() {\n  halvren_frag_color = vec4(0.0);\n  halvren_user_main();\n  vec4 color = "
         "halvren_frag_color;\n";
    return s + epilogue(k);
  }
  s += "void main() {\n";
  s += "  vec4 diffuse = halvren_v_diffuse;\n  vec4 specular = halvren_v_specular;\n";
  s += "  vec4 current = diffuse;\n  vec4 temp = vec4(0.0);\n";
  for (int i = 0; i < k.stage_count; ++i) s += stage_code(k, i);
  s += "  vec4 color = current;\n";
  // The specular sum is capped at 1 per channel before the epilogue.
  if (k.specular_add) s += "  color.rgb = min(color.rgb + specular.rgb, vec3(1.0));\n";
  return s + epilogue(k);
}

}  // namespace platform::d3d9
