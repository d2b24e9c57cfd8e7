// The OpenGL backend.
//
// Conventions: glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE) gives clip-space
// z from 0 to w as in Direct3D, and the generated vertex shaders turn y
// over (ff_shader.cpp), so the picture lies upside down in the offscreen
// back buffer: GL's row 0 is Direct3D's top row. Viewport and scissor
// rectangles then map to GL's unchanged, read-back needs no flip, and
// Present flips once. GL_UPPER_LEFT would turn the picture over as well,
// but Mesa turns its fill rule over with it: an edge lying exactly on pixel
// centres then takes the row below instead of the row above, one row off
// Direct3D. The shaders also add the half-pixel offset.
//
// State is applied lazily at each draw: the device's dirty bits say what
// changed; a shadow of the GL state skips calls that would change nothing;
// uniform groups are uploaded to a program only when their values changed
// since that program last saw them.
//
// Long frames: draws are only queued here, and the driver does the work
// later, mostly where something waits for it (Present's copy). Mesa's
// software renderer can take minutes over one frame of heavy overdraw, and
// a wait inside the driver answers nothing meanwhile. So every wait for
// queued drawing is ours (a fence waited for in pieces, section 8), and a
// frame that has been drawing for a while is waited for as it goes, its
// large draws in slices, with the program's checkpoint between them.
//
// Sections:
//   1. Enum mappings
//   2. The backend class
//   3. Construction and teardown
//   4. Resources
//   5. Programs
//   6. Draw: state application
//   7. Clear, present, read-back
//   8. Long frames: waits in pieces, slices, the checkpoint
#include "platform/d3d9/gl_backend.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/d3d9/d3d9_device.h"
#include "platform/d3d9/d3d9_formats.h"
#include "platform/win32/debug_output.h"
#include "platform/d3d9/ff_shader.h"
#include "platform/d3d9/gl_api.h"
#include "platform/d3d9/gl_context.h"
#include "platform/win32/timer.h"

namespace platform::d3d9 {
namespace {

// GL_AMD_pinned_memory's buffer target (not in the core headers).
constexpr GLenum kPinnedMemoryTarget = 0x9160;

// Long frames (section 8). A frame is long once this much has passed since
// its first draw or clear: far above what an ordinary frame takes, so
// ordinary frames never wait early or slice.
constexpr uint64_t kLongFrameNs = 200'000'000;
// A wait for drawing looks up (and runs the checkpoint) this often, and a
// long frame waits for what it queued once it is this old.
constexpr uint64_t kWaitPieceNs = 50'000'000;
// A slice of a large draw is sized to be drawn in about this long: short
// enough to be queued in well under that, long enough that the driver's
// work for each (it draws them one after the other) stays small beside it.
constexpr uint64_t kSliceNs = 100'000'000;
// Primitives in a slice: the first guess, and the bounds of what the
// measured times make of it. Sizes stay even, so that a slice of a strip
// starts on an even triangle and keeps the strip's winding.
constexpr UINT kFirstSlice = 16384;
constexpr UINT kMinSlice = 16;
constexpr UINT kMaxSlice = 1u << 22;

std::atomic<DrawCheckpoint> g_draw_checkpoint{nullptr};

void draw_checkpoint() {
  if (DrawCheckpoint checkpoint = g_draw_checkpoint.load()) checkpoint("drawing");
}

// ---------------------------------------------------------------------------
// 1. Enum mappings
// ---------------------------------------------------------------------------

GLenum gl_blend(DWORD b) {
  switch (b) {
    case D3DBLEND_ZERO:
      return GL_ZERO;
    case D3DBLEND_ONE:
      return GL_ONE;
    case D3DBLEND_SRCCOLOR:
      return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR:
      return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA:
      return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA:
      return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA:
      return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA:
      return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR:
      return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR:
      return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT:
      return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR:
      return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR:
      return GL_ONE_MINUS_CONSTANT_COLOR;
    default:
      return GL_ONE;
  }
}

// Source and destination factors; BOTH(INV)SRCALPHA set both at once.
void blend_pair(DWORD src, DWORD dst, GLenum* gsrc, GLenum* gdst) {
  if (src == D3DBLEND_BOTHSRCALPHA) {
    *gsrc = GL_SRC_ALPHA;
    *gdst = GL_ONE_MINUS_SRC_ALPHA;
  } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
    *gsrc = GL_ONE_MINUS_SRC_ALPHA;
    *gdst = GL_SRC_ALPHA;
  } else {
    *gsrc = gl_blend(src);
    *gdst = gl_blend(dst);
  }
}

GLenum gl_blend_op(DWORD op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT:
      return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT:
      return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN:
      return GL_MIN;
    case D3DBLENDOP_MAX:
      return GL_MAX;
    default:
      return GL_FUNC_ADD;
  }
}

GLenum gl_compare(DWORD f) {
  switch (f) {
    case D3DCMP_NEVER:
      return GL_NEVER;
    case D3DCMP_LESS:
      return GL_LESS;
    case D3DCMP_EQUAL:
      return GL_EQUAL;
    case D3DCMP_LESSEQUAL:
      return GL_LEQUAL;
    case D3DCMP_GREATER:
      return GL_GREATER;
    case D3DCMP_NOTEQUAL:
      return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL:
      return GL_GEQUAL;
    default:
      return GL_ALWAYS;
  }
}

GLenum gl_stencil_op(DWORD op) {
  switch (op) {
    case D3DSTENCILOP_ZERO:
      return GL_ZERO;
    case D3DSTENCILOP_REPLACE:
      return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT:
      return GL_INCR;
    case D3DSTENCILOP_DECRSAT:
      return GL_DECR;
    case D3DSTENCILOP_INVERT:
      return GL_INVERT;
    case D3DSTENCILOP_INCR:
      return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR:
      return GL_DECR_WRAP;
    default:
      return GL_KEEP;
  }
}

GLenum gl_primitive(D3DPRIMITIVETYPE t) {
  switch (t) {
    case D3DPT_POINTLIST:
      return GL_POINTS;
    case D3DPT_LINELIST:
      return GL_LINES;
    case D3DPT_LINESTRIP:
      return GL_LINE_STRIP;
    case D3DPT_TRIANGLESTRIP:
      return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN:
      return GL_TRIANGLE_FAN;
    default:
      return GL_TRIANGLES;
  }
}

GLenum gl_address(DWORD a) {
  switch (a) {
    case D3DTADDRESS_MIRROR:
      return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP:
      return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER:
      return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE:
      return GL_MIRROR_CLAMP_TO_EDGE;
    default:
      return GL_REPEAT;
  }
}

