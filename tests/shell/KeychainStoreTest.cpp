// The system credential store for real. ctest runs these twice: once with no
// session bus (no store can answer), and once through with-keyring.sh, inside a
// private D-Bus session with an unlocked GNOME keyring as the Secret Service.
#include "shell/KeychainCredentialStore.h"
#include "shell/PasswordKeeper.h"
#include "common/Settings.h"

#include "support/TempDir.h"

#include <QElapsedTimer>
#include <QUuid>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Status = tw::CredentialStore::Status;

std::string FreshKey()
{
    return "test " + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

TEST(NoSessionBus, NoStoreAnswers)
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "a session bus is present";
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "with a display, D-Bus may start a session bus of its own";
    tw::KeychainCredentialStore store("Tilewright test");
    EXPECT_EQ(store.Read(FreshKey(), 2000ms).status, Status::Unavailable);
    EXPECT_FALSE(store.Write(FreshKey(), "secret", 2000ms));
}

// With no session bus the D-Bus libraries would start one of their own
// through dbus-launch (autolaunch). A dbus-launch first on PATH records any
// call; with DISPLAY set, autolaunch would be tried if anything asked the bus.
TEST(NoSessionBus, StartsNoBusOfItsOwnAndAnswersAtOnce)
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "a session bus is present";
    twtest::TempDir dir;
    const std::filesystem::path calls = dir.Path() / "calls";
    dir.Write("bin/dbus-launch", "#!/bin/sh\necho \"$@\" >>'" + calls.string() + "'\nexit 1\n");
    std::filesystem::permissions(dir.Path() / "bin/dbus-launch", std::filesystem::perms::owner_all);
    dir.Mkdir("run");
    qputenv("PATH", QByteArray::fromStdString((dir.Path() / "bin").string()) + ":" + qgetenv("PATH"));
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString((dir.Path() / "run").string()));
    qputenv("DISPLAY", ":97");

    tw::KeychainCredentialStore store("Tilewright test");
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(store.Read(FreshKey(), 2000ms).status, Status::Unavailable);
    EXPECT_FALSE(store.Write(FreshKey(), "secret", 2000ms));
    int notices = 0;
    tw::PasswordKeeper keeper(dir.Path(), std::make_shared<tw::KeychainCredentialStore>("Tilewright test"),
                              [&](const std::string&) { ++notices; });
    EXPECT_EQ(keeper.Load(tw::Settings::Read(dir.Path()).access.password), "");
    keeper.Save("typed");
    EXPECT_EQ(keeper.Load(tw::Settings::Read(dir.Path()).access.password), "typed"); // kept for this run
    EXPECT_EQ(notices, 1);
    EXPECT_LT(timer.elapsed(), 1000);
    qunsetenv("DISPLAY");
    EXPECT_FALSE(std::filesystem::exists(calls)) << "dbus-launch was called: " << dir.ReadFile(calls);
}

class RealKeyring : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("TILEWRIGHT_REAL_KEYRING"))
            GTEST_SKIP() << "runs inside with-keyring.sh only";
    }
};

TEST_F(RealKeyring, StoresReplacesAndReadsBack)
{
    tw::KeychainCredentialStore store("Tilewright test");
    const std::string key = FreshKey();
    EXPECT_EQ(store.Read(key, 2000ms).status, Status::Missing);
    ASSERT_TRUE(store.Write(key, "first", 2000ms));
    ASSERT_TRUE(store.Write(key, "s\xC3\xA9" "cond = \"x\"", 2000ms));
    const tw::CredentialStore::Answer answer = store.Read(key, 2000ms);
    EXPECT_EQ(answer.status, Status::Found);
    EXPECT_EQ(answer.value, "s\xC3\xA9" "cond = \"x\"");
}

TEST_F(RealKeyring, PasswordFromTheFileMovesIntoTheStore)
{
    twtest::TempDir dir;
    dir.Write("tilewright.ini", "[Access]\nUserID=alice\nPassword=from file\n");
    auto store = std::make_shared<tw::KeychainCredentialStore>("Tilewright test");
    int notices = 0;
    tw::PasswordKeeper keeper(dir.Path(), store, [&](const std::string&) { ++notices; });
    EXPECT_EQ(keeper.Load(tw::Settings::Read(dir.Path()).access.password), "from file");
    EXPECT_EQ(dir.Read("tilewright.ini"), "[Access]\nUserID=alice\n");

    tw::PasswordKeeper nextRun(dir.Path(), store, {});
    EXPECT_EQ(nextRun.Load(tw::Settings::Read(dir.Path()).access.password), "from file");
    EXPECT_EQ(notices, 0);
}

} // namespace
