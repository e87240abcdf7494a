// The main window as a user meets it: its controls, the settings it loads and
// writes, the tabs and pages, and the links it hands to the desktop.
#include "UiTestSupport.h"

#include "service/TNMFTP.h"
#include "shell/PasswordKeeper.h"
#include "ui/TCGauge.h"
#include "ui/TImage.h"
#include "ui/TServiceDialog.h"
#include "ui/TShape.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPointer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QSet>
#include <QTimer>

#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;
using twtest::MainWindowTest;
using tw::TForm1;

// The file is read as raw bytes, so the tests compare line endings, comments and key order
// exactly.
std::string SettingsText(const twtest::TempDir& dir) { return dir.Read("tilewright.ini"); }

TEST_F(MainWindowTest, EveryControlHasItsCaptionAndStartingState)
{
    TForm1& form = Activated();
    EXPECT_TRUE(form.windowTitle().startsWith("Tilewright V1.13 Final"));
    EXPECT_EQ(form.size(), QSize(675, 435));
    // Equal minimum and maximum sizes fix the window at 675 by 435.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMinimizeButtonHint);

    struct Caption {
        const char* name;
        QString text;
        bool enabled;
    } buttons[] = {
        {"Button1", "Encode", false}, {"Button2", "Search", true}, {"Button3", "All", true},
        {"Button4", "None", true}, {"Button5", "Connect", true}, {"Button6", "Download", false},
        {"Button7", "Search", false}, {"Button8", "Patch Art", true}, {"Button9", "None", true},
        {"Button10", "All", true}, {"Button11", "Patch Texture", true}, {"Button12", "Patch Gump", true},
        {"Button13", "&Black", true}, {"Button14", "&White", true}, {"Button15", "Debug  white", true},
        {"Button16", "Save", true}, {"Button17", "Search", true}, {"Button18", "By Hex Name", true},
        {"Button19", "All", true}, {"Button20", "None", true}, {"Button21", "By HexID", true},
        {"Button22", "Clear", true}, {"Button23", "By Dec Name", true}, {"Button24", "By DecID", true},
        {"Button25", "Hole Seek", true}, {"Button26", "Hole Seek", true}, {"Button27", "Hole Seek", true},
        {"Button28", "Hole Seek", true}, {"Button29", "Edit ART.TXT", true}, {"Button30", "Edit TEXTURE.TXT", true},
        {"Button31", "Edit GUMP.TXT", true}, {"Button32", "Add images to corvane library", true},
        {"Button33", "Open Library", true}, {"Button34", "Stretch", true},
    };
    // ASSERT_NE stops at the first missing button so the lines after it never use a null pointer.
    for (const Caption& b : buttons) {
        auto* button = Find<QPushButton>(b.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), b.text) << b.name;
        EXPECT_EQ(button->isEnabled(), b.enabled) << b.name;
    }

    const std::pair<const char*, QString> labels[] = {
        {"Label1", "Transparent Color"}, {"Label2", "Connection Status"}, {"Label3", "Use Copy & Paste  !"},
        {"Label4", "DecID"}, {"Label5", "Status :"}, {"Label6", "Res : "},
    };
    for (const auto& [name, text] : labels)
        EXPECT_EQ(Find<QLabel>(name)->text(), text) << name;

    const std::pair<const char*, QString> groups[] = {
        {"GroupBox1", "UserID"}, {"GroupBox2", "Password"}, {"GroupBox3", "Files"}, {"GroupBox4", "Image"},
        {"GroupBox5", "Status"}, {"GroupBox6", "Finished Files"}, {"GroupBox7", "Config Builder"}, {"GroupBox8", "Holes"},
    };
    for (const auto& [name, title] : groups)
        EXPECT_EQ(Find<QGroupBox>(name)->title(), title) << name;

    const std::tuple<const char*, QString, bool> radios[] = {
        {"RadioButton1", "Item", true}, {"RadioButton2", "Tiles", false}, {"RadioButton3", "Texture", false},
        {"RadioButton4", "Gump", false}, {"RadioButton5", "Hex Value", true}, {"RadioButton6", "Dec Value", false},
        {"RadioButton7", "SphereItem", false}, {"RadioButton8", "WP Item", false},
    };
    for (const auto& [name, text, checked] : radios) {
        EXPECT_EQ(Find<QRadioButton>(name)->text(), text) << name;
        EXPECT_EQ(Find<QRadioButton>(name)->isChecked(), checked) << name;
    }

    QStringList tabs;
    for (int i = 0; i < form.TabbedNotebook1->count(); ++i)
        tabs << form.TabbedNotebook1->tabText(i);
    EXPECT_EQ(tabs, QStringList({"Upload", "Download", "Config", "Builder", "Patch"}));
    EXPECT_EQ(form.Notebook1->count(), 3);

    for (const char* name : {"ListBox1", "ListBox2", "ListBox4"})
        EXPECT_EQ(Find<QListWidget>(name)->selectionMode(), QAbstractItemView::ExtendedSelection) << name;
    EXPECT_FALSE(form.ListBox3->isSortingEnabled());
    EXPECT_EQ(form.Edit3->text(), "16384");
    EXPECT_TRUE(form.Memo1->isReadOnly());
    EXPECT_FALSE(form.Memo2->isReadOnly());
    EXPECT_EQ(form.TrackBar1->minimum(), 0);
    EXPECT_EQ(form.TrackBar1->maximum(), 195075);
    EXPECT_EQ(form.TrackBar1->value(), 195075);
    EXPECT_EQ(form.Shape1->BrushColour(), 0x000000u);
    EXPECT_EQ(form.Shape2->BrushColour(), 0x0000FFu);
    EXPECT_TRUE(form.Image1->AutoSize());
    EXPECT_FALSE(form.Image1->Stretch());
    EXPECT_EQ(form.CGauge1->PercentDone(), 0);
}

