#pragma once

// The plug-in itself: one object per insert of Orvex in a host. Owns the parameters, the
// diagnostics session, the update status, the DSP chain with its oversamplers and dry path, and the
// flags that the host's audio and message threads share.

#include "engine/ParameterLayout.h"
#include "engine/dsp/AirExciter.h"
#include "engine/dsp/Biquad.h"
#include "engine/dsp/BlockDelay.h"
#include "engine/dsp/LusterDynamics.h"
#include "engine/dsp/OutputCeiling.h"
#include "engine/dsp/PunchCompressor.h"
#include "engine/dsp/StageFade.h"
#include "engine/dsp/TapeSaturator.h"
#include "engine/dsp/ThreeBandCrossover.h"
#include "support/DiagSession.h"
#include "support/UpdateStatus.h"

#include <JuceHeader.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

struct OrvexAudioProcessorTestAccess;

class OrvexAudioProcessor : public juce::AudioProcessor, public juce::AudioProcessorValueTreeState::Listener, public juce::AsyncUpdater
{
public:
    OrvexAudioProcessor();
    ~OrvexAudioProcessor() override;

    //==============================================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    /** While the host's own bypass is engaged: the input delayed by the reported latency, so that
        bypassing in the host does not shift the audio, crossfaded over 20 ms on both switches. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;

    //==============================================================================================
    // Meter and analyser taps. The getters may be called from any thread; while the processor is
    // being destroyed they return neutral values (silence, no gain change, the parameter defaults).

    /** PUNCH output peak of the band (0 low, 1 mid, 2 high; other indices are limited) in the last
        block, in dB, -100 for silence. */
    float getBandLevel (int band) const noexcept;

    /** PUNCH gain change of the band (limited to 0..2) in dB: 0 or negative. */
    float getBandGainReduction (int band) const noexcept;

    /** LUSTER's weighted upward gain, 0 to 24. */
    float getLusterActivity() const noexcept;

    /** Output peak of the ceiling stage in the last block, in dB, -100 for silence. */
    float getCeilingPeak() const noexcept;

    /** Tape drive in dB, 0 with the tape stage off. */
    float getTapeDrive() const noexcept;

    /** The plug-in's own bypass as the chain last saw it; true while the processor is being destroyed. */
    bool isBypassed() const noexcept;

    /** Index of the oversampling factor readers should show (0 = 1x, 1 = 2x, 2 = 4x); 0 while the
        processor is being destroyed. */
    int getOversamplingIndex() const noexcept;

    float getLowCrossoverFrequency() const noexcept;
    float getHighCrossoverFrequency() const noexcept;
    float getAirFrequency() const noexcept;

    /** Copies the first min(count, 1024) bins of the latest spectrum (dB; bin i is centred on
        i x sample rate / 2048 Hz) without a lock. Returns false, with the destination's contents not
        to be used, when no consistent copy could be made in a few tries, for a null destination or
        a count below 1, and while the processor is being destroyed. */
    bool copySpectrum (float* destination, int count) const noexcept;

    //==============================================================================================
    // Presets. Loads reset every parameter except "bypass" to its default first; each change goes
    // to the host.

    /** Sets the parameter with the id to a plain value (limited to its range and steps), notifying
        the host; an unknown id or a value that is not a number is ignored. */
    void setParameterValue (const char* parameterId, float plainValue);

    /** Every parameter except "bypass" back to its default, notifying the host. */
    void resetParametersToDefaults();

    /** Puts the factory preset at the index into effect and records its name; an index outside the
        table does nothing. */
    void loadFactoryPreset (int index);

    /** Writes the parameters to exactly this user preset file (never to another one whose name
        differs only in letter case) and makes it the current preset; false, with the previous
        preset name and file kept, when the file cannot be written. The file is replaced only once
        the whole document is on the disk, so a failed save leaves an earlier file as it was. */
    bool saveUserPreset (const juce::File& file);

    /** Reads and applies a user preset file; false, changing nothing, when it is not a preset. */
    bool loadUserPreset (const juce::File& file);

    /** The current preset's name and file, taken together. */
    struct CurrentPreset
    {
        juce::String name;
        juce::File file;
    };

    /** A consistent copy of the current preset's name and file, safe to take on any thread. */
    CurrentPreset getCurrentPreset() const;

    /** After the file was deleted: it is no longer the current preset's file, while the name and the
        parameters stay. Nothing happens when another file is current. */
    void forgetPresetFile (const juce::File& deletedFile);

private:
    /** Makes the name and file the current preset, the name also the tree's "presetName", and tells
        the listeners of currentPresetChanges. */
    void setCurrentPreset (const juce::String& name, const juce::File& file);

