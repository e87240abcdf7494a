// The new pair as one unit: runs killed at each rename and at random moments,
// what killed runs leave, two runs at once, and the replace policy for the
// pair and for newmulfiles itself.
#include "patcher/NewPair.h"
#include "patcher/PatchEngine.h"
#include "PatchFixture.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <functional>
#include <random>
#include <set>
#include <thread>

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tw {
namespace {

namespace fs = std::filesystem;
using twtest::Listing;

#ifndef _WIN32

constexpr const char* kBusy = "./newmulfiles is in use by another patch run; try again when it has finished";

std::map<std::string, std::string> WithoutHidden(std::map<std::string, std::string> entries)
{
    std::erase_if(entries, [](const auto& entry) { return entry.first[0] == '.'; });
    return entries;
}

// A texture pair of 4096 slots of 1 KiB (4 MiB of data), so a run lasts long
// enough to be killed at any moment, and a newmulfiles with other files: the
// gump pair of an earlier run, the user's notes, a folder and a link.
class NewPairTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        twtest::WriteLetteredTexturePair(dir, 1024);
        dir.Write("encoded/b.tex", twtest::Scramble(std::string(5000, 'B')));
        dir.Write("newmulfiles/gumpidx.mul", "other index");
        dir.Write("newmulfiles/gumpart.mul", "other data");
        dir.Write("newmulfiles/notes.txt", "the user's own");
        dir.Write("newmulfiles/backup/texmaps.mul", "an old copy");
        fs::create_symlink("texmaps.mul", dir.Path() / "newmulfiles/latest");

        // The old pair and the new one, from clean runs.
        dir.Write("patch/texture.txt", "");
        Run();
        oldPair = Pair();
        dir.Write("patch/texture.txt", "x00001 b.tex\n");
        Run();
        newPair = Pair();
        ASSERT_NE(oldPair, newPair);
        others = Others();
    }

    void Run(PairCommit method = PairCommit::Best)
    {
        NullProgress progress;
        RunPatch(dir.Path(), DataKind::Texture, std::string(twtest::kDefaultKey), progress, [](const auto&) {}, twtest::AnyBlob, method);
    }

    std::pair<std::string, std::string> Pair() const
    {
        return {dir.Read("newmulfiles/texidx.mul"), dir.Read("newmulfiles/texmaps.mul")};
    }
    // Everything in newmulfiles but the pair and hidden files.
    std::map<std::string, std::string> Others() const
    {
        auto entries = WithoutHidden(Listing(dir.Path() / "newmulfiles"));
        entries.erase("texidx.mul");
        entries.erase("texmaps.mul");
        return entries;
    }

    void SetOldPair()
    {
        dir.Write("newmulfiles/texidx.mul", oldPair.first);
        dir.Write("newmulfiles/texmaps.mul", oldPair.second);
    }

    // Starts a run in a child; with killAtStep > 0 the child kills itself at
    // that step of the commit.
    pid_t Start(PairCommit method, int killAtStep = 0)
    {
        const pid_t child = fork();
        if (child == 0) {
            if (killAtStep > 0)
                NewPair::SetStepHook([killAtStep](int step) {
                    if (step == killAtStep)
                        std::raise(SIGKILL);
                });
            try {
                Run(method);
            } catch (const Error& error) {
                const std::string message = error.what();
                _exit(message == kBusy ? 3 : 1);
            }
            _exit(0);
        }
        return child;
    }

    static int Wait(pid_t child)
    {
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFSIGNALED(status))
            return -WTERMSIG(status);
        return WEXITSTATUS(status);
    }

    // What must hold after a kill: the pair is the old or the new one, whole,
    // and the other files are as they were.
    void ExpectWhole(const std::string& when)
    {
        const auto pair = Pair();
        EXPECT_TRUE(pair == oldPair || pair == newPair) << when << ": a mixed or broken pair";
        EXPECT_EQ(Others(), others) << when;
    }

    // After a successful run: the working folder holds nothing of the runs but
    // the state the last one replaced, newmulfiles nothing but the new pair
    // and the other files.
    void ExpectNothingLeft()
    {
        std::set<std::string> top;
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            top.insert(entry.path().filename().string());
        EXPECT_EQ(top, (std::set<std::string>{".newmulfiles.previous", "encoded", "mulfiles", "newmulfiles", "patch"}));
        auto expected = others;
        expected["texidx.mul"] = newPair.first;
        expected["texmaps.mul"] = newPair.second;
        EXPECT_EQ(Listing(dir.Path() / "newmulfiles"), expected);
    }

    twtest::TempDir dir;
    std::pair<std::string, std::string> oldPair;
    std::pair<std::string, std::string> newPair;
    std::map<std::string, std::string> others;
};

