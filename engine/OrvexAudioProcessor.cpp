#include "engine/OrvexAudioProcessor.h"

#include "editor/OrvexAudioProcessorEditor.h"
#include "engine/dsp/SimdTargets.h"

#include "support/CrashHandler.h"
#include "support/DiagGuard.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::String productVersion{ "1.0.0" };
constexpr double rampSeconds = 0.02;

using orvex::rawValue;
} // namespace

//==================================================================================================
OrvexAudioProcessor::OrvexAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, "PARAMETERS", orvex::createParameterLayout())
{
    diagSession = std::make_unique<Kelvoran::Diag::Session> (diagTag, productVersion);

    // A host owns the process and its crash handling; only our own application may install one.
    if (juce::JUCEApplicationBase::isStandaloneApp())
        Kelvoran::Diag::installCrashHandler (diagTag, productVersion);

    updateStatus = std::make_shared<Kelvoran::Update::UpdateStatus> ("orvex", productVersion);

    // The DSP's instruction set is chosen here, so that the audio thread's first block does not.
    orvex::simd::chooseTarget();

    paramPointers.bind (parameters);
    parameters.addParameterListener (orvex::ParameterIds::oversampling, this);
    parameters.addParameterListener (orvex::ParameterIds::bypass, this);

    const int index = oversamplingIndexFromValue (rawValue (paramPointers.oversampling, 0.0f));
    requestedOversampling.exchange (index);
    activeOversampling.exchange (index);
    displayOversampling.exchange (index);
    bypassEngaged.exchange (rawValue (paramPointers.bypass, 0.0f) >= 0.5f);

    for (auto& level : meterBandLevel)
        level.exchange (-100.0f);
    for (auto& reduction : meterBandGainReduction)
        reduction.exchange (0.0f);
    for (auto& bin : spectrumDb)
        bin.store (-100.0f, std::memory_order_relaxed);

    fft = std::make_unique<juce::dsp::FFT> (fftOrder);
    fftBuffer.assign (2 * fftSize, 0.0f);
}

OrvexAudioProcessor::~OrvexAudioProcessor()
{
    // From here on every entry point another thread can still reach returns at once or outputs silence.
    shuttingDown.exchange (true);
    analyserEnabled.exchange (false);

    parameters.removeParameterListener (orvex::ParameterIds::oversampling, this);
    parameters.removeParameterListener (orvex::ParameterIds::bypass, this);
    cancelPendingUpdate();
}

//==================================================================================================
const juce::String OrvexAudioProcessor::getName() const
{
    return "Orvex";
}

double OrvexAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool OrvexAudioProcessor::acceptsMidi() const
{
    return false;
}

bool OrvexAudioProcessor::producesMidi() const
{
    return false;
}

bool OrvexAudioProcessor::isMidiEffect() const
{
    return false;
}

bool OrvexAudioProcessor::hasEditor() const
{
    return true;
}

juce::AudioProcessorEditor* OrvexAudioProcessor::createEditor()
{
    juce::AudioProcessorEditor* editor = nullptr;

    Kelvoran::Diag::runGuarded (diagTag, "createEditor", [this, &editor] { editor = new OrvexAudioProcessorEditor (*this); });

    return editor;
}

int OrvexAudioProcessor::getNumPrograms()
{
    return 1;
}

int OrvexAudioProcessor::getCurrentProgram()
{
    return 0;
}

void OrvexAudioProcessor::setCurrentProgram (int) {}

const juce::String OrvexAudioProcessor::getProgramName (int)
{
    return {};
}

void OrvexAudioProcessor::changeProgramName (int, const juce::String&) {}

bool OrvexAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.getMainInputChannelSet();
    const auto out = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.getMainOutputChannelSet();

    if (in != out)
        return false;

    return in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
}

//==================================================================================================
int OrvexAudioProcessor::limitOversamplingIndex (int index) noexcept
{
    return juce::jlimit (0, 2, index);
}

int OrvexAudioProcessor::oversamplingIndexFromValue (float value) noexcept
{
    // lroundf of NaN is unspecified; a damaged value falls back to no oversampling.
    if (!std::isfinite (value))
        return 0;

    return limitOversamplingIndex ((int) std::lroundf (juce::jlimit (-8.0f, 8.0f, value)));
}

