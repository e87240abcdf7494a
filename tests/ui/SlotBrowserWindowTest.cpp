// The slot browser through the main window: opened by F3 and by a
// double-click on a patch line, a free-slot line or an encoded file; driven by
// its controls' objectNames.
#include "UiTestSupport.h"

#include "browser/ClientPair.h"
#include "put/PutPictures.h"
#include "ui/SlotGrid.h"
#include "ui/TCGauge.h"
#include "ui/TSlotBrowser.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QMimeData>
#include <QTextBlock>
#include <QUrl>

// Failure messages name the texts the window shows.
inline std::ostream& operator<<(std::ostream& out, const QString& text) { return out << text.toStdString(); }

namespace tw {
namespace {

// Both colours are written in the 0x00BBGGRR layout that ItemBlob takes, so the thumbnails and
// exports later read back as qRgb(255, 0, 0) for kRed and qRgb(0, 0, 255) for kBlue.
constexpr std::uint32_t kRed = 0x0000FF;  // colour values 0x00BBGGRR
constexpr std::uint32_t kBlue = 0xFF0000;

// Each test gets a fresh folder from SetUp, holding a mulfiles art pair, one encoded sword and an
// empty newmulfiles. The window is reached through Activated() or Form(). Each browser control is
// looked up by its objectName on every use, so a helper sees the widget the current browser window
// holds.
class SlotBrowserWindow : public twtest::MainWindowTest {
protected:
    // mulfiles: a red 10 x 10 item at x04000, a blob claiming 65,535 x 65,535
    // pixels at x04001, x04023 free; ENCODED: a blue 12 x 8 sword.
    void SetUp() override
    {
        // Starts as a valid 2 x 2 blob; overwriting bytes 4 to 7 with 0xFF makes slot x04001 the
        // record that the tests below expect to fail decoding as "not a valid item picture".
        std::string huge = twtest::ItemBlob(2, 2, kRed);
        huge[4] = huge[5] = huge[6] = huge[7] = '\xFF';
        // Only two art slots are used in mulfiles, so every other art slot, x04023 among them,
        // counts as free.
        twtest::WritePair(dir, "mulfiles", DataKind::Art, {{0x4000, twtest::ItemBlob(10, 10, kRed)}, {0x4001, huge}});
        // Scrambled so it reaches the program as an encoded file. Later tests decode it and expect
        // 12 x 8 pixels.
        dir.Write("ENCODED/sword.item", twtest::Scramble(twtest::ItemBlob(12, 8, kBlue)));
        // newmulfiles exists but holds no pair, so before any patch run its side reports "no art
        // pair yet".
        dir.Mkdir("newmulfiles");
    }

    // Null until the browser has been opened once. Tests compare against nullptr to see whether an
    // action opened it.
    TSlotBrowser* Browser() { return Form().SlotBrowser(); }
    template <class Widget>
    Widget* InBrowser(const char* name)
    {
        // Searches the browser's children by objectName. EXPECT_NE records a failure naming the
        // missing widget but still returns the pointer, so the caller gets null in that case.
        auto* widget = Browser()->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString Text(const char* label) { return InBrowser<QLabel>(label)->text(); }
    void ClickInBrowser(const char* name) { QTest::mouseClick(InBrowser<QPushButton>(name), Qt::LeftButton); }
    // Enters the text as typed and presses the Go button. Every Go-to test passes through this
    // path, including its parsing of spaces, short hex and non-ids.
    void GoTo(const QString& id)
    {
        auto* edit = InBrowser<QLineEdit>("GoToEdit");
        edit->setText(id);
        ClickInBrowser("GoToButton");
    }
    // Reads the grid model directly, one row per slot index, so a cell can be checked without
    // being scrolled into view or painted.
    QVariant Cell(int slot, int role)
    {
        auto* grid = InBrowser<QListView>("SlotGrid");
        return grid->model()->data(grid->model()->index(slot, 0), role);
    }

    // Scrolled first so the item's rect lies inside the viewport. The single click selects the row
    // before the double-click, as a user's would.
    void DoubleClickItem(QListWidget* list, int row)
    {
        QListWidgetItem* item = list->item(row);
        list->scrollToItem(item);
        const QPoint at = list->visualItemRect(item).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    }

    // Finds the first block containing the text, so the line given must be unique enough to hit
    // the intended line in the memo.
    void DoubleClickMemoLine(QPlainTextEdit* memo, const QString& line)
    {
        const QTextBlock block = memo->document()->find(line).block();
        // ASSERT_TRUE here ends only this helper, not the calling test.
        ASSERT_TRUE(block.isValid()) << line.toStdString();
        QTextCursor cursor(block);
        memo->setTextCursor(cursor);
        memo->ensureCursorVisible();
        // The double-click lands at the caret's rect inside the chosen block, which is what tells
        // the memo which line was meant.
        QTest::mouseDClick(memo->viewport(), Qt::LeftButton, {}, memo->cursorRect(cursor).center());
    }

    // Writes the art patch list and runs the art patch through Button8. The patch must finish
    // without any message box, so the following assertions start from a successful run.
    void PatchArt(const std::string& list)
    {
        dir.Write("patch/art.txt", list);
        QTest::mouseClick(Find<QPushButton>("Button8"), Qt::LeftButton);
        ASSERT_EQ(messages.Texts(), std::vector<QString>{});
    }
};

// Without any run, F3 opens on art and mulfiles. After the gump run through Button12, F3 follows
// that run's kind.
TEST_F(SlotBrowserWindow, F3OpensItOnTheKindOfTheLastPatchRun)
{
    tw::TForm1& form = Activated();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_F3);
    ASSERT_NE(Browser(), nullptr);
    EXPECT_TRUE(Browser()->isVisible());
    EXPECT_EQ(Browser()->windowTitle(), "Slot browser");
    EXPECT_EQ(InBrowser<QComboBox>("KindBox")->currentText(), "art");
    EXPECT_EQ(InBrowser<QComboBox>("SourceBox")->currentText(), "mulfiles");
    // Two used slots out of 65536: 65536 - 2 = 65534 free, the oversized broken blob counting as
    // used.
    EXPECT_EQ(Text("StatusLine"), "art in mulfiles: 2 used, 65534 free slots");

