// The shell's process-wide materials. A static initialiser builds them
// before main, in this order, and they are destroyed at exit in reverse
// order:
//
//   shell_simple_material()   a CSimpleMaterial (colour (0, 0, 0, 1))
//   shell_picture_material()  a CSimpleLitMaterial: the picture hooks draw
//                             their textures through it (gallery)
//   shell_lit_material()      a second CSimpleLitMaterial, as constructed
//
// Each holds a reference of its own, so a borrower's AddRef / Release pair
// never frees it. Nothing of a device exists before the first draw: the
// lit materials load their class effect from the effect directory, which
// the shell sets once it knows the home directory, at their first prepare
// or begin. Their device objects go with the other process-wide ones
// (release_process_device_resources, which the skin's release walks)
// before a device goes, and the class effect with release_effect_classes;
// each comes back at the next begin on the next device. Destroying a lit
// one at exit releases the class effect too, when anything is left of it.
#pragma once

class CSimpleMaterial;
class CSimpleLitMaterial;

CSimpleMaterial* shell_simple_material();
CSimpleLitMaterial* shell_picture_material();
CSimpleLitMaterial* shell_lit_material();
