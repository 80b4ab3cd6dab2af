#include "support/DiagReport.h"

#include "support/DiagLog.h"
#include "support/DiagSession.h"
#include "support/platform/Platform.h"

#include <algorithm>

namespace Kelvoran::Diag
{
namespace
{
constexpr int currentLogLines = 120;
constexpr int oldLogLines = 40;

// Rotation keeps a log near 256 KiB, but a log whose rotation keeps failing grows without bound. The
// tail is all the report needs. Anything but a regular file (a FIFO, a device) reads as empty, like a
// file that cannot be read.
constexpr size_t maxTailBytes = 1024 * 1024;

juce::StringArray tailLines (const juce::File& file)
{
    auto read = Platform::readRegularFile (file.getFullPathName().toRawUTF8(), maxTailBytes, true);

    if (!read.ok)
        return {};

    // A log can hold runs of zero bytes where an unclean shutdown lost what had been written; the
    // newest lines may follow them. Text ends at a zero, so each one becomes a line end (the empty
    // lines that makes are dropped with the blank ones).
    auto* bytes = static_cast<char*> (read.data.getData());
    std::replace (bytes, bytes + read.data.getSize(), '\0', '\n');

    auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 (bytes, (int) read.data.getSize()));

    // Reading from the middle of the file cuts its first line.
    if (read.cutAtStart && !lines.isEmpty())
        lines.remove (0);

    return lines;
}
} // namespace

juce::String buildReport (const juce::String& productTag, const juce::String& version)
{
    const auto folder = logFolder();
    const auto failed = failedWrites();

    juce::String text;
    text << "KELVORAN DIAGNOSTICS\r\n"
         << "product: " << productTag << " " << version << "\r\n"
         << "time: " << juce::Time::getCurrentTime().toISO8601 (true) << "\r\n"
         << "system: " << juce::SystemStats::getOperatingSystemName() << ", " << juce::SystemStats::getCpuModel() << ", "
         << juce::SystemStats::getNumCpus() << " cores, " << juce::SystemStats::getMemorySizeInMegabytes() << " MB\r\n"
         << "host: " << escapeControlCharacters (juce::String::fromUTF8 (hostExecutablePath())) << "\r\n"
         << "log folder: " << escapeControlCharacters (folder.getFullPathName()) << ", log writes that failed in this program: " << failed;

    // The wording names the system's error code as on every platform; here it is the errno value.
    if (failed > 0)
        text << " (last Windows error " << juce::String (lastWriteError()) << ")";

    text << "\r\n\r\n"
         << "--- diagnostics.log (last 120 lines) ---\r\n"
         << lastLines (folder.getChildFile ("diagnostics.log"), currentLogLines) << "\r\n\r\n"
         << "--- diagnostics.old.log (last 40 lines) ---\r\n"
         << lastLines (folder.getChildFile ("diagnostics.old.log"), oldLogLines) << "\r\n\r\n";

    const auto crashReports = folder.findChildFiles (juce::File::findFiles, false, "crash-*.txt");

    if (!crashReports.isEmpty())
    {
        text << "\r\n--- crash reports ---\r\n";

        for (const auto& report : crashReports)
            text << escapeControlCharacters (report.getFileName()) << "\r\n";
    }

    return maskUserProfile (text);
}

juce::String lastLines (const juce::File& file, int count)
{
    if (!file.existsAsFile())
        return "(none)";

    auto lines = tailLines (file);
    lines.removeEmptyStrings (true);

    const int first = juce::jmax (0, lines.size() - juce::jmax (0, count));
    lines.removeRange (0, first);
    return lines.joinIntoString ("\r\n");
}

juce::String maskUserProfile (const juce::String& text)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();

    // A home of "/" would turn every separator into the mask and make the text unreadable.
    if (home.isEmpty() || home == "/")
        return text;

    return text.replace (home, "%USERPROFILE%", true);
}

} // namespace Kelvoran::Diag