TEST_F(NewPairTest, ACleanRunLeavesThePairTheOtherFilesAndNothingElse)
{
    for (PairCommit method : {PairCommit::Best, PairCommit::Record}) {
        SetOldPair();
        Run(method);
        EXPECT_EQ(Pair(), newPair);
        ExpectNothingLeft();
    }
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "newmulfiles/latest"));
    EXPECT_EQ(dir.Read("newmulfiles/latest"), newPair.second);
}

// Killed at each rename or exchange of the commit, and before the old folder
// is removed: with the exchange any reader sees a whole pair at once; with the
// commit record, once the next start of the program has completed it.
TEST_F(NewPairTest, KilledAtEachStepOfTheCommit)
{
    for (PairCommit method : {PairCommit::Best, PairCommit::Record}) {
        std::vector<int> steps;
        NewPair::SetStepHook([&](int step) { steps.push_back(step); });
        SetOldPair();
        Run(method);
        NewPair::SetStepHook(nullptr);
        ASSERT_EQ(steps.size(), 4u);

        for (int step : steps) {
            const std::string when = (method == PairCommit::Best ? "exchange, step " : "record, step ") + std::to_string(step);
            SetOldPair();
            ASSERT_EQ(Wait(Start(method, step)), -SIGKILL) << when;
            if (method == PairCommit::Best)
                ExpectWhole(when + ", before any later run");
            CompleteInterruptedPatchRuns(dir.Path());
            ExpectWhole(when + ", after the next start");
        }
        Run(method);
        EXPECT_EQ(Pair(), newPair);
        ExpectNothingLeft();
    }
}

TEST_F(NewPairTest, KilledAtRandomMoments)
{
    std::mt19937 random(12345);
    for (PairCommit method : {PairCommit::Best, PairCommit::Record}) {
        // How long a whole run takes here, so the kills fall across all of it.
        SetOldPair();
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(Wait(Start(method)), 0);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
        std::uniform_int_distribution<long long> moment(0, took.count() * 11 / 10);

        int killed = 0;
        for (int i = 0; i < 30; ++i) {
            const std::string when = (method == PairCommit::Best ? "exchange, kill " : "record, kill ") + std::to_string(i);
            // Back to the old pair, unless a killed run's commit is recorded
            // and waits to be completed: writing the pair then would be a
            // change of the user's in the middle of the commit.
            if (!fs::exists(dir.Path() / "newmulfiles/.tilewright-commit"))
                SetOldPair();
            const pid_t child = Start(method);
            std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
            kill(child, SIGKILL);
            killed += Wait(child) == -SIGKILL;
            if (method == PairCommit::Best)
                ExpectWhole(when + ", before any later run");
            // Killed runs pile up their leftovers until a run or a start clears them.
            if (i % 3 == 2) {
                CompleteInterruptedPatchRuns(dir.Path());
                ExpectWhole(when + ", after the next start");
            }
        }
        EXPECT_GT(killed, 0);
        Run(method);
        EXPECT_EQ(Pair(), newPair);
        ExpectNothingLeft();
    }
}

