#pragma once

#include "platform/whisper/Tensor.h"

#include <span>

namespace halvorn::whisper {

// How the model's front end turns audio into its input, as
// preprocessor_config.json gives it.
struct FrontEndSettings {
    int sampleRate = 16000;
    int fftSize = 400;    // a 25 ms window
    int hop = 160;        // a 10 ms step
    int melBins = 80;
    int windowSamples = 480000; // the 30 s every input is padded to
};

// The model's log-mel spectrogram: a periodic Hann window, the power
// spectrum of each centred frame (the audio reflected at its ends), Slaney's
// mel filters, log10, everything more than 8 below the loudest value raised to
// it, then (x + 4) / 4. Audio shorter than the window is padded with
// silence; the result has `melBins` rows and windowSamples / hop columns.
class LogMel {
public:
    explicit LogMel(FrontEndSettings settings);

    Matrix compute(std::span<const float> audio) const;

    // Slaney-style mel filters, one row of fftSize / 2 + 1 weights per bin,
    // each normalised to unit area.
    const Matrix& filters() const { return filters_; }

private:
    FrontEndSettings settings_;
    Matrix filters_;
    std::vector<float> window_;
    Matrix cosines_; // fftSize rows, one column per frequency
    Matrix sines_;
};

} // namespace halvorn::whisper
