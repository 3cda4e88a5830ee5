#pragma once
// Signal operations shared by the transcription job, the kick inspection, the live pitch detector and
// the stem kernels. Samples are float; sums and filter states are double.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace varnok::dsp {

class Autocorrelation;

constexpr double pi = 3.14159265358979323846;

// Power level of a mean-square energy, floored at −120 dB.
double powerDb(double energy);

// Element at floor((n − 1)·q) of the ascending sort of values; 0 for none. Sorts `values` in place.
double percentileInPlace(std::vector<float>& values, double q);
// The same over the values of `source` above `floor` (scratch is reused storage).
double percentileAbove(std::span<const float> source, double floor, double q, std::vector<float>& scratch);

// One-pole low-pass in place; the state starts at the first sample.
void onePoleLowPass(std::span<float> x, double cutoff, double rate);
// Forward, reversed, forward again, reversed back.
void zeroPhaseOnePoleLowPass(std::span<float> x, double cutoff, double rate);

double goertzelPower(std::span<const float> x, double frequency, double rate);
double hannGoertzelPower(std::span<const float> x, double frequency, double rate);

// RBJ cookbook biquad run in place in transposed direct form II from a zero state.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  static Biquad lowPass(double cutoff, double q, double rate);
  static Biquad highPass(double cutoff, double q, double rate);
  void run(std::span<float> x) const;
  void runReversed(std::span<float> x) const;
};

// Frame energies: ceil(n/hop) frames, each the sum of squares over the hop divided by the hop.
void frameEnergies(std::span<const float> x, std::size_t hop, std::vector<float>& out);

// Fourth-order Butterworth band between lo and hi, then frame energies. `scratch` holds the copy.
void bandEnergy(std::span<const float> x, double lo, double hi, double rate, std::size_t hop,
                std::vector<float>& scratch, std::vector<float>& out);

// Zero-phase 210 Hz low-pass of a copy of x into out.
void zeroPhaseLowPass210(std::span<const float> x, double rate, std::vector<float>& out);

// McLeod pitch method. `nsdf` is scratch of at least tauMax + 2 values. Returns the pitch in Hz.
// Clarity at any lag in [tauMin − 1, tauMax] can be read back from nsdf afterwards.
std::optional<double> mcleodPitch(std::span<const float> x, double rate, int tauMax, std::vector<float>& nsdf,
                                  Autocorrelation* autocorrelation = nullptr);
// The same over caller-owned scratch, which must hold tauMax + 2 values (no pitch otherwise); never allocates
// for windows up to 512 samples.
std::optional<double> mcleodPitch(std::span<const float> x, double rate, int tauMax, std::span<float> nsdf);

// The same with the lag products from `autocorrelation` where it gives them (a transform pair
// instead of the lag loop; clarities agree with the direct form to some 1e-5), else directly.
std::optional<double> mcleodPitch(std::span<const float> x, double rate, int tauMax, std::span<float> nsdf,
                                  Autocorrelation* autocorrelation);

double frequencyToMidi(double frequency);

}  // namespace varnok::dsp