// A run holds newmulfiles while it works: a second one fails at once with a
// clear message and touches nothing of the first one's.
TEST_F(NewPairTest, ASecondRunAtTheSameTimeFailsClearlyAndTouchesNothing)
{
    SetOldPair();
    {
        const FolderLock held(fs::canonical(dir.Path() / "newmulfiles"), "./newmulfiles", "x");
        dir.Write(".newmulfiles.new/texmaps.mul", "the first run's work");
        const auto before = Listing(dir.Path());
        try {
            Run();
            ADD_FAILURE() << "the second run did not fail";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), kBusy);
        }
        CompleteInterruptedPatchRuns(dir.Path()); // the start of a second window
        EXPECT_EQ(Listing(dir.Path()), before);
    }
    Run();
    EXPECT_EQ(Pair(), newPair);
    ExpectNothingLeft();

    // Two processes at once, each running again and again: every run ends in
    // success or the clear refusal (exit code 3 here), never another error.
    SetOldPair();
    const auto runs = [this] {
        int bad = 0;
        for (int i = 0; i < 8; ++i) {
            const int outcome = Wait(Start(PairCommit::Best));
            bad += outcome != 0 && outcome != 3;
        }
        return bad;
    };
    const pid_t first = fork();
    if (first == 0)
        _exit(runs());
    const int bad = runs();
    EXPECT_EQ(Wait(first), 0);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(Pair(), newPair);
    ExpectNothingLeft();
}

TEST_F(NewPairTest, PairFilesKeepTheirModeAndLinksAreFollowed)
{
    // Permission bits of the pair and of newmulfiles itself stay.
    ::chmod((dir.Path() / "newmulfiles/texmaps.mul").c_str(), 0600);
    ::chmod((dir.Path() / "newmulfiles/texidx.mul").c_str(), 0640);
    ::chmod((dir.Path() / "newmulfiles").c_str(), 0750);
    Run();
    EXPECT_EQ(fs::status(dir.Path() / "newmulfiles/texmaps.mul").permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(dir.Path() / "newmulfiles/texidx.mul").permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(dir.Path() / "newmulfiles").permissions(), fs::perms(0750));

    // A read-only pair file is refused, and nothing changes.
    SetOldPair();
    ::chmod((dir.Path() / "newmulfiles/texidx.mul").c_str(), 0444);
    const auto before = Listing(dir.Path());
    try {
        Run();
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Cannot create file ./newmulfiles/texidx.mul");
    }
    EXPECT_EQ(Listing(dir.Path()), before);
    ::chmod((dir.Path() / "newmulfiles/texidx.mul").c_str(), 0644);

    // newmulfiles as a link: the folder it leads to is exchanged, the link stays.
    fs::rename(dir.Path() / "newmulfiles", dir.Path() / "patched");
    fs::create_symlink("patched", dir.Path() / "newmulfiles");
    SetOldPair();
    Run();
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "newmulfiles"));
    EXPECT_EQ(Pair(), newPair);
    EXPECT_EQ(Others(), others);
    std::set<std::string> top;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        top.insert(entry.path().filename().string());
    // The previous state lies beside the folder the link leads to.
    EXPECT_EQ(top, (std::set<std::string>{".newmulfiles.previous", ".patched.previous", "encoded", "mulfiles",
                                          "newmulfiles", "patch", "patched"}));
    fs::remove(dir.Path() / "newmulfiles");
    fs::rename(dir.Path() / "patched", dir.Path() / "newmulfiles");

    // A pair file that is a link is written through it, for both ways of commit.
    for (PairCommit method : {PairCommit::Best, PairCommit::Record}) {
        dir.Write("client/texmaps.mul", "the client's");
        fs::remove(dir.Path() / "newmulfiles/texmaps.mul");
        fs::create_symlink(dir.Path() / "client/texmaps.mul", dir.Path() / "newmulfiles/texmaps.mul");
        Run(method);
        EXPECT_TRUE(fs::is_symlink(dir.Path() / "newmulfiles/texmaps.mul"));
        EXPECT_EQ(dir.Read("client/texmaps.mul"), newPair.second);
        EXPECT_EQ(Pair(), newPair);
        EXPECT_EQ(Listing(dir.Path() / "client").size(), 1u);
        fs::remove(dir.Path() / "newmulfiles/texmaps.mul");
        dir.Write("newmulfiles/texmaps.mul", oldPair.second);
    }

    // A missing newmulfiles is not created.
    fs::remove_all(dir.Path() / "newmulfiles");
    try {
        Run();
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Cannot create file ./newmulfiles/texidx.mul");
    }
    EXPECT_FALSE(fs::exists(dir.Path() / "newmulfiles"));
}

