// The new pair on Windows, where it goes in by the commit record: runs in a
// process of their own (patch_child.exe) killed with TerminateProcess at each
// step of the commit and at random moments, the lock on newmulfiles held by a
// process and freed by its death, a pair file another program holds open, and
// names outside ASCII, in another case, in a list with CRLF line ends.
#include "patcher/NewPair.h"
#include "patcher/PatchEngine.h"
#include "PatchFixture.h"
#include "support/Native.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>

namespace tw {
namespace {

namespace fs = std::filesystem;
using twtest::IndexBytes;
using twtest::Listing;

constexpr DWORD kKilled = 99;
constexpr DWORD kWaitMs = 120000;
const std::string kBusy = ".\\newmulfiles is in use by another patch run; try again when it has finished";

std::string Utf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A patch run in a child process, started with CreateProcess.
class Child {
public:
    // With killAtStep > 0 the child stops at that step of the commit and waits
    // for Finish to kill it there.
    Child(const fs::path& root, int killAtStep = 0)
    {
        static int made = 0;
        const std::wstring event = L"tilewright-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++made);
        if (killAtStep > 0)
            m_reached = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        const fs::path program = fs::path(self).parent_path() / L"patch_child.exe";
        std::wstring line = L"\"" + program.wstring() + L"\" \"" + root.wstring() + L"\"";
        if (killAtStep > 0)
            line += L" " + std::to_wstring(killAtStep) + L" " + event;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            throw std::runtime_error("cannot start patch_child.exe: error " + std::to_string(GetLastError()));
        CloseHandle(process.hThread);
        m_process = process.hProcess;
    }
    ~Child()
    {
        if (m_process) {
            TerminateProcess(m_process, kKilled);
            WaitForSingleObject(m_process, kWaitMs);
            CloseHandle(m_process);
        }
        if (m_reached)
            CloseHandle(m_reached);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits until the child stops at its step, then leaves it there.
    bool WaitForStep()
    {
        const HANDLE both[] = {m_reached, m_process};
        return WaitForMultipleObjects(2, both, FALSE, kWaitMs) == WAIT_OBJECT_0;
    }
    void Kill() { TerminateProcess(m_process, kKilled); }
    // Kills the child at its step (if it has one) and gives its exit code.
    DWORD Finish()
    {
        if (m_reached && WaitForStep())
            Kill();
        WaitForSingleObject(m_process, kWaitMs);
        DWORD code = 0;
        GetExitCodeProcess(m_process, &code);
        return code;
    }

private:
    HANDLE m_process = nullptr;
    HANDLE m_reached = nullptr;
};

// A texture pair of 4096 slots of 1 KiB, so a run lasts long enough to be
// killed at any moment, and a newmulfiles with other files: the gump pair of
// an earlier run, the user's notes (one named outside ASCII) and a folder.
class NewPairWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        twtest::WriteLetteredTexturePair(dir, 1024);
        dir.Write("encoded/b.tex", twtest::Scramble(std::string(5000, 'B')));
        dir.Write("newmulfiles/gumpidx.mul", "other index");
        dir.Write("newmulfiles/gumpart.mul", "other data");
        dir.Write(fs::path(u8"newmulfiles/Заметки о épée.txt"), "the user's own");
        dir.Write("newmulfiles/backup/texmaps.mul", "an old copy");

        dir.Write("patch/texture.txt", "");
        Run();
        oldPair = Pair();
        dir.Write("patch/texture.txt", "x00001 b.tex\r\n");
        Run();
        newPair = Pair();
        ASSERT_NE(oldPair, newPair);
        others = Others();
    }

    void Run()
    {
        NullProgress progress;
        RunPatch(dir.Path(), DataKind::Texture, std::string(twtest::kDefaultKey), progress, [](const auto&) {}, twtest::AnyBlob);
    }

