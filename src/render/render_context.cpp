/*
 * Implements the render context: it holds a reference to the device, writes transforms to the
 * device, and caches their inverses and products behind the dirty mask. It also tracks the screen,
 * scissor and viewport rectangles and draws screen quads through the current material, using
 * dynamic vertex buffers kept per context. Each transform setter writes the device first and then
 * sets the dirty bits of the caches that depend on that transform. A cached getter reads the
 * device's current transforms back only while its bit is set, then clears the bit. Construction
 * makes the shared effect pool when there is none, and release drops it together with the
 * context's buffers.
 */
#include "render/render_context.h"

#include <cstring>

#include "platform/d3dx/d3dx_math.h"
#include "render/d3d_helpers.h"
#include "render/material.h"

IDirect3DDevice9* g_d3d_device = nullptr;
ID3DXEffectPool* g_effect_pool = nullptr;
ID3DXEffect* g_current_effect = nullptr;

namespace {
// The memcpy copies between Matrix4 and the device's matrix types move whole matrices only because
// all three types have the same size.
static_assert(sizeof(Matrix4) == sizeof(D3DMATRIX) && sizeof(Matrix4) == sizeof(D3DXMATRIX));

// Quad vertex layouts (z is written as 0: the write-only buffer's old
// contents would otherwise give an arbitrary depth).
constexpr DWORD kTexturedQuadFvf = D3DFVF_XYZ | D3DFVF_TEX1;  // 0x102
// Three position floats and two texture floats, four bytes each: 5 × 4 = 20.
constexpr UINT kTexturedQuadStride = 20;
constexpr DWORD kPlainQuadFvf = D3DFVF_XYZ;  // 0x002
// Three position floats only: 3 × 4 = 12.
constexpr UINT kPlainQuadStride = 12;

// A new view stales the inverse view and bits 10 to 25, which are all eight world-view-projection
// bits and all eight world-view bits; the world inverses keep their bits.
constexpr uint32_t kViewStale = CRenderContext::kInverseViewBit | CRenderContext::kAllProductBits;
// A new projection stales the inverse projection and the same sixteen product bits 10 to 25.
constexpr uint32_t kProjectionStale = CRenderContext::kInverseProjectionBit | CRenderContext::kAllProductBits;

// The same sixteen floats in the device's type (copied: the two types may
// not alias one another).
D3DMATRIX as_d3d(const Matrix4& m) {
  D3DMATRIX out;
  std::memcpy(&out, &m, sizeof out);
  return out;
}

// A transform getter's process-wide matrix, identity before its first use.
struct StaticMatrix {
  Matrix4 value = identity_matrix();
};
}  // namespace

// ---------------------------------------------------------------------------
// Construction, references, device objects
// ---------------------------------------------------------------------------

CRenderContext::CRenderContext(IDirect3DDevice9* device) : m_device(device) {
  // Every cache starts as identity, and m_dirty starts with all bits set, so the first cached get
  // of each slot recomputes from the device.
  for (uint32_t i = 0; i < kWorldSlots; ++i) {
    set_identity_matrix(m_world_view_projection[i]);
    set_identity_matrix(m_world_view[i]);
    set_identity_matrix(m_inverse_world[i]);
  }
  set_identity_matrix(m_inverse_view);
  set_identity_matrix(m_inverse_projection);
  set_identity_matrix(m_scratch_inverse_world);
  set_identity_matrix(m_scratch_world_view);
  set_identity_matrix(m_scratch_world_view_projection);
  if (m_device) {
    m_device->AddRef();
    // When GetScissorRect fails, the scissor rect stays at 0,0,0,0, and the screen and viewport
    // rects copy that.
    RECT scissor{0, 0, 0, 0};
    if (SUCCEEDED(m_device->GetScissorRect(&scissor)))
      m_scissor_rect = IntRect{scissor.left, scissor.top, scissor.right, scissor.bottom};
  }
  m_screen_rect = m_scissor_rect;
  // Until someone sets a viewport, the whole screen is the viewport.
  m_viewport_rect = m_screen_rect;
  g_current_effect = nullptr;
  // The pool is made only when none exists; a failed creation leaves it null, so the next
  // constructed context tries again.
  if (!g_effect_pool && FAILED(D3DXCreateEffectPool(&g_effect_pool))) g_effect_pool = nullptr;
}