void colour_floats(D3DCOLOR c, float out[4]) {
  out[0] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
  out[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
  out[2] = static_cast<float>(c & 0xFF) / 255.0f;
  out[3] = static_cast<float>(c >> 24) / 255.0f;
}

// Direct3D's culling names the winding that disappears as seen on screen.
// The picture is upside down in GL's window, so a triangle clockwise on
// screen is counter-clockwise to GL (settled by the culling test).
constexpr GLenum kScreenClockwise = GL_CCW;
constexpr GLenum kScreenCounterClockwise = GL_CW;

// Uniform groups: a program re-uploads a group when its serial moved.
enum Group {
  kGroupTransform,
  kGroupTexMatrix,
  kGroupViewport,
  kGroupMaterial,
  kGroupTFactor,
  kGroupAlphaRef,
  kGroupFog,
  kGroupPoint,
  kGroupPsConst,
  kGroupVsConst,
  kGroupCount
};

struct Program {
  GLuint name = 0;
  GLint wvp = -1, wv = -1, viewport = -1, mat_diffuse = -1, mat_ambient = -1, mat_emissive = -1, ambient = -1;
  GLint tex_matrix = -1, fog = -1, fog_use_w = -1, fog_color = -1, point = -1, point_scale = -1;
  GLint tfactor = -1, stage_constant = -1, alpha_ref = -1, ps_c = -1, vs_c = -1;
  uint32_t serial[kGroupCount] = {};
  bool base = false;  // the variant whose name the effect layer was given
};

struct SamplerKey {
  DWORD address_u, address_v, address_w, border, mag, min, mip, lod_bias, max_mip;
  bool operator==(const SamplerKey& o) const { return std::memcmp(this, &o, sizeof(*this)) == 0; }
};
struct SamplerKeyHash {
  size_t operator()(const SamplerKey& k) const {
    const DWORD* p = reinterpret_cast<const DWORD*>(&k);
    size_t h = 0;
    for (size_t i = 0; i < sizeof(k) / sizeof(DWORD); ++i) h = h * 1000003u ^ p[i];
    return h;
  }
};

struct ExternalProgram {
  std::string vertex, fragment;
};

// ---------------------------------------------------------------------------
// 2. The backend class
// ---------------------------------------------------------------------------

class GlBackend final : public Backend {
 public:
  GlBackend(std::unique_ptr<GlContext> context, const BackBufferDesc& bb)
      : ctx_(std::move(context)), bb_(bb) {}
  ~GlBackend() override;
  bool init(std::string* error);

  D3D9BackendKind kind() const override { return D3D9BackendKind::opengl; }
  UINT max_texture_size() const override { return static_cast<UINT>(max_texture_); }
  bool create_texture(Texture& texture) override;
  void upload_texture(Texture& texture, UINT level, const RECT& rect, const BYTE* data, UINT pitch) override;
  bool create_cube_texture(CubeTexture& texture) override;
  void upload_cube_texture(CubeTexture& texture, UINT face, UINT level, const RECT& rect, const BYTE* data,
                           UINT pitch) override;
  uint32_t cube_texture_for_sampling(CubeTexture& texture) override;
  bool create_buffer(BufferStore& store) override;
  bool upload_buffer(BufferStore& store, UINT offset, UINT size, bool fresh) override;
  bool shares_buffer_memory() const override { return pinned_memory_; }
  void finish_reads(BufferStore&) override;
  bool create_shader(GlslShaderKind kind, const std::string& text, uint32_t* handle,
                     std::string* errors) override;
  bool create_program(D3D9Program& program, std::string* errors) override;
  void destroy(Object kind, uint32_t handle) override;
  HRESULT draw(const DrawCall& call, const DeviceState& state, uint32_t dirty) override;
  HRESULT clear(const std::vector<RECT>& areas, DWORD flags, D3DCOLOR colour, float z,
                DWORD stencil) override;
  HRESULT present(const RECT* source, const RECT* dest) override;
  HRESULT read_back(BYTE* out, UINT pitch) override;
  void scene(bool) override {}
  bool resize_back_buffer(UINT width, UINT height) override;
  bool sync_to_display() override { return ctx_->set_vsync(true); }

 private:
  Program* program_for(const FfKey& key);
  Program* link(const FfKey& key, std::string* errors);
  void upload_uniforms(Program& p, const DeviceState& s);
  void apply_raster(const DeviceState& s);
  void apply_viewport(const DeviceState& s);
  void apply_scissor_rect(const DeviceState& s);
  void apply_textures(const DeviceState& s, uint32_t dirty);
  void apply_vertex_input(const DeviceState& s);
  GLuint sampler_for(const DWORD* states);
  void set_scissor_test(bool on);
  void bump(uint32_t dirty);
  // Long frames (section 8).
  void begin_work();
  // (A test's clock may be set back meanwhile: that is no long frame.)
  bool is_long(uint64_t start, uint64_t now) const { return now >= start && now - start >= kLongFrameNs; }
  void wait_for_drawing();
  bool wait_in_pieces(GLsync fence, uint64_t start);
  void draw_range(const DrawCall& call, GLenum mode, IndexBuffer* ib, UINT start, UINT count);
  void draw_in_slices(const DrawCall& call, GLenum mode, IndexBuffer* ib);

  std::unique_ptr<GlContext> ctx_;
  BackBufferDesc bb_;
  GLint max_texture_ = 2048;
  // GL_AMD_pinned_memory: large buffers are drawn from their CPU copies.
  // HALVREN_D3D9_NO_PINNED_MEMORY set to anything turns it off.
  bool pinned_memory_ = false;
  GLuint fbo_ = 0, colour_rb_ = 0, depth_rb_ = 0, vao_ = 0;

  std::unordered_map<FfKey, Program*, FfKeyHash> programs_;
  std::unordered_map<uint32_t, std::string> shader_texts_;  // pixel / vertex shader handles
  std::unordered_map<uint32_t, ExternalProgram> external_;  // keyed by the base variant's name
  uint32_t next_shader_ = 1;
  std::unordered_map<SamplerKey, GLuint, SamplerKeyHash> samplers_;

  uint32_t serial_[kGroupCount];
  uint32_t pending_ = kDirtyAll;  // dirty bits not yet applied (clears disturb GL state too)
  Program* current_ = nullptr;
  FfKey key_{};
  bool key_valid_ = false;
  D3DPRIMITIVETYPE key_type_ = D3DPT_TRIANGLELIST;
  D3DMATRIX wvp_{}, wv_{};

  // Long frames (section 8), on the timers' clock.
  bool frame_started_ = false;  // a draw or clear since the last present
  uint64_t frame_start_ = 0;    // the first of them
  uint64_t last_wait_ = 0;      // the end of the last wait for drawing
  bool queued_ = false;         // draws or clears queued since that wait
  // Counts the waits: a resource a draw read carries the count at that
  // draw, so an upload knows whether a queued draw may still read it.
  uint32_t epoch_ = 1;
  // Slices of large draws (section 8): the size of the next, the fence
  // after the last one queued, its size, and when the one before it was
  // drawn (or, with none in flight then, when it was queued).
  UINT slice_ = kFirstSlice;
  GLsync slice_fence_ = nullptr;
  UINT fenced_slice_ = 0;
  uint64_t fenced_since_ = 0;

  // Shadow of the GL state.
  struct {
    bool depth_test = false;
    GLenum depth_func = GL_LESS;
    GLboolean depth_mask = GL_TRUE;
    bool blend = false;
    GLenum src = GL_ONE, dst = GL_ZERO, src_a = GL_ONE, dst_a = GL_ZERO, eq = GL_FUNC_ADD, eq_a = GL_FUNC_ADD;
    D3DCOLOR blend_colour = 0;
    bool cull = false;
    GLenum front_face = GL_CCW;
    GLenum polygon_mode = GL_FILL;
    DWORD colour_mask = 0xF;
    bool stencil = false;
    GLenum s_func[2] = {GL_ALWAYS, GL_ALWAYS};
    GLint s_ref = 0;
    GLuint s_mask = 0xFFFFFFFF, s_write = 0xFFFFFFFF;
    GLenum s_fail[2] = {GL_KEEP, GL_KEEP}, s_zfail[2] = {GL_KEEP, GL_KEEP}, s_pass[2] = {GL_KEEP, GL_KEEP};
    bool scissor = false;
    RECT scissor_rect{-1, -1, -1, -1};
    float offset_factor = 0, offset_units = 0;
    GLuint program = 0;
    GLuint array_buffer = 0, element_buffer = 0;
    GLuint texture[kPixelSamplerCount] = {};
    GLuint sampler[kPixelSamplerCount] = {};
    const void* input_vb = nullptr;
    UINT input_offset = 0, input_stride = 0;
    DWORD input_fvf = 0xFFFFFFFF;
    uint32_t enabled_attribs = 0;
  } gl_;
};

// ---------------------------------------------------------------------------
// 3. Construction and teardown
// ---------------------------------------------------------------------------

bool GlBackend::init(std::string* error) {
  ctx_->make_current();
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_);
  pinned_memory_ =
      SDL_GL_ExtensionSupported("GL_AMD_pinned_memory") && !std::getenv("HALVREN_D3D9_NO_PINNED_MEMORY");
  glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  glGenFramebuffers(1, &fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glGenRenderbuffers(1, &colour_rb_);
  glBindRenderbuffer(GL_RENDERBUFFER, colour_rb_);
  // An X8R8G8B8 back buffer has no alpha: destination alpha reads 1.
  glRenderbufferStorage(GL_RENDERBUFFER, bb_.format == D3DFMT_A8R8G8B8 ? GL_RGBA8 : GL_RGB8,
                        static_cast<GLsizei>(bb_.width), static_cast<GLsizei>(bb_.height));
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_rb_);
  if (bb_.depth) {
    // Every depth format gets 24 bits and stencil; D16 needs no counterpart.
    glGenRenderbuffers(1, &depth_rb_);
    glBindRenderbuffer(GL_RENDERBUFFER, depth_rb_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, static_cast<GLsizei>(bb_.width),
                          static_cast<GLsizei>(bb_.height));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_rb_);
  }
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    *error = "the back buffer framebuffer is incomplete";
    return false;
  }
  // The back buffer starts black with depth 1, as a fresh device's does.
  glClearColor(0, 0, 0, bb_.format == D3DFMT_A8R8G8B8 ? 0.0f : 1.0f);
  glClearDepth(1.0);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glGenVertexArrays(1, &vao_);
  glBindVertexArray(vao_);
  glEnable(GL_PROGRAM_POINT_SIZE);
  // Direct3D filters across cube face edges.
  glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  // Direct3D's sprite coordinates start at the top-left: GL's bottom-left
  // in the upside-down picture.
  glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_LOWER_LEFT);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  for (uint32_t& s : serial_) s = 1;
  if (glGetError() != GL_NO_ERROR) {
    *error = "OpenGL reported an error while setting up the back buffer";
    return false;
  }
  return true;
}