    // A gump pair and an empty gump list are needed so that the gump patch run succeeds and
    // becomes the last run.
    twtest::WritePair(dir, "mulfiles", DataKind::Gump, {{3, twtest::ItemBlob(2, 2, kRed)}});
    dir.Write("patch/gump.txt", "");
    QTest::mouseClick(Find<QPushButton>("Button12"), Qt::LeftButton);
    // Closed and the main window reactivated, because F3 is delivered to the active form.
    Browser()->close();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_F3);
    EXPECT_TRUE(Browser()->isVisible());
    EXPECT_EQ(InBrowser<QComboBox>("KindBox")->currentText(), "gump");
    // The gump grid has 65536 rows, the same count as the art grid, whatever the single gump slot
    // holds.
    EXPECT_EQ(InBrowser<QListView>("SlotGrid")->model()->rowCount(), 65536);
}

// The slot box shows the source chosen in SourceBox. The other box shows the second folder and
// compares it with the first. The finished box shows the encoded file the patch line names.
TEST_F(SlotBrowserWindow, PatchLineShowsTheSlotBeforeAndAfterWithItsFinishedFile)
{
    Activated();
    // A comment line plus one patch line gives the two list rows checked next.
    PatchArt("// swords\r\nx04023 sword.item\r\n");
    auto* list = Find<QListWidget>("ListBox3");
    ASSERT_EQ(list->count(), 2);
    DoubleClickItem(list, 0); // a comment names no slot
    EXPECT_EQ(Browser(), nullptr);

    DoubleClickItem(list, 1);
    ASSERT_NE(Browser(), nullptr);
    EXPECT_EQ(Browser()->SelectedSlot(), 0x4023);
    // Before: free in mulfiles. After: the sword in newmulfiles.
    EXPECT_EQ(InBrowser<QGroupBox>("SlotBox")->title(), "mulfiles");
    // 0x4023 = 16384 + 35 = 16419, the decimal shown beside the hex id.
    EXPECT_EQ(Text("SlotInfo"), "x04023 = 16419: free");
    EXPECT_EQ(InBrowser<QGroupBox>("OtherBox")->title(), "newmulfiles");
    EXPECT_TRUE(Text("OtherInfo").contains("12 x 8 pixels")) << Text("OtherInfo");
    EXPECT_TRUE(Text("OtherInfo").endsWith("differs from mulfiles")) << Text("OtherInfo");
    EXPECT_TRUE(InBrowser<QGroupBox>("FinishedBox")->isVisible());
    EXPECT_TRUE(Text("FinishedInfo").startsWith("12 x 8 pixels")) << Text("FinishedInfo");

    // The other way round, and the slot that did not change.
    InBrowser<QComboBox>("SourceBox")->setCurrentIndex(1);
    // Index 1 of SourceBox is newmulfiles, so the two boxes change sides: the sword moves to
    // SlotInfo and the free state to OtherInfo.
    EXPECT_TRUE(Text("SlotInfo").contains("12 x 8 pixels"));
    EXPECT_TRUE(Text("OtherInfo").contains("free"));
    GoTo("x04000");
    // x04000 is untouched by the patch run, so both folders hold the same bytes there.
    EXPECT_TRUE(Text("OtherInfo").endsWith("same as in newmulfiles")) << Text("OtherInfo");

    // The next differing slot after the start is the patched one.
    GoTo("0");
    // The search runs off the window thread: its button is disabled while searching and enabled
    // again when the result is in, so waiting for it gives the finished state.
    const auto search = [&](const char* button) {
        ClickInBrowser(button);
        EXPECT_FALSE(InBrowser<QPushButton>(button)->isEnabled());
        EXPECT_TRUE(QTest::qWaitFor([&] { return InBrowser<QPushButton>(button)->isEnabled(); }, 5000));
    };
    search("NextDiffButton");
    EXPECT_EQ(Browser()->SelectedSlot(), 0x4023);
    EXPECT_EQ(Text("StatusLine"), "x04023: the next slot that differs between mulfiles and newmulfiles");
    // Searching again from x04023 finds nothing further. The selection stays and the status line
    // says so instead.
    search("NextDiffButton");
    EXPECT_EQ(Browser()->SelectedSlot(), 0x4023);
    EXPECT_EQ(Text("StatusLine"), "No slot after this one differs between mulfiles and newmulfiles");

    // The copied line pairs the slot id with the finished file's name, in the patch list's own
    // format.
    ClickInBrowser("CopyLineButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "x04023 sword.item");
}

TEST_F(SlotBrowserWindow, PatchLineWithABadIdSaysSoAndSelectsNothing)
{
    Activated();
    // "12x45" is neither hex nor decimal, so the run fails and leaves a box that is cleared before
    // the check.
    dir.Write("patch/art.txt", "12x45 sword.item\r\n");
    QTest::mouseClick(Find<QPushButton>("Button8"), Qt::LeftButton);
    messages.boxes.clear(); // the run's own error box
    // The bad line still opens the browser. No slot is selected (-1), and the parse error, with
    // its line number, goes to the status line.
    DoubleClickItem(Find<QListWidget>("ListBox3"), 0);
    ASSERT_NE(Browser(), nullptr);
    EXPECT_EQ(Browser()->SelectedSlot(), -1);
    EXPECT_EQ(Text("StatusLine"), "Line 1 of the patch list: '12x45' is not a valid integer value");
}

// Button26 fills Memo3 with free slots in the style the Patch tab's radio buttons choose. Each
// style's lines must lead back to the slot they name.
TEST_F(SlotBrowserWindow, FreeSlotLinesOpenTheirSlotInEveryStyle)
{
    Activated();
    auto* memo = Find<QPlainTextEdit>("Memo3");
    // The first free-slot list uses the default hex style, so its lines read like "x04023".
    QTest::mouseClick(Find<QPushButton>("Button26"), Qt::LeftButton);
    DoubleClickMemoLine(memo, "x04023");
    ASSERT_NE(Browser(), nullptr);
    EXPECT_EQ(Browser()->SelectedSlot(), 0x4023);
    EXPECT_EQ(Cell(0x4023, Qt::DisplayRole).toString(), "x04023");

    // Decimal: the cells follow the Patch tab's choice.
    QTest::mouseClick(Find<QRadioButton>("RadioButton6"), Qt::LeftButton);
    EXPECT_EQ(Cell(0x4023, Qt::DisplayRole).toString(), "16419");
    QTest::mouseClick(Find<QPushButton>("Button26"), Qt::LeftButton);
    // 16420 = 16419 + 1 = 0x4024, the free slot after x04023.
    DoubleClickMemoLine(memo, "16420");
    EXPECT_EQ(Browser()->SelectedSlot(), 0x4024);

    // RadioButton7 brings the cells back to hex, and its free-slot lines take the bracketed form
    // that the test expects to resolve to x04025.
    QTest::mouseClick(Find<QRadioButton>("RadioButton7"), Qt::LeftButton);
    EXPECT_EQ(Cell(0x4023, Qt::DisplayRole).toString(), "x04023");
    QTest::mouseClick(Find<QPushButton>("Button26"), Qt::LeftButton);
    DoubleClickMemoLine(memo, "[ITEMDEF 00025]");
    EXPECT_EQ(Browser()->SelectedSlot(), 0x4025);

    // RadioButton8 gives lines with an <id> element, each resolved to its slot. A closing tag
    // names no slot and leaves the selection where it was.
    QTest::mouseClick(Find<QRadioButton>("RadioButton8"), Qt::LeftButton);
    QTest::mouseClick(Find<QPushButton>("Button26"), Qt::LeftButton);
    DoubleClickMemoLine(memo, "<id>0x0026</id>");
    EXPECT_EQ(Browser()->SelectedSlot(), 0x4026);
    DoubleClickMemoLine(memo, "</item>"); // names nothing: the selection stays
    EXPECT_EQ(Browser()->SelectedSlot(), 0x4026);

    // The gump finder's decimal lines are gump slots.
    twtest::WritePair(dir, "mulfiles", DataKind::Gump, {});
    QTest::mouseClick(Find<QRadioButton>("RadioButton6"), Qt::LeftButton);
    QTest::mouseClick(Find<QPushButton>("Button28"), Qt::LeftButton);
    // 65535 is the last of the 65536 gump rows. The browser switches KindBox to gump because the
    // lines came from the gump finder.
    DoubleClickMemoLine(memo, "65535");
    EXPECT_EQ(InBrowser<QComboBox>("KindBox")->currentText(), "gump");
    EXPECT_EQ(Browser()->SelectedSlot(), 65535);
}

// Encoded files are listed by name. A double-click decodes one into the finished box and selects
// the slot its name reads as, when it reads as one.
TEST_F(SlotBrowserWindow, EncodedFileOpensDecodedBesideTheSlotItsNameGives)
{
    dir.Write("ENCODED/04023.item", twtest::Scramble(twtest::ItemBlob(5, 3, kRed)));
    // Three scrambled bytes that no picture decoder accepts, in a gump file so that the kind
    // switch can be checked too.
    dir.Write("ENCODED/broken.gump", twtest::Scramble("abc"));
    Activated();
    QTest::mouseClick(Find<QPushButton>("Button17"), Qt::LeftButton);
    auto* list = Find<QListWidget>("ListBox4");
    // Three files in name order: 04023.item, broken.gump, sword.item, which is why rows 0, 1 and 2
    // are used as they are below.
    ASSERT_EQ(list->count(), 3);
    ASSERT_EQ(list->item(0)->text(), "04023.item");

    DoubleClickItem(list, 0);
    ASSERT_NE(Browser(), nullptr);
    EXPECT_EQ(Browser()->SelectedSlot(), 0x4023);
    EXPECT_EQ(InBrowser<QGroupBox>("FinishedBox")->title(), "Finished file 04023.item");
    EXPECT_EQ(Text("FinishedInfo"), "5 x 3 pixels\nits name reads as x04023 (By Hex Name)");
    ClickInBrowser("CopyLineButton");
    // With a finished file shown, the copied line is the selected slot followed by that file's
    // name.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "x04023 04023.item");

    // No id in the name: the file alone, the selection as it was.
    DoubleClickItem(list, 2);
    EXPECT_EQ(Text("FinishedInfo"), "12 x 8 pixels\nits name gives no slot");
    EXPECT_EQ(Browser()->SelectedSlot(), 0x4023);

    // A finished file that is no picture: told, nothing decoded.
    DoubleClickItem(list, 1);
    EXPECT_EQ(InBrowser<QComboBox>("KindBox")->currentText(), "gump");
    EXPECT_TRUE(Text("FinishedInfo").startsWith("./encoded/broken.gump")) << Text("FinishedInfo");
    EXPECT_TRUE(Text("StatusLine").startsWith("./encoded/broken.gump")) << Text("StatusLine");
}

// Each way of choosing a slot says where it went before the slot is shown, so
// a slot that cannot be decoded puts its error in that place.
TEST_F(SlotBrowserWindow, GoToAndStepsSayWhereTheyLandAndABrokenSlotWhy)
{
    Activated();
    QTest::keyClick(&Form(), Qt::Key_F3);
    ASSERT_NE(Browser(), nullptr);
    // Each case runs on the state the previous one left. The "sword" case therefore expects
    // 0x4000, the selection from the " x4000 " case before it.
    const struct {
        const char* text;
        int selected;
        const char* status; // how the status line starts
    } cases[] = {
        {"x04001", 0x4001, "Slot x04001 of ./mulfiles/art.mul is not a valid item picture"},
        {"16419", 0x4023, "x04023 in mulfiles"}, // the broken slot's error no longer shows
        {" x4000 ", 0x4000, "x04000 in mulfiles"},
        {"sword", 0x4000, "'sword' is no slot id: write it as x04023 or 16419"},
    };
    for (const auto& c : cases) {
        GoTo(QString::fromLatin1(c.text));
        EXPECT_EQ(Browser()->SelectedSlot(), c.selected) << c.text;
        EXPECT_TRUE(Text("StatusLine").startsWith(QString::fromLatin1(c.status))) << c.text << ": " << Text("StatusLine");
    }
    // Each step says what it found; a slot that cannot be decoded says why.
    ClickInBrowser("NextFreeButton");
    EXPECT_EQ(Browser()->SelectedSlot(), 0x4002);
    EXPECT_EQ(Text("StatusLine"), "x04002: the next free slot in mulfiles");
    // The previous used slot is the broken x04001, so the step ends on that slot's decoding error
    // instead of its own message.
    ClickInBrowser("PrevUsedButton");
    EXPECT_EQ(Browser()->SelectedSlot(), 0x4001);
    EXPECT_TRUE(Text("StatusLine").startsWith("Slot x04001 of ./mulfiles/art.mul is not a valid item picture"))
        << Text("StatusLine");
    ClickInBrowser("PrevUsedButton");
    EXPECT_EQ(Browser()->SelectedSlot(), 0x4000);
    EXPECT_EQ(Text("StatusLine"), "x04000: the previous used slot in mulfiles");
    // x04000 is the lowest used art slot here, so there is no earlier one.
    ClickInBrowser("PrevUsedButton"); // nowhere to go: the selection stays
    EXPECT_EQ(Browser()->SelectedSlot(), 0x4000);
    EXPECT_EQ(Text("StatusLine"), "No used slot before this one in mulfiles");

    // A click on another slot: what was said of the last one goes.
    GoTo("x04000");
    auto* grid = InBrowser<QListView>("SlotGrid");
    // A plain grid click on x04002, near x04000 and so inside the view, clears the step's message
    // and brings back the summary line.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0x4002, 0)).center());
    EXPECT_EQ(Browser()->SelectedSlot(), 0x4002);
    EXPECT_TRUE(Text("StatusLine").startsWith("art in mulfiles: ")) << Text("StatusLine");
}

// After a run, F3 opens at the first slot the run touched, 0x4023. The two export buttons each
// write the side shown in their own box.
TEST_F(SlotBrowserWindow, F3OpensAtTheFirstSlotOfTheLastRunAndExportsEitherSide)
{
    tw::TForm1& form = Activated();
    // Two patch lines use the same encoded file. The first, x04023, decides where F3 opens.
    PatchArt("// swords\r\nx04023 sword.item\r\nx04024 sword.item\r\n");
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_F3);
    ASSERT_NE(Browser(), nullptr);
    EXPECT_EQ(Browser()->SelectedSlot(), 0x4023);
    EXPECT_TRUE(InBrowser<QGroupBox>("FinishedBox")->isVisible());
    EXPECT_TRUE(Text("FinishedInfo").startsWith("12 x 8 pixels")) << Text("FinishedInfo");

    // Before (mulfiles: free) and after (newmulfiles: the sword), each side on its own.
    QString answer = QString::fromStdString((dir.Path() / "after.png").string());
    // The save dialog is replaced by a function returning the current value of answer, so each
    // export's target path is set just before its click.
    const SaveFileFunction previous = SetSaveFileFunction([&](QWidget*, const QString&, const QString&) { return answer; });
    ClickInBrowser("OtherExportButton");
    const QImage after(answer);
    ASSERT_EQ(after.size(), QSize(12, 8));
    // (2, 2) is inside the 12 x 8 sword, which is kBlue throughout, so it reads back as qRgb(0, 0,
    // 255).
    EXPECT_EQ(after.pixel(2, 2), qRgb(0, 0, 255));
    answer = QString::fromStdString((dir.Path() / "before.png").string());
    ClickInBrowser("ExportButton");
    // x04023 is free in mulfiles, so the export is refused and no file appears at the answered
    // path.
    EXPECT_EQ(Text("StatusLine"), "Slot x04023 of mulfiles holds no picture to export");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "before.png"));
    // With newmulfiles as the source, OtherExportButton now exports the mulfiles side, so it gets
    // the same refusal ExportButton got before.
    InBrowser<QComboBox>("SourceBox")->setCurrentIndex(1); // newmulfiles on the left: the sides change places
    ClickInBrowser("OtherExportButton");
    EXPECT_EQ(Text("StatusLine"), "Slot x04023 of mulfiles holds no picture to export");
    // The previous dialog function is put back so later tests get the original.
    SetSaveFileFunction(previous);
}