void CRenderContext::reset_screen_rect() {
  // Without a device, or when the query fails, every rect and the scissor stack are left as they
  // were.
  if (!m_device) return;
  RECT scissor{0, 0, 0, 0};
  if (FAILED(m_device->GetScissorRect(&scissor))) return;
  m_screen_rect = IntRect{scissor.left, scissor.top, scissor.right, scissor.bottom};
  m_scissor_rect = m_screen_rect;
  // Rects pushed against the old screen size are dropped along with it.
  m_scissor_stack.clear();
  set_viewport(m_screen_rect);
}

CRenderContext::~CRenderContext() {
  release();
  safe_release(m_device);
}

HRESULT CRenderContext::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, IRenderContext::iid())) {
    *out = static_cast<IRenderContext*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IDeviceResource::iid())) {
    *out = static_cast<IDeviceResource*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

LONG CRenderContext::AddRef() { return ++m_ref; }

// The count is an int16_t starting at 0, so a Release with no AddRef before it takes the count to
// -1 and deletes the context.
LONG CRenderContext::Release() {
  --m_ref;
  if (m_ref <= 0) {
    delete this;
    return 0;
  }
  return m_ref;
}

void CRenderContext::release() {
  safe_release(m_plain_quad_buffer);
  safe_release(m_textured_quad_buffer);
  release_debug_buffers();
  // g_effect_pool is shared by the process, so releasing any one context drops it for every
  // context.
  safe_release(g_effect_pool);
}

// ---------------------------------------------------------------------------
// Scissor and viewport
// ---------------------------------------------------------------------------

void CRenderContext::set_scissor(const IntRect& rect) {
  m_scissor_rect = rect;
  // Clipping to the screen rect comes first, so the one-pixel minimum is applied after clipping: a
  // rect with left = right = 100 becomes 100 to 101 wide.
  intersect_rect(m_scissor_rect, m_screen_rect);
  if (m_scissor_rect.right <= m_scissor_rect.left) m_scissor_rect.right = m_scissor_rect.left + 1;
  if (m_scissor_rect.bottom <= m_scissor_rect.top) m_scissor_rect.bottom = m_scissor_rect.top + 1;
  // Without a device, the clipped rect is still recorded, so get_scissor and push_scissor keep
  // working.
  if (!m_device) return;
  const RECT device_rect{m_scissor_rect.left, m_scissor_rect.top, m_scissor_rect.right, m_scissor_rect.bottom};
  m_device->SetScissorRect(&device_rect);
  m_device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
}

void CRenderContext::intersect_scissor(const IntRect& rect) {
  // The new rect is the intersection with the current scissor, so nested clips can only shrink it;
  // set_scissor then clips that result to the screen.
  IntRect clipped = m_scissor_rect;
  intersect_rect(clipped, rect);
  set_scissor(clipped);
}

void CRenderContext::pop_scissor() {
  if (m_scissor_stack.empty()) return;
  // Popping restores a saved rect but pushes nothing, so callers pair each push_scissor with one
  // pop_scissor.
  const IntRect saved = m_scissor_stack.back();
  m_scissor_stack.pop_back();
  set_scissor(saved);
}

void CRenderContext::set_viewport(const IntRect& rect) {
  m_viewport_rect = rect;
  if (!m_device) return;
  const D3DVIEWPORT9 viewport{static_cast<DWORD>(rect.left), static_cast<DWORD>(rect.top),
                              static_cast<DWORD>(rect.right - rect.left), static_cast<DWORD>(rect.bottom - rect.top),
                              0.0f, 1.0f};
  m_device->SetViewport(&viewport);  // a refused viewport leaves the device's; the rect is kept regardless
}

// ---------------------------------------------------------------------------
// Screen quads
// ---------------------------------------------------------------------------

bool CRenderContext::write_quad(IDirect3DVertexBuffer9*& buffer, UINT length, DWORD fvf, const void* vertices) {
  // Without a device this returns false and leaves the buffer pointer untouched.
  if (!m_device) return false;
  if (!buffer && FAILED(m_device->CreateVertexBuffer(length, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, fvf,
                                                     D3DPOOL_DEFAULT, &buffer, nullptr))) {
    buffer = nullptr;  // tried again at the next quad
    return false;
  }
  void* data = nullptr;
  // The whole buffer is rewritten, so its old contents may go.
  if (FAILED(buffer->Lock(0, 0, &data, D3DLOCK_DISCARD)) || !data) return true;
  // Each buffer is always written with the length it was created with: 80 bytes for the textured
  // quad and 48 for the plain one.
  std::memcpy(data, vertices, length);
  buffer->Unlock();
  return true;
}

void CRenderContext::draw_quad_through_material(IDirect3DVertexBuffer9* buffer, DWORD fvf, UINT stride,
                                                bool fvf_first) {
  // The material's begin runs before the stream source and FVF are set, and its end runs after the
  // draw; the two callers differ only in the order of SetFVF and SetStreamSource.
  m_material->begin(this);
  if (m_device) {
    if (fvf_first) {
      m_device->SetFVF(fvf);
      m_device->SetStreamSource(0, buffer, 0, stride);
    } else {
      m_device->SetStreamSource(0, buffer, 0, stride);
      m_device->SetFVF(fvf);
    }
  }
  // A fan of two triangles over four vertices covers the rectangle: vertices 0,1,2 form one
  // triangle and 0,2,3 the other.
  m_material->draw_primitive(this, D3DPT_TRIANGLEFAN, 0, 2);
  m_material->end();
}

void CRenderContext::draw_textured_quad(const QuadRecord& q) {
  if (!m_material) return;
  const QuadCorner& a = q.first;
  const QuadCorner& b = q.second;
  // The corners go round the rectangle in order: (a.x, b.y), (b.x, b.y), (b.x, a.y), (a.x, a.y),
  // each with the u of its x corner and the v of its y corner.
  const float vertices[20] = {
      a.x, b.y, 0.0f, a.tu, b.tv,  //
      b.x, b.y, 0.0f, b.tu, b.tv,  //
      b.x, a.y, 0.0f, b.tu, a.tv,  //
      a.x, a.y, 0.0f, a.tu, a.tv,  //
  };
  write_quad(m_textured_quad_buffer, sizeof vertices, kTexturedQuadFvf, vertices);
  draw_quad_through_material(m_textured_quad_buffer, kTexturedQuadFvf, kTexturedQuadStride, false);
}

void CRenderContext::draw_plain_quad(const FloatRect& r) {
  if (!m_material) return;
  // The corners run in the same order as the textured quad: left-bottom, right-bottom, right-top,
  // left-top.
  const float vertices[12] = {
      r.left,  r.bottom, 0.0f,  //
      r.right, r.bottom, 0.0f,  //
      r.right, r.top,    0.0f,  //
      r.left,  r.top,    0.0f,  //
  };
  write_quad(m_plain_quad_buffer, sizeof vertices, kPlainQuadFvf, vertices);
  draw_quad_through_material(m_plain_quad_buffer, kPlainQuadFvf, kPlainQuadStride, true);
}

void CRenderContext::draw_plain_quad_int(const IntRect& r) {
  draw_plain_quad(FloatRect{static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right),
                            static_cast<float>(r.bottom)});
}

