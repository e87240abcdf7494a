#include "common/AtomicFile.h"
#include "common/Error.h"
#include "common/WriteGuard.h"
#include "support/AsOtherUser.h"
#include "support/MessageOf.h"
#include "support/TempDir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

std::size_t EntriesIn(const std::filesystem::path& folder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

TEST(AtomicFile, ReplacesTheTargetOnlyOnCommit)
{
    twtest::TempDir dir;
    dir.Write("out/a.mul", "old");
    {
        AtomicFile file(dir.Path() / "out" / "a.mul", "./out/a.mul");
        file.Write("new bytes", 9);
        EXPECT_EQ(dir.Read("out/a.mul"), "old");
        EXPECT_EQ(file.Size(), 9u);
    } // not committed: the old file stays, the temporary file goes
    EXPECT_EQ(dir.Read("out/a.mul"), "old");
    EXPECT_EQ(EntriesIn(dir.Path() / "out"), 1u);

    {
        AtomicFile file(dir.Path() / "out" / "a.mul", "./out/a.mul");
        file.Write("new", 3);
        file.Commit();
    }
    EXPECT_EQ(dir.Read("out/a.mul"), "new");
    EXPECT_EQ(EntriesIn(dir.Path() / "out"), 1u);
}

TEST(AtomicFile, MissingFolderCannotBeCreated)
{
    twtest::TempDir dir;
    try {
        AtomicFile file(dir.Path() / "missing" / "a.mul", "./missing/a.mul");
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Cannot create file ./missing/a.mul");
    }
}

} // namespace
} // namespace tw

#ifndef _WIN32
namespace tw {
namespace {

namespace fs = std::filesystem;

unsigned ModeOf(const fs::path& file)
{
    struct stat status {};
    ::stat(file.c_str(), &status);
    return status.st_mode & 07777;
}

// The message of a write that must be refused, or "written".
std::string Replace(const fs::path& target, const std::string& data)
{
    return twtest::MessageOf([&] { WriteFileAtomically(target, "./shown", data); }, "written");
}

// The temporary files of the folder: nothing is left behind either way.
std::size_t HiddenIn(const fs::path& folder)
{
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        count += entry.path().filename().string()[0] == '.';
    return count;
}

TEST(ReplacePolicy, KeepsPermissionBitsAndNewFilesGetTheUsualOnes)
{
    twtest::TempDir dir;
    for (unsigned mode : {0600u, 0640u, 0664u, 0755u}) {
        const fs::path file = dir.Write("kept", "old");
        ::chmod(file.c_str(), mode);
        EXPECT_EQ(Replace(file, "new"), "written");
        EXPECT_EQ(dir.Read("kept"), "new");
        EXPECT_EQ(ModeOf(file), mode) << std::oct << mode;
    }
    for (unsigned mask : {022u, 077u, 002u}) {
        const mode_t before = ::umask(mask);
        const fs::path file = dir.Path() / ("new" + std::to_string(mask));
        EXPECT_EQ(Replace(file, "x"), "written");
        ::umask(before);
        EXPECT_EQ(ModeOf(file), 0666u & ~mask) << std::oct << mask;
    }
    EXPECT_EQ(HiddenIn(dir.Path()), 0u);
}

TEST(ReplacePolicy, ReadOnlyFilesFoldersAndPipesAreRefusedUntouched)
{
    twtest::TempDir dir;
    const fs::path readOnly = dir.Write("read-only", "old");
    ::chmod(readOnly.c_str(), 0444); // read-only for everybody, root included
    const fs::path folder = dir.Mkdir("folder");
    const fs::path pipe = dir.Path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
    for (const fs::path& target : {readOnly, folder, pipe})
        EXPECT_EQ(Replace(target, "new"), "Cannot create file ./shown") << target;
    EXPECT_EQ(dir.Read("read-only"), "old");
    EXPECT_EQ(ModeOf(readOnly), 0444u);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_EQ(HiddenIn(dir.Path()), 0u);
}

TEST(ReplacePolicy, WritesThroughLinksToTheFileTheyLeadTo)
{
    twtest::TempDir dir;
    const fs::path secret = dir.Write("private/secret", "old");
    ::chmod(secret.c_str(), 0600);
    dir.Mkdir("work");
    fs::create_symlink("../private/secret", dir.Path() / "work/link");
    fs::create_symlink("link", dir.Path() / "work/chain"); // a link to a link
    EXPECT_EQ(Replace(dir.Path() / "work/chain", "new"), "written");
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "work/link"));
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "work/chain"));
    EXPECT_EQ(dir.Read("private/secret"), "new");
    EXPECT_EQ(ModeOf(secret), 0600u);
    EXPECT_EQ(HiddenIn(dir.Path() / "work"), 0u); // no copy of the private file beside the link

    // A link to nothing makes the file it names; a loop is refused.
    fs::create_symlink("made", dir.Path() / "work/dangling");
    EXPECT_EQ(Replace(dir.Path() / "work/dangling", "fresh"), "written");
    EXPECT_EQ(dir.Read("work/made"), "fresh");
    fs::create_symlink("loop2", dir.Path() / "work/loop1");
    fs::create_symlink("loop1", dir.Path() / "work/loop2");
    EXPECT_EQ(Replace(dir.Path() / "work/loop1", "x"), "Cannot create file ./shown");
}