// Sizes are checked only after activation, and each tab is then shown so that widgets on hidden
// pages are tested while visible.
TEST_F(MainWindowTest, ControlsKeepTheirSizesAndStayInsideTheirParents)
{
    TForm1& form = Activated();
    const std::pair<const char*, QSize> sizes[] = {
        {"TabbedNotebook1", {249, 409}}, {"Notebook1", {425, 409}}, {"CGauge1", {673, 17}},
        {"ListBox1", {225, 321}}, {"ListBox2", {225, 321}}, {"ListBox4", {217, 273}},
        {"GroupBox8", {225, 297}}, {"Memo3", {209, 217}}, {"GroupBox4", {412, 313}},
        {"Image1", {313, 241}}, {"GroupBox5", {409, 89}}, {"Memo1", {393, 65}},
        {"ListBox3", {409, 361}}, {"Memo2", {409, 369}},
    };
    for (const auto& [name, size] : sizes)
        EXPECT_EQ(Find<QWidget>(name)->size(), size) << name;
    EXPECT_EQ(form.TrackBar1->width(), 393);
    for (const char* name : {"GroupBox1", "GroupBox2", "Button32", "Button33"})
        EXPECT_EQ(Find<QWidget>(name)->width(), 225) << name;

    // Every tab and page shown in turn: nothing of it may be cut off.
    for (int tab = 0; tab < form.TabbedNotebook1->count(); ++tab) {
        ClickTab(tab);
        EXPECT_EQ(form.TabbedNotebook1->currentIndex(), tab);
        for (QWidget* widget : form.findChildren<QWidget*>()) {
            const QString name = widget->objectName();
            // Unnamed widgets and Qt's own "qt_" children belong to the widgets themselves, so
            // only the window's named controls are held to their parents' bounds.
            if (name.isEmpty() || !widget->isVisible() || !widget->parentWidget()
                || name.startsWith("qt_"))
                continue;
            const QRect inside = widget->parentWidget()->rect();
            EXPECT_TRUE(inside.contains(widget->geometry())) << name.toStdString() << " on tab " << tab;
        }
    }
    // The five tab captions fit the notebook's width.
    QTabBar* bar = form.TabbedNotebook1->tabBar();
    // Checking only the last tab's right edge is enough: the tabs lie left to right, so if the
    // last one fits, all five do.
    EXPECT_LE(bar->tabRect(bar->count() - 1).right(), form.TabbedNotebook1->width());
}

