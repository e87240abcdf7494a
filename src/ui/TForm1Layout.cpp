// The main window's controls at their fixed places: one function per tab of
// TabbedNotebook1 and per page of Notebook1, called once by the constructor.
#include "TForm1.h"
#include "TForm1Layout.h"

#include "TImage.h"
#include "TShape.h"

#include "common/Colour.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

namespace tw {

namespace {

constexpr int kButtonHeight = 23;
// Where the controls of a group box start: below its title and its frame line.
constexpr int kGroupTop = 22;
constexpr ColourValue kRed = MakeColour(255, 0, 0);

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, const QRect& geometry)
{
    auto* button = Make<QPushButton>(parent, name, geometry);
    button->setText(caption);
    button->setAutoDefault(false);
    return button;
}

QRadioButton* MakeRadio(QWidget* parent, const char* name, const QString& caption, const QRect& geometry)
{
    auto* radio = Make<QRadioButton>(parent, name, geometry);
    radio->setText(caption);
    return radio;
}

// Labels show their text as it stands: "&" is no accelerator mark on a label.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry)
{
    auto* label = Make<QLabel>(parent, name, geometry);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, const QString& title, const QRect& geometry)
{
    auto* group = Make<QGroupBox>(parent, name, geometry);
    group->setTitle(title);
    return group;
}

QListWidget* MakeList(QWidget* parent, const char* name, const QRect& geometry, bool multiSelect)
{
    auto* list = Make<QListWidget>(parent, name, geometry);
    if (multiSelect)
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    return list;
}

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, const QRect& geometry, bool readOnly, bool scrollBar)
{
    auto* memo = Make<QPlainTextEdit>(parent, name, geometry);
    memo->setReadOnly(readOnly);
    memo->setVerticalScrollBarPolicy(scrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    return memo;
}

// A tab whose one group box fills it.
QGroupBox* FillingGroup(QWidget* tab, const char* name, const QString& title)
{
    auto* group = new QGroupBox(title, tab);
    group->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(group);
    return group;
}

} // namespace

void TForm1::BuildUploadTab(QWidget* tab)
{
    GroupBox3 = FillingGroup(tab, "GroupBox3", QStringLiteral("Files"));
    ListBox1 = MakeList(GroupBox3, "ListBox1", QRect(7, kGroupTop, 225, 321), true);
    const int y = kGroupTop + 321 + 3;
    Button3 = MakeButton(GroupBox3, "Button3", QStringLiteral("All"), QRect(7, y, 41, kButtonHeight));
    Button4 = MakeButton(GroupBox3, "Button4", QStringLiteral("None"), QRect(50, y, 41, kButtonHeight));
    Button2 = MakeButton(GroupBox3, "Button2", QStringLiteral("Search"), QRect(93, y, 45, kButtonHeight));
    Button5 = MakeButton(GroupBox3, "Button5", QStringLiteral("Connect"), QRect(140, y, 47, kButtonHeight));
    Button1 = MakeButton(GroupBox3, "Button1", QStringLiteral("Encode"), QRect(189, y, 43, kButtonHeight));
    Button1->setEnabled(false);
    Button2->setToolTip(QStringLiteral("List the bitmaps in IMAGES"));
    Button3->setToolTip(QStringLiteral("Select every bitmap"));
    Button4->setToolTip(QStringLiteral("Select no bitmap"));

    // The image list's context menu: encoding on this machine, no session needed.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    EncodeHere1 = PopupMenu1->addAction(QStringLiteral("Encode here"));
    EncodeHere1->setObjectName(QStringLiteral("EncodeHere1"));
    ShowAsTheClientWill1 = PopupMenu1->addAction(QStringLiteral("Show as the client will"));
    ShowAsTheClientWill1->setObjectName(QStringLiteral("ShowAsTheClientWill1"));
    ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
}

