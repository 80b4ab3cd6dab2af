/*
 * Pins down how version texts become three numbers and how two versions are ordered. Tables of
 * cases drive two parameterised tests, one for parseVersion and one for isNewerThan, and a plain
 * test between them checks that toString writes what parseVersion reads back. Parsing never
 * rejects a text: whatever is missing or unusable counts as 0, and numbers too large for an int
 * are held at INT_MAX.
 */
#include "support/UpdateVersion.h"

#include <gtest/gtest.h>

#include <climits>

using Kelvoran::Update::parseVersion;
using Kelvoran::Update::Version;

namespace
{
struct ParseCase
{
    const char* text;
    Version expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. Without it, a failing case would be listed as raw bytes.
void PrintTo (const ParseCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class ParseVersionTest : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P (ParseVersionTest, KeepsOnlyDigitsAndPointsThenReadsThreeNumbers)
{
    const auto& c = GetParam();
    // One case holds non-ASCII bytes, which a juce::String must be told to read as UTF-8.
    const auto v = parseVersion (juce::String::fromUTF8 (c.text));

    EXPECT_EQ (v.major, c.expected.major) << c.text;
    EXPECT_EQ (v.minor, c.expected.minor) << c.text;
    EXPECT_EQ (v.patch, c.expected.patch) << c.text;
}

// Characters are dropped before the text is split, so "1.2.3-rc1" becomes "1.2.31" and its patch
// is 31, not 3. An empty part counts as 0, as in "1..3", and parts after the third are ignored.
INSTANTIATE_TEST_SUITE_P (Texts, ParseVersionTest,
                          ::testing::Values (ParseCase{ "1.0.0", { 1, 0, 0 } }, ParseCase{ "  release 2.10 \t", { 2, 10, 0 } },
                                             ParseCase{ "1..3", { 1, 0, 3 } }, ParseCase{ "1.2.3-rc1", { 1, 2, 31 } },
                                             ParseCase{ "v1.5", { 1, 5, 0 } }, ParseCase{ "2", { 2, 0, 0 } },
                                             ParseCase{ "1.2.3.4.5", { 1, 2, 3 } }, ParseCase{ "007.08.09", { 7, 8, 9 } },
                                             ParseCase{ ".5", { 0, 5, 0 } }, ParseCase{ "", { 0, 0, 0 } }, ParseCase{ "abc", { 0, 0, 0 } },
                                             ParseCase{ "...", { 0, 0, 0 } },
                                             // Full-width digits are not ASCII digits: they go like letters.
                                             ParseCase{ "\xef\xbc\x91.\xef\xbc\x92", { 0, 0, 0 } },
                                             // Too many digits for an int: held at the largest int, no overflow.
                                             ParseCase{ "99999999999999999999.1", { INT_MAX, 1, 0 } },
                                             ParseCase{ "2147483647.2147483648", { INT_MAX, INT_MAX, 0 } }));

TEST (VersionText, ThreeNumbersJoinedByPointsWithoutPadding)
{
    EXPECT_EQ ((Version{ 1, 10, 0 }).toString(), "1.10.0");
    EXPECT_EQ ((Version{ 0, 0, 0 }).toString(), "0.0.0");
    EXPECT_EQ ((Version{ 12, 0, 7 }).toString(), "12.0.7");

    // What is written reads back as the same version.
    for (const Version v : { Version{ 3, 0, 11 }, Version{ 0, 99, 1 }, Version{ INT_MAX, 0, 5 } })
        EXPECT_TRUE (parseVersion (v.toString()) == v) << v.toString();
}

struct OrderCase
{
    Version a;
    Version b;
    // False covers both an older and an equal version; the test tells them apart itself.
    bool aIsNewer;
};

void PrintTo (const OrderCase& c, std::ostream* os)
{
    *os << c.a.toString() << " vs " << c.b.toString();
}

class VersionOrderTest : public ::testing::TestWithParam<OrderCase>
{
};

TEST_P (VersionOrderTest, ComparesMajorThenMinorThenPatchAsNumbers)
{
    const auto& c = GetParam();

    EXPECT_EQ (c.a.isNewerThan (c.b), c.aIsNewer) << c.a.toString() << " vs " << c.b.toString();

    // The order is strict: never both ways, and never for equal versions.
    const auto equal = c.a.major == c.b.major && c.a.minor == c.b.minor && c.a.patch == c.b.patch;
    // Each pair is also tried in reverse. For 0.9.9 and 1.0.0 the first is not newer and they
    // differ, so the reverse must be true; for 1.0.0 twice, both directions must be false.
    EXPECT_EQ (c.b.isNewerThan (c.a), !c.aIsNewer && !equal) << c.b.toString() << " vs " << c.a.toString();
}

// Several pairs set a larger later number against a smaller earlier one: 2.0.0 beats 1.9.9 and
// 1.1.0 beats 1.0.99, because the first difference decides.
INSTANTIATE_TEST_SUITE_P (Pairs, VersionOrderTest,
                          ::testing::Values (OrderCase{ { 1, 0, 1 }, { 1, 0, 0 }, true }, OrderCase{ { 1, 0, 0 }, { 1, 0, 0 }, false },
                                             OrderCase{ { 2, 0, 0 }, { 1, 9, 9 }, true },
                                             OrderCase{ { 1, 10, 0 }, { 1, 9, 0 }, true }, // 10 > 9, not "10" < "9"
                                             OrderCase{ { 1, 0, 10 }, { 1, 0, 9 }, true }, OrderCase{ { 1, 1, 0 }, { 1, 0, 99 }, true },
                                             OrderCase{ { 0, 9, 9 }, { 1, 0, 0 }, false }, OrderCase{ { 1, 2, 3 }, { 1, 3, 0 }, false }));
} // namespace
