// The encoding service through the main window: the session and its lamp,
// Encode, the Download tab and the library account, against the encoding
// service (a real FTP server on 127.0.0.1) in active and passive mode, and a
// scripted server where a session has to break at a chosen moment.
#include "ServiceWindowFixture.h"

#include "common/Paths.h"
#include "service/ListingFilterCases.h"
#include "ui/MessageBox.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTimer>

namespace tw {
namespace {

using twtest::Bmp24;
using twtest::ServiceWindow;

constexpr ColourValue kGreen = MakeColour(0, 128, 0);
constexpr ColourValue kRed = MakeColour(255, 0, 0);

// Tests that run over a data connection, once in each mode.
class ServiceWindowModes : public ServiceWindow, public ::testing::WithParamInterface<bool> {
protected:
    ServiceWindowModes() { StartService(GetParam()); }
};

// --- The session

TEST_P(ServiceWindowModes, LogInLightsTheLampAndConnectWhileConnectedKeepsIt)
{
    EXPECT_EQ(window->Shape2->BrushColour(), kRed);
    EXPECT_EQ(SessionCommands(), "disabled");

    ConnectAs("alice", "secret");
    EXPECT_TRUE(window->NMFTP1->Connected());
    EXPECT_EQ(window->Shape2->BrushColour(), kGreen);
    EXPECT_TRUE(window->Button1->isEnabled());
    EXPECT_TRUE(window->Button6->isEnabled());
    EXPECT_TRUE(window->Button7->isEnabled());
    EXPECT_TRUE(boxes.empty());

    // Other credentials while connected: no exchange; alice's session goes on.
    service.Write("alice/alices.item", "x");
    ConnectAs("bob", "hunter2");
    Click(window->Button7);
    EXPECT_EQ(ListTexts(window->ListBox2), QStringList{"alices.item"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server->Commands("NLST").isEmpty(); }, 5000));
    EXPECT_EQ(server->Commands("USER"), QStringList{"USER alice"});
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ServiceWindow, RefusedLogInShowsTheServersReplyAndRunsOnDisconnect)
{
    StartService(false);
    const struct {
        const char* user;
        const char* password;
        const char* reply;
    } cases[] = {
        {"alice", "wrong", "530 Authentication failed."},
        {"", "", "501 Syntax error: command needs an argument."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        boxes.clear();
        // Shown as if connected, so that only OnDisconnect can put them back.
        window->Shape2->SetBrushColour(kGreen);
        window->Button1->setEnabled(true);
        window->Button6->setEnabled(true);
        window->Button7->setEnabled(true);

        ConnectAs(c.user, c.password);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.reply);
        EXPECT_EQ(boxes[0].caption, "Tilewright");
        EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
        EXPECT_FALSE(window->NMFTP1->Connected());
        EXPECT_EQ(window->Shape2->BrushColour(), kRed);
        EXPECT_EQ(SessionCommands(), "disabled");
    }
}

// A reply full of markup reaches the real error box as the text it is: no
// bold, no line break, no hidden text and no live link in the program's box.
TEST_F(ServiceWindow, ServerTextInTheErrorBoxIsPlainText)
{
    twtest::ScriptedFtpServer scripted;
    const QByteArray reply = "530 <b>Locked</b><br><a href=\"http://evil.example/\">the service login page</a>";
    scripted.On("PASS", [&](const QByteArray&) { scripted.Reply(reply + "\r\n"); });
    WriteSettings("127.0.0.1", scripted.Port(), false);
    dir.Write("tilewright.ini", dir.Read("tilewright.ini") + "TLS=off\n");

    // The real box, read and closed as soon as it is up.
    const MessageBoxFunction recorder = SetMessageBoxFunction({});
    QString shown;
    Qt::TextFormat boxFormat = Qt::RichText;
    Qt::TextFormat labelFormat = Qt::RichText;
    bool linksOpen = true;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        shown = box->text();
        boxFormat = box->textFormat();
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            labelFormat = label->textFormat();
            linksOpen = label->openExternalLinks();
        }
        box->done(0);
    });
    closer.start(20);
    ConnectAs("alice", "secret");
    closer.stop();
    SetMessageBoxFunction(recorder);

    EXPECT_EQ(shown, QString::fromLatin1(reply) + ".");
    EXPECT_EQ(boxFormat, Qt::PlainText);
    EXPECT_EQ(labelFormat, Qt::PlainText);
    EXPECT_FALSE(linksOpen);
    EXPECT_FALSE(window->NMFTP1->Connected());
}

