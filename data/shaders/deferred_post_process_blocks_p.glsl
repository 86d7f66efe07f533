// deferred_post_process_blocks: which blocks of 4 x 4 pixels FXAA changes.
// Drawn over a target of a quarter of the frame's width and height, one
// fragment a block: the 6 x 6 texels around the block (clamped to the
// picture) give each of its pixels the lumas of FXAA's own test, and the
// block is written 1 where a pixel's contrast is not clearly below FXAA's
// edge threshold (a margin beyond any rounding of another compilation of
// the same sums), else 0: FXAA shows every pixel of a 0 block as it is. A
// software GL runs this program for a sixteenth of the pixels, each texel's
// luma worked out once for the 16 pixels that read it.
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
out vec4 fragColour;
float Luminance(vec3 c) {
  return dot(c, vec3(0.299, 0.587, 0.114));
}
void main() {
  ivec2 origin = ivec2(gl_FragCoord.xy) * 4;
  ivec2 top = textureSize(ps_Texture0, 0) - 1;
  float l[36];
  for (int j = 0; j < 6; ++j) {
    for (int i = 0; i < 6; ++i) {
      vec4 t = texelFetch(ps_Texture0, clamp(origin + ivec2(i - 1, j - 1), ivec2(0), top), 0);
      l[j * 6 + i] = Luminance(t.rgb);
    }
  }
  float edge = 0.0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // The pixel's texel and its neighbours, as FXAA's l[0] to l[8].
      int c = (y + 1) * 6 + (x + 1);
      float lumaNw = (l[c - 7] + l[c - 6] + l[c - 1] + l[c]) * 0.25;
      float lumaSw = (l[c - 1] + l[c] + l[c + 5] + l[c + 6]) * 0.25;
      float lumaNe = (l[c - 6] + l[c - 5] + l[c] + l[c + 1]) * 0.25 + 1.0 / 384.0;
      float lumaSe = (l[c] + l[c + 1] + l[c + 6] + l[c + 7]) * 0.25;
      float lumaM = l[c];
      float lumaMax = max(max(lumaNw, lumaSw), max(lumaNe, lumaSe));
      float lumaMin = min(min(lumaNw, lumaSw), min(lumaNe, lumaSe));
      float range = max(lumaMax, lumaM) - min(lumaMin, lumaM);
      if (!(range < max(psc.FXAAEdgeThresholdMin, lumaMax * psc.FXAAEdgeThreshold) - 1.0e-5)) {
        edge = 1.0;
      }
    }
  }
  fragColour = vec4(edge);
}
