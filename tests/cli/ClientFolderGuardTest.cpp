// The guard of mulfiles, seen from the real tilewright-cli binary: every way
// a command could write into the client's folder (links of files and of
// folders, second names, another spelling, a bind mount, a settings file that
// leads there) is refused with a line naming it, and mulfiles stays byte for
// byte as it was.
#include "codec/Codec.h"
#include "patcher/PatchFixture.h"
#include "support/CliRunner.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>

namespace {

namespace fs = std::filesystem;
using Outcome = twtest::CliRun;

constexpr const char* kOnlyRead = " or leads to it; the client's files in mulfiles are only read";

// Every entry below folder: files with their bytes, anything else by its kind.
std::map<std::string, std::string> Everything(const fs::path& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        entries[name] = entry.is_symlink() ? "<link>" : entry.is_directory() ? "<folder>"
                                                                               : twtest::TempDir::ReadFile(entry.path());
    }
    return entries;
}

// A working folder whose client has item x04000, and a picture to put.
void MakeWorkingFolder(const twtest::TempDir& dir)
{
    const std::vector<std::uint32_t> colours(4, 0x336699);
    const auto item = tw::EncodePicture(tw::PictureKind::Item, {2, 2, colours}, 0, "used");
    auto records = twtest::FreeSlots(65536);
    records[0x4000] = {0, static_cast<std::int32_t>(item.blob.size()), 0};
    dir.Write("mulfiles/artidx.mul", twtest::IndexBytes(records));
    dir.Write("mulfiles/art.mul", std::string(item.blob.begin(), item.blob.end()));
    dir.Write("mulfiles/texidx.mul", "the client's texture index");
    for (const char* folder : {"newmulfiles", "IMAGES", "ENCODED", "patch"})
        dir.Mkdir(folder);
    QImage picture(2, 2, QImage::Format_ARGB32);
    picture.fill(qRgba(200, 10, 10, 255));
    EXPECT_TRUE(picture.save(QString::fromStdString((dir.Path() / "IMAGES/sword.png").string())));
}

class ClientFolderGuard : public ::testing::Test {
protected:
    void SetUp() override { MakeWorkingFolder(dir); }

    Outcome Run(const std::string& args, const twtest::CliOptions& options = {})
    {
        return twtest::RunCli(dir.Path(), twtest::Words(args), options);
    }

    twtest::TempDir dir;
};

// Each way in, refused by every command that would write there.
TEST_F(ClientFolderGuard, EveryWayIntoMulfilesIsRefused)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> setUp;
        std::string args;
        std::string line; // the line that names what of mulfiles would be written
    };
    const Case cases[] = {
        {"a finished file linked to the client's data file",
         [](const fs::path& root) { fs::create_symlink("../mulfiles/art.mul", root / "ENCODED/sword.item"); },
         "encode --kind item IMAGES/sword.png", "./ENCODED/sword.item is ./mulfiles/art.mul"},
        {"a finished file that is a second name of it",
         [](const fs::path& root) { fs::create_hard_link(root / "mulfiles/art.mul", root / "ENCODED/sword.item"); },
         "encode --kind item IMAGES/sword.png", "./ENCODED/sword.item is ./mulfiles/art.mul"},
        {"ENCODED a link to mulfiles",
         [](const fs::path& root) {
             fs::remove(root / "ENCODED");
             fs::create_directory_symlink("mulfiles", root / "ENCODED");
         },
         "encode --kind item IMAGES/sword.png", "./ENCODED/sword.item is ./mulfiles/sword.item"},
        {"an export into mulfiles", [](const fs::path&) {}, "export art x04000 -o mulfiles/x.png",
         "mulfiles/x.png is ./mulfiles/x.png"},
        {"an export into another spelling of it", [](const fs::path&) {}, "export art x04000 -o MULFILES/x.png",
         "MULFILES/x.png is ./mulfiles/x.png"},
        {"an export through a folder linked to it",
         [](const fs::path& root) { fs::create_directory_symlink("mulfiles", root / "shelf"); },
         "export art x04000 -o shelf/x.png", "shelf/x.png is ./mulfiles/x.png"},
        {"an export of all into it", [](const fs::path&) {}, "export art --all mulfiles/pictures",
         "mulfiles/pictures is ./mulfiles/pictures"},
        {"a put whose patch folder is a link to mulfiles",
         [](const fs::path& root) {
             fs::remove(root / "patch");
             fs::create_directory_symlink("mulfiles", root / "patch");
         },
         "put art x04001 IMAGES/sword.png", "./patch/art.txt is ./mulfiles/art.txt"},
        {"a settings file linked to a client file",
         [](const fs::path& root) { fs::create_symlink("mulfiles/texidx.mul", root / "tilewright.ini"); },
         "put art x04001 IMAGES/sword.png", "./tilewright.ini is ./mulfiles/texidx.mul"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const twtest::TempDir work;
        MakeWorkingFolder(work);
        c.setUp(work.Path());
        const auto client = Everything(work.Path() / "mulfiles");
        const Outcome run = twtest::RunCli(work.Path(), twtest::Words(c.args));
        EXPECT_EQ(run.exit, 1) << run.err;
        EXPECT_NE(run.err.find(c.line + kOnlyRead), std::string::npos) << run.err;
        EXPECT_EQ(Everything(work.Path() / "mulfiles"), client);
        EXPECT_TRUE(twtest::Snapshot(work.Path() / "newmulfiles").empty());
    }
}

// newmulfiles a bind mount of mulfiles: no path shows it, only the folder's
// identity. put, undo and a redo are refused, and the client's files stay.
TEST_F(ClientFolderGuard, NewmulfilesMountedOverMulfilesIsRefused)
{
    if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no private mount namespace here (unshare -m is refused)";
    const auto client = Everything(dir.Path() / "mulfiles");
    twtest::CliOptions options;
    // The mount lives in the run's own namespace and goes with it.
    options.under = {"unshare", "-m", "--propagation", "private", "sh", "-c",
                     "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"", "mount",
                     (dir.Path() / "mulfiles").string(), (dir.Path() / "newmulfiles").string()};
    for (const char* args : {"put art x04001 IMAGES/sword.png", "undo", "patch art"}) {
        SCOPED_TRACE(args);
        dir.Write("patch/art.txt", "");
        const Outcome run = Run(args, options);
        EXPECT_EQ(run.exit, 1) << run.err;
        EXPECT_NE(run.err.find("./newmulfiles is ./mulfiles or lies in it"), std::string::npos) << run.err;
        fs::remove(dir.Path() / "patch/art.txt");
        EXPECT_EQ(Everything(dir.Path() / "mulfiles"), client);
    }
}

// Writing outside mulfiles is as before: a link is written through, its
// target keeps its bits; demo writes the mulfiles of its own new folder.
TEST_F(ClientFolderGuard, OtherFilesAreWrittenThroughTheirLinks)
{
    dir.Write("elsewhere/sword.item", "old");
    fs::permissions(dir.Path() / "elsewhere/sword.item", fs::perms(0640));
    fs::create_symlink("../elsewhere/sword.item", dir.Path() / "ENCODED/sword.item");
    const Outcome run = Run("encode --kind item IMAGES/sword.png");
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "ENCODED/sword.item"));
    EXPECT_NE(dir.Read("elsewhere/sword.item"), "old");
    EXPECT_EQ(fs::status(dir.Path() / "elsewhere/sword.item").permissions(), fs::perms(0640));
}

} // namespace