//==================================================================================================
void OrvexAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (shuttingDown.load())
        return;

    if (parameterID == orvex::ParameterIds::oversampling)
    {
        requestedOversampling.exchange (oversamplingIndexFromValue (newValue));
        triggerAsyncUpdate();
        return;
    }

    if (parameterID == orvex::ParameterIds::bypass)
        bypassEngaged.exchange (newValue >= 0.5f);
}

void OrvexAudioProcessor::handleAsyncUpdate()
{
    if (shuttingDown.load())
        return;

    applyOversamplingIndex (requestedOversampling.load());
}

void OrvexAudioProcessor::applyOversamplingIndex (int index)
{
    {
        const juce::ScopedLock preparing (preparationLock);

        const int i = limitOversamplingIndex (index);
        if (i == preparedOversampling)
            return;

        // Preparing allocates and must not overlap a block: suspension waits for a running block and
        // makes the host wrapper output silence until the new factor is ready.
        suspendProcessing (true);

        activeOversampling.exchange (i);
        displayOversampling.exchange (i);
        prepareDsp (i);

        // The oversampler that becomes active still holds the audio of the last time it ran, and the
        // dry path's delay and all-passes what they were given for the old latency: like the modules
        // that prepareDsp has just cleared, they start from silence.
        if (oversamplers[(size_t) i] != nullptr)
            oversamplers[(size_t) i]->reset();
        resetDryState();

        preparedOversampling = i;
        updateLatency();
    }

    // The host hears of the new latency with our lock released, since it may react by preparing the
    // plug-in again on another thread and wait for that; processing resumes once it knows.
    reportLatency();
    suspendProcessing (false);
}

void OrvexAudioProcessor::updateLatency()
{
    const auto& oversampler = oversamplers[(size_t) limitOversamplingIndex (activeOversampling.load())];
    const int latency = oversampler != nullptr ? juce::roundToInt (oversampler->getLatencyInSamples()) : 0;

    dryDelay.setDelay (latency);
    hostBypassDelay.setDelay (latency);
    builtLatency.store (latency);
    chainBuilds.fetch_add (1);
}

void OrvexAudioProcessor::reportLatency()
{
    // One thread at a time tells the host, and none waits for another: a thread that finds a report
    // under way leaves its build to that one, which reports again when the chain was built anew
    // while it was telling the host. So the last report is always the latest build's.
    for (;;)
    {
        if (reportingLatency.exchange (true))
            return;

        const auto builds = chainBuilds.load();
        setLatencySamples (builtLatency.load());
        reportingLatency.store (false);

        if (chainBuilds.load() == builds)
            return;
    }
}

void OrvexAudioProcessor::prepareDsp (int index)
{
    const int i = limitOversamplingIndex (index);
    const auto& oversampler = oversamplers[(size_t) i];
    if (oversampler == nullptr)
        return;

    const int factor = (int) oversampler->getOversamplingFactor();
    const double osRate = factor * currentSampleRate;
    const int osBlock = std::max (16, maxBlockSize * factor);
    const juce::dsp::ProcessSpec osSpec{ osRate, (juce::uint32) osBlock, (juce::uint32) channelCount };

    tapeSaturator.prepare (osRate, channelCount, osBlock);

    // The sub stage's sections are prepared flat: the design for an amount of 0, whose shelf has no
    // gain and passes the signal unchanged. The chain gives the shelf its gain block by block.
    subHighPass.assign ((size_t) channelCount, orvex::Biquad{});
    subShelf.assign ((size_t) channelCount, orvex::Biquad{});
    designSubSections (0.0f, factor);
    subFade.prepare (osRate);

    crossover.prepare (osSpec);
    punchCompressor.prepare (osSpec);
    lusterDynamics.prepare (osRate, channelCount, osBlock);
    airExciter.prepare (osRate, channelCount, osBlock);
    outputCeiling.prepare (osRate, channelCount, osBlock);

    lowBand.setSize (channelCount, osBlock, false, false, true);
    midBand.setSize (channelCount, osBlock, false, false, true);
    highBand.setSize (channelCount, osBlock, false, false, true);
}

//==================================================================================================
void OrvexAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    prepareChain (sampleRate, samplesPerBlock);

    // With our lock released: the host may prepare the plug-in again from within the notification.
    reportLatency();
}