// mulfiles is only read: a run whose pair would go to, through or over
// anything of it is refused before anything anywhere is written.
TEST_F(NewPairTest, NothingOfMulfilesIsWrittenToThroughOrOver)
{
    const auto moveNewmulfiles = [this](const std::string& to) {
        fs::rename(dir.Path() / "newmulfiles", dir.Path() / "kept");
        fs::create_symlink(to, dir.Path() / "newmulfiles");
    };
    struct Case {
        const char* what;
        std::function<void()> setUp;
        std::string message;
    };
    const std::string onlyRead = "; the client's files in mulfiles are only read";
    const Case cases[] = {
        {"a pair file linked to the client's",
         [this] {
             fs::remove(dir.Path() / "newmulfiles/texmaps.mul");
             fs::create_symlink("../mulfiles/texmaps.mul", dir.Path() / "newmulfiles/texmaps.mul");
         },
         "Cannot create file ./newmulfiles/texmaps.mul\n./newmulfiles/texmaps.mul is ./mulfiles/texmaps.mul or leads to it" + onlyRead},
        {"a pair file that is a second name of the client's",
         [this] {
             fs::remove(dir.Path() / "newmulfiles/texidx.mul");
             fs::create_hard_link(dir.Path() / "mulfiles/texidx.mul", dir.Path() / "newmulfiles/texidx.mul");
         },
         "Cannot create file ./newmulfiles/texidx.mul\n./newmulfiles/texidx.mul is ./mulfiles/texidx.mul or leads to it" + onlyRead},
        {"a pair file linked to a new file in mulfiles",
         [this] {
             fs::remove(dir.Path() / "newmulfiles/texidx.mul");
             fs::create_symlink("../mulfiles/Texidx.new", dir.Path() / "newmulfiles/texidx.mul");
         },
         "Cannot create file ./newmulfiles/texidx.mul\n./newmulfiles/texidx.mul is ./mulfiles/Texidx.new or leads to it" + onlyRead},
        {"newmulfiles a link to mulfiles", [&] { moveNewmulfiles("mulfiles"); },
         "Cannot create file ./newmulfiles/texidx.mul\n./newmulfiles is ./mulfiles or lies in it" + onlyRead},
        {"newmulfiles a link into mulfiles",
         [&] {
             dir.Mkdir("mulfiles/patched");
             moveNewmulfiles("mulfiles/patched");
         },
         "Cannot create file ./newmulfiles/texidx.mul\n./newmulfiles is ./mulfiles/patched or lies in it" + onlyRead},
        {"newmulfiles holding mulfiles", [&] { moveNewmulfiles("."); },
         "Cannot create file ./newmulfiles/texidx.mul\n./newmulfiles holds ./mulfiles" + onlyRead},
    };
    for (const Case& c : cases) {
        for (const PairCommit method : {PairCommit::Best, PairCommit::Record}) {
            SCOPED_TRACE(c.what);
            SetOldPair();
            c.setUp();
            const auto before = Listing(dir.Path());
            try {
                Run(method);
                ADD_FAILURE() << "no error";
            } catch (const Error& error) {
                EXPECT_EQ(error.what() + ("\n" + error.Detail()), c.message);
            }
            CompleteInterruptedPatchRuns(dir.Path());
            EXPECT_EQ(Listing(dir.Path()), before);
            // Back to the fixture's newmulfiles.
            if (fs::is_symlink(dir.Path() / "newmulfiles")) {
                fs::remove(dir.Path() / "newmulfiles");
                fs::rename(dir.Path() / "kept", dir.Path() / "newmulfiles");
            }
            fs::remove_all(dir.Path() / "mulfiles/patched");
            for (const char* name : {"texidx.mul", "texmaps.mul"})
                fs::remove(dir.Path() / "newmulfiles" / name);
        }
    }
}

