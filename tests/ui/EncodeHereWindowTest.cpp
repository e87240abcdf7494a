// The image list's context menu through the main window: "Encode here" writes
// finished files into ENCODED without a session, "Show as the client will"
// shows the decoding of the shown picture's encoding.
#include "UiTestSupport.h"

#include "support/Bitmaps.h"

#include "ui/TCGauge.h"
#include "ui/TImage.h"
#include "ui/TShape.h"

#include "codec/FinishedFile.h"
#include "common/Paths.h"
#include "encoder/LocalEncode.h"
#include "imaging/Picture.h"

#include <QContextMenuEvent>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

#include <filesystem>

namespace tw {
namespace {

namespace fs = std::filesystem;
using twtest::Bmp24;

constexpr ColourValue kMagenta = 0xFF00FF;
constexpr ColourValue kBlade = MakeColour(160, 160, 170);
constexpr char kKey[] = "tilewright keeps faith";

// A grey blade with a black edge on a magenta background.
std::string Sword(int width, int height)
{
    return Bmp24(width, height, [](int x, int y) { return x == y ? kBlade : x == y + 1 ? kBlack : kMagenta; });
}

std::string CodecFile(const std::string& bitmap, PictureKind kind, ColourValue transparent)
{
    const Picture picture = Picture::FromBmp(QByteArray::fromStdString(bitmap));
    const std::vector<std::uint32_t> colours = picture.ColourValues();
    const FinishedFile file = MakeFinishedFile(kind, {picture.Width(), picture.Height(), colours}, transparent, kKey, "x");
    return std::string(file.bytes.begin(), file.bytes.end());
}

class ContextMenu : public twtest::MainWindowTest {
protected:
    ContextMenu()
    {
        Activated();
        ClickTab(TForm1::kUploadTab);
    }

    QListWidget* List() { return Form().ListBox1; }

    void Search() { QTest::mouseClick(Form().Button2, Qt::LeftButton); }

    // Selects the rows holding names, as the list's own selection keeps them,
    // without loading them.
    void Select(const QStringList& names)
    {
        const QSignalBlocker quiet(List());
        for (int i = 0; i < List()->count(); ++i)
            List()->item(i)->setSelected(names.contains(List()->item(i)->text()));
    }

    // A right click on row opens the menu there; then a click on the command.
    void Choose(int row, const char* command)
    {
        QWidget* viewport = List()->viewport();
        const QPoint at = List()->visualItemRect(List()->item(row)).center();
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &menuEvent);
        QMenu* menu = Form().PopupMenu1;
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000)) << "no context menu";
        QAction* action = Form().findChild<QAction*>(QString::fromLatin1(command));
        ASSERT_NE(action, nullptr) << command;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 2000));
    }

    ColourValue Shown(int x, int y) { return ColourOf(Form().Image1->Picture().pixel(x, y)); }
};