TEST_F(ServiceWindow, HostNotFoundOrConnectionRefusedLeavesItDisconnected)
{
    StartService(false);
    const quint16 closedPort = twtest::ClosedLocalPort();
    const struct {
        const char* host;
        quint16 port;
        const char* message;
    } cases[] = {
        {"no-such-host.invalid", 21, "Host no-such-host.invalid not found"},
        {"127.0.0.1", closedPort, "Connection refused by 127.0.0.1 port "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        boxes.clear();
        WriteSettings(c.host, c.port, false);
        ConnectAs("alice", "secret");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text.startsWith(c.message)) << boxes[0].text.toStdString();
        EXPECT_FALSE(window->NMFTP1->Connected());
        EXPECT_EQ(window->Shape2->BrushColour(), kRed);
        EXPECT_EQ(SessionCommands(), "disabled");
    }
    WriteSettings("127.0.0.1", server->Port(), false);
    ConnectAs("alice", "secret");
    EXPECT_EQ(window->Shape2->BrushColour(), kGreen);
    EXPECT_EQ(SessionCommands(), "enabled");
}

TEST_F(ServiceWindow, ServerEndingTheSessionTurnsTheLampRedAtOnce)
{
    StartService(false, {"--idle-timeout", "1"});
    ConnectAs("alice", "secret");
    ASSERT_EQ(window->Shape2->BrushColour(), kGreen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Shape2->BrushColour() == kRed; }, 10000));
    EXPECT_EQ(SessionCommands(), "disabled");
    EXPECT_FALSE(window->NMFTP1->Connected());
    // No command ran to show an error: one status line says why, with the
    // server's last reply (after the one of Connect about the plain session).
    const QStringList lines = window->Memo1->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "The connection to 127.0.0.1 is not encrypted.");
    EXPECT_TRUE(lines[1].startsWith("The encoding service ended the session: 421 ")) << lines[1].toStdString();

    Click(window->Button5); // a new session
    EXPECT_EQ(window->Shape2->BrushColour(), kGreen);
    EXPECT_EQ(SessionCommands(), "enabled");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ServiceWindow, LibraryAccountWarnsEachTimeAndWritesOnlyWhatChanged)
{
    dir.Write("tilewright.ini", "[Service]\nLibraryUser=shelfs\nLibraryPassword=shelfs\n");
    Click(window->Button32);
    EXPECT_EQ(window->Edit1->text(), "shelfs");
    EXPECT_EQ(window->Edit2->text(), "shelfs");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Warning");
    EXPECT_EQ(boxes[0].text, "All images you upload will be add in the public corvane library !!!");
    EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);
    // The user ID goes to the file, the password only to the credential store.
    EXPECT_EQ(dir.Read("tilewright.ini"), "[Service]\nLibraryUser=shelfs\nLibraryPassword=shelfs\n[Access]\nUserID=shelfs\n");
    // The password goes to the store only once a log-in has taken it.
    EXPECT_TRUE(store->writes.empty());

    // A second press changes no edit, so nothing is written: the hand-made
    // change to the file stays.
    dir.Write("tilewright.ini", "[Service]\nLibraryUser=shelfs\nLibraryPassword=shelfs\n[Access]\nUserID=edited\n");
    Click(window->Button32);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, boxes[0].text);
    EXPECT_EQ(dir.Read("tilewright.ini"), "[Service]\nLibraryUser=shelfs\nLibraryPassword=shelfs\n[Access]\nUserID=edited\n");
    EXPECT_TRUE(store->writes.empty());
}

TEST_F(ServiceWindow, OnlyAPasswordTheServiceTookGoesToTheStore)
{
    StartService(false);
    ConnectAs("alice", "wrong");
    ASSERT_FALSE(window->NMFTP1->Connected());
    EXPECT_TRUE(store->writes.empty());
    boxes.clear();
    // The service checks no password for this name from this address for a
    // second after a failure.
    QTest::qWait(1500);
    ConnectAs("alice", "secret");
    ASSERT_TRUE(window->NMFTP1->Connected());
    EXPECT_EQ(store->writes, std::vector<std::string>{"secret"});
}

