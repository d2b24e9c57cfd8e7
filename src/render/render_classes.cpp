#include "render/render_classes.h"

#include "node/registry/class_registry.h"
#include "node/guid.h"
#include "node/registry/registered_classes.h"
#include "render/font.h"
#include "render/light_set.h"
#include "render/materials/combination_material.h"
#include "render/materials/fixed_function_materials.h"
#include "render/materials/fresnel_lit_material.h"
#include "render/materials/normal_map_material.h"
#include "render/materials/simple_lit_material.h"
#include "render/materials/simple_materials.h"
#include "render/modifiers/texture_noise.h"
#include "render/textures/texture.h"
#include "render/textures/gradient_texture.h"
#include "render/textures/indexed_texture.h"
#include "render/textures/palette.h"
#include "render/textures/perlin_texture.h"

bool register_render_classes() {
  // Material outputs may feed material inputs only. (The node table lists
  // the same row; the first registration of a key stands.)
  register_interface_type(
      InterfaceTypeRecord{interface_key::IMaterialPortType, interface_key::IMaterial, "tessaline::IMaterial", ""});
  // Light-set outputs feed the lit materials' "lights" inputs, and only
  // they do.
  register_interface_type(InterfaceTypeRecord{light_set::kLightSetPortType, light_set::kLightSetPortType,
                                              "ILightSet", ""});
  // Font outputs feed IFont-typed inputs (the styles' "font") and only
  // they do.
  register_interface_type(
      InterfaceTypeRecord{interface_key::IFontListener, interface_key::IFont, "IFont", ""});
  return set_class_creators({
      // CSimpleMaterial (5001) has no row: the shell builds its one instance
      // directly. Creatable rendering classes add their creators here.
      {CTexture::kClassKey, &create_texture},
      {CPalette::kClassKey, &create_palette},
      {CIndexedTexture::kClassKey, &create_indexed_texture},
      {CGradientTexture::kClassKey, &create_gradient_texture},
      {CCircularGradientTexture::kClassKey, &create_circular_gradient_texture},
      {CPerlinTexture::kClassKey, &create_perlin_texture},
      // The texture noise modifier reads textures, so it registers here.
      {140, &create_node_of<CTextureNoise>},
      {CSimpleLitMaterial::kClassKey, &create_simple_lit_material},
      {CFlatMaterial::kClassKey, &create_flat_material},
      {CNormalMapMaterial::kClassKey, &create_normal_map_material},
      {CFresnelLitMaterial::kClassKey, &create_fresnel_lit_material},
      {CToonMaterial::kClassKey, &create_toon_material},
      {CWireFrameMaterial::kClassKey, &create_wire_frame_material},
      {CLayeredMaterial::kClassKey, &create_layered_material},
      {CSimpleTextureMaterial::kClassKey, &create_simple_texture_material},
      {CCombinationMaterial::kClassKey, &create_combination_material},
      {CFont::kClassKey, &create_font},
  });
}