GlBackend::~GlBackend() {
  ctx_->make_current();
  if (slice_fence_) glDeleteSync(slice_fence_);
  for (auto& [key, p] : programs_) {
    glDeleteProgram(p->name);
    delete p;
  }
  for (auto& [key, s] : samplers_) glDeleteSamplers(1, &s);
  glDeleteVertexArrays(1, &vao_);
  glDeleteRenderbuffers(1, &colour_rb_);
  if (depth_rb_) glDeleteRenderbuffers(1, &depth_rb_);
  glDeleteFramebuffers(1, &fbo_);
  // Textures and buffers still alive go with the context.
}

// ---------------------------------------------------------------------------
// 4. Resources
// ---------------------------------------------------------------------------

bool GlBackend::create_texture(Texture& texture) {
  ctx_->make_current();
  const FormatInfo* info = format_info(texture.format());
  if (!info || !info->gl_internal) return false;
  GLuint name = 0;
  glGenTextures(1, &name);
  glActiveTexture(GL_TEXTURE0 + 31);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexStorage2D(GL_TEXTURE_2D, static_cast<GLsizei>(texture.storage_levels()), info->gl_internal,
                 static_cast<GLsizei>(texture.width()), static_cast<GLsizei>(texture.height()));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(texture.storage_levels() - 1));
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, info->swizzle);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &name);
    return false;
  }
  texture.handle = name;
  return true;
}

void GlBackend::upload_texture(Texture& texture, UINT level, const RECT& rect, const BYTE* data, UINT pitch) {
  ctx_->make_current();
  const FormatInfo* info = format_info(texture.format());
  if (!info || !texture.handle) return;
  // The driver would wait for the queued draws that read it, in one piece.
  if (texture.drawn_epoch == epoch_) wait_for_drawing();
  glActiveTexture(GL_TEXTURE0 + 31);
  glBindTexture(GL_TEXTURE_2D, texture.handle);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pitch / info->bytes_per_pixel));
  glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top, info->gl_format, info->gl_type, data);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// Cube textures carry their own sampling parameters (linear, mip-mapped
// when they have levels, clamped at the edges): effects bind them with no
// sampler object, on units the device's stages never use.
bool GlBackend::create_cube_texture(CubeTexture& texture) {
  ctx_->make_current();
  const FormatInfo* info = format_info(texture.format());
  if (!info || !info->gl_internal) return false;
  GLuint name = 0;
  glGenTextures(1, &name);
  glActiveTexture(GL_TEXTURE0 + 31);
  glBindTexture(GL_TEXTURE_CUBE_MAP, name);
  const GLsizei levels = static_cast<GLsizei>(texture.storage_levels());
  glTexStorage2D(GL_TEXTURE_CUBE_MAP, levels, info->gl_internal, static_cast<GLsizei>(texture.edge()),
                 static_cast<GLsizei>(texture.edge()));
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, levels - 1);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, levels > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_SWIZZLE_RGBA, info->swizzle);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &name);
    return false;
  }
  texture.handle = name;
  return true;
}

// Direct3D's faces and GL's share their order (+X, -X, +Y, -Y, +Z, -Z) and
// their texel layout: a face surface's row 0 is GL's first row of that face.
void GlBackend::upload_cube_texture(CubeTexture& texture, UINT face, UINT level, const RECT& rect,
                                    const BYTE* data, UINT pitch) {
  ctx_->make_current();
  const FormatInfo* info = format_info(texture.format());
  if (!info || !texture.handle || face >= CubeTexture::kFaces) return;
  if (texture.drawn_epoch == epoch_) wait_for_drawing();
  glActiveTexture(GL_TEXTURE0 + 31);
  glBindTexture(GL_TEXTURE_CUBE_MAP, texture.handle);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pitch / info->bytes_per_pixel));
  glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, static_cast<GLint>(level), rect.left, rect.top,
                  rect.right - rect.left, rect.bottom - rect.top, info->gl_format, info->gl_type, data);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
}

uint32_t GlBackend::cube_texture_for_sampling(CubeTexture& texture) {
  if (!texture.handle) return 0;
  texture.drawn_epoch = epoch_;
  if (texture.mips_dirty) {
    GLint active = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + 31);
    glBindTexture(GL_TEXTURE_CUBE_MAP, texture.handle);
    glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glActiveTexture(static_cast<GLenum>(active));
    texture.mips_dirty = false;
  }
  return texture.handle;
}

bool GlBackend::create_buffer(BufferStore& store) {
  ctx_->make_current();
  GLuint name = 0;
  glGenBuffers(1, &name);
  if (name == 0) return false;
  store.handle = name;
  if (store.shared) {
    // The CPU copy becomes the buffer's storage.
    glBindBuffer(kPinnedMemoryTarget, name);
    glBufferData(kPinnedMemoryTarget, store.size(), store.data.data(), GL_STREAM_DRAW);
    glBindBuffer(kPinnedMemoryTarget, 0);
    if (glGetError() != GL_NO_ERROR) store.shared = false;
  }
  return true;
}

