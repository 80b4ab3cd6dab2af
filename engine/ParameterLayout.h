#pragma once

// The plug-in's 17 host parameters, declared once in their fixed order, and the record of raw-value
// pointers through which the audio thread reads them.

#include <JuceHeader.h>

#include <atomic>
#include <memory>

namespace orvex
{
/** Parameter ids, in layout order: the strings by which the engine declares the parameters and the
    editor binds its controls. */
namespace ParameterIds
{
inline constexpr const char* subBoost = "subBoost";
inline constexpr const char* warmth = "warmth";
inline constexpr const char* punch = "punch";
inline constexpr const char* luster = "luster";
inline constexpr const char* air = "air";
inline constexpr const char* inputGain = "inputGain";
inline constexpr const char* outputGain = "outputGain";
inline constexpr const char* mix = "mix";
inline constexpr const char* oversampling = "oversampling";
inline constexpr const char* bypass = "bypass";
inline constexpr const char* tapeBias = "tapeBias";
inline constexpr const char* tapeRolloff = "tapeRolloff";
inline constexpr const char* xLowFreq = "xLowFreq";
inline constexpr const char* xHighFreq = "xHighFreq";
inline constexpr const char* widthBassMono = "widthBassMono";
inline constexpr const char* airFreq = "airFreq";
inline constexpr const char* outCeiling = "outCeiling";
} // namespace ParameterIds

/** The 17 parameters in host order (percent amounts, gains, mix, oversampling, bypass, details). */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** A 0..100 % float parameter in steps of 0.01, default 0, read from text as makeFloatParameter's. */
std::unique_ptr<juce::AudioParameterFloat> makePercentParameter (const juce::String& id, const juce::String& name);

/** A float parameter with its own range, default and unit label. A value typed as text (a host's
    value field, the editor's value boxes) counts only when the text begins with a finite number,
    which is limited to the range; any other text gives the parameter's current value. */
std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::String& id, const juce::String& name,
                                                               const juce::NormalisableRange<float>& range, float defaultValue,
                                                               const juce::String& label);
} // namespace orvex

namespace orvex
{
/** A raw value read through a ParameterPointers field, or the fallback when the field is null. */
inline float rawValue (const std::atomic<float>* value, float fallback) noexcept
{
    return value != nullptr ? value->load() : fallback;
}
} // namespace orvex

/** Raw (plain, unnormalised) values of the 17 parameters, in layout order. The audio thread reads
    parameters only through these; a field stays null when the tree lacks that id. */
struct ParameterPointers
{
    std::atomic<float>* subBoost = nullptr;
    std::atomic<float>* warmth = nullptr;
    std::atomic<float>* punch = nullptr;
    std::atomic<float>* luster = nullptr;
    std::atomic<float>* air = nullptr;
    std::atomic<float>* inputGain = nullptr;
    std::atomic<float>* outputGain = nullptr;
    std::atomic<float>* mix = nullptr;
    std::atomic<float>* oversampling = nullptr;
    std::atomic<float>* bypass = nullptr;
    std::atomic<float>* tapeBias = nullptr;
    std::atomic<float>* tapeRolloff = nullptr;
    std::atomic<float>* xLowFreq = nullptr;
    std::atomic<float>* xHighFreq = nullptr;
    std::atomic<float>* widthBassMono = nullptr;
    std::atomic<float>* airFreq = nullptr;
    std::atomic<float>* outCeiling = nullptr;

    /** Points every field at the tree's raw value of the field's id. */
    void bind (juce::AudioProcessorValueTreeState& tree);
};
