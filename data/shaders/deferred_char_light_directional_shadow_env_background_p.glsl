// deferred_char_light_directional_shadow_env_background: the environment
// shadow of deferred_char_light_directional_shadow_env alone, drawn where no
// mesh is (outside every mesh's rectangle): where the background's point
// (from the virtual depth, looked up 4 cm above as that program does) lies
// in the light and in its shadow, the shadow's amount is added to the light
// target's alpha, exactly as that program adds it there. Without the mesh
// path's reads and its light colour it costs a software GL, which runs
// every branch of a program for every pixel, about a quarter less.
// Textures as deferred_char_light_directional_shadow_env's.
#version 330 core
layout(std140, row_major) uniform PSConstants {
  mat4 WorldToLocal;
  vec4 Light_InnerColor_InnerRadius;
  vec4 Light_OuterColor_FalloffPower;
  vec4 Light_Position_InvDelta;
  vec4 Light_VerticalInnerRadius_VerticalFalloffPower_VerticalInvDelta_User;
  vec4 Light_ShadingBias_ShadingInvDelta;
  mat4 WorldToShadowMap;
  vec4 Shadow_Bias_Softness_Quality;
  mat4 CameraToWorld;
  vec4 ViewDistance;
} psc;
uniform sampler2D ps_Texture4;  // virtual depth
uniform sampler2D ps_Texture5;  // shadow map
in vec4 ps_Clip;
out vec4 fragColour;
// clamp(pow(clamp((v - r) x inverse), power)), with pow(0, p) taken as 0
// for p > 0 and 1 otherwise.
float Ramp(float v, float r, float inverse, float power) {
  float b = clamp((v - r) * inverse, 0.0, 1.0);
  if (b <= 0.0) return power > 0.0 ? 0.0 : 1.0;
  return clamp(pow(b, power), 0.0, 1.0);
}
// The world point seen at a pixel (ndc) at camera depth y.
vec3 WorldAt(vec2 ndc, float y) {
  float focal = max(psc.ViewDistance.x, 1e-6);
  vec3 c = vec3(ndc.x * 320.0 / focal * y, y, ndc.y * 240.0 / focal * y);
  return (vec4(c, 1.0) * psc.CameraToWorld).xyz;
}
vec3 Local(vec3 world) {
  return (vec4(world, 1.0) * psc.WorldToLocal).xyz;
}
bool InBox(vec3 l) {
  return all(lessThanEqual(abs(l), vec3(1.0)));
}
float VerticalFalloff(float z) {
  vec4 v = psc.Light_VerticalInnerRadius_VerticalFalloffPower_VerticalInvDelta_User;
  return Ramp(clamp((1.0 - z) * 0.5, 0.0, 1.0), v.x, v.z, v.y);
}
// How much of a directional light reaches a point of its box (local l), as
// deferred_char_light_directional_shadow_env's LightAt gives it: 0 outside.
void Attenuation(vec3 l, out float atten) {
  atten = 0.0;
  if (!InBox(l)) return;
  vec4 inner = psc.Light_InnerColor_InnerRadius;
  vec4 outer = psc.Light_OuterColor_FalloffPower;
  bool circular = psc.Light_VerticalInnerRadius_VerticalFalloffPower_VerticalInvDelta_User.w > 0.5;
  float r = circular ? length(l.xy) : max(abs(l.x), abs(l.y));
  float fr = Ramp(r, inner.w, psc.Light_Position_InvDelta.w, outer.w);
  atten = (1.0 - fr) * (1.0 - VerticalFalloff(l.z));
}
// The fraction of the light reaching a world point: its depth seen from the
// light (WorldToShadowMap) against the shadow map's first channel, less the
// bias; a quality above 0 averages 3 x 3 samples spread by the softness (in
// texture units).
float Shadow(vec3 world) {
  vec4 p = vec4(world, 1.0) * psc.WorldToShadowMap;
  if (p.w <= 0.0) return 1.0;
  vec3 s = p.xyz / p.w;
  vec4 settings = psc.Shadow_Bias_Softness_Quality;
  // Quality 0: one sample (the centre); above 0: 3 x 3 samples spread by
  // the softness, row by row. One loop whose count comes from the constants
  // serves both: a software GL would take the single sample and all nine
  // for every pixel of a branch between them. It tests its count after each
  // sample: a loop that tests first runs its body once more, for no pixel,
  // at the cost of another sample.
  int r = settings.z <= 0.5 ? 0 : 1;
  int count = r == 0 ? 1 : 9;
  float lit = 0.0;
  int k = 0;
  do {
    int tap = r == 0 ? 4 : k;  // x = tap % 3 - 1, y = tap / 3 - 1
    float stored = texture(ps_Texture5, s.xy + vec2(tap % 3 - 1, tap / 3 - 1) * settings.y).r;
    lit += s.z - settings.x <= stored ? 1.0 : 0.0;
    ++k;
  } while (k < count);
  return r == 0 ? lit : lit / 9.0;
}
void main() {
  vec2 ndc = ps_Clip.xy / ps_Clip.w;
  float d = texelFetch(ps_Texture4, ivec2(gl_FragCoord.xy), 0).r;
  if (d <= 0.0) discard;
  vec3 world = WorldAt(ndc, 1.0 / d - 1.0);
  float atten;
  Attenuation(Local(world), atten);
  if (atten <= 0.0) discard;  // outside the light: no shadow to look up
  float shadow = Shadow(world + vec3(0.0, 0.0, 0.04));
  fragColour = vec4(0.0, 0.0, 0.0, (1.0 - shadow) * atten);
}
