// Scales the low-resolution frame up to the window.

layout(set = 0, binding = 0) uniform texture2D low_color;
layout(set = 0, binding = 1) uniform sampler upscale;

#ifdef KORVALE_VERTEX
layout(location = 0) out vec2 v_uv;
void vs_main() {
    const int i = gl_VertexIndex;
    const vec2 uv = vec2(float((i << 1) & 2), float(i & 2));
    v_uv = vec2(uv.x, 1.0 - uv.y);
    gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
#endif

#ifdef KORVALE_FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
void fs_main() {
    out_color = texture(sampler2D(low_color, upscale), v_uv);
}
#endif
