// Particles: one instance per particle, six vertices each, facing the camera (or stretched along
// their velocity). They never write alpha, which carries the light shadows left.

layout(std140, set = 0, binding = 0) uniform Globals { GlobalsData g; };
layout(set = 1, binding = 0) uniform texture2D particle_atlas;
layout(set = 2, binding = 0) uniform sampler particle_sampler;

#ifdef KORVALE_VERTEX
layout(location = 0) in vec4 in_position_size;
layout(location = 1) in vec4 in_axis_turn;
layout(location = 2) in vec4 in_colour_opacity;
layout(location = 3) in vec4 in_frame;  // origin and size of the frame's rectangle in the atlas
layout(location = 4) in vec4 in_seed;   // xy: where the dither pattern starts
layout(location = 0) out vec2 v_uv;
layout(location = 1) out float v_fog;
layout(location = 2) flat out vec4 v_colour;
layout(location = 3) flat out vec2 v_seed;

const vec2 corners[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, -1.0),
                                vec2(1.0, 1.0), vec2(-1.0, 1.0));

void vs_main() {
    const vec2 c = corners[gl_VertexIndex % 6];
    const vec3 position = in_position_size.xyz;
    const float half_size = in_position_size.w / 2.0;
    const vec3 d = normalize(g.cam_pos.xyz - position);
    const vec3 axis = in_axis_turn.xyz;
    const float len = length(axis);
    vec3 right;
    vec3 up;
    if (len > 0.0001) {
        const vec3 along = axis / len;
        vec3 across = cross(along, d);
        if (length(across) < 0.0001) across = cross(along, vec3(0.0, 1.0, 0.0));
        right = normalize(across) * half_size;
        up = along * (len / 2.0 + half_size);
    } else {
        vec3 r = cross(vec3(0.0, 1.0, 0.0), d);
        if (length(r) < 0.001) r = vec3(1.0, 0.0, 0.0);
        r = normalize(r);
        const vec3 u = cross(d, r);
        const float a = in_axis_turn.w;
        right = (r * cos(a) + u * sin(a)) * half_size;
        up = (u * cos(a) - r * sin(a)) * half_size;
    }
    const vec3 corner = position + right * c.x + up * c.y;
    v_uv = in_frame.xy + vec2(c.x / 2.0 + 0.5, 0.5 - c.y / 2.0) * in_frame.zw;
    v_fog = fog_ramp(distance(corner, g.cam_pos.xyz), g.fog.x, max(g.fog.y - g.fog.x, 1.0));
    v_colour = in_colour_opacity;
    v_seed = in_seed.xy;
    gl_Position = g.view_proj * vec4(corner, 1.0);
}
#endif

#ifdef KORVALE_FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 1) in float v_fog;
layout(location = 2) flat in vec4 v_colour;
layout(location = 3) flat in vec2 v_seed;
layout(location = 0) out vec4 out_color;

vec4 texel() {
    return texture(sampler2D(particle_atlas, particle_sampler), v_uv);
}

vec3 fogged(vec4 t) {
    return dither_colour(mix(t.rgb * v_colour.rgb, g.fog_color.rgb, v_fog), gl_FragCoord.xy, g.fog.z);
}

// Solid or not at all: two particles over each other leave different holes.
void fs_dithered() {
    const vec4 t = texel();
    if (t.a * v_colour.a <= dither_threshold(gl_FragCoord.xy + v_seed)) discard;
    out_color = vec4(fogged(t), 1.0);
}

void fs_alpha() {
    const vec4 t = texel();
    out_color = vec4(fogged(t), t.a * v_colour.a);
}

// Added to the frame; the fog swallows the light it adds.
void fs_additive() {
    const vec4 t = texel();
    const float a = t.a * v_colour.a * (1.0 - v_fog);
    out_color = vec4(t.rgb * v_colour.rgb * a, 1.0);
}
#endif