// As an ordinary user: access() decides, not the folder's write permission,
// which alone would let the rename replace a file the user may not write.
TEST(ReplacePolicy, AsAnOrdinaryUserOnlyWhatTheUserMayWriteIsReplaced)
{
    twtest::TempDir dir;
    const fs::path folder = dir.Mkdir("shared");
    ::chmod(dir.Path().c_str(), 0755);
    ::chmod(folder.c_str(), 0777);
    const fs::path others = dir.Write("shared/others", "root's");    // owned by root, 0644
    const fs::path own = dir.Write("shared/own", "mine");            // the user's, 0600
    const fs::path ownReadOnly = dir.Write("shared/own-ro", "mine"); // the user's, 0444
    const fs::path target = dir.Write("shared/target", "mine");      // the user's, 0600, reached by a link
    ::chmod(own.c_str(), 0600);
    ::chmod(ownReadOnly.c_str(), 0444);
    ::chmod(target.c_str(), 0600);
    fs::create_symlink("target", folder / "link");
    if (::geteuid() == 0) {
        for (const fs::path& file : {own, ownReadOnly, target})
            ASSERT_EQ(::chown(file.c_str(), twtest::kNobody, twtest::kNobody), 0);
        ASSERT_EQ(::lchown((folder / "link").c_str(), twtest::kNobody, twtest::kNobody), 0);
    }

    std::string why;
    const auto result = twtest::AsOtherUser(
        [&] {
            std::string out;
            for (const fs::path& file : {others, own, ownReadOnly, folder / "link"})
                out += file.filename().string() + ": " + Replace(file, "new") + "\n";
            return out;
        },
        why);
    if (!result)
        GTEST_SKIP() << why;
    EXPECT_EQ(*result, "others: Cannot create file ./shown\n"
                       "own: written\n"
                       "own-ro: Cannot create file ./shown\n"
                       "link: written\n");
    EXPECT_EQ(dir.Read("shared/others"), "root's");
    EXPECT_EQ(dir.Read("shared/own"), "new");
    EXPECT_EQ(ModeOf(own), 0600u);
    EXPECT_EQ(dir.Read("shared/own-ro"), "mine");
    EXPECT_EQ(dir.Read("shared/target"), "new");
    EXPECT_EQ(ModeOf(target), 0600u);
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    EXPECT_EQ(HiddenIn(folder), 0u);
}