    std::pair<std::string, std::string> Pair() const
    {
        return {dir.Read("newmulfiles/texidx.mul"), dir.Read("newmulfiles/texmaps.mul")};
    }
    std::map<std::string, std::string> Others() const
    {
        auto entries = Listing(dir.Path() / "newmulfiles");
        std::erase_if(entries, [](const auto& entry) { return entry.first[0] == '.'; });
        entries.erase("texidx.mul");
        entries.erase("texmaps.mul");
        return entries;
    }
    void SetOldPair()
    {
        dir.Write("newmulfiles/texidx.mul", oldPair.first);
        dir.Write("newmulfiles/texmaps.mul", oldPair.second);
    }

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
            top.insert(Utf8(entry.path().filename()));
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

// Without a folder exchange the commit record takes every run: four steps
// (record, two renames, record removed), and a process killed at any of them
// leaves a pair that the next start makes whole.
TEST_F(NewPairWindowsTest, KilledAtEachStepOfTheCommit)
{
    std::vector<int> steps;
    NewPair::SetStepHook([&](int step) { steps.push_back(step); });
    SetOldPair();
    Run();
    NewPair::SetStepHook(nullptr);
    ASSERT_EQ(steps, (std::vector<int>{21, 22, 23, 24}));

    for (const int step : steps) {
        const std::string when = "step " + std::to_string(step);
        SetOldPair();
        Child child(dir.Path(), step);
        ASSERT_EQ(child.Finish(), kKilled) << when;
        // Killed before the record, the old pair is there; after it, the
        // record names the new one and the next start completes it.
        EXPECT_EQ(fs::exists(dir.Path() / "newmulfiles/.tilewright-commit"), step > 21) << when;
        CompleteInterruptedPatchRuns(dir.Path());
        ExpectWhole(when + ", after the next start");
        EXPECT_EQ(Pair(), step > 21 ? newPair : oldPair) << when;
    }
    Run();
    EXPECT_EQ(Pair(), newPair);
    ExpectNothingLeft();
}

TEST_F(NewPairWindowsTest, KilledAtRandomMoments)
{
    // How long a whole run in a child takes here, so the kills fall across it.
    SetOldPair();
    const auto begin = std::chrono::steady_clock::now();
    {
        Child child(dir.Path());
        ASSERT_EQ(child.Finish(), 0u);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    std::mt19937 random(12345);
    std::uniform_int_distribution<long long> moment(0, took.count() * 11 / 10);
    int killed = 0;
    for (int i = 0; i < 10; ++i) {
        const std::string when = "kill " + std::to_string(i);
        if (!fs::exists(dir.Path() / "newmulfiles/.tilewright-commit"))
            SetOldPair();
        Child child(dir.Path());
        Sleep(static_cast<DWORD>(moment(random)));
        child.Kill();
        killed += child.Finish() == kKilled;
        if (i % 3 == 2) {
            CompleteInterruptedPatchRuns(dir.Path());
            ExpectWhole(when + ", after the next start");
        }
    }
    EXPECT_GT(killed, 0);
    Run();
    EXPECT_EQ(Pair(), newPair);
    ExpectNothingLeft();
}

// The lock on newmulfiles (LockFileEx) is held by a run in another process: a
// second run fails at once and touches nothing; the holder's death frees it.
TEST_F(NewPairWindowsTest, TheLockIsFreedWhenItsHolderDies)
{
    SetOldPair();
    {
        Child holder(dir.Path(), 21); // stopped before its commit, lock held
        ASSERT_TRUE(holder.WaitForStep());
        const auto before = Listing(dir.Path());
        try {
            Run();
            ADD_FAILURE() << "the second run did not fail";
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), kBusy);
        }
        CompleteInterruptedPatchRuns(dir.Path()); // the start of a second window
        EXPECT_EQ(Listing(dir.Path()), before);
        holder.Kill();
        EXPECT_EQ(holder.Finish(), kKilled);
    }
    Run();
    EXPECT_EQ(Pair(), newPair);
    ExpectNothingLeft();

