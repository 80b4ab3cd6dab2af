#include "engine/dsp/LusterDynamics.h"

#include "engine/dsp/BlockMath.h"

#include <algorithm>
#include <cmath>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/dsp/LusterDynamics.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

// Seen once, by the first pass through this file: what the vector code of every target shares.
#ifndef ORVEX_LUSTER_DYNAMICS_SHARED
#define ORVEX_LUSTER_DYNAMICS_SHARED
namespace orvex::luster
{
/** Samples per pass of the block loops (stack scratch). Short, so that the first and the last pass,
    whose recursions have no partner to run beside (see process), are a small part of a block. */
constexpr int chunkSize = 128;

/** A band's static gain curve in dB, with its slopes as the sample loop computes them. */
struct GainCurve
{
    float downThresholdDb, downSlope, upThresholdDb, upSlope, trimDb;
};

/** The two recursions of each band: the linked level detector and the gain smoother, with their
    coefficients. */
struct Followers
{
    float envelope[3], gainDb[3];
    float attack[3], release[3]; // the detector while it rises and falls
    float fall[3], rise[3];      // the gain while it falls and rises
};
} // namespace orvex::luster
#endif

HWY_BEFORE_NAMESPACE();
namespace orvex::luster::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// Every value below goes through the same float operations in the same order as a plain per-sample
// loop would take it (no fused multiply-add, comparisons and selects in place of Min, Max and Clamp,
// whose NaN and signed-zero cases differ between instruction sets), so each target gives the bits
// of that loop.

/** Runs body (d, i) over [0, numValues), where body handles the Lanes (d) values from i on: whole
    vectors first, then single lanes, so that nothing outside the range is read or written. */
template <class Body>
HWY_INLINE void forEachSpan (int numValues, const Body& body)
{
    const hn::ScalableTag<float> d;
    const int lanes = (int) hn::Lanes (d);
    int i = 0;
    for (; i + lanes <= numValues; i += lanes)
        body (d, i);

    const hn::CappedTag<float, 1> single;
    for (; i < numValues; ++i)
        body (single, i);
}

/** peaks[i] = the largest |x| of the channels at sample i, as std::max (peak, std::abs (x)) from 0
    over the channels in order: a NaN never wins. */
void BandPeaks (const float* const* channels, int numChannels, float* peaks, int numValues)
{
    forEachSpan (numValues,
                 [=] (auto d, int i)
                 {
                     auto peak = hn::Zero (d);
                     for (int c = 0; c < numChannels; ++c)
                     {
                         const auto magnitude = hn::Abs (hn::LoadU (d, channels[c] + i));
                         peak = hn::IfThenElse (hn::Lt (peak, magnitude), magnitude, peak);
                     }
                     hn::StoreU (peak, d, peaks + i);
                 });
}

/** From a band's detector levels and their log10: the target gain in dB per sample, and in place of
    the logarithms the upward part of it (for the activity meter). */