// --- Encode

TEST_P(ServiceWindowModes, EncodeSendsTheBitmapThenItsDescriptor)
{
    const std::string tree = Bmp24(44, 44, kWhite);
    ASSERT_EQ(tree.size(), 5862u);
    dir.Write("IMAGES/tree.BMP", tree);
    ConnectAs("alice", "secret");
    ShowImages({"tree.BMP"}, {"tree.BMP"});
    window->RadioButton4->click(); // Gump; the colour is never picked
    window->CGauge1->SetMaxValue(9);
    window->CGauge1->SetProgress(4);
    window->Image1->SetAutoSize(false);
    window->Image1->SetStretch(true);

    Click(window->Button1);
    EXPECT_TRUE(boxes.empty());
    const std::string descriptor = "[Info]\nBMPSize=5862\nTransparentColor=0\nType=3\n";
    EXPECT_EQ(dir.Read("IMAGES/tree.ini"), descriptor);
    ASSERT_TRUE(WaitForStored(2));
    EXPECT_EQ(server->Commands("STOR"), (QStringList{"STOR tree.BMP", "STOR tree.ini"}));
    EXPECT_EQ(service.Read("alice/tree.BMP"), tree);
    EXPECT_EQ(service.Read("alice/tree.ini"), descriptor);
    // The service took the job.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(service.Path() / "alice" / "tree.gump"); }, 5000));
    EXPECT_EQ(window->CGauge1->MinValue(), 0);
    EXPECT_EQ(window->CGauge1->MaxValue(), 1);
    EXPECT_EQ(window->CGauge1->Progress(), 1);
    EXPECT_FALSE(window->Image1->Stretch());
    EXPECT_TRUE(window->Image1->AutoSize());
    EXPECT_EQ(SessionCommands(), "enabled");
}

TEST_P(ServiceWindowModes, EncodeGoesInListOrderAndKeepsWhatADescriptorHeld)
{
    for (const char* name : {"a.bmp", "b.bmp", "big.tree.BMP", "c.bmp"})
        dir.Write(std::string("images/") + name, Bmp24(3, 2, kBlack));
    dir.Write("images/a.ini", "; made by hand\r\n[Info]\r\nOwner=me\r\nType=2\r\n[Extra]\r\nNote=keep\r\n");
    ConnectAs("alice", "secret");
    // Picked in another order than the list's.
    ShowImages({"a.bmp", "b.bmp", "big.tree.BMP", "c.bmp"}, {"big.tree.BMP", "b.bmp", "a.bmp"});

    Click(window->Button1);
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(WaitForStored(6));
    EXPECT_EQ(server->Commands("STOR"), (QStringList{"STOR a.bmp", "STOR a.ini", "STOR b.bmp", "STOR b.ini",
                                                     "STOR big.tree.BMP", "STOR big.tree.ini"}));
    const std::string a = "; made by hand\r\n[Info]\r\nOwner=me\r\nType=0\r\nBMPSize=78\r\nTransparentColor=0\r\n"
                          "[Extra]\r\nNote=keep\r\n";
    EXPECT_EQ(dir.Read("images/a.ini"), a);
    EXPECT_EQ(service.Read("alice/a.ini"), a);
    EXPECT_EQ(dir.Read("images/big.tree.ini"), "[Info]\nBMPSize=78\nTransparentColor=0\nType=0\n");
    EXPECT_FALSE(fs::exists(dir.Path() / "images" / "c.ini"));
    EXPECT_EQ(window->CGauge1->MaxValue(), 3);
    EXPECT_EQ(window->CGauge1->Progress(), 3);
}