    /** Audio thread: feeds the channel average of the buffer's first numChannels channels into the
        analyser ring, or drains the ring while the analyser is off. */
    void pushAnalyserSamples (const juce::AudioBuffer<float>& buffer, int numChannels) noexcept;

    /** Audio thread: turns the next 2048 ring samples, if there are that many, into a spectrum. */
    void updateSpectrum() noexcept;

public:
    //==============================================================================================
    juce::AudioProcessorValueTreeState parameters;
    std::shared_ptr<Kelvoran::Update::UpdateStatus> updateStatus;
    std::unique_ptr<Kelvoran::Diag::Session> diagSession;
    // The current preset, written under stateLock: a host may restore a state on a thread of its own,
    // so the editor reads them through getCurrentPreset.
    juce::String currentPresetName{ "INIT" };
    juce::File currentPresetFile;

    /** Tells its listeners, on the message thread, that the current preset may have changed: a preset
        was loaded or saved, a host restored a state, or the current file was deleted. */
    juce::ChangeBroadcaster currentPresetChanges;

private:
    /** The tag of this plug-in's lines in the diagnostics log. */
    static constexpr const char* diagTag = "orvex";

    static constexpr int maxDryDelaySamples = 4096;
    static constexpr int analyserCapacity = 8192;
    static constexpr int fftOrder = 11;
    static constexpr size_t fftSize = 1 << fftOrder;
    static constexpr int spectrumBins = 1024;

    /** Samples at or beyond this magnitude (or not finite) never reach the host. */
    static constexpr float runawayLevel = 1.0e6f;

    // Sub-bass weight stage: a Butterworth high-pass below the sub range and a gentle low shelf.
    static constexpr double subHighPassHz = 26.0;
    static constexpr double subHighPassTwoQ = 1.4142;
    static constexpr double subShelfHz = 95.0;
    static constexpr double subShelfSlope = 0.75;
    static constexpr double subShelfMaxGainDb = 9.0;

    // LUSTER splits internally at these cut-offs; the dry path copies their phase.
    static constexpr float lusterSplitLowHz = 88.3f;
    static constexpr float lusterSplitHighHz = 2500.0f;

    /** Everything prepareToPlay does but telling the host the latency, under preparationLock. */
    void prepareChain (double sampleRate, int samplesPerBlock);

    /** Prepares the wet chain for the oversampler at the index (at its oversampled rate). */
    void prepareDsp (int index);

    /** The oversampling switch: suspends processing, prepares the chain for the new factor with the
        newly active oversampler and the dry path starting from silence, reports the new latency and
        resumes. Does nothing when the index is already the prepared one. */
    void applyOversamplingIndex (int index);

    /** Brings the chain's latency up to date with the active oversampler: sets the dry path's and
        the host bypass's delays to it and records it as the latency of a new build of the chain.
        Tells the host nothing: it runs with preparationLock held, and reportLatency tells the host
        afterwards, with the lock released. */
    void updateLatency();

    /** Reports the latency of the chain as last built to the host. Called with no lock of ours held:
        the host may react at once, even by preparing the plug-in again on another thread. */
    void reportLatency();

    /** The host callbacks' common frame: oversize count, chunking, scrubbing and measurement. */
    void processHostBlock (juce::AudioBuffer<float>& buffer, bool hostBypassed);

    /** One chunk of at most maxBlockSize samples: the chain, and the crossfade to the latency-aligned
        input while the host bypasses the plug-in. */
    void processChunk (juce::AudioBuffer<float>& chunk, bool hostBypassed);

    /** The signal path for one buffer of at most maxBlockSize samples, in place. */
    void processChain (juce::AudioBuffer<float>& buffer);

    /** The sub-bass weight stage on the oversampled block: skipped at a sub amount s of 0.0001 or
        less, with a fade between its output and its input when it goes from running to skipped or
        back. */
    void processSubStage (const juce::dsp::AudioBlock<float>& block, float s, int factor) noexcept;

    /** Gives the sub stage's two sections their design for the amount and factor, and records both.
        An amount of 0 is the flat design: the shelf without gain passes the signal unchanged. */
    void designSubSections (float s, int factor) noexcept;

