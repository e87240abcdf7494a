// The encoding service over real FTP: an uploaded bitmap and then its
// descriptor become the finished file tilewright-cli encode makes, and a job
// that cannot be encoded is refused in the descriptor's final reply.
#include "service/TNMFTP.h"

#include "FtpTestServers.h"
#include "support/Bitmaps.h"
#include "support/TempDir.h"

#include "codec/FinishedFile.h"
#include "common/Error.h"
#include "imaging/HandMadeBmp.h"
#include "imaging/Picture.h"
#include "support/CliRunner.h"
#include "support/MessageOf.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using twtest::Bmp24;
using twtest::FtpServerProcess;
using twtest::TempDir;

constexpr char kKey[] = "quiet keys open a door"; // not the program's default
constexpr tw::ColourValue kMagenta = 0xFF00FF;

// A blade on a magenta background, with black pixels for the black rule.
std::string Blade(int width, int height)
{
    return Bmp24(width, height, [](int x, int y) -> tw::ColourValue {
        if (x == y)
            return tw::MakeColour(160, 160, 170);
        if (x == y + 1)
            return tw::kBlack;
        return kMagenta;
    });
}

std::string Descriptor(std::size_t size, const std::string& type, const std::string& colour = "16711935")
{
    return "[Info]\r\nBMPSize=" + std::to_string(size) + "\r\nTransparentColor=" + colour + "\r\nType=" + type
        + "\r\n";
}

// The finished file the codec makes of bitmap.
std::string CodecBytes(const std::string& bitmap, tw::PictureKind kind, tw::ColourValue transparent)
{
    const tw::Picture picture = tw::Picture::FromBmp(QByteArray::fromStdString(bitmap));
    const std::vector<std::uint32_t> colours = picture.ColourValues();
    const tw::FinishedFile file
        = tw::MakeFinishedFile(kind, {picture.Width(), picture.Height(), colours}, transparent, kKey, "bitmap");
    return std::string(file.bytes.begin(), file.bytes.end());
}

class EncodingService : public ::testing::Test {
protected:
    EncodingService()
    {
        ftp.Host = "127.0.0.1";
        ftp.Port = server.Port();
        ftp.UserID = "bob";
        ftp.Password = "hunter2";
        ftp.Connect();
    }

    void Upload(const std::string& name, const std::string& bytes)
    {
        const fs::path file = local.Write("images/" + name, bytes);
        ftp.Upload(file, "./images/" + name, QString::fromStdString(name));
    }

    // The error the upload of name ends with, "" when it succeeds.
    std::string Refusal(const std::string& name, const std::string& bytes)
    {
        return twtest::MessageOf([&] { Upload(name, bytes); }, "");
    }

    fs::path Home() const { return serverRoot.Path() / "bob"; }

    TempDir serverRoot;
    TempDir local;
    FtpServerProcess server{serverRoot.Path(), {"--user", "bob:hunter2", "--key", kKey, "--verbose"}};
    tw::TNMFTP ftp;
};

TEST_F(EncodingService, EveryKindIsEncodedByTheCodecWithTheDescriptorsTypeAndColour)
{
    const struct {
        const char* bitmap;
        const char* descriptor;
        const char* type;
        tw::PictureKind kind;
        int width, height;
        const char* colour;
        tw::ColourValue transparent;
        const char* finished;
    } cases[] = {
        {"sword.bmp", "sword.ini", "0", tw::PictureKind::Item, 7, 5, "16711935", kMagenta, "sword.item"},
        // No TransparentColor: black is transparent, as a new descriptor says.
        {"plain.bmp", "plain.ini", "0", tw::PictureKind::Item, 3, 3, nullptr, tw::kBlack, "plain.item"},
        {"grass.bmp", "grass.ini", "1", tw::PictureKind::Tile, 44, 44, "16711935", kMagenta, "grass.tile"},
        {"stone.BMP", "stone.ini", "2", tw::PictureKind::Texture, 64, 64, "16711935", kMagenta, "stone.tex"},
        {"big.tree.BMP", "big.tree.ini", "3", tw::PictureKind::Gump, 30, 2, "16711935", kMagenta, "big.tree.gump"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.finished);
        const std::string bitmap = Blade(c.width, c.height);
        std::string descriptor = c.colour ? Descriptor(bitmap.size(), c.type, c.colour)
                                          : "[Info]\nType=" + std::string(c.type) + "\nBMPSize=" + std::to_string(bitmap.size()) + "\n";
        Upload(c.bitmap, bitmap);
        Upload(c.descriptor, descriptor);
        // The finished file is in place when the descriptor's upload returns.
        ASSERT_TRUE(fs::exists(Home() / c.finished));
        ftp.Download(c.finished, local.Path() / c.finished, c.finished);
        EXPECT_TRUE(local.Read(c.finished) == CodecBytes(bitmap, c.kind, c.transparent))
            << "the finished file is not the codec's";
    }
    // The uploads stay; nothing else is left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Home()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.tree.BMP", "big.tree.gump", "big.tree.ini", "grass.bmp",
                                               "grass.ini", "grass.tile", "plain.bmp", "plain.ini", "plain.item",
                                               "stone.BMP", "stone.ini", "stone.tex", "sword.bmp", "sword.ini",
                                               "sword.item"}));
}

