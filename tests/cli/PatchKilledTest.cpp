// The real tilewright-cli killed by the kernel at the n-th call of each file
// system call a patch run makes (strace's fault injection): after every kill
// newmulfiles holds the old pair or the new one, whole, with its other files,
// before any later run; a later run leaves nothing else behind.
#include "patcher/PatchFixture.h"
#include "support/CliRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace {

namespace fs = std::filesystem;
using twtest::Listing;

// Runs the patch of texture, under strace when inject is given
// ("rename:when=2" kills the process at its second rename). Returns the exit
// code, -1 after a kill.
int RunPatchCli(const twtest::TempDir& dir, const std::string& inject = "")
{
    twtest::CliOptions options;
    if (!inject.empty()) {
        const std::string call = inject.substr(0, inject.find(':'));
        options.under = {"strace", "-f", "-o", "/dev/null", "-e", "trace=" + call,
                         "-e", "inject=" + call + ":signal=KILL:" + inject.substr(inject.find(':') + 1)};
    }
    return twtest::RunCli(dir.Path(), {"patch", "texture"}, options).exit;
}

TEST(PatchKilledByTheKernel, AtEveryCallThatChangesTheFileSystem)
{
    if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is missing or may not trace here";

    twtest::TempDir dir;
    twtest::WriteLetteredTexturePair(dir, 16);
    // Any 8,192 bytes are a 64 x 64 texture.
    dir.Write("encoded/b.tex", twtest::Scramble(std::string(8192, 'N')));
    dir.Write("newmulfiles/gumpidx.mul", "other index");
    dir.Write("newmulfiles/gumpart.mul", "other data");
    dir.Write("newmulfiles/notes.txt", "the user's own");
    dir.Write("newmulfiles/backup/texmaps.mul", "an old copy");
    fs::create_symlink("texmaps.mul", dir.Path() / "newmulfiles/latest");

    const auto pair = [&] { return Listing(dir.Path() / "newmulfiles"); };
    dir.Write("patch/texture.txt", "");
    ASSERT_EQ(RunPatchCli(dir), 0);
    const auto before = pair();
    dir.Write("patch/texture.txt", "x00001 b.tex\n");
    ASSERT_EQ(RunPatchCli(dir), 0);
    const auto after = pair();
    ASSERT_NE(before, after);

    const auto withoutHidden = [](std::map<std::string, std::string> listing) {
        std::erase_if(listing, [](const auto& entry) { return entry.first[0] == '.'; });
        return listing;
    };
    int kills = 0;
    for (const char* call : {"mkdir", "link", "rename", "renameat2", "unlink", "unlinkat", "rmdir"}) {
        for (int when = 1; when <= 40; ++when) {
            dir.Write("newmulfiles/texidx.mul", before.at("texidx.mul"));
            dir.Write("newmulfiles/texmaps.mul", before.at("texmaps.mul"));
            const int outcome = RunPatchCli(dir, std::string(call) + ":when=" + std::to_string(when));
            if (outcome == 0)
                break; // the run makes fewer such calls
            ASSERT_EQ(outcome, -1) << call << " " << when;
            ++kills;
            const auto now = withoutHidden(pair());
            EXPECT_TRUE(now == withoutHidden(before) || now == withoutHidden(after)) << "killed at " << call << " " << when;
        }
    }
    EXPECT_GT(kills, 8);
    RecordProperty("kills", kills);

    ASSERT_EQ(RunPatchCli(dir), 0);
    EXPECT_EQ(pair(), after);
    std::set<std::string> top;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        top.insert(entry.path().filename().string());
    // Beside newmulfiles only the state the last run replaced, kept for undo.
    EXPECT_EQ(top, (std::set<std::string>{".newmulfiles.previous", "encoded", "mulfiles", "newmulfiles", "patch"}));
}

} // namespace
