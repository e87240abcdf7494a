// tilewright-cli encode-job, finished and fetch: the real binary against the
// stand-in encoding service, with no credential store in reach (no session bus,
// no display) unless a test brings one.
#include "common/ServiceSettings.h"
#include "service/FtpTestServers.h"
#include "shell/KeychainCredentialStore.h"
#include "shell/PasswordKeeper.h"
#include "codec/FinishedFile.h"
#include "imaging/Picture.h"
#include "patcher/Descramble.h"
#include "patcher/IndexEntry.h"
#include "patcher/PatchFixture.h"
#include "support/CliRunner.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QDate>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#endif
#ifdef __linux__
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using twtest::FtpServerProcess;
using twtest::TempDir;

using twtest::CliRun;

std::string Bitmap(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 255));
    for (int i = 0; i < std::min(width, height); ++i)
        image.setPixelColor(i, i, QColor(160, 160, 170));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes.toStdString();
}

class CliSession : public ::testing::Test {
protected:
    CliSession()
    {
        work.Write("tilewright.ini", "[Access]\nUserID=alice\n[Service]\nHost=127.0.0.1\nPort="
                                         + std::to_string(server.Port()) + "\n");
        work.Mkdir("ENCODED");
    }

    // The environment of a run: unless keepStore, no credential store answers
    // (no session bus to reach one, no display to start one), and the password
    // variable is set only when password is given.
    QProcessEnvironment Environment(const std::optional<std::string>& password) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("TILEWRIGHT_PASSWORD");
        if (!keepStore) {
            // XDG_RUNTIME_DIR too: its "bus" socket is where a desktop's session bus lives.
            for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
                environment.remove(name);
        }
        if (password)
            environment.insert("TILEWRIGHT_PASSWORD", QString::fromStdString(*password));
        for (const auto& [name, value] : extraEnvironment)
            environment.insert(name, value);
        return environment;
    }

    void Start(QProcess& process, const QStringList& args, const std::optional<std::string>& password)
    {
        std::vector<std::string> words;
        for (const QString& arg : args)
            words.push_back(arg.toStdString());
        twtest::StartCli(process, work.Path(), words, {.environment = Environment(password)});
    }

    static CliRun Finish(QProcess& process) { return twtest::FinishCli(process); }

    // A run against a server of this process: its event loop runs meanwhile.
    CliRun CliWithEventLoop(const QStringList& args)
    {
        QProcess process;
        Start(process, args, "secret");
        // Ended by the time it is read: a finished process has nothing to wait for.
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000))
            return Finish(process);
        CliRun run;
        run.exit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput().toStdString();
        run.err = process.readAllStandardError().toStdString();
        return run;
    }

    // Points the settings file at a scripted server, which answers DELE.
    void UseScripted(twtest::ScriptedFtpServer& scripted)
    {
        work.Write("tilewright.ini", "[Access]\nUserID=alice\n[Service]\nHost=127.0.0.1\nPort="
                                         + std::to_string(scripted.Port()) + "\n");
        scripted.On("DELE", [&scripted](const QByteArray&) { scripted.Reply("250 Deleted.\r\n"); });
    }
    static void ServeListing(twtest::ScriptedFtpServer& scripted, const QByteArray& listing)
    {
        scripted.On("NLST", [&scripted, listing](const QByteArray&) {
            scripted.Reply("150 Listing.\r\n");
            scripted.SendData(listing, [&scripted] { scripted.Reply("226 Done.\r\n"); });
        });
    }

    CliRun Cli(const QStringList& args, const std::optional<std::string>& password = "secret")
    {
        QProcess process;
        Start(process, args, password);
        return Finish(process);
    }

    fs::path Service(const std::string& name = {}) const { return serviceRoot.Path() / "alice" / name; }

    TempDir serviceRoot;
    FtpServerProcess server{serviceRoot.Path(), {"--user", "alice:secret"}};
    TempDir work;
    bool keepStore = false; // runs reach the credential store of this process's session
    std::map<QString, QString> extraEnvironment;
};

