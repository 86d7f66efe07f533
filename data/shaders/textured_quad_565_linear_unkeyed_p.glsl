// textured_quad_565_linear_unkeyed: textured_quad_565_linear for a picture
// drawn without a colour key (ColorKey 0xFFFFFFFF, which no 5-6-5 value
// equals): every texel is opaque, and the four are blended bilinearly as
// that program blends them, without the key test (which a software GL
// would run for every texel all the same). The four texels are read by
// their indices, those the nearest samples at their centres take (clamped
// to the edges): the same texels without a sampler's work for each. Its
// pixels are opaque, and it is drawn without blending.
#version 330 core
layout(std140) uniform PSConstants {
  vec4 MultiplyColor;
  vec4 TexelSizeDesaturateGamma;
  uint ColorKey;
} psc;
uniform sampler2D ps_Texture0;
in vec2 ps_TexCoord;
out vec4 fragColour;
vec4 Texel(ivec2 p, ivec2 top) {
  return vec4(texelFetch(ps_Texture0, clamp(p, ivec2(0), top), 0).rgb, 1.0);
}
void main() {
  vec2 size = vec2(textureSize(ps_Texture0, 0));
  vec2 p = ps_TexCoord * size - 0.5;
  vec2 base = floor(p);
  vec2 f = p - base;
  ivec2 b = ivec2(base);
  ivec2 last = textureSize(ps_Texture0, 0) - 1;
  vec4 top = mix(Texel(b, last), Texel(b + ivec2(1, 0), last), f.x);
  vec4 bottom = mix(Texel(b + ivec2(0, 1), last), Texel(b + ivec2(1, 1), last), f.x);
  fragColour = mix(top, bottom, f.y) * psc.MultiplyColor;
}
