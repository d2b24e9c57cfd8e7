// test effect
struct Camera {
  float3 m_position;
  float4x4 m_world_view_projection_matrix;
};
struct DirectionalLight { float4 m_diffuse; float4 m_specular; float3 m_direction; };
struct PointLight {
  float4 m_diffuse; float4 m_specular; float3 m_position;
  float m_range; float m_falloff0; float m_falloff1; float m_falloff2;
};
struct Material { float4 m_diffuse; texture2d m_normal_map; };
parameter Camera g_camera;
parameter DirectionalLight g_directional_lights[4];
parameter PointLight g_point_lights[8];
parameter int g_point_light_count = 3;
parameter float4 g_tint = {1, 0.5, 0.25, 1};
parameter Material g_material;
parameter texture2d g_diffuse_texture;
parameter texturecube g_environment;
shader vs vertex %{
void main() { gl_Position = vec4(halvren_a_position.xyz, 1.0) * g_camera.m_world_view_projection_matrix; }
%}
shader fs fragment %{
void main() { halvren_frag_color = g_tint; }
%}
technique first {
  pass p0 { vertex = vs; fragment = fs; define TEXTURED; state ZWRITEENABLE = FALSE; state ALPHAFUNC = GREATEREQUAL; }
  pass p1 { vertex = vs; fragment %{ void main() { halvren_frag_color = vec4(1.0); } %} state FOGSTART = 2.5; }
}
technique second { pass only { vertex = vs; fragment = fs; define LEVEL = 2; } }
