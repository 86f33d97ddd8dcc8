// The world's meshes, the interface's 3D models and the sky. Lighting, fog and the matcap lookup
// point are worked out per vertex; fragments only sample, cut, mix and dither.

layout(std140, set = 0, binding = 0) uniform Globals { GlobalsData g; };
layout(set = 1, binding = 0) uniform texture2D mesh_texture;  // one white pixel without a texture
layout(set = 1, binding = 1) uniform texture2D mesh_matcaps;  // four matcaps as 2 x 2 quarters
layout(set = 2, binding = 0) uniform sampler mesh_sampler;

// The sky's colour towards a unit direction.
vec3 sky_colour(vec3 dir) {
    const float s = max(dot(dir, g.sun_dir.xyz), 0.0);
    return mix(g.fog_color.rgb, g.sky_top.rgb, sqrt(clamp(dir.y, 0.0, 1.0))) +
           g.sun_color.rgb * (pow(s, 900.0) * 2.0 + pow(s, 10.0) * 0.18);
}

#if defined(KORVALE_ENTRY_vs_main) || defined(KORVALE_ENTRY_vs_ui) || defined(KORVALE_ENTRY_fs_main) || \
    defined(KORVALE_ENTRY_fs_ui)
#define KORVALE_MESH
#endif
#if defined(KORVALE_ENTRY_vs_ground) || defined(KORVALE_ENTRY_fs_ground)
#define KORVALE_GROUND
#endif

// The light a vertex with unit normal `n` and ambient occlusion `vertex_ao` takes.
vec3 vertex_light(vec3 n, float vertex_ao) {
    const float ndl = max(dot(n, g.sun_dir.xyz), 0.0);
    const float sky_amount = 0.5 + 0.5 * n.y;
    const float ao = mix(1.0, vertex_ao, g.fog.w);
    // Occlusion darkens the sky's light fully and the sun's by half.
    return g.ambient.rgb * mix(0.55, 1.0, sky_amount) * ao + g.sun_color.rgb * ndl * mix(1.0, ao, 0.5);
}

// What the fog leaves of a lit colour seen along `from_eye`, `fog` of the way into the haze.
vec3 hazed(vec3 lit, vec3 from_eye, float fog) {
    vec3 haze = g.fog_color.rgb;
    if (fog > 0.5) haze = mix(g.fog_color.rgb, sky_colour(normalize(from_eye)), 0.5 * smoothstep(0.5, 0.9, fog));
    return mix(lit, haze, fog);
}

#if defined(KORVALE_VERTEX) && defined(KORVALE_MESH)
layout(location = 0) in vec3 in_position;
layout(location = 1) in vec3 in_normal;
layout(location = 2) in vec3 in_color;
layout(location = 3) in vec2 in_uv;
layout(location = 4) in float in_ao;
layout(location = 9) in float in_shine;
layout(location = 10) in float in_matcap;
layout(location = 5) in vec4 in_model0;
layout(location = 6) in vec4 in_model1;
layout(location = 7) in vec4 in_model2;
layout(location = 8) in vec4 in_model3;
#ifdef KORVALE_ENTRY_vs_ui
layout(location = 11) in vec4 in_look;  // xy clip-space push, z grey share, w ring flag
layout(location = 12) in vec4 in_glow;
#endif
#endif

#ifdef KORVALE_MESH
#ifdef KORVALE_VERTEX
#define VARYING out
#else
#define VARYING in
#endif
layout(location = 0) VARYING vec3 v_colour;
layout(location = 1) VARYING vec2 v_uv;
layout(location = 2) VARYING vec3 v_from_eye;
layout(location = 3) VARYING float v_fog;
layout(location = 4) VARYING vec2 v_matcap;
layout(location = 5) VARYING float v_shine;
#if defined(KORVALE_ENTRY_vs_ui) || defined(KORVALE_ENTRY_fs_ui)
layout(location = 6) flat VARYING vec4 v_glow;
layout(location = 7) flat VARYING vec2 v_look;  // grey share, ring flag
#endif
#endif

#if defined(KORVALE_VERTEX) && defined(KORVALE_MESH)
// The shared vertex work: light, colour, fog and the matcap lookup point.
void placed() {
    const mat4 model = mat4(in_model0, in_model1, in_model2, in_model3);
    const vec4 world = model * vec4(in_position, 1.0);
    const vec3 n = normalize((model * vec4(in_normal, 0.0)).xyz);
    v_colour = in_color * vertex_light(n, in_ao);
    const vec3 from_eye = world.xyz - g.cam_pos.xyz;
    const float d = length(from_eye);
    v_from_eye = from_eye;
    v_fog = world_fog(d, g.fog);
    v_uv = in_uv;
    v_shine = in_shine;
    v_matcap = vec2(0.25, 0.25);
    if (in_shine > 0.0) {
        const vec3 ray = from_eye / max(d, 0.0001);
        vec3 right = cross(ray, vec3(0.0, 1.0, 0.0));
        if (dot(right, right) < 0.000001) right = vec3(1.0, 0.0, 0.0);
        right = normalize(right);
        const vec3 up = cross(right, ray);
        const vec2 seen = vec2(dot(n, right), dot(n, up));
        const float slot = round(clamp(in_matcap, 0.0, 3.0));
        const vec2 corner = vec2(mod(slot, 2.0), floor(slot / 2.0)) * 0.5;
        v_matcap = corner + vec2(0.25, 0.25) + seen * vec2(0.24, -0.24);
    }
    gl_Position = g.view_proj * world;
}