// The finished file belongs to the browser session that showed it. Reopening after close starts
// without it.
TEST_F(SlotBrowserWindow, ClosingTheWindowClearsTheFinishedFile)
{
    Activated();
    PatchArt("x04023 sword.item\r\n");
    DoubleClickItem(Find<QListWidget>("ListBox3"), 0);
    ASSERT_NE(Browser(), nullptr);
    EXPECT_TRUE(InBrowser<QGroupBox>("FinishedBox")->isVisible());
    Browser()->close();

    // Opened again on a free slot: no finished file from before beside it.
    QTest::mouseClick(Find<QPushButton>("Button26"), Qt::LeftButton);
    // x04002 is free in mulfiles, so it is listed by the free-slot finder, and opening it must not
    // bring back the sword from the closed session.
    DoubleClickMemoLine(Find<QPlainTextEdit>("Memo3"), "x04002");
    EXPECT_EQ(Browser()->SelectedSlot(), 0x4002);
    EXPECT_FALSE(InBrowser<QGroupBox>("FinishedBox")->isVisible());
    // With no finished file, the copied line is only the slot id.
    ClickInBrowser("CopyLineButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "x04002");
}

TEST_F(SlotBrowserWindow, BrokenBlobIsAMarkedCellWithItsErrorInTheStatusLine)
{
    Activated();
    QTest::keyClick(&Form(), Qt::Key_F3);
    ASSERT_NE(Browser(), nullptr);
    // Thumbnails are decoded for cells in view, so the browser is waited on until it is exposed
    // before anything is asked of it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Browser()));
    GoTo("x04001");
    // find() returns 0 only when the status line starts with the error text.
    EXPECT_EQ(Text("StatusLine").toStdString().find("Slot x04001 of ./mulfiles/art.mul is not a valid item picture"), 0u)
        << Text("StatusLine").toStdString();
    // The cells in view are decoded on the worker: the good one gets its
    // thumbnail, the broken one its mark, and both are painted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Cell(0x4001, SlotGridModel::ErrorRole).toString().isEmpty(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Cell(0x4000, SlotGridModel::ThumbnailRole).value<QImage>().isNull(); }, 5000));
    const QImage thumbnail = Cell(0x4000, SlotGridModel::ThumbnailRole).value<QImage>();
    EXPECT_EQ(thumbnail.size(), QSize(10, 10));
    // The 10 x 10 item is kRed throughout, so its first pixel reads back as qRgb(255, 0, 0).
    EXPECT_EQ(thumbnail.pixel(0, 0), qRgb(255, 0, 0));
    // The tooltip carries the slot id followed by the same error as the status line.
    EXPECT_TRUE(Cell(0x4001, Qt::ToolTipRole).toString().startsWith("x04001: Slot x04001 of ./mulfiles/art.mul is not"))
        << Cell(0x4001, Qt::ToolTipRole).toString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Browser()->PaintedThumbnails() > 0; }, 5000));

    // Thumbnails off: nothing is decoded, the marks of the records stay.
    QTest::mouseClick(InBrowser<QCheckBox>("ThumbnailsBox"), Qt::LeftButton);
    EXPECT_TRUE(Cell(0x4000, SlotGridModel::ThumbnailRole).isNull());
}