// ---------------------------------------------------------------------------
// Transform setters
// ---------------------------------------------------------------------------

void CRenderContext::set_texture_transform(uint32_t stage, const Matrix4& matrix) {
  const D3DMATRIX d3d = as_d3d(matrix);
  // Texture transforms have no caches, so no dirty bit is touched; the stage is an offset from
  // D3DTS_TEXTURE0.
  if (m_device)
    m_device->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + stage), &d3d);
}

void CRenderContext::set_view(const Matrix4& matrix) {
  const D3DMATRIX d3d = as_d3d(matrix);
  if (m_device) m_device->SetTransform(D3DTS_VIEW, &d3d);
  m_dirty |= kViewStale;
}

void CRenderContext::set_world(uint32_t index, const Matrix4& matrix) {
  const D3DMATRIX d3d = as_d3d(matrix);
  if (m_device) m_device->SetTransform(D3DTS_WORLDMATRIX(index), &d3d);
  // Slots past the caches have no bits: marking them would mark other
  // slots' caches (or shift past the mask).
  if (index < kWorldSlots)
    m_dirty |= inverse_world_bit(index) | world_view_projection_bit(index) | world_view_bit(index);
}

void CRenderContext::set_projection(const Matrix4& matrix) {
  const D3DMATRIX d3d = as_d3d(matrix);
  if (m_device) m_device->SetTransform(D3DTS_PROJECTION, &d3d);
  m_dirty |= kProjectionStale;
}

// ---------------------------------------------------------------------------
// Transform getters
// ---------------------------------------------------------------------------

void CRenderContext::read_transform(D3DTRANSFORMSTATETYPE state, Matrix4& out) const {
  D3DMATRIX value;
  if (m_device && SUCCEEDED(m_device->GetTransform(state, &value))) {
    std::memcpy(&out, &value, sizeof out);
  } else {
    // The cached getters also fall back to identity whenever the device is missing or refuses the
    // query.
    set_identity_matrix(out);
  }
}