bool GlBackend::upload_buffer(BufferStore& store, UINT offset, UINT size, bool fresh) {
  ctx_->make_current();
  glBindBuffer(GL_COPY_WRITE_BUFFER, store.handle);
  const BYTE* bytes = store.data.data();
  if (fresh) {
    const UINT length = store.size();
    const bool whole = offset == 0 && size == length;
    glBufferData(GL_COPY_WRITE_BUFFER, length, whole ? bytes : nullptr,
                 store.dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    if (glGetError() == GL_OUT_OF_MEMORY) return false;
    if (whole) return true;
  } else if (store.drawn_epoch == epoch_) {
    // Writing into storage a queued draw reads: the driver would wait.
    wait_for_drawing();
  }
  if (size > 0) glBufferSubData(GL_COPY_WRITE_BUFFER, offset, size, bytes + offset);
  return true;
}

void GlBackend::finish_reads(BufferStore&) {
  ctx_->make_current();
  wait_for_drawing();
}

bool GlBackend::create_shader(GlslShaderKind kind, const std::string& text, uint32_t* handle,
                              std::string* errors) {
  ctx_->make_current();
  // Check the text by compiling it inside a typical program.
  DeviceState probe;
  set_default_state(probe, 16, 16, true);
  probe.fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
  const uint32_t id = next_shader_++;
  FfKey key = make_ff_key(probe, D3DPT_TRIANGLELIST, kind == GlslShaderKind::pixel ? id : 0,
                          kind == GlslShaderKind::vertex ? id : 0, 0);
  shader_texts_[id] = text;
  Program* p = link(key, errors);
  if (!p) {
    shader_texts_.erase(id);
    return false;
  }
  programs_[key] = p;
  *handle = id;
  return true;
}

bool GlBackend::create_program(D3D9Program& program, std::string* errors) {
  ctx_->make_current();
  DeviceState probe;
  set_default_state(probe, 16, 16, true);
  // The base variant: no fog, no alpha test. Its name identifies the program.
  const uint32_t provisional = 0xFFFFFFFFu;
  external_[provisional] = ExternalProgram{program.vertex_text, program.fragment_text};
  FfKey key = make_ff_key(probe, D3DPT_TRIANGLELIST, 0, 0, provisional);
  Program* p = link(key, errors);
  external_.erase(provisional);
  if (!p) return false;
  p->base = true;
  external_[p->name] = ExternalProgram{program.vertex_text, program.fragment_text};
  key.program = p->name;
  programs_[key] = p;
  program.handle = p->name;
  return true;
}

void GlBackend::destroy(Object kind, uint32_t handle) {
  ctx_->make_current();
  switch (kind) {
    case Object::texture: {
      GLuint name = handle;
      for (int i = 0; i < kPixelSamplerCount; ++i) {
        if (gl_.texture[i] == name) gl_.texture[i] = 0;
      }
      glDeleteTextures(1, &name);
      break;
    }
    case Object::buffer: {
      GLuint name = handle;
      if (gl_.array_buffer == name) {
        gl_.array_buffer = 0;
        gl_.input_vb = nullptr;
      }
      if (gl_.element_buffer == name) gl_.element_buffer = 0;
      glDeleteBuffers(1, &name);
      break;
    }
    case Object::shader:
    case Object::program: {
      if (kind == Object::shader) {
        shader_texts_.erase(handle);
      } else {
        external_.erase(handle);
      }
      for (auto it = programs_.begin(); it != programs_.end();) {
        const FfKey& k = it->first;
        const bool match = kind == Object::shader ? (k.pixel_shader == handle || k.vertex_shader == handle)
                                                  : k.program == handle;
        if (match) {
          if (current_ == it->second) current_ = nullptr;
          if (gl_.program == it->second->name) {
            glUseProgram(0);
            gl_.program = 0;
          }
          glDeleteProgram(it->second->name);
          delete it->second;
          it = programs_.erase(it);
        } else {
          ++it;
        }
      }
      key_valid_ = false;
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// 5. Programs
// ---------------------------------------------------------------------------

GLuint compile(GLenum type, const std::string& source, std::string* log) {
  GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string message(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, message.data());
    if (log) *log += message;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

Program* GlBackend::link(const FfKey& key, std::string* errors) {
  const std::string* user_vertex = nullptr;
  const std::string* user_fragment = nullptr;
  if (key.draw == kDrawProgram) {
    auto it = external_.find(key.program);
    if (it == external_.end()) return nullptr;
    user_vertex = &it->second.vertex;
    user_fragment = &it->second.fragment;
  } else {
    if (key.pixel_shader) {
      auto it = shader_texts_.find(key.pixel_shader);
      if (it == shader_texts_.end()) return nullptr;
      user_fragment = &it->second;
    }
    if (key.vertex_shader) {
      auto it = shader_texts_.find(key.vertex_shader);
      if (it == shader_texts_.end()) return nullptr;
      user_vertex = &it->second;
    }
  }
  std::string log;
  GLuint vs = compile(GL_VERTEX_SHADER, ff_vertex_source(key, user_vertex), &log);
  GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, ff_fragment_source(key, user_fragment), &log) : 0;
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    if (errors) *errors = log;
    return nullptr;
  }
  GLuint name = glCreateProgram();
  glAttachShader(name, vs);
  glAttachShader(name, fs);
  glBindFragDataLocation(name, 0, "halvren_out");
  glLinkProgram(name);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(name, GL_LINK_STATUS, &ok);
  if (!ok) {
    GLint length = 0;
    glGetProgramiv(name, GL_INFO_LOG_LENGTH, &length);
    std::string message(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(name, length, nullptr, message.data());
    if (errors) *errors = message;
    glDeleteProgram(name);
    return nullptr;
  }
  auto* p = new Program;
  p->name = name;
  auto loc = [&](const char* n) { return glGetUniformLocation(name, n); };
  p->wvp = loc("halvren_wvp");
  p->wv = loc("halvren_wv");
  p->viewport = loc("halvren_viewport");
  p->mat_diffuse = loc("halvren_mat_diffuse");
  p->mat_ambient = loc("halvren_mat_ambient");
  p->mat_emissive = loc("halvren_mat_emissive");
  p->ambient = loc("halvren_ambient");
  p->tex_matrix = loc("halvren_tex_matrix");
  p->fog = loc("halvren_fog");
  p->fog_use_w = loc("halvren_fog_use_w");
  p->fog_color = loc("halvren_fog_color");
  p->point = loc("halvren_point");
  p->point_scale = loc("halvren_point_scale");
  p->tfactor = loc("halvren_tfactor");
  p->stage_constant = loc("halvren_stage_constant");
  p->alpha_ref = loc("halvren_alpha_ref");
  p->ps_c = loc("halvren_c");
  p->vs_c = loc("halvren_vc");
  glUseProgram(name);
  gl_.program = name;
  for (int i = 0; i < 8; ++i) {
    const std::string sampler = "halvren_s" + std::to_string(i);
    GLint l = loc(sampler.c_str());
    if (l >= 0) glUniform1i(l, i);
  }
  return p;
}

Program* GlBackend::program_for(const FfKey& key) {
  auto it = programs_.find(key);
  if (it != programs_.end()) return it->second;
  std::string errors;
  Program* p = link(key, &errors);
  if (!p) {
    OutputDebugStringA(("Direct3D device: cannot build a program for this state:\n" + errors + "\n").c_str());
    return nullptr;
  }
  programs_[key] = p;
  return p;
}

void GlBackend::bump(uint32_t dirty) {
  if (dirty & kDirtyTransform) ++serial_[kGroupTransform];
  if (dirty & kDirtyTexTransform) ++serial_[kGroupTexMatrix];
  if (dirty & kDirtyViewport) ++serial_[kGroupViewport], ++serial_[kGroupPoint];
  if (dirty & kDirtyMaterial) ++serial_[kGroupMaterial];
  if (dirty & kDirtyTFactor) ++serial_[kGroupTFactor];
  if (dirty & kDirtyAlphaRef) ++serial_[kGroupAlphaRef];
  if (dirty & kDirtyFog) ++serial_[kGroupFog];
  if (dirty & kDirtyPoint) ++serial_[kGroupPoint];
  if (dirty & kDirtyPsConst) ++serial_[kGroupPsConst];
  if (dirty & kDirtyVsConst) ++serial_[kGroupVsConst];
}

void GlBackend::upload_uniforms(Program& p, const DeviceState& s) {
  uint32_t* seen = p.serial;
  if (seen[kGroupTransform] != serial_[kGroupTransform]) {
    seen[kGroupTransform] = serial_[kGroupTransform];
    // Row-vector matrices go up unchanged: GLSL's M * v is then v x M.
    if (p.wvp >= 0) glUniformMatrix4fv(p.wvp, 1, GL_FALSE, &wvp_._11);
    if (p.wv >= 0) glUniformMatrix4fv(p.wv, 1, GL_FALSE, &wv_._11);
  }
  if (seen[kGroupTexMatrix] != serial_[kGroupTexMatrix]) {
    seen[kGroupTexMatrix] = serial_[kGroupTexMatrix];
    if (p.tex_matrix >= 0)
      glUniformMatrix4fv(p.tex_matrix, kStageCount, GL_FALSE, &s.texture_transform[0]._11);
  }
  if (seen[kGroupViewport] != serial_[kGroupViewport]) {
    seen[kGroupViewport] = serial_[kGroupViewport];
    if (p.viewport >= 0) {
      glUniform4f(p.viewport, static_cast<float>(s.viewport.X), static_cast<float>(s.viewport.Y),
                  static_cast<float>(std::max<DWORD>(s.viewport.Width, 1)),
                  static_cast<float>(std::max<DWORD>(s.viewport.Height, 1)));
    }
  }
  if (seen[kGroupMaterial] != serial_[kGroupMaterial]) {
    seen[kGroupMaterial] = serial_[kGroupMaterial];
    if (p.mat_diffuse >= 0) glUniform4fv(p.mat_diffuse, 1, &s.material.Diffuse.r);
    if (p.mat_ambient >= 0) glUniform4fv(p.mat_ambient, 1, &s.material.Ambient.r);
    if (p.mat_emissive >= 0) glUniform4fv(p.mat_emissive, 1, &s.material.Emissive.r);
    if (p.ambient >= 0) {
      float c[4];
      colour_floats(s.render[D3DRS_AMBIENT], c);
      glUniform4fv(p.ambient, 1, c);
    }
  }
  if (seen[kGroupTFactor] != serial_[kGroupTFactor]) {
    seen[kGroupTFactor] = serial_[kGroupTFactor];
    if (p.tfactor >= 0) {
      float c[4];
      colour_floats(s.render[D3DRS_TEXTUREFACTOR], c);
      glUniform4fv(p.tfactor, 1, c);
    }
    if (p.stage_constant >= 0) {
      float c[kStageCount][4];
      for (int i = 0; i < kStageCount; ++i) colour_floats(s.stage[i][D3DTSS_CONSTANT], c[i]);
      glUniform4fv(p.stage_constant, kStageCount, &c[0][0]);
    }
  }
  if (seen[kGroupAlphaRef] != serial_[kGroupAlphaRef]) {
    seen[kGroupAlphaRef] = serial_[kGroupAlphaRef];
    if (p.alpha_ref >= 0) glUniform1f(p.alpha_ref, static_cast<float>(s.render[D3DRS_ALPHAREF] & 0xFF));
  }
  if (seen[kGroupFog] != serial_[kGroupFog]) {
    seen[kGroupFog] = serial_[kGroupFog];
    const float start = d3d_bits_float(s.render[D3DRS_FOGSTART]);
    const float end = d3d_bits_float(s.render[D3DRS_FOGEND]);
    const float span = end - start;
    // Start equal to end: fully fogged beyond, clear before.
    const float scale = span != 0.0f ? 1.0f / span : 1e30f;
    if (p.fog >= 0) glUniform4f(p.fog, start, end, d3d_bits_float(s.render[D3DRS_FOGDENSITY]), scale);
    if (p.fog_color >= 0) {
      float c[4];
      colour_floats(s.render[D3DRS_FOGCOLOR], c);
      glUniform3fv(p.fog_color, 1, c);
    }
    // Eye-relative depth (w) with a perspective projection, else z.
    if (p.fog_use_w >= 0) glUniform1f(p.fog_use_w, s.projection._34 != 0.0f ? 1.0f : 0.0f);
  }
  if (seen[kGroupPoint] != serial_[kGroupPoint]) {
    seen[kGroupPoint] = serial_[kGroupPoint];
    if (p.point >= 0) {
      glUniform4f(p.point, d3d_bits_float(s.render[D3DRS_POINTSIZE]),
                  d3d_bits_float(s.render[D3DRS_POINTSIZE_MIN]),
                  d3d_bits_float(s.render[D3DRS_POINTSIZE_MAX]), static_cast<float>(s.viewport.Height));
    }
    if (p.point_scale >= 0) {
      glUniform3f(p.point_scale, d3d_bits_float(s.render[D3DRS_POINTSCALE_A]),
                  d3d_bits_float(s.render[D3DRS_POINTSCALE_B]), d3d_bits_float(s.render[D3DRS_POINTSCALE_C]));
    }
  }
  if (seen[kGroupPsConst] != serial_[kGroupPsConst]) {
    seen[kGroupPsConst] = serial_[kGroupPsConst];
    if (p.ps_c >= 0) glUniform4fv(p.ps_c, 32, &s.ps_const[0][0]);
  }
  if (seen[kGroupVsConst] != serial_[kGroupVsConst]) {
    seen[kGroupVsConst] = serial_[kGroupVsConst];
    if (p.vs_c >= 0) glUniform4fv(p.vs_c, kVertexConstantCount, &s.vs_const[0][0]);
  }
}

// ---------------------------------------------------------------------------
// 6. Draw: state application
// ---------------------------------------------------------------------------

void GlBackend::set_scissor_test(bool on) {
  if (gl_.scissor == on) return;
  gl_.scissor = on;
  if (on) {
    glEnable(GL_SCISSOR_TEST);
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
}

void GlBackend::apply_raster(const DeviceState& s) {
  const DWORD* rs = s.render;
  // Depth: ZENABLE FALSE turns off writes as well, as in GL.
  const bool depth_test = bb_.depth && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
  if (depth_test != gl_.depth_test) {
    gl_.depth_test = depth_test;
    depth_test ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
  }
  const GLenum depth_func = gl_compare(rs[D3DRS_ZFUNC]);
  if (depth_func != gl_.depth_func) glDepthFunc(gl_.depth_func = depth_func);
  const GLboolean depth_mask = rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE;
  if (depth_mask != gl_.depth_mask) glDepthMask(gl_.depth_mask = depth_mask);

  const bool blend = rs[D3DRS_ALPHABLENDENABLE] != FALSE;
  if (blend != gl_.blend) {
    gl_.blend = blend;
    blend ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
  }
  if (blend) {
    GLenum src, dst, src_a, dst_a;
    blend_pair(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], &src, &dst);
    GLenum eq = gl_blend_op(rs[D3DRS_BLENDOP]), eq_a = eq;
    if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
      blend_pair(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], &src_a, &dst_a);
      eq_a = gl_blend_op(rs[D3DRS_BLENDOPALPHA]);
    } else {
      src_a = src;
      dst_a = dst;
    }
    if (src != gl_.src || dst != gl_.dst || src_a != gl_.src_a || dst_a != gl_.dst_a) {
      glBlendFuncSeparate(gl_.src = src, gl_.dst = dst, gl_.src_a = src_a, gl_.dst_a = dst_a);
    }
    if (eq != gl_.eq || eq_a != gl_.eq_a) glBlendEquationSeparate(gl_.eq = eq, gl_.eq_a = eq_a);
    if (rs[D3DRS_BLENDFACTOR] != gl_.blend_colour) {
      float c[4];
      colour_floats(gl_.blend_colour = rs[D3DRS_BLENDFACTOR], c);
      glBlendColor(c[0], c[1], c[2], c[3]);
    }
  }

  const DWORD cull = rs[D3DRS_CULLMODE];
  const bool cull_on = cull == D3DCULL_CW || cull == D3DCULL_CCW;
  if (cull_on != gl_.cull) {
    gl_.cull = cull_on;
    cull_on ? glEnable(GL_CULL_FACE) : glDisable(GL_CULL_FACE);
  }
  if (cull_on) {
    // Keep the winding that is not culled as GL's front; cull the back.
    const GLenum front = cull == D3DCULL_CCW ? kScreenClockwise : kScreenCounterClockwise;
    if (front != gl_.front_face) glFrontFace(gl_.front_face = front);
  }

  const GLenum mode = rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                      : rs[D3DRS_FILLMODE] == D3DFILL_POINT   ? GL_POINT
                                                              : GL_FILL;
  if (mode != gl_.polygon_mode) glPolygonMode(GL_FRONT_AND_BACK, gl_.polygon_mode = mode);

  const DWORD mask = rs[D3DRS_COLORWRITEENABLE] & 0xF;
  if (mask != gl_.colour_mask) {
    gl_.colour_mask = mask;
    glColorMask(mask & 1, (mask >> 1) & 1, (mask >> 2) & 1, (mask >> 3) & 1);
  }

  const bool stencil = bb_.depth && rs[D3DRS_STENCILENABLE] != FALSE;
  if (stencil != gl_.stencil) {
    gl_.stencil = stencil;
    stencil ? glEnable(GL_STENCIL_TEST) : glDisable(GL_STENCIL_TEST);
  }
  if (stencil) {
    const bool two_sided = rs[D3DRS_TWOSIDEDSTENCILMODE] != FALSE;
    // Direct3D's clockwise faces are GL's front under kScreenClockwise.
    const GLenum cw_face = kScreenClockwise == GL_CCW ? GL_FRONT : GL_BACK;
    const GLenum ccw_face = cw_face == GL_FRONT ? GL_BACK : GL_FRONT;
    const int cw = cw_face == GL_FRONT ? 0 : 1, ccw = 1 - cw;
    const GLint ref = static_cast<GLint>(rs[D3DRS_STENCILREF] & 0xFF);
    const GLuint smask = rs[D3DRS_STENCILMASK];
    GLenum func[2], fail[2], zfail[2], pass[2];
    func[cw] = gl_compare(rs[D3DRS_STENCILFUNC]);
    fail[cw] = gl_stencil_op(rs[D3DRS_STENCILFAIL]);
    zfail[cw] = gl_stencil_op(rs[D3DRS_STENCILZFAIL]);
    pass[cw] = gl_stencil_op(rs[D3DRS_STENCILPASS]);
    func[ccw] = two_sided ? gl_compare(rs[D3DRS_CCW_STENCILFUNC]) : func[cw];
    fail[ccw] = two_sided ? gl_stencil_op(rs[D3DRS_CCW_STENCILFAIL]) : fail[cw];
    zfail[ccw] = two_sided ? gl_stencil_op(rs[D3DRS_CCW_STENCILZFAIL]) : zfail[cw];
    pass[ccw] = two_sided ? gl_stencil_op(rs[D3DRS_CCW_STENCILPASS]) : pass[cw];
    (void)ccw_face;
    if (func[0] != gl_.s_func[0] || func[1] != gl_.s_func[1] || ref != gl_.s_ref || smask != gl_.s_mask) {
      glStencilFuncSeparate(GL_FRONT, gl_.s_func[0] = func[0], ref, smask);
      glStencilFuncSeparate(GL_BACK, gl_.s_func[1] = func[1], ref, smask);
      gl_.s_ref = ref;
      gl_.s_mask = smask;
    }
    for (int f = 0; f < 2; ++f) {
      if (fail[f] != gl_.s_fail[f] || zfail[f] != gl_.s_zfail[f] || pass[f] != gl_.s_pass[f]) {
        glStencilOpSeparate(f == 0 ? GL_FRONT : GL_BACK, gl_.s_fail[f] = fail[f], gl_.s_zfail[f] = zfail[f],
                            gl_.s_pass[f] = pass[f]);
      }
    }
    if (rs[D3DRS_STENCILWRITEMASK] != gl_.s_write) glStencilMask(gl_.s_write = rs[D3DRS_STENCILWRITEMASK]);
  }

  set_scissor_test(rs[D3DRS_SCISSORTESTENABLE] != FALSE);

  // Depth bias is in depth units; GL's units are steps of the 24-bit buffer.
  const float units = d3d_bits_float(rs[D3DRS_DEPTHBIAS]) * 16777215.0f;
  const float factor = d3d_bits_float(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
  if (units != gl_.offset_units || factor != gl_.offset_factor) {
    const bool on = units != 0.0f || factor != 0.0f;
    for (GLenum cap : {GL_POLYGON_OFFSET_FILL, GL_POLYGON_OFFSET_LINE, GL_POLYGON_OFFSET_POINT}) {
      on ? glEnable(cap) : glDisable(cap);
    }
    glPolygonOffset(gl_.offset_factor = factor, gl_.offset_units = units);
  }
}

void GlBackend::apply_viewport(const DeviceState& s) {
  const D3DVIEWPORT9& vp = s.viewport;
  glViewport(static_cast<GLint>(vp.X), static_cast<GLint>(vp.Y), static_cast<GLsizei>(vp.Width),
             static_cast<GLsizei>(vp.Height));
  glDepthRange(vp.MinZ, vp.MaxZ);
}

void GlBackend::apply_scissor_rect(const DeviceState& s) {
  RECT r = s.scissor;
  r.left = std::clamp<LONG>(r.left, 0, static_cast<LONG>(bb_.width));
  r.right = std::clamp<LONG>(r.right, r.left, static_cast<LONG>(bb_.width));
  r.top = std::clamp<LONG>(r.top, 0, static_cast<LONG>(bb_.height));
  r.bottom = std::clamp<LONG>(r.bottom, r.top, static_cast<LONG>(bb_.height));
  if (std::memcmp(&r, &gl_.scissor_rect, sizeof(r)) == 0) return;
  gl_.scissor_rect = r;
  glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

GLuint GlBackend::sampler_for(const DWORD* st) {
  SamplerKey key{st[D3DSAMP_ADDRESSU],    st[D3DSAMP_ADDRESSV],      st[D3DSAMP_ADDRESSW],
                 st[D3DSAMP_BORDERCOLOR], st[D3DSAMP_MAGFILTER],     st[D3DSAMP_MINFILTER],
                 st[D3DSAMP_MIPFILTER],   st[D3DSAMP_MIPMAPLODBIAS], st[D3DSAMP_MAXMIPLEVEL]};
  auto it = samplers_.find(key);
  if (it != samplers_.end()) return it->second;
  GLuint s = 0;
  glGenSamplers(1, &s);
  // ANISOTROPIC with the default MAXANISOTROPY of 1 filters like LINEAR.
  const bool min_linear = key.min != D3DTEXF_POINT && key.min != D3DTEXF_NONE;
  GLenum min;
  switch (key.mip) {
    case D3DTEXF_POINT:
      min = min_linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
      break;
    case D3DTEXF_LINEAR:
    case D3DTEXF_ANISOTROPIC:
      min = min_linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
      break;
    default:
      min = min_linear ? GL_LINEAR : GL_NEAREST;
      break;
  }
  glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(min));
  glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER,
                      key.mag == D3DTEXF_POINT || key.mag == D3DTEXF_NONE ? GL_NEAREST : GL_LINEAR);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_S, static_cast<GLint>(gl_address(key.address_u)));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_T, static_cast<GLint>(gl_address(key.address_v)));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_R, static_cast<GLint>(gl_address(key.address_w)));
  float border[4];
  colour_floats(key.border, border);
  glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
  glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, d3d_bits_float(key.lod_bias));
  glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, static_cast<float>(key.max_mip));
  samplers_[key] = s;
  return s;
}