TEST_F(MainWindowTest, ControlsInAGroupLieBelowItsTitleAndFrameLine)
{
    TForm1& form = Activated();
    for (QGroupBox* group : form.findChildren<QGroupBox*>()) {
        // The style's room for a group's contents starts below its title and frame line.
        const int top = group->contentsRect().top();
        for (QWidget* control : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (control->objectName().isEmpty() || control->objectName().startsWith("qt_"))
                continue;
            EXPECT_GE(control->y(), top) << control->objectName().toStdString() << " in "
                                         << group->objectName().toStdString();
        }
    }
}

// With no settings file, loading must neither write one nor raise a box, and the empty user ID
// selects the Config tab.
TEST_F(MainWindowTest, FirstStartWithoutSettingsFileOpensConfigAndImageAndCreatesNoFile)
{
    TForm1& form = Activated();
    EXPECT_EQ(form.TabbedNotebook1->currentIndex(), TForm1::kConfigTab);
    EXPECT_EQ(form.Notebook1->currentIndex(), TForm1::kImagePage);
    EXPECT_EQ(form.Edit1->text(), "");
    EXPECT_EQ(form.Edit2->text(), "");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "tilewright.ini"));
    EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(MainWindowTest, StoredUserIdOpensUploadAndIsWrittenBackUnchanged)
{
    // CRLF endings and a section before Access make the exact comparison show that loading leaves
    // the file byte for byte as it was.
    const std::string file = "[Service]\r\nHost=example.org\r\n[Access]\r\nUserID=alice\r\n";
    dir.Write("tilewright.ini", file);
    TForm1& form = Activated();
    EXPECT_EQ(form.Edit1->text(), "alice");
    EXPECT_EQ(form.TabbedNotebook1->currentIndex(), TForm1::kUploadTab);
    EXPECT_EQ(form.Notebook1->currentIndex(), TForm1::kImagePage);
    EXPECT_EQ(SettingsText(dir), file);
}

TEST_F(MainWindowTest, EveryKeystrokeInUserIdWritesTheFileAndOtherLinesSurvive)
{
    // The comment line and the other section come before Access. Each expected text shows they
    // stay in place and the Access section is appended at the end with LF endings.
    dir.Write("tilewright.ini", "; notes\n[Other]\nKey=1\n");
    TForm1& form = Activated();
    form.Edit1->setFocus();
    const std::pair<char, std::string> steps[] = {{'b', "b"}, {'o', "bo"}, {'b', "bob"}};
    for (const auto& [key, typed] : steps) {
        QTest::keyClick(form.Edit1, key);
        EXPECT_EQ(SettingsText(dir), "; notes\n[Other]\nKey=1\n[Access]\nUserID=" + typed + "\n");
    }

    // Clearing the edit still writes the key with an empty value instead of removing it.
    form.Edit1->selectAll();
    QTest::keyClick(form.Edit1, Qt::Key_Backspace);
    EXPECT_EQ(SettingsText(dir), "; notes\n[Other]\nKey=1\n[Access]\nUserID=\n");
    EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(MainWindowTest, UnwritableSettingsFileShowsTheErrorAndTheEditKeepsItsText)
{
    TForm1& form = Activated();
    // The folder is made after activation, so only the keystrokes try to write. Two letters give
    // two boxes, one per write attempt.
    dir.Mkdir("tilewright.ini"); // a folder in the file's place
    QTest::keyClicks(form.Edit1, "zo");
    EXPECT_EQ(form.Edit1->text(), "zo");
    ASSERT_EQ(messages.boxes.size(), 2u);
    for (const auto& box : messages.boxes) {
        EXPECT_EQ(box.caption, "Tilewright");
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.text, "Unable to write to ./tilewright.ini.");
    }
}

