#include "engine/UserPresets.h"

#include "engine/StateDocument.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool isRegularFile (const juce::File& file)
{
    struct stat info = {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

PresetText readPresetText (const juce::File& file, juce::int64 maxBytes)
{
    if (!file.exists())
        return { {}, "no such file" };

    // A plain open of a pipe waits for a writer, and a device may never stop giving data: only
    // regular files are opened, and the open itself never waits.
    if (!isRegularFile (file))
        return { {}, "not a regular file" };

    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return { {}, "could not open the file" };

    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer{ fd };

    // The entry may have been replaced between the check above and the open.
    struct stat info = {};
    if (::fstat (fd, &info) != 0 || !S_ISREG (info.st_mode))
        return { {}, "not a regular file" };

    if (info.st_size > maxBytes)
        return { {}, "too large for a preset" };

    // Read up to one byte more than allowed, so a file that grew since the fstat is caught too.
    juce::MemoryBlock data;
    data.setSize (static_cast<size_t> (maxBytes) + 1);
    size_t total = 0;
    while (total < data.getSize())
    {
        const auto got = ::read (fd, static_cast<char*> (data.getData()) + total, data.getSize() - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return { {}, "could not read the file" };
        if (got == 0)
            break;
        total += static_cast<size_t> (got);
    }

    if (total > static_cast<size_t> (maxBytes))
        return { {}, "too large for a preset" };

    // The same decoding as File::loadFileAsString: UTF-8 (a byte order mark skipped), UTF-16 with a
    // byte order mark, and Windows-1252 for text that is not valid UTF-8.
    return { juce::String::createStringFromData (data.getData(), static_cast<int> (total)), {} };
}

namespace
{
/** True for a "<name>_temp<hex>.orvex" file that holds no preset document. */
bool isLeftoverOfAnInterruptedSave (const juce::File& file)
{
    // Earlier versions wrote a preset through "<name>_temp<up to 8 hex digits>.orvex" beside it.
    const auto stem = file.getFileNameWithoutExtension();
    const auto marker = stem.lastIndexOf ("_temp");
    if (marker < 0)
        return false;

    const auto digits = stem.substring (marker + 5);
    if (digits.isEmpty() || digits.length() > 8 || !digits.containsOnly ("0123456789abcdef"))
        return false;

    // A preset of the user's own may be named so: only a file that holds no preset document is taken
    // for what a cut-short save left.
    const auto content = readPresetText (file, maxDocumentBytes);
    const auto xml = content.failure.isEmpty() ? parseDocument (content.text) : nullptr;
    return xml == nullptr || !xml->getTagName().equalsIgnoreCase ("PARAMETERS");
}
} // namespace

juce::Array<juce::File> findUserPresetFiles (const juce::File& folder)
{
    juce::Array<juce::File> files;

    // Listed with "*" and filtered here, since wildcard matching is case-sensitive on Linux. The
    // iterator's "files" are everything that is not a folder (pipes and sockets too): only regular
    // files, or links to them, are presets. Hidden files are not: no name that the save dialog takes
    // begins with a point, while other programs leave such files (a desktop's metadata, say).
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto& file = entry.getFile();
        if (hasPresetExtension (file) && !file.getFileName().startsWithChar ('.') && isRegularFile (file) &&
            !isLeftoverOfAnInterruptedSave (file))
            files.add (file);
    }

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
