/*
 * Builds and classifies the device's CPU-side state. set_default_state fills a whole DeviceState
 * with Direct3D 9's initial values, and sampler_slot maps a Direct3D sampler number to a row of
 * the state's sampler and texture arrays. render_state_dirty and stage_state_dirty map a changed
 * state to the one dirty bit that names what the backend must redo at the next draw; a state that
 * maps to 0 sets no bit. identity_matrix and multiply are the matrix helpers for transforms.
 */
#include "platform/d3d9/d3d9_state.h"

#include <cstring>

namespace platform::d3d9 {

D3DMATRIX identity_matrix() {
  // Value-initialisation zeroes all sixteen elements, so only the diagonal needs setting.
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

D3DMATRIX multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // Each element is row i of a dotted with column j of b. With row vectors, v·a·b applies a
      // first. Example: a translates x by 5 (a._41 = 5) and b scales x by 2. Then r._41 = 5·2 +
      // 1·b._41(0) = 10, so the translation is scaled too.
      r.m[i][j] =
          a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    }
  }
  return r;
}

// Pixel samplers 0..15 keep their number, and the four vertex samplers follow them. For example,
// D3DVERTEXTEXTURESAMPLER2 gives 16 + 2 = 18. Any other number, including 16 up to the value just
// below D3DVERTEXTEXTURESAMPLER0, gives -1, which callers must test before indexing.
int sampler_slot(DWORD sampler) {
  if (sampler < static_cast<DWORD>(kPixelSamplerCount)) return static_cast<int>(sampler);
  if (sampler >= D3DVERTEXTEXTURESAMPLER0 && sampler <= D3DVERTEXTEXTURESAMPLER3) {
    return kPixelSamplerCount + static_cast<int>(sampler - D3DVERTEXTEXTURESAMPLER0);
  }
  return -1;
}

