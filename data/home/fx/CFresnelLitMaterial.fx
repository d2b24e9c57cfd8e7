// CFresnelLitMaterial: lit surfaces whose highlights grow towards grazing
// angles, like glass or lacquer.
//
// The Fresnel weight is mix(1, (1 - n.e)^5, m_fresnel); the highlights are
// scaled by it and by 1 + min(m_shininess, m_max_shininess), and the
// surface grows more opaque at grazing angles by the specular alpha.
//
// Everything arrives in the object space of world matrix 0: the camera
// position, the light positions and directions. Six techniques in pairs
// (textured, untextured), best first:
//   0, 1  per-pixel lighting: directional and point lights, specular
//   2, 3  per-vertex lighting: directional and point lights, specular
//   4, 5  per-vertex lighting: directional lights, diffuse only
// The material turns the device's fog off while it draws and the shaders
// fog with g_fog instead, per pixel by eye-space depth as table fog does,
// in the device's fog mode (g_fog.m_mode, 0 while the device's fog is off).
// Point lights fade as 1 / (falloff0 + falloff1 d + falloff2 d²), capped at
// 1, and end at their range.

struct Camera {
  float3 m_up_vector;
  float4x4 m_world_view_projection_matrix;
  float4x4 m_world_view_matrix;
  float4x4 m_view_projection_matrix;
  float4x4 m_world_matrix;
  float3 m_position;
  float3 m_direction;
};

struct Fog {
  float m_near;
  float m_far;
  float m_density;
  float4 m_colour;
  int m_mode;  // the device's fog mode: 1 exp, 2 exp2, 3 linear; 0 no fog
};

struct Material {
  float4 m_diffuse;
  float4 m_specular;
  float m_specular_power;
  float m_fresnel;
  float m_shininess;
  float m_max_shininess;
  texture2d m_specular_texture;
};

struct DirectionalLight {
  float4 m_diffuse;
  float4 m_specular;
  float3 m_direction;  // towards the light
};

struct PointLight {
  float4 m_diffuse;
  float4 m_specular;
  float3 m_position;
  float m_range;
  float m_falloff0;
  float m_falloff1;
  float m_falloff2;
};

// The diffuse texture comes first so that it takes sampler stage 0, where
// the material binds it.
parameter texture2d g_diffuse_texture;
parameter Camera g_camera;
parameter Fog g_fog;
parameter Material g_material;
parameter texture2d g_diffuse_environment_map;
parameter texture2d g_specular_environment_map;
parameter texturecube g_diffuse_cube_environment_map;
parameter texturecube g_specular_cube_environment_map;
parameter int g_directional_light_count;
parameter int g_point_light_count;
parameter DirectionalLight g_directional_lights[4];
parameter PointLight g_point_lights[8];
parameter float4 g_ambient_colour;

shader lighting common %{
vec3 safe_normalize(vec3 v) {
  float l = length(v);
  return l > 1e-8 ? v / l : vec3(0.0, 0.0, 1.0);
}

// The light arriving at object-space point p with normal n, seen along e
// (towards the eye): diffuse and specular sums.
void gather_lights(vec3 p, vec3 n, vec3 e, float power, out vec3 diffuse, out vec3 specular) {
  diffuse = vec3(0.0);
  specular = vec3(0.0);
  float exponent = max(power, 1e-4);
  for (int i = 0; i < 4; ++i) {
    if (i >= g_directional_light_count) break;
    vec3 l = safe_normalize(g_directional_lights[i].m_direction);
    float nl = max(dot(n, l), 0.0);
    diffuse += g_directional_lights[i].m_diffuse.rgb * nl;
#ifdef SPECULAR
    if (nl > 0.0)
      specular += g_directional_lights[i].m_specular.rgb * pow(max(dot(n, safe_normalize(l + e)), 1e-6), exponent);
#endif
  }
#ifdef POINT_LIGHTS
  for (int i = 0; i < 8; ++i) {
    if (i >= g_point_light_count) break;
    vec3 d = g_point_lights[i].m_position - p;
    float dist = length(d);
    if (dist > g_point_lights[i].m_range) continue;
    vec3 l = dist > 0.0 ? d / dist : n;
    float falloff = g_point_lights[i].m_falloff0 + g_point_lights[i].m_falloff1 * dist +
                    g_point_lights[i].m_falloff2 * dist * dist;
    float attenuation = falloff > 1.0 ? 1.0 / falloff : 1.0;
    float nl = max(dot(n, l), 0.0);
    diffuse += g_point_lights[i].m_diffuse.rgb * nl * attenuation;
#ifdef SPECULAR
    if (nl > 0.0)
      specular += g_point_lights[i].m_specular.rgb * attenuation *
                  pow(max(dot(n, safe_normalize(l + e)), 1e-6), exponent);
#endif
  }
#endif
}

// The share of fog at eye depth d, as the device's table fog gives it, per
// pixel: linear from m_near (none) to m_far (all), exp(-density d) or
// exp(-(density d)^2) by m_mode (3, 1, 2); none for any other mode, which
// is what the material sends while the device's fog is off.
float fog_amount(float depth) {
  float d = abs(depth);
  float clear;
  if (g_fog.m_mode == 3) {
    float span = g_fog.m_far - g_fog.m_near;
    // Start equal to end: fully fogged beyond, clear before.
    clear = span != 0.0 ? (g_fog.m_far - d) / span : (d < g_fog.m_far ? 1.0 : 0.0);
  } else if (g_fog.m_mode == 1) {
    clear = exp(-d * g_fog.m_density);
  } else if (g_fog.m_mode == 2) {
    float e = d * g_fog.m_density;
    clear = exp(-e * e);
  } else {
    return 0.0;
  }
  return 1.0 - clamp(clear, 0.0, 1.0);
}
%}

