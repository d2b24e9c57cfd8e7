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

void register_render_classes() {
  // Material outputs may feed material inputs only. (The node table lists
  // the same row; the first registration of a key stands.)
  register_interface_type(
      InterfaceTypeRecord{interface_key::IMaterialPortType, interface_key::IMaterial, "tessaline::IMaterial", ""});
  // CSimpleMaterial (5001) has no row: the shell builds its one instance
  // directly. Creatable rendering classes add their set_class_creator here.
  set_class_creator(CTexture::kClassKey, &create_texture);
  set_class_creator(CPalette::kClassKey, &create_palette);
  set_class_creator(CIndexedTexture::kClassKey, &create_indexed_texture);
  set_class_creator(CGradientTexture::kClassKey, &create_gradient_texture);
  set_class_creator(CCircularGradientTexture::kClassKey, &create_circular_gradient_texture);
  set_class_creator(CPerlinTexture::kClassKey, &create_perlin_texture);
  // The texture noise modifier reads textures, so it registers here.
  set_class_creator(140, &create_node_of<CTextureNoise>);
  // Light-set outputs feed the lit materials' "lights" inputs, and only
  // they do.
  register_interface_type(InterfaceTypeRecord{light_set::kLightSetPortType, light_set::kLightSetPortType,
                                              "ILightSet", ""});
  set_class_creator(CSimpleLitMaterial::kClassKey, &create_simple_lit_material);
  set_class_creator(CFlatMaterial::kClassKey, &create_flat_material);
  set_class_creator(CNormalMapMaterial::kClassKey, &create_normal_map_material);
  set_class_creator(CFresnelLitMaterial::kClassKey, &create_fresnel_lit_material);
  set_class_creator(CToonMaterial::kClassKey, &create_toon_material);
  set_class_creator(CWireFrameMaterial::kClassKey, &create_wire_frame_material);
  set_class_creator(CLayeredMaterial::kClassKey, &create_layered_material);
  set_class_creator(CSimpleTextureMaterial::kClassKey, &create_simple_texture_material);
  set_class_creator(CCombinationMaterial::kClassKey, &create_combination_material);
  // Font outputs feed IFont-typed inputs (the styles' "font") and only
  // they do.
  register_interface_type(
      InterfaceTypeRecord{interface_key::IFontListener, interface_key::IFont, "IFont", ""});
  set_class_creator(CFont::kClassKey, &create_font);
}