TEST_F(EncodingService, AJobThatCannotBeEncodedIsRefusedInTheDescriptorsReply)
{
    const std::string tile = Blade(40, 40);
    const std::string item = Blade(4, 4);
    const std::string huge = twtest::HandMadeBmp{8192, 8192, 8, 1, {0x808080}, {}, twtest::Codes({0, 1})}.Bytes();
    const struct {
        const char* stem;
        std::string bitmap;       // empty: none is sent
        std::string descriptor;
        std::string reply;        // what the descriptor's upload ends with
    } cases[] = {
        {"sword", tile, Descriptor(tile.size(), "1"),
         "550 sword.ini: sword.bmp cannot be a land tile: it is 40 x 40 pixels, a land tile is 44 x 44"},
        {"wall", tile, Descriptor(tile.size(), "2"),
         "550 wall.ini: wall.bmp cannot be a texture: it is 40 x 40 pixels, a texture is 64 x 64 or 128 x 128"},
        {"short", item, Descriptor(item.size() - 1, "0"), "550 short.ini: BMPSize 101 is not the size of short.bmp, 102 bytes"},
        {"early", "", Descriptor(item.size(), "0"), "550 early.ini: no bitmap early.bmp arrived before it"},
        {"odd", item, Descriptor(item.size(), "4"),
         "550 odd.ini: Type 4 in odd.ini is not 0 (item), 1 (land tile), 2 (texture) or 3 (gump)"},
        {"hue", item, Descriptor(item.size(), "0", "16777216"),
         "550 hue.ini: TransparentColor 16777216 in hue.ini is not a colour value from 0 to 16777215"},
        {"bare", item, "BMPSize=102\nType=0\n", "550 bare.ini: bare.ini has no Type in section Info"},
        {"nosize", item, "[Info]\nType=0\n", "550 nosize.ini: nosize.ini has no BMPSize in section Info"},
        {"junk", "BM not a bitmap", Descriptor(15, "0"), "550 junk.ini: junk.bmp: Bitmap image is not valid"},
        // Refused by the encoder's limits from the header alone: 60 bytes that claim 8192 x 8192.
        {"huge", huge, Descriptor(huge.size(), "0"),
         "550 huge.ini: huge.bmp cannot be an item: it is 8192 x 8192 pixels, more than the 16,777,216 pixels a "
         "picture may have"},
        {"tilewright", item, Descriptor(item.size(), "0"),
         "550 tilewright.ini: tilewright.ini is the encoder's own settings file; give the bitmap another name"},
    };
    ASSERT_EQ(item.size(), 102u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        const std::string stem = c.stem;
        if (!c.bitmap.empty())
            Upload(stem + ".bmp", c.bitmap);
        EXPECT_EQ(Refusal(stem + ".ini", c.descriptor), c.reply);
        for (const char* ending : {".item", ".tile", ".tex", ".gump"})
            EXPECT_FALSE(fs::exists(Home() / (stem + ending))) << ending;
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.Log().contains("job refused: " + c.reply.substr(4)); }, 5000))
            << "no line in the log";
    }
    // Nothing half written is left behind, and the session goes on.
    for (const auto& entry : fs::directory_iterator(Home()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    const std::string bitmap = Blade(2, 2);
    Upload("after.bmp", bitmap);
    Upload("after.ini", Descriptor(bitmap.size(), "0"));
    EXPECT_TRUE(fs::exists(Home() / "after.item"));
}

// A reason as a one-line reply carries it: control characters as blanks.
std::string OneLine(std::string text)
{
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = ' ';
    }
    return text;
}

