// deferred_char_resolve_background: the resolve of the pixels that no
// mesh reaches but lights may (outside every mesh's rectangle the albedo
// holds what it was cleared to, 0): what deferred_char_resolve gives them,
// the background (the immediate target) darkened by the light target's
// alpha through the resolve point's luminance curve and shadow colours,
// masked by the iris, without the mesh path's reads (a software GL runs
// every branch of a program for every pixel).
#version 330 core
layout(std140) uniform PSConstants {
  vec4 EnvShadow_MinLuminance_InvDeltaLuminance_Power;
  vec4 Shadow_Black_AoStrength;
  vec4 Shadow_White_LightType;
  vec4 Iris_Center_Size;
} psc;
uniform sampler2D ps_Texture3;  // light
uniform sampler2D ps_Texture6;  // the background
in vec2 ps_TexCoord;
out vec4 fragColour;
float Luminance(vec3 c) {
  return dot(c, vec3(0.299, 0.587, 0.114));
}
// The iris: the picture shows inside a circle of 480 / s pixels (of the
// 640 x 480 frame) around the iris centre, black outside; fully open, s is
// about 0.00001 and the circle covers everything.
float Iris(vec2 uv) {
  vec4 iris = psc.Iris_Center_Size;
  return length((uv - iris.xy) * iris.zw) <= 1.0 ? 1.0 : 0.0;
}
// The background under an occlusion amount (0 none, 1 full): how much of it
// shows depends on the background's luminance between the resolve point's
// minimum and maximum, raised to its power (shadows show less on dark
// ground); the background is then tinted from shadow white to shadow black.
vec3 Environment(vec3 background, float occlusion) {
  vec4 env = psc.EnvShadow_MinLuminance_InvDeltaLuminance_Power;
  float b = clamp((Luminance(background) - env.x) * env.y, 0.0, 1.0);
  float k = b <= 0.0 ? (env.z > 0.0 ? 0.0 : 1.0) : clamp(pow(b, env.z), 0.0, 1.0);
  float amount = clamp(occlusion, 0.0, 1.0) * k;
  return background * mix(psc.Shadow_White_LightType.rgb, psc.Shadow_Black_AoStrength.rgb, amount);
}
void main() {
  vec4 light = texelFetch(ps_Texture3, ivec2(gl_FragCoord.xy), 0);
  float occlusion = light.a * 2.0 * psc.Shadow_Black_AoStrength.w;
  vec3 colour = Environment(texelFetch(ps_Texture6, ivec2(gl_FragCoord.xy), 0).rgb, occlusion);
  fragColour = vec4(colour * Iris(ps_TexCoord), 1.0);
}