void GlBackend::apply_textures(const DeviceState& s, uint32_t dirty) {
  for (int i = 0; i < kPixelSamplerCount; ++i) {
    // A cube texture on a 2-D stage reads as a missing texture.
    Texture* t = as_2d_texture(s.texture[i]);
    const GLuint name = t ? t->handle : 0;
    if (name != gl_.texture[i]) {
      glActiveTexture(GL_TEXTURE0 + i);
      glBindTexture(GL_TEXTURE_2D, name);
      gl_.texture[i] = name;
    }
    if (!t) continue;
    t->drawn_epoch = epoch_;
    if (dirty & (kDirtySamplers | kDirtyTextures)) {
      const GLuint sampler = sampler_for(s.sampler[i]);
      if (sampler != gl_.sampler[i]) glBindSampler(i, gl_.sampler[i] = sampler);
    }
    // Automatic mipmaps are built when a mip filter first needs them.
    if (t->mips_dirty && s.sampler[i][D3DSAMP_MIPFILTER] != D3DTEXF_NONE) {
      glActiveTexture(GL_TEXTURE0 + i);
      glGenerateMipmap(GL_TEXTURE_2D);
      t->mips_dirty = false;
    }
  }
}

void GlBackend::apply_vertex_input(const DeviceState& s) {
  auto* vb = static_cast<VertexBuffer*>(s.stream_buffer);
  if (vb == gl_.input_vb && s.stream_offset == gl_.input_offset && s.stream_stride == gl_.input_stride &&
      s.fvf == gl_.input_fvf) {
    return;
  }
  gl_.input_vb = vb;
  gl_.input_offset = s.stream_offset;
  gl_.input_stride = s.stream_stride;
  gl_.input_fvf = s.fvf;
  if (gl_.array_buffer != vb->store.handle)
    glBindBuffer(GL_ARRAY_BUFFER, gl_.array_buffer = vb->store.handle);
  const DWORD fvf = s.fvf;
  const GLsizei stride = static_cast<GLsizei>(s.stream_stride);
  uintptr_t offset = s.stream_offset;
  uint32_t enabled = 0;
  auto attrib = [&](GLuint index, GLint size, GLenum type, GLboolean normalized, uintptr_t bytes) {
    glVertexAttribPointer(index, size, type, normalized, stride, reinterpret_cast<const void*>(offset));
    enabled |= 1u << index;
    offset += bytes;
  };
  const DWORD pos = fvf & D3DFVF_POSITION_MASK;
  if (pos == D3DFVF_XYZRHW || pos == D3DFVF_XYZW) {
    attrib(0, 4, GL_FLOAT, GL_FALSE, 16);
  } else {
    attrib(0, 3, GL_FLOAT, GL_FALSE, 12);
    if (pos >= D3DFVF_XYZB1 && pos <= D3DFVF_XYZB5)
      offset += 4 * ((pos - D3DFVF_XYZRHW) / 2);  // blend weights
  }
  if (fvf & D3DFVF_NORMAL) attrib(1, 3, GL_FLOAT, GL_FALSE, 12);
  if (fvf & D3DFVF_PSIZE) attrib(4, 1, GL_FLOAT, GL_FALSE, 4);
  // D3DCOLOR bytes are B, G, R, A: GL reads them with size GL_BGRA.
  if (fvf & D3DFVF_DIFFUSE) attrib(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4);
  if (fvf & D3DFVF_SPECULAR) attrib(3, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4);
  const UINT sets = std::min<DWORD>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 8);
  static constexpr GLint kSizes[4] = {2, 3, 4, 1};
  for (UINT i = 0; i < sets; ++i) {
    const GLint size = kSizes[(fvf >> (16 + 2 * i)) & 3];
    attrib(5 + i, size, GL_FLOAT, GL_FALSE, 4u * static_cast<uintptr_t>(size));
  }
  const uint32_t changed = enabled ^ gl_.enabled_attribs;
  for (GLuint i = 0; i < 13; ++i) {
    if (!(changed & (1u << i))) continue;
    (enabled & (1u << i)) ? glEnableVertexAttribArray(i) : glDisableVertexAttribArray(i);
  }
  gl_.enabled_attribs = enabled;
}

