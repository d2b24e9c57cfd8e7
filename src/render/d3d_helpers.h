// Small Direct3D helpers shared by the rendering core, the scene and the GUI,
// and the flat-colour debug drawing of lines and pick rays.
//
// Index
//   1. Colour conversions and material records
//   2. Result-code texts, safe_release, the blending capability test
//   3. Rectangles and points
//   4. Debug drawing
//
// Colour element orders: a four-float colour (ColourARGB) is blue, green,
// red, alpha; the four-byte form keeps that order, which is the memory order
// of a D3DCOLOR 0xAARRGGBB on a little-endian machine. Material records are
// red-first, so build_d3d_material swaps elements 0 and 2.
#pragma once

#include <cstdint>

#include "node/geometry/math_types.h"
#include "node/values/value_types.h"
#include "platform/d3d9/d3d9.h"

// ---------------------------------------------------------------------------
// 1. Colours and materials
// ---------------------------------------------------------------------------

// Element i = byte i * 0.003921569f (the float nearest 1/255). Returns out.
ColourARGB& colour_from_bytes(ColourARGB& out, const uint8_t bytes[4]);

// Byte i = min(element i * 255, 255) truncated toward zero; elements below
// 0 (and NaN) give 0 rather than wrapping. Returns out.
uint8_t* colour_to_bytes(uint8_t out[4], const ColourARGB& colour);

// Each colour goes to its member red-first (r = element 2, g = 1, b = 0,
// a = 3); the rest of the record is cleared first. Returns out.
D3DMATERIAL9& build_d3d_material(D3DMATERIAL9& out, const ColourARGB& diffuse, const ColourARGB& ambient,
                                 const ColourARGB& specular, const ColourARGB& emissive, float power);

// Diffuse as above, ambient and specular white, emissive opaque black,
// power 1. Returns out.
D3DMATERIAL9& build_d3d_material_diffuse(D3DMATERIAL9& out, const ColourARGB& diffuse);

// Specular lighting with every material source taken from the material
// record, z test and z write on, source-alpha blending, alpha test on,
// stencil off. Lighting itself, the pixel shader and culling are left to
// the caller.
void set_material_blend_states(IDirect3DDevice9* device);

// The colour with each element held to [low, high], in element order (the
// elements are visited 2, 1, 0, 3). A NaN element stays NaN: it is neither
// below low nor above high.
ColourARGB clamp_colour(const ColourARGB& colour, float low, float high);

// ---------------------------------------------------------------------------
// 2. Results, releasing, capabilities
// ---------------------------------------------------------------------------

// The text shown for a Direct3D result code ("" for S_OK, "Unknown Error"
// for a code without a text). The texts are constants.
const char* d3d_error_text(HRESULT result);

// Releases the object if there is one and nulls the pointer in every case.
// Returns Release's answer, or 0 when the pointer was null.
template <class T>
LONG safe_release(T*& object) {
  LONG count = 0;
  if (object) count = object->Release();
  object = nullptr;
  return count;
}

// True when the device's render target format supports blending after the
// pixel shader; true as well whenever the question cannot be asked (no
// Direct3D object, no render target).
bool supports_render_target_blending(IDirect3DDevice9* device);

// ---------------------------------------------------------------------------
// 3. Rectangles and points
// ---------------------------------------------------------------------------

struct Point2i {
  int32_t x, y;
};

// When a and b overlap (edges that only touch count), a becomes their
// intersection and the answer is true; otherwise a becomes {0, 0, 0, 0} and
// the answer is false.
bool intersect_rect(IntRect& a, const IntRect& b);

inline bool point2i_equal(const Point2i& a, const Point2i& b) { return a.x == b.x && a.y == b.y; }

// ---------------------------------------------------------------------------
// 4. Debug drawing
//
// Lines and rays drawn in one flat colour: the material's emissive term
// with lighting on, no textures, no pixel shader, alpha blending. The two
// vertex buffers belong to the device they were made on: a call with
// another device releases them and makes new ones, and
// release_debug_buffers (run by the render context's device-object
// release) drops them.
// ---------------------------------------------------------------------------

// Sets the material (emissive = colour; diffuse, ambient and specular black
// with the colour's alpha), no textures on stages 0 to 7, no pixel shader,
// and the render states the debug draws need. They stay set.
void set_debug_colour_states(IDirect3DDevice9* device, const ColourARGB& colour);

// One line from p0 to p1 with the device's current transforms.
void draw_debug_line(IDirect3DDevice9* device, const Point3& p0, const Point3& p1);

// The ray from its origin to origin + 10 * direction, as a line and its two
// end points.
void draw_debug_ray(IDirect3DDevice9* device, const Ray& ray);

// Releases the debug vertex buffers (they are made again on the next draw).
void release_debug_buffers();
