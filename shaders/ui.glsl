// Interface quads: positions already in clip space, colour = texel x vertex colour. With the dither
// flag a quad is drawn solid or not at all, pixel by pixel, by the ordered dither.

layout(set = 0, binding = 0) uniform texture2D ui_texture;
layout(set = 1, binding = 0) uniform sampler ui_sampler;

#ifdef KORVALE_VERTEX
layout(location = 0) in vec2 in_position;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_colour;
layout(location = 3) in float in_dither;
layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec4 v_colour;
layout(location = 2) flat out float v_dither;
void vs_main() {
    v_uv = in_uv;
    v_colour = in_colour;
    v_dither = in_dither;
    gl_Position = vec4(in_position, 0.0, 1.0);
}
#endif

#ifdef KORVALE_FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec4 v_colour;
layout(location = 2) flat in float v_dither;
layout(location = 0) out vec4 out_color;

vec4 quad_colour() {
    vec4 c = texture(sampler2D(ui_texture, ui_sampler), v_uv) * v_colour;
    if (v_dither > 0.5) {
        if (c.a <= dither_threshold(gl_FragCoord.xy)) discard;
        c.a = 1.0;
    }
    return c;
}

void fs_main() {
    out_color = quad_colour();
}

// For an sRGB window surface: the surface encodes again what this raises, so colours look as they
// do in the low-resolution frame.
void fs_srgb() {
    const vec4 c = quad_colour();
    out_color = vec4(pow(c.rgb, vec3(2.2)), c.a);
}
#endif
