/*
 * Tests TCGauge's bounds, percentage, repaint timing and drawing. A table of cases applies actions
 * to a fresh gauge and checks minimum, maximum, progress and percentage. An event filter counts
 * the paints during a long run of steps that gets no event processing in between. A grabbed
 * picture of a half-filled gauge is then checked pixel by pixel for the bar and the centred
 * percentage.
 */
#include "ui/TCGauge.h"

#include <QEvent>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

using tw::TCGauge;

TEST(TCGauge, PercentageFollowsMinMaxAndProgress)
{
    // Each case acts on a new default gauge, which the "fresh" row pins at 0..100. The percentage
    // truncates: 2 of 3 is 66.67, so 66; 3 of 200 is 1.5, so 1; 65535 of 65536 is 99.998, so 99.
    // In "maximum 0 ignored" the expected progress is 25, not 26, so Start(0) restarts the count
    // while the maximum stays 50.
    struct Case {
        const char* what;
        std::function<void(TCGauge&)> act;
        int min, max, progress, percent;
    } cases[] = {
        {"fresh", [](TCGauge&) {}, 0, 100, 0, 0},
        {"truncated thirds", [](TCGauge& g) { g.Start(3); g.Step(); g.Step(); }, 0, 3, 2, 66},
        {"a step of 200", [](TCGauge& g) { g.Start(200); for (int i = 0; i < 3; ++i) g.Step(); }, 0, 200, 3, 1},
        {"end", [](TCGauge& g) { g.Start(7); for (int i = 0; i < 7; ++i) g.Step(); }, 0, 7, 7, 100},
        {"held at the maximum", [](TCGauge& g) { g.Start(2); for (int i = 0; i < 5; ++i) g.Step(); }, 0, 2, 2, 100},
        {"held at the minimum", [](TCGauge& g) { g.SetProgress(-4); }, 0, 100, 0, 0},
        {"maximum 0 ignored", [](TCGauge& g) { g.Start(50); g.Step(); g.Start(0); for (int i = 0; i < 25; ++i) g.Step(); },
         0, 50, 25, 50},
        {"negative maximum ignored", [](TCGauge& g) { g.SetMaxValue(-1); }, 0, 100, 0, 0},
        {"lower maximum pulls progress", [](TCGauge& g) { g.SetProgress(80); g.SetMaxValue(40); }, 0, 40, 40, 100},
        {"minimum equal to maximum", [](TCGauge& g) { g.SetMaxValue(10); g.SetMinValue(10); }, 10, 10, 10, 0},
        {"large counts", [](TCGauge& g) { g.Start(65536); for (int i = 0; i < 65535; ++i) g.Step(); }, 0, 65536, 65535, 99},
    };
    for (const Case& c : cases) {
        TCGauge gauge;
        c.act(gauge);
        EXPECT_EQ(gauge.MinValue(), c.min) << c.what;
        EXPECT_EQ(gauge.MaxValue(), c.max) << c.what;
        EXPECT_EQ(gauge.Progress(), c.progress) << c.what;
        EXPECT_EQ(gauge.PercentDone(), c.percent) << c.what;
    }
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false passes the paint on, so the gauge still draws itself while being
        // counted.
        return false;
    }
};

TEST(TCGauge, RepaintsAtOnceWhenThePercentageChangesAndOnlyThen)
{
    TCGauge gauge;
    gauge.resize(673, 17);
    gauge.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gauge));
    // The short wait lets the paints that follow the first exposure finish before counting starts.
    QTest::qWait(20);
    PaintCounter counter;
    gauge.installEventFilter(&counter);

    // A long command: no event is processed between the steps.
    gauge.Start(65536);
    for (int i = 0; i < 65536; ++i)
        gauge.Step();
    // Across 65536 steps the percentage changes exactly 100 times (1 to 100). Events never run
    // during the loop, so 100 paints means each change paints at once and steps that leave the
    // percentage unchanged paint nothing.
    EXPECT_EQ(counter.paints, 100);
    gauge.removeEventFilter(&counter);
}

TEST(TCGauge, BlackBarOnWhite)
{
    TCGauge gauge;
    gauge.resize(200, 17);
    gauge.Start(4);
    gauge.Step();
    gauge.Step();
    // Two of four steps is 50%, so the bar should cover the left half of the 200 pixels, up to
    // about x = 100.
    const QImage picture = gauge.grab().toImage();
    EXPECT_EQ(QColor(picture.pixel(10, 3)), QColor(Qt::black));
    EXPECT_EQ(QColor(picture.pixel(190, 3)), QColor(Qt::white));
    // The percentage sits in the middle: both colours meet there.
    bool whiteOnBar = false;
    bool blackOnWhite = false;
    // Light pixels left of 99 are text on the black bar, and dark pixels right of 101 are text on
    // the white part. Finding both shows the percentage is drawn in the opposite colour on each
    // side.
    for (int x = 80; x < 120; ++x) {
        for (int y = 2; y < 15; ++y) {
            const QColor colour(picture.pixel(x, y));
            whiteOnBar |= x < 99 && colour.lightness() > 128;
            blackOnWhite |= x > 101 && colour.lightness() < 128;
        }
    }
    EXPECT_TRUE(whiteOnBar);
    EXPECT_TRUE(blackOnWhite);
}

} // namespace