TEST_F(CliSession, EncodeFinishedFetchAndPatchPutTheFinishedFileAtTheSlot)
{
    const std::string sword = Bitmap(32, 32);
    work.Write("Images/Sword.BMP", sword);
    std::vector<tw::IndexEntry> client = twtest::FreeSlots(0x10000);
    client[0] = {0, 2, 7};
    client[5] = {2, 3, 0x00010002};
    work.Write("mulfiles/artidx.mul", twtest::IndexBytes(client));
    work.Write("mulfiles/art.mul", "ABxyz");
    work.Write("patch/art.txt", "x04000 Sword.item\n");
    work.Mkdir("newmulfiles");

    // The path is matched without regard to case; the job goes under the name on disk.
    CliRun run = Cli({"encode-job", "--transparent", "#ff00FF", "images/sword.bmp"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const std::string descriptor = "[Info]\nBMPSize=" + std::to_string(sword.size()) + "\nTransparentColor=16711935\nType=0\n";
    EXPECT_EQ(work.Read("Images/Sword.ini"), descriptor);
    EXPECT_TRUE(TempDir::ReadFile(Service("Sword.BMP")) == sword);
    EXPECT_EQ(TempDir::ReadFile(Service("Sword.ini")), descriptor);
    // The service makes the finished file once it has answered the descriptor's upload.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(Service("Sword.item")); }, 5000));
    const std::string finished = TempDir::ReadFile(Service("Sword.item"));

    run = Cli({"finished"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "Sword.item\n");

    run = Cli({"fetch", "Sword.item"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.LastErrLine(), "tilewright-cli: fetch: ./ENCODED/Sword.item"); // one line per file, as encode
    EXPECT_TRUE(work.Read("ENCODED/Sword.item") == finished);
    EXPECT_FALSE(fs::exists(Service("Sword.item")));
    EXPECT_TRUE(fs::exists(Service("Sword.BMP"))); // the job's uploads are the service's own business

    run = Cli({"patch", "art"});
    ASSERT_EQ(run.exit, 0) << run.err;
    std::string plain = finished;
    tw::Descramble({reinterpret_cast<std::uint8_t*>(plain.data()), plain.size()}, twtest::kDefaultKey);
    // The service encodes the bitmap as an item with magenta transparent, as the codec does.
    const tw::Picture picture = tw::Picture::FromBmp(QByteArray::fromStdString(sword));
    const std::vector<std::uint32_t> colours = picture.ColourValues();
    const tw::FinishedFile expected = tw::MakeFinishedFile(
        tw::PictureKind::Item, {picture.Width(), picture.Height(), colours}, 0xFF00FF, twtest::kDefaultKey, "Sword.bmp");
    EXPECT_TRUE(finished == std::string(expected.bytes.begin(), expected.bytes.end()))
        << "the finished file is not the codec's encoding of the bitmap";
    EXPECT_TRUE(work.Read("newmulfiles/art.mul") == "ABxyz" + plain);
    const std::string index = work.Read("newmulfiles/artidx.mul");
    ASSERT_EQ(index.size(), 0x10000u * tw::kIndexEntrySize);
    EXPECT_EQ(index.substr(0x4000 * tw::kIndexEntrySize, 8),
              twtest::IndexBytes({{5, static_cast<std::int32_t>(plain.size()), 0}}).substr(0, 8));
}

TEST_F(CliSession, KindAndColourComeFromTheOptionsThenTheDescriptorThenItemAndBlack)
{
    const std::string bitmap = Bitmap(4, 3);
    const std::string size = std::to_string(bitmap.size());
    work.Write("images/a.bmp", bitmap);
    work.Write("images/b.bmp", bitmap);
    work.Write("images/b.ini", "; mine\n[Info]\nType=3\nTransparentColor=255\n");
    work.Write("images/c.bmp", bitmap);

    // Bitmaps in the order given; b keeps its descriptor's kind and colour and its own lines.
    CliRun run = Cli({"encode-job", "images/c.bmp", "images/b.bmp", "images/a.bmp"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(work.Read("images/a.ini"), "[Info]\nBMPSize=" + size + "\nTransparentColor=0\nType=0\n");
    EXPECT_EQ(work.Read("images/b.ini"), "; mine\n[Info]\nType=3\nTransparentColor=255\nBMPSize=" + size + "\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(Service("b.gump")) && fs::exists(Service("c.item")); }, 5000));

    // The options win over the descriptor; a decimal colour is stored as it stands.
    run = Cli({"encode-job", "--kind=item", "--transparent", "65280", "images/b.bmp"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(work.Read("images/b.ini"), "; mine\n[Info]\nType=0\nTransparentColor=65280\nBMPSize=" + size + "\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(Service("b.item")); }, 5000));
}

TEST_F(CliSession, BadJobsAreRefusedBeforeTheLogIn)
{
    work.Write("images/a.bmp", Bitmap(2, 2));
    work.Write("images/odd.bmp", Bitmap(2, 2));
    work.Write("images/odd.ini", "[Info]\nType=4\n");
    const struct {
        QStringList args;
        std::string err;
    } cases[] = {
        {{"encode-job", "images/a.bmp", "images/gone.bmp"}, "tilewright-cli: Cannot open file images/gone.bmp\n"},
        {{"encode-job", "images/a.bmp", "images/odd.bmp"},
         "tilewright-cli: Type 4 in images/odd.ini is not 0 (item), 1 (land tile), 2 (texture) or 3 (gump)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // No password anywhere: a run that got as far as the log-in would say so.
        const CliRun run = Cli(c.args, std::nullopt);
        EXPECT_EQ(run.exit, 1);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_FALSE(fs::exists(work.Path() / "images" / "a.ini"));
    EXPECT_TRUE(fs::is_empty(Service()));
}

TEST_F(CliSession, WrongPasswordEndsWithTheServersReply)
{
    work.Write("images/a.bmp", Bitmap(2, 2));
    for (const QStringList& args : {QStringList{"finished"}, QStringList{"encode-job", "images/a.bmp"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const CliRun run = Cli(args, "not the password");
        EXPECT_EQ(run.exit, 1);
        EXPECT_EQ(run.out, "");
        // The stand-in offers no TLS here: said before the account is sent.
        EXPECT_EQ(run.err, "The connection to 127.0.0.1 is not encrypted.\ntilewright-cli: 530 Authentication failed.\n");
        // The service checks no password for this name from this address for
        // a second after a failure.
        QTest::qWait(1500);
    }
    EXPECT_FALSE(fs::exists(work.Path() / "images" / "a.ini"));
}

TEST_F(CliSession, FetchStopsAtANameTheServiceLacks)
{
    const std::string one = "scrambled one";
    const std::string three = "scrambled three";
    serviceRoot.Write("alice/one.item", one);
    serviceRoot.Write("alice/three.gump", three);

    const CliRun run = Cli({"fetch", "one.item", "two.tile", "three.gump"});
    EXPECT_EQ(run.exit, 1);
    // The stand-in offers no TLS here: TLS=auto says so first.
    EXPECT_EQ(run.err.rfind("The connection to 127.0.0.1 is not encrypted.\ntilewright-cli: fetch: ./ENCODED/one.item\n"
                            "tilewright-cli: 550 ", 0),
              0u)
        << run.err;
    EXPECT_EQ(work.Read("ENCODED/one.item"), one);
    EXPECT_FALSE(fs::exists(Service("one.item")));
    // Nothing of the missing file and nothing after it; no temporary file left.
    EXPECT_EQ(twtest::Snapshot(work.Path() / "ENCODED").size(), 1u);
    EXPECT_EQ(TempDir::ReadFile(Service("three.gump")), three);
}

TEST_F(CliSession, FetchAllTakesWhatTheListingFilterTakes)
{
    serviceRoot.Write("alice/a.item", "A");
    serviceRoot.Write("alice/vortex", "V");
    serviceRoot.Write("alice/b.bmp", "B");
    serviceRoot.Write("alice/b.ini", "I");

    CliRun run = Cli({"finished"});
    ASSERT_EQ(run.exit, 0) << run.err;
    QStringList listed = QString::fromStdString(run.out).split('\n', Qt::SkipEmptyParts);
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"a.item", "vortex"}));

    run = Cli({"fetch", "--all"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.err.find("tilewright-cli: fetch: ./ENCODED/a.item\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("tilewright-cli: fetch: ./ENCODED/vortex\n"), std::string::npos) << run.err;
    EXPECT_EQ(twtest::Snapshot(work.Path() / "ENCODED"),
              (std::map<std::string, std::string>{{"a.item", "A"}, {"vortex", "V"}}));
    EXPECT_EQ(twtest::Snapshot(Service()), (std::map<std::string, std::string>{{"b.bmp", "B"}, {"b.ini", "I"}}));
}

#ifndef _WIN32
// Past a file-size limit (ulimit -f) a download fails and says why; ENCODED
// holds no temporary file and the finished file stays on the service.
TEST_F(CliSession, FileSizeLimitEndsFetchWithNothingLeft)
{
    const std::string big(64 * 1024, 'x');
    serviceRoot.Write("alice/big.item", big);
    const CliRun run = twtest::RunCli(work.Path(), {"fetch", "big.item"},
                                      {.environment = Environment("secret"), .inChild = [] {
                                           const rlimit limit{16384, 16384};
                                           setrlimit(RLIMIT_FSIZE, &limit);
                                       }});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.LastErrLine(), "tilewright-cli: Unable to write to ./ENCODED/big.item");
    EXPECT_TRUE(fs::is_empty(work.Path() / "ENCODED"));
    EXPECT_EQ(TempDir::ReadFile(Service("big.item")), big);
}
#endif

// Names and replies from the server reach the terminal with nothing that acts
// on it: names with control or bidi characters are not listed, and a reply of
// several lines with escape sequences is one message on one line.
TEST_F(CliSession, ServerTextReachesTheTerminalWrittenOut)
{
    twtest::ScriptedFtpServer scripted;
    UseScripted(scripted);
    ServeListing(scripted, "good.item\r\nesc\x1B[2J.item\r\nbell\x07.item\r\nback\x08space.item\r\n"
                           "evil\xE2\x80\xAEmeti.item\r\ntail.gump\r\n");
    CliRun run = CliWithEventLoop({"finished"});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "good.item\ntail.gump\n");

    scripted.On("RETR", [&](const QByteArray&) {
        scripted.Reply("550-No such\x1B[2J\x07 file\r\n550 tilewright-cli: \xE2\x80\xAE" "fake\r\n");
    });
    run = CliWithEventLoop({"fetch", "good.item"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, "The connection to 127.0.0.1 is not encrypted.\n"
                       "tilewright-cli: 550-No such\\x1B[2J\\x07 file\\n550 tilewright-cli: \\u202Efake\n");
}

// A reply of 100,000 bytes is shown by its first 4 KiB, with a note of the rest.
TEST_F(CliSession, LongServerTextIsCutWithANote)
{
    twtest::ScriptedFtpServer scripted;
    UseScripted(scripted);
    const std::string reply = "530 " + std::string(100000, 'x');
    scripted.On("PASS", [&](const QByteArray&) { scripted.Reply(QByteArray::fromStdString(reply) + "\r\n"); });
    const CliRun run = CliWithEventLoop({"finished"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, "The connection to 127.0.0.1 is not encrypted.\ntilewright-cli: " + reply.substr(0, 4096) + " ["
                           + std::to_string(reply.size() - 4096) + " more bytes not shown]\n");
}

// fetch --all fetches each finished file once and goes on past one it cannot
// fetch: a name no disk stores or that holds control characters (reported,
// never asked for) and a transfer the server cuts off with a reset (the
// local file kept, the service's copy not deleted); then it fails.
TEST_F(CliSession, FetchAllReportsWhatItCannotFetchAndGoesOn)
{
    twtest::ScriptedFtpServer scripted;
    UseScripted(scripted);
    const QByteArray tooLong = QByteArray(295, 'x') + ".item"; // 300 bytes
    ServeListing(scripted, "a.item\r\n" + tooLong + "\r\nesc\x1B[2J.item\r\nbad\xFF" "byte.item\r\nzero\xE2\x80\x8B"
                           "width.tile\r\nb.item\r\nc.gump\r\na.item\r\n");
    scripted.On("RETR", [&](const QByteArray& name) {
        scripted.Reply("150 Sending.\r\n");
        if (name == "b.item")
            scripted.SendDataThenReset(QByteArray(1000, 'b'), [&] { scripted.Reply("226 Done.\r\n"); });
        else
            scripted.SendData("file " + name, [&] { scripted.Reply("226 Done.\r\n"); });
    });
    work.Write("ENCODED/b.item", "the earlier b.item");

    const CliRun run = CliWithEventLoop({"fetch", "--all"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, "The connection to 127.0.0.1 is not encrypted.\n"
                       "tilewright-cli: fetch: ./ENCODED/a.item\n"
                       "tilewright-cli: Cannot fetch " + tooLong.toStdString() + ": its name is longer than 255 bytes\n"
                       "tilewright-cli: Cannot fetch esc\\x1B[2J.item: its name holds control, bidirectional or"
                       " invisible characters\n"
                       "tilewright-cli: Cannot fetch bad\\xFFbyte.item: its name is not valid UTF-8\n"
                       "tilewright-cli: Cannot fetch zero\\u200Bwidth.tile: its name holds control, bidirectional or"
                       " invisible characters\n"
                       "tilewright-cli: The server reset the data connection for b.item: the transfer may be cut"
                       " short\n"
                       "tilewright-cli: fetch: ./ENCODED/c.gump\n");
    EXPECT_EQ(twtest::Snapshot(work.Path() / "ENCODED"),
              (std::map<std::string, std::string>{
                  {"a.item", "file a.item"}, {"b.item", "the earlier b.item"}, {"c.gump", "file c.gump"}}));
    QList<QByteArray> asked;
    for (const QByteArray& line : scripted.received)
        if (line.startsWith("RETR") || line.startsWith("DELE"))
            asked << line;
    EXPECT_EQ(asked, (QList<QByteArray>{"RETR a.item", "DELE a.item", "RETR b.item", "RETR c.gump", "DELE c.gump"}));
}

#ifdef __linux__
// A settings file that is there but cannot be read stops every session
// command before anything is sent: with the built-in values in its place the
// account would go to the built-in host, in the clear where it offers no TLS.
// The test's resolver points the built-in host and port at a plain scripted
// server, which must hear nothing.
TEST_F(CliSession, ASettingsFileThatCannotBeReadSendsNothingAnywhere)
{
    twtest::ScriptedFtpServer scripted;
    const tw::ServiceSettings builtIn;
    extraEnvironment = {{"LD_PRELOAD", TW_TEST_RESOLVER},
                        {"TW_TEST_ROUTE", QString::fromStdString(builtIn.host) + ":" + QString::number(builtIn.port)
                                              + "=" + QString::number(scripted.Port())}};
    serviceRoot.Write("alice/a.item", "A");
    work.Write("IMAGES/a.bmp", Bitmap(8, 8));
    const fs::path file = work.Path() / "tilewright.ini";
    const std::string settings = "[Access]\nUserID=alice\n[Service]\nTLS=required\n";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string reason;
    };
    const Case cases[] = {
        {"a link to nothing", [&] { fs::create_symlink("gone.ini", file); },
         "it is a symbolic link to gone.ini, which does not exist"},
        {"a loop of links",
         [&] {
             fs::create_symlink("loop.ini", file);
             fs::create_symlink("tilewright.ini", work.Path() / "loop.ini");
         },
         "its symbolic links go round in a loop"},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "it is a named pipe"},
        {"a folder", [&] { fs::create_directory(file); }, "it is a folder"},
        {"over 1 MiB", [&] { work.Write("tilewright.ini", settings + ";" + std::string(1u << 20, 'x')); },
         "it is larger than 1 MiB"},
    };
    // With the file readable, the route reaches the scripted server: the
    // cases below would be heard there.
    work.Write("tilewright.ini", "[Access]\nUserID=alice\n");
    ServeListing(scripted, "");
    CliRun run = CliWithEventLoop({"finished"});
    EXPECT_TRUE(scripted.received.contains("USER alice")) << run.err;
    scripted.received.clear();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file);
        fs::remove(work.Path() / "loop.ini");
        c.make();
        for (const QStringList& command :
             {QStringList{"finished"}, QStringList{"fetch", "--all"}, QStringList{"encode-job", "IMAGES/a.bmp"}}) {
            run = CliWithEventLoop(command);
            EXPECT_EQ(run.exit, 1) << command.join(' ').toStdString();
            EXPECT_EQ(run.err, "tilewright-cli: The settings file ./tilewright.ini cannot be read: " + c.reason + "\n");
        }
        EXPECT_TRUE(scripted.received.isEmpty()) << scripted.received.join(" | ").toStdString();
        EXPECT_FALSE(fs::exists(work.Path() / "gone.ini"));
    }
    EXPECT_TRUE(fs::exists(Service("a.item")));
}
#endif

// Names that differ only in case name one file of ENCODED: within one fetch
// the second is neither fetched nor deleted, it is named with the reason,
// the rest go on, and the run fails. An earlier local file of that name is
// replaced as any is.
TEST_F(CliSession, CaseTwinsInOneFetchLoseNothing)
{
    twtest::ScriptedFtpServer scripted;
    UseScripted(scripted);
    ServeListing(scripted, "sword.item\r\nSWORD.item\r\nb.gump\r\nSword.ITEM\r\n");
    scripted.On("RETR", [&](const QByteArray& name) {
        scripted.Reply("150 Sending.\r\n");
        scripted.SendData("file " + name, [&] { scripted.Reply("226 Done.\r\n"); });
    });
    work.Write("ENCODED/Sword.item", "the earlier one");

    CliRun run = CliWithEventLoop({"fetch", "--all"});
    EXPECT_EQ(run.exit, 1);
    const std::string twin = ", fetched into the same file of ENCODED in this run; it stays on the service\n";
    EXPECT_EQ(run.err, "The connection to 127.0.0.1 is not encrypted.\n"
                       "tilewright-cli: fetch: ./ENCODED/sword.item\n"
                       "tilewright-cli: Cannot fetch SWORD.item: its name differs only in case from sword.item" + twin
                       + "tilewright-cli: fetch: ./ENCODED/b.gump\n"
                         "tilewright-cli: Cannot fetch Sword.ITEM: its name differs only in case from sword.item" + twin);
    EXPECT_EQ(twtest::Snapshot(work.Path() / "ENCODED"),
              (std::map<std::string, std::string>{{"Sword.item", "file sword.item"}, {"b.gump", "file b.gump"}}));
    QList<QByteArray> asked;
    for (const QByteArray& line : scripted.received)
        if (line.startsWith("RETR") || line.startsWith("DELE"))
            asked << line;
    EXPECT_EQ(asked, (QList<QByteArray>{"RETR sword.item", "DELE sword.item", "RETR b.gump", "DELE b.gump"}));

    // Named on the command line, the same.
    scripted.received.clear();
    run = CliWithEventLoop({"fetch", "b.gump", "B.GUMP"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.LastErrLine(), "tilewright-cli: Cannot fetch B.GUMP: its name differs only in case from b.gump"
                                     + twin.substr(0, twin.size() - 1));
    EXPECT_FALSE(scripted.received.contains("RETR B.GUMP"));
    EXPECT_FALSE(scripted.received.contains("DELE B.GUMP"));
}

// The same against the encoding service, which lists the twins in the order
// its disk gives them: one is fetched, the other stays there.
TEST_F(CliSession, CaseTwinsOnTheServiceOneFetchedTheOtherKept)
{
    serviceRoot.Write("alice/sword.item", "lower");
    serviceRoot.Write("alice/SWORD.item", "upper");
    const CliRun run = Cli({"fetch", "--all"});
    EXPECT_EQ(run.exit, 1) << run.err;
    const auto encoded = twtest::Snapshot(work.Path() / "ENCODED");
    const auto kept = twtest::Snapshot(Service());
    ASSERT_EQ(encoded.size(), 1u);
    ASSERT_EQ(kept.size(), 1u);
    const auto& [fetchedName, fetchedBytes] = *encoded.begin();
    EXPECT_EQ(fetchedBytes, fetchedName == "sword.item" ? "lower" : "upper");
    EXPECT_EQ(kept.begin()->first, fetchedName == "sword.item" ? "SWORD.item" : "sword.item");
    EXPECT_NE(run.err.find("Cannot fetch " + kept.begin()->first + ": its name differs only in case from "
                           + fetchedName),
              std::string::npos)
        << run.err;
}

// A link in ENCODED is replaced by the fetched file: what it led to, outside
// the working folder, keeps its bytes.
TEST_F(CliSession, FetchReplacesALinkInEncodedAndNeverWritesThroughIt)
{
    TempDir outside;
    const fs::path target = outside.Write("precious.txt", "the user's own");
    fs::create_symlink(target, work.Path() / "ENCODED" / "link.item");
    serviceRoot.Write("alice/link.item", "from the server");

    const CliRun run = Cli({"fetch", "--all"});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(TempDir::ReadFile(target), "the user's own");
    EXPECT_FALSE(fs::is_symlink(work.Path() / "ENCODED" / "link.item"));
    EXPECT_EQ(work.Read("ENCODED/link.item"), "from the server");
}

// Names up to the longest a disk stores are fetched: the temporary file's
// name stays within it too.
TEST_F(CliSession, LongestNamesAreFetched)
{
    const std::string longest = std::string(250, 'n') + ".item"; // 255 bytes
    const std::string utf8 = std::string(236, 'u') + "\xC3\xA9\xC3\xA9.tile"; // 245 bytes, a cut would fall in é
    serviceRoot.Write("alice/" + longest, "L");
    serviceRoot.Write("alice/" + utf8, "U");
    const CliRun run = Cli({"fetch", "--all"});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(twtest::Snapshot(work.Path() / "ENCODED"),
              (std::map<std::string, std::string>{{longest, "L"}, {utf8, "U"}}));
    EXPECT_TRUE(twtest::Snapshot(Service()).empty());
}

TEST_F(CliSession, NoPasswordAnywhereFailsAtOnce)
{
    // Standard input is an open pipe, not a terminal: nobody could answer a prompt.
    QProcess process;
    Start(process, {"finished"}, std::nullopt);
    const CliRun run = Finish(process);
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tilewright-cli: No password for the encoding service: set TILEWRIGHT_PASSWORD, enter it once"
                       " on the window's Config tab, which keeps it in the credential store, or run on a terminal to"
                       " type it\n");
}

TEST_F(CliSession, PasswordFromTheEnvironmentMayBeEmpty)
{
    // pyftpdlib refuses an empty password itself; the point is that the
    // variable, set and empty, is the password and nothing else is asked.
    const CliRun run = Cli({"finished"}, "");
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err.rfind("The connection to 127.0.0.1 is not encrypted.\ntilewright-cli: 530 ", 0), 0u) << run.err;
}

// Runs inside with-keyring.sh only: a private session bus with an unlocked
// GNOME keyring, where the window would have kept the password.
TEST_F(CliSession, PasswordFromTheCredentialStoreUnlessTheEnvironmentHasOne)
{
    if (!qEnvironmentVariableIsSet("TILEWRIGHT_REAL_KEYRING"))
        GTEST_SKIP() << "runs inside with-keyring.sh only";
    keepStore = true;
    auto store = std::make_shared<tw::KeychainCredentialStore>();
    tw::PasswordKeeper keeper(work.Path(), store, {});
    keeper.Save("secret");

    CliRun run = Cli({"finished"}, std::nullopt);
    EXPECT_EQ(run.exit, 0) << run.err;
    run = Cli({"finished"}, "not the password");
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, "The connection to 127.0.0.1 is not encrypted.\ntilewright-cli: 530 Authentication failed.\n");
}

#ifdef __linux__
TEST_F(CliSession, PasswordTypedOnTheTerminalIsNotEchoed)
{
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no pseudo-terminal here";
    struct Closer {
        int fds[2];
        ~Closer()
        {
            for (int fd : fds)
                close(fd);
        }
    } closer{{master, slave}};
    const QString terminal = QString::fromLocal8Bit(ttyname(slave));
    QProcess process;
    process.setStandardInputFile(terminal);
    Start(process, {"finished"}, std::nullopt);

    // The prompt comes once the echo is off; only then does the user type.
    QByteArray err;
    QElapsedTimer clock;
    clock.start();
    while (!err.contains(": ") && clock.elapsed() < 20000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        err += process.readAllStandardError();
    }
    ASSERT_EQ(err.toStdString(), "Password for alice at 127.0.0.1: ");
    ASSERT_EQ(write(master, "secret\n", 7), 7);
    const CliRun run = Finish(process);
    EXPECT_EQ(run.exit, 0) << run.err;

    // What the terminal showed: the line break, never the password.
    std::string shown;
    pollfd ready{master, POLLIN, 0};
    char buffer[256];
    while (poll(&ready, 1, 100) > 0) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u) << "the terminal was left without its echo";
}
#endif

#ifndef _WIN32
TEST_F(CliSession, InterruptedFetchLeavesNothingInEncoded)
{
    // A server that sends the first bytes of the file and then nothing more.
    twtest::ScriptedFtpServer scripted;
    scripted.On("RETR", [&](const QByteArray&) {
        scripted.Reply("150 Here it comes.\r\n");
        scripted.SendData(QByteArray(100000, 'x'), {}, true);
    });
    work.Write("tilewright.ini", "[Access]\nUserID=alice\n[Service]\nHost=127.0.0.1\nPort="
                                     + std::to_string(scripted.Port()) + "\n");
    QProcess process;
    Start(process, {"fetch", "slow.item"}, "secret");
    const fs::path encoded = work.Path() / "ENCODED";
    const auto partialBytes = [&] {
        std::uintmax_t bytes = 0;
        for (const auto& entry : fs::directory_iterator(encoded))
            bytes += entry.file_size();
        return bytes;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return partialBytes() == 100000; }, 20000));

    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit); // ended by the signal, as a shell expects
    EXPECT_EQ(process.readAllStandardError().toStdString(), "The connection to 127.0.0.1 is not encrypted.\n");
    EXPECT_TRUE(fs::is_empty(encoded));
}
#endif

TEST_F(CliSession, UsageErrorsNameTheBadWord)
{
    const struct {
        QStringList args;
        std::string firstLine;
    } cases[] = {
        {{"encode-job"}, "tilewright-cli: encode-job: no BITMAP given"},
        {{"encode-job", "--kind", "tiles", "a.bmp"},
         "tilewright-cli: encode-job: unknown kind 'tiles' (item, tile, texture or gump)"},
        {{"encode-job", "--transparent", "#GG0000", "a.bmp"},
         "tilewright-cli: encode-job: '#GG0000' is not a colour (#RRGGBB, or a colour value from 0 to 16777215)"},
        {{"encode-job", "--transparent=16777216", "a.bmp"},
         "tilewright-cli: encode-job: '16777216' is not a colour (#RRGGBB, or a colour value from 0 to 16777215)"},
        {{"encode-job", "--transparent", "-1", "a.bmp"},
         "tilewright-cli: encode-job: '-1' is not a colour (#RRGGBB, or a colour value from 0 to 16777215)"},
        {{"encode-job", "/tmp/a.bmp"},
         "tilewright-cli: encode-job: '/tmp/a.bmp' is not the path of a bitmap relative to the working folder"},
        {{"encode-job", "--password", "x", "a.bmp"}, "tilewright-cli: encode-job: unknown option '--password'"},
        {{"finished", "x"}, "tilewright-cli: finished: takes no arguments, got 'x'"},
        {{"fetch"}, "tilewright-cli: fetch: which files: give NAMEs or --all"},
        {{"fetch", "--all", "a.item"}, "tilewright-cli: fetch: give NAMEs or --all, not both"},
        {{"fetch", "../tilewright.item"},
         "tilewright-cli: fetch: '../tilewright.item' is not the name of a finished file (a name without folders,"
         " ending in item, tex, tile or gump)"},
        {{"fetch", "a.bmp"},
         "tilewright-cli: fetch: 'a.bmp' is not the name of a finished file (a name without folders, ending in item,"
         " tex, tile or gump)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliRun run = Cli(c.args);
        EXPECT_EQ(run.exit, 2);
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.firstLine);
    }
    EXPECT_TRUE(fs::is_empty(Service()));
}

} // namespace

namespace {

// The command line over TLS never asks: a certificate that fails verification
// is trusted only by --trust or by what the settings file keeps.
TEST_F(CliSession, UntrustedCertificateNeedsTrustGivenOrKept)
{
    TempDir folder;
    const fs::path cert = folder.Path() / "cert.pem";
    const fs::path key = folder.Path() / "key.pem";
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                              "-keyout", QString::fromStdString(key.string()), "-out",
                              QString::fromStdString(cert.string())});
    ASSERT_TRUE(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
    const QByteArray digest =
        QSslCertificate::fromPath(QString::fromStdString(cert.string())).value(0).digest(QCryptographicHash::Sha256);
    FtpServerProcess tls{serviceRoot.Path(),
                         {"--user", "alice:secret", "--tls-cert", QString::fromStdString(cert.string()), "--tls-key",
                          QString::fromStdString(key.string())}};
    const std::string settings = "[Access]\nUserID=alice\n[Service]\nHost=127.0.0.1\nTLS=required\nPassive=1\nPort="
        + std::to_string(tls.Port()) + "\n";
    work.Write("tilewright.ini", settings);
    serviceRoot.Write("alice/one.item", "x");

    CliRun run = Cli({"finished"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("is not trusted (SHA-256 fingerprint " + digest.toHex(':').toUpper().toStdString()),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");

    // Colons or none, any case.
    for (const QString& given : {QString::fromLatin1(digest.toHex(':').toUpper()), QString::fromLatin1(digest.toHex())}) {
        run = Cli({"finished", "--trust", given});
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(run.out, "one.item\n");
        EXPECT_EQ(run.err, "");
    }
    // --trust is for this run only; what is kept is that the host encrypts.
    EXPECT_EQ(work.Read("tilewright.ini"), settings + "[EncryptedHosts]\n127.0.0.1:" + std::to_string(tls.Port()) + "="
                                               + QDate::currentDate().toString(Qt::ISODate).toStdString() + "\n");

    run = Cli({"finished", "--trust", "12:34"});
    EXPECT_EQ(run.exit, 2);
    EXPECT_NE(run.err.find("no SHA-256 fingerprint"), std::string::npos) << run.err;

    work.Write("tilewright.ini", settings + "[TrustedCertificates]\n127.0.0.1:" + std::to_string(tls.Port()) + "="
                                     + digest.toHex().toUpper().toStdString() + "\n");
    run = Cli({"finished"});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "one.item\n");

    // Another certificate kept for the host: the refusal says that it changed
    // and since when the other was trusted, as the window's question does.
    work.Write("tilewright.ini", settings + "[TrustedCertificates]\n127.0.0.1:" + std::to_string(tls.Port()) + "="
                                     + std::string(64, 'b') + " 2026-03-04\n");
    run = Cli({"finished"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err.rfind("tilewright-cli: The certificate of 127.0.0.1 port " + std::to_string(tls.Port())
                                + " has CHANGED: it is not the one trusted on 2026-03-04 (SHA-256 fingerprint "
                                + digest.toHex(':').toUpper().toStdString() + "): ",
                            0),
              0u)
        << run.err;
    EXPECT_NE(run.err.find("Someone may be intercepting the connection"), std::string::npos) << run.err;
}

} // namespace
