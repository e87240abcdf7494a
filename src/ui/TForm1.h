#pragma once

#include "codec/Codec.h"
#include "imaging/Picture.h"
#include "patcher/DataKind.h"

#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QAction;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QStackedWidget;
class QTabWidget;

namespace tw {

class CredentialStore;
enum class ConfigIdSource;
enum class HoleFinder;
enum class HoleStyle;
class PasswordKeeper;
class TCGauge;
class TImage;
class TNMFTP;
class TShape;
class TSlotBrowser;

// The main window. It owns every control for the whole run; each control's
// objectName is its member's name. The handlers are public slots named after
// their control and event; each one runs inside RunCommand (wired in the
// constructor), so an error that leaves it lands in the standard error box.
//
// The handlers live in one source file per subsystem: TForm1.cpp (the
// construction, the settings, the shell links), TForm1Images.cpp,
// TForm1Service.cpp, TForm1Slots.cpp, TForm1Patch.cpp and TForm1Browser.cpp
// (the ways into the slot browser). The controls' fixed places are set in
// TForm1Layout.cpp.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    // root is the working folder every command works in. store keeps the
    // password; without one the system credential store is used.
    explicit TForm1(std::filesystem::path root, std::shared_ptr<CredentialStore> store = nullptr,
                    QWidget* parent = nullptr);
    ~TForm1() override;

    // Shows the window on the About window's OK and runs FormActivate once.
    void ActivateFromAbout();

    // Appends one line at the end of the status memo Memo1.
    void AppendStatus(const QString& line);

    // Hands a document path (relative to the working folder) or a web address
    // to the desktop; where the desktop cannot open it, throws "Cannot open ..."
    // for the standard error box.
    void OpenTarget(const std::string& target);

    // Tabs of TabbedNotebook1 and pages of Notebook1.
    enum Tab { kUploadTab = 0, kDownloadTab, kConfigTab, kBuilderTab, kPatchTab };
    enum Page { kImagePage = 0, kPatchPage, kBuildPage };

    // Left: TabbedNotebook1 with its five tabs.
    QTabWidget* TabbedNotebook1 = nullptr;
    // Tab "Upload".
    QGroupBox* GroupBox3 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QPushButton* Button3 = nullptr;  // All
    QPushButton* Button4 = nullptr;  // None
    QPushButton* Button2 = nullptr;  // Search
    QPushButton* Button5 = nullptr;  // Connect
    QPushButton* Button1 = nullptr;  // Encode
    // ListBox1's context menu.
    QMenu* PopupMenu1 = nullptr;
    QAction* EncodeHere1 = nullptr;          // Encode here
    QAction* ShowAsTheClientWill1 = nullptr; // Show as the client will
    // Tab "Download".
    QGroupBox* GroupBox6 = nullptr;
    QListWidget* ListBox2 = nullptr;
    QPushButton* Button10 = nullptr; // All
    QPushButton* Button9 = nullptr;  // None
    QPushButton* Button7 = nullptr;  // Search
    QPushButton* Button6 = nullptr;  // Download
    // Tab "Config".
    QGroupBox* GroupBox1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QCheckBox* Edit2Show = nullptr;  // shows the masked password while checked
    QPushButton* Button32 = nullptr; // Add images to corvane library
    QPushButton* Button33 = nullptr; // Open Library
    QPushButton* ServiceButton = nullptr; // Service...: the Service dialog
    // Tab "Builder".
    QGroupBox* GroupBox7 = nullptr;
    QListWidget* ListBox4 = nullptr;
    QPushButton* Button17 = nullptr; // Search
    QPushButton* Button19 = nullptr; // All
    QPushButton* Button20 = nullptr; // None
    QPushButton* Button22 = nullptr; // Clear
    QPushButton* Button18 = nullptr; // By Hex Name
    QPushButton* Button23 = nullptr; // By Dec Name
    QLabel* Label4 = nullptr;        // DecID
    QLineEdit* Edit3 = nullptr;
    QPushButton* Button21 = nullptr; // By HexID
    QPushButton* Button24 = nullptr; // By DecID
    // Tab "Patch".
    QPushButton* Button8 = nullptr;  // Patch Art
    QPushButton* Button25 = nullptr; // Hole Seek: tiles
    QPushButton* Button26 = nullptr; // Hole Seek: items
    QPushButton* Button11 = nullptr; // Patch Texture
    QPushButton* Button27 = nullptr; // Hole Seek: textures
    QPushButton* Button12 = nullptr; // Patch Gump
    QPushButton* Button28 = nullptr; // Hole Seek: gumps
    QGroupBox* GroupBox8 = nullptr;  // Holes
    QRadioButton* RadioButton5 = nullptr; // Hex Value
    QRadioButton* RadioButton6 = nullptr; // Dec Value
    QRadioButton* RadioButton7 = nullptr; // SphereItem
    QRadioButton* RadioButton8 = nullptr; // WP Item
    QPlainTextEdit* Memo3 = nullptr;
    QLabel* Label5 = nullptr;        // Status :

