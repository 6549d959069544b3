/*
 * Computes the spectrogram with matrix products rather than a fast Fourier transform. The
 * constructor prepares what depends only on the settings: the filters, the window and the cosine
 * and sine tables. compute then windows the frames, multiplies them by both tables, adds the
 * squares to get power, applies the filters and scales the logarithms. It changes no member.
 */
#include "platform/whisper/LogMel.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace halvorn::whisper {

namespace {

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
constexpr double linearEnd = 1000.0;
constexpr double melsPerHertz = 3.0 / 200.0;
constexpr double logStep = 0.06875177742094912; // ln(6.4) / 27

// 1000 Hz is 15 mels, where the two branches meet, and 6400 Hz is 15 + 27 = 42; melToHertz takes
// 42 back to 6400.
double hertzToMel(double hertz)
{
    return hertz < linearEnd ? hertz * melsPerHertz
                             : linearEnd * melsPerHertz + std::log(hertz / linearEnd) / logStep;
}

double melToHertz(double mel)
{
    const double linearMels = linearEnd * melsPerHertz;
    return mel < linearMels ? mel / melsPerHertz : linearEnd * std::exp(logStep * (mel - linearMels));
}

Matrix slaneyFilters(const FrontEndSettings& settings)
{
    const int frequencies = settings.fftSize / 2 + 1;
    Matrix filters(settings.melBins, frequencies);
    const double top = hertzToMel(settings.sampleRate / 2.0);
    // The edges are evenly spaced in mels from 0 to half the sample rate, and each triangle peaks
    // where the one before it ends and the one after it starts: 80 bins need 82 edges.
    std::vector<double> edges(settings.melBins + 2);
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = melToHertz(top * static_cast<double>(i) / (settings.melBins + 1));
    for (int bin = 0; bin < settings.melBins; ++bin) {
        const double low = edges[bin], centre = edges[bin + 1], high = edges[bin + 2];
        // A triangle of this height over the base high - low has area 1. Outside the base the
        // smaller slope is negative and is raised to 0.
        const double area = 2.0 / (high - low);
        for (int f = 0; f < frequencies; ++f) {
            const double hertz = static_cast<double>(f) * settings.sampleRate / settings.fftSize;
            const double rising = (hertz - low) / (centre - low);
            const double falling = (high - hertz) / (high - centre);
            filters.row(bin)[f] = static_cast<float>(std::max(0.0, std::min(rising, falling)) * area);
        }
    }
    return filters;
}

} // namespace

LogMel::LogMel(FrontEndSettings settings)
    : settings_(settings), filters_(slaneyFilters(settings)), window_(settings.fftSize),
      cosines_(settings.fftSize, settings.fftSize / 2 + 1), sines_(settings.fftSize, settings.fftSize / 2 + 1)
{
    const int n = settings.fftSize;
    // Dividing by n, not n - 1, is what makes the window periodic: with 400 samples it is 0 at i =
    // 0 and 1 at i = 200.
    for (int i = 0; i < n; ++i)
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n));
    for (int i = 0; i < n; ++i)
        for (int f = 0; f <= n / 2; ++f) {
            // The remainder keeps the angle below one turn, where it loses less precision: i = 399
            // and f = 200 give 79800 % 400 = 200, an angle of pi.
            const double angle = 2 * std::numbers::pi * ((static_cast<long>(i) * f) % n) / n;
            cosines_.row(i)[f] = static_cast<float>(std::cos(angle));
            sines_.row(i)[f] = static_cast<float>(std::sin(angle));
        }
}

Matrix LogMel::compute(std::span<const float> audio) const
{
    const int n = settings_.fftSize;
    const int half = n / 2;
    const int frequencies = half + 1;
    const int frames = settings_.windowSamples / settings_.hop;
    const auto samples = std::min<std::size_t>(audio.size(), settings_.windowSamples);
    const auto sample = [&](long index) -> float {
        // Centred frames reach half a window past both ends of the padded
        // input, which is reflected there.
        if (index < 0)
            index = -index;
        if (index >= settings_.windowSamples)
            index = 2 * (settings_.windowSamples - 1) - index;
        return static_cast<std::size_t>(index) < samples ? audio[index] : 0.0f;
    };

    // Frames that reach no audio are silent: their power is zero, and only
    // the frames before them need a transform.
    const int heard = std::min(frames, static_cast<int>((samples + half + settings_.hop - 1) / settings_.hop) + 1);
    // With the default settings, 16000 samples give (16000 + 200 + 159) / 160 + 1 = 103 of the
    // 3000 frames. Empty audio still gives 3, so the products below have rows to work on.
    Matrix windowed(heard, n);
    for (int frame = 0; frame < heard; ++frame)
        for (int i = 0; i < n; ++i)
            windowed.row(frame)[i] = sample(static_cast<long>(frame) * settings_.hop + i - half) * window_[i];
    Matrix real(heard, frequencies), imaginary(heard, frequencies);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, heard, frequencies, n, 1.0f, windowed.values.data(), n,
                cosines_.values.data(), frequencies, 0.0f, real.values.data(), frequencies);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, heard, frequencies, n, 1.0f, windowed.values.data(), n,
                sines_.values.data(), frequencies, 0.0f, imaginary.values.data(), frequencies);
    for (std::size_t i = 0; i < real.values.size(); ++i)
        real.values[i] = real.values[i] * real.values[i] + imaginary.values[i] * imaginary.values[i];

    // mel[bin][frame] = filters[bin] · power[frame]
    Matrix mel(settings_.melBins, frames);
    // The row stride is frames, so only the first `heard` columns of each row are written; the
    // loop below sets the others without reading them.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, settings_.melBins, heard, frequencies, 1.0f,
                filters_.values.data(), frequencies, real.values.data(), frequencies, 0.0f, mel.values.data(),
                frames);
    constexpr float floorPower = 1e-10f;
    float loudest = std::log10(floorPower);
    for (int bin = 0; bin < settings_.melBins; ++bin)
        for (int frame = 0; frame < frames; ++frame) {
            float& value = mel.row(bin)[frame];
            value = frame < heard ? std::log10(std::max(value, floorPower)) : std::log10(floorPower);
            loudest = std::max(loudest, value);
        }
    // This needs a second pass, as the loudest value is known only after the first. With a loudest
    // value of 0 the results lie between -1 and 1; pure silence is -10 everywhere and gives -1.5.
    for (auto& value : mel.values)
        value = (std::max(value, loudest - 8.0f) + 4.0f) / 4.0f;
    return mel;
}

} // namespace halvorn::whisper
