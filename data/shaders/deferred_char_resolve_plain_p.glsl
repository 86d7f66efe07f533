// deferred_char_resolve_plain: the resolve of the pixels that no mesh and
// no light reaches (the albedo and the light target hold what they were
// cleared to, 0, there): what deferred_char_resolve gives them, the
// background (the immediate target) under no occlusion, tinted by the
// resolve point's shadow white, masked by the iris. Its one texture read
// makes it much cheaper than the whole resolve on a software GL, which runs
// every branch of a program for every pixel.
#version 330 core
layout(std140) uniform PSConstants {
  vec4 EnvShadow_MinLuminance_InvDeltaLuminance_Power;
  vec4 Shadow_Black_AoStrength;
  vec4 Shadow_White_LightType;
  vec4 Iris_Center_Size;
} psc;
uniform sampler2D ps_Texture6;  // the background
in vec2 ps_TexCoord;
out vec4 fragColour;
// As deferred_char_resolve's.
float Iris(vec2 uv) {
  vec4 iris = psc.Iris_Center_Size;
  return length((uv - iris.xy) * iris.zw) <= 1.0 ? 1.0 : 0.0;
}
void main() {
  vec3 background = texelFetch(ps_Texture6, ivec2(gl_FragCoord.xy), 0).rgb;
  vec3 colour = background * psc.Shadow_White_LightType.rgb;
  fragColour = vec4(colour * Iris(ps_TexCoord), 1.0);
}