void vs_main() {
    placed();
}

#ifdef KORVALE_ENTRY_vs_ui
void vs_ui() {
    placed();
    if (in_look.w > 0.5) {
        // A ring of the glow behind the model: every ring at one depth, so each pixel takes the
        // innermost ring that reaches it.
        gl_Position.xy += in_look.xy * gl_Position.w;
        gl_Position.z = 0.9999 * gl_Position.w;
    }
    v_glow = in_glow;
    v_look = vec2(in_look.z, in_look.w);
}
#endif
#endif

#if defined(KORVALE_FRAGMENT) && defined(KORVALE_MESH)
layout(location = 0) out vec4 out_color;

vec3 shaded() {
    const vec4 texel = texture(sampler2D(mesh_texture, mesh_sampler), v_uv);
    if (texel.a < 0.5) discard;  // cut-outs are the only transparency
    vec3 lit = v_colour * texel.rgb;
    if (v_shine > 0.0) {
        lit = mix(lit, textureLod(sampler2D(mesh_matcaps, mesh_sampler), v_matcap, 0.0).rgb, min(v_shine, 1.0));
    }
    return hazed(lit, v_from_eye, v_fog);
}

void fs_main() {
    out_color = vec4(dither_colour(shaded(), gl_FragCoord.xy, g.fog.z), 1.0);
}

#ifdef KORVALE_ENTRY_fs_ui
void fs_ui() {
    if (v_look.y > 0.5) {
        out_color = v_glow;
        return;
    }
    const vec3 c = shaded();
    const float grey = dot(c, vec3(0.3, 0.59, 0.11)) * 0.5;
    out_color = vec4(dither_colour(mix(c, vec3(grey), v_look.x), gl_FragCoord.xy, g.fog.z), 1.0);
}
#endif
#endif

#ifdef KORVALE_GROUND
// The ground of a height grid: no texture and no shine, so only its light, its fog and the eye ray
// travel from the vertices, and no pixel is cut. Its vertices are where they lie in the world (a
// map batch has no model matrix), so no instance is read.
#ifdef KORVALE_VERTEX
layout(location = 0) in vec3 in_position;
layout(location = 1) in vec3 in_normal;
layout(location = 2) in vec3 in_color;
layout(location = 4) in float in_ao;
layout(location = 0) out vec3 v_colour;
layout(location = 1) out vec3 v_from_eye;
layout(location = 2) out float v_fog;
void vs_ground() {
    const vec4 world = vec4(in_position, 1.0);
    v_colour = in_color * vertex_light(normalize(in_normal), in_ao);
    v_from_eye = world.xyz - g.cam_pos.xyz;
    v_fog = world_fog(length(v_from_eye), g.fog);
    gl_Position = g.view_proj * world;
}
#else
layout(location = 0) in vec3 v_colour;
layout(location = 1) in vec3 v_from_eye;
layout(location = 2) in float v_fog;
layout(location = 0) out vec4 out_color;
void fs_ground() {
    out_color = vec4(dither_colour(hazed(v_colour, v_from_eye, v_fog), gl_FragCoord.xy, g.fog.z), 1.0);
}
#endif
#endif

#if defined(KORVALE_ENTRY_vs_sky) || defined(KORVALE_ENTRY_fs_sky)
#ifdef KORVALE_VERTEX
layout(location = 0) out vec2 v_ndc;
void vs_sky() {
    const int i = gl_VertexIndex;
    const vec2 uv = vec2(float((i << 1) & 2), float(i & 2));
    v_ndc = uv * 2.0 - 1.0;
    // On the far plane: drawn after the meshes, the sky is shaded only where none of them stands.
    gl_Position = vec4(v_ndc, 1.0, 1.0);
}
#else
layout(location = 0) in vec2 v_ndc;
layout(location = 0) out vec4 out_color;
void fs_sky() {
    const vec4 far_point = g.inv_view_proj * vec4(v_ndc, 1.0, 1.0);
    const vec3 dir = normalize(far_point.xyz / far_point.w - g.cam_pos.xyz);
    out_color = vec4(dither_colour(sky_colour(dir), gl_FragCoord.xy, g.fog.z), 1.0);
}
#endif
#endif