HRESULT GlBackend::draw(const DrawCall& call, const DeviceState& s, uint32_t dirty) {
  ctx_->make_current();
  begin_work();
  dirty |= pending_;
  pending_ = 0;
  IndexBuffer* ib = call.indexed ? static_cast<IndexBuffer*>(s.indices) : nullptr;

  if (dirty & (kDirtyTransform | kDirtyViewport)) {
    wv_ = multiply(s.world[0], s.view);
    wvp_ = multiply(wv_, s.projection);
  }
  bump(dirty);

  // The program: the key changes only with the states it is made of.
  const bool sprite_type_change = (call.type == D3DPT_POINTLIST) != (key_type_ == D3DPT_POINTLIST);
  if (!key_valid_ || (dirty & (kDirtyFfKey | kDirtyTextures | kDirtyStream | kDirtyShaders)) ||
      (sprite_type_change && s.render[D3DRS_POINTSPRITEENABLE])) {
    const uint32_t ps = s.pixel_shader ? static_cast<PixelShader*>(s.pixel_shader)->handle : 0;
    const uint32_t vs = s.vertex_shader ? static_cast<VertexShader*>(s.vertex_shader)->handle : 0;
    const uint32_t program = s.program ? s.program->handle : 0;
    FfKey key = make_ff_key(s, call.type, ps, vs, program);
    if (!key_valid_ || !(key == key_)) {
      key_ = key;
      current_ = program_for(key_);
    }
    key_valid_ = true;
    key_type_ = call.type;
  }
  if (!current_) return D3DERR_DRIVERINTERNALERROR;
  if (gl_.program != current_->name) glUseProgram(gl_.program = current_->name);
  upload_uniforms(*current_, s);
  if (call.upload && s.program) call.upload(call.upload_user, current_->name);

  if (dirty & kDirtyRaster) apply_raster(s);
  if (dirty & kDirtyViewport) apply_viewport(s);
  if (dirty & (kDirtyScissor | kDirtyRaster)) apply_scissor_rect(s);
  apply_textures(s, dirty);
  apply_vertex_input(s);
  // Stamped before the draw: its slices wait only for one another, which
  // leaves the count of waits as it is.
  static_cast<VertexBuffer*>(s.stream_buffer)->store.drawn_epoch = epoch_;

  const GLenum mode = gl_primitive(call.type);
  if (call.indexed) {
    if (gl_.element_buffer != ib->store.handle) {
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gl_.element_buffer = ib->store.handle);
    }
    ib->store.drawn_epoch = epoch_;
  }
  // A fan's slices would each need its first vertex again; fans stay whole.
  if (call.primitive_count > slice_ && call.type != D3DPT_TRIANGLEFAN) {
    draw_in_slices(call, mode, ib);
  } else {
    draw_range(call, mode, ib, call.start, call.count);
  }
  queued_ = true;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// 7. Clear, present, read-back
