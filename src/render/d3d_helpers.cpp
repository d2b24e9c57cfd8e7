/*
 * Converts colours between the four-float form and bytes, fills Direct3D material records, sets
 * fixed render states, maps result codes to texts, intersects rectangles and draws debug lines and
 * rays. The colour functions reach the four floats through a pointer to the b member, so they rely
 * on ColourARGB holding b, g, r, a one after another with nothing between them. The debug draws
 * share one file-level pair of vertex buffers tied to a single device. The draws set no material
 * or lighting states themselves, so their look comes from set_debug_colour_states or whatever the
 * caller set before.
 */
#include "render/d3d_helpers.h"

#include <cmath>
#include <cstring>

// ---------------------------------------------------------------------------
// 1. Colours and materials
// ---------------------------------------------------------------------------

namespace {
// The float nearest 1/255 (bits 0x3B808081), kept as the multiplier so that
// byte 255 gives exactly 1.0f.
constexpr float kByteToUnit = 0.003921569f;

// Element view of a colour: index 0 is b, 1 g, 2 r, 3 a, the order the byte functions and
// clamp_colour walk.
float* elements(ColourARGB& colour) { return &colour.b; }
const float* elements(const ColourARGB& colour) { return &colour.b; }

// Reorders the blue-first colour into the red-first record Direct3D materials use, so element 2
// (r) lands first.
D3DCOLORVALUE red_first(const ColourARGB& colour) { return D3DCOLORVALUE{colour.r, colour.g, colour.b, colour.a}; }
}  // namespace

ColourARGB& colour_from_bytes(ColourARGB& out, const uint8_t bytes[4]) {
  float* e = elements(out);
  // Byte 255 gives 1.0f and byte 128 gives about 0.50196f; each element is scaled independently,
  // so the byte order carries straight through to b, g, r, a.
  for (int i = 0; i < 4; ++i) e[i] = static_cast<float>(bytes[i]) * kByteToUnit;
  return out;
}

uint8_t* colour_to_bytes(uint8_t out[4], const ColourARGB& colour) {
  const float* e = elements(colour);
  for (int i = 0; i < 4; ++i) {
    // Worked values: 0.5 gives 127.5 and truncates to byte 127; 1.2 gives 306 and is held at 255;
    // -0.1 gives -25.5 and becomes 0 through the branch below.
    float scaled = e[i] * 255.0f;
    // A negative or NaN element would wrap (or be undefined) as a byte:
    // below 0 counts as 0, as above 255 counts as 255.
    if (!(scaled > 0.0f)) {
      out[i] = 0;
    } else {
      // The comparison holds the value at 255 before the cast, since converting a float above 255
      // to uint8_t is undefined.
      out[i] = static_cast<uint8_t>(scaled < 255.0f ? scaled : 255.0f);
    }
  }
  return out;
}

D3DMATERIAL9& build_d3d_material(D3DMATERIAL9& out, const ColourARGB& diffuse, const ColourARGB& ambient,
                                 const ColourARGB& specular, const ColourARGB& emissive, float power) {
  // Clearing first leaves no stale bytes in members this function does not set, such as any
  // padding.
  std::memset(&out, 0, sizeof out);
  out.Diffuse = red_first(diffuse);
  out.Ambient = red_first(ambient);
  out.Specular = red_first(specular);
  out.Emissive = red_first(emissive);
  out.Power = power;
  return out;
}

// Unlike build_d3d_material this writes each member directly without clearing the record, so every
// member it sets is overwritten and nothing else is touched.
D3DMATERIAL9& build_d3d_material_diffuse(D3DMATERIAL9& out, const ColourARGB& diffuse) {
  out.Diffuse = red_first(diffuse);
  out.Ambient = D3DCOLORVALUE{1, 1, 1, 1};
  out.Specular = D3DCOLORVALUE{1, 1, 1, 1};
  out.Emissive = D3DCOLORVALUE{0, 0, 0, 1};
  out.Power = 1.0f;
  return out;
}

