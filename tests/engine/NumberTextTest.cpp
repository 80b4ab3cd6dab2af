// The one reader of numbers in text that people and hosts write: where a number begins, and every
// text that must not count as one.
#include "engine/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace orvex::test
{
TEST (NumberText, ReadsTheNumberThatBeginsTheText)
{
    struct Case
    {
        const char* text;
        std::optional<double> expected;
    };

    // clang-format off
    const Case cases[] = {
        // numbers as people type them, with or without a unit
        { "50", 50.0 },          { " 50 %", 50.0 },         { "\t12dB", 12.0 },      { "+5", 5.0 },
        { "-3.5 dB", -3.5 },     { ".5", 0.5 },             { "-.25", -0.25 },       { "5.", 5.0 },
        { "1e3", 1000.0 },       { "2.5E-1", 0.25 },        { "1e", 1.0 },           { "7e+", 7.0 },
        { "12,5", 12.0 },        { "0", 0.0 },              { "-0", 0.0 },           { "1e-999", 0.0 },
        // texts that do not begin with a finite number
        { "", std::nullopt },    { "   ", std::nullopt },   { "abc", std::nullopt }, { "abc1", std::nullopt },
        { "x5", std::nullopt },  { "- 5", std::nullopt },   { "e5", std::nullopt },  { "--5", std::nullopt },
        { "+-5", std::nullopt }, { ".", std::nullopt },     { ".e5", std::nullopt }, { "%50", std::nullopt },
        { "nan", std::nullopt }, { "nan5", std::nullopt },  { "NaN", std::nullopt }, { "-nan", std::nullopt },
        { "inf", std::nullopt }, { "-inf", std::nullopt },  { "infinity", std::nullopt },
        { "1e999", std::nullopt }, { "-1e999", std::nullopt },
        { "\xe2\x88\x92" "5", std::nullopt }, // a typographic minus
    };
    // clang-format on

    for (const auto& c : cases)
    {
        const auto got = leadingFiniteNumber (juce::String::fromUTF8 (c.text));
        ASSERT_EQ (got.has_value(), c.expected.has_value()) << "text \"" << c.text << "\"";
        if (c.expected.has_value())
            EXPECT_DOUBLE_EQ (*got, *c.expected) << "text \"" << c.text << "\"";
    }
}

} // namespace orvex::test