void GainTargets (const float* envelopes, float* logsToUpward, float* targets, int numValues, const GainCurve& curve)
{
    forEachSpan (numValues,
                 [=] (auto d, int i)
                 {
                     const auto zero = hn::Zero (d), one = hn::Set (d, 1.0f);

                     // The level in dB as juce::Decibels::gainToDecibels has it: -100 for silence
                     // and below.
                     const auto floorDb = hn::Set (d, -100.0f);
                     const auto scaled = hn::Mul (hn::LoadU (d, logsToUpward + i), hn::Set (d, 20.0f));
                     const auto aboveFloor = hn::IfThenElse (hn::Lt (floorDb, scaled), scaled, floorDb);
                     const auto levelDb = hn::IfThenElse (hn::Gt (hn::LoadU (d, envelopes + i), zero), aboveFloor, floorDb);

                     const auto downThreshold = hn::Set (d, curve.downThresholdDb);
                     const auto downDb = hn::IfThenElseZero (hn::Gt (levelDb, downThreshold),
                                                             hn::Mul (hn::Set (d, curve.downSlope), hn::Sub (levelDb, downThreshold)));

                     // Upward gain, at most 24 dB, faded out between -55 and -70 dB so that noise
                     // and silence are not pulled up.
                     const auto ramp = hn::Div (hn::Add (levelDb, hn::Set (d, 70.0f)), hn::Set (d, 15.0f));
                     const auto fade = hn::IfThenElse (hn::Lt (ramp, zero), zero, hn::IfThenElse (hn::Lt (one, ramp), one, ramp));
                     const auto upThreshold = hn::Set (d, curve.upThresholdDb);
                     const auto room = hn::Mul (hn::Sub (upThreshold, levelDb), hn::Set (d, curve.upSlope));
                     const auto maxUpDb = hn::Set (d, 24.0f);
                     const auto upDb = hn::IfThenElseZero (hn::Lt (levelDb, upThreshold),
                                                           hn::Mul (fade, hn::IfThenElse (hn::Lt (room, maxUpDb), room, maxUpDb)));

                     hn::StoreU (upDb, d, logsToUpward + i);
                     hn::StoreU (hn::Add (hn::Add (downDb, upDb), hn::Set (d, curve.trimDb)), d, targets + i);
                 });
}

// The recursions, each step as a plain loop writes it:
//   envelope += (peak - envelope) * (peak > envelope ? attack : release)
//   gain += (target - gain) * (gain > target ? fall : rise)
// (a falling gain follows quickly, a rising gain with the release time). The coefficient is chosen
// by a select rather than a branch, which the detector's input would mispredict often. Each
// recursion has a one-lane vector of its own: wider vectors would not shorten the chain of
// dependent steps, which sets the pace.

/** The three detectors over one pass and the three gain smoothers over another (usually the pass
    before), sample by sample in one loop: six independent recursions whose latencies overlap.
    levels holds each band's peaks (band b from b x levelCount on) and gets its envelopes; gains
    holds each band's targets (from b x gainCount on) and gets the smoothed gains in dB, and
    scaledGains those gains times 0.05. */
void FollowBands (Followers& f, float* levels, int levelCount, float* gains, float* scaledGains, int gainCount)
{
    const hn::CappedTag<float, 1> d;
    using V = hn::Vec<decltype (d)>;
    V envelope[3], gainDb[3], attack[3], release[3], fall[3], rise[3];
    for (int b = 0; b < 3; ++b)
    {
        envelope[b] = hn::Set (d, f.envelope[b]);
        gainDb[b] = hn::Set (d, f.gainDb[b]);
        attack[b] = hn::Set (d, f.attack[b]);
        release[b] = hn::Set (d, f.release[b]);
        fall[b] = hn::Set (d, f.fall[b]);
        rise[b] = hn::Set (d, f.rise[b]);
    }
    const auto twentieth = hn::Set (d, 0.05f);

    const auto detect = [&] (int b, int i)
    {
        float* level = levels + b * levelCount + i;
        const auto peak = hn::LoadU (d, level);
        envelope[b] = hn::Add (envelope[b],
                               hn::Mul (hn::Sub (peak, envelope[b]), hn::IfThenElse (hn::Gt (peak, envelope[b]), attack[b], release[b])));
        hn::StoreU (envelope[b], d, level);
    };

    const auto smooth = [&] (int b, int i)
    {
        const int k = b * gainCount + i;
        const auto targetDb = hn::LoadU (d, gains + k);
        gainDb[b] =
            hn::Add (gainDb[b], hn::Mul (hn::Sub (targetDb, gainDb[b]), hn::IfThenElse (hn::Gt (gainDb[b], targetDb), fall[b], rise[b])));
        hn::StoreU (gainDb[b], d, gains + k);
        hn::StoreU (hn::Mul (gainDb[b], twentieth), d, scaledGains + k);
    };

    const int both = std::min (levelCount, gainCount);
    int i = 0;
    for (; i < both; ++i)
    {
        for (int b = 0; b < 3; ++b)
            detect (b, i);
        for (int b = 0; b < 3; ++b)
            smooth (b, i);
    }

    for (int j = i; j < levelCount; ++j)
        for (int b = 0; b < 3; ++b)
            detect (b, j);

    for (int j = i; j < gainCount; ++j)
        for (int b = 0; b < 3; ++b)
            smooth (b, j);

    for (int b = 0; b < 3; ++b)
    {
        f.envelope[b] = hn::GetLane (envelope[b]);
        f.gainDb[b] = hn::GetLane (gainDb[b]);
    }
}

