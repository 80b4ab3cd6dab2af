#pragma once

// Where user preset files live and how they are named: the folder under the user's documents
// folder, the ".orvex" extension and the rule that turns typed text into a safe file name.

#include <JuceHeader.h>

namespace orvex
{
/** The extension of user preset files, as written. Existing files match it in any letter case. */
inline constexpr const char* presetFileExtension = ".orvex";

/** Documents / "Kelvoran Audio" / "ORVEX" / "Presets". Each call tries to create the folder; the
    folder is returned whether that worked or not. */
juce::File getUserPresetFolder();

/** Turns typed text into a preset file name (without extension) that stays inside the preset
    folder: trimmed, legal as a file name, free of control characters and of a leading "~" or ".",
    at most 60 characters. The result may be empty. */
juce::String sanitisePresetName (const juce::String& name);

/** The preset name shown for a file: its name without extension, in upper case. */
juce::String presetNameOf (const juce::File& file);

/** True when the file's extension is ".orvex" in any letter case. */
bool hasPresetExtension (const juce::File& file);

/** True for a regular file, or a symbolic link to one. Folders, pipes, sockets and devices are not
    preset files, whatever their names. */
bool isRegularFile (const juce::File& file);

/** The text of a preset file, or why it could not be read. */
struct PresetText
{
    juce::String text;
    juce::String failure; // empty when the text was read
};

/** Reads a regular file of at most maxBytes bytes as text (UTF-8, or Windows-1252 where that is not
    valid). Anything but a regular file is refused without blocking: the file is opened non-blocking
    and checked once more after the open, so an entry swapped for a pipe in between is refused too. */
PresetText readPresetText (const juce::File& file, juce::int64 maxBytes);

/** The regular preset files directly inside the folder, sorted by name ignoring case; hidden files
    and the leftovers of interrupted saves are left out. */
juce::Array<juce::File> findUserPresetFiles (const juce::File& folder);

/** The regular preset file in the folder whose name without extension equals the given name ignoring case
    ("my sound" finds "My Sound.orvex"), or an empty juce::File when there is none. */
juce::File findUserPresetNamed (const juce::File& folder, const juce::String& name);

} // namespace orvex