void OrvexAudioProcessor::prepareChain (double sampleRate, int samplesPerBlock)
{
    const juce::ScopedLock preparing (preparationLock);

    maxBlockSize = std::max (16, samplesPerBlock);
    currentSampleRate = sampleRate > 0.0 ? sampleRate : 48000.0; // NaN fails the test too

    diagSession->announcedBlockSize.store (maxBlockSize, std::memory_order_relaxed);
    diagSession->sampleRate.store (sampleRate, std::memory_order_relaxed);

    const int outputChannels = getTotalNumOutputChannels();
    diagSession->note ("prepareToPlay " + juce::String (sampleRate) + " Hz / " + juce::String (samplesPerBlock) + " samples, " +
                       juce::String (outputChannels) + " channels");

    channelCount = std::max (1, outputChannels);
    const juce::dsp::ProcessSpec spec{ currentSampleRate, (juce::uint32) maxBlockSize, (juce::uint32) channelCount };

    for (auto* gain : { &inputGainStage, &dryGainStage, &wetGainStage })
    {
        gain->setRampDurationSeconds (rampSeconds);
        gain->prepare (spec);
    }

    dryDelay.prepare (channelCount, maxDryDelaySamples);

    dryMatched.setSize (channelCount, maxBlockSize, false, false, true);
    dryPlain.setSize (channelCount, maxBlockSize, false, false, true);

    hostBypassDelay.prepare (channelCount, maxDryDelaySamples);
    hostBypassDry.setSize (channelCount, maxBlockSize, false, false, true);

    dryCompensation1.prepare (spec);
    dryCompensation1.setFrequencies (rawValue (paramPointers.xLowFreq, 200.0f), rawValue (paramPointers.xHighFreq, 3500.0f));
    dryCompensation2.prepare (spec);
    dryCompensation2.setFrequencies (lusterSplitLowHz, lusterSplitHighHz);

    for (size_t i = 0; i < oversamplers.size(); ++i)
    {
        auto oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
            (size_t) channelCount, i, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, false, true);
        oversampler->initProcessing ((size_t) maxBlockSize);
        oversampler->reset();
        oversamplers[i] = std::move (oversampler);
    }

    const int index = limitOversamplingIndex (requestedOversampling.load());
    activeOversampling.exchange (index);
    displayOversampling.exchange (index);
    prepareDsp (index);
    preparedOversampling = index;
    updateLatency();

    // The smoothers start where the chain's targets will put them: bypassed, the wet share is 0 from
    // the first sample, so no wet signal leaks out while the mix would ramp down.
    const bool bypassed = rawValue (paramPointers.bypass, 0.0f) >= 0.5f;
    const int rampSteps = (int) std::floor (rampSeconds * currentSampleRate);
    mixSmoother.reset (rampSteps);
    mixSmoother.setCurrentAndTargetValue (bypassed ? 0.0f : rawValue (paramPointers.mix, 100.0f) * 0.01f);
    bypassFade.reset (rampSteps);
    bypassFade.setCurrentAndTargetValue (bypassed ? 1.0f : 0.0f);

    // The host's bypass outlives a re-preparation.
    hostBypassFade.reset (rampSteps);
    hostBypassFade.setCurrentAndTargetValue (hostBypassFade.getTargetValue());

    analyserFifo.reset();
    for (auto& bin : spectrumDb)
        bin.store (-100.0f, std::memory_order_relaxed);
    std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);
}

void OrvexAudioProcessor::releaseResources()
{
    const juce::ScopedLock preparing (preparationLock);
    cancelPendingUpdate();
    resetWetState();

    inputGainStage.reset();
    dryGainStage.reset();
    wetGainStage.reset();

    dryDelay.reset();
    dryCompensation1.reset();
    dryCompensation2.reset();
    hostBypassDelay.reset();
    analyserFifo.reset();
}

//==================================================================================================
void OrvexAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processHostBlock (buffer, false);
}

void OrvexAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processHostBlock (buffer, true);
}

