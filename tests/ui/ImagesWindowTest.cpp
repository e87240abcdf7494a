// The Image page and the Upload tab's image list through the main window,
// driven as a user would: by clicks on the controls found by their names.
#include "UiTestSupport.h"

#include "ui/TImage.h"
#include "ui/TShape.h"

#include "common/Paths.h"
#include "imaging/Picture.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>

#include <filesystem>
#include <functional>

namespace tw {
namespace {

namespace fs = std::filesystem;

// A 24-bit bitmap file of width x height, every pixel colour(x, y).
std::string Bitmap(int width, int height, const std::function<ColourValue(int, int)>& colour)
{
    Picture picture(width, height, PixelFormat::Rgb24());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.SetPixel(x, y, colour(x, y));
    return picture.ToBmp().toStdString();
}

std::string Plain(int width, int height, ColourValue colour = MakeColour(10, 20, 30))
{
    return Bitmap(width, height, [colour](int, int) { return colour; });
}

ColourValue ColourAt(const QImage& image, int x, int y)
{
    return ColourOf(image.pixel(x, y));
}

// The main window after the About window's OK, on the Upload tab.
class ImagesWindow : public twtest::MainWindowTest {
protected:
    ImagesWindow()
    {
        Activated();
        ClickTab(TForm1::kUploadTab);
    }

    void Click(const char* name) { QTest::mouseClick(Find<QPushButton>(name), Qt::LeftButton); }