TEST_F(ServiceWindow, EncodeWritesTheSwatchColourAsASignedNumber)
{
    StartService(false);
    dir.Write("images/a.bmp", Bmp24(3, 2, kBlack));
    ConnectAs("alice", "secret");
    ShowImages({"a.bmp"}, {"a.bmp"});
    const struct {
        ColourValue colour;
        const char* written;
    } cases[] = {{kWhite, "16777215"}, {MakeColour(255, 0, 255), "16711935"}, {MakeColour(1, 2, 3), "197121"}};
    for (const auto& c : cases) {
        window->Shape1->SetBrushColour(c.colour);
        Click(window->Button1);
        EXPECT_EQ(dir.Read("images/a.ini"),
                  std::string("[Info]\nBMPSize=78\nTransparentColor=") + c.written + "\nType=0\n");
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ServiceWindow, EncodeWithoutASessionOnlyResetsTheView)
{
    StartService(false);
    dir.Write("images/a.bmp", Bmp24(3, 2, kBlack));
    ShowImages({"a.bmp"}, {"a.bmp"});
    window->CGauge1->SetMaxValue(9);
    window->CGauge1->SetProgress(4);
    window->Image1->SetAutoSize(false);
    window->Image1->SetStretch(true);

    // Its button is disabled without a session; a run that finds the session
    // gone starts the same way.
    RunCommand([&] { window->Button1Click(); });
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(fs::exists(dir.Path() / "images" / "a.ini"));
    EXPECT_TRUE(fs::is_empty(service.Path() / "alice"));
    EXPECT_FALSE(window->Image1->Stretch());
    EXPECT_TRUE(window->Image1->AutoSize());
    EXPECT_EQ(window->CGauge1->Progress(), 4);
    EXPECT_EQ(SessionCommands(), "enabled");
}

TEST_F(ServiceWindow, BitmapThatCannotBeOpenedEndsEncodeAndTheSessionGoesOn)
{
    StartService(false);
    dir.Write("images/a.bmp", Bmp24(3, 2, kBlack));
    dir.Write("images/z.bmp", Bmp24(3, 2, kBlack));
    ConnectAs("alice", "secret");
    ShowImages({"a.bmp", "ghost.bmp", "z.bmp"}, {"a.bmp", "ghost.bmp", "z.bmp"});

    Click(window->Button1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.toStdString(), "Cannot open file " + ShownPath(".\\images\\ghost.bmp") + ".");
    EXPECT_TRUE(fs::exists(dir.Path() / "images" / "a.ini"));
    EXPECT_FALSE(fs::exists(dir.Path() / "images" / "ghost.ini"));
    EXPECT_FALSE(fs::exists(dir.Path() / "images" / "z.ini"));
    EXPECT_EQ(window->CGauge1->MaxValue(), 3);
    EXPECT_EQ(window->CGauge1->Progress(), 1);
    // The session is still open, so the three commands are usable again at once.
    EXPECT_EQ(SessionCommands(), "enabled");
    EXPECT_EQ(window->Shape2->BrushColour(), kGreen);
    Click(window->Button7); // the listing shows that nothing after a.bmp was sent
    ASSERT_TRUE(WaitForStored(2));
    EXPECT_EQ(server->Commands("STOR"), (QStringList{"STOR a.bmp", "STOR a.ini"}));
}

TEST_F(ServiceWindow, AJobTheServiceCannotEncodeEndsEncodeInTheErrorBox)
{
    StartService(false);
    dir.Write("images/sword.bmp", Bmp24(40, 40, kWhite));
    dir.Write("images/zz.bmp", Bmp24(44, 44, kWhite));
    ConnectAs("alice", "secret");
    ShowImages({"sword.bmp", "zz.bmp"}, {"sword.bmp", "zz.bmp"});
    window->RadioButton2->click(); // Tiles

    Click(window->Button1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "550 sword.ini: sword.bmp cannot be a land tile: it is 40 x 40 pixels, a land tile is 44 x 44.");
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(fs::exists(service.Path() / "alice" / "sword.tile"));
    // Encode ends there, as after any refused upload; the session goes on.
    EXPECT_EQ(server->Commands("STOR"), (QStringList{"STOR sword.bmp", "STOR sword.ini"}));
    EXPECT_EQ(window->CGauge1->Progress(), 0);
    EXPECT_EQ(SessionCommands(), "enabled");
    EXPECT_TRUE(server->Log().contains("job refused: sword.ini: sword.bmp cannot be a land tile"));
}

// --- The Download tab

TEST_F(ServiceWindow, ListingFilterAllAndNone)
{
    QStringList expected;
    for (const auto& c : twtest::kListingCases) {
        const QString line = QString::fromUtf8(c.line.data(), static_cast<qsizetype>(c.line.size()));
        emit window->NMFTP1->OnListItem(line);
        if (c.listed)
            expected << line;
    }
    EXPECT_EQ(ListTexts(window->ListBox2), expected);

    QSignalSpy clicks(window->ListBox2, &QListWidget::itemSelectionChanged);
    Click(window->Button10);
    EXPECT_EQ(window->ListBox2->selectedItems().size(), expected.size());
    Click(window->Button9);
    EXPECT_TRUE(window->ListBox2->selectedItems().isEmpty());
    EXPECT_EQ(clicks.count(), 0);

    // Search without a session only empties the list.
    RunCommand([&] { window->Button7Click(); });
    EXPECT_EQ(window->ListBox2->count(), 0);
    EXPECT_TRUE(boxes.empty());
}

TEST_P(ServiceWindowModes, DownloadFetchesTheSelectedFilesRemovesThemAndListsAgain)
{
    service.Write("alice/a.item", "AAA");
    service.Write("alice/b.tex", "BB");
    service.Write("alice/c.gump", std::string("C\r\n\0\x1a", 5));
    service.Write("alice/x.bmp", "bitmap");
    service.Write("alice/x.ini", "[Info]");
    dir.Write("ENCODED/a.item", "an older a.item");
    ConnectAs("alice", "secret");

    Click(window->Button7);
    QStringList listed = ListTexts(window->ListBox2);
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"a.item", "b.tex", "c.gump"}));
    Select(window->ListBox2, {"a.item", "c.gump"});
    Click(window->Button6);

    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(dir.Read("ENCODED/a.item"), "AAA");
    EXPECT_EQ(dir.Read("ENCODED/c.gump"), std::string("C\r\n\0\x1a", 5));
    EXPECT_FALSE(fs::exists(dir.Path() / "ENCODED" / "b.tex"));
    EXPECT_FALSE(fs::exists(service.Path() / "alice" / "a.item"));
    EXPECT_FALSE(fs::exists(service.Path() / "alice" / "c.gump"));
    EXPECT_TRUE(fs::exists(service.Path() / "alice" / "b.tex"));
    EXPECT_EQ(ListTexts(window->ListBox2), QStringList{"b.tex"});
    EXPECT_EQ(window->CGauge1->MaxValue(), 2);
    EXPECT_EQ(window->CGauge1->Progress(), 2);
    EXPECT_EQ(SessionCommands(), "enabled");
}

