// deferred_post_process: FXAA over the resolved frame (texture 0, sampled
// linearly). The luma of the four corners one half texel away
// (FXAAPosOffset) and of the centre decide whether this is an edge (the
// contrast above FXAAEdgeThreshold of the brightest luma, and above
// FXAAEdgeThresholdMin); along an edge two samples across the edge's
// direction (FXAARcpFrameOpt1) and two further ones stretched by
// FXAAEdgeSharpness (FXAARcpFrameOpt2) are blended, keeping the nearer pair
// when the wider blend leaves the local luma range.
// The final target has the resolve target's size: a corner one half texel
// away is the mean of a 2 x 2 block of texels, so the 3 x 3 texels around
// the pixel give the centre and the four corners' lumas (luma is linear in
// the colour). A software GL reads nine plain texels faster than it filters
// five samples.
#version 330 core
layout(std140) uniform PSConstants {
  vec4 FXAAPosOffset;
  vec4 FXAARcpFrameOpt1;
  vec4 FXAARcpFrameOpt2;
  float FXAAEdgeSharpness;
  float FXAAEdgeThreshold;
  float FXAAEdgeThresholdMin;
} psc;
uniform sampler2D ps_Texture0;
in vec2 ps_TexCoord;
out vec4 fragColour;
float Luminance(vec3 c) {
  return dot(c, vec3(0.299, 0.587, 0.114));
}
void main() {
  vec2 uv = ps_TexCoord;
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec2 top = textureSize(ps_Texture0, 0) - 1;
  float l[9];
  vec4 centre;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      vec4 t = texelFetch(ps_Texture0, clamp(p + ivec2(i - 1, j - 1), ivec2(0), top), 0);
      if (i == 1 && j == 1) centre = t;
      l[j * 3 + i] = Luminance(t.rgb);
    }
  }
  float lumaNw = (l[0] + l[1] + l[3] + l[4]) * 0.25;
  float lumaSw = (l[3] + l[4] + l[6] + l[7]) * 0.25;
  float lumaNe = (l[1] + l[2] + l[4] + l[5]) * 0.25 + 1.0 / 384.0;
  float lumaSe = (l[4] + l[5] + l[7] + l[8]) * 0.25;
  float lumaM = l[4];
  float lumaMax = max(max(lumaNw, lumaSw), max(lumaNe, lumaSe));
  float lumaMin = min(min(lumaNw, lumaSw), min(lumaNe, lumaSe));
  float range = max(lumaMax, lumaM) - min(lumaMin, lumaM);
  if (range < max(psc.FXAAEdgeThresholdMin, lumaMax * psc.FXAAEdgeThreshold)) {
    fragColour = centre;
    return;
  }
  float swMinusNe = lumaSw - lumaNe;
  float seMinusNw = lumaSe - lumaNw;
  vec2 dir = vec2(swMinusNe + seMinusNw, swMinusNe - seMinusNw);
  if (length(dir) <= 0.0) {
    fragColour = centre;
    return;
  }
  vec2 dir1 = normalize(dir);
  vec4 a = texture(ps_Texture0, uv - dir1 * psc.FXAARcpFrameOpt1.zw) +
           texture(ps_Texture0, uv + dir1 * psc.FXAARcpFrameOpt1.zw);
  float smallest = max(min(abs(dir1.x), abs(dir1.y)) * psc.FXAAEdgeSharpness, 1e-6);
  vec2 dir2 = clamp(dir1 / smallest, -2.0, 2.0);
  vec4 b = (texture(ps_Texture0, uv - dir2 * psc.FXAARcpFrameOpt2.zw) +
            texture(ps_Texture0, uv + dir2 * psc.FXAARcpFrameOpt2.zw)) * 0.25 + a * 0.25;
  float lumaB = Luminance(b.rgb);
  fragColour = (lumaB < lumaMin || lumaB > lumaMax) ? a * 0.5 : b;
}
