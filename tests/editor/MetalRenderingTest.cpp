// The metal drawing helpers: the brushed texture's pattern, the shared caches, the knob caps, and the
// parts of plates and lamps that only some states draw.
#include "LookTestSupport.h"

#include "editor/look/MetalRendering.h"
#include "editor/look/Palette.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace orvex;
using orvex::test::makeCanvas;

namespace
{
/** Each column's mean brightness minus the mean of all columns: where the brush lines lie. */
std::vector<double> columnProfile (const juce::Image& image)
{
    std::vector<double> profile ((size_t) image.getWidth(), 0.0);
    double all = 0.0;
    for (int x = 0; x < image.getWidth(); ++x)
    {
        double sum = 0.0;
        for (int y = 0; y < image.getHeight(); ++y)
        {
            const auto p = image.getPixelAt (x, y);
            sum += p.getRed() + p.getGreen() + p.getBlue();
        }
        profile[(size_t) x] = sum / image.getHeight();
        all += profile[(size_t) x];
    }
    for (auto& value : profile)
        value -= all / image.getWidth();
    return profile;
}

double correlation (const std::vector<double>& a, const std::vector<double>& b, int shift)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    const auto n = (int) a.size();
    for (int i = 0; i < n; ++i)
    {
        const auto x = a[(size_t) i];
        const auto y = b[(size_t) ((i + shift) % n)];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return ab / std::sqrt (aa * bb);
}
} // namespace

TEST (BrushedTexture, IsTheSamePatternOnEveryRun)
{
    // Measured once on this pattern; any change to the seed, the order of draws, the counts or the
    // gradient changes it.
    constexpr std::uint64_t expected = 0x9eea94b7941acfe2ull;

    const auto first = metal::makeBrushedTexture (palette::panelLight, palette::panelDark, 0.042f);
    const auto second = metal::makeBrushedTexture (palette::panelLight.getARGB(), palette::panelDark.getARGB(), 0.042f);

    EXPECT_EQ (first.getFormat(), juce::Image::RGB);
    EXPECT_EQ (first.getBounds(), juce::Rectangle<int> (0, 0, 512, 512));
    EXPECT_NE (first.getPixelData(), second.getPixelData());
    EXPECT_EQ (test::pixelChecksum (first), test::pixelChecksum (second));
    EXPECT_EQ (test::pixelChecksum (first), expected) << std::hex << test::pixelChecksum (first);
}

TEST (BrushedTexture, RunsFromTheTopColourToTheBottomColourWithVerticalLines)
{
    const auto image = metal::makeBrushedTexture (juce::Colour (0xff000000u), juce::Colour (0xff808080u), 0.0f);

    // Strength 0 leaves only the gradient and the faint specks.
    EXPECT_LE (image.getPixelAt (100, 0).getRed(), 2);
    EXPECT_NEAR (image.getPixelAt (100, 256).getRed(), 64, 2);
    EXPECT_NEAR (image.getPixelAt (100, 511).getRed(), 128, 2);

    // With strength the lines run the full height: a column's deviation is the same at the top and
    // the bottom.
    const auto brushed = metal::makeBrushedTexture (juce::Colour (0xff808080u), juce::Colour (0xff808080u), 0.5f);
    int columnsWithLines = 0;
    for (int x = 0; x < 512; ++x)
    {
        const auto top = (int) brushed.getPixelAt (x, 3).getRed();
        const auto bottom = (int) brushed.getPixelAt (x, 508).getRed();
        if (top != 128)
            ++columnsWithLines;
        EXPECT_NEAR (top, bottom, 4) << "column " << x;
    }
    EXPECT_GT (columnsWithLines, 400);
}

TEST (SharedTextures, PanelAndDarkShareTheirBrushLines)
{
    const auto textures = metal::Textures::shared();
    ASSERT_EQ (textures->panelImage.getBounds(), juce::Rectangle<int> (0, 0, 512, 512));
    ASSERT_EQ (textures->darkImage.getFormat(), juce::Image::RGB);

    const auto panel = columnProfile (textures->panelImage);
    const auto dark = columnProfile (textures->darkImage);

    EXPECT_GT (correlation (panel, dark, 0), 0.95);
    EXPECT_LT (std::abs (correlation (panel, dark, 1)), 0.3); // the match is one of positions

    // The dark texture is the darker one, from the panel colour down to the darkened panel dark.
    EXPECT_LT (textures->darkImage.getPixelAt (5, 500).getGreen(), textures->panelImage.getPixelAt (5, 500).getGreen());
    EXPECT_NEAR (textures->darkImage.getPixelAt (0, 0).getGreen(), palette::panel.getGreen(), 6);
    EXPECT_NEAR (textures->panelImage.getPixelAt (0, 0).getGreen(), palette::panelLight.getGreen(), 6);

    // The accessors hand out the shared pixels.
    EXPECT_EQ (metal::panelTexture().getPixelData(), textures->panelImage.getPixelData());
    EXPECT_EQ (metal::darkTexture().getPixelData(), textures->darkImage.getPixelData());
}

