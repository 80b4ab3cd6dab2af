#include "support/UpdateManifest.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using Kelvoran::Update::parseUpdateManifest;
using Kelvoran::Update::UpdateInfo;
using Kelvoran::Update::Version;

namespace
{
const Version running{ 1, 0, 0 };

struct ManifestCase
{
    const char* name;
    std::string body;
    std::optional<UpdateInfo> expected;
};

std::string describe (const std::optional<UpdateInfo>& info)
{
    if (!info)
        return "nothing";

    return (info->version.toString() + " notes=[" + info->notes + "] url=[" + info->url + "]").toStdString();
}

void PrintTo (const ManifestCase& c, std::ostream* os)
{
    *os << c.name;
}

class ManifestTest : public ::testing::TestWithParam<ManifestCase>
{
};

TEST_P (ManifestTest, ReadsOnlyANewerVersionFromAWellFormedObject)
{
    const auto& c = GetParam();
    const auto result = parseUpdateManifest (juce::String::fromUTF8 (c.body.data(), static_cast<int> (c.body.size())), running);

    EXPECT_EQ (describe (result), describe (c.expected));
}

UpdateInfo update (Version v, const char* notes = "", const char* url = "")
{
    return { v, juce::String::fromUTF8 (notes), juce::String::fromUTF8 (url) };
}

const std::optional<UpdateInfo> nothing;

std::string caseName (const ::testing::TestParamInfo<ManifestCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P (
    Versions, ManifestTest,
    ::testing::Values (
        ManifestCase{ "Patch", R"({"version":"1.0.1","notes":"Fixes","url":"https://kelvoran.example/dl"})",
                      update ({ 1, 0, 1 }, "Fixes", "https://kelvoran.example/dl") },
        ManifestCase{ "TwoNumbers", R"({"version":"1.1","url":"https://a.example/"})", update ({ 1, 1, 0 }, "", "https://a.example/") },
        ManifestCase{ "NumberTwo", R"({"version":2})", update ({ 2, 0, 0 }) },
        ManifestCase{ "DecimalNumber", R"({"version":1.5})", update ({ 1, 5, 0 }) },
        ManifestCase{ "HugeButParsableNumber", R"({"version":12345678901234567})", update ({ INT_MAX, 0, 0 }) },
        ManifestCase{ "SameVersion", R"({"version":"1.0.0","url":"https://a.example/"})", nothing },
        ManifestCase{ "OlderVersion", R"({"version":"0.9.9"})", nothing },
        ManifestCase{ "NoVersion", R"({"notes":"New!","url":"https://a.example/"})", nothing },
        ManifestCase{ "NullVersion", R"({"version":null})", nothing },
        ManifestCase{ "OtherKeysIgnored", R"({"channel":"beta","extra":[1,{"a":true}],"version":"1.2.0"})", update ({ 1, 2, 0 }) },
        ManifestCase{ "NullNotes", R"({"version":"1.2.0","notes":null})", update ({ 1, 2, 0 }) },
        ManifestCase{ "NumberNotes", R"({"version":"1.2.0","notes":42})", update ({ 1, 2, 0 }, "42") },
        ManifestCase{ "EscapedNotes", R"({"version":"1.2.0","notes":"Line\nTwo \u00e9 \"q\" } ] { ["})",
                      update ({ 1, 2, 0 }, "Line\nTwo \xc3\xa9 \"q\" } ] { [") },
        ManifestCase{ "EscapedQuoteBeforeBrace", R"({"notes":"x\"}","version":"1.2.0"})", update ({ 1, 2, 0 }, "x\"}") },
        ManifestCase{ "SurroundingWhiteSpace", " \r\n\t{ \"version\" : \"1.2.0\" }\r\n ", update ({ 1, 2, 0 }) }),
    caseName);