// The source-alpha pair blends as src * alpha + dest * (1 - alpha); lighting, the pixel shader and
// cull mode are not touched here.
void set_material_blend_states(IDirect3DDevice9* device) {
  device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
  device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
  device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
  device->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
  device->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
  device->SetRenderState(D3DRS_ZENABLE, TRUE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
}

ColourARGB clamp_colour(const ColourARGB& colour, float low, float high) {
  ColourARGB out = colour;
  float* elements = &out.b;
  // The indices name elements of the b, g, r, a view, so this visits r, g, b, then a. With low 0
  // and high 1, an element of 1.5 becomes 1 and -0.2 becomes 0.
  for (int i : {2, 1, 0, 3}) {
    if (elements[i] < low)
      elements[i] = low;
    else if (elements[i] > high)
      elements[i] = high;
  }
  return out;
}

// ---------------------------------------------------------------------------
// 2. Results, capabilities
// ---------------------------------------------------------------------------

const char* d3d_error_text(HRESULT result) {
  // The texts are shown to users as they stand, capitalisation included.
  switch (static_cast<uint32_t>(result)) {
    case 0x00000000u: return "";
    case 0x0876086Fu: return "No Automatic generation";
    case 0x80004005u: return "Operation failed";
    case 0x8007000Eu: return "Out of memory";
    case 0x80070057u: return "Invalid argument";
    case 0x8876017Cu: return "out of video memory";
    case 0x88760818u: return "Wrong texture format";
    case 0x88760819u: return "Unsupported colour operation";
    case 0x8876081Au: return "unsupported colour argument";
    case 0x8876081Bu: return "unsupported alpha operation";
    case 0x8876081Cu: return "Unsupported alpha argument";
    case 0x8876081Du: return "Too many operations";
    case 0x8876081Eu: return "Conflicting texture filter";
    case 0x8876081Fu: return "unsupported factor value";
    case 0x88760821u: return "Conflicting render state";
    case 0x88760822u: return "Unsupported texture filter";
    case 0x88760826u: return "Conflicting texture palette";
    case 0x88760827u: return "Driver internal error";
    case 0x88760866u: return "not found";
    case 0x88760867u: return "More data";
    case 0x88760868u: return "Device lost";
    case 0x88760869u: return "Device not reset";
    case 0x8876086Au: return "not available";
    case 0x8876086Bu: return "Invalid device";
    case 0x8876086Cu: return "Invalid call";
    default: return "Unknown Error";
  }
}

bool supports_render_target_blending(IDirect3DDevice9* device) {
  // No device means the question cannot be asked, and the answer then defaults to true, as it does
  // when the Direct3D object is missing.
  if (!device) return true;
  IDirect3D9* d3d = nullptr;
  if (FAILED(device->GetDirect3D(&d3d)) || !d3d) return true;
  D3DCAPS9 caps{};
  // The adapter ordinal, device type and display mode format from these calls are the adapter-side
  // arguments the format check needs.
  device->GetDeviceCaps(&caps);
  D3DDISPLAYMODE mode{};
  device->GetDisplayMode(0, &mode);
  bool supported = true;
  IDirect3DSurface9* target = nullptr;
  if (SUCCEEDED(device->GetRenderTarget(0, &target)) && target) {
    D3DSURFACE_DESC desc{};
    target->GetDesc(&desc);
    // The check asks whether the render target's surface format can both be a render target and be
    // blended after the pixel shader on this adapter and display mode.
    HRESULT check = d3d->CheckDeviceFormat(caps.AdapterOrdinal, caps.DeviceType, mode.Format,
                                           D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING | D3DUSAGE_RENDERTARGET,
                                           D3DRTYPE_SURFACE, desc.Format);
    supported = SUCCEEDED(check);
  }
  // Both references go on every path: the font asks this whenever it
  // prepares its text states, so a leak here would grow without end.
  safe_release(target);
  safe_release(d3d);
  return supported;
}

// ---------------------------------------------------------------------------
// 3. Rectangles
// ---------------------------------------------------------------------------

bool intersect_rect(IntRect& a, const IntRect& b) {
  // Edges that only touch count as overlap: a {0, 0, 10, 10} with b {10, 0, 20, 10} passes and
  // becomes {10, 0, 10, 10}, a zero-width rectangle, with the answer true.
  if (b.right >= a.left && b.left <= a.right && b.bottom >= a.top && b.top <= a.bottom) {
    // The intersection keeps the larger left and top and the smaller right and bottom: a {0, 0,
    // 10, 10} with b {5, 5, 20, 20} becomes {5, 5, 10, 10}.
    a = IntRect{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
                a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
    return true;
  }
  a = IntRect{0, 0, 0, 0};
  return false;
}

// ---------------------------------------------------------------------------
// 4. Debug drawing
// ---------------------------------------------------------------------------

namespace {
constexpr UINT kPositionStride = 12;  // x, y, z floats (FVF 0x002)

// The two debug buffers and the device they were made on. Holding a buffer
// keeps its device object allocated, so no later device can take the same
// address while the pointer is remembered here.
struct DebugBuffers {
  IDirect3DDevice9* device = nullptr;
  IDirect3DVertexBuffer9* line = nullptr;
  IDirect3DVertexBuffer9* ray = nullptr;
};
DebugBuffers g_debug_buffers;

// The buffer for this device, made on first use (and again after the
// device changed); null when it cannot be made.
IDirect3DVertexBuffer9* debug_buffer(IDirect3DDevice9* device, IDirect3DVertexBuffer9* DebugBuffers::*which,
                                     UINT length) {
  // A different device releases both buffers before taking the new device, so a buffer made on one
  // device is never bound to another.
  if (g_debug_buffers.device != device) {
    release_debug_buffers();
    g_debug_buffers.device = device;
  }
  // which is a pointer to member, letting one routine serve either the line or the ray buffer in
  // the shared record.
  IDirect3DVertexBuffer9*& buffer = g_debug_buffers.*which;
  // The default pool ties the buffer to the device's lifetime, which is why release_debug_buffers
  // must run when device objects are released.
  if (!buffer && FAILED(device->CreateVertexBuffer(length, 0, D3DFVF_XYZ, D3DPOOL_DEFAULT, &buffer, nullptr)))
    buffer = nullptr;
  return buffer;
}

// Writes the two points into bytes 0-23 of the buffer and binds it.
void write_segment(IDirect3DDevice9* device, IDirect3DVertexBuffer9* buffer, const Point3& p0, const Point3& p1) {
  void* data = nullptr;
  // Only the first 24 bytes are written; if the lock fails, the buffer still gets bound below and
  // the draw uses whatever the buffer held before.
  if (SUCCEEDED(buffer->Lock(0, 2 * kPositionStride, &data, 0)) && data) {
    float* v = static_cast<float*>(data);
    const float points[6] = {p0.x, p0.y, p0.z, p1.x, p1.y, p1.z};
    std::memcpy(v, points, sizeof points);
    buffer->Unlock();
  }
  // The stride of 12 bytes matches one XYZ position, so vertices 0 and 1 are the two points just
  // written.
  device->SetStreamSource(0, buffer, 0, kPositionStride);
  device->SetFVF(D3DFVF_XYZ);
}
}  // namespace

void release_debug_buffers() {
  safe_release(g_debug_buffers.line);
  safe_release(g_debug_buffers.ray);
  // Clearing the device too makes the next draw on any device go through the device-change path
  // and make fresh buffers.
  g_debug_buffers.device = nullptr;
}

void set_debug_colour_states(IDirect3DDevice9* device, const ColourARGB& colour) {
  if (!device) return;
  // Diffuse, ambient and specular black contribute nothing under lighting, leaving the emissive
  // term as the flat colour; each keeps the colour's alpha so blending still sees it.
  const ColourARGB dark{0, 0, 0, colour.a};
  D3DMATERIAL9 material;
  build_d3d_material(material, dark, dark, dark, colour, 0.0f);
  device->SetMaterial(&material);
  // Texture stages 0 to 7 are cleared so no texture left from earlier drawing tints the debug
  // lines.
  for (DWORD stage = 0; stage < 8; ++stage) device->SetTexture(stage, nullptr);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
  device->SetPixelShader(nullptr);
  // Culling is turned off so a line is never dropped by its winding.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  set_material_blend_states(device);
}

void draw_debug_line(IDirect3DDevice9* device, const Point3& p0, const Point3& p1) {
  if (!device) return;
  // Two positions of 12 bytes each, 24 bytes, is the whole line buffer.
  IDirect3DVertexBuffer9* buffer = debug_buffer(device, &DebugBuffers::line, 2 * kPositionStride);
  if (!buffer) return;
  write_segment(device, buffer, p0, p1);
  device->DrawPrimitive(D3DPT_LINELIST, 0, 1);
}

void draw_debug_ray(IDirect3DDevice9* device, const Ray& ray) {
  if (!device) return;
  // The ray buffer is made 48 bytes, though write_segment fills only its first 24 and the draws
  // below read only vertices 0 and 1.
  IDirect3DVertexBuffer9* buffer = debug_buffer(device, &DebugBuffers::ray, 4 * kPositionStride);
  if (!buffer) return;
  // With origin (1, 2, 3) and direction (0, 0, 1), the end is (1, 2, 13); the direction is not
  // normalised here, so its length scales the drawn ray.
  const Point3 end{ray.origin.x + 10.0f * ray.direction.x, ray.origin.y + 10.0f * ray.direction.y,
                   ray.origin.z + 10.0f * ray.direction.z};
  write_segment(device, buffer, ray.origin, end);
  device->DrawPrimitive(D3DPT_LINELIST, 0, 1);
  // The same two vertices are drawn a second time as points, marking both ends of the ray.
  device->DrawPrimitive(D3DPT_POINTLIST, 0, 2);
}