void TForm1::BuildDownloadTab(QWidget* tab)
{
    GroupBox6 = FillingGroup(tab, "GroupBox6", QStringLiteral("Finished Files"));
    ListBox2 = MakeList(GroupBox6, "ListBox2", QRect(7, kGroupTop, 225, 321), true);
    // One line of text per entry: the view lays out a listing of 100,000 names
    // without measuring each one again as batches arrive.
    ListBox2->setUniformItemSizes(true);
    const int y = kGroupTop + 321 + 3;
    Button10 = MakeButton(GroupBox6, "Button10", QStringLiteral("All"), QRect(7, y, 54, kButtonHeight));
    Button9 = MakeButton(GroupBox6, "Button9", QStringLiteral("None"), QRect(64, y, 54, kButtonHeight));
    Button7 = MakeButton(GroupBox6, "Button7", QStringLiteral("Search"), QRect(121, y, 54, kButtonHeight));
    Button6 = MakeButton(GroupBox6, "Button6", QStringLiteral("Download"), QRect(178, y, 54, kButtonHeight));
    Button7->setEnabled(false);
    Button6->setEnabled(false);
    Button7->setToolTip(QStringLiteral("List the finished files on the encoding service"));
    Button10->setToolTip(QStringLiteral("Select every finished file"));
    Button9->setToolTip(QStringLiteral("Select no finished file"));
}

void TForm1::BuildConfigTab(QWidget* tab)
{
    GroupBox1 = MakeGroup(tab, "GroupBox1", QStringLiteral("UserID"), QRect(8, 8, 225, 48));
    Edit1 = Make<QLineEdit>(GroupBox1, "Edit1", QRect(8, kGroupTop, 209, 21));

    GroupBox2 = MakeGroup(tab, "GroupBox2", QStringLiteral("Password"), QRect(8, 62, 225, 68));
    Edit2 = Make<QLineEdit>(GroupBox2, "Edit2", QRect(8, kGroupTop, 209, 21));
    Edit2->setEchoMode(QLineEdit::Password);
    Edit2Show = Make<QCheckBox>(GroupBox2, "Edit2Show", QRect(8, kGroupTop + 23, 209, 18));
    Edit2Show->setText(QStringLiteral("Show password"));

    Button32 = MakeButton(tab, "Button32", QStringLiteral("Add images to corvane library"), QRect(8, 138, 225, 25));
    Button33 = MakeButton(tab, "Button33", QStringLiteral("Open Library"), QRect(8, 168, 225, 25));
    ServiceButton = MakeButton(tab, "ServiceButton", QStringLiteral("Service..."), QRect(8, 206, 225, 25));
    ServiceButton->setToolTip(QStringLiteral("Host, port, mode, encryption and time-out of the encoding service"));
}

void TForm1::BuildBuilderTab(QWidget* tab)
{
    GroupBox7 = FillingGroup(tab, "GroupBox7", QStringLiteral("Config Builder"));
    ListBox4 = MakeList(GroupBox7, "ListBox4", QRect(10, kGroupTop, 217, 273), true);
    // Search fills ListBox4 already sorted without regard to case (the list's own sort would heed case).

    int y = kGroupTop + 273 + 3;
    Button17 = MakeButton(GroupBox7, "Button17", QStringLiteral("Search"), QRect(10, y, 52, kButtonHeight));
    Button19 = MakeButton(GroupBox7, "Button19", QStringLiteral("All"), QRect(65, y, 52, kButtonHeight));
    Button20 = MakeButton(GroupBox7, "Button20", QStringLiteral("None"), QRect(120, y, 52, kButtonHeight));
    Button22 = MakeButton(GroupBox7, "Button22", QStringLiteral("Clear"), QRect(175, y, 52, kButtonHeight));
    y += kButtonHeight + 3;
    Button18 = MakeButton(GroupBox7, "Button18", QStringLiteral("By Hex Name"), QRect(10, y, 107, kButtonHeight));
    Button23 = MakeButton(GroupBox7, "Button23", QStringLiteral("By Dec Name"), QRect(120, y, 107, kButtonHeight));
    y += kButtonHeight + 3;
    Label4 = MakeLabel(GroupBox7, "Label4", QStringLiteral("DecID"), QRect(10, y + 4, 32, 15));
    Edit3 = Make<QLineEdit>(GroupBox7, "Edit3", QRect(43, y + 1, 48, 21));
    Edit3->setText(QStringLiteral("16384"));
    Button21 = MakeButton(GroupBox7, "Button21", QStringLiteral("By HexID"), QRect(94, y, 65, kButtonHeight));
    Button24 = MakeButton(GroupBox7, "Button24", QStringLiteral("By DecID"), QRect(162, y, 65, kButtonHeight));
    Button17->setToolTip(QStringLiteral("List the encoded files in ENCODED"));
    Button19->setToolTip(QStringLiteral("Select every encoded file"));
    Button20->setToolTip(QStringLiteral("Select no encoded file"));
}

