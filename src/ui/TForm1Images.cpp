// Image preparation commands of the main window: the image list, the picture
// view and the pixel retouch.
#include "TForm1.h"

#include "ListBoxes.h"

#include "TCGauge.h"
#include "TImage.h"
#include "TShape.h"

#include "common/Paths.h"
#include "common/Settings.h"
#include "encoder/LocalEncode.h"
#include "imaging/ImageList.h"
#include "imaging/ImagePage.h"
#include "imaging/Retouch.h"

#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>

namespace tw {

namespace {

// The stretched view's box.
constexpr int kStretchedWidth = 313;
constexpr int kStretchedHeight = 241;

// Runs a retouch on the shown picture and redraws the view. The view shares
// the picture's pixels; letting go of them first lets the retouch write in
// place instead of copying the whole picture (64 MB at 4096 x 4096).
template <class Retouch>
void RetouchShown(TImage& view, Picture& picture, Retouch retouch)
{
    view.SetPicture({});
    retouch(picture);
    view.SetPicture(picture.Image());
}

} // namespace

void TForm1::ShowPicture()
{
    Image1->SetPicture(m_picture.Image());
}

void TForm1::Button2Click()
{
    const QSignalBlocker quiet(ListBox1);
    ListBox1->clear();
    // Inserted in order rather than sorted by the list, whose own sort heeds case.
    std::vector<std::string> names = FindBitmaps(m_root);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return LessNoCase(a, b); });
    for (const std::string& name : names)
        ListBox1->addItem(QString::fromStdString(name));
}

void TForm1::Button3Click() { SetAllSelected(ListBox1, true); }
void TForm1::Button4Click() { SetAllSelected(ListBox1, false); }

void TForm1::ListBox1Click()
{
    // A failing load throws out of the loop: the last picture that loaded stays
    // shown with its caption, and later items are not tried.
    for (const std::string& name : SelectedTexts(ListBox1)) {
        m_picture = LoadListedBitmap(m_root, name);
        m_pictureName = name;
        ShowPicture();
        Label6->setText(QString::fromStdString(ResolutionCaption(m_picture)));
    }
}

void TForm1::Image1MouseDown(int x, int y)
{
    // The stretched view draws the picture scaled: the pixel under the
    // pointer is the one that gives the colour the user sees there.
    if (Image1->Stretch() && !m_picture.IsNull()) {
        const PicturePoint at =
            StretchedToPicture(x, y, Image1->width(), Image1->height(), m_picture.Width(), m_picture.Height());
        x = at.x;
        y = at.y;
    }
    if (const auto colour = PickColour(m_picture, x, y))
        Shape1->SetBrushColour(*colour);
}

// From the stretched view AutoSize comes back on first, so the box size does not
// last: pressed twice, the view is back at the picture's own size.
void TForm1::Button34Click()
{
    Image1->SetAutoSize(!Image1->AutoSize());
    Image1->SetViewSize(kStretchedWidth, kStretchedHeight);
    Image1->SetStretch(!Image1->Stretch());
}

void TForm1::Button16Click()
{
    if (const auto line = SaveListedBitmap(m_picture, m_pictureName, m_root, SelectedTexts(ListBox1)))
        AppendStatus(QString::fromStdString(*line));
}

void TForm1::Button13Click() { RetouchShown(*Image1, m_picture, [](Picture& picture) { RetouchBlack(picture); }); }
void TForm1::Button14Click() { RetouchShown(*Image1, m_picture, [](Picture& picture) { RetouchWhite(picture); }); }

void TForm1::Button15Click()
{
    const int threshold = TrackBar1->value();
    RetouchShown(*Image1, m_picture, [threshold](Picture& picture) { RetouchDebugWhite(picture, threshold); });
}

PictureKind TForm1::CheckedKind() const
{
    if (RadioButton2->isChecked())
        return PictureKind::Tile;
    if (RadioButton3->isChecked())
        return PictureKind::Texture;
    if (RadioButton4->isChecked())
        return PictureKind::Gump;
    return PictureKind::Item;
}

void TForm1::EncodeHere1Click()
{
    EncodeHere(m_root, Settings::Read(m_root).service.descrambleKey, SelectedTexts(ListBox1), CheckedKind(),
               Shape1->BrushColour(), *CGauge1, [this](const std::string& line) { AppendStatus(QString::fromStdString(line)); });
}

// Until the next Show selection; the picture itself stays as loaded.
void TForm1::ShowAsTheClientWill1Click()
{
    Image1->SetPicture(ClientView(m_picture, CheckedKind(), Shape1->BrushColour(), ShownPath(ListedBitmapPath(m_pictureName))));
}

} // namespace tw