    // Two processes at once, again and again: each run ends in success or the
    // clear refusal (exit code 3), never another error.
    SetOldPair();
    for (int i = 0; i < 4; ++i) {
        Child first(dir.Path());
        Child second(dir.Path());
        const DWORD a = first.Finish();
        const DWORD b = second.Finish();
        EXPECT_TRUE((a == 0 || a == 3) && (b == 0 || b == 3)) << a << " " << b;
        EXPECT_TRUE(a == 0 || b == 0) << "neither run finished";
    }
    EXPECT_EQ(Pair(), newPair);
    ExpectNothingLeft();
}

// A pair file that another program (the game client, an editor) holds open
// cannot be replaced on Windows: the run says so before it writes anything.
TEST_F(NewPairWindowsTest, APairFileHeldOpenByAnotherProgram)
{
    SetOldPair();
    for (const char* name : {"texidx.mul", "texmaps.mul"}) {
        const fs::path file = dir.Path() / "newmulfiles" / name;
        const HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const auto before = Listing(dir.Path());
        const std::string shown = ".\\newmulfiles\\" + std::string(name);
        try {
            Run();
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), "Unable to write to " + shown);
            EXPECT_EQ(error.Detail(), shown + " is open in another program; close it there, then try again");
        }
        EXPECT_EQ(Listing(dir.Path()), before);
        CloseHandle(held);
    }
    Run();
    EXPECT_EQ(Pair(), newPair);
    ExpectNothingLeft();
}

// A working folder and a finished file named outside ASCII, newmulfiles and
// its pair in other cases than the program spells them, a patch list with
// CRLF line ends, and the working folder given with forward slashes.
TEST(NewPairWindows, NamesOutsideAsciiOtherCasesAndCrlf)
{
    twtest::TempDir dir;
    const fs::path root = dir.Mkdir(fs::path(u8"Ærø Дом"));
    std::vector<IndexEntry> free(4096, {-1, -1, 0});
    const auto write = [&](const fs::path& relative, const std::string& bytes) { dir.Write(fs::path(u8"Ærø Дом") / relative, bytes); };
    write("MulFiles/TexIdx.MUL", IndexBytes(free));
    write("MulFiles/TEXMAPS.mul", "");
    write(fs::path(u8"Encoded/épée Ω.tex"), twtest::Scramble(std::string(5000, 'E')));
    write("NewMulFiles/TEXIDX.MUL", "old index");
    write("NewMulFiles/TexMaps.Mul", "old data");
    write("Patch/TEXTURE.TXT", "// the sword\r\n" + std::string(reinterpret_cast<const char*>(u8"x00002 épée Ω.tex")) + "\r\n");

    std::u8string slashed = root.u8string();
    std::replace(slashed.begin(), slashed.end(), u8'\\', u8'/');
    NullProgress progress;
    std::vector<std::string> shown;
    RunPatch(fs::path(slashed), DataKind::Texture, std::string(twtest::kDefaultKey), progress, [&](const auto& lines) { shown = lines; }, twtest::AnyBlob);

    EXPECT_EQ(shown, (std::vector<std::string>{"// the sword", reinterpret_cast<const char*>(u8"x00002 épée Ω.tex")}));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root / "newmulfiles"))
        names.insert(Utf8(entry.path().filename()));
    EXPECT_EQ(names, (std::set<std::string>{"TEXIDX.MUL", "TexMaps.Mul"}));
    const std::string index = twtest::TempDir::ReadFile(root / "NewMulFiles/TEXIDX.MUL");
    ASSERT_EQ(index.size(), 4096u * 12);
    EXPECT_EQ(index.substr(24, 8), std::string("\0\0\0\0\x88\x13\0\0", 8)); // slot 2: offset 0, length 5000
    EXPECT_EQ(twtest::TempDir::ReadFile(root / "NewMulFiles/TexMaps.Mul"), std::string(5000, 'E'));
}

} // namespace
} // namespace tw