TEST_F(ServiceWindow, DownloadWithNothingSelectedOnlyListsAgain)
{
    StartService(false);
    service.Write("alice/a.item", "AAA");
    dir.Mkdir("ENCODED");
    ConnectAs("alice", "secret");
    Click(window->Button7);
    service.Write("alice/new.tile", "N");
    window->CGauge1->SetMaxValue(10);
    window->CGauge1->SetProgress(5);

    Click(window->Button6);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(fs::is_empty(dir.Path() / "ENCODED"));
    EXPECT_TRUE(fs::exists(service.Path() / "alice" / "a.item"));
    QStringList listed = ListTexts(window->ListBox2);
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"a.item", "new.tile"}));
    EXPECT_EQ(window->CGauge1->PercentDone(), 0);
}

TEST_F(ServiceWindow, MissingEncodedFolderLeavesTheFileOnTheService)
{
    StartService(false);
    service.Write("alice/a.item", "AAA");
    ConnectAs("alice", "secret");
    Click(window->Button7);
    Click(window->Button10);

    Click(window->Button6);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.toStdString(), "Cannot create file " + ShownPath(".\\ENCODED\\a.item") + ".\nThe folder ENCODED does not exist in "
                                               + fs::absolute(dir.Path()).lexically_normal().string() + ".");
    EXPECT_EQ(service.Read("alice/a.item"), "AAA");
    EXPECT_EQ(ListTexts(window->ListBox2), QStringList{"a.item"});
    EXPECT_TRUE(window->ListBox2->item(0)->isSelected());
    EXPECT_FALSE(fs::exists(dir.Path() / "ENCODED"));
    EXPECT_EQ(SessionCommands(), "enabled"); // the session is still open
}

