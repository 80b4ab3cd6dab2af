#include "engine/UserPresets.h"

namespace orvex
{
juce::File getUserPresetFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                      .getChildFile ("Kelvoran Audio")
                      .getChildFile ("ORVEX")
                      .getChildFile ("Presets");
    folder.createDirectory();
    return folder;
}

juce::String sanitisePresetName (const juce::String& name)
{
    auto cleaned = juce::File::createLegalFileName (name.trim());

    // Control characters have no place in a file name, and a leading "~" would make the name an
    // absolute path (a home folder) once it is handed to File::getChildFile; a leading "." hides the
    // file or, as "..", names the parent folder.
    juce::String kept;
    for (auto c : cleaned)
        if (c >= 0x20 && c != 0x7f)
            kept += c;

    cleaned = kept.trim();
    while (cleaned.startsWithChar ('~') || cleaned.startsWithChar ('.'))
        cleaned = cleaned.substring (1).trimStart();

    return cleaned.trim().substring (0, 60);
}

juce::String presetNameOf (const juce::File& file)
{
    return file.getFileNameWithoutExtension().toUpperCase();
}

bool hasPresetExtension (const juce::File& file)
{
    return file.getFileExtension().equalsIgnoreCase (presetFileExtension);
}

juce::Array<juce::File> findUserPresetFiles (const juce::File& folder)
{
    juce::Array<juce::File> files;

    // Listed with "*" and filtered here, since wildcard matching is case-sensitive on Linux.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (hasPresetExtension (entry.getFile()))
            files.add (entry.getFile());

    struct ByNameIgnoringCase
    {
        static int compareElements (const juce::File& a, const juce::File& b)
        {
            return a.getFileName().compareIgnoreCase (b.getFileName());
        }
    } order;

    files.sort (order);
    return files;
}

juce::File findUserPresetNamed (const juce::File& folder, const juce::String& name)
{
    for (const auto& file : findUserPresetFiles (folder))
        if (file.getFileNameWithoutExtension().equalsIgnoreCase (name))
            return file;

    return {};
}
} // namespace orvex
