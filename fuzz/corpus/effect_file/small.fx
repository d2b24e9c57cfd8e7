shader a common %{ float one() { return 1.0; } %}
shader v vertex %{ void main() { gl_Position = vec4(one()); } %}
shader f fragment %{ void main() { halvren_frag_color = vec4(1.0); } %}
technique t { pass p { include = a; vertex = v; fragment = f; state ZENABLE = TRUE; state FOGSTART = 1.5; define X = 2; } }