// Download with two finished files whose names differ only in case: the
// first is fetched, the second is neither fetched nor deleted, and Memo1
// says why.
TEST_F(ServiceWindow, DownloadTakesOneOfTwoCaseTwinsAndSaysSoInTheMemo)
{
    StartService(false);
    service.Write("alice/sword.item", "lower");
    service.Write("alice/SWORD.item", "upper");
    dir.Mkdir("ENCODED");
    ConnectAs("alice", "secret");
    Click(window->Button7);
    Click(window->Button10);
    const QStringList listed = ListTexts(window->ListBox2);
    ASSERT_EQ(listed.size(), 2);
    window->Memo1->clear();

    Click(window->Button6);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(window->Memo1->toPlainText(), "Cannot fetch " + listed[1] + ": its name differs only in case from "
                                                + listed[0]
                                                + ", fetched into the same file of ENCODED in this run; it stays on"
                                                  " the service");
    EXPECT_EQ(dir.Read("ENCODED/" + listed[0].toStdString()), listed[0] == "sword.item" ? "lower" : "upper");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path() / "ENCODED"), fs::directory_iterator()), 1);
    EXPECT_EQ(ListTexts(window->ListBox2), QStringList{listed[1]});
}

// A scripted server that lists a.item and b.item, serves a.item, and drops
// the session when b.item is asked for, or answers only half of it.
class ScriptedServiceWindow : public ServiceWindow {
protected:
    ScriptedServiceWindow()
    {
        WriteSettings("127.0.0.1", scripted.Port(), false);
        scripted.On("NLST", [this](const QByteArray&) {
            scripted.Reply("150 Listing.\r\n");
            scripted.SendData("a.item\r\nb.item\r\n", [this] { scripted.Reply("226 Done.\r\n"); });
        });
        scripted.On("DELE", [this](const QByteArray&) { scripted.Reply("250 Deleted.\r\n"); });
        ConnectAs("alice", "secret");
        Click(window->Button7);
        Click(window->Button10);
    }
    twtest::ScriptedFtpServer scripted;
};

TEST_F(ScriptedServiceWindow, SessionLostInTheMiddleOfADownload)
{
    scripted.On("RETR", [this](const QByteArray& name) {
        if (name == "a.item") {
            scripted.Reply("150 Sending.\r\n");
            scripted.SendData("AAA", [this] { scripted.Reply("226 Done.\r\n"); });
        } else {
            scripted.CloseControl();
        }
    });
    dir.Mkdir("ENCODED");
    Click(window->Button6);

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Connection closed by the server.");
    EXPECT_EQ(dir.Read("ENCODED/a.item"), "AAA");
    EXPECT_FALSE(fs::exists(dir.Path() / "ENCODED" / "b.item"));
    EXPECT_TRUE(scripted.received.contains("DELE a.item"));
    EXPECT_FALSE(scripted.received.contains("DELE b.item"));
    EXPECT_EQ(ListTexts(window->ListBox2), (QStringList{"a.item", "b.item"}));
    EXPECT_EQ(window->ListBox2->selectedItems().size(), 2);
    EXPECT_EQ(window->CGauge1->Progress(), 1);
    // The session is gone: the lamp is red and the three stay disabled.
    EXPECT_EQ(window->Shape2->BrushColour(), kRed);
    EXPECT_EQ(SessionCommands(), "disabled");
}

// A server that says a download is done without ever sending it: the local
// file stays, and so does the file on the service.
TEST_F(ScriptedServiceWindow, DownloadDoneWithoutDataKeepsBothFiles)
{
    scripted.On("RETR", [this](const QByteArray&) { scripted.Reply("226 Transfer complete.\r\n"); });
    dir.Write("ENCODED/a.item", "the earlier a.item");
    Click(window->Button6);

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The server ended the transfer of a.item without opening a data connection.");
    EXPECT_EQ(dir.Read("ENCODED/a.item"), "the earlier a.item");
    EXPECT_FALSE(fs::exists(dir.Path() / "ENCODED" / "b.item"));
    EXPECT_FALSE(scripted.received.contains("DELE a.item"));
    EXPECT_EQ(SessionCommands(), "enabled");
}

// A server that resets the data connection after part of a.item: the
// download failed, the earlier local file stays and a.item stays on the service.
TEST_F(ScriptedServiceWindow, DownloadCutByAResetKeepsBothFiles)
{
    scripted.On("RETR", [this](const QByteArray&) {
        scripted.Reply("150 Sending.\r\n");
        scripted.SendDataThenReset(QByteArray(1000, 'x'), [this] { scripted.Reply("226 Transfer complete.\r\n"); });
    });
    dir.Write("ENCODED/a.item", "the earlier a.item");
    Click(window->Button6);

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The server reset the data connection for a.item: the transfer may be cut short.");
    EXPECT_EQ(dir.Read("ENCODED/a.item"), "the earlier a.item");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path() / "ENCODED"), fs::directory_iterator()), 1);
    EXPECT_FALSE(scripted.received.contains("DELE a.item"));
    EXPECT_EQ(SessionCommands(), "enabled");
}

