#pragma once

#include "browser/SlotBrowser.h"
#include "put/PutFlow.h"

#include <QWidget>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class QCheckBox;
class QComboBox;
class QFileSystemWatcher;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QTimer;
class QAction;

namespace tw {

class SlotGridModel;
class SlotGridDelegate;
class TCGauge;

// Asks the user where to save a file: a save dialog, or in tests a function of
// their own. Returns an empty text when the user cancels.
using SaveFileFunction = std::function<QString(QWidget* parent, const QString& caption, const QString& suggested)>;
SaveFileFunction SetSaveFileFunction(SaveFileFunction function);

// Asks the user for picture files to open: a dialog, or in tests a function of
// their own. Returns no names when the user cancels.
using OpenFilesFunction = std::function<QStringList(QWidget* parent, const QString& caption)>;
OpenFilesFunction SetOpenFilesFunction(OpenFilesFunction function);

// The slot browser: every slot of one kind's pair in mulfiles or newmulfiles as
// a grid of thumbnails, the selected slot large beside the same slot in the
// other folder, and a finished file from ENCODED where one was opened. Each
// control's objectName is its member's name. It reads the client's files and
// ENCODED and writes nothing but a picture the user exports, except where the
// user puts pictures into slots ("Put a picture here...", a drop on a cell) or
// undoes the last patch run; it follows the files on disk, also when a patch
// run replaces newmulfiles as a whole.
class TSlotBrowser : public QWidget {
    Q_OBJECT
public:
    explicit TSlotBrowser(std::filesystem::path root, QWidget* parent = nullptr);
    ~TSlotBrowser() override;

    // How cell labels and the large view write ids (the Patch tab's choice).
    void SetNotation(HoleStyle style);

    // Shows the kind's grid; the source stays as the user chose it.
    void ShowKind(DataKind kind);
    // Shows the kind's grid and selects the slot; an id outside the kind's
    // range selects nothing and says so in the status line.
    void ShowSlot(DataKind kind, std::int64_t id);
    // Decodes the finished file ENCODED/name beside the slot its name gives
    // (or beside the selected slot when the name gives none).
    void ShowFinishedFile(const std::string& name, std::optional<std::int64_t> slot = std::nullopt);
    // A patch-list line's slot of kind, and its finished file beside it when
    // the file's ending belongs to kind.
    void ShowPatchLine(DataKind kind, std::int64_t id, const std::string& name);
    // A text for the status line.
    void ShowStatus(const QString& text);

    // Thumbnails can be turned off (a slow disk, a remote folder): the grid
    // then shows ids and marks only.
    void SetThumbnailsShown(bool shown);

    // -1 when no slot is selected.
    int SelectedSlot() const;
    // The thumbnails drawn so far, for a window that measures itself.
    std::int64_t PaintedThumbnails() const;

    // The controls, for the tests and the handlers.
    QComboBox* KindBox = nullptr;
    QComboBox* SourceBox = nullptr;
    QLineEdit* GoToEdit = nullptr;
    QPushButton* GoToButton = nullptr;
    QPushButton* PrevUsedButton = nullptr;
    QPushButton* NextUsedButton = nullptr;
    QPushButton* PrevFreeButton = nullptr;
    QPushButton* NextFreeButton = nullptr;
    QPushButton* PrevDiffButton = nullptr;
    QPushButton* NextDiffButton = nullptr;
    QCheckBox* ThumbnailsBox = nullptr;
    QListView* SlotGrid = nullptr;
    QGroupBox* SlotBox = nullptr;  // the slot in the chosen source
    QLabel* SlotPicture = nullptr;
    QLabel* SlotInfo = nullptr;
    QGroupBox* OtherBox = nullptr; // the same slot in the other source
    QLabel* OtherPicture = nullptr;
    QLabel* OtherInfo = nullptr;
    QGroupBox* FinishedBox = nullptr; // a finished file, when one was opened
    QLabel* FinishedPicture = nullptr;
    QLabel* FinishedInfo = nullptr;
    QPushButton* ExportButton = nullptr;      // the slot in the chosen source
    QPushButton* OtherExportButton = nullptr; // the same slot in the other source
    QPushButton* CopyLineButton = nullptr;
    QPushButton* PutButton = nullptr;  // "Put a picture here..."
    QAction* PutAction = nullptr;      // the same in the grid's context menu
    QPushButton* UndoButton = nullptr; // "Undo last patch"
    TCGauge* PutGauge = nullptr;
    QLabel* StatusLine = nullptr;

    // Puts the picture files into slots from slot on, as tilewright-cli put
    // does, after the user confirms the lines; the patch runs on a thread of
    // its own with PutGauge. What the button and a drop on a cell do.
    void PutFiles(int slot, const QStringList& files);
    // Whether a put is running.
    bool Putting() const { return m_putThread.joinable(); }

public slots:
    void KindBoxChange();
    void SourceBoxChange();
    void GoToButtonClick();
    void PrevUsedButtonClick();
    void NextUsedButtonClick();
    void PrevFreeButtonClick();
    void NextFreeButtonClick();
    void PrevDiffButtonClick();
    void NextDiffButtonClick();
    void ThumbnailsBoxClick();
    void ExportButtonClick();
    void OtherExportButtonClick();
    void CopyLineButtonClick();
    void PutButtonClick();
    void UndoButtonClick();
    // The undo button's label: "Redo last patch" when that is what it does.
    void ShowUndoLabel();
    void SlotGridSelect();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Drops of picture files on the grid's cells.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void WireHandlers();
    // Reads both sources of the kind again, keeps the selection and the view;
    // thumbnails are decoded afresh when renew is set or the shown files changed.
    void Reload(bool renew);
    // Reload(false), as the watcher's handler.
    void FilesChange();
    void Run(void (TSlotBrowser::*handler)());
    void WatchFiles();
    void Select(int slot);
    void ShowDetail();
    void ShowView(QLabel* picture, QLabel* info, const SlotView& view);
    // Says where a step, a search or a go-to landed, then selects the slot:
    // a slot that cannot be decoded puts its error in the status line's place.
    void Move(const SlotMove& move);
    void Step(int step, SlotState wanted);
    // Writes the selected slot of folder as a PNG file where the user says.
    void ExportSlot(ClientFolder folder);
    // Looks for the next differing slot on a thread of its own, so a search
    // through two large data files never holds the window; the two buttons
    // are off meanwhile.
    void StepDiff(int step);
    void DiffFound(DataKind kind, const DiffSearchResult& found, int step);
    void StopDiff();
    // Asks the worker for the thumbnails of the cells in view.
    void RequestVisible();
    // The question before a put: its lines, and the first slot's picture
    // beside the new one when the slot is used.
    bool ConfirmPut(const std::vector<PutLine>& plan);
    // finished: the finished file the put made for slot, shown beside it.
    void PutDone(DataKind kind, int slot, const std::string& finished, const PutOutcome& outcome);

    std::filesystem::path m_root;
    // The kind, the source, the records and the finished file shown, and
    // the texts of them.
    SlotBrowser m_browser;
    SlotGridModel* m_model = nullptr;
    SlotGridDelegate* m_delegate = nullptr;
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer* m_reloadTimer = nullptr;
    QTimer* m_visibleTimer = nullptr;
    // Joinable from the start of a search for a differing slot until its
    // result arrives: the two buttons are off meanwhile.
    std::thread m_diffThread;
    std::atomic<bool> m_diffStop{false};
    // Joinable while a put runs.
    std::thread m_putThread;
    bool m_moving = false; // a step, Go to or a line is selecting a slot: its word stays in the status line
};

} // namespace tw