TEST (SharedSlots, OneInstanceForTwoUsersAndANewOneAfterBothLetGo)
{
    auto firstUser = metal::KnobCaps::shared();
    auto secondUser = metal::KnobCaps::shared();
    ASSERT_NE (firstUser, nullptr);
    EXPECT_EQ (firstUser, secondUser);

    firstUser->get (40);
    const std::weak_ptr<metal::KnobCaps> watch = firstUser;

    firstUser.reset(); // one user leaves: the other keeps the cache for everyone
    EXPECT_EQ (metal::KnobCaps::shared(), secondUser);
    EXPECT_EQ (secondUser->caps.size(), 1u);

    secondUser.reset(); // the slot does not keep it alive
    EXPECT_TRUE (watch.expired());

    const auto next = metal::KnobCaps::shared();
    EXPECT_TRUE (next->caps.empty());

    auto texturesA = metal::Textures::shared();
    auto texturesB = metal::Textures::shared();
    EXPECT_EQ (texturesA, texturesB);
    const std::weak_ptr<metal::Textures> texturesWatch = texturesA;
    texturesA.reset();
    EXPECT_FALSE (texturesWatch.expired());
    texturesB.reset();
    EXPECT_TRUE (texturesWatch.expired());

    // A later user gets a freshly built pair with the same pixels.
    const auto rebuilt = metal::Textures::shared();
    EXPECT_EQ (test::pixelChecksum (rebuilt->panelImage),
               test::pixelChecksum (metal::makeBrushedTexture (palette::panelLight, palette::panelDark, 0.042f)));
}

TEST (SharedSlots, ThreadsArrivingTogetherGetOneInstance)
{
    constexpr int threads = 8;
    std::vector<std::shared_ptr<metal::KnobCaps>> got ((size_t) threads);
    std::atomic<bool> go{ false };
    std::vector<std::thread> workers;

    for (int i = 0; i < threads; ++i)
        workers.emplace_back (
            [&, i]
            {
                while (!go.load())
                    std::this_thread::yield();
                got[(size_t) i] = metal::KnobCaps::shared();
            });

    go = true;
    for (auto& worker : workers)
        worker.join();

    for (const auto& each : got)
        EXPECT_EQ (each, got.front());
}

TEST (KnobCaps, TransparentOutsideTheCircleAndSoftWithinOnePixelOfTheRim)
{
    metal::KnobCaps caps;

    for (const int size : { 7, 60, 161, 162, 307 })
    {
        SCOPED_TRACE (size);
        const auto cap = caps.get (size);
        ASSERT_EQ (cap.getBounds(), juce::Rectangle<int> (0, 0, size, size));
        ASSERT_EQ (cap.getFormat(), juce::Image::ARGB);

        const double half = size / 2.0;
        int outside = 0, rim = 0, inside = 0;

        for (int i = 0; i < size; ++i)
            for (int j = 0; j < size; ++j)
            {
                const auto distance = std::hypot (j + 0.5 - half, i + 0.5 - half); // in pixels
                const auto alpha = cap.getPixelAt (j, i).getAlpha();

                if (distance > half + 1.0e-3)
                {
                    EXPECT_EQ (alpha, 0) << j << "," << i;
                    ++outside;
                }
                else if (distance > half - 0.99) // 8-bit alpha rounds a coverage above 0.998 up to full
                {
                    EXPECT_LT (alpha, 255) << j << "," << i;
                    ++rim;
                }
                else if (distance < half - 1.0 - 1.0e-3)
                {
                    EXPECT_EQ (alpha, 255) << j << "," << i;
                    ++inside;
                }
            }

        EXPECT_GT (outside, 0);
        EXPECT_GT (rim, 0);
        EXPECT_GT (inside, 0);
    }
}

TEST (KnobCaps, ShadesLikeTurnedMetal)
{
    // Independent double-precision evaluation of the cap's shading at a few pixels.
    metal::KnobCaps caps;
    const int size = 300;
    const auto cap = caps.get (size);
    const double a = size / 2.0;

    for (const auto& [j, i] : { std::pair{ 150, 150 }, { 60, 90 }, { 240, 200 }, { 150, 20 }, { 31, 150 }, { 200, 70 } })
    {
        const double x = (j + 0.5 - a) / a, y = (i + 0.5 - a) / a;
        const double r = std::sqrt (x * x + y * y);
        const double t = std::atan2 (y, x);
        const double d = 0.2 * std::cos (2 * t - 0.8) + 0.68 + 0.065 * std::cos (4 * t + 0.5) - 0.08 * r + 0.005 * std::sin (a * r * 3.8);
        const auto expected = juce::Colour::fromFloatRGBA ((float) (0.97 * d), (float) (0.985 * d), (float) d, 1.0f);
        EXPECT_LE (test::channelDistance (cap.getPixelAt (j, i), expected), 1) << j << "," << i;
    }

    // Bluish tint: blue is the strongest channel.
    const auto centre = cap.getPixelAt (150, 150);
    EXPECT_GT (centre.getBlue(), centre.getRed());
}