// Names that Download could not fetch as listed never reach the list, so the
// good names after them are fetched.
TEST_F(ScriptedServiceWindow, NamesDownloadCouldNotFetchAreNotListed)
{
    static const char listing[] = "a.item\r\ncarriage\rreturn.item\r\nnul\0inside.item\r\nnot utf-8 \xFF.item\r\n"
                                  ".hidden.item\r\nb.item\r\n";
    scripted.On("NLST", [this](const QByteArray&) {
        scripted.Reply("150 Listing.\r\n");
        scripted.SendData(QByteArray(listing, sizeof listing - 1), [this] { scripted.Reply("226 Done.\r\n"); });
    });
    scripted.On("RETR", [this](const QByteArray& name) {
        scripted.Reply("150 Sending.\r\n");
        scripted.SendData("file " + name, [this] { scripted.Reply("226 Done.\r\n"); });
    });
    dir.Mkdir("ENCODED");
    Click(window->Button7);
    EXPECT_EQ(ListTexts(window->ListBox2), (QStringList{"a.item", "b.item"}));
    Click(window->Button10);
    Click(window->Button6);

    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(dir.Read("ENCODED/a.item"), "file a.item");
    EXPECT_EQ(dir.Read("ENCODED/b.item"), "file b.item");
    EXPECT_TRUE(scripted.received.contains("DELE b.item"));
    EXPECT_EQ(window->CGauge1->Progress(), 2);
}

// A listing of 200,000 names: the list takes the first 100,000 and says why
// it stops, and the window's queue runs between batches all along (counted
// by a timer that fires at every pass of the event loop).
TEST_F(ScriptedServiceWindow, LongListingStopsAtItsBoundWithTheWindowLive)
{
    QByteArray names;
    for (int i = 0; i < 200000; ++i)
        names += QByteArray::number(i).rightJustified(6, '0') + ".item\r\n";
    scripted.On("NLST", [&](const QByteArray&) {
        scripted.Reply("150 Listing.\r\n");
        scripted.SendData(names, [this] { scripted.Reply("226 Done.\r\n"); });
    });
    int passes = 0;
    int largestStep = 0;
    int seen = 0;
    QTimer pass;
    QObject::connect(&pass, &QTimer::timeout, [&] {
        ++passes;
        const int now = window->ListBox2->count();
        largestStep = std::max(largestStep, now - seen);
        seen = now;
    });
    pass.start(0);
    Click(window->Button7);
    pass.stop();

    EXPECT_LE(largestStep, 1000);
    EXPECT_GE(passes, 100);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The server sent a listing of more than 100000 names.");
    ASSERT_EQ(window->ListBox2->count(), 100000);
    EXPECT_EQ(window->ListBox2->item(0)->text(), "000000.item");
    EXPECT_EQ(window->ListBox2->item(99999)->text(), "099999.item");
    EXPECT_EQ(SessionCommands(), "enabled");
    EXPECT_TRUE(window->NMFTP1->Connected());
}

TEST_F(ScriptedServiceWindow, ClosingTheWindowDuringADownloadEndsItQuietly)
{
    scripted.On("RETR", [this](const QByteArray&) {
        scripted.Reply("150 Sending.\r\n");
        scripted.SendData("part of a", {}, true);
        QTimer::singleShot(200, window.get(), [this] { window->close(); });
    });
    dir.Mkdir("ENCODED");
    Click(window->Button6);

    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(fs::is_empty(dir.Path() / "ENCODED"));
    EXPECT_FALSE(window->NMFTP1->Connected());
    EXPECT_EQ(window->Shape2->BrushColour(), kGreen); // no OnDisconnect reached the window
    EXPECT_EQ(ListTexts(window->ListBox2), (QStringList{"a.item", "b.item"}));
    ClearApplicationQuit();
}

INSTANTIATE_TEST_SUITE_P(Modes, ServiceWindowModes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Passive" : "Active"; });

} // namespace
} // namespace tw
