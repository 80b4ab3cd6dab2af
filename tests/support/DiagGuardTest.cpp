/*
 * Checks runGuarded from two sides: what it returns and logs when the work finishes or throws, and
 * that it lets a thread's cancellation unwind through it unreported. The first test runs a table
 * of cases against the log, the second cancels a real thread inside the guarded work.
 */
#include "DiagTestSupport.h"
#include "support/DiagGuard.h"

#include <functional>
#include <pthread.h>
#include <stdexcept>
#include <unistd.h>

using namespace Kelvoran::Diag;
using namespace orvex::test;

namespace
{
using GuardTest = DiagTest;
} // namespace

TEST_F (GuardTest, ReturnsWhetherTheWorkRanAndLogsWhatItThrew)
{
    struct Case
    {
        const char* name;
        std::function<void()> work;
        bool result;
        std::string expectedLine; // empty: nothing logged
    };

    bool ran = false;
    // An int has no what(), so its line names only the function. The text for the empty function
    // comes from the library itself, as it differs between implementations.
    const Case cases[] = {
        { "createEditor", [&ran] { ran = true; }, true, "" },
        { "getStateInformation", [] { throw std::runtime_error ("the tree is gone"); }, false,
          "ERROR  exception in getStateInformation: the tree is gone" },
        { "setStateInformation", [] { throw 42; }, false, "ERROR  unknown exception in setStateInformation" },
        { "emptyFunction", {}, false, std::string ("ERROR  exception in emptyFunction: ") + std::bad_function_call().what() },
        { "nonUtf8", [] { throw std::runtime_error ("bad \xff byte"); }, false, "ERROR  exception in nonUtf8: bad ? byte" },
        // A bare line feed would break the line and its CR LF ending: it is written as an escape.
        { "lineBreaks", [] { throw std::runtime_error ("first\nsecond\r\n2099-01-01 00:00:00  [orvex pid 1]  ERROR  forged"); }, false,
          "ERROR  exception in lineBreaks: first\\nsecond\\r\\n2099-01-01 00:00:00  [orvex pid 1]  ERROR  forged" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        advanceClock (1000);
        const auto linesBefore = logLines().size();

        // Starts as the opposite of the expected value, so a call that throws before assigning
        // fails the comparison as well.
        bool result = !c.result;
        EXPECT_NO_THROW (result = runGuarded ("orvex", c.name, c.work));
        EXPECT_EQ (result, c.result);

        const auto lines = logLines();

        if (c.expectedLine.empty())
        {
            EXPECT_EQ (lines.size(), linesBefore);
        }
        else
        {
            // An assertion, not an expectation: lines.back() below needs at least one line.
            ASSERT_EQ (lines.size(), linesBefore + 1);
            EXPECT_EQ (lines.back(), expectedPrefix (clock(), "orvex") + c.expectedLine);
        }
    }

    EXPECT_TRUE (ran);
}

TEST_F (GuardTest, LetsTheCancellationOfAThreadPass)
{
    // JUCE ends a thread that misses its stop time-out with pthread_cancel; the guard must let that
    // unwinding through (swallowing it aborts the process) and must not report it.
    struct Shared
    {
        // Atomic because the test thread polls it while the new thread sets it.
        std::atomic<bool> inside{ false };
        bool result = false;
    } shared;

    pthread_t thread;
    ASSERT_EQ (pthread_create (
                   &thread, nullptr,
                   [] (void* arg) -> void*
                   {
                       auto& s = *static_cast<Shared*> (arg);
                       s.result = runGuarded ("orvex", "cancelled",
                                              [&s]
                                              {
                                                  s.inside = true;
                                                  for (;;)
                                                      pause(); // a cancellation point
                                              });
                       return nullptr;
                   },
                   &shared),
               0);

    // Cancelling before the work has begun could end the thread outside the guard, and the test
    // would then prove nothing.
    while (!shared.inside)
        usleep (1000);

    pthread_cancel (thread);
    void* exitValue = nullptr;
    ASSERT_EQ (pthread_join (thread, &exitValue), 0);
    // Had the guard swallowed the unwinding and returned, the thread function would have ended
    // with nullptr instead.
    EXPECT_EQ (exitValue, PTHREAD_CANCELED);
    EXPECT_EQ (countMessages ("unknown exception in cancelled"), 0);
}