void set_default_state(DeviceState& s, UINT width, UINT height, bool auto_depth) {
  // Zeroing first leaves every state not named below at 0. The same holds for the material, fvf,
  // shader constants, clip planes, bound resource pointers and the program pointer.
  std::memset(&s, 0, sizeof(s));
  DWORD* rs = s.render;
  // The depth test starts enabled only when the device has an automatic depth buffer.
  rs[D3DRS_ZENABLE] = auto_depth ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_ALPHATESTENABLE] = FALSE;
  rs[D3DRS_LASTPIXEL] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAREF] = 0;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_FOGCOLOR] = 0;
  rs[D3DRS_FOGTABLEMODE] = D3DFOG_NONE;
  // Float-valued render states are kept as their bit pattern in the DWORD array.
  rs[D3DRS_FOGSTART] = d3d_float_bits(0.0f);
  rs[D3DRS_FOGEND] = d3d_float_bits(1.0f);
  rs[D3DRS_FOGDENSITY] = d3d_float_bits(1.0f);
  rs[D3DRS_STENCILFAIL] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILZFAIL] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = 0xFFFFFFFFu;
  rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
  rs[D3DRS_CLIPPING] = TRUE;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_AMBIENT] = 0;
  rs[D3DRS_FOGVERTEXMODE] = D3DFOG_NONE;
  rs[D3DRS_COLORVERTEX] = TRUE;
  rs[D3DRS_LOCALVIEWER] = TRUE;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_VERTEXBLEND] = D3DVBF_DISABLE;
  rs[D3DRS_POINTSIZE] = d3d_float_bits(1.0f);
  rs[D3DRS_POINTSIZE_MIN] = d3d_float_bits(1.0f);
  rs[D3DRS_POINTSCALE_A] = d3d_float_bits(1.0f);
  rs[D3DRS_POINTSCALE_B] = d3d_float_bits(0.0f);
  rs[D3DRS_POINTSCALE_C] = d3d_float_bits(0.0f);
  rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFFu;
  rs[D3DRS_DEBUGMONITORTOKEN] = 0;
  rs[D3DRS_POINTSIZE_MAX] = d3d_float_bits(64.0f);
  rs[D3DRS_COLORWRITEENABLE] = 0xF;
  rs[D3DRS_TWEENFACTOR] = d3d_float_bits(0.0f);
  rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  rs[D3DRS_POSITIONDEGREE] = 3;  // cubic
  rs[D3DRS_NORMALDEGREE] = 1;    // linear
  rs[D3DRS_MINTESSELLATIONLEVEL] = d3d_float_bits(1.0f);
  rs[D3DRS_MAXTESSELLATIONLEVEL] = d3d_float_bits(1.0f);
  rs[D3DRS_ADAPTIVETESS_Z] = d3d_float_bits(1.0f);
  rs[D3DRS_CCW_STENCILFAIL] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILZFAIL] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_COLORWRITEENABLE1] = 0xF;
  rs[D3DRS_COLORWRITEENABLE2] = 0xF;
  rs[D3DRS_COLORWRITEENABLE3] = 0xF;
  rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFFu;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;

  for (int i = 0; i < kStageCount; ++i) {
    DWORD* t = s.stage[i];
    // Stage 0 multiplies the texture colour by the current colour and takes texture alpha as is.
    // Every later stage starts disabled, which ends the stage cascade after stage 0.
    t[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    // Each stage starts reading the texture coordinate set with its own index.
    t[D3DTSS_TEXCOORDINDEX] = static_cast<DWORD>(i);
    t[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
    t[D3DTSS_COLORARG0] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
    t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  }
  // The four vertex samplers at slots 16..19 get the same defaults as the pixel samplers.
  for (int i = 0; i < kSamplerCount; ++i) {
    DWORD* sm = s.sampler[i];
    sm[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
    sm[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
    sm[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    sm[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
    sm[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    sm[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    sm[D3DSAMP_MAXANISOTROPY] = 1;
  }

  s.view = s.projection = identity_matrix();
  // Only kDrawnWorldCount world matrices live in the state; the rest are held elsewhere by the
  // device.
  for (D3DMATRIX& m : s.world) m = identity_matrix();
  for (D3DMATRIX& m : s.texture_transform) m = identity_matrix();
  // The viewport and the scissor rectangle both cover the whole back buffer, and the depth range
  // is 0..1.
  s.viewport = D3DVIEWPORT9{0, 0, width, height, 0.0f, 1.0f};
  s.scissor = RECT{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
}

// Each listed render state maps to exactly one bit. States that change the generated shaders give
// kDirtyFfKey, and blend, depth and stencil states give kDirtyRaster. An unlisted state, such as
// D3DRS_LASTPIXEL or D3DRS_CLIPPING, gives 0 and so marks nothing.
uint32_t render_state_dirty(DWORD state) {
  switch (state) {
    case D3DRS_LIGHTING:
    case D3DRS_COLORVERTEX:
    case D3DRS_DIFFUSEMATERIALSOURCE:
    case D3DRS_SPECULARMATERIALSOURCE:
    case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE:
    case D3DRS_SPECULARENABLE:
    case D3DRS_FOGENABLE:
    case D3DRS_FOGTABLEMODE:
    case D3DRS_FOGVERTEXMODE:
    case D3DRS_RANGEFOGENABLE:
    case D3DRS_ALPHATESTENABLE:
    case D3DRS_ALPHAFUNC:
    case D3DRS_POINTSPRITEENABLE:
    case D3DRS_POINTSCALEENABLE:
    case D3DRS_SHADEMODE:
    case D3DRS_NORMALIZENORMALS:
      return kDirtyFfKey;
    case D3DRS_AMBIENT:
      return kDirtyMaterial;
    case D3DRS_TEXTUREFACTOR:
      return kDirtyTFactor;
    case D3DRS_ALPHAREF:
      return kDirtyAlphaRef;
    case D3DRS_FOGCOLOR:
    case D3DRS_FOGSTART:
    case D3DRS_FOGEND:
    case D3DRS_FOGDENSITY:
      return kDirtyFog;
    case D3DRS_POINTSIZE:
    case D3DRS_POINTSIZE_MIN:
    case D3DRS_POINTSIZE_MAX:
    case D3DRS_POINTSCALE_A:
    case D3DRS_POINTSCALE_B:
    case D3DRS_POINTSCALE_C:
      return kDirtyPoint;
    case D3DRS_ZENABLE:
    case D3DRS_FILLMODE:
    case D3DRS_ZWRITEENABLE:
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
    case D3DRS_CULLMODE:
    case D3DRS_ZFUNC:
    case D3DRS_ALPHABLENDENABLE:
    case D3DRS_STENCILENABLE:
    case D3DRS_STENCILFAIL:
    case D3DRS_STENCILZFAIL:
    case D3DRS_STENCILPASS:
    case D3DRS_STENCILFUNC:
    case D3DRS_STENCILREF:
    case D3DRS_STENCILMASK:
    case D3DRS_STENCILWRITEMASK:
    case D3DRS_COLORWRITEENABLE:
    case D3DRS_BLENDOP:
    case D3DRS_SCISSORTESTENABLE:
    case D3DRS_SLOPESCALEDEPTHBIAS:
    case D3DRS_DEPTHBIAS:
    case D3DRS_TWOSIDEDSTENCILMODE:
    case D3DRS_CCW_STENCILFAIL:
    case D3DRS_CCW_STENCILZFAIL:
    case D3DRS_CCW_STENCILPASS:
    case D3DRS_CCW_STENCILFUNC:
    case D3DRS_BLENDFACTOR:
    case D3DRS_SEPARATEALPHABLENDENABLE:
    case D3DRS_SRCBLENDALPHA:
    case D3DRS_DESTBLENDALPHA:
    case D3DRS_BLENDOPALPHA:
      return kDirtyRaster;
    default:
      return 0;
  }
}

// Stage states that shape the generated shader give kDirtyFfKey. D3DTSS_CONSTANT shares
// kDirtyTFactor with D3DRS_TEXTUREFACTOR, and any other type gives 0.
uint32_t stage_state_dirty(DWORD type) {
  switch (type) {
    case D3DTSS_COLOROP:
    case D3DTSS_COLORARG1:
    case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAOP:
    case D3DTSS_ALPHAARG1:
    case D3DTSS_ALPHAARG2:
    case D3DTSS_TEXCOORDINDEX:
    case D3DTSS_TEXTURETRANSFORMFLAGS:
    case D3DTSS_COLORARG0:
    case D3DTSS_ALPHAARG0:
    case D3DTSS_RESULTARG:
      return kDirtyFfKey;
    case D3DTSS_CONSTANT:
      return kDirtyTFactor;
    default:
      return 0;
  }
}

}  // namespace platform::d3d9