void OrvexAudioProcessor::processHostBlock (juce::AudioBuffer<float>& buffer, bool hostBypassed)
{
    const auto startTicks = juce::Time::getHighResolutionTicks();
    const int numSamples = buffer.getNumSamples();

    auto& session = *diagSession;
    const int announced = session.announcedBlockSize.load (std::memory_order_relaxed);
    if (announced > 0 && announced < numSamples)
    {
        session.oversizedBlockCount.fetch_add (1);
        auto largest = session.largestOversizedBlock.load();
        while (largest < numSamples && !session.largestOversizedBlock.compare_exchange_weak (largest, numSamples))
        {
        }
    }

    // Scrubbing and measuring happen however the chain ends, also when it throws.
    struct BlockFinisher
    {
        OrvexAudioProcessor& processor;
        juce::AudioBuffer<float>& block;
        juce::int64 ticks;
        ~BlockFinisher() { processor.finishBlock (block, ticks); }
    } finisher{ *this, buffer, startTicks };

    if (maxBlockSize > 0 && maxBlockSize < numSamples)
    {
        for (int start = 0; start < numSamples; start += maxBlockSize)
        {
            // A view of the same channel memory; for fewer than 32 channels it keeps its channel
            // pointers in place and allocates nothing.
            juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                            std::min (numSamples - start, maxBlockSize));
            processChunk (chunk, hostBypassed);
        }
    }
    else
    {
        processChunk (buffer, hostBypassed);
    }
}

void OrvexAudioProcessor::processChunk (juce::AudioBuffer<float>& chunk, bool hostBypassed)
{
    hostBypassFade.setTargetValue (hostBypassed ? 1.0f : 0.0f);

    if (shuttingDown.load())
    {
        chunk.clear();
        return;
    }

    const int numChannels = std::min (chunk.getNumChannels(), channelCount);
    const int numSamples = chunk.getNumSamples();
    if (preparedOversampling < 0 || oversamplers[0] == nullptr || numChannels <= 0 || numSamples <= 0)
    {
        // Before the first preparation the input passes as it is.
        clearOutputsWithoutInput (chunk);
        return;
    }

    // The host bypass's signal: the raw input, delayed by the latency. It is kept going on every
    // block, so that a switch of the host's bypass finds it filled and aligned.
    hostBypassDry.setSize (numChannels, numSamples, false, false, true);
    for (int c = 0; c < numChannels; ++c)
        hostBypassDelay.process (c, chunk.getReadPointer (c), hostBypassDry.getWritePointer (c), numSamples);

    if (!allUsable (hostBypassDry, numChannels, numSamples))
    {
        hostBypassDelay.reset();
        hostBypassDry.clear();
    }

    // The chain keeps running while the host bypasses the plug-in, so that returning is seamless.
    processChain (chunk);

    if (!hostBypassFade.isSmoothing())
    {
        if (hostBypassFade.getCurrentValue() >= 1.0f)
            for (int c = 0; c < numChannels; ++c)
                chunk.copyFrom (c, 0, hostBypassDry, c, 0, numSamples);
        return;
    }

    for (int n = 0; n < numSamples; ++n)
    {
        const float g = hostBypassFade.getNextValue();
        for (int c = 0; c < numChannels; ++c)
        {
            auto* out = chunk.getWritePointer (c);
            out[n] = out[n] * (1.0f - g) + hostBypassDry.getSample (c, n) * g;
        }
    }
}

juce::uint32 OrvexAudioProcessor::scrubOutput (juce::AudioBuffer<float>& buffer) noexcept
{
    juce::uint32 replaced = 0;
    const int numSamples = buffer.getNumSamples();

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        auto* data = buffer.getWritePointer (channel);
        for (int n = 0; n < numSamples; ++n)
        {
            // Written so that NaN fails the test as well as both infinities and runaway values.
            if (!(data[n] > -runawayLevel && data[n] < runawayLevel))
            {
                data[n] = 0.0f;
                ++replaced;
            }
        }
    }

    return replaced;
}

bool OrvexAudioProcessor::allUsable (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    // The output scrub's test, without branches so that the loop vectorises.
    for (int c = 0; c < numChannels; ++c)
    {
        const auto* data = buffer.getReadPointer (c);
        int unusable = 0;
        for (int n = 0; n < numSamples; ++n)
            unusable |= (int) !((data[n] > -runawayLevel) & (data[n] < runawayLevel));
        if (unusable != 0)
            return false;
    }
    return true;
}