void CRenderContext::invert_transform(D3DTRANSFORMSTATETYPE state, Matrix4& out) const {
  Matrix4 current;
  read_transform(state, current);
  D3DXMATRIX source;
  std::memcpy(&source, &current, sizeof source);
  D3DXMATRIX result;
  // result is seeded with out so that, when the inversion fails, copying result back leaves out
  // unchanged.
  std::memcpy(&result, &out, sizeof result);
  // A singular matrix leaves result, and so the previous inverse, as it was.
  D3DXMatrixInverse(&result, nullptr, &source);
  std::memcpy(&out, &result, sizeof out);
}

void CRenderContext::compute_world_view(uint32_t index, Matrix4& out) const {
  MatrixProduct product;
  read_transform(D3DTS_WORLDMATRIX(index), product.a);
  read_transform(D3DTS_VIEW, product.b);
  out = matrix_from_product(product);
}

void CRenderContext::compute_world_view_projection(uint32_t index, Matrix4& out) const {
  MatrixTripleProduct product;
  read_transform(D3DTS_WORLDMATRIX(index), product.a);
  read_transform(D3DTS_VIEW, product.b);
  read_transform(D3DTS_PROJECTION, product.c);
  evaluate_matrix_triple_product(out, product);
}

const Matrix4* CRenderContext::get_texture_transform(uint32_t stage) {
  // There is no cache here: every call reads the device again into a matrix shared by all
  // contexts.
  static StaticMatrix matrix;
  read_transform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + stage), matrix.value);
  return &matrix.value;
}

const Matrix4* CRenderContext::get_world(uint32_t index) {
  static StaticMatrix matrix;
  read_transform(D3DTS_WORLDMATRIX(index), matrix.value);
  return &matrix.value;
}

const Matrix4* CRenderContext::get_view() {
  static StaticMatrix matrix;
  read_transform(D3DTS_VIEW, matrix.value);
  return &matrix.value;
}

const Matrix4* CRenderContext::get_projection() {
  static StaticMatrix matrix;
  read_transform(D3DTS_PROJECTION, matrix.value);
  return &matrix.value;
}

const Matrix4* CRenderContext::get_inverse_world(uint32_t index) {
  if (index >= kWorldSlots) {
    // The scratch matrix is reset to identity first, so a singular world matrix gives identity and
    // never the inverse left by an earlier call.
    set_identity_matrix(m_scratch_inverse_world);
    invert_transform(D3DTS_WORLDMATRIX(index), m_scratch_inverse_world);
    return &m_scratch_inverse_world;
  }
  // For example, slot 2 tests bit 1 << 4; after a recompute the bit stays clear until set_world(2)
  // or the constructor's all-ones mask marks it again.
  if (m_dirty & inverse_world_bit(index)) {
    invert_transform(D3DTS_WORLDMATRIX(index), m_inverse_world[index]);
    m_dirty &= ~inverse_world_bit(index);
  }
  return &m_inverse_world[index];
}

const Matrix4* CRenderContext::get_inverse_view() {
  // Only set_view sets this bit again after it is cleared, so changes made directly on the device
  // go unseen until then.
  if (m_dirty & kInverseViewBit) {
    invert_transform(D3DTS_VIEW, m_inverse_view);
    m_dirty &= ~kInverseViewBit;
  }
  return &m_inverse_view;
}

const Matrix4* CRenderContext::get_inverse_projection() {
  if (m_dirty & kInverseProjectionBit) {
    invert_transform(D3DTS_PROJECTION, m_inverse_projection);
    m_dirty &= ~kInverseProjectionBit;
  }
  return &m_inverse_projection;
}

const Matrix4* CRenderContext::get_world_view_projection(uint32_t index) {
  // Slots past the caches are recomputed at every call into one scratch matrix, which the next
  // such call overwrites.
  if (index >= kWorldSlots) {
    compute_world_view_projection(index, m_scratch_world_view_projection);
    return &m_scratch_world_view_projection;
  }
  if (m_dirty & world_view_projection_bit(index)) {
    compute_world_view_projection(index, m_world_view_projection[index]);
    m_dirty &= ~world_view_projection_bit(index);
  }
  return &m_world_view_projection[index];
}

const Matrix4* CRenderContext::get_world_view(uint32_t index) {
  // As above, with no bit to test: the scratch result is rebuilt from the device on each call.
  if (index >= kWorldSlots) {
    compute_world_view(index, m_scratch_world_view);
    return &m_scratch_world_view;
  }
  if (m_dirty & world_view_bit(index)) {
    compute_world_view(index, m_world_view[index]);
    m_dirty &= ~world_view_bit(index);
  }
  return &m_world_view[index];
}
