// Shader assembly: ps_2_0 assembler text translated to the GLSL that the
// device's pixel-shader code carries (platform/d3d9/d3d9.h, "Shader code").
//
// The assembler reads the documented ps_2_0 syntax: instructions separated
// by white space (line ends are not needed: the texts may stand on one
// line), operands separated by commas, ";" and "//" comments to the end of
// the line, "/* */" comments, case-insensitive names. It validates as the
// Direct3D runtime does for ps_2_0: the version comes first, inputs and
// samplers are declared before use, temporaries are written before they are
// read, oC0 is written exactly once, by mov, without masks or modifiers.
// Anything else fails with a message naming the line and the problem.
//
// Supported: ps_2_0 (also written ps.2.0); dcl tN / vN [.mask]; dcl_2d sN;
// def cN, a, b, c, d; texld; texkill; mov add sub mul mad dp3 dp4 min max
// rcp rsq exp log pow lrp cmp abs frc nrm nop; destination suffixes _sat,
// _pp, _centroid; source negation "-" and swizzles (xyzw or rgba, partial
// swizzles repeat their last component). Registers: r0-r11, c0-c31,
// t0-t7, v0-v1, s0-s7, oC0.
//
// The GLSL uses the names the device declares: halvren_v_tex0..7 for t#,
// halvren_v_diffuse / halvren_v_specular for v0 / v1, halvren_s0..7 for
// samplers, halvren_c[32] for constants set with SetPixelShaderConstantF,
// and halvren_frag_color for oC0. Constants given with def shadow the
// uniform of their register.
#pragma once

#include <string>
#include <string_view>

#include "platform/d3dx/d3dx_buffer.h"

namespace platform {

// Translates assembler text. On success fills glsl and returns true; on
// failure fills errors (one line per problem) and returns false.
bool assemble_pixel_shader(std::string_view text, std::string* glsl, std::string* errors);

}  // namespace platform

struct D3DXMACRO {
  LPCSTR Name;
  LPCSTR Definition;
};
using LPD3DXMACRO = D3DXMACRO*;
struct ID3DXInclude;  // include handlers are not supported: no #include
using LPD3DXINCLUDE = ID3DXInclude*;

// Assembles a pixel shader. *shader receives the device's shader code (the
// GLSL container CreatePixelShader takes, platform/d3d9/d3d9.h); errors, when
// given, receives the messages of a failed assembly (null after success).
// Macro definitions are not supported: a non-empty list fails. Include
// handlers and flags are ignored. Fails with D3DXERR_INVALIDDATA for bad
// text and D3DERR_INVALIDCALL for a null source or shader pointer.
HRESULT D3DXAssembleShader(LPCSTR source, UINT length, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                           DWORD flags, LPD3DXBUFFER* shader, LPD3DXBUFFER* errors);