// An error in an edit's change handler ends that handler only: activation
// and the library account go on after the error box.
TEST_F(MainWindowTest, ASettingsFileThatCannotBeWrittenStopsNeitherActivationNorTheLibraryAccount)
{
    const std::string file = "[Access]\nUserID=bob\n[Service]\nLibraryUser=shelf\n";
    const auto path = dir.Write("tilewright.ini", file);
    // Read-only for everybody: refused even for root, who may write anything else.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    TForm1& form = Activated();
    EXPECT_EQ(form.Edit1->text(), "bob");
    EXPECT_EQ(form.TabbedNotebook1->currentIndex(), TForm1::kUploadTab);
    EXPECT_EQ(messages.Texts(), std::vector<QString>{"Unable to write to ./tilewright.ini."});

    // The library account puts "shelf" into Edit1. That change handler's failed write gives the
    // second error box, and the Warning box after it shows the account step went on. The file
    // keeps its original text.
    Find<QPushButton>("Button32")->click();
    EXPECT_EQ(form.Edit1->text(), "shelf");
    ASSERT_EQ(messages.boxes.size(), 3u);
    EXPECT_EQ(messages.boxes[1].text, "Unable to write to ./tilewright.ini.");
    EXPECT_EQ(messages.boxes[2].caption, "Warning");
    EXPECT_EQ(SettingsText(dir), file);
}

