// The processor's meter and analyser taps: what the chain publishes for readers on other threads.
#include "engine/OrvexAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
constexpr float silenceDb = -100.0f;
constexpr int spectrumCopyAttempts = 4;

// Defaults of the frequency parameters, reported while the processor is going away or when the
// tree lacks the parameter.
constexpr float defaultLowCrossoverHz = 200.0f;
constexpr float defaultHighCrossoverHz = 3500.0f;
constexpr float defaultAirHz = 8000.0f;

size_t bandIndex (int band) noexcept
{
    return (size_t) juce::jlimit (0, 2, band);
}
} // namespace

//==================================================================================================
float OrvexAudioProcessor::getBandLevel (int band) const noexcept
{
    return shuttingDown.load() ? silenceDb : meterBandLevel[bandIndex (band)].load();
}

float OrvexAudioProcessor::getBandGainReduction (int band) const noexcept
{
    return shuttingDown.load() ? 0.0f : meterBandGainReduction[bandIndex (band)].load();
}

float OrvexAudioProcessor::getLusterActivity() const noexcept
{
    return shuttingDown.load() ? 0.0f : meterLusterActivity.load();
}

float OrvexAudioProcessor::getCeilingPeak() const noexcept
{
    return shuttingDown.load() ? silenceDb : meterCeilingPeak.load();
}

float OrvexAudioProcessor::getTapeDrive() const noexcept
{
    return shuttingDown.load() ? 0.0f : meterTapeDrive.load();
}

bool OrvexAudioProcessor::isBypassed() const noexcept
{
    return shuttingDown.load() ? true : bypassEngaged.load();
}

int OrvexAudioProcessor::getOversamplingIndex() const noexcept
{
    return shuttingDown.load() ? 0 : displayOversampling.load();
}

float OrvexAudioProcessor::getLowCrossoverFrequency() const noexcept
{
    return shuttingDown.load() ? defaultLowCrossoverHz : orvex::rawValue (paramPointers.xLowFreq, defaultLowCrossoverHz);
}

float OrvexAudioProcessor::getHighCrossoverFrequency() const noexcept
{
    return shuttingDown.load() ? defaultHighCrossoverHz : orvex::rawValue (paramPointers.xHighFreq, defaultHighCrossoverHz);
}

float OrvexAudioProcessor::getAirFrequency() const noexcept
{
    return shuttingDown.load() ? defaultAirHz : orvex::rawValue (paramPointers.airFreq, defaultAirHz);
}

//==================================================================================================
void OrvexAudioProcessor::pushAnalyserSamples (const juce::AudioBuffer<float>& buffer, int numChannels) noexcept
{
    if (shuttingDown.load())
        return;

    if (!analyserEnabled.load())
    {
        // Keep the ring empty, so that switching the analyser on starts from fresh samples.
        const int ready = analyserFifo.getNumReady();
        if (ready > 0)
        {
            int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
            analyserFifo.prepareToRead (ready, start1, size1, start2, size2);
            analyserFifo.finishedRead (size1 + size2);
        }
        return;
    }

    // Never read past the channels the buffer really has.
    const int channels = std::min (numChannels, buffer.getNumChannels());
    if (channels <= 0)
        return;

    // A full ring drops the newest samples rather than overwrite ones not yet analysed.
    const int count = std::min (buffer.getNumSamples(), analyserFifo.getFreeSpace());
    if (count <= 0)
        return;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    analyserFifo.prepareToWrite (count, start1, size1, start2, size2);

    const float scale = 1.0f / (float) channels;
    const std::pair<int, int> regions[]{ { start1, size1 }, { start2, size2 } };
    int offset = 0;

    for (const auto& [start, size] : regions)
    {
        if (size <= 0)
            continue;

        float* store = analyserStore.data() + start;
        std::fill (store, store + size, 0.0f);

        for (int channel = 0; channel < channels; ++channel)
        {
            const float* source = buffer.getReadPointer (channel) + offset;
            for (int n = 0; n < size; ++n)
                store[n] += source[n];
        }

        for (int n = 0; n < size; ++n)
            store[n] *= scale;

        offset += size;
    }

    analyserFifo.finishedWrite (size1 + size2);
}

void OrvexAudioProcessor::updateSpectrum() noexcept
{
    if (shuttingDown.load() || fft == nullptr || !analyserEnabled.load())
        return;

    if (analyserFifo.getNumReady() < (int) fftSize)
        return;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    analyserFifo.prepareToRead ((int) fftSize, start1, size1, start2, size2);

    float* frame = fftBuffer.data();
    if (size1 > 0)
        std::copy_n (analyserStore.data() + start1, size1, frame);
    if (size2 > 0)
        std::copy_n (analyserStore.data() + start2, size2, frame + size1);
    analyserFifo.finishedRead (size1 + size2);

    fftWindow.multiplyWithWindowingTable (frame, fftSize);
    fft->performFrequencyOnlyForwardTransform (frame, true);

    // Sequence lock: odd while the bins change. The release fence keeps the bin stores from being
    // seen ahead of the odd count by a reader that then checks the count again.
    spectrumSequence.fetch_add (1);
    std::atomic_thread_fence (std::memory_order_release);

    // The transform is unscaled; 1/N with the normalised window reads a full-scale sine's bin as
    // half its amplitude.
    constexpr float binScale = 1.0f / (float) fftSize;

    for (size_t i = 0; i < (size_t) spectrumBins; ++i)
    {
        const float magnitude = frame[i] * binScale;
        float db = silenceDb;
        if (magnitude > 0.0f)
            db = std::max (silenceDb, 20.0f * std::log10 (magnitude));

        spectrumDb[i].store (db, std::memory_order_relaxed);
    }

    spectrumSequence.fetch_add (1);
}

bool OrvexAudioProcessor::copySpectrum (float* destination, int count) const noexcept
{
    if (destination == nullptr || count < 1)
        return false;

    if (shuttingDown.load())
        return false;

    const int bins = std::min (count, spectrumBins);

    // A bounded number of tries: a reader on a user-interface thread must never spin on the audio thread.
    for (int attempt = 0; attempt < spectrumCopyAttempts; ++attempt)
    {
        const int before = spectrumSequence.load();
        if ((before & 1) != 0)
            continue;

        for (int i = 0; i < bins; ++i)
            destination[i] = spectrumDb[(size_t) i].load (std::memory_order_relaxed);

        // Orders the bin loads before the second look at the count: a bin written by a newer
        // spectrum makes the count differ.
        std::atomic_thread_fence (std::memory_order_acquire);

        if (spectrumSequence.load() == before)
            return true;
    }

    return false;
}