void TForm1::BuildPatchTab(QWidget* tab)
{
    const int x = 8;
    int y = 4;
    Button8 = MakeButton(tab, "Button8", QStringLiteral("Patch Art"), QRect(x, y, 101, kButtonHeight));
    Button25 = MakeButton(tab, "Button25", QStringLiteral("Hole Seek"), QRect(x + 104, y, 60, kButtonHeight));
    Button26 = MakeButton(tab, "Button26", QStringLiteral("Hole Seek"), QRect(x + 165, y, 60, kButtonHeight));
    y += kButtonHeight + 3;
    Button11 = MakeButton(tab, "Button11", QStringLiteral("Patch Texture"), QRect(x, y, 101, kButtonHeight));
    Button27 = MakeButton(tab, "Button27", QStringLiteral("Hole Seek"), QRect(x + 104, y, 60, kButtonHeight));
    y += kButtonHeight + 3;
    Button12 = MakeButton(tab, "Button12", QStringLiteral("Patch Gump"), QRect(x, y, 101, kButtonHeight));
    Button28 = MakeButton(tab, "Button28", QStringLiteral("Hole Seek"), QRect(x + 104, y, 60, kButtonHeight));
    // Four buttons share one caption: the tip says which index each one reads.
    Button25->setToolTip(QStringLiteral("Free land tile slots (artidx.mul, 0 to 16383)"));
    Button26->setToolTip(QStringLiteral("Free item slots (artidx.mul, 16384 to 32767)"));
    Button27->setToolTip(QStringLiteral("Free texture slots (texidx.mul, 0 to 4095)"));
    Button28->setToolTip(QStringLiteral("Free gump slots (gumpidx.mul, 0 to 65535)"));
    y += kButtonHeight + 4;

    GroupBox8 = MakeGroup(tab, "GroupBox8", QStringLiteral("Holes"), QRect(x, y, 225, 297));
    RadioButton5 = MakeRadio(GroupBox8, "RadioButton5", QStringLiteral("Hex Value"), QRect(8, kGroupTop, 100, 17));
    RadioButton6 = MakeRadio(GroupBox8, "RadioButton6", QStringLiteral("Dec Value"), QRect(8, kGroupTop + 18, 100, 17));
    RadioButton7 = MakeRadio(GroupBox8, "RadioButton7", QStringLiteral("SphereItem"), QRect(116, kGroupTop, 100, 17));
    RadioButton8 = MakeRadio(GroupBox8, "RadioButton8", QStringLiteral("WP Item"), QRect(116, kGroupTop + 18, 100, 17));
    RadioButton5->setChecked(true);
    Memo3 = MakeMemo(GroupBox8, "Memo3", QRect(8, kGroupTop + 39, 209, 217), false, true);
    Label5 = MakeLabel(GroupBox8, "Label5", QStringLiteral("Status :"), QRect(8, kGroupTop + 258, 209, 15));
}