// The service keeps no grammar of its own: a descriptor gets one verdict from
// tilewright-cli encode --job --check on a copy of the job and from the
// service, odd ones included.
TEST_F(EncodingService, OddDescriptorsGetOneVerdictFromTheCommandLineAndTheService)
{
    const std::string bitmap = Blade(4, 4);
    const std::string size = "BMPSize=" + std::to_string(bitmap.size());
    const struct {
        const char* stem;
        std::string descriptor;
        std::string verdict; // "" when the job is taken
    } cases[] = {
        {"vtab", "[Info]\r\n" + size + "\r\nType=0\v\r\n",
         "Type 0\\x0b in vtab.ini is not 0 (item), 1 (land tile), 2 (texture) or 3 (gump)"},
        {"feed", "\f[Info]\n" + size + "\nType=0\n", "feed.ini has no Type in section Info"},
        {"blanks", "[Info]\n" + size + "\n\t Type \t= 0 \n", ""},
        {"signs", "[info]\nbmpsize=+" + std::to_string(bitmap.size()) + "\ntype=x0\n", ""},
        {"comment", "[Info]\n" + size + "\nType=0 ; an item\n",
         "Type 0 ; an item in comment.ini is not 0 (item), 1 (land tile), 2 (texture) or 3 (gump)"},
        {"twice", "[Info]\n" + size + "\n[Info]\nType=0\n", "twice.ini has no Type in section Info"},
        {"first", "[Info]\n" + size + "\nType=0\nType=7\n", ""},
        {"hidden", "[Info]\n" + size + "\n;Type=0\nType=2\n",
         "hidden.bmp cannot be a texture: it is 4 x 4 pixels, a texture is 64 x 64 or 128 x 128"},
        {"hexsize", "[Info]\nBMPSize=$" + QByteArray::number(static_cast<int>(bitmap.size()), 16).toStdString() + "\nType=0\n", ""},
        {"minus", "[Info]\nBMPSize=-1\nType=0\n", "BMPSize -1 in minus.ini is not a file size"},
        {"colour", "[Info]\n" + size + "\nType=0\nTransparentColor=-1\n",
         "TransparentColor -1 in colour.ini is not a colour value from 0 to 16777215"},
        {"lonecr", "[Info]\r" + size + "\rType=3\r", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        const std::string stem = c.stem;
        TempDir job;
        job.Write(stem + ".bmp", bitmap);
        job.Write(stem + ".ini", c.descriptor);
        const twtest::CliRun local = twtest::RunCli(job.Path(), {"encode", "--job", "--check", "--", stem + ".bmp"});
        const std::string prefix = "tilewright-cli: ";
        EXPECT_EQ(local.exit == 0 ? "" : local.LastErrLine().substr(prefix.size()), c.verdict) << local.err;

        Upload(stem + ".bmp", bitmap);
        EXPECT_EQ(Refusal(stem + ".ini", c.descriptor), c.verdict.empty() ? "" : "550 " + stem + ".ini: " + OneLine(c.verdict));
    }
}

// The service as a team runs it: on the address it is told, with a warning
// that plain FTP shows passwords, its accounts from a file; and it will not
// start without an encoder.
TEST(EncodingServiceStart, ListensWhereToldWarnsAndNeedsItsEncoder)
{
    TempDir root;
    fs::permissions(root.Write("accounts", "# the team\ncarol:pass word\n\n"), fs::perms::owner_read | fs::perms::owner_write);
    {
        FtpServerProcess server(root.Path(), {"--users", QString::fromStdString((root.Path() / "accounts").string()),
                                              "--listen", "0.0.0.0", "--verbose"});
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.Log().contains("plain FTP sends every password"); }, 5000));
        tw::TNMFTP ftp;
        ftp.Host = "127.0.0.1";
        ftp.Port = server.Port();
        ftp.UserID = "carol";
        ftp.Password = "pass word";
        ftp.Connect();
        EXPECT_TRUE(ftp.Connected());
        EXPECT_TRUE(fs::is_directory(root.Path() / "carol"));
    }

    QByteArray source = qgetenv("TILEWRIGHT_SOURCE_DIR");
    if (source.isEmpty())
        source = TW_SOURCE_DIR;
    const QString script = QString::fromUtf8(source) + "/tools/encoding-service/encoding-service.py";
    QProcess service;
    service.start("/usr/bin/python3", {script, "--user", "a:b", "--port", "0", "--cli",
                                       QString::fromStdString((root.Path() / "none").string()), "--allow-root"});
    ASSERT_TRUE(service.waitForFinished(15000));
    EXPECT_EQ(service.exitCode(), 2);
    EXPECT_TRUE(service.readAllStandardError().contains("cannot find tilewright-cli"));

    service.start("/usr/bin/python3", {script, "--help"});
    ASSERT_TRUE(service.waitForFinished(15000));
    EXPECT_EQ(service.exitCode(), 0);
    const QByteArray help = service.readAllStandardOutput();
    EXPECT_TRUE(help.contains("--listen")) << help.toStdString();
    EXPECT_TRUE(help.contains("in the clear")) << help.toStdString();
}

} // namespace
