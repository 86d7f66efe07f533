#include "video/kvaudio_Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// Zero crossings of the filter's sinc on each side of its centre, the
// Kaiser window's shape, the pass band as a part of the lower Nyquist
// frequency, and the table's steps per input frame. With these the stop band
// lies more than 80 dB down, the pass band reaches past 18 kHz from 44.1 kHz
// and the table's linear steps stay below the 16-bit output's last bit.
constexpr int kZeroCrossings = 32;
constexpr double kKaiserBeta = 8.0;
constexpr double kPassBand = 0.91;
constexpr int kPhases = 256;
// Far above the output rate the filter stops growing at this many times its
// length: the band limit then lets a little alias through, but the table and
// the work per frame stay bounded whatever rate a file names.
constexpr double kMostStretch = 8.0;

// The zeroth-order modified Bessel function of the first kind (its series).
double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  const double quarter = x * x / 4.0;
  for (int k = 1; k < 64 && term > sum * 1e-17; ++k) {
    term *= quarter / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

}  // namespace

kvaudio_Resampler::kvaudio_Resampler(int inRate_, int outRate_)
    : inRate(std::max(inRate_, 1)), outRate(std::max(outRate_, 1)) {
  // The cut-off, in cycles per input frame, and the filter's half width in
  // input frames: a lower output rate stretches the filter.
  const double stretch =
      std::min(std::max(static_cast<double>(inRate) / outRate, 1.0), kMostStretch);
  const double cutoff = 0.5 * kPassBand / stretch;
  const double half = kZeroCrossings * stretch;
  taps = 2 * static_cast<int>(std::ceil(half));
  const int before = taps / 2 - 1;  // taps before the frame the output falls on
  const double windowNorm = BesselI0(kKaiserBeta);
  table.assign(static_cast<size_t>(kPhases + 1) * taps, 0.0f);
  for (int p = 0; p <= kPhases; ++p) {
    const double phase = static_cast<double>(p) / kPhases;
    float* row = &table[static_cast<size_t>(p) * taps];
    double sum = 0;
    std::vector<double> values(static_cast<size_t>(taps));
    for (int i = 0; i < taps; ++i) {
      // Tap i reads input frame (i - before) from the output's frame; the
      // output lies `phase` past that frame.
      const double x = phase + before - i;
      double value = 0;
      if (std::fabs(x) < half) {
        const double arg = 2.0 * M_PI * cutoff * x;
        const double sinc = x == 0 ? 1.0 : std::sin(arg) / arg;
        const double r = x / half;
        const double window = BesselI0(kKaiserBeta * std::sqrt(1.0 - r * r)) / windowNorm;
        value = 2.0 * cutoff * sinc * window;
      }
      values[static_cast<size_t>(i)] = value;
      sum += value;
    }
    // Each phase passes a constant unchanged.
    for (int i = 0; i < taps; ++i)
      row[i] = static_cast<float>(values[static_cast<size_t>(i)] / sum);
  }
  coefficients.resize(static_cast<size_t>(taps));
  // Silence before the first frame, so that the first output falls on it.
  left.assign(static_cast<size_t>(before), 0.0f);
  right.assign(static_cast<size_t>(before), 0.0f);
  position = before;
}

namespace {

// The filter's sum over one channel, in four running sums so that the adds
// need not wait on each other.
float Dot(const float* coefficients, const float* samples, int taps) {
  float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  int i = 0;
  for (; i + 4 <= taps; i += 4) {
    s0 += coefficients[i] * samples[i];
    s1 += coefficients[i + 1] * samples[i + 1];
    s2 += coefficients[i + 2] * samples[i + 2];
    s3 += coefficients[i + 3] * samples[i + 3];
  }
  for (; i < taps; ++i) s0 += coefficients[i] * samples[i];
  return (s0 + s1) + (s2 + s3);
}

}  // namespace

void kvaudio_Resampler::Run(const float* in, int frames, std::vector<float>& out) {
  if (in && frames > 0) {
    const size_t had = left.size();
    left.resize(had + static_cast<size_t>(frames));
    right.resize(had + static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f) {
      left[had + static_cast<size_t>(f)] = in[2 * f];
      right[had + static_cast<size_t>(f)] = in[2 * f + 1];
    }
  }
  const int64_t held = static_cast<int64_t>(left.size());
  const int before = taps / 2 - 1;
  const int64_t step = inRate / outRate;
  const int64_t stepFraction = inRate % outRate;
  // An output frame needs the input up to taps / 2 frames past its own.
  while (position + taps / 2 < held) {
    // The coefficients between the two table rows around the fraction.
    const int64_t scaled = fraction * kPhases;
    const int64_t row = scaled / outRate;
    const float between = static_cast<float>(scaled % outRate) / static_cast<float>(outRate);
    const float* a = &table[static_cast<size_t>(row) * taps];
    const float* b = a + taps;
    for (int i = 0; i < taps; ++i) coefficients[i] = a[i] + between * (b[i] - a[i]);
    const size_t first = static_cast<size_t>(position - before);
    out.push_back(Dot(coefficients.data(), &left[first], taps));
    out.push_back(Dot(coefficients.data(), &right[first], taps));
    position += step;
    fraction += stepFraction;
    if (fraction >= outRate) {
      fraction -= outRate;
      ++position;
    }
  }
  // Keep only the frames later outputs read.
  const int64_t drop = std::min<int64_t>(std::max<int64_t>(position - before, 0), held);
  if (drop > 0) {
    left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(drop));
    right.erase(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(drop));
    position -= drop;
  }
}

void kvaudio_Resampler::Flush(std::vector<float>& out) {
  // Silence stands in for the input after the last frame: with half the
  // filter's taps of it every output up to that frame is complete, and none
  // past it is made (the sound ends where it ended).
  const std::vector<float> silence(static_cast<size_t>(taps), 0.0f);
  Run(silence.data(), taps / 2, out);
  const int before = taps / 2 - 1;
  left.assign(static_cast<size_t>(before), 0.0f);
  right.assign(static_cast<size_t>(before), 0.0f);
  position = before;
  fraction = 0;
}