void TForm1::BuildImagePage(QWidget* page)
{
    GroupBox4 = MakeGroup(page, "GroupBox4", QStringLiteral("Image"), QRect(6, 0, 412, 313));
    Image1 = new TImage(GroupBox4);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(8, kGroupTop, 313, 241);

    const int x = 328;
    const int width = 76;
    Button13 = MakeButton(GroupBox4, "Button13", QStringLiteral("&Black"), QRect(x, kGroupTop, width, kButtonHeight));
    Button14 = MakeButton(GroupBox4, "Button14", QStringLiteral("&White"), QRect(x, kGroupTop + 26, width, kButtonHeight));
    RadioButton1 = MakeRadio(GroupBox4, "RadioButton1", QStringLiteral("Item"), QRect(x, kGroupTop + 52, width, 18));
    RadioButton2 = MakeRadio(GroupBox4, "RadioButton2", QStringLiteral("Tiles"), QRect(x, kGroupTop + 70, width, 18));
    RadioButton3 = MakeRadio(GroupBox4, "RadioButton3", QStringLiteral("Texture"), QRect(x, kGroupTop + 88, width, 18));
    RadioButton4 = MakeRadio(GroupBox4, "RadioButton4", QStringLiteral("Gump"), QRect(x, kGroupTop + 106, width, 18));
    RadioButton1->setChecked(true);
    Button34 = MakeButton(GroupBox4, "Button34", QStringLiteral("Stretch"), QRect(x, kGroupTop + 128, width, kButtonHeight));
    Button15 = MakeButton(GroupBox4, "Button15", QStringLiteral("Debug  white"), QRect(x, 206, width, kButtonHeight));
    Button16 = MakeButton(GroupBox4, "Button16", QStringLiteral("Save"), QRect(x, 234, width, kButtonHeight));

    TrackBar1 = Make<QSlider>(GroupBox4, "TrackBar1", QRect(8, 264, 393, 22));
    TrackBar1->setOrientation(Qt::Horizontal);
    TrackBar1->setRange(0, kMaxBrightness);
    TrackBar1->setValue(kMaxBrightness);
    TrackBar1->setPageStep(10);
    TrackBar1->setSingleStep(0); // the arrow keys leave the threshold alone; Page Up and Down move it by 10
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setTickInterval(kMaxBrightness / 15);

    const int row = 288;
    Shape1 = new TShape(kBlack, GroupBox4);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setGeometry(8, row, 33, 17);
    Label1 = MakeLabel(GroupBox4, "Label1", QStringLiteral("Transparent Color"), QRect(46, row + 1, 100, 15));
    Shape2 = new TShape(kRed, GroupBox4);
    Shape2->setObjectName(QStringLiteral("Shape2"));
    Shape2->setToolTip(QStringLiteral("Not connected"));
    Shape2->setGeometry(150, row, 33, 17);
    Label2 = MakeLabel(GroupBox4, "Label2", QStringLiteral("Connection Status"), QRect(188, row + 1, 104, 15));
    Label6 = MakeLabel(GroupBox4, "Label6", QStringLiteral("Res : "), QRect(298, row + 1, 106, 15));
    // The picture lies under the controls beside and below it, whatever its
    // size; they paint their own background so they stay readable over it.
    Image1->lower();
    for (QWidget* control : std::initializer_list<QWidget*>{RadioButton1, RadioButton2, RadioButton3, RadioButton4,
                                                            TrackBar1, Label1, Label2, Label6})
        control->setAutoFillBackground(true);

    GroupBox5 = MakeGroup(page, "GroupBox5", QStringLiteral("Status"), QRect(8, 316, 409, 89));
    Memo1 = MakeMemo(GroupBox5, "Memo1", QRect(8, kGroupTop, 393, 65), true, true);
}

void TForm1::BuildPatchPage(QWidget* page)
{
    ListBox3 = MakeList(page, "ListBox3", QRect(8, 6, 409, 361), false);
    const int y = 373;
    Button29 = MakeButton(page, "Button29", QStringLiteral("Edit ART.TXT"), QRect(8, y, 133, 25));
    Button30 = MakeButton(page, "Button30", QStringLiteral("Edit TEXTURE.TXT"), QRect(146, y, 133, 25));
    Button31 = MakeButton(page, "Button31", QStringLiteral("Edit GUMP.TXT"), QRect(284, y, 133, 25));
}

void TForm1::BuildBuildPage(QWidget* page)
{
    Memo2 = MakeMemo(page, "Memo2", QRect(8, 6, 409, 369), false, false);
    Label3 = MakeLabel(page, "Label3", QStringLiteral("Use Copy & Paste  !"), QRect(8, 382, 409, 15));
}

} // namespace tw