// ---------------------------------------------------------------------------

HRESULT GlBackend::clear(const std::vector<RECT>& areas, DWORD flags, D3DCOLOR colour, float z,
                         DWORD stencil) {
  ctx_->make_current();
  if (areas.empty()) return D3D_OK;
  begin_work();
  GLbitfield bits = 0;
  if (flags & D3DCLEAR_TARGET) {
    float c[4];
    colour_floats(colour, c);
    glClearColor(c[0], c[1], c[2], c[3]);
    if (gl_.colour_mask != 0xF) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl_.colour_mask = 0xF;
    bits |= GL_COLOR_BUFFER_BIT;
  }
  if (flags & D3DCLEAR_ZBUFFER) {
    glClearDepth(z);
    if (gl_.depth_mask != GL_TRUE) glDepthMask(gl_.depth_mask = GL_TRUE);
    bits |= GL_DEPTH_BUFFER_BIT;
  }
  if (flags & D3DCLEAR_STENCIL) {
    glClearStencil(static_cast<GLint>(stencil & 0xFF));
    if (gl_.s_write != 0xFFFFFFFFu) glStencilMask(gl_.s_write = 0xFFFFFFFFu);
    bits |= GL_STENCIL_BUFFER_BIT;
  }
  set_scissor_test(true);
  for (const RECT& r : areas) {
    glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
    glClear(bits);
  }
  gl_.scissor_rect = RECT{-1, -1, -1, -1};
  // The masks and the scissor come back from the device state at the next draw.
  pending_ |= kDirtyRaster | kDirtyScissor;
  queued_ = true;
  return D3D_OK;
}

