// The waiter of TNMFTP on its own: the real clock, and the time-out rules on
// a clock the test moves.
#include "service/FtpWaiter.h"

#include "ManualClock.h"
#include "support/MessageOf.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using twtest::ManualClock;
using twtest::MessageOf;

TEST(TimerClock, ExpiresOncePerStartAndNotWhenStopped)
{
    tw::TimerClock clock;
    int expired = 0;
    clock.Expired = [&] { ++expired; };
    QElapsedTimer elapsed;
    elapsed.start();
    clock.Start(50ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return expired == 1; }, 5000));
    EXPECT_GE(elapsed.elapsed(), 47); // a coarse timer, as Qt's default, may fire up to 5% early
    QTest::qWait(120);
    EXPECT_EQ(expired, 1); // single-shot

    clock.Restart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return expired == 2; }, 5000));
    clock.Start(30ms);
    clock.Stop();
    QTest::qWait(120);
    EXPECT_EQ(expired, 2);
}

class Waiting : public ::testing::Test {
protected:
    Waiting()
    {
        auto owned = std::make_unique<ManualClock>();
        clock = owned.get();
        waiter = std::make_unique<tw::FtpWaiter>([this] { return seconds; }, std::move(owned));
        waiter->OnTimedOut = [this] { ++timedOut; };
        waiter->Begin();
    }

    int seconds = 5;
    int timedOut = 0;
    ManualClock* clock = nullptr;
    std::unique_ptr<tw::FtpWaiter> waiter;
};

TEST_F(Waiting, SilenceForTheTimeAllowedEndsTheWaitAndZeroWaitsForever)
{
    waiter->StartClock();
    QTimer::singleShot(0, [&] { clock->Advance(4999ms); });
    QTimer::singleShot(20, [&] { clock->Advance(1ms); });
    EXPECT_EQ(MessageOf([&] { waiter->Wait([] { return false; }); }), "No answer from the server for 5 seconds");
    EXPECT_EQ(timedOut, 1);

    seconds = 0;
    waiter->StartClock();
    bool ready = false;
    QTimer::singleShot(0, [&] { clock->Advance(24h); });
    QTimer::singleShot(20, [&] {
        ready = true;
        waiter->Wake();
    });
    EXPECT_EQ(MessageOf([&] { waiter->Wait([&] { return ready; }); }), "(no error)");
    EXPECT_EQ(timedOut, 1);
}

// A handler that holds the wait up with a loop of its own (a message box)
// while the time runs out: when something arrived meanwhile that the wait has
// not looked at, the server was not silent and the clock starts again; when
// nothing did, the wait times out once the box closes.
TEST_F(Waiting, ALoopHoldingTheWaitUpIsNoSilenceWhenSomethingArrived)
{
    for (const bool arrived : {true, false}) {
        SCOPED_TRACE(arrived ? "something arrived" : "nothing arrived");
        timedOut = 0;
        bool ready = false;
        QObject scope; // ends what the wait leaves behind with this case
        waiter->StartClock();
        QTimer::singleShot(0, &scope, [&] {
            QEventLoop box;
            QTimer::singleShot(0, &box, [&] {
                if (arrived)
                    waiter->Wake();
                clock->Advance(10s);
                box.quit();
            });
            box.exec();
            QTimer::singleShot(0, &scope, [&] {
                ready = true;
                waiter->Wake();
            });
        });
        const std::string error = MessageOf([&] { waiter->Wait([&] { return ready; }); });
        if (arrived) {
            EXPECT_EQ(error, "(no error)");
            EXPECT_TRUE(clock->Running()); // started again
        } else {
            EXPECT_EQ(error, "No answer from the server for 5 seconds");
        }
        EXPECT_EQ(timedOut, arrived ? 0 : 1);
    }
}

} // namespace
