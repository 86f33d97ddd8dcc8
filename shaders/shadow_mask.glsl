// Silhouette masks: the object seen from the light, white where it is and black elsewhere.

#ifdef KORVALE_VERTEX
layout(std140, set = 0, binding = 0) uniform LightSlot { mat4 light; };  // one model slot
layout(location = 0) in vec3 in_position;
layout(location = 5) in vec4 in_model0;
layout(location = 6) in vec4 in_model1;
layout(location = 7) in vec4 in_model2;
layout(location = 8) in vec4 in_model3;
void vs_mask() {
    const mat4 model = mat4(in_model0, in_model1, in_model2, in_model3);
    gl_Position = light * model * vec4(in_position, 1.0);
}
#endif

#ifdef KORVALE_FRAGMENT
layout(location = 0) out vec4 out_color;
void fs_mask() {
    out_color = vec4(1.0);
}
#endif