TEST_F(SlotBrowserWindow, AMissingFolderIsToldInTheWindowNeverInABox)
{
    // Without newmulfiles, neither the other box nor that source has a pair. Both are reported in
    // the window, and no message box is raised.
    std::filesystem::remove_all(dir.Path() / "newmulfiles");
    Activated();
    QTest::keyClick(&Form(), Qt::Key_F3);
    ASSERT_NE(Browser(), nullptr);
    GoTo("x04000");
    EXPECT_EQ(Text("OtherInfo"), "x04000 = 16384\nno art pair yet (a patch run or a put makes it)");
    InBrowser<QComboBox>("SourceBox")->setCurrentIndex(1);
    // Choosing the missing folder as the source reports it in the status line.
    EXPECT_EQ(Text("StatusLine"), "newmulfiles: no art pair yet (a patch run or a put makes it)");
    // A step through a missing pair finds nothing and says so, leaving SlotInfo on x04000.
    ClickInBrowser("NextUsedButton");
    EXPECT_EQ(Text("StatusLine"), "No used slot after this one in newmulfiles");
    EXPECT_EQ(Text("SlotInfo"), "x04000 = 16384\nno art pair yet (a patch run or a put makes it)");
    // No dialog was raised on any of the paths above.
    EXPECT_EQ(messages.Texts(), std::vector<QString>{});
}