void OrvexAudioProcessor::clearOutputsWithoutInput (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numChannels = buffer.getNumChannels();
    for (int channel = getTotalNumInputChannels(); channel < std::min (getTotalNumOutputChannels(), numChannels); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

void OrvexAudioProcessor::finishBlock (juce::AudioBuffer<float>& buffer, juce::int64 startTicks) noexcept
{
    const auto replaced = scrubOutput (buffer);
    if (replaced != 0)
        diagSession->badSampleCount.fetch_add (replaced);

    const auto endTicks = juce::Time::getHighResolutionTicks();
    diagSession->measureBlock (buffer.getNumSamples(), currentSampleRate, endTicks - startTicks);
}

//==================================================================================================
void OrvexAudioProcessor::processChain (juce::AudioBuffer<float>& buffer)
{
    juce::ScopedNoDenormals noDenormals;

    if (shuttingDown.load())
    {
        buffer.clear();
        return;
    }

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    if (numChannels <= 0 || numSamples <= 0)
        return;

    clearOutputsWithoutInput (buffer);

    if (preparedOversampling < 0 || oversamplers[0] == nullptr)
        return;

    // Parameters, once per block. Bypassed, both gains go to unity so that the dry signal comes out
    // as it went in.
    const auto p = [] (const std::atomic<float>* value, float fallback) { return rawValue (value, fallback); };
    const float subAmount = p (paramPointers.subBoost, 0.0f) * 0.01f;
    const float mix = p (paramPointers.mix, 100.0f);
    const bool bypassed = p (paramPointers.bypass, 0.0f) >= 0.5f;
    const float inDb = bypassed ? 0.0f : p (paramPointers.inputGain, 0.0f);
    const float outDb = bypassed ? 0.0f : p (paramPointers.outputGain, 0.0f);
    const float lowHz = p (paramPointers.xLowFreq, 200.0f);
    const float highHz = p (paramPointers.xHighFreq, 3500.0f);

    bypassEngaged.exchange (bypassed);

    tapeSaturator.setParameters (p (paramPointers.warmth, 0.0f) * 0.01f, p (paramPointers.tapeBias, 35.0f) * 0.01f,
                                 p (paramPointers.tapeRolloff, 12000.0f));
    crossover.setFrequencies (lowHz, highHz);
    punchCompressor.setAmount (p (paramPointers.punch, 0.0f) * 0.01f);
    lusterDynamics.setAmount (p (paramPointers.luster, 0.0f) * 0.01f);
    airExciter.setParameters (p (paramPointers.air, 0.0f) * 0.01f, p (paramPointers.widthBassMono, 120.0f),
                              p (paramPointers.airFreq, 8000.0f));
    outputCeiling.setCeiling (p (paramPointers.outCeiling, -0.5f));

    inputGainStage.setGainDecibels (inDb);
    dryGainStage.setGainDecibels (outDb);
    wetGainStage.setGainDecibels (outDb);

    mixSmoother.setTargetValue (bypassed ? 0.0f : mix * 0.01f);
    bypassFade.setTargetValue (bypassed ? 1.0f : 0.0f);

    dryCompensation1.setFrequencies (lowHz, highHz);

    juce::dsp::AudioBlock<float> block (buffer);
    inputGainStage.process (juce::dsp::ProcessContextReplacing<float> (block));

    // The dry path: the input-gained signal, delayed by the latency, times the output gain (B), and
    // the same through the all-passes of the wet path's two band splits (A).
    dryMatched.setSize (numChannels, numSamples, false, false, true);
    dryPlain.setSize (numChannels, numSamples, false, false, true);
    for (int c = 0; c < numChannels; ++c)
        dryDelay.process (c, buffer.getReadPointer (c), dryMatched.getWritePointer (c), numSamples);

    juce::dsp::AudioBlock<float> dryBlock (dryMatched);
    dryGainStage.process (juce::dsp::ProcessContextReplacing<float> (dryBlock));
    for (int c = 0; c < numChannels; ++c)
        dryPlain.copyFrom (c, 0, dryMatched, c, 0, numSamples);

    dryCompensation1.processAllpasses (dryBlock);
    dryCompensation2.processAllpasses (dryBlock);

    // A non-finite or runaway sample (from the host, or from a stage that overflowed) would stay in
    // the recursive states for good; start the dry path afresh instead.
    if (!allUsable (dryMatched, numChannels, numSamples) || !allUsable (dryPlain, numChannels, numSamples))
    {
        resetDryState();
        dryMatched.clear();
        dryPlain.clear();
    }

    // The wet chain, at the oversampled rate.
    auto& oversampler = *oversamplers[(size_t) limitOversamplingIndex (activeOversampling.load())];
    const int factor = (int) oversampler.getOversamplingFactor();
    auto upsampled = oversampler.processSamplesUp (block);
    const auto osSamples = upsampled.getNumSamples();

    tapeSaturator.process (upsampled);

    processSubStage (upsampled, subAmount, factor);

    const auto bandView = [&] (juce::AudioBuffer<float>& band)
    { return juce::dsp::AudioBlock<float> (band.getArrayOfWritePointers(), (size_t) numChannels, osSamples); };
    const auto low = bandView (lowBand);
    const auto mid = bandView (midBand);
    const auto high = bandView (highBand);

    crossover.split (upsampled, low, mid, high);
    punchCompressor.process (low, mid, high);
    orvex::sumBands (low, mid, high, upsampled);

    lusterDynamics.process (upsampled);
    airExciter.process (upsampled);

    // The ceilings that the clipper steps through in this block, taken before it steps: the hold
    // after down-sampling follows the same ones.
    const auto ceilingRamp = outputCeiling.getRampForNextBlock();
    outputCeiling.process (upsampled);

    oversampler.processSamplesDown (block);

    // The down-sampling filter rings: peaks that the clipper held at the oversampled rate come out
    // above the ceiling again. At 1x nothing is down-sampled.
    if (factor > 1)
        outputCeiling.holdDownsampled (block, factor, ceilingRamp);

    wetGainStage.process (juce::dsp::ProcessContextReplacing<float> (block));

    if (!allUsable (buffer, numChannels, numSamples))
    {
        resetWetState();
        buffer.clear();
    }

    mixDryAndWet (buffer, numChannels, std::min (numSamples, dryMatched.getNumSamples()));

    for (size_t k = 0; k < 3; ++k)
    {
        meterBandLevel[k].exchange (punchCompressor.getBandLevelDb ((int) k));
        meterBandGainReduction[k].exchange (punchCompressor.getGainReductionDb ((int) k));
    }
    meterLusterActivity.exchange (lusterDynamics.getActivity());
    meterCeilingPeak.exchange (outputCeiling.getPeakDb());
    meterTapeDrive.exchange (tapeSaturator.getDriveDb());

    pushAnalyserSamples (buffer, numChannels);
    updateSpectrum();
}

void OrvexAudioProcessor::designSubSections (float s, int factor) noexcept
{
    const double fsOS = factor * currentSampleRate;
    const double top = 0.98 * std::max (1.0, fsOS / 2.0);
    const auto highPass = orvex::designHighPass (std::min (subHighPassHz, top), fsOS, subHighPassTwoQ);
    const auto shelf = orvex::designLowShelf (std::min (subShelfHz, top), fsOS, subShelfMaxGainDb * (double) s, subShelfSlope);

    for (auto& section : subHighPass)
        section.setCoefficients (highPass);
    for (auto& section : subShelf)
        section.setCoefficients (shelf);

    subDesignAmount = s;
    subDesignFactor = factor;
}

void OrvexAudioProcessor::processSubStage (const juce::dsp::AudioBlock<float>& block, float s, int factor) noexcept
{
    subFade.setRunning (s > subSkipAmount);

    // Skipped: nothing to do (the sections were cleared when the stage faded out).
    if (subFade.isFullyOut())
        return;

    // The sections depend only on the amount and the rate: designed again only when either changed.
    if (s != subDesignAmount || factor != subDesignFactor)
        designSubSections (s, factor);

    const auto channels = std::min (block.getNumChannels(), std::min (subHighPass.size(), subShelf.size()));
    const auto numSamples = (int) block.getNumSamples();

    if (subFade.isFading())
    {
        // Switched on or off: the sections run on (on the way out with the amount they are given,
        // 0.0001 or less) and their output fades against their input.
        constexpr int chunkSize = 256;
        float gains[chunkSize];
        for (int start = 0; start < numSamples; start += chunkSize)
        {
            const int n = std::min (chunkSize, numSamples - start);
            subFade.nextGains (gains, n);
            for (size_t c = 0; c < channels; ++c)
            {
                auto* data = block.getChannelPointer (c) + start;
                auto& highPass = subHighPass[c];
                auto& shelf = subShelf[c];
                for (int i = 0; i < n; ++i)
                    data[i] = orvex::StageFade::blend (data[i], shelf.process (highPass.process (data[i])), gains[i]);
            }
        }

        // Faded out: the stage starts from silence when it comes back.
        if (subFade.isFullyOut())
        {
            for (auto& section : subHighPass)
                section.resetState();
            for (auto& section : subShelf)
                section.resetState();
        }
        return;
    }

    size_t first = 0;
    // Two channels side by side, with the sections' own arithmetic in each lane.
    for (; first + 2 <= channels; first += 2)
        orvex::processPairCascade (subHighPass[first], subHighPass[first + 1], subShelf[first], subShelf[first + 1],
                                   block.getChannelPointer (first), block.getChannelPointer (first + 1), numSamples);

    for (size_t c = first; c < channels; ++c)
    {
        auto* data = block.getChannelPointer (c);
        auto& highPass = subHighPass[c];
        auto& shelf = subShelf[c];
        for (int n = 0; n < numSamples; ++n)
            data[n] = shelf.process (highPass.process (data[n]));
    }
}

void OrvexAudioProcessor::mixDryAndWet (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    const int mixChannels = std::min (numChannels, 2);

    if (!mixSmoother.isSmoothing() && !bypassFade.isSmoothing())
    {
        // Settled: the same arithmetic, a channel at a time with vector operations. At the ends of
        // both ranges the result is one of the signals itself (never a product with the other).
        const float m = mixSmoother.getCurrentValue();
        const float f = bypassFade.getCurrentValue();

        for (int c = 0; c < mixChannels; ++c)
        {
            auto* wet = buffer.getWritePointer (c);
            const auto* matched = dryMatched.getReadPointer (c);
            auto* plain = dryPlain.getWritePointer (c);

            const float* dry = f >= 1.0f ? plain : matched;
            if (f > 0.0f && f < 1.0f)
            {
                juce::FloatVectorOperations::subtract (plain, matched, numSamples);
                juce::FloatVectorOperations::multiply (plain, f, numSamples);
                juce::FloatVectorOperations::add (plain, matched, numSamples);
                dry = plain;
            }

            if (m <= 0.0f)
            {
                juce::FloatVectorOperations::copy (wet, dry, numSamples);
            }
            else if (m < 1.0f)
            {
                juce::FloatVectorOperations::multiply (wet, m, numSamples);
                juce::FloatVectorOperations::addWithMultiply (wet, dry, 1.0f - m, numSamples);
            }
        }
        return;
    }

    // Ramping: both smoothers step once per sample, whatever the channel count.
    float* wet[2]{ buffer.getWritePointer (0), buffer.getWritePointer (mixChannels - 1) };
    const float* matched[2]{ dryMatched.getReadPointer (0), dryMatched.getReadPointer (mixChannels - 1) };
    const float* plain[2]{ dryPlain.getReadPointer (0), dryPlain.getReadPointer (mixChannels - 1) };

    for (int n = 0; n < numSamples; ++n)
    {
        const float m = mixSmoother.getNextValue();
        const float f = bypassFade.getNextValue();
        for (int c = 0; c < mixChannels; ++c)
        {
            // As settled: at the ends of the ramps the result is the dry signal itself.
            const float d = f >= 1.0f ? plain[c][n] : (plain[c][n] - matched[c][n]) * f + matched[c][n];
            wet[c][n] = m <= 0.0f ? d : d * (1.0f - m) + wet[c][n] * m;
        }
    }
}

void OrvexAudioProcessor::resetWetState() noexcept
{
    for (auto& oversampler : oversamplers)
        if (oversampler != nullptr)
            oversampler->reset();

    tapeSaturator.reset();
    for (auto& section : subHighPass)
        section.resetState();
    for (auto& section : subShelf)
        section.resetState();
    subFade.reset();
    crossover.reset();
    punchCompressor.reset();
    lusterDynamics.reset();
    airExciter.reset();
    outputCeiling.reset();
}

void OrvexAudioProcessor::resetDryState() noexcept
{
    dryDelay.reset();
    dryCompensation1.reset();
    dryCompensation2.reset();
}

//==================================================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OrvexAudioProcessor();
}