TEST (KnobCaps, ACachedSizeIsReturnedWithoutRenderingAgain)
{
    metal::KnobCaps caps;
    const auto first = caps.get (162);
    const auto second = caps.get (162);
    EXPECT_EQ (first.getPixelData(), second.getPixelData());
    EXPECT_EQ (caps.caps.size(), 1u);
    EXPECT_EQ (caps.caps.at (162).getPixelData(), first.getPixelData());

    // A size that is already stored is not replaced.
    const auto stored = caps.caps.at (162).getPixelData();
    caps.get (307);
    EXPECT_EQ (caps.caps.size(), 2u);
    EXPECT_EQ (caps.get (162).getPixelData(), stored);
}

TEST (KnobCaps, NoSizeGivesANullImageThatIsNotCached)
{
    metal::KnobCaps caps;
    for (const int size : { 0, -1, -300 })
    {
        const auto image = caps.get (size);
        EXPECT_FALSE (image.isValid()) << size;
    }
    EXPECT_TRUE (caps.caps.empty());

    // Drawing it draws nothing.
    auto canvas = makeCanvas (20, 20);
    {
        juce::Graphics g (canvas);
        g.drawImage (caps.get (0), juce::Rectangle<float> (0, 0, 20, 20));
    }
    EXPECT_EQ (canvas.getPixelAt (10, 10).getAlpha(), 0);
}

TEST (MetalHelpers, OnlyARaisedPlateCastsAShadowAndOnlyALitLampGlows)
{
    const juce::Rectangle<float> plate (20, 20, 80, 40);
    for (const bool raised : { false, true })
    {
        auto canvas = makeCanvas (120, 90);
        {
            juce::Graphics g (canvas);
            metal::drawPlate (g, plate, 6.0f, raised);
        }
        SCOPED_TRACE (raised);
        // Below the plate's bottom edge (60) and beside its sides.
        EXPECT_EQ (canvas.getPixelAt (60, 63).getAlpha() > 0, raised);
        EXPECT_EQ (canvas.getPixelAt (17, 42).getAlpha() > 0, raised);
        // The plate itself is opaque, lighter at the top when raised.
        EXPECT_EQ (canvas.getPixelAt (60, 40).getAlpha(), 255);
        const auto top = canvas.getPixelAt (60, 24), bottom = canvas.getPixelAt (60, 55);
        EXPECT_GT (top.getGreen(), bottom.getGreen());
    }

    const juce::Rectangle<float> lamp (40, 40, 20, 20);
    for (const bool on : { false, true })
    {
        auto canvas = makeCanvas (100, 100);
        {
            juce::Graphics g (canvas);
            metal::drawLed (g, lamp, on);
        }
        SCOPED_TRACE (on);
        // 14 px from the centre: outside the body (radius 10.8), inside the glow (radius 26).
        EXPECT_EQ (canvas.getPixelAt (50 + 14, 50).getAlpha() > 0, on);
        const auto lens = canvas.getPixelAt (50, 50);
        EXPECT_EQ (lens.getAlpha(), 255);
        if (on)
            EXPECT_GT (lens.getGreen(), 200);
        else
            EXPECT_LE (test::channelDistance (lens, palette::ledOff), 12);
    }
}

TEST (MetalHelpers, PanelBackgroundStaysInsideItsRoundedCornersAndCarriesFourScrews)
{
    const auto holder = metal::Textures::shared();
    auto canvas = makeCanvas (200, 120);
    {
        juce::Graphics g (canvas);
        metal::drawPanelBackground (g, juce::Rectangle<float> (0, 0, 200, 120));
    }
    EXPECT_EQ (canvas.getPixelAt (0, 0).getAlpha(), 0); // clipped by the corner of radius 12
    EXPECT_EQ (canvas.getPixelAt (100, 60).getAlpha(), 255);

    // Screw heads (light metal) at 12 px from each corner.
    for (const auto& [x, y] : { std::pair{ 12, 12 }, { 12, 108 }, { 188, 12 }, { 188, 108 } })
    {
        const auto head = canvas.getPixelAt (x - 4, y - 4); // between the socket and the rim
        EXPECT_GT (head.getGreen(), 150) << x << "," << y;
    }

    // The vignette darkens the sides against the centre, the shade the bottom against the top.
    EXPECT_LT (canvas.getPixelAt (3, 60).getGreen(), canvas.getPixelAt (100, 60).getGreen());
    EXPECT_LT (canvas.getPixelAt (100, 115).getGreen(), canvas.getPixelAt (100, 5).getGreen());
}
