// The fixed-function pipeline as generated GLSL.
//
// A draw's device state reduces to an FfKey: everything the generated
// shaders depend on (vertex format, lighting and material sources, texture
// stage ops and arguments, texture coordinates, fog, point sprites, alpha
// test, which shaders are set). Equal keys share one program; the values
// that vary without changing the program (matrices, colours, fog distances,
// alpha reference) are uniforms the GL backend uploads.
//
// Generation needs no GL, so the text can be checked without a context.
//
// Uniforms of the generated shaders (all optional; a program may lack any):
//   mat4 halvren_wvp, halvren_wv          world0 x view x projection, world0 x view
//   vec4 halvren_viewport                 X, Y, Width, Height of the viewport
//   vec4 halvren_mat_diffuse, halvren_mat_ambient, halvren_mat_emissive
//   vec4 halvren_ambient                  D3DRS_AMBIENT
//   mat4 halvren_tex_matrix[8]            D3DTS_TEXTURE0..7
//   vec4 halvren_fog                      start, end, density, 1 / (end - start)
//   vec3 halvren_fog_color
//   float halvren_fog_use_w               1: fog depth is w (perspective), 0: z
//   vec4 halvren_point                    size, min, max, viewport height
//   vec3 halvren_point_scale              A, B, C
//   vec4 halvren_tfactor, halvren_stage_constant[8]
//   float halvren_alpha_ref               0..255
//   sampler2D halvren_s0..7               texture stages 0..7 (units 0..7)
//   vec4 halvren_c[32], halvren_vc[256]   shader constants
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/d3d9/d3d9_state.h"

namespace platform::d3d9 {

enum : uint8_t { kPosXyz = 0, kPosRhw = 1, kPosXyzw = 2 };
enum : uint8_t { kFogNone = 0, kFogTable = 1, kFogVertex = 2, kFogSpecularAlpha = 3 };
enum : uint8_t { kSourceMaterial = 0, kSourceDiffuse = 1, kSourceSpecular = 2 };
// What draws: fixed function, a pixel shader on the fixed-function vertex
// stage, a vertex shader with the fixed-function fragment stage, both
// shaders, or an effect program.
enum : uint8_t {
  kDrawFixed = 0,
  kDrawPixelShader = 1,
  kDrawVertexShader = 2,
  kDrawBothShaders = 3,
  kDrawProgram = 4
};

struct FfStage {
  uint8_t colorop;
  uint8_t alphaop;
  uint8_t carg0, carg1, carg2;
  uint8_t aarg0, aarg1, aarg2;
  uint8_t result_temp;
  uint8_t samples;          // reads its texture (bound and used by an argument or op)
  uint8_t texcoord_set;     // vertex texture-coordinate set feeding the stage
  uint8_t texgen;           // D3DTSS_TCI_* >> 16
  uint8_t transform_count;  // 0: no texture transform; else D3DTTFF_COUNT1..4
  uint8_t projected;
  uint8_t coords;  // the stage's texture coordinates are needed
  uint8_t pad;
};

struct FfKey {
  uint32_t pixel_shader;  // backend handles (0: none)
  uint32_t vertex_shader;
  uint32_t program;
  uint8_t draw;      // kDraw*
  uint8_t position;  // kPos*
  uint8_t has_normal, has_diffuse, has_specular, has_psize;
  uint8_t tex_sets;
  uint8_t tex_size[8];  // components per vertex texture-coordinate set
  uint8_t lighting;
  uint8_t diffuse_src, ambient_src, specular_src, emissive_src;
  uint8_t specular_add;
  uint8_t fog, fog_mode, range_fog;
  uint8_t flat;
  uint8_t point_scale, point_sprite;
  uint8_t alpha_func;   // 0: no alpha test, else D3DCMPFUNC
  uint8_t stage_count;  // fixed-function fragment stages in use
  uint8_t pad[3];
  FfStage stage[8];

  bool operator==(const FfKey& other) const;
};

struct FfKeyHash {
  size_t operator()(const FfKey& key) const;
};

// The key of a draw of `type` with `state`. Shader and program handles are
// the backend's (0 for none).
FfKey make_ff_key(const DeviceState& state, D3DPRIMITIVETYPE type, uint32_t pixel_shader,
                  uint32_t vertex_shader, uint32_t program);

// Complete GLSL 3.30 sources. `user` is the GLSL text of the pixel shader,
// vertex shader or program part the key names (see d3d9.h for its rules).
std::string ff_vertex_source(const FfKey& key, const std::string* user_vertex);
std::string ff_fragment_source(const FfKey& key, const std::string* user_fragment);

}  // namespace platform::d3d9
