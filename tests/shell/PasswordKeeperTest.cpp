/*
 * Tests for PasswordKeeper, run against a fake credential store so that each case can choose
 * whether the store answers and whether it takes writes. Each test builds keepers over a temporary
 * working folder and one shared fake store, and collects every notice they give. A password saved
 * while the store answers lives only in the store. A password found in the settings file moves
 * into the store and leaves the file. When no store can be used, the password is held for this run
 * only, the file is left untouched, and the notice is given once.
 */
#include "shell/PasswordKeeper.h"

#include "common/Settings.h"

#include "support/FakeCredentialStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tw::PasswordKeeper;

class PasswordKeeperTest : public ::testing::Test {
protected:
    // Each call makes a fresh keeper over the same folder and store, so a second keeper stands for
    // the next run of the program. Notices from every keeper go to one list.
    PasswordKeeper MakeKeeper()
    {
        return PasswordKeeper(dir.Path(), store, [this](const std::string& line) { notices.push_back(line); });
    }
    // The Password key of the settings file, as the window reads it at activation.
    std::optional<std::string> InFile() const { return tw::Settings::Read(dir.Path()).access.password; }

    twtest::TempDir dir;
    // Shared with every keeper made here, so a test sets answers or takesWrites before making a
    // keeper, and reads values, reads and writes after.
    std::shared_ptr<twtest::FakeCredentialStore> store = std::make_shared<twtest::FakeCredentialStore>();
    std::vector<std::string> notices;
};

TEST_F(PasswordKeeperTest, StoreAnswersPasswordLivesThereNeverInTheFile)
{
    PasswordKeeper keeper = MakeKeeper();
    EXPECT_EQ(keeper.Load(InFile()), "");
    keeper.Save("s");
    keeper.Save("se");
    EXPECT_EQ(store->values.at(keeper.Key()), "se");
    // Saving while the store answers writes no settings file at all.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "tilewright.ini"));
    EXPECT_TRUE(notices.empty());

    PasswordKeeper nextRun = MakeKeeper();
    EXPECT_EQ(nextRun.Load(InFile()), "se");
}

// The command line asks the user only when nothing is kept, so an empty
// password kept is not the same as none.
TEST_F(PasswordKeeperTest, StoredTellsNoPasswordFromAnEmptyOne)
{
    // With nothing kept, Stored gives nullopt whether or not the store answers. An empty Password
    // key in the file gives an empty string instead.
    EXPECT_EQ(MakeKeeper().Stored(InFile()), std::nullopt);
    store->answers = false;
    EXPECT_EQ(MakeKeeper().Stored(InFile()), std::nullopt);
    dir.Write("tilewright.ini", "[Access]\nPassword=\n");
    EXPECT_EQ(MakeKeeper().Stored(InFile()), std::string());

    store->answers = true;
    dir.Write("tilewright.ini", "[Access]\nUserID=alice\n");
    PasswordKeeper keeper = MakeKeeper();
    // An empty password saved to an answering store counts as kept.
    keeper.Save("");
    EXPECT_EQ(keeper.Stored(InFile()), std::string());
}

TEST_F(PasswordKeeperTest, EachWorkingFolderHasItsOwnEntry)
{
    twtest::TempDir other;
    PasswordKeeper here = MakeKeeper();
    PasswordKeeper there(other.Path(), store, {});
    here.Save("one");
    there.Save("two");
    EXPECT_EQ(here.Load(InFile()), "one");
    EXPECT_EQ(there.Load(tw::Settings::Read(other.Path()).access.password), "two");
}

TEST_F(PasswordKeeperTest, PasswordInTheFileMovesIntoTheStore)
{
    // With CRLF line ends, removing the Password line leaves every other line and the second
    // section unchanged, byte for byte.
    dir.Write("tilewright.ini", "[Access]\r\nUserID=alice\r\nPassword=old secret\r\n[Other]\r\nB=2\r\n");
    PasswordKeeper keeper = MakeKeeper();
    EXPECT_EQ(keeper.Load(InFile()), "old secret");
    EXPECT_EQ(store->values.at(keeper.Key()), "old secret");
    EXPECT_EQ(dir.Read("tilewright.ini"), "[Access]\r\nUserID=alice\r\n[Other]\r\nB=2\r\n");
}

TEST_F(PasswordKeeperTest, NoStoreKeepsThePasswordForThisRunAndSaysSoOnce)
{
    store->answers = false;
    PasswordKeeper keeper = MakeKeeper();
    EXPECT_EQ(keeper.Load(InFile()), "");
    keeper.Save("a");
    keeper.Save("ab");
    EXPECT_EQ(keeper.Load(InFile()), "ab");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], PasswordKeeper::kNoStoreNotice);
    // The store is asked once; typing never waits on it again.
    EXPECT_EQ(store->reads + store->writes, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "tilewright.ini"));
}

TEST_F(PasswordKeeperTest, NoStoreLeavesAPasswordInTheFileWhereItIs)
{
    store->answers = false;
    const std::string file = "[Access]\nPassword=kept\n";
    dir.Write("tilewright.ini", file);
    PasswordKeeper keeper = MakeKeeper();
    EXPECT_EQ(keeper.Load(InFile()), "kept");
    EXPECT_EQ(dir.Read("tilewright.ini"), file);
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(PasswordKeeperTest, StoreThatReadsButRefusesWritesCountsAsNoStore)
{
    // The move out of the file fails here, so the file keeps its password. Save still takes effect
    // for this run, and only one notice is given.
    store->takesWrites = false;
    const std::string file = "[Access]\nPassword=kept\n";
    dir.Write("tilewright.ini", file);
    PasswordKeeper keeper = MakeKeeper();
    EXPECT_EQ(keeper.Load(InFile()), "kept");
    EXPECT_EQ(dir.Read("tilewright.ini"), file);
    keeper.Save("new");
    EXPECT_EQ(keeper.Load(InFile()), "new");
    EXPECT_EQ(notices.size(), 1u);
}

} // namespace