// A settings file that is there but cannot be read is named in one box at
// start; the window then writes nothing into it (not at a keystroke, not the
// library account) and opens no session, until the file reads again.
TEST_F(MainWindowTest, ASettingsFileThatCannotBeReadIsNamedOnceAndNeverWritten)
{
    const fs::path file = dir.Path() / "tilewright.ini";
    struct Case {
        const char* what;
        std::function<void()> make;
        QString reason;
    };
    // 2u << 20 is 2 MiB of filler, twice the 1 MiB limit the message names.
    const std::string big = "[Access]\nUserID=bob\n;" + std::string(2u << 20, 'x') + "\n";
    const Case cases[] = {
        {"over 1 MiB", [&] { dir.Write("tilewright.ini", big); }, "it is larger than 1 MiB"},
        {"a link to nothing", [&] { fs::create_symlink("gone.ini", file); },
         "it is a symbolic link to gone.ini, which does not exist"},
        {"a folder", [&] { fs::create_directory(file); }, "it is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        // symlink_status does not follow links, so the later comparison shows the link or folder
        // itself was neither replaced nor removed.
        const auto before = fs::symlink_status(file).type();
        messages.boxes.clear();
        TForm1& form = Activated();
        EXPECT_EQ(form.Edit1->text(), "");
        EXPECT_EQ(messages.Texts(),
                  std::vector<QString>{"The settings file ./tilewright.ini cannot be read: " + c.reason + "."});
        messages.boxes.clear();
        QTest::keyClicks(form.Edit1, "z");
        // A keystroke and the library account each try to write, yet only one box is expected, so
        // the window names the unreadable file once and then writes nothing.
        Find<QPushButton>("Button32")->click(); // the library account: the user ID goes in
        EXPECT_EQ(messages.Texts(),
                  std::vector<QString>{"The settings file ./tilewright.ini cannot be read: " + c.reason + "."});
        messages.boxes.clear();
        // Connect is refused with the same message and no session, because the settings cannot be
        // trusted to be current.
        Find<QPushButton>("Button5")->click(); // Connect
        EXPECT_EQ(messages.Texts(),
                  std::vector<QString>{"The settings file ./tilewright.ini cannot be read: " + c.reason + "."});
        EXPECT_FALSE(form.NMFTP1->Connected());
        EXPECT_EQ(fs::symlink_status(file).type(), before);
        // Writing through the dangling link would create gone.ini. Its absence shows nothing was
        // written there.
        EXPECT_FALSE(fs::exists(dir.Path() / "gone.ini"));
        // c refers into cases, so comparing the pointers picks out the first case.
        if (c.what == cases[0].what) {
            // EXPECT_TRUE on the comparison keeps a failure from printing two 2 MiB strings.
            EXPECT_TRUE(SettingsText(dir) == big);
        }
        // remove_all deletes the file, the link (not its target) or the folder, so the next case
        // starts with no settings file.
        fs::remove_all(file);
    }

    // Once the file reads, keystrokes are written again.
    dir.Write("tilewright.ini", "[Access]\nUserID=ann\n");
    // The window is activated again, so the file is read afresh and the earlier refusal no longer
    // applies.
    messages.boxes.clear();
    TForm1& form = Activated();
    QTest::keyClicks(form.Edit1, "e");
    EXPECT_TRUE(messages.boxes.empty());
    EXPECT_EQ(SettingsText(dir), "[Access]\nUserID=anne\n");
}

// A settings file that leads to a client file is refused when it is read:
// one box says so, and typing a UserID writes nothing anywhere.
TEST_F(MainWindowTest, ASettingsFileLeadingIntoMulfilesIsToldOnceAndNeverWritten)
{
    // The client file holds valid settings text, so an empty Edit1 shows the refusal comes from
    // where the link leads, not from the content.
    dir.Write("mulfiles/texidx.mul", "[Access]\nUserID=client\n");
    std::filesystem::create_symlink("mulfiles/texidx.mul", dir.Path() / "tilewright.ini");
    TForm1& form = Activated();
    EXPECT_EQ(form.Edit1->text(), "");
    EXPECT_EQ(messages.Texts(), std::vector<QString>{"The settings file ./tilewright.ini is not read: ./tilewright.ini "
                                                     "is ./mulfiles/texidx.mul or leads to it; the client's files in "
                                                     "mulfiles are only read."});
    messages.boxes.clear();
    QTest::keyClicks(form.Edit1, "ab");
    EXPECT_TRUE(messages.boxes.empty());
    // Typing wrote neither through the link into the client file nor over the link itself.
    EXPECT_EQ(dir.Read("mulfiles/texidx.mul"), "[Access]\nUserID=client\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path() / "tilewright.ini"));
}

// The Service dialog from the Config tab: a bad value is refused with a
// message that names its field (the label beside it) and the dialog stays as
// typed; good ones land in section Service with the other lines kept.
TEST_F(MainWindowTest, ServiceDialogWritesSectionServiceAndRefusesBadValues)
{
    dir.Write("tilewright.ini", "[Access]\nUserID=alice\n[Service]\nWebSite=https://w.example\n");
    TForm1& form = Activated();
    ClickTab(TForm1::kConfigTab);
    EXPECT_EQ(form.ServiceButton->text(), "Service...");
    EXPECT_TRUE(form.ServiceButton->isVisible());
    QTest::mouseClick(form.ServiceButton, Qt::LeftButton);
    QPointer<tw::TServiceDialog> dialog = form.findChild<tw::TServiceDialog*>("ServiceDialog");
    ASSERT_FALSE(dialog.isNull());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // The Service section holds only WebSite, so every field shows its default.
    EXPECT_EQ(dialog->HostEdit->text(), "ftp.tilewright.org");
    EXPECT_EQ(dialog->PortEdit->text(), "21");
    EXPECT_FALSE(dialog->PassiveBox->isChecked());
    EXPECT_EQ(dialog->TlsBox->currentText(), "auto");
    EXPECT_EQ(dialog->TimeOutEdit->text(), "60");

    dialog->HostEdit->setText("127.0.0.1");
    dialog->PortEdit->setText("70000");
    dialog->TimeOutEdit->setText("100000");
    // Both the port and the time-out are out of range, yet each Ok gives one message. The first
    // names Port; after the port is fixed, the second names TimeOut. A third message would show up
    // as an extra entry.
    QTest::mouseClick(dialog->Buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    dialog->PortEdit->setText("2121");
    QTest::mouseClick(dialog->Buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(messages.Texts(),
              (std::vector<QString>{"The field Port must be a number from 1 to 65535.",
                                    "The field TimeOut (s) must be 0 (no time-out) or a number of seconds from 1 to "
                                    "86400."}));
    // The label the message names is the one beside the field.
    const auto* layout = dialog->findChild<QFormLayout*>();
    ASSERT_NE(layout, nullptr);
    const auto* label = qobject_cast<QLabel*>(layout->labelForField(dialog->TimeOutEdit));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "TimeOut (s)");
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    // A refused Ok leaves the dialog open with the typed text and the file untouched.
    EXPECT_EQ(dialog->TimeOutEdit->text(), "100000");
    EXPECT_EQ(SettingsText(dir), "[Access]\nUserID=alice\n[Service]\nWebSite=https://w.example\n");
    messages.boxes.clear();

    dialog->PortEdit->setText("2121");
    dialog->PassiveBox->setChecked(true);
    dialog->TlsBox->setCurrentText("off");
    dialog->TimeOutEdit->setText("5");
    QTest::mouseClick(dialog->Buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    // The QPointer turns null once the accepted dialog is destroyed, so the wait shows that Ok
    // with good values also deletes it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 2000));
    EXPECT_TRUE(messages.boxes.empty());
    // The new keys follow WebSite in the order Host, Port, Passive, TLS, TimeOut, and the checked
    // box is stored as 1.
    EXPECT_EQ(SettingsText(dir), "[Access]\nUserID=alice\n[Service]\nWebSite=https://w.example\nHost=127.0.0.1\n"
                                 "Port=2121\nPassive=1\nTLS=off\nTimeOut=5\n");

    // The next opening shows what the file now holds.
    QTest::mouseClick(form.ServiceButton, Qt::LeftButton);
    dialog = form.findChild<tw::TServiceDialog*>("ServiceDialog");
    ASSERT_FALSE(dialog.isNull());
    EXPECT_EQ(dialog->PortEdit->text(), "2121");
    EXPECT_TRUE(dialog->PassiveBox->isChecked());
    EXPECT_EQ(dialog->TlsBox->currentText(), "off");
    // Rejecting closes the second dialog without a write.
    dialog->reject();
}

TEST_F(MainWindowTest, EachTabBringsItsPageForward)
{
    TForm1& form = Activated();
    // From the Config tab, each step changes the page where the tab has its own.
    const std::pair<int, int> steps[] = {
        {TForm1::kPatchTab, TForm1::kPatchPage},   {TForm1::kUploadTab, TForm1::kImagePage},
        {TForm1::kBuilderTab, TForm1::kBuildPage}, {TForm1::kDownloadTab, TForm1::kImagePage},
        {TForm1::kPatchTab, TForm1::kPatchPage},   {TForm1::kConfigTab, TForm1::kImagePage},
        {TForm1::kBuilderTab, TForm1::kBuildPage}, {TForm1::kPatchTab, TForm1::kPatchPage},
    };
    for (const auto& [tab, page] : steps) {
        ClickTab(tab);
        EXPECT_EQ(form.TabbedNotebook1->currentIndex(), tab);
        EXPECT_EQ(form.Notebook1->currentIndex(), page) << "tab " << tab;
    }
    // The arrow keys choose tabs as well.
    QTest::keyClick(form.TabbedNotebook1->tabBar(), Qt::Key_Left);
    EXPECT_EQ(form.TabbedNotebook1->currentIndex(), TForm1::kBuilderTab);
    EXPECT_EQ(form.Notebook1->currentIndex(), TForm1::kBuildPage);
}

TEST_F(MainWindowTest, PasswordIsMaskedWithAToggleAndKeptInTheStoreOnly)
{
    dir.Write("tilewright.ini", "[Access]\nUserID=alice\n");
    TForm1& form = Activated();
    EXPECT_EQ(form.Edit2->echoMode(), QLineEdit::Password);
    // The click falls 5 pixels in from the toggle's left edge, vertically centred, so it lands on
    // the control itself.
    QTest::mouseClick(form.Edit2Show, Qt::LeftButton, {}, QPoint(5, form.Edit2Show->height() / 2));
    EXPECT_EQ(form.Edit2->echoMode(), QLineEdit::Normal);
    QTest::mouseClick(form.Edit2Show, Qt::LeftButton, {}, QPoint(5, form.Edit2Show->height() / 2));
    EXPECT_EQ(form.Edit2->echoMode(), QLineEdit::Password);

    // Typing asks nothing of the store: it may raise a dialog of its own, and
    // a mistyped password must not replace a good one (a log-in stores it).
    QTest::keyClicks(form.Edit2, "pw");
    // Neither the store nor the settings file gets the typed password, and Memo1 stays empty.
    EXPECT_EQ(store->writes, 0);
    EXPECT_TRUE(store->values.empty());
    EXPECT_EQ(SettingsText(dir), "[Access]\nUserID=alice\n");
    EXPECT_TRUE(MemoLines().isEmpty());
}

TEST_F(MainWindowTest, StoredPasswordIsShownAndOneFromTheFileMovesIntoTheStore)
{
    dir.Write("tilewright.ini", "[Access]\nUserID=alice\nPassword=old\n");
    TForm1& form = Activated();
    EXPECT_EQ(form.Edit2->text(), "old");
    // The Password line leaves the file and its value becomes the only store entry.
    EXPECT_EQ(SettingsText(dir), "[Access]\nUserID=alice\n");
    ASSERT_EQ(store->values.size(), 1u);
    EXPECT_EQ(store->values.begin()->second, "old");
}

TEST_F(MainWindowTest, WithoutAStoreThePasswordLastsThisRunAndMemo1SaysSoOnce)
{
    // With the store unavailable, three keystrokes give the notice once, and the password is still
    // not written to a settings file.
    store->answers = false;
    TForm1& form = Activated();
    QTest::keyClicks(form.Edit2, "abc");
    EXPECT_EQ(form.Edit2->text(), "abc");
    EXPECT_EQ(MemoLines(), QStringList{QString::fromUtf8(tw::PasswordKeeper::kNoStoreNotice)});
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "tilewright.ini"));
}

TEST_F(MainWindowTest, StartUpNamesTheMissingClientFiles)
{
    // Once, on a mulfiles without any client file; a folder with one is quiet.
    TForm1& form = Activated();
    // Activating a second time must not repeat the note, so exactly one line is expected.
    form.ActivateFromAbout();
    const QStringList lines = form.Memo1->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("No client files in ./mulfiles: copy the client's artidx.mul, art.mul,"));
    EXPECT_TRUE(lines[0].endsWith("tilewright-cli demo FOLDER"));

    twtest::TempDir client;
    // The folder and file names differ in case from the ones the note lists, and one such file is
    // enough to keep the note away.
    client.Write("MulFiles/GumpIdx.mul", "");
    EXPECT_EQ(tw::MissingClientFilesNote(client.Path()), std::nullopt);
}

TEST_F(MainWindowTest, LinksGoToTheDesktop)
{
    dir.Write("tilewright.ini", "[Service]\nWebSite=http://pictures.example.net/\n");
    dir.Write("PATCH/Art.txt", "x04000 a.item\n");
    TForm1& form = Activated();

    // Button33 opens the library page on the WebSite from the settings file, then the three edit
    // buttons open the lists in Art, Texture, Gump order.
    QTest::mouseClick(form.Button33, Qt::LeftButton);
    ClickTab(TForm1::kPatchTab);
    for (QPushButton* button : {form.Button29, form.Button30, form.Button31})
        QTest::mouseClick(button, Qt::LeftButton);

    ASSERT_EQ(shell.opened.size(), 4u);
    EXPECT_EQ(shell.opened[0].toString(), "http://pictures.example.net/_image_library/index.html");
    // equivalent matches the existing Art.txt however its path is spelled. The new lists are
    // compared as strings, showing they are made in the existing PATCH folder under lower-case
    // names.
    EXPECT_TRUE(std::filesystem::equivalent(shell.opened[1].toLocalFile().toStdString(), dir.Path() / "PATCH/Art.txt"));
    EXPECT_EQ(shell.opened[2].toLocalFile().toStdString(), (dir.Path() / "PATCH" / "texture.txt").string());
    EXPECT_EQ(shell.opened[3].toLocalFile().toStdString(), (dir.Path() / "PATCH" / "gump.txt").string());
    // Missing lists are created empty, so the editor opens the file Patch reads;
    // an existing one is left as it was.
    EXPECT_EQ(dir.Read("PATCH/texture.txt"), "");
    EXPECT_EQ(dir.Read("PATCH/gump.txt"), "");
    EXPECT_EQ(dir.Read("PATCH/Art.txt"), "x04000 a.item\n");
    EXPECT_TRUE(MemoLines().isEmpty());
    EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(MainWindowTest, WhereTheDesktopCannotOpenTheErrorBoxSaysSo)
{
    // With the desktop refusing, the library link falls back to the default site because no
    // WebSite is set. The gump list path is lower case because no PATCH folder exists.
    shell.answer = false;
    TForm1& form = Activated();
    QTest::mouseClick(form.Button33, Qt::LeftButton);
    ClickTab(TForm1::kPatchTab);
    QTest::mouseClick(form.Button31, Qt::LeftButton);
    ASSERT_EQ(messages.boxes.size(), 2u);
    EXPECT_EQ(messages.boxes[0].text, "Cannot open https://www.tilewright.org/_image_library/index.html.");
    EXPECT_EQ(messages.boxes[1].text, "Cannot open ./patch/gump.txt.");
    EXPECT_EQ(messages.boxes[1].icon, QMessageBox::Critical);
    EXPECT_TRUE(MemoLines().isEmpty());
}

TEST_F(MainWindowTest, EditButtonsCreateAMissingListAndItsFolder)
{
    TForm1& form = Activated();
    ClickTab(TForm1::kPatchTab);
    QTest::mouseClick(form.Button29, Qt::LeftButton);
    EXPECT_TRUE(messages.boxes.empty());
    EXPECT_EQ(dir.Read("patch/art.txt"), "");
    ASSERT_EQ(shell.opened.size(), 1u);
    EXPECT_EQ(shell.opened[0].toLocalFile().toStdString(), (dir.Path() / "patch" / "art.txt").string());

    // Where the folder cannot be made, the box says so and nothing is opened.
    twtest::TempDir other;
    // A file named patch blocks the folder. The second window uses this directory with the same
    // store, and its message names the folder and the absolute, normalised base path.
    other.Write("patch", "a file where the folder should be");
    TForm1 second(other.Path(), store);
    second.ActivateFromAbout();
    QTest::mouseClick(second.Button30, Qt::LeftButton);
    ASSERT_EQ(messages.boxes.size(), 1u);
    EXPECT_EQ(messages.boxes[0].text.toStdString(), "Cannot create file ./patch/texture.txt.\nThe folder patch does not exist in "
                                                        + std::filesystem::absolute(other.Path()).lexically_normal().string() + ".");
    // The count stays at the one open from the first window, so nothing is opened after the
    // failure.
    EXPECT_EQ(shell.opened.size(), 1u);
}

TEST_F(MainWindowTest, ButtonsThatShareACaptionSayWhatTheyDoInATip)
{
    TForm1& form = Activated();
    QSet<QString> tips;
    for (QPushButton* button : {form.Button25, form.Button26, form.Button27, form.Button28}) {
        EXPECT_EQ(button->text(), "Hole Seek");
        tips.insert(button->toolTip());
    }
    // Four distinct tips tell apart the buttons that share the "Hole Seek" caption.
    EXPECT_EQ(tips.size(), 4);
    EXPECT_TRUE(form.Button25->toolTip().contains("land tile"));
    EXPECT_TRUE(form.Button26->toolTip().contains("item"));
    for (QPushButton* button : {form.Button2, form.Button7, form.Button17})
        EXPECT_FALSE(button->toolTip().isEmpty()) << button->objectName().toStdString();
}

TEST_F(MainWindowTest, ClosingTheMainWindowEndsTheEventLoop)
{
    TForm1& form = Activated();
    // The close runs only once exec has started the loop.
    QTimer::singleShot(0, &form, [&form] { form.close(); });
    // A loop that would otherwise never end: only the close may stop it.
    QObject guard;
    // The guard timer ends a hung loop with 1 after ten seconds. The local guard object deletes
    // the timer when the test ends, so it cannot fire later. A return value of 0 shows the close
    // ended the loop.
    QTimer::singleShot(10000, &guard, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QApplication::exec(), 0);
}

} // namespace