// The browser watches the source folders. A patch run that creates the pair, a folder swapped in
// by rename, and a pair rewritten into the new folder each show up in OtherInfo without any user
// action.
TEST_F(SlotBrowserWindow, FollowsANewPatchRunAndAnExchangedFolder)
{
    std::filesystem::remove_all(dir.Path() / "newmulfiles");
    Activated();
    QTest::keyClick(&Form(), Qt::Key_F3);
    ASSERT_NE(Browser(), nullptr);
    GoTo("x04023");
    EXPECT_TRUE(Text("OtherInfo").contains("no art pair yet"));

    dir.Mkdir("newmulfiles");
    PatchArt("x04023 sword.item\r\n");
    // The run writes the sword into the new pair. The other box picks it up on its own within 5
    // seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Text("OtherInfo").contains("12 x 8 pixels"); }, 5000));

    // The whole folder replaced by another one, as a folder exchange does.
    twtest::WritePair(dir, "newmulfiles.next", DataKind::Art, {{0x4023, twtest::ItemBlob(20, 20, kBlue)}});
    // The watched folder is renamed away and another renamed into its name, so the browser has to
    // notice the replacement, not a file change inside the old folder.
    std::filesystem::rename(dir.Path() / "newmulfiles", dir.Path() / "newmulfiles.old");
    std::filesystem::rename(dir.Path() / "newmulfiles.next", dir.Path() / "newmulfiles");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Text("OtherInfo").contains("20 x 20 pixels"); }, 5000));
    // And again, after the watcher lost the old folder.
    twtest::WritePair(dir, "newmulfiles", DataKind::Art, {{0x4023, twtest::ItemBlob(30, 30, kBlue)}});
    EXPECT_TRUE(QTest::qWaitFor([&] { return Text("OtherInfo").contains("30 x 30 pixels"); }, 5000));
}