/** x *= (1 - a) + g a per channel, with g = 10^(gain / 20) from powers (0 at -100 dB and below, as
    juce::Decibels::decibelsToGain has it) and a the amount per sample. */
void ApplyGains (const float* gainsDb, const float* powers, const float* amounts, float* const* channels, int numChannels, int numValues)
{
    forEachSpan (numValues,
                 [=] (auto d, int i)
                 {
                     const auto g =
                         hn::IfThenElseZero (hn::Gt (hn::LoadU (d, gainsDb + i), hn::Set (d, -100.0f)), hn::LoadU (d, powers + i));
                     const auto a = hn::LoadU (d, amounts + i);
                     const auto factor = hn::Add (hn::Sub (hn::Set (d, 1.0f), a), hn::Mul (g, a));
                     for (int c = 0; c < numChannels; ++c)
                         hn::StoreU (hn::Mul (hn::LoadU (d, channels[c] + i), factor), d, channels[c] + i);
                 });
}
} // namespace orvex::luster::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvex
{
namespace luster
{
HWY_EXPORT (BandPeaks);
HWY_EXPORT (GainTargets);
HWY_EXPORT (FollowBands);
HWY_EXPORT (ApplyGains);
} // namespace luster

namespace
{
struct LusterBand
{
    float downThresholdDb, downRatio, upThresholdDb, upRatio;
    double attackMs, releaseMs;
    float trimDb;
    float activityWeight;
};

constexpr LusterBand lusterBandTable[3] = {
    { -22.0f, 4.0f, -38.0f, 2.0f, 25.0, 200.0, 1.5f, 0.25f }, // low, below 88.3 Hz
    { -24.0f, 5.0f, -36.0f, 2.8f, 6.0, 90.0, -1.0f, 0.35f },  // mid
    { -27.0f, 6.0f, -34.0f, 4.0f, 1.2, 30.0, 3.5f, 0.40f },   // high, above 2500 Hz
};

constexpr float lowCrossoverHz = 88.3f;
constexpr float highCrossoverHz = 2500.0f;
constexpr double amountRampSeconds = 0.02;

/** One-pole smoothing coefficient for a time constant in milliseconds. */
float onePoleCoefficient (double milliseconds, double sampleRate)
{
    const double samples = std::max (1.0e-6, milliseconds * 0.001 * sampleRate);
    return (float) (1.0 - (double) std::exp ((float) (-1.0 / samples)));
}

/** The band's gain curve: down (1/ratio - 1)(L - threshold) above the down threshold, up
    (threshold - L)(1 - 1/ratio) below the up threshold. */
luster::GainCurve gainCurve (const LusterBand& row)
{
    return { row.downThresholdDb, 1.0f / row.downRatio - 1.0f, row.upThresholdDb, 1.0f - 1.0f / row.upRatio, row.trimDb };
}
} // namespace

void LusterDynamics::prepare (double newSampleRate, int newNumChannels, int maxBlockSize)
{
    sampleRate = std::max (8000.0, newSampleRate);
    numChannels = newNumChannels > 0 ? newNumChannels : 1;
    const int blockSize = std::max (128, maxBlockSize);

    bandCrossover.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels });
    bandCrossover.setFrequencies (lowCrossoverHz, highCrossoverHz);

    for (auto& buffer : bandBuffers)
        buffer.setSize (numChannels, blockSize, false, false, true);

    for (int b = 0; b < 3; ++b)
    {
        const auto& row = lusterBandTable[b];
        attackCoeff[b] = onePoleCoefficient (row.attackMs, sampleRate);
        releaseCoeff[b] = onePoleCoefficient (row.releaseMs, sampleRate);
        gainReleaseCoeff[b] = releaseCoeff[b];
        // Gain reductions follow four times faster than the detector rises, within 0.2..3 ms.
        gainAttackCoeff[b] = onePoleCoefficient (juce::jlimit (0.2, 3.0, row.attackMs / 4.0), sampleRate);
    }

    amountSmoothed.reset ((int) std::floor (amountRampSeconds * sampleRate));
    amountSmoothed.setTargetValue (amount);

    clearState();
}