    QListWidget* List() { return Find<QListWidget>("ListBox1"); }
    QStringList Items()
    {
        QStringList items;
        for (int i = 0; i < List()->count(); ++i)
            items << List()->item(i)->text();
        return items;
    }
    // A click on the row, as a user makes it (Ctrl toggles, Shift extends).
    void ClickRow(int row, Qt::KeyboardModifiers modifiers = {})
    {
        QListWidget* list = List();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->visualItemRect(list->item(row)).center());
    }
    QString Caption() { return Find<QLabel>("Label6")->text(); }
    QString Memo1() { return MemoLines().join(QLatin1Char('\n')); }
    TImage* View() { return Find<TImage>("Image1"); }
    ColourValue Swatch() { return Find<TShape>("Shape1")->BrushColour(); }
};

TEST_F(ImagesWindow, SearchListsBitmapsSortedWithoutRegardToCaseAndKeepsThePicture)
{
    dir.Write("IMAGES/b.bmp", Plain(3, 4));
    dir.Write("IMAGES/C.Bmp", Plain(5, 6));
    dir.Write("IMAGES/a.BMP", Plain(7, 8));
    dir.Write("IMAGES/.hidden.bmp", Plain(1, 1));
    dir.Write("IMAGES/notes.txt", "");
    const fs::path readOnly = dir.Write("IMAGES/r.bmp", Plain(1, 1));
    fs::permissions(readOnly, fs::perms::owner_read);

    Click("Button2");
    EXPECT_EQ(Items(), (QStringList{"a.BMP", "b.bmp", "C.Bmp", "r.bmp"}));

    ClickRow(2);
    EXPECT_EQ(Caption(), "Res : 5 x 6");

    // A second Search empties the list first; its clearing is no selection by the user.
    fs::remove_all(dir.Path() / "IMAGES");
    Click("Button2");
    EXPECT_EQ(Items(), QStringList{});
    EXPECT_EQ(Caption(), "Res : 5 x 6");
    EXPECT_EQ(View()->Picture().size(), QSize(5, 6));
    EXPECT_TRUE(messages.boxes.empty());
    EXPECT_EQ(Memo1(), "");

    dir.Write("images/z.bmp", Plain(1, 1));
    dir.Write("images/Y.bmp", Plain(1, 1));
    Click("Button2");
    EXPECT_EQ(Items(), (QStringList{"Y.bmp", "z.bmp"}));
}

TEST_F(ImagesWindow, ShowSelectionShowsTheLastSelectedItemInListOrder)
{
    for (int i = 1; i <= 5; ++i)
        dir.Write("IMAGES/" + std::to_string(i) + ".bmp", Plain(10 * i, i));
    Click("Button2");

    ClickRow(0);
    QTest::keyClick(List(), Qt::Key_Down); // the keyboard selects too
    EXPECT_EQ(Caption(), "Res : 20 x 2");
    ClickRow(4, Qt::ControlModifier);
    EXPECT_EQ(List()->selectedItems().size(), 2);
    EXPECT_EQ(Caption(), "Res : 50 x 5");
    EXPECT_EQ(View()->Picture().size(), QSize(50, 5));
    EXPECT_EQ(View()->size(), QSize(50, 5));

    ClickRow(4, Qt::ControlModifier);
    EXPECT_EQ(Caption(), "Res : 20 x 2");
    EXPECT_EQ(View()->size(), QSize(20, 2));

    // All and None load nothing: with the files gone a load would end in an error box.
    fs::remove_all(dir.Path() / "IMAGES");
    Click("Button3");
    EXPECT_EQ(List()->selectedItems().size(), 5);
    Click("Button4");
    EXPECT_EQ(List()->selectedItems().size(), 0);
    EXPECT_TRUE(messages.boxes.empty());
    EXPECT_EQ(Caption(), "Res : 20 x 2");
    EXPECT_EQ(View()->Picture().size(), QSize(20, 2));
}

TEST_F(ImagesWindow, FailingLoadShowsTheErrorAndKeepsTheLastGoodPicture)
{
    dir.Write("IMAGES/a.bmp", Plain(10, 11));
    dir.Write("IMAGES/b.bmp", "BM not really a bitmap");
    dir.Write("IMAGES/c.bmp", Plain(30, 31));
    dir.Write("IMAGES/d.bmp", Plain(40, 41));
    Click("Button2");
    ClickRow(0);
    ASSERT_EQ(Caption(), "Res : 10 x 11");

    // a, b and c selected: a loads, b fails, c is not tried.
    ClickRow(2, Qt::ShiftModifier);
    ASSERT_EQ(messages.boxes.size(), 1u);
    EXPECT_EQ(messages.boxes[0].caption, "Tilewright");
    EXPECT_EQ(messages.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(messages.boxes[0].text, "Bitmap image is not valid.");
    EXPECT_EQ(Caption(), "Res : 10 x 11");
    EXPECT_EQ(View()->Picture().size(), QSize(10, 11));

    fs::remove(dir.Path() / "IMAGES/c.bmp");
    ClickRow(3);
    ASSERT_EQ(Caption(), "Res : 40 x 41");
    ClickRow(2);
    ASSERT_EQ(messages.boxes.size(), 2u);
    EXPECT_EQ(messages.boxes[1].text, QString::fromStdString("Cannot open file " + ShownPath("IMAGES\\c.bmp") + "."));
    EXPECT_EQ(Caption(), "Res : 40 x 41");
    EXPECT_EQ(View()->Picture().size(), QSize(40, 41));
}

TEST_F(ImagesWindow, PickOnTheStretchedViewTakesThePixelUnderThePointer)
{
    // 78 x 60 stretched to 313 x 241 is about 4 x; every pixel has its own colour.
    const auto colour = [](int x, int y) { return MakeColour(static_cast<unsigned>(x * 3), static_cast<unsigned>(y * 4), 7); };
    dir.Write("IMAGES/p.bmp", Bitmap(78, 60, colour));
    Click("Button2");
    ClickRow(0);
    TImage* view = View();
    ASSERT_EQ(view->size(), QSize(78, 60));
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_EQ(Swatch(), colour(50, 20));

    Click("Button34");
    EXPECT_FALSE(view->AutoSize());
    EXPECT_TRUE(view->Stretch());
    ASSERT_EQ(view->size(), QSize(313, 241));
    const QImage drawn = view->grab().toImage();
    // Top left, the middle and the bottom right corner, with any button.
    const struct {
        QPoint at;
        ColourValue picked;
    } presses[] = {{{1, 2}, colour(0, 0)}, {{157, 121}, colour(39, 30)}, {{312, 240}, colour(77, 59)}};
    for (const auto& press : presses) {
        QTest::mouseClick(view, Qt::RightButton, Qt::ShiftModifier, press.at);
        EXPECT_EQ(Swatch(), press.picked) << press.at.x() << "," << press.at.y();
        EXPECT_EQ(ColourAt(drawn, press.at.x(), press.at.y()), press.picked) << "drawn under the pointer";
    }

    Click("Button34");
    EXPECT_TRUE(view->AutoSize());
    EXPECT_FALSE(view->Stretch());
    EXPECT_EQ(view->size(), QSize(78, 60));
    EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(ImagesWindow, SaveNeedsOneSelectedItemAndWritesTheRetouchedPicture)
{
    const auto original = Bitmap(8, 8, [](int x, int) { return x < 4 ? kBlack : MakeColour(1, 2, 3); });
    dir.Write("IMAGES/a.bmp", original);
    dir.Write("IMAGES/b.bmp", original);
    Click("Button2");

    Click("Button16");
    EXPECT_EQ(Memo1(), "Only if you select one Image you can save.");
    ClickRow(0);
    ClickRow(1, Qt::ControlModifier);
    Click("Button16");
    EXPECT_EQ(Memo1(), "Only if you select one Image you can save.\nOnly if you select one Image you can save.");
    EXPECT_EQ(dir.Read("IMAGES/a.bmp"), original);
    EXPECT_EQ(dir.Read("IMAGES/b.bmp"), original);

    ClickRow(1, Qt::ControlModifier); // a.bmp alone, shown
    Click("Button14");                // "&White"
    EXPECT_EQ(ColourAt(View()->Picture(), 0, 0), kWhite);
    EXPECT_EQ(ColourAt(View()->grab().toImage(), 0, 0), kWhite);
    Click("Button16");
    EXPECT_NE(dir.Read("IMAGES/a.bmp"), original);
    EXPECT_EQ(dir.Read("IMAGES/b.bmp"), original);

    ClickRow(1);
    EXPECT_EQ(ColourAt(View()->Picture(), 0, 0), kBlack);
    ClickRow(0);
    EXPECT_EQ(ColourAt(View()->Picture(), 0, 0), kWhite);
    EXPECT_EQ(ColourAt(View()->Picture(), 7, 7), MakeColour(1, 2, 3));
    EXPECT_EQ(Memo1().count('\n'), 1);
    EXPECT_TRUE(messages.boxes.empty());

    // A read-only bitmap is not replaced.
    fs::permissions(dir.Path() / "IMAGES/a.bmp", fs::perms::owner_read);
    Click("Button13");
    Click("Button16");
    ASSERT_EQ(messages.boxes.size(), 1u);
    EXPECT_EQ(messages.boxes[0].text, QString::fromStdString("Cannot create file " + ShownPath(".\\images\\a.bmp") + "."));
    EXPECT_EQ(ColourAt(View()->Picture(), 0, 0), kBlack);
}

// After a failed load the previous picture stays shown, but it is not the
// selected file's picture: Save must not write it there.
TEST_F(ImagesWindow, SaveWritesOnlyThePictureLoadedFromTheSelectedFile)
{
    const QString line = "Only if you show the selected Image you can save.";
    const std::string a = Plain(6, 6, kBlack);
    const std::string b = "BM not really a bitmap";
    dir.Write("IMAGES/a.bmp", a);
    dir.Write("IMAGES/b.bmp", b);
    Click("Button2");
    Click("Button16"); // nothing selected, nothing shown
    EXPECT_EQ(Memo1(), "Only if you select one Image you can save.");

    ClickRow(0);
    ClickRow(1);
    ASSERT_EQ(messages.boxes.size(), 1u);
    ASSERT_EQ(View()->Picture().size(), QSize(6, 6)); // a's picture, b selected
    Click("Button16");
    EXPECT_EQ(Memo1(), "Only if you select one Image you can save.\n" + line);
    EXPECT_EQ(dir.Read("IMAGES/b.bmp"), b);

    ClickRow(0);
    Click("Button14");
    Click("Button16");
    EXPECT_NE(dir.Read("IMAGES/a.bmp"), a);
    EXPECT_EQ(Memo1().count('\n'), 1);

#ifndef _WIN32
    // A link in IMAGES to a file outside that is no bitmap: the picture shown
    // before is not written through it.
    const std::string notes = "the user's own notes";
    dir.Write("outside/notes.txt", notes);
    fs::create_symlink(dir.Path() / "outside/notes.txt", dir.Path() / "IMAGES/c.bmp");
    // A link to a bitmap outside: its own picture is saved through to the target.
    dir.Write("outside/d.bmp", Plain(3, 3, kBlack));
    fs::create_symlink(dir.Path() / "outside/d.bmp", dir.Path() / "IMAGES/d.bmp");
    Click("Button2");
    ClickRow(2);
    ASSERT_EQ(messages.boxes.size(), 2u);
    Click("Button16");
    EXPECT_EQ(Memo1().count(line), 2);
    EXPECT_EQ(dir.Read("outside/notes.txt"), notes);

    ClickRow(3);
    Click("Button14");
    Click("Button16");
    EXPECT_EQ(Memo1().count('\n'), 2);
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "IMAGES/d.bmp"));
    EXPECT_EQ(Picture::FromBmp(QByteArray::fromStdString(dir.Read("outside/d.bmp"))).Pixel(1, 1), kWhite);
    EXPECT_EQ(messages.boxes.size(), 2u);
#endif
}

TEST_F(ImagesWindow, RetouchButtonsChangeTheShownPictureOnly)
{
    auto* slider = Find<QSlider>("TrackBar1");
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 195075);
    EXPECT_EQ(slider->value(), 195075);
    EXPECT_EQ(slider->pageStep(), 10);

