// The shell's process-wide materials. A static initialiser builds them
// before main, in this order, and they are destroyed at exit in reverse
// order:
//
//   shell_simple_material()   a CSimpleMaterial (colour (0, 0, 0, 1))
//   shell_picture_material()  a CSimpleLitMaterial: the picture hooks draw
//                             their textures through it (gallery)
//   shell_lit_material()      a second CSimpleLitMaterial, as constructed
//
// Nothing in the program draws with the plain one or the second lit one
// yet. They complete the shell's set of materials that belong to no
// document (a plain one and two lit ones, built before main), so shell
// code that needs such a material borrows one rather than making its own,
// and they live by the same rules as the picture material, which
// tests/app/shell_materials_test.cpp holds all three to.
//
// Each holds a reference of its own, so a borrower's AddRef / Release pair
// never frees it. Nothing of a device exists before the first draw: the
// lit materials load their class effect from the effect directory, which
// the shell sets once it knows the home directory, at their first prepare
// or begin. The shell's teardown releases their device objects with the
// other process-wide ones (release_process_device_resources) and then the
// class effect (release_effect_classes), before the device goes; each
// comes back at the next begin on the next device. Their destruction at
// exit touches no device object.
#pragma once

class CSimpleMaterial;
class CSimpleLitMaterial;

CSimpleMaterial* shell_simple_material();
CSimpleLitMaterial* shell_picture_material();
CSimpleLitMaterial* shell_lit_material();
