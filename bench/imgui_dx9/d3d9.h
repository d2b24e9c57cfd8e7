// The peer's DirectX 9 back end includes <d3d9.h>; this one is the layer's,
// plus the pointer typedefs the back end spells its members with.
#pragma once

#include "platform/d3d9/d3d9.h"

typedef IDirect3DDevice9* LPDIRECT3DDEVICE9;
typedef IDirect3DVertexBuffer9* LPDIRECT3DVERTEXBUFFER9;
typedef IDirect3DIndexBuffer9* LPDIRECT3DINDEXBUFFER9;
typedef IDirect3DTexture9* LPDIRECT3DTEXTURE9;