TEST_F(SlotBrowserWindow, ExportWritesThePictureAndNeverAClientFile)
{
    Activated();
    QTest::keyClick(&Form(), Qt::Key_F3);
    ASSERT_NE(Browser(), nullptr);
    QString answer;
    QString suggested;
    // The fake dialog records the suggested name, so a test can tell whether the dialog was
    // reached at all.
    const SaveFileFunction previous = SetSaveFileFunction([&](QWidget*, const QString&, const QString& offered) {
        suggested = offered;
        return answer;
    });

    GoTo("x04000");
    answer = QString::fromStdString((dir.Path() / "red.png").string());
    ClickInBrowser("ExportButton");
    // The suggested name is built from the kind and the hex slot id.
    EXPECT_TRUE(suggested.endsWith("art-x04000.png")) << suggested.toStdString();
    const QImage image(answer);
    ASSERT_EQ(image.size(), QSize(10, 10));
    EXPECT_EQ(image.pixel(3, 3), qRgb(255, 0, 0));

    const std::string data = dir.Read("mulfiles/art.mul");
    // The answered path is the client file itself. The export must refuse it, and the file's bytes
    // must stay as read before.
    answer = QString::fromStdString((dir.Path() / "mulfiles" / "art.mul").string());
    ClickInBrowser("ExportButton");
    EXPECT_TRUE(Text("StatusLine").endsWith("is the client file ./mulfiles/art.mul; it is not written over"))
        << Text("StatusLine");
    EXPECT_EQ(dir.Read("mulfiles/art.mul"), data);

    // Nor through a link into newmulfiles, to a pair file that is not there yet.
    std::filesystem::create_directories(dir.Path() / "newmulfiles");
    // The link points at a pair file that does not exist yet, under a different letter case. The
    // browser still recognises it as ./newmulfiles/art.mul and refuses.
    std::filesystem::create_symlink(dir.Path() / "newmulfiles" / "ART.MUL", dir.Path() / "look.png");
    answer = QString::fromStdString((dir.Path() / "look.png").string());
    ClickInBrowser("ExportButton");
    EXPECT_TRUE(Text("StatusLine").endsWith("is the client file ./newmulfiles/art.mul; it is not written over"))
        << Text("StatusLine");
    // Nothing was created through the link.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() / "newmulfiles"));

    // A broken blob asks for no file at all.
    suggested.clear();
    GoTo("x04001");
    ClickInBrowser("ExportButton");
    // A slot that cannot be decoded is refused before the save dialog is reached.
    EXPECT_TRUE(suggested.isEmpty());
    SetSaveFileFunction(previous);
}


