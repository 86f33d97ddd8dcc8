// Shadows. Every darkening writes the light it leaves, 1 - its dithered amount, into the alpha of
// the low-resolution frame, where the least-light blend keeps the smallest value; "shadow_apply"
// then multiplies the colour by that alpha and sets it back to 1.

layout(std140, set = 0, binding = 0) uniform Globals { GlobalsData g; };

// Full-screen triangle corners for the apply pass.
const vec2 full_screen[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));

#if defined(KORVALE_ENTRY_vs_decal) || defined(KORVALE_ENTRY_fs_decal)
layout(set = 1, binding = 0) uniform texture2D silhouette_mask;
layout(set = 2, binding = 0) uniform sampler mask_sampler;
#ifdef KORVALE_VERTEX
layout(location = 0) in vec3 in_position;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_params;  // darkness, blob softness, 0 blob / 1 silhouette, blur (uv)
layout(location = 0) out vec2 v_uv;
layout(location = 1) flat out vec4 v_params;
layout(location = 2) out float v_fade;  // the fog share at the vertex
void vs_decal() {
    v_uv = in_uv;
    v_params = in_params;
    v_fade = fog_share(distance(in_position, g.cam_pos.xyz), g.fog.x, g.fog.y - g.fog.x);
    gl_Position = g.view_proj * vec4(in_position, 1.0);
}
#else
layout(location = 0) in vec2 v_uv;
layout(location = 1) flat in vec4 v_params;
layout(location = 2) in float v_fade;
layout(location = 0) out vec4 out_color;

// The mask's red at level 0; nothing outside the unit square.
float mask_at(vec2 uv) {
    if (uv.x < 0.0 || uv.y < 0.0 || uv.x > 1.0 || uv.y > 1.0) return 0.0;
    return textureLod(sampler2D(silhouette_mask, mask_sampler), uv, 0.0).r;
}

void fs_decal() {
    float amount;
    if (v_params.z < 0.5) {
        const float softness = max(v_params.y, 0.001);
        amount = 1.0 - smoothstep(1.0 - softness, 1.0, length(v_uv * 2.0 - 1.0));
    } else {
        const float b = v_params.w;
        amount = (2.0 * mask_at(v_uv) + mask_at(v_uv + vec2(b, 0.0)) + mask_at(v_uv - vec2(b, 0.0)) +
                  mask_at(v_uv + vec2(0.0, b)) + mask_at(v_uv - vec2(0.0, b))) / 6.0;
    }
    // Shadows fade out with the fog.
    out_color = vec4(1.0, 1.0, 1.0, 1.0 - dither_amount(amount * v_params.x * (1.0 - smooth_share(v_fade)), gl_FragCoord.xy, g.fog.z));
}
#endif
#endif

#if defined(KORVALE_ENTRY_vs_volume) || defined(KORVALE_ENTRY_fs_volume)
#ifdef KORVALE_VERTEX
layout(location = 0) in vec3 in_position;
void vs_volume() {
    gl_Position = g.view_proj * vec4(in_position, 1.0);
}
#else
layout(location = 0) out vec4 out_color;
// The pipeline writes no channel: only the stencil counts.
void fs_volume() {
    out_color = vec4(0.0);
}
#endif
#endif

#if defined(KORVALE_ENTRY_vs_darken) || defined(KORVALE_ENTRY_fs_darken)
#ifdef KORVALE_VERTEX
layout(location = 0) in vec2 in_position;  // clip space
layout(location = 1) in float in_darkness;
layout(location = 0) out float v_darkness;
void vs_darken() {
    v_darkness = in_darkness;
    gl_Position = vec4(in_position, 0.0, 1.0);
}
#else
layout(location = 0) in float v_darkness;
layout(location = 0) out vec4 out_color;
void fs_darken() {
    out_color = vec4(1.0, 1.0, 1.0, 1.0 - dither_amount(v_darkness, gl_FragCoord.xy, g.fog.z));
}
#endif
#endif

#if defined(KORVALE_ENTRY_vs_apply) || defined(KORVALE_ENTRY_fs_apply)
#ifdef KORVALE_VERTEX
void vs_apply() {
    gl_Position = vec4(full_screen[gl_VertexIndex], 0.0, 1.0);
}
#else
layout(location = 0) out vec4 out_color;
// The blend multiplies the colour by the destination's alpha; the alpha returns to 1.
void fs_apply() {
    out_color = vec4(0.0, 0.0, 0.0, 1.0);
}
#endif
#endif
