#include "support/platform/DesktopOpen.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace Kelvoran::Platform
{
namespace
{
bool isHostCharacter (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool allDigits (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789");
}

/** A DNS host name: dot-separated labels of 1 to 63 letters, digits and hyphens, none starting or
    ending with a hyphen, 253 characters in all. A last label of digits only would make the name a
    shortened IPv4 address to a browser, so it is refused here. */
bool isHostName (const juce::String& host)
{
    if (host.isEmpty() || host.length() > 253)
        return false;

    const auto labels = juce::StringArray::fromTokens (host, ".", {});

    for (const auto& label : labels)
    {
        if (label.isEmpty() || label.length() > 63 || label.startsWithChar ('-') || label.endsWithChar ('-'))
            return false;

        for (auto p = label.getCharPointer(); !p.isEmpty(); ++p)
            if (!isHostCharacter (*p) || *p == '.')
                return false;
    }

    return !allDigits (labels[labels.size() - 1]);
}

/** Four decimal numbers of 0 to 255 joined by dots, without leading zeros (which some readers take
    for octal). */
bool isDottedIPv4 (const juce::String& host)
{
    const auto parts = juce::StringArray::fromTokens (host, ".", {});

    if (parts.size() != 4)
        return false;

    for (const auto& part : parts)
        if (!allDigits (part) || part.length() > 3 || (part.length() > 1 && part[0] == '0') || part.getIntValue() > 255)
            return false;

    return true;
}

/** A port from 1 to 65535. */
bool isPort (const juce::String& port)
{
    return allDigits (port) && port.length() <= 5 && port.getIntValue() >= 1 && port.getIntValue() <= 65535;
}

// Characters that RFC 3986 allows unencoded in a path, query or fragment.
bool isAddressCharacter (juce::juce_wchar c)
{
    if (isHostCharacter (c))
        return true;

    for (auto* allowed = "_~!$&'()*+,;=:@/?#%[]"; *allowed != 0; ++allowed)
        if (c == static_cast<juce::juce_wchar> (*allowed))
            return c != '\''; // legal, but no address we hand out needs a quote

    return false;
}

/** Starts "xdg-open <argument>" detached from this process: a middle process starts the opener and
    ends at once, so the opener never becomes a child of the host. Returns true when the opener's
    program was started (its exec succeeded). */
bool startOpener (const juce::String& argument)
{
    // Everything the child processes use is made before the fork: after it, only calls that are
    // safe in a copy of a multi-threaded process.
    std::string program = "xdg-open";
    std::string text = argument.toStdString();
    char* const argv[] = { program.data(), text.data(), nullptr };

    // The opener's exec failure comes back through this pipe; a successful exec closes it (CLOEXEC).
    int report[2];
    if (pipe2 (report, O_CLOEXEC) != 0)
        return false;

    const pid_t middle = fork();
    if (middle < 0)
    {
        close (report[0]);
        close (report[1]);
        return false;
    }

    if (middle == 0)
    {
        setsid();
        const pid_t opener = fork();
        if (opener == 0)
        {
            // None of the host's descriptors (audio devices, sockets) go to the opener.
            if (report[1] > 3)
                close_range (3, static_cast<unsigned int> (report[1] - 1), 0);
            close_range (static_cast<unsigned int> (report[1] + 1), ~0u, 0);

            execvp (argv[0], argv);
            const int error = errno;
            [[maybe_unused]] const auto written = write (report[1], &error, sizeof (error));
            _exit (127);
        }
        _exit (opener < 0 ? 1 : 0);
    }

    close (report[1]);

    int status = 0;
    while (waitpid (middle, &status, 0) < 0 && errno == EINTR)
    {
    }

    bool started = WIFEXITED (status) && WEXITSTATUS (status) == 0;

    if (started)
    {
        int error = 0;
        ssize_t got;
        while ((got = read (report[0], &error, sizeof (error))) < 0 && errno == EINTR)
        {
        }
        started = (got == 0); // end of file: the exec went through
    }

    close (report[0]);
    return started;
}
} // namespace

bool isSafeWebAddress (const juce::String& address)
{
    if (!address.startsWithIgnoreCase ("https://"))
        return false;

    const auto rest = address.substring (8);
    const auto authorityEnd = rest.indexOfAnyOf ("/?#");
    const auto authority = authorityEnd < 0 ? rest : rest.substring (0, authorityEnd);
    const auto colon = authority.indexOfChar (':');
    const auto host = colon < 0 ? authority : authority.substring (0, colon);

    if (!(isHostName (host) || isDottedIPv4 (host)))
        return false; // no user names, no IP literals in brackets, nothing else in the host

    if (colon >= 0 && !isPort (authority.substring (colon + 1)))
        return false;

    for (auto p = rest.getCharPointer() + juce::jmax (0, authority.length()); !p.isEmpty(); ++p)
        if (!isAddressCharacter (*p))
            return false;

    return true;
}

bool openFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    if (!path.startsWithChar ('/'))
        return false;

    return startOpener (path);
}

bool openWebAddress (const juce::String& address)
{
    if (!isSafeWebAddress (address))
        return false;

    return startOpener (address);
}

} // namespace Kelvoran::Platform