// The guard of mulfiles below every AtomicFile: once a working folder is
// guarded, no way into its mulfiles is written (a link of a file or of a
// folder, a second name, another spelling where the file system folds case),
// while a link elsewhere is still written through.
TEST(ReplacePolicy, NothingIsWrittenIntoTheGuardedMulfiles)
{
    twtest::TempDir dir;
    dir.Write("mulfiles/art.mul", "client");
    dir.Write("elsewhere/x.item", "old");
    fs::create_symlink("../mulfiles/art.mul", dir.Mkdir("ENCODED") / "linked.item");
    fs::create_hard_link(dir.Path() / "mulfiles/art.mul", dir.Path() / "ENCODED/second.item");
    fs::create_directory_symlink("mulfiles", dir.Path() / "shelf");
    fs::create_symlink("../elsewhere/x.item", dir.Path() / "ENCODED/outside.item");
    GuardWorkingFolder(dir.Path());
    const auto Replace = [](const fs::path& target, const std::string& data) -> std::string {
        try {
            WriteFileAtomically(target, "./shown", data);
        } catch (const Error& error) {
            return error.what() + ("\n" + error.Detail());
        }
        return "written";
    };
    const std::string onlyRead = " or leads to it; the client's files in mulfiles are only read";
    EXPECT_EQ(Replace(dir.Path() / "ENCODED/linked.item", "x"), "Cannot create file ./shown\n./shown is ./mulfiles/art.mul" + onlyRead);
    EXPECT_EQ(Replace(dir.Path() / "ENCODED/second.item", "x"), "Cannot create file ./shown\n./shown is ./mulfiles/art.mul" + onlyRead);
    EXPECT_EQ(Replace(dir.Path() / "shelf/new.png", "x"), "Cannot create file ./shown\n./shown is ./mulfiles/new.png" + onlyRead);
    EXPECT_EQ(Replace(dir.Path() / "ENCODED/outside.item", "new"), "written");
    GuardWorkingFolder({});
    EXPECT_EQ(dir.Read("mulfiles/art.mul"), "client");
    EXPECT_EQ(dir.Read("elsewhere/x.item"), "new");
    EXPECT_EQ(HiddenIn(dir.Path() / "mulfiles"), 0u);
}

TEST(ReplacePolicy, TemporaryNamesAreKnown)
{
    EXPECT_TRUE(IsTemporaryNameFor(".art.mul.0123456789ab.tmp", "art.mul"));
    EXPECT_TRUE(IsTemporaryNameFor(".ART.MUL.0123456789ab.tmp", "art.mul"));
    EXPECT_FALSE(IsTemporaryNameFor(".art.mul.0123456789ab.tmp", "artidx.mul"));
    EXPECT_FALSE(IsTemporaryNameFor(".art.mul.0123456789AB.tmp", "art.mul"));
    EXPECT_FALSE(IsTemporaryNameFor(".art.mul.0123456789a.tmp", "art.mul"));
    EXPECT_FALSE(IsTemporaryNameFor("art.mul", "art.mul"));

    // The longest names a disk stores: the temporary name carries what fits.
    twtest::TempDir dir;
    const std::string longest = std::string(250, 'n') + ".item";
    EXPECT_EQ(Replace(dir.Path() / longest, "long"), "written");
    EXPECT_EQ(dir.Read(longest), "long");
    const std::string stem = "." + std::string(237, 'n') + ".";
    EXPECT_TRUE(IsTemporaryNameFor(stem + "0123456789ab.tmp", longest));
}

// Files written on several threads at once (an export's writers beside a
// put) each get a temporary name of their own and land whole. Under
// ThreadSanitizer (scripts/test-tsan.sh) this is also where a shared name
// generator shows as a race.
TEST(AtomicFile, WritersOnSeveralThreadsAtOnce)
{
    twtest::TempDir dir;
    constexpr int kThreads = 4;
    constexpr int kFiles = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&dir, t] {
            for (int i = 0; i < kFiles; ++i) {
                const std::string name = std::to_string(t) + "-" + std::to_string(i) + ".png";
                AtomicFile file(dir.Path() / name, name);
                file.Write(name.data(), name.size());
                file.Commit();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(EntriesIn(dir.Path()), std::size_t{kThreads * kFiles});
    EXPECT_EQ(dir.Read("3-24.png"), "3-24.png");
}

// Replace puts the new file in a link's place and leaves what it led to.
TEST(ReplacePolicy, ALinkIsReplacedWhereTheCallerAsks)
{
    twtest::TempDir dir;
    const fs::path kept = dir.Write("elsewhere/kept", "kept");
    dir.Mkdir("ENCODED");
    fs::create_symlink(kept, dir.Path() / "ENCODED/link.item");
    AtomicFile file(dir.Path() / "ENCODED/link.item", "./shown", AtomicFile::Links::Replace);
    file.Write("new", 3);
    file.Commit();
    EXPECT_EQ(dir.Read("elsewhere/kept"), "kept");
    EXPECT_FALSE(fs::is_symlink(dir.Path() / "ENCODED/link.item"));
    EXPECT_EQ(dir.Read("ENCODED/link.item"), "new");
}

} // namespace
} // namespace tw
#endif
