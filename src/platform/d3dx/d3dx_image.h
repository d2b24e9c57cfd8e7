// D3DX image information and surface loading from files in memory: BMP,
// JPEG, PNG, TGA, DDS (uncompressed and DXT1 to DXT5), PPM and HDR, decoded
// by platform/image/image_decoder.h. GIF and the other formats D3DX does not read
// are refused.
//
// Both calls are free of GL and thread-safe: the texture loader threads
// make them with system-memory surfaces.
#pragma once

#include "platform/d3d9/d3d9.h"
#include "platform/d3dx/d3dx_buffer.h"
#include "platform/gdi/gdi.h"

enum D3DXIMAGE_FILEFORMAT : DWORD {
  D3DXIFF_BMP = 0,
  D3DXIFF_JPG = 1,
  D3DXIFF_TGA = 2,
  D3DXIFF_PNG = 3,
  D3DXIFF_DDS = 4,
  D3DXIFF_PPM = 5,
  D3DXIFF_DIB = 6,
  D3DXIFF_HDR = 7,
  D3DXIFF_PFM = 8,
};

struct D3DXIMAGE_INFO {
  UINT Width;
  UINT Height;
  UINT Depth;
  UINT MipLevels;
  D3DFORMAT Format;
  D3DRESOURCETYPE ResourceType;
  D3DXIMAGE_FILEFORMAT ImageFileFormat;
};

// "Use the default" for sizes, levels and filters.
constexpr UINT D3DX_DEFAULT = 0xFFFFFFFFu;

// Filters: the low byte chooses the sampling, the higher bits add options.
constexpr DWORD D3DX_FILTER_NONE = 1;
constexpr DWORD D3DX_FILTER_POINT = 2;
constexpr DWORD D3DX_FILTER_LINEAR = 3;
constexpr DWORD D3DX_FILTER_TRIANGLE = 4;
constexpr DWORD D3DX_FILTER_BOX = 5;
constexpr DWORD D3DX_FILTER_MIRROR_U = 0x00010000;
constexpr DWORD D3DX_FILTER_MIRROR_V = 0x00020000;
constexpr DWORD D3DX_FILTER_MIRROR_W = 0x00040000;
constexpr DWORD D3DX_FILTER_MIRROR = 0x00070000;
constexpr DWORD D3DX_FILTER_DITHER = 0x00080000;
constexpr DWORD D3DX_FILTER_DITHER_DIFFUSION = 0x00100000;
constexpr DWORD D3DX_FILTER_SRGB_IN = 0x00200000;
constexpr DWORD D3DX_FILTER_SRGB_OUT = 0x00400000;
constexpr DWORD D3DX_FILTER_SRGB = 0x00600000;

// Reads the header only. D3DXERR_INVALIDDATA for a bad, truncated or
// refused file; D3DERR_INVALIDCALL for null arguments or a size of 0.
HRESULT D3DXGetImageInfoFromFileInMemory(LPCVOID data, UINT size, D3DXIMAGE_INFO* info);

// Decodes the file and writes the source rectangle (whole image when null)
// into the destination rectangle of a lockable surface (whole surface when
// null), scaled with the filter: D3DX_DEFAULT, TRIANGLE and BOX use a tent
// as wide as one destination pixel's footprint, LINEAR a bilinear tent,
// POINT the nearest pixel, NONE no scaling (the uncovered part becomes
// transparent black). A non-zero colour key (ARGB, alpha included) turns
// matching source pixels transparent black first. The destination formats
// are A8R8G8B8, X8R8G8B8, A8B8G8R8, X8B8G8R8, R5G6B5, X1R5G5B5, A1R5G5B5,
// A4R4G4B4, X4R4G4B4, A8, L8 and A8L8; others give D3DERR_INVALIDCALL, as do
// surfaces that cannot be locked and rectangles outside their image. The
// palette is not used (no palettised destination formats). src_info, when
// given, receives the file's information.
HRESULT D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9* dest_surface, const PALETTEENTRY* dest_palette,
                                        const RECT* dest_rect, LPCVOID src_data, UINT src_size,
                                        const RECT* src_rect, DWORD filter, D3DCOLOR colour_key,
                                        D3DXIMAGE_INFO* src_info);

// A cube texture from a cube-map DDS file (uncompressed or DXT1 to DXT5):
// all six face bits must be set and all six faces, each with its mip chain,
// lie inside the file (checked before anything is allocated); each face's
// top level is decoded, its chain skipped. Faces are resampled to `edge`
// (D3DX_DEFAULT or 0: the face size) with `filter`, lower levels from the
// top level with `mip_filter`, both as D3DXLoadSurfaceFromFileInMemory
// samples. levels D3DX_DEFAULT or 0: the whole chain. format D3DFMT_UNKNOWN
// or D3DX_DEFAULT: A8R8G8B8; else one of the formats that call writes. A
// non-zero colour key turns matching texels transparent black. Pools: as
// CreateCubeTexture; D3DPOOL_SYSTEMMEM works from any thread. A file that
// is not a cube map gives D3DXERR_INVALIDDATA. The palette is not used.
HRESULT D3DXCreateCubeTextureFromFileInMemoryEx(IDirect3DDevice9* device, LPCVOID src_data, UINT src_size,
                                                UINT edge, UINT levels, DWORD usage, D3DFORMAT format,
                                                D3DPOOL pool, DWORD filter, DWORD mip_filter,
                                                D3DCOLOR colour_key, D3DXIMAGE_INFO* src_info,
                                                PALETTEENTRY* palette, IDirect3DCubeTexture9** texture);