shader lit_vertex vertex %{
out vec3 v_position;
out vec3 v_normal;
out vec2 v_uv;
out vec3 v_diffuse;
out vec3 v_specular;
out float v_depth;  // eye-space depth, fogged per pixel

void main() {
  vec3 p = halvren_a_position.xyz;
  vec3 n = safe_normalize(halvren_a_normal);
  v_position = p;
  v_normal = n;
  v_uv = halvren_a_texcoord0.xy;
  v_depth = (vec4(p, 1.0) * g_camera.m_world_view_matrix).z;
  v_diffuse = vec3(0.0);
  v_specular = vec3(0.0);
#ifndef PER_PIXEL
  gather_lights(p, n, safe_normalize(g_camera.m_position - p), g_material.m_specular_power, v_diffuse, v_specular);
#endif
  gl_Position = vec4(p, 1.0) * g_camera.m_world_view_projection_matrix;
}
%}

shader lit_fragment fragment %{
in vec3 v_position;
in vec3 v_normal;
in vec2 v_uv;
in vec3 v_diffuse;
in vec3 v_specular;
in float v_depth;

void main() {
  vec3 n = safe_normalize(v_normal);
  vec3 e = safe_normalize(g_camera.m_position - v_position);
  vec3 diffuse = v_diffuse;
  vec3 specular = v_specular;
#ifdef PER_PIXEL
  gather_lights(v_position, n, e, g_material.m_specular_power, diffuse, specular);
#endif
  vec4 base = vec4(1.0);
#ifdef TEXTURED
  base = texture(g_diffuse_texture, v_uv);
#endif
  float facing = 1.0 - max(dot(n, e), 0.0);
  float fresnel = mix(1.0, facing * facing * facing * facing * facing, clamp(g_material.m_fresnel, 0.0, 1.0));
  float shine = 1.0 + clamp(g_material.m_shininess, 0.0, max(g_material.m_max_shininess, 0.0));
  vec3 lit = (g_ambient_colour.rgb + diffuse) * g_material.m_diffuse.rgb;
  // The cube maps read as black while no cube texture is set.
  vec3 environment = texture(g_diffuse_cube_environment_map, n).rgb * g_material.m_diffuse.rgb +
                     texture(g_specular_cube_environment_map, reflect(-e, n)).rgb * g_material.m_specular.rgb *
                         fresnel;
  vec3 colour = lit * base.rgb + specular * g_material.m_specular.rgb * fresnel * shine + environment;
  colour = mix(colour, g_fog.m_colour.rgb, fog_amount(v_depth));
  float alpha = g_material.m_diffuse.a * base.a;
  alpha = clamp(alpha + fresnel * g_material.m_specular.a * (1.0 - alpha), 0.0, 1.0);
  halvren_frag_color = vec4(colour, alpha);
}
%}

technique textured_per_pixel {
  pass p0 {
    include = lighting;
    vertex = lit_vertex;
    fragment = lit_fragment;
    define TEXTURED;
    define PER_PIXEL;
    define SPECULAR;
    define POINT_LIGHTS;
  }
}

technique untextured_per_pixel {
  pass p0 {
    include = lighting;
    vertex = lit_vertex;
    fragment = lit_fragment;
    define PER_PIXEL;
    define SPECULAR;
    define POINT_LIGHTS;
  }
}

technique textured_per_vertex {
  pass p0 {
    include = lighting;
    vertex = lit_vertex;
    fragment = lit_fragment;
    define TEXTURED;
    define SPECULAR;
    define POINT_LIGHTS;
  }
}

technique untextured_per_vertex {
  pass p0 {
    include = lighting;
    vertex = lit_vertex;
    fragment = lit_fragment;
    define SPECULAR;
    define POINT_LIGHTS;
  }
}

technique textured_simple {
  pass p0 {
    include = lighting;
    vertex = lit_vertex;
    fragment = lit_fragment;
    define TEXTURED;
  }
}

technique untextured_simple {
  pass p0 {
    include = lighting;
    vertex = lit_vertex;
    fragment = lit_fragment;
  }
}