void LusterDynamics::reset() noexcept
{
    clearState();
}

void LusterDynamics::clearState() noexcept
{
    bandCrossover.reset();

    for (auto& state : bandState)
        state = {};

    for (auto& buffer : bandBuffers)
        buffer.clear(); // does nothing when already marked clear

    activity.store (0.0f);
}

void LusterDynamics::setAmount (float newAmount) noexcept
{
    amount = juce::jlimit (0.0f, 1.0f, newAmount);
    amountSmoothed.setTargetValue (amount);
}

void LusterDynamics::process (const juce::dsp::AudioBlock<float>& block)
{
    const int numSamples = (int) block.getNumSamples();
    const int numUsed = std::min ({ (int) block.getNumChannels(), numChannels, maxChannels });

    if (numSamples <= 0 || numUsed <= 0)
        return;

    // Only a caller that breaks the prepared block size gets here; the processing chain never does.
    if (numSamples > bandBuffers[0].getNumSamples())
        for (auto& buffer : bandBuffers)
            buffer.setSize (numChannels, numSamples, false, false, true);

    float* bands[3][maxChannels]{};
    for (int b = 0; b < 3; ++b)
        for (int c = 0; c < numUsed; ++c)
            bands[b][c] = bandBuffers[(size_t) b].getWritePointer (c);

    const auto input = block.getSubsetChannelBlock (0, (size_t) numUsed);
    const juce::dsp::AudioBlock<float> low (bands[0], (size_t) numUsed, (size_t) numSamples);
    const juce::dsp::AudioBlock<float> mid (bands[1], (size_t) numUsed, (size_t) numSamples);
    const juce::dsp::AudioBlock<float> high (bands[2], (size_t) numUsed, (size_t) numSamples);

    bandCrossover.split (input, low, mid, high);

    // A pass of up to chunkSize samples at a time, the three bands together: the band gains go
    // sample by sample where they depend on themselves (the detector and the gain smoother), and as
    // whole arrays where they do not (the peaks, the level in dB, the gain computer, the gain as a
    // factor). A pass's detectors run in one loop with the gain smoothers of the pass before, so
    // that six recursions overlap their latencies; each band's values take the same steps in the
    // same order as in a loop of its own.
    struct Pass
    {
        int start = 0, length = 0;
        float levels[3 * luster::chunkSize]; // band b from b x length on: peaks, envelopes, then gains x 0.05 and 10^ of them
        float gains[3 * luster::chunkSize];  // targets, then smoothed gains in dB
    };

    Pass passes[2];
    float logs[3 * luster::chunkSize]; // log10 of the envelopes, then the upward gains
    float amounts[luster::chunkSize];

    luster::Followers followers;
    luster::GainCurve curves[3];
    for (int b = 0; b < 3; ++b)
    {
        followers.envelope[b] = bandState[(size_t) b].envelope;
        followers.gainDb[b] = bandState[(size_t) b].gainDb;
        followers.attack[b] = attackCoeff[b];
        followers.release[b] = releaseCoeff[b];
        followers.fall[b] = gainAttackCoeff[b];
        followers.rise[b] = gainReleaseCoeff[b];
        curves[b] = gainCurve (lusterBandTable[b]);
    }

    const auto passChannels = [&] (int b, const Pass& pass, float** channels)
    {
        for (int c = 0; c < numUsed; ++c)
            channels[c] = bands[b][c] + pass.start;
    };

    // Linked detection: one level per band from the loudest channel.
    const auto findPeaks = [&] (Pass& pass)
    {
        for (int b = 0; b < 3; ++b)
        {
            float* channels[maxChannels];
            passChannels (b, pass, channels);
            HWY_DYNAMIC_DISPATCH (luster::BandPeaks) (channels, numUsed, pass.levels + b * pass.length, pass.length);
        }
    };

    // Target gain in dB per sample; the upward part of the last one is kept for the activity meter.
    const auto computeTargets = [&] (Pass& pass)
    {
        const int n = pass.length;
        blockmath::log10 (pass.levels, logs, 3 * n);
        for (int b = 0; b < 3; ++b)
        {
            HWY_DYNAMIC_DISPATCH (luster::GainTargets) (pass.levels + b * n, logs + b * n, pass.gains + b * n, n, curves[b]);
            bandState[(size_t) b].upwardDb = logs[b * n + n - 1];
        }
    };

    // juce::Decibels::decibelsToGain: 10^(dB / 20), faded in by the amount.
    const auto applyGains = [&] (Pass& pass)
    {
        const int n = pass.length;
        if (amountSmoothed.isSmoothing())
        {
            for (int i = 0; i < n; ++i)
                amounts[i] = amountSmoothed.getNextValue(); // advanced once per sample
        }
        else if (amountSmoothed.getTargetValue() == 0.0f)
        {
            // At no amount every factor is (1 - 0) + g x 0 = 1 exactly (g is finite), and x x 1 is
            // x: the bands stay as they are. (Only with denormals read as zero but results not
            // flushed would a product differ, a mode that the chain never runs in.)
            return;
        }
        else
        {
            std::fill (amounts, amounts + n, amountSmoothed.getTargetValue());
        }

        blockmath::exp10 (pass.levels, pass.levels, 3 * n);
        for (int b = 0; b < 3; ++b)
        {
            float* channels[maxChannels];
            passChannels (b, pass, channels);
            HWY_DYNAMIC_DISPATCH (luster::ApplyGains) (pass.gains + b * n, pass.levels + b * n, amounts, channels, numUsed, n);
        }
    };

    Pass* current = &passes[0];
    current->length = std::min (luster::chunkSize, numSamples);
    findPeaks (*current);
    HWY_DYNAMIC_DISPATCH (luster::FollowBands) (followers, current->levels, current->length, nullptr, nullptr, 0);
    computeTargets (*current);

    while (current != nullptr)
    {
        Pass* next = nullptr;
        const int nextStart = current->start + current->length;
        if (nextStart < numSamples)
        {
            next = current == &passes[0] ? &passes[1] : &passes[0];
            next->start = nextStart;
            next->length = std::min (luster::chunkSize, numSamples - nextStart);
            findPeaks (*next);
        }

        // The current pass's envelopes are used up: its levels take the gains x 0.05.
        HWY_DYNAMIC_DISPATCH (luster::FollowBands)
        (followers, next != nullptr ? next->levels : nullptr, next != nullptr ? next->length : 0, current->gains, current->levels,
         current->length);
        if (next != nullptr)
            computeTargets (*next);

        applyGains (*current);
        current = next;
    }

    for (int b = 0; b < 3; ++b)
    {
        bandState[(size_t) b].envelope = followers.envelope[b];
        bandState[(size_t) b].gainDb = followers.gainDb[b];
    }

    sumBands (low, mid, high, input);

    float weighted = 0.0f;
    for (int b = 0; b < 3; ++b)
        weighted += lusterBandTable[b].activityWeight * bandState[(size_t) b].upwardDb;

    activity.store (weighted * amountSmoothed.getCurrentValue());
}
} // namespace orvex
#endif
