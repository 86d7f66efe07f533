// textured_quad_565_linear_unkeyed: textured_quad_565_linear for a picture
// drawn without a colour key (ColorKey 0xFFFFFFFF, which no 5-6-5 value
// equals): every texel is opaque, and the four are blended bilinearly as
// that program blends them, without the key test (which a software GL
// would run for every texel all the same).
#version 330 core
layout(std140) uniform PSConstants {
  vec4 MultiplyColor;
  vec4 TexelSizeDesaturateGamma;
  uint ColorKey;
} psc;
uniform sampler2D ps_Texture0;
in vec2 ps_TexCoord;
out vec4 fragColour;
vec4 Texel(vec2 uv) {
  return vec4(texture(ps_Texture0, uv).rgb, 1.0);
}
void main() {
  vec2 size = vec2(textureSize(ps_Texture0, 0));
  vec2 p = ps_TexCoord * size - 0.5;
  vec2 base = floor(p);
  vec2 f = p - base;
  vec2 t0 = (base + 0.5) / size;
  vec2 t1 = (base + 1.5) / size;
  vec4 top = mix(Texel(t0), Texel(vec2(t1.x, t0.y)), f.x);
  vec4 bottom = mix(Texel(vec2(t0.x, t1.y)), Texel(t1), f.x);
  fragColour = mix(top, bottom, f.y) * psc.MultiplyColor;
}