HRESULT GlBackend::present(const RECT* source, const RECT* dest) {
  ctx_->make_current();
  // The copy below would wait for the frame inside the driver; this wait
  // answers the checkpoint meanwhile, and the copy then finds it drawn.
  wait_for_drawing();
  if (frame_started_ && is_long(frame_start_, monotonic_nanoseconds())) draw_checkpoint();
  frame_started_ = false;
  int ww = 0, wh = 0;
  ctx_->drawable_size(&ww, &wh);
  RECT src = source ? *source : RECT{0, 0, static_cast<LONG>(bb_.width), static_cast<LONG>(bb_.height)};
  RECT dst = dest ? *dest : RECT{0, 0, ww, wh};
  set_scissor_test(false);
  pending_ |= kDirtyRaster;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // Window rows count from the bottom: the copy turns the picture upright.
  glBlitFramebuffer(src.left, src.top, src.right, src.bottom, dst.left, wh - dst.top, dst.right,
                    wh - dst.bottom, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  ctx_->swap();
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  return D3D_OK;
}

bool GlBackend::resize_back_buffer(UINT width, UINT height) {
  ctx_->make_current();
  // New storage for the same renderbuffers keeps the framebuffer's
  // attachments; only the sizes change.
  glBindRenderbuffer(GL_RENDERBUFFER, colour_rb_);
  glRenderbufferStorage(GL_RENDERBUFFER, bb_.format == D3DFMT_A8R8G8B8 ? GL_RGBA8 : GL_RGB8,
                        static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  if (depth_rb_) {
    glBindRenderbuffer(GL_RENDERBUFFER, depth_rb_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, static_cast<GLsizei>(width),
                          static_cast<GLsizei>(height));
  }
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
  bb_.width = width;
  bb_.height = height;
  // Cleared as a new device's buffers are; the clear must not be cut by
  // the scissor or masks the device left set.
  set_scissor_test(false);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl_.colour_mask = 0xF;
  glDepthMask(gl_.depth_mask = GL_TRUE);
  glStencilMask(gl_.s_write = 0xFFFFFFFFu);
  gl_.scissor_rect = RECT{-1, -1, -1, -1};
  glClearColor(0, 0, 0, bb_.format == D3DFMT_A8R8G8B8 ? 0.0f : 1.0f);
  glClearDepth(1.0);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  pending_ = kDirtyAll;
  key_valid_ = false;
  return glGetError() == GL_NO_ERROR;
}

HRESULT GlBackend::read_back(BYTE* out, UINT pitch) {
  ctx_->make_current();
  wait_for_drawing();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(pitch / 4));
  glReadPixels(0, 0, static_cast<GLsizei>(bb_.width), static_cast<GLsizei>(bb_.height), GL_BGRA,
               GL_UNSIGNED_BYTE, out);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_DRIVERINTERNALERROR;
}

// ---------------------------------------------------------------------------
// 8. Long frames: waits in pieces, slices, the checkpoint
// ---------------------------------------------------------------------------

// At each draw or clear: the frame's start, or, in a frame that has been
// drawing for long, a wait for what was queued since the last wait once
// that is a piece old. Waiting as it goes keeps what the driver holds to a
// piece's worth: a driver whose queue is full waits inside the next draw.
void GlBackend::begin_work() {
  const uint64_t now = monotonic_nanoseconds();
  if (!frame_started_) {
    frame_started_ = true;
    frame_start_ = now;
    return;
  }
  if (queued_ && is_long(frame_start_, now) && now >= last_wait_ + kWaitPieceNs) wait_for_drawing();
}

// Until everything queued so far is drawn, in pieces of kWaitPieceNs; in a
// long frame (or a wait that has itself grown long) the checkpoint runs
// between the pieces and once more at the end.
void GlBackend::wait_for_drawing() {
  if (!queued_) return;
  const uint64_t begin = monotonic_nanoseconds();
  const uint64_t start = frame_started_ ? frame_start_ : begin;
  GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  if (!fence || !wait_in_pieces(fence, start)) glFinish();
  if (fence) glDeleteSync(fence);
  if (slice_fence_) glDeleteSync(slice_fence_);
  slice_fence_ = nullptr;
  queued_ = false;
  ++epoch_;
  last_wait_ = monotonic_nanoseconds();
  if (is_long(start, last_wait_)) draw_checkpoint();
}

// Waits for the fence (flushing what is queued first), running the
// checkpoint after each piece once `start` is long past. False when the
// driver cannot wait for it.
bool GlBackend::wait_in_pieces(GLsync fence, uint64_t start) {
  GLbitfield flags = GL_SYNC_FLUSH_COMMANDS_BIT;
  for (;;) {
    const GLenum result = glClientWaitSync(fence, flags, kWaitPieceNs);
    flags = 0;
    if (result == GL_ALREADY_SIGNALED || result == GL_CONDITION_SATISFIED) return true;
    if (result != GL_TIMEOUT_EXPIRED) return false;
    if (is_long(start, monotonic_nanoseconds())) draw_checkpoint();
  }
}

// Count vertices (or indices) of the call from start, as one GL draw.
void GlBackend::draw_range(const DrawCall& call, GLenum mode, IndexBuffer* ib, UINT start, UINT count) {
  if (call.indexed) {
    const UINT size = ib->index_size();
    glDrawElementsBaseVertex(mode, static_cast<GLsizei>(count), size == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                             reinterpret_cast<const void*>(static_cast<uintptr_t>(start) * size),
                             call.base_vertex);
  } else {
    glDrawArrays(mode, static_cast<GLint>(start), static_cast<GLsizei>(count));
  }
}

// A draw of more primitives than a slice: the same primitives in the same
// order, so the picture is the one a single draw makes. A slice is queued
// once the one before the last is drawn: the driver draws one while the
// next is prepared and never holds more than two, so no draw call waits
// inside the driver for room, and the wait between them is ours (in
// pieces, with the checkpoint in a long frame). The time between two
// slices drawn sizes the next; an ordinary frame's large mesh is drawn in a
// few slices at full speed.
void GlBackend::draw_in_slices(const DrawCall& call, GLenum mode, IndexBuffer* ib) {
  for (UINT done = 0; done < call.primitive_count;) {
    const UINT primitives = std::min(slice_, call.primitive_count - done);
    // A slice starts where the primitives before it end (a strip's first
    // primitive takes the vertices before it) and takes what its own need.
    const uint64_t skipped = primitive_vertex_count(call.type, done) - primitive_vertex_count(call.type, 0);
    draw_range(call, mode, ib, call.start + static_cast<UINT>(skipped),
               static_cast<UINT>(primitive_vertex_count(call.type, primitives)));
    done += primitives;
    queued_ = true;
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    uint64_t now = monotonic_nanoseconds();
    if (!slice_fence_) {
      glFlush();
    } else {
      if (!wait_in_pieces(slice_fence_, frame_start_)) glFinish();
      glDeleteSync(slice_fence_);
      now = monotonic_nanoseconds();
      // The fenced slice came through in this long: its drawing, and where
      // the driver had run dry meanwhile the program's time too (which
      // only makes the next slice smaller than it might be).
      const uint64_t took = now > fenced_since_ ? now - fenced_since_ : 0;
      // At most four times larger at a step, so that one fast slice (say
      // one that missed the screen) makes no slice that holds the thread long.
      const uint64_t fits = took == 0 ? uint64_t{kMaxSlice} : uint64_t{fenced_slice_} * kSliceNs / took;
      slice_ = static_cast<UINT>(std::clamp<uint64_t>(fits, kMinSlice, std::min<uint64_t>(uint64_t{slice_} * 4, kMaxSlice))) & ~1u;
    }
    slice_fence_ = fence;
    fenced_slice_ = primitives;
    fenced_since_ = now;
    if (!fence) glFinish();
    if (is_long(frame_start_, now)) {
      last_wait_ = now;
      draw_checkpoint();
    }
  }
}

}  // namespace

std::unique_ptr<Backend> make_gl_backend(SDL_Window* window, const BackBufferDesc& back_buffer,
                                         std::string* error) {
  std::unique_ptr<GlContext> context = GlContext::create(window, error);
  if (!context) return nullptr;
  auto backend = std::make_unique<GlBackend>(std::move(context), back_buffer);
  if (!backend->init(error)) return nullptr;
  return backend;
}

}  // namespace platform::d3d9

void platform::set_draw_checkpoint(DrawCheckpoint checkpoint) { d3d9::g_draw_checkpoint.store(checkpoint); }
