#include "app/shell_materials.h"

#include "render/material.h"
#include "render/materials/simple_lit_material.h"
#include "render/process_resources.h"

namespace {

// Members are built in declaration order and destroyed in reverse.
struct ShellMaterials {
  TProcessWide<CSimpleMaterial> simple;
  TProcessWide<CSimpleLitMaterial> picture;
  TProcessWide<CSimpleLitMaterial> lit;

  ShellMaterials() {
    // A hook's picture shows its texels as they are, as the pictures a
    // list hands out do: the material glows white (times the texture) and
    // takes nothing from lights. With the constructed black colours the
    // picture was black wherever no light reached it, and nearly black
    // where one did.
    StoredColour white{};
    white.b = white.g = white.r = white.a = 1.0f;
    picture->colour_holder(CSimpleLitMaterial::kEmissive)->set(0, white);
  }
};

ShellMaterials& shell_materials() {
  static ShellMaterials materials;
  return materials;
}
// Built before main; a static initialiser that asks first builds them then.
[[maybe_unused]] const ShellMaterials& g_shell_materials_at_start_up = shell_materials();

}  // namespace

CSimpleMaterial* shell_simple_material() { return shell_materials().simple.get(); }
CSimpleLitMaterial* shell_picture_material() { return shell_materials().picture.get(); }
CSimpleLitMaterial* shell_lit_material() { return shell_materials().lit.get(); }
