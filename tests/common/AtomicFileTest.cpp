#include "common/AtomicFile.h"
#include "common/Error.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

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
