// OpenGL declarations for the platform layer: the core profile with its
// prototypes, resolved by the GL vendor-neutral library the layer links.
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>
