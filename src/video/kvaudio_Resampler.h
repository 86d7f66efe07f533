// Rate conversion of the movie sound to the device's rate: interleaved float
// stereo through a windowed-sinc low-pass (Kaiser window), band-limited below
// the lower of the two rates' Nyquist frequencies, so that neither the images
// of a lower rate nor the aliases of a higher one reach the output.
//
// It streams: each call takes any number of frames and appends the output
// frames they complete; the few frames the filter still needs from later
// input wait for the next call. Output frame k is the input at time
// k / output rate exactly: positions are whole input frames plus a fraction
// counted in units of 1 / output rate, so nothing drifts however the input
// is cut.
#pragma once

#include <cstdint>
#include <vector>

class kvaudio_Resampler {
 public:
  kvaudio_Resampler(int inRate, int outRate);
  // Appends the output frames (left, right pairs) that `frames` more input
  // frames complete to out.
  void Run(const float* in, int frames, std::vector<float>& out);
  // At the end of the sound: appends the output frames up to its last input
  // frame, which still wait on input that will not come, and starts again
  // as new.
  void Flush(std::vector<float>& out);
  // Taps of the filter: input frames around each output frame.
  int GetTaps() const { return taps; }

 private:
  int inRate, outRate;
  int taps;
  // phases + 1 rows of taps coefficients: row p for a fraction p / phases
  // of an input frame past the frame the output falls on.
  std::vector<float> table;
  std::vector<float> coefficients;
  // Input frames kept for the filter, each channel on its own, the frame the
  // next output falls on, and how far past it (units of 1 / outRate).
  std::vector<float> left, right;
  int64_t position;
  int64_t fraction = 0;
};