    /** W = d (1 - m) + W m with d = (B - A) f + A, for the first two channels. */
    void mixDryAndWet (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;

    /** Clears every filter, envelope and oversampler state of the wet chain; settings stay. */
    void resetWetState() noexcept;

    /** Clears the dry path's delay and all-pass states. */
    void resetDryState() noexcept;

    /** Clears the output channels that have no input channel (none in the layouts we accept). */
    void clearOutputsWithoutInput (juce::AudioBuffer<float>& buffer) noexcept;

    /** Silences output samples that are not finite or reach one million in magnitude; returns how
        many it replaced. */
    static juce::uint32 scrubOutput (juce::AudioBuffer<float>& buffer) noexcept;

    /** True when the first numChannels x numSamples samples are all finite and below the runaway
        level. */
    static bool allUsable (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;

    /** Scrubs the block and feeds the audio-health counters; runs also when the chain throws. */
    void finishBlock (juce::AudioBuffer<float>& buffer, juce::int64 startTicks) noexcept;

    static int limitOversamplingIndex (int index) noexcept;
    static int oversamplingIndexFromValue (float value) noexcept;

    ParameterPointers paramPointers;

    orvex::TapeSaturator tapeSaturator;
    std::vector<orvex::Biquad> subHighPass;
    std::vector<orvex::Biquad> subShelf;
    orvex::ThreeBandCrossover crossover;
    orvex::PunchCompressor punchCompressor;
    orvex::LusterDynamics lusterDynamics;
    orvex::AirExciter airExciter;
    orvex::OutputCeiling outputCeiling;

    juce::dsp::Gain<float> inputGainStage;
    juce::dsp::Gain<float> dryGainStage;
    juce::dsp::Gain<float> wetGainStage;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixSmoother{ 1.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bypassFade{ 0.0f };
    orvex::ThreeBandCrossover dryCompensation1;
    orvex::ThreeBandCrossover dryCompensation2;

    std::array<std::unique_ptr<juce::dsp::Oversampling<float>>, 3> oversamplers;
    std::atomic<int> requestedOversampling{ 0 };
    std::atomic<int> activeOversampling{ 0 };
    int preparedOversampling = -1;

    // Held around every copy of the parameter tree (a host may save the state on a thread of its own)
    // and around our own changes to the tree and to the current preset. The framework's lock covers
    // only its own copies and restores, not a property that we set. Never held while the host is
    // notified of anything.
    mutable juce::CriticalSection stateLock;

    // Held while the chain is (re)built or released. A host prepares on its own thread while the
    // plug-in's message thread may be switching the factor; the audio thread never takes it, and no
    // call into the host happens while it is held.
    juce::CriticalSection preparationLock;

    // The latency of the chain as last built, and a count of the builds: a report that a newer build
    // overtook is made again (reportLatency).
    std::atomic<int> builtLatency{ 0 };
    std::atomic<juce::uint32> chainBuilds{ 0 };
    std::atomic<bool> reportingLatency{ false };

    juce::AudioBuffer<float> lowBand;
    juce::AudioBuffer<float> midBand;
    juce::AudioBuffer<float> highBand;
    juce::AudioBuffer<float> dryMatched;
    juce::AudioBuffer<float> dryPlain;
    orvex::BlockDelay dryDelay;

    std::atomic<bool> analyserEnabled{ false };
    std::atomic<bool> bypassEngaged{ false };
    std::atomic<bool> shuttingDown{ false };
    std::atomic<int> displayOversampling{ 0 };

    std::array<std::atomic<float>, 3> meterBandLevel;
    std::array<std::atomic<float>, 3> meterBandGainReduction;
    std::atomic<float> meterLusterActivity{ 0.0f };
    std::atomic<float> meterCeilingPeak{ -100.0f };
    std::atomic<float> meterTapeDrive{ 0.0f };

    juce::AbstractFifo analyserFifo{ analyserCapacity };
    std::array<float, analyserCapacity> analyserStore{};
    std::vector<float> fftBuffer;
    std::unique_ptr<juce::dsp::FFT> fft;
    juce::dsp::WindowingFunction<float> fftWindow{ fftSize, juce::dsp::WindowingFunction<float>::hann, true, 0.0f };
    std::atomic<int> spectrumSequence{ 0 };
    std::array<std::atomic<float>, spectrumBins> spectrumDb;

    double currentSampleRate = 48000.0;
    int maxBlockSize = 512;
    int channelCount = 2;

    // The host's bypass: the raw input delayed by the reported latency, kept filled on every block
    // so that a switch finds it ready, and the 20 ms crossfade to it.
    orvex::BlockDelay hostBypassDelay;
    juce::AudioBuffer<float> hostBypassDry;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> hostBypassFade{ 0.0f };

    // The sub amount and oversampling factor the sub stage's sections were last designed for; the
    // preparation designs them for an amount of 0 (flat).
    float subDesignAmount = 0.0f;
    int subDesignFactor = 0;

    // At this sub amount or below the sub stage is skipped; its fade when it goes from running to
    // skipped or back, at the oversampled rate.
    static constexpr float subSkipAmount = 0.0001f;
    orvex::StageFade subFade;

    friend struct OrvexAudioProcessorTestAccess; // the engine's tests look at its lifecycle state
    friend class OrvexAudioProcessorEditor;      // switches the analyser off while it is open

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvexAudioProcessor)
};