INSTANTIATE_TEST_SUITE_P (
    DownloadAddresses, ManifestTest,
    ::testing::Values (
        ManifestCase{ "HttpsKept", R"({"version":"1.2.0","url":"https://kelvoran.example/orvex"})",
                      update ({ 1, 2, 0 }, "", "https://kelvoran.example/orvex") },
        ManifestCase{ "CapitalHttpsKept", R"({"version":"1.2.0","url":"HTTPS://KELVORAN.EXAMPLE/ORVEX"})",
                      update ({ 1, 2, 0 }, "", "HTTPS://KELVORAN.EXAMPLE/ORVEX") },
        ManifestCase{ "HttpDropped", R"({"version":"1.2.0","notes":"n","url":"http://kelvoran.example/orvex"})",
                      update ({ 1, 2, 0 }, "n") },
        ManifestCase{ "BlankBeforeHttpsDropped", R"({"version":"1.2.0","url":" https://kelvoran.example/"})", update ({ 1, 2, 0 }) },
        ManifestCase{ "FileDropped", R"({"version":"1.2.0","url":"file:///etc/passwd"})", update ({ 1, 2, 0 }) },
        ManifestCase{ "JavascriptDropped", R"json({"version":"1.2.0","url":"javascript:alert(1)"})json", update ({ 1, 2, 0 }) },
        ManifestCase{ "OneSlashDropped", R"({"version":"1.2.0","url":"https:/kelvoran.example/"})", update ({ 1, 2, 0 }) },
        ManifestCase{ "NumberDropped", R"({"version":"1.2.0","url":7})", update ({ 1, 2, 0 }) }),
    caseName);

INSTANTIATE_TEST_SUITE_P (NotAManifest, ManifestTest,
                          ::testing::Values (ManifestCase{ "Empty", "", nothing }, ManifestCase{ "WhiteSpace", " \r\n", nothing },
                                             ManifestCase{ "PlainText", "version 2.0.0", nothing },
                                             ManifestCase{ "Array", R"([{"version":"2.0.0"}])", nothing },
                                             ManifestCase{ "String", R"("2.0.0")", nothing }, ManifestCase{ "Number", "2", nothing },
                                             ManifestCase{ "Null", "null", nothing },
                                             ManifestCase{ "Unclosed", R"({"version":"2.0.0")", nothing },
                                             ManifestCase{ "UnclosedString", R"({"version":"2.0.0)", nothing },
                                             ManifestCase{ "TrailingText", R"({"version":"2.0.0"} and more)", nothing },
                                             ManifestCase{ "TwoObjects", R"({"version":"2.0.0"}{})", nothing },
                                             ManifestCase{ "SingleQuotes", R"({"version":'2.0.0'})", nothing },
                                             ManifestCase{ "MissingComma", R"({"version":"2.0.0" "notes":"x"})", nothing },
                                             ManifestCase{ "HtmlErrorPage", "<html><body>{\"version\":\"2.0.0\"}</body></html>", nothing }),
                          caseName);

INSTANTIATE_TEST_SUITE_P (WrongTypes, ManifestTest,
                          ::testing::Values (ManifestCase{ "VersionObject", R"({"version":{"major":2}})", nothing },
                                             ManifestCase{ "VersionArray", R"({"version":["2.0.0"]})", nothing },
                                             ManifestCase{ "VersionBoolean", R"({"version":true})", nothing },
                                             ManifestCase{ "NotesObject", R"({"version":"2.0.0","notes":{"text":"x"}})", nothing },
                                             ManifestCase{ "NotesBoolean", R"({"version":"2.0.0","notes":false})", nothing },
                                             ManifestCase{ "UrlArray", R"({"version":"2.0.0","url":["https://a.example/"]})", nothing }),
                          caseName);

// Builds {"version":"2.0.0","notes":"aaa…"} of exactly the given size in bytes.
std::string manifestOfSize (size_t size)
{
    const std::string head = R"({"version":"2.0.0","notes":")";
    const std::string tail = R"("})";
    return head + std::string (size - head.size() - tail.size(), 'a') + tail;
}

TEST (ManifestBounds, ReadsUpTo64KiBAndRefusesOneByteMore)
{
    const auto fits = manifestOfSize (65536);
    const auto tooLarge = manifestOfSize (65537);

    const auto accepted = parseUpdateManifest (juce::String (fits), running);
    ASSERT_TRUE (accepted.has_value());
    EXPECT_EQ (accepted->notes.length(), 65536 - 30); // the notes are all but the 30 bytes of keys and punctuation

    EXPECT_FALSE (parseUpdateManifest (juce::String (tooLarge), running).has_value());
}

TEST (ManifestBounds, RefusesDeepNestingThatWouldExhaustTheStack)
{
    const std::string moderate = R"({"version":"2.0.0","x":[[[[[[[[[[1]]]]]]]]]]})";
    EXPECT_TRUE (parseUpdateManifest (juce::String (moderate), running).has_value());

    const size_t depth = 30000;
    const auto deep = R"({"version":"2.0.0","x":)" + std::string (depth, '[') + std::string (depth, ']') + "}";
    EXPECT_FALSE (parseUpdateManifest (juce::String (deep), running).has_value());
}

TEST (ManifestBounds, RefusesNumbersTooLongToReadSafely)
{
    // An integer of 19 or more digits, or an exponent of many digits, would overflow the reader's
    // accumulators (undefined behaviour, caught by the sanitizer build). After a minus sign the reader
    // takes any character for a digit ('x' - '0' is 72), so a minus without a digit right after it
    // makes up a number ("-x5" would announce 725.0.0) or hides a long one.
    for (const char* body :
         { R"({"version":99999999999999999999999})", R"({"version":"2.0.0","size":9223372036854775808})",
           R"({"version":"2.0.0","size":1e99999999999})", R"({"version":"2.0.0","size":-1E+99999999999})", R"({"version":-x5})",
           R"({"version":-x999999999999999999})", R"({"version":-{999999999999999999}})", R"({"version":- 5})" })
        EXPECT_FALSE (parseUpdateManifest (juce::String (body), running).has_value()) << body;

    // Ordinary numbers still read.
    EXPECT_TRUE (parseUpdateManifest (juce::String (R"({"version":"2.0.0","size":-1.25e-3,"n":123456789012345678})"), running).has_value());
}

TEST (ManifestBounds, ReadsALongFractionButNotALongIntegerPart)
{
    // The reader keeps the first significant digits of a fraction and skips the rest, so only the
    // integer part and the exponent are bounded.
    const std::string longFraction = "0." + std::string (400, '7');

    for (const std::string& number :
         { std::string ("0.1234567890123456789"), longFraction, std::string ("-3.14159265358979323846264338327950288"),
           std::string ("123456789012345678.123456789012345678901234567890e-12") })
    {
        const auto body = R"({"version":"2.0.0","ratio":)" + number + "}";
        EXPECT_TRUE (parseUpdateManifest (juce::String (body), running).has_value()) << number;
    }

    // The integer part is read into a 64-bit integer before the point is seen; and a point that
    // does not follow a digit starts no fraction.
    for (const char* number : { "1234567890123456789.5", "-.1234567890123456789012", "1.5e12345" })
    {
        const auto body = std::string (R"({"version":"2.0.0","ratio":)") + number + "}";
        EXPECT_FALSE (parseUpdateManifest (juce::String (body), running).has_value()) << number;
    }
}

TEST (ManifestRunningVersion, AnnouncesOnlyWhatIsNewerThanTheRunningVersion)
{
    const auto body = juce::String (R"({"version":"1.4.2"})");

    const Version justOlder{ 1, 4, 1 };
    const Version same{ 1, 4, 2 };
    const Version newer{ 2, 0, 0 };

    EXPECT_TRUE (parseUpdateManifest (body, justOlder).has_value());
    EXPECT_FALSE (parseUpdateManifest (body, same).has_value());
    EXPECT_FALSE (parseUpdateManifest (body, newer).has_value());
}
} // namespace
