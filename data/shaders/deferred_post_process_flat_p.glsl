// deferred_post_process_flat: the first of FXAA's two draws. Where a
// pixel's contrast lies clearly below FXAA's edge threshold (a margin
// beyond any rounding of another compilation of the same sums), FXAA shows
// the texel as it is: it is written here with the depth of the quad, and
// every other pixel is discarded (its depth stays cleared), left to the
// second draw, FXAA's own program, which the depth test keeps to them.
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
  if (range < max(psc.FXAAEdgeThresholdMin, lumaMax * psc.FXAAEdgeThreshold) - 1.0e-5) {
    fragColour = centre;
  } else {
    discard;
  }
}