    // Columns: white, black, (100,100,100), (100,100,101), near white.
    const ColourValue columns[] = {kWhite, kBlack, MakeColour(100, 100, 100), MakeColour(100, 100, 101),
                                   MakeColour(254, 255, 255)};
    const std::string file = Bitmap(5, 2, [&](int x, int) { return columns[x]; });
    dir.Write("IMAGES/r.bmp", file);
    Click("Button2");
    ClickRow(0);
    const auto row = [&] {
        std::vector<ColourValue> shown;
        const QImage image = View()->grab().toImage();
        for (int x = 0; x < 5; ++x)
            shown.push_back(ColourAt(image, x, 1));
        return shown;
    };

    Click("Button15"); // at the starting threshold nothing is above it
    EXPECT_EQ(row(), std::vector<ColourValue>(std::begin(columns), std::end(columns)));
    slider->setValue(30000);
    Click("Button15");
    EXPECT_EQ(row(), (std::vector<ColourValue>{kWhite, kBlack, columns[2], kWhite, kWhite}));
    Click("Button13"); // "&Black"
    EXPECT_EQ(row(), (std::vector<ColourValue>{kBlack, kBlack, columns[2], kBlack, kBlack}));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));
    // "&White" by its accelerator; a shortcut presses the button for a moment.
    QTest::keyClick(&Form(), Qt::Key_W, Qt::AltModifier);
    const std::vector<ColourValue> whitened{kWhite, kWhite, columns[2], kWhite, kWhite};
    EXPECT_TRUE(QTest::qWaitFor([&] { return row() == whitened; }, 2000));

    EXPECT_EQ(dir.Read("IMAGES/r.bmp"), file);
    EXPECT_EQ(Caption(), "Res : 5 x 2");
    EXPECT_TRUE(messages.boxes.empty());
}

} // namespace
} // namespace tw