// Two picture files dropped on a used cell: a confirmation with their lines
// and the slot's picture beside the new one, the patch off the window thread,
// the result at once; then "Undo last patch" gives the old state back.
TEST_F(SlotBrowserWindow, DropOfTwoPicturesPutsThemAndUndoTakesThemBack)
{
    tw::TForm1& form = Activated();
    dir.Write("patch/art.txt", "// mine\r\nx04023 sword.item\r\n");
    // 6 x 4 pixels of opaque green with one transparent corner, saved twice so that two files are
    // dropped.
    QImage drawn(6, 4, QImage::Format_ARGB32);
    drawn.fill(qRgba(0, 200, 0, 255));
    drawn.setPixel(0, 0, qRgba(0, 0, 0, 0));
    ASSERT_TRUE(drawn.save(QString::fromStdString((dir.Path() / "a.png").string())));
    ASSERT_TRUE(drawn.save(QString::fromStdString((dir.Path() / "b.png").string())));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_F3);
    ASSERT_NE(Browser(), nullptr);
    GoTo("x04000");
    // The layout is activated before reading a button's position, so both readings compare settled
    // geometry.
    const auto placeOf = [&](const char* name) {
        Browser()->layout()->activate();
        return InBrowser<QPushButton>(name)->mapTo(Browser(), QPoint());
    };
    const QPoint putPlace = placeOf("PutButton");
    const QPoint exportPlace = placeOf("ExportButton");

    std::vector<MessageBoxContent> asked;
    // Every message box is recorded instead of shown, and any question is answered with choice 0.
    const MessageBoxFunction previous = SetMessageBoxFunction([&](QWidget*, const MessageBoxContent& content) {
        asked.push_back(content);
        if (content.answer)
            *content.answer = 0; // "Put"
    });
    auto* grid = InBrowser<QListView>("SlotGrid");
    const QPoint cell = grid->visualRect(grid->model()->index(0x4000, 0)).center();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir.Path() / "a.png").string())),
                  QUrl::fromLocalFile(QString::fromStdString((dir.Path() / "b.png").string()))});
    // The drag is delivered to the grid's viewport at the centre of the x04000 cell. The enter has
    // to be accepted for the drop to count.
    QDragEnterEvent enter(cell, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(grid->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(cell, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(grid->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The put runs off the window thread. Success needs both the confirmation and Putting()
    // turning false, within 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.empty() && !Browser()->Putting(); }, 20000));
    SetMessageBoxFunction(previous);

    // Only the confirmation was asked. Any further box would be an error and is printed.
    ASSERT_EQ(asked.size(), 1u) << asked.back().text;
    const QString question = asked[0].text;
    EXPECT_TRUE(question.contains("x04000 a.item")) << question;
    // The second picture skips x04001 because that slot is used in mulfiles, and takes the next
    // free slot, x04002.
    EXPECT_TRUE(question.contains("x04002 b.item")) << question; // x04001 is used in mulfiles
    EXPECT_FALSE(asked[0].pixmap.isNull());
    // The put appends its lines after the existing list, keeping the comment and the x04023 line.
    EXPECT_EQ(dir.Read("patch/art.txt"), "// mine\r\nx04023 sword.item\r\nx04000 a.item\r\nx04002 b.item\r\n");
    EXPECT_EQ(Text("StatusLine"), "Put and patched: x04000 a.item, x04002 b.item");
    EXPECT_EQ(Browser()->SelectedSlot(), 0x4000);
    // The finished file the put made is the one shown beside the slot.
    EXPECT_TRUE(InBrowser<QGroupBox>("FinishedBox")->isVisible());
    EXPECT_EQ(InBrowser<QGroupBox>("FinishedBox")->title(), "Finished file a.item");
    // The buttons stay where they were when the finished file shows.
    EXPECT_EQ(placeOf("PutButton"), putPlace);
    EXPECT_EQ(placeOf("ExportButton"), exportPlace);
    EXPECT_TRUE(Text("OtherInfo").contains("6 x 4 pixels")) << Text("OtherInfo");
    // The gauge shows the finished put at 100.
    EXPECT_EQ(InBrowser<TCGauge>("PutGauge")->Progress(), 100);

    // The undo button says what it will do: after an undo, it redoes.
    const auto undoLabel = [&] { return InBrowser<QPushButton>("UndoButton")->text(); };
    EXPECT_EQ(undoLabel(), "Undo last patch");
    // The undo puts back the list as it was and empties newmulfiles. The button then offers the
    // redo.
    ClickInBrowser("UndoButton");
    EXPECT_EQ(dir.Read("patch/art.txt"), "// mine\r\nx04023 sword.item\r\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() / "newmulfiles"));
    EXPECT_FALSE(Text("OtherInfo").contains("6 x 4 pixels")) << Text("OtherInfo");
    EXPECT_EQ(undoLabel(), "Redo last patch");
    EXPECT_EQ(Text("StatusLine"), "The last patch run is undone; Redo last patch puts it back");
    // A redo restores the appended lines and turns the button back to undo.
    ClickInBrowser("UndoButton");
    EXPECT_EQ(dir.Read("patch/art.txt"), "// mine\r\nx04023 sword.item\r\nx04000 a.item\r\nx04002 b.item\r\n");
    EXPECT_EQ(undoLabel(), "Undo last patch");
    EXPECT_EQ(Text("StatusLine"), "The undone patch run is back; Undo last patch undoes it again");
    // An undo from elsewhere (the command line's) changes it too, once the
    // browser sees the folder change.
    ASSERT_EQ(UndoLastPatch(dir.Path()), UndoOutcome::Undone);
    ASSERT_TRUE(QTest::qWaitFor([&] { return undoLabel() == "Redo last patch"; }, 10000));
}

} // namespace
} // namespace tw