TEST_F(ContextMenu, EncodeHereWritesTheSelectedBitmapsIntoEncodedWithTheKindAndColourOfThePage)
{
    const std::string a = Sword(6, 4);
    const std::string c = Sword(9, 9);
    dir.Write("IMAGES/a.bmp", a);
    dir.Write("IMAGES/broken.bmp", "BM but no bitmap");
    dir.Write("IMAGES/c.BMP", c);
    dir.Write("IMAGES/other.bmp", Sword(3, 3));
    Search();
    Form().Shape1->SetBrushColour(kMagenta);
    Select({"a.bmp", "broken.bmp", "c.BMP"});

    Choose(0, "EncodeHere1");
    EXPECT_TRUE(messages.boxes.empty());
    EXPECT_TRUE(dir.Read("ENCODED/a.item") == CodecFile(a, PictureKind::Item, kMagenta)) << "a.item";
    EXPECT_TRUE(dir.Read("ENCODED/c.item") == CodecFile(c, PictureKind::Item, kMagenta)) << "c.item";
    EXPECT_FALSE(fs::exists(dir.Path() / "ENCODED" / "broken.item"));
    EXPECT_FALSE(fs::exists(dir.Path() / "ENCODED" / "other.item"));
    // One line per file, one for the black rule: a.bmp has 4 black pixels, c.BMP 8.
    EXPECT_EQ(MemoLines(), (QStringList{
                               "Encoded " + QString::fromStdString(ShownPath(".\\images\\a.bmp")) + " into "
                                   + QString::fromStdString(ShownPath(".\\ENCODED\\a.item")),
                               "Not encoded: " + QString::fromStdString(ShownPath(".\\images\\broken.bmp"))
                                   + ": Bitmap image is not valid",
                               "Encoded " + QString::fromStdString(ShownPath(".\\images\\c.BMP")) + " into "
                                   + QString::fromStdString(ShownPath(".\\ENCODED\\c.item")),
                               "12 pixels of colour 0 stored as 0,0,8 (the client's true black)",
                           }));
    EXPECT_EQ(Form().CGauge1->MaxValue(), 3);
    EXPECT_EQ(Form().CGauge1->Progress(), 3);

    // Land tiles: the kind of the radio buttons; a bitmap of the wrong size is refused.
    const std::string tile = Sword(44, 44);
    dir.Write("IMAGES/a.bmp", tile);
    Form().RadioButton2->click();
    Choose(0, "EncodeHere1");
    EXPECT_TRUE(dir.Read("ENCODED/a.tile") == CodecFile(tile, PictureKind::Tile, kMagenta)) << "a.tile";
    EXPECT_FALSE(fs::exists(dir.Path() / "ENCODED" / "c.tile"));
    const QStringList lines = MemoLines().mid(4);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[2], "Not encoded: " + QString::fromStdString(ShownPath(".\\images\\c.BMP"))
                            + " cannot be a land tile: it is 9 x 9 pixels, a land tile is 44 x 44");
}

TEST_F(ContextMenu, ShowAsTheClientWillShowsTheDecodingUntilTheNextShowAndSaveKeepsThePicture)
{
    const std::string sword = Sword(16, 12);
    dir.Write("IMAGES/sword.bmp", sword);
    dir.Write("IMAGES/zz.bmp", Sword(5, 5));
    Search();
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, List()->visualItemRect(List()->item(0)).center());
    ASSERT_EQ(Form().Image1->Picture().size(), QSize(16, 12));
    QTest::mouseClick(Form().Image1, Qt::LeftButton, {}, QPoint(10, 0)); // the background
    ASSERT_EQ(Form().Shape1->BrushColour(), kMagenta);

    Choose(0, "ShowAsTheClientWill1");
    EXPECT_TRUE(messages.boxes.empty());
    ASSERT_EQ(Form().Image1->Picture().size(), QSize(16, 12));
    EXPECT_EQ(Shown(0, 1), kCheckerLight); // transparent, in the first square
    EXPECT_EQ(Shown(10, 0), kCheckerDark); // transparent, in the second
    EXPECT_EQ(Shown(3, 3), MakeColour(165, 165, 173)); // the blade cut to 5 bits
    EXPECT_EQ(Shown(4, 3), MakeColour(0, 0, 8));       // black as the client's true black

    // Save writes the picture as loaded, never this view.
    QTest::mouseClick(Form().Button16, Qt::LeftButton);
    const Picture saved = Picture::Load(dir.Path(), "IMAGES\\sword.bmp");
    EXPECT_EQ(saved.Pixel(0, 1), kMagenta);
    EXPECT_EQ(saved.Pixel(3, 3), kBlade);
    EXPECT_EQ(saved.Pixel(4, 3), kBlack);

    // The next Show selection shows the bitmap again.
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, List()->visualItemRect(List()->item(1)).center());
    ASSERT_EQ(Form().Image1->Picture().size(), QSize(5, 5));
    EXPECT_EQ(Shown(2, 0), kMagenta);

    // A picture that cannot be the kind asked for: the error box, the view stays.
    Form().RadioButton3->click();
    Choose(1, "ShowAsTheClientWill1");
    ASSERT_EQ(messages.boxes.size(), 1u);
    EXPECT_EQ(messages.boxes[0].text.toStdString(),
              ShownPath("IMAGES\\zz.bmp") + " cannot be a texture: it is 5 x 5 pixels, a texture is 64 x 64 or 128 x 128.");
    EXPECT_EQ(Shown(2, 0), kMagenta);
}

} // namespace
} // namespace tw
