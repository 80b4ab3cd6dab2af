#pragma once

// Shared set-up of the diagnostics tests: a private log folder per test, a log clock the test moves
// by hand, and readers for the log and the recent-notes list.

#include "helpers/FileSizeLimit.h"
#include "helpers/TempFolder.h"
#include "support/DiagSession.h"
#include "support/DiagTestHooks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace orvex::test
{
/** "<local time of ms>  [<tag> pid <this process>]  ", built with strftime. */
std::string expectedPrefix (juce::int64 ms, const std::string& tag);

/** "HH:MM:SS" of the local time of ms, built with strftime. */
std::string timeOfDay (juce::int64 ms);

/** True when text is as long as pattern and matches it, '#' standing for any decimal digit. */
bool matchesDigits (const std::string& text, const std::string& pattern);

/** The length of the ISO 8601 local time at text[from] ("YYYY-MM-DDTHH:MM:SS.mmm" and "Z" or
    "+HH:MM"), or 0 when there is none. */
size_t isoTimeLength (const std::string& text, size_t from = 0);

/** The bytes of a file ("" when missing). */
std::string fileBytes (const juce::File& file);

/** The message of a log line (the text after the prefix and the level word); a line without the
    prefix as it is. */
std::string messageOf (const std::string& line);

/** The messages of the lines of a log's bytes, split at CR LF. */
std::vector<std::string> messagesIn (const std::string& logBytes);

/** How many lines of the log file carry exactly this message. */
int countMessagesIn (const juce::File& log, const std::string& message);

/** Makes a FIFO (named pipe) at file; false when that fails. */
bool makeFifo (const juce::File& file);

/** Runs work on a thread of its own and tells whether it finished within timeoutMs. A work that is
    stuck on the FIFO is then set free by opening the FIFO's other end, so that the test ends and
    reports the failure instead of hanging. */
bool finishesDespiteFifo (const juce::File& fifo, int timeoutMs, const std::function<void()>& work);

class DiagTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** Sets the log clock (milliseconds since 1970). */
    static void setClock (juce::int64 ms);
    static void advanceClock (juce::int64 ms);
    static juce::int64 clock();

    /** diagnostics.log as raw bytes ("" when missing). */
    std::string logBytes() const;

    /** The log's lines, split at CR LF; fails the test when a line end is not CR LF. */
    std::vector<std::string> logLines() const;

    /** The messages of the log's lines: the text after the prefix and the level word. */
    std::vector<std::string> logMessages() const;

    /** How many log lines carry exactly this message (at any level). */
    int countMessages (const std::string& message) const;

    /** A copy of the recent-notes list. */
    static juce::StringArray notes();

    /** The sessions folder of the test's log folder. */
    juce::File sessionsFolder() const { return folder.get().getChildFile ("sessions"); }

    TempFolder folder{ "orvex-diag" };
};

} // namespace orvex::test