// The lock file's place taken by something else blocks every run: the
// message names the lock, not a pair file.
TEST_F(NewPairTest, SomethingInTheLocksPlaceIsNamed)
{
    for (const bool folder : {true, false}) {
        if (folder)
            dir.Mkdir(".newmulfiles.lock");
        else
            fs::create_symlink("newmulfiles/notes.txt", dir.Path() / ".newmulfiles.lock");
        SetOldPair();
        const auto before = Listing(dir.Path());
        try {
            Run();
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(error.what() + ("\n" + error.Detail()),
                      std::string("Cannot create file ./.newmulfiles.lock\n./.newmulfiles.lock is not the lock file a "
                                  "patch run makes (")
                          + (folder ? "a folder" : "a link") + "); remove it, then patch again");
        }
        EXPECT_EQ(Listing(dir.Path()), before);
        fs::remove(dir.Path() / ".newmulfiles.lock");
    }
    Run();
    EXPECT_EQ(Pair(), newPair);
    ExpectNothingLeft();
}

// newmulfiles as a mount point cannot be moved, so the folder exchange is out:
// the run takes the commit record and the pair still changes as one unit. A
// file system of its own holding only the pair (nothing to carry over), and
// the same file system bound there (hard links work).
TEST_F(NewPairTest, AMountedNewmulfilesTakesTheCommitRecord)
{
    const fs::path folder = dir.Path() / "newmulfiles";
    const fs::path aside = dir.Path() / "aside";
    fs::rename(folder, aside);
    dir.Mkdir("newmulfiles");
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64m") != 0) {
        const int error = errno;
        fs::remove(folder);
        fs::rename(aside, folder);
        GTEST_SKIP() << "a file system cannot be mounted here: " << std::strerror(error);
    }
    struct Unmount {
        fs::path at;
        bool mounted = true;
        void Now()
        {
            if (mounted)
                ::umount2(at.c_str(), MNT_DETACH);
            mounted = false;
        }
        ~Unmount() { Now(); }
    } unmount{folder};

    const auto expectNewPairOnly = [&](const std::map<std::string, std::string>& others) {
        EXPECT_EQ(Pair(), newPair);
        auto expected = others;
        expected["texidx.mul"] = newPair.first;
        expected["texmaps.mul"] = newPair.second;
        EXPECT_EQ(Listing(folder), expected);
        std::set<std::string> top;
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            top.insert(entry.path().filename().string());
        EXPECT_EQ(top, (std::set<std::string>{".newmulfiles.previous", "aside", "encoded", "mulfiles", "newmulfiles",
                                              "patch"}));
    };
    for (const PairCommit method : {PairCommit::Best, PairCommit::Record}) {
        SetOldPair();
        Run(method);
        expectNewPairOnly({});
    }
    // Killed at each step of the commit record, the pair stays whole.
    for (int step = 21; step <= 24; ++step) {
        SetOldPair();
        EXPECT_EQ(Wait(Start(PairCommit::Best, step)), -SIGKILL) << step;
        CompleteInterruptedPatchRuns(dir.Path());
        const auto pair = Pair();
        EXPECT_TRUE(pair == oldPair || pair == newPair) << "killed at step " << step;
    }
    // Undo puts the replaced pair back on the mounted folder (copied across
    // the mount, as no link reaches it), and a second undo redoes.
    SetOldPair();
    Run(PairCommit::Best);
    RestorePreviousState(dir.Path());
    EXPECT_EQ(Pair(), oldPair);
    RestorePreviousState(dir.Path());
    expectNewPairOnly({});

    unmount.Now();
    ASSERT_EQ(::mount(aside.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    unmount.mounted = true;
    SetOldPair();
    Run(PairCommit::Best);
    expectNewPairOnly(others);
}

#endif

} // namespace
} // namespace tw