    // Right: Notebook1 with its three pages.
    QStackedWidget* Notebook1 = nullptr;
    // Page "Image".
    QGroupBox* GroupBox4 = nullptr;  // Image
    TImage* Image1 = nullptr;
    QPushButton* Button13 = nullptr; // &Black
    QPushButton* Button14 = nullptr; // &White
    QRadioButton* RadioButton1 = nullptr; // Item
    QRadioButton* RadioButton2 = nullptr; // Tiles
    QRadioButton* RadioButton3 = nullptr; // Texture
    QRadioButton* RadioButton4 = nullptr; // Gump
    QPushButton* Button34 = nullptr; // Stretch
    QPushButton* Button15 = nullptr; // Debug  white
    QPushButton* Button16 = nullptr; // Save
    QSlider* TrackBar1 = nullptr;
    TShape* Shape1 = nullptr;        // transparent colour
    QLabel* Label1 = nullptr;
    TShape* Shape2 = nullptr;        // connection lamp
    QLabel* Label2 = nullptr;
    QLabel* Label6 = nullptr;        // Res :
    QGroupBox* GroupBox5 = nullptr;  // Status
    QPlainTextEdit* Memo1 = nullptr;
    // Page "Patch".
    QListWidget* ListBox3 = nullptr;
    QPushButton* Button29 = nullptr; // Edit ART.TXT
    QPushButton* Button30 = nullptr; // Edit TEXTURE.TXT
    QPushButton* Button31 = nullptr; // Edit GUMP.TXT
    // Page "Build".
    QPlainTextEdit* Memo2 = nullptr;
    QLabel* Label3 = nullptr;

    // Bottom: the one progress gauge.
    TCGauge* CGauge1 = nullptr;

    // The one connection to the encoding service, for the whole run.
    TNMFTP* NMFTP1 = nullptr;

public slots:
    // Shell (TForm1.cpp).
    void FormActivate();
    void FormClose();
    void TabbedNotebook1Click();
    void Edit1Change();
    void Edit2Change();
    void Button33Click();

    // Image preparation (TForm1Images.cpp).
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button13Click();
    void Button14Click();
    void Button15Click();
    void Button16Click();
    void Button34Click();
    void ListBox1Click();
    void Image1MouseDown(int x, int y);
    void EncodeHere1Click();
    void ShowAsTheClientWill1Click();

    // Encoding service (TForm1Service.cpp).
    void Button1Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button9Click();
    void Button10Click();
    void Button32Click();
    void ServiceButtonClick();
    void NMFTP1Connect();
    void NMFTP1Disconnect();
    void NMFTP1ListItem(const QString& listing);

    // Slot tools (TForm1Slots.cpp).
    void Button17Click();
    void Button18Click();
    void Button19Click();
    void Button20Click();
    void Button21Click();
    void Button22Click();
    void Button23Click();
    void Button24Click();
    void Button25Click();
    void Button26Click();
    void Button27Click();
    void Button28Click();

    // The slot browser (TForm1Browser.cpp): F3 opens it on the kind of the
    // last patch run; a double-click on a patch line, a free-slot line or an
    // encoded file opens it on what the line names.
    void OpenSlotBrowser();
    void ListBox3DblClick();
    void Memo3DblClick(const QString& line);
    void ListBox4DblClick();

    // Patch commands and patch lists (TForm1Patch.cpp).
    void Button8Click();
    void Button11Click();
    void Button12Click();
    void Button29Click();
    void Button30Click();
    void Button31Click();

public:
    // The slot browser once it was opened, else nullptr.
    TSlotBrowser* SlotBrowser() const { return m_browser; }
    // The kind of client picture the kind buttons ask for (RadioButton1..4),
    // for the commands of the Images tab and for Encode.
    PictureKind CheckedKind() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildUploadTab(QWidget* tab);
    void BuildDownloadTab(QWidget* tab);
    void BuildConfigTab(QWidget* tab);
    void BuildBuilderTab(QWidget* tab);
    void BuildPatchTab(QWidget* tab);
    void BuildImagePage(QWidget* page);
    void BuildPatchPage(QWidget* page);
    void BuildBuildPage(QWidget* page);
    void WireHandlers();
    void WireSlotBrowser();
    // Selects a tab without running TabbedNotebook1Click, which follows the user only.
    void SelectTab(int tab);
    // The four build buttons of the config builder and the four "Hole Seek" buttons.
    void BuildConfig(ConfigIdSource source);
    void SeekHoles(HoleFinder finder);
    HoleStyle ChosenHoleStyle() const;
    void Patch(DataKind kind);
    // Creates the slot browser on first use, shows it and brings it forward.
    TSlotBrowser& Browser();
    // Puts m_picture into Image1 after a load.
    void ShowPicture();

    std::filesystem::path m_root;
    std::unique_ptr<PasswordKeeper> m_password;
    // The shown picture, in the pixel format it was loaded with; none at start.
    // "Show as the client will" shows another picture in Image1 and leaves
    // this one as it is, so Save and the retouch commands never see that view.
    Picture m_picture;
    // The ListBox1 name m_picture was loaded from; Save writes only to it.
    std::string m_pictureName;
    // What ListBox3 and Memo3 hold: the kind of the last patch run and the
    // finder of the last "Hole Seek" that filled Memo3.
    std::optional<DataKind> m_lastPatchKind;
    std::optional<HoleFinder> m_lastHoleFinder;
    TSlotBrowser* m_browser = nullptr;
    // The line on a mulfiles without client files is given once, at the
    // first activation.
    bool m_clientFilesNoted = false;
    bool m_settingsRefused = false; // the settings file was refused at activation: nothing is written into it
};

} // namespace tw
