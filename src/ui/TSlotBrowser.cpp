#include "TSlotBrowser.h"

#include "SlotGrid.h"

#include "common/WorkingFolder.h"
#include "common/WriteGuard.h"
#include "common/Settings.h"
#include "encoder/Export.h"
#include "imaging/Picture.h"
#include "MessageBox.h"
#include "TCGauge.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace tw {

namespace {

constexpr int kLargeSide = 176;
// Changes on disk come in bursts (a patch run writes, renames, removes): the
// files are read again once they have been quiet this long.
constexpr int kReloadDelayMs = 250;

SaveFileFunction& SaveFileSlot()
{
    static SaveFileFunction function;
    return function;
}

OpenFilesFunction& OpenFilesSlot()
{
    static OpenFilesFunction function;
    return function;
}

QStringList AskOpenFiles(QWidget* parent, const QString& caption)
{
    if (const OpenFilesFunction& function = OpenFilesSlot())
        return function(parent, caption);
    return QFileDialog::getOpenFileNames(parent, caption, {},
                                         QStringLiteral("Pictures (*.png *.gif *.bmp *.jpg *.jpeg *.webp);;"
                                                        "All files (*)"));
}

// The local files of a drag, or none when it carries anything else.
QStringList DroppedFiles(const QMimeData* data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        files << url.toLocalFile();
    }
    return files;
}

// Steps of a run on another thread, shown on the window's gauge: handed over
// only when the whole percentage changes, so a run of 65,536 steps posts a
// hundred updates, not 65,536.
class GaugeFromThread final : public Progress {
public:
    explicit GaugeFromThread(TCGauge* gauge) : m_gauge(gauge) {}
    void Start(int steps) override
    {
        m_steps = steps;
        m_done = 0;
        m_shown = -1;
        Post();
    }
    void Step() override
    {
        ++m_done;
        Post();
    }

private:
    void Post()
    {
        const int percent = m_steps > 0 ? static_cast<int>(static_cast<std::int64_t>(m_done) * 100 / m_steps) : 100;
        if (percent == m_shown)
            return;
        m_shown = percent;
        QMetaObject::invokeMethod(
            m_gauge,
            [gauge = m_gauge, percent] {
                gauge->SetMinValue(0);
                gauge->SetMaxValue(100);
                gauge->SetProgress(percent);
            },
            Qt::QueuedConnection);
    }

    TCGauge* m_gauge;
    int m_steps = 0;
    int m_done = 0;
    int m_shown = -1;
};

QString AskSaveFile(QWidget* parent, const QString& caption, const QString& suggested)
{
    if (const SaveFileFunction& function = SaveFileSlot())
        return function(parent, caption, suggested);
    QFileDialog dialog(parent, caption, suggested, QStringLiteral("PNG pictures (*.png)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Where the toolkit draws the dialog itself (no desktop dialog), it opens
    // too narrow for its name, size, type and date columns.
    dialog.resize(dialog.sizeHint().expandedTo(QSize(800, 480)));
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        details->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        details->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, const QString& tip = {})
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    if (!tip.isEmpty())
        button->setToolTip(tip);
    return button;
}

QLabel* MakeLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A picture in a box of kLargeSide: small pictures grow by whole factors
// (up to four times); large ones come already cut down to the box
// (DecodeToFit), and shrink smoothly should one not be; transparent pixels lie
// over a light check.
QPixmap LargeView(const DecodedPicture& decoded)
{
    QPixmap view(kLargeSide, kLargeSide);
    view.fill(Qt::white);
    if (decoded.width <= 0)
        return view;
    const QImage image = Picture::FromRgba(decoded.width, decoded.height, decoded.pixels).Image();
    const int side = std::max(image.width(), image.height());
    QImage shown;
    if (side <= kLargeSide) {
        const int factor = std::clamp(kLargeSide / side, 1, 4);
        shown = image.scaled(image.width() * factor, image.height() * factor, Qt::IgnoreAspectRatio,
                             Qt::FastTransformation);
    } else {
        shown = image.scaled(kLargeSide, kLargeSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    QPainter painter(&view);
    const QRect target((kLargeSide - shown.width()) / 2, (kLargeSide - shown.height()) / 2, shown.width(),
                       shown.height());
    for (int y = target.top(); y <= target.bottom(); y += 8)
        for (int x = target.left(); x <= target.right(); x += 8)
            painter.fillRect(QRect(x, y, 8, 8).intersected(target),
                             ((x - target.left()) / 8 + (y - target.top()) / 8) % 2 ? QColor(204, 204, 204)
                                                                                    : QColor(238, 238, 238));
    painter.drawImage(target, shown);
    return view;
}

} // namespace

OpenFilesFunction SetOpenFilesFunction(OpenFilesFunction function)
{
    OpenFilesFunction previous = std::move(OpenFilesSlot());
    OpenFilesSlot() = std::move(function);
    return previous;
}

SaveFileFunction SetSaveFileFunction(SaveFileFunction function)
{
    return std::exchange(SaveFileSlot(), std::move(function));
}

TSlotBrowser::TSlotBrowser(std::filesystem::path root, QWidget* parent)
    : QWidget(parent, Qt::Window), m_root(std::move(root)), m_browser(m_root)
{
    GuardWorkingFolder(m_root);
    setObjectName(QStringLiteral("SlotBrowser"));
    setWindowTitle(QStringLiteral("Slot browser"));
    resize(1000, 760);

    m_model = new SlotGridModel(this);
    m_delegate = new SlotGridDelegate(this);
    m_watcher = new QFileSystemWatcher(this);
    m_reloadTimer = new QTimer(this);
    m_reloadTimer->setSingleShot(true);
    m_reloadTimer->setInterval(kReloadDelayMs);
    m_visibleTimer = new QTimer(this);
    m_visibleTimer->setSingleShot(true);
    m_visibleTimer->setInterval(0);

    BuildControls();
    WireHandlers();
    Reload(true);
}

TSlotBrowser::~TSlotBrowser()
{
    // Its result, still on its way to this window, is dropped with it.
    StopDiff();
    // A patch run is not stopped halfway: the window waits for its end.
    if (m_putThread.joinable())
        m_putThread.join();
}

void TSlotBrowser::BuildControls()
{
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Kind"), this));
    KindBox = new QComboBox(this);
    KindBox->setObjectName(QStringLiteral("KindBox"));
    KindBox->addItems({QStringLiteral("art"), QStringLiteral("texture"), QStringLiteral("gump")});
    top->addWidget(KindBox);
    top->addWidget(new QLabel(QStringLiteral("Source"), this));
    SourceBox = new QComboBox(this);
    SourceBox->setObjectName(QStringLiteral("SourceBox"));
    SourceBox->addItems({QString::fromLatin1(workfolder::kClient.data(), workfolder::kClient.size()),
                         QString::fromLatin1(workfolder::kNewClient.data(), workfolder::kNewClient.size())});
    top->addWidget(SourceBox);
    top->addSpacing(12);
    top->addWidget(new QLabel(QStringLiteral("Go to id"), this));
    GoToEdit = new QLineEdit(this);
    GoToEdit->setObjectName(QStringLiteral("GoToEdit"));
    GoToEdit->setPlaceholderText(QStringLiteral("x04023 or 16419"));
    GoToEdit->setMaximumWidth(120);
    top->addWidget(GoToEdit);
    GoToButton = MakeButton(this, "GoToButton", QStringLiteral("Go"));
    top->addWidget(GoToButton);
    top->addSpacing(12);
    ThumbnailsBox = new QCheckBox(QStringLiteral("Thumbnails"), this);
    ThumbnailsBox->setObjectName(QStringLiteral("ThumbnailsBox"));
    ThumbnailsBox->setChecked(true);
    top->addWidget(ThumbnailsBox);
    top->addStretch(1);
    layout->addLayout(top);

    auto* steps = new QHBoxLayout;
    PrevUsedButton = MakeButton(this, "PrevUsedButton", QStringLiteral("< Used"), QStringLiteral("Previous used slot"));
    NextUsedButton = MakeButton(this, "NextUsedButton", QStringLiteral("Used >"), QStringLiteral("Next used slot"));
    PrevFreeButton = MakeButton(this, "PrevFreeButton", QStringLiteral("< Free"), QStringLiteral("Previous free slot"));
    NextFreeButton = MakeButton(this, "NextFreeButton", QStringLiteral("Free >"), QStringLiteral("Next free slot"));
    PrevDiffButton = MakeButton(this, "PrevDiffButton", QStringLiteral("< Differs"),
                                QStringLiteral("Previous slot that differs between mulfiles and newmulfiles"));
    NextDiffButton = MakeButton(this, "NextDiffButton", QStringLiteral("Differs >"),
                                QStringLiteral("Next slot that differs between mulfiles and newmulfiles"));
    for (QPushButton* button :
         {PrevUsedButton, NextUsedButton, PrevFreeButton, NextFreeButton, PrevDiffButton, NextDiffButton})
        steps->addWidget(button);
    steps->addStretch(1);
    layout->addLayout(steps);

    auto* middle = new QHBoxLayout;
    SlotGrid = new QListView(this);
    SlotGrid->setObjectName(QStringLiteral("SlotGrid"));
    SlotGrid->setModel(m_model);
    SlotGrid->setItemDelegate(m_delegate);
    // A wrapping list of uniform cells lays out 65,536 slots at once and asks
    // for the data of the cells in view only.
    SlotGrid->setViewMode(QListView::ListMode);
    SlotGrid->setFlow(QListView::LeftToRight);
    SlotGrid->setWrapping(true);
    SlotGrid->setResizeMode(QListView::Adjust);
    SlotGrid->setUniformItemSizes(true);
    SlotGrid->setGridSize(QSize(SlotGridDelegate::kCellWidth, SlotGridDelegate::kCellHeight));
    SlotGrid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    SlotGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    SlotGrid->setMovement(QListView::Static);
    SlotGrid->setMinimumWidth(SlotGridDelegate::kCellWidth * 5 + 24);
    middle->addWidget(SlotGrid, 1);

    auto* side = new QVBoxLayout;
    auto* pair = new QHBoxLayout;
    const auto makeBox = [this](const char* name, const char* picture, const char* info, QLabel*& pictureLabel,
                                QLabel*& infoLabel) {
        auto* box = new QGroupBox(this);
        box->setObjectName(QString::fromLatin1(name));
        auto* boxLayout = new QVBoxLayout(box);
        pictureLabel = MakeLabel(box, picture);
        pictureLabel->setFixedSize(kLargeSide, kLargeSide);
        pictureLabel->setAlignment(Qt::AlignCenter);
        infoLabel = MakeLabel(box, info);
        infoLabel->setWordWrap(true);
        infoLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        infoLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        infoLabel->setFixedWidth(kLargeSide);
        infoLabel->setMinimumHeight(64);
        boxLayout->addWidget(pictureLabel, 0, Qt::AlignHCenter);
        boxLayout->addWidget(infoLabel);
        boxLayout->addStretch(1);
        return box;
    };
    SlotBox = makeBox("SlotBox", "SlotPicture", "SlotInfo", SlotPicture, SlotInfo);
    OtherBox = makeBox("OtherBox", "OtherPicture", "OtherInfo", OtherPicture, OtherInfo);
    pair->addWidget(SlotBox);
    pair->addWidget(OtherBox);
    side->addLayout(pair);
    auto* actions = new QHBoxLayout;
    ExportButton = MakeButton(this, "ExportButton", QStringLiteral("Export PNG..."),
                              QStringLiteral("Save the selected slot's picture as a PNG file"));
    CopyLineButton = MakeButton(this, "CopyLineButton", QStringLiteral("Copy as patch-list line"),
                                QStringLiteral("x04023 and the finished file shown, ready for a patch list"));
    OtherExportButton = MakeButton(this, "OtherExportButton", QStringLiteral("Export other PNG..."),
                                   QStringLiteral("Save the picture beside it, the same slot in the other folder, "
                                                  "as a PNG file"));
    actions->addWidget(ExportButton);
    actions->addWidget(OtherExportButton);
    actions->addWidget(CopyLineButton);
    actions->addStretch(1);
    side->addLayout(actions);
    auto* putting = new QHBoxLayout;
    PutButton = MakeButton(this, "PutButton", QStringLiteral("Put a picture here..."),
                           QStringLiteral("Encode pictures into this slot and the next free ones, write their "
                                          "lines into the patch list and patch (pictures may be dropped on a cell)"));
    UndoButton = MakeButton(this, "UndoButton", QStringLiteral("Undo last patch"),
                            QStringLiteral("Put back the newmulfiles the last patch run replaced (and the patch "
                                           "list a put changed); a second undo redoes"));
    PutGauge = new TCGauge(this);
    PutGauge->setObjectName(QStringLiteral("PutGauge"));
    PutGauge->setMinimumWidth(160);
    putting->addWidget(PutButton);
    putting->addWidget(UndoButton);
    putting->addWidget(PutGauge, 1);
    side->addLayout(putting);
    // Below the buttons, so that they stay where they are when it shows or hides.
    FinishedBox = makeBox("FinishedBox", "FinishedPicture", "FinishedInfo", FinishedPicture, FinishedInfo);
    FinishedBox->setTitle(QStringLiteral("Finished file"));
    FinishedBox->hide();
    side->addWidget(FinishedBox, 0, Qt::AlignLeft);
    PutAction = new QAction(QStringLiteral("Put a picture here..."), SlotGrid);
    PutAction->setObjectName(QStringLiteral("PutAction"));
    SlotGrid->addAction(PutAction);
    SlotGrid->setContextMenuPolicy(Qt::ActionsContextMenu);
    SlotGrid->viewport()->setAcceptDrops(true);
    SlotGrid->viewport()->installEventFilter(this);
    side->addStretch(1);
    middle->addLayout(side);
    layout->addLayout(middle, 1);

    StatusLine = MakeLabel(this, "StatusLine");
    StatusLine->setFrameShape(QFrame::StyledPanel);
    StatusLine->setFrameShadow(QFrame::Sunken);
    StatusLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    StatusLine->setMinimumWidth(200);
    StatusLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(StatusLine);
}

void TSlotBrowser::Run(void (TSlotBrowser::*handler)())
{
    // The browser only reads: whatever goes wrong is told in its status line,
    // and the window goes on.
    try {
        (this->*handler)();
    } catch (const std::bad_alloc&) {
        ShowStatus(QStringLiteral("Out of memory"));
    } catch (const std::exception& error) {
        ShowStatus(Q(error.what()));
    }
}

void TSlotBrowser::WireHandlers()
{
    const auto onClick = [this](QPushButton* button, void (TSlotBrowser::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] { Run(handler); });
    };
    onClick(GoToButton, &TSlotBrowser::GoToButtonClick);
    onClick(PrevUsedButton, &TSlotBrowser::PrevUsedButtonClick);
    onClick(NextUsedButton, &TSlotBrowser::NextUsedButtonClick);
    onClick(PrevFreeButton, &TSlotBrowser::PrevFreeButtonClick);
    onClick(NextFreeButton, &TSlotBrowser::NextFreeButtonClick);
    onClick(PrevDiffButton, &TSlotBrowser::PrevDiffButtonClick);
    onClick(NextDiffButton, &TSlotBrowser::NextDiffButtonClick);
    onClick(ExportButton, &TSlotBrowser::ExportButtonClick);
    onClick(OtherExportButton, &TSlotBrowser::OtherExportButtonClick);
    onClick(CopyLineButton, &TSlotBrowser::CopyLineButtonClick);
    onClick(PutButton, &TSlotBrowser::PutButtonClick);
    onClick(UndoButton, &TSlotBrowser::UndoButtonClick);
    connect(PutAction, &QAction::triggered, this, [this] { Run(&TSlotBrowser::PutButtonClick); });
    connect(GoToEdit, &QLineEdit::returnPressed, this, [this] { Run(&TSlotBrowser::GoToButtonClick); });
    connect(KindBox, &QComboBox::currentIndexChanged, this, [this] { Run(&TSlotBrowser::KindBoxChange); });
    connect(SourceBox, &QComboBox::currentIndexChanged, this, [this] { Run(&TSlotBrowser::SourceBoxChange); });
    connect(ThumbnailsBox, &QCheckBox::toggled, this, [this] { Run(&TSlotBrowser::ThumbnailsBoxClick); });
    connect(SlotGrid->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { Run(&TSlotBrowser::SlotGridSelect); });
    connect(SlotGrid->verticalScrollBar(), &QScrollBar::valueChanged, m_visibleTimer,
            qOverload<>(&QTimer::start));
    connect(m_model, &QAbstractItemModel::modelReset, m_visibleTimer, qOverload<>(&QTimer::start));
    connect(m_visibleTimer, &QTimer::timeout, this, &TSlotBrowser::RequestVisible);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, m_reloadTimer, qOverload<>(&QTimer::start));
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_reloadTimer, qOverload<>(&QTimer::start));
    connect(m_reloadTimer, &QTimer::timeout, this, [this] { Run(&TSlotBrowser::FilesChange); });
}

void TSlotBrowser::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_visibleTimer->start();
}

void TSlotBrowser::closeEvent(QCloseEvent* event)
{
    // A finished file belongs to the way the window was opened; the next
    // opening shows its own, or none.
    m_browser.SetFinishedName({});
    FinishedBox->hide();
    FinishedPicture->clear();
    FinishedInfo->clear();
    QWidget::closeEvent(event);
}

void TSlotBrowser::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_visibleTimer->start();
}

void TSlotBrowser::SetNotation(HoleStyle style)
{
    m_browser.SetNotation(style);
    m_model->SetNotation(style);
}

void TSlotBrowser::SetThumbnailsShown(bool shown)
{
    ThumbnailsBox->setChecked(shown);
}

int TSlotBrowser::SelectedSlot() const
{
    const QModelIndex current = SlotGrid->currentIndex();
    return current.isValid() ? current.row() : -1;
}

std::int64_t TSlotBrowser::PaintedThumbnails() const { return m_delegate->Painted(); }

void TSlotBrowser::ShowStatus(const QString& text)
{
    StatusLine->setText(text);
    StatusLine->setToolTip(text);
}

void TSlotBrowser::FilesChange() { Reload(false); }

void TSlotBrowser::Reload(bool renew)
{
    const int selected = SelectedSlot();
    // Thumbnails stay while the shown files are the ones they came from.
    const bool changed = m_browser.Reload();
    if (renew || changed)
        m_model->SetSlots(m_root, m_browser.Kind(), m_browser.Source(), m_browser.Shown());
    WatchFiles();
    // Selecting a slot that is not the current one shows it.
    if (selected >= 0 && selected < m_model->rowCount() && SelectedSlot() != selected)
        Select(selected);
    else
        ShowDetail();
    ShowStatus(Q(m_browser.SettledNote().empty() ? m_browser.SourceStatus() : m_browser.SettledNote()));
    ShowUndoLabel();
    m_visibleTimer->start();
}

void TSlotBrowser::ShowUndoLabel()
{
    // Decided as undo decides: once the kept state is one an undo kept, the
    // button redoes, and says so.
    UndoButton->setText(Q(std::string(UndoLabel(NextUndoOf(m_root)))));
}

void TSlotBrowser::WatchFiles()
{
    // A watch follows the file or folder it was set on, also under another
    // name after a rename, so every path is watched afresh: paths the watcher
    // lost (a file replaced by a rename, a folder exchanged) come back.
    const QStringList watched = m_watcher->files() + m_watcher->directories();
    if (!watched.isEmpty())
        m_watcher->removePaths(watched);
    QStringList added;
    for (const std::filesystem::path& path : m_browser.PathsToWatch())
        added << Q(path.string());
    if (!added.isEmpty())
        m_watcher->addPaths(added);
}

void TSlotBrowser::ShowKind(DataKind kind)
{
    if (kind == m_browser.Kind())
        return;
    const QSignalBlocker quiet(KindBox);
    KindBox->setCurrentIndex(static_cast<int>(kind));
    KindBoxChange();
}

void TSlotBrowser::ShowSlot(DataKind kind, std::int64_t id)
{
    ShowKind(kind);
    // What was said of the slot shown before is no longer true.
    Move(m_browser.SlotAt(id));
}

void TSlotBrowser::ShowFinishedFile(const std::string& name, std::optional<std::int64_t> slot)
{
    const auto target = TargetOfFinishedName(name);
    if (!target) {
        ShowStatus(Q(NotFinishedText(name)));
        return;
    }
    m_browser.SetFinishedName(name);
    if (!slot && target->slot)
        slot = *target->slot;
    if (slot)
        ShowSlot(target->kind, *slot);
    else
        ShowKind(target->kind);

    FinishedBox->setTitle(QStringLiteral("Finished file %1").arg(Q(name)));
    FinishedBox->show();
    const SlotView view =
        m_browser.DescribeFinished(kLargeSide, [this] { return Settings::Read(m_root).service.descrambleKey; });
    ShowView(FinishedPicture, FinishedInfo, view);
    if (!view.error.empty())
        ShowStatus(Q(view.error));
}

void TSlotBrowser::ShowPatchLine(DataKind kind, std::int64_t id, const std::string& name)
{
    const auto target = TargetOfFinishedName(name);
    if (target && target->kind == kind) {
        ShowFinishedFile(name, id);
        return;
    }
    m_browser.SetFinishedName({});
    FinishedBox->hide();
    ShowSlot(kind, id);
}

void TSlotBrowser::KindBoxChange()
{
    m_browser.SetKind(static_cast<DataKind>(std::clamp(KindBox->currentIndex(), 0, 2)));
    if (m_browser.FinishedName().empty())
        FinishedBox->hide();
    Reload(true);
}

void TSlotBrowser::SourceBoxChange()
{
    m_browser.SetSource(SourceBox->currentIndex() == 1 ? ClientFolder::NewMulFiles : ClientFolder::MulFiles);
    Reload(true);
}

void TSlotBrowser::ThumbnailsBoxClick()
{
    m_model->SetThumbnailsShown(ThumbnailsBox->isChecked());
    m_visibleTimer->start();
}

void TSlotBrowser::Select(int slot)
{
    const QModelIndex index = m_model->index(slot);
    if (!index.isValid())
        return;
    if (SlotGrid->currentIndex() == index)
        ShowDetail(); // read again: the user asked for it
    else
        SlotGrid->setCurrentIndex(index);
    SlotGrid->scrollTo(index, QAbstractItemView::PositionAtCenter);
    m_visibleTimer->start();
}

void TSlotBrowser::SlotGridSelect()
{
    // What was said of the slot selected before is no longer true once the
    // user selects another one.
    if (!m_moving)
        ShowStatus(Q(m_browser.SourceStatus()));
    ShowDetail();
}

void TSlotBrowser::ShowDetail()
{
    const int slot = SelectedSlot();
    SlotBox->setTitle(Q(std::string(FolderName(m_browser.Source()))));
    OtherBox->setTitle(Q(std::string(FolderName(OtherFolder(m_browser.Source())))));
    if (slot < 0) {
        SlotPicture->setPixmap(LargeView({}));
        OtherPicture->setPixmap(LargeView({}));
        SlotInfo->setText(QStringLiteral("No slot selected"));
        OtherInfo->clear();
        return;
    }
    const SlotDetail detail = m_browser.Detail(slot, kLargeSide);
    if (!detail.shown.error.empty())
        ShowStatus(Q(detail.shown.error));
    ShowView(SlotPicture, SlotInfo, detail.shown);
    ShowView(OtherPicture, OtherInfo, detail.other);
}

void TSlotBrowser::ShowView(QLabel* picture, QLabel* info, const SlotView& view)
{
    picture->setPixmap(LargeView(view.picture));
    info->setText(Q(view.text));
}

void TSlotBrowser::Move(const SlotMove& move)
{
    ShowStatus(Q(move.status));
    if (move.slot) {
        // The move's word stays (or the slot's error, which ShowDetail tells).
        m_moving = true;
        Select(*move.slot);
        m_moving = false;
    }
}

void TSlotBrowser::Step(int step, SlotState wanted) { Move(m_browser.Step(SelectedSlot(), step, wanted)); }

void TSlotBrowser::StepDiff(int step)
{
    if (m_diffThread.joinable())
        return;
    PrevDiffButton->setEnabled(false);
    NextDiffButton->setEnabled(false);
    ShowStatus(QStringLiteral("Looking for a slot that differs between mulfiles and newmulfiles..."));
    auto search = m_browser.DiffSearch(SelectedSlot(), step);
    m_diffThread = std::thread([this, search = std::move(search), kind = m_browser.Kind(), step] {
        const DiffSearchResult found = search(m_diffStop);
        QMetaObject::invokeMethod(this, [this, kind, found, step] { DiffFound(kind, found, step); },
                                  Qt::QueuedConnection);
    });
}

void TSlotBrowser::DiffFound(DataKind kind, const DiffSearchResult& found, int step)
{
    StopDiff();
    PrevDiffButton->setEnabled(true);
    NextDiffButton->setEnabled(true);
    if (kind == m_browser.Kind()) // else the user went on to another kind meanwhile
        Move(m_browser.DiffFound(found, step));
}

void TSlotBrowser::StopDiff()
{
    if (!m_diffThread.joinable())
        return;
    m_diffStop = true;
    m_diffThread.join();
    m_diffStop = false;
}

void TSlotBrowser::PrevUsedButtonClick() { Step(-1, SlotState::Used); }
void TSlotBrowser::NextUsedButtonClick() { Step(1, SlotState::Used); }
void TSlotBrowser::PrevFreeButtonClick() { Step(-1, SlotState::Free); }
void TSlotBrowser::NextFreeButtonClick() { Step(1, SlotState::Free); }
void TSlotBrowser::PrevDiffButtonClick() { StepDiff(-1); }
void TSlotBrowser::NextDiffButtonClick() { StepDiff(1); }

void TSlotBrowser::GoToButtonClick()
{
    Move(m_browser.GoTo(GoToEdit->text().toStdString()));
}

void TSlotBrowser::ExportButtonClick() { ExportSlot(m_browser.Source()); }
void TSlotBrowser::OtherExportButtonClick() { ExportSlot(OtherFolder(m_browser.Source())); }

void TSlotBrowser::ExportSlot(ClientFolder folder)
{
    const int slot = SelectedSlot();
    if (slot < 0) {
        ShowStatus(QStringLiteral("Select a slot to export"));
        return;
    }
    if (const auto refusal = m_browser.ExportRefusal(folder, slot)) {
        ShowStatus(Q(*refusal));
        return;
    }
    // Decoded before the user is asked, so a broken blob asks nothing.
    DecodedPicture decoded;
    try {
        decoded = DecodeSlot(m_root, m_browser.Kind(), folder, slot);
    } catch (const std::exception& error) {
        ShowStatus(Q(error.what()));
        return;
    }
    const QString suggested = QDir(Q(m_root.string())).filePath(Q(m_browser.ExportName(slot)));
    const QString file = AskSaveFile(this, QStringLiteral("Export slot"), suggested);
    if (file.isEmpty())
        return;
    const std::string shown = QDir::toNativeSeparators(file).toStdString();
    WriteExport(m_root, decoded, PictureFile::Png, file.toStdString(), shown);
    ShowStatus(QStringLiteral("Wrote %1").arg(Q(shown)));
}

void TSlotBrowser::CopyLineButtonClick()
{
    const int slot = SelectedSlot();
    if (slot < 0) {
        ShowStatus(QStringLiteral("Select a slot to copy its patch-list line"));
        return;
    }
    const QString line = Q(m_browser.PatchLine(slot));
    QGuiApplication::clipboard()->setText(line);
    ShowStatus(QStringLiteral("Copied: %1").arg(line));
}

void TSlotBrowser::RequestVisible()
{
    if (!isVisible() || m_model->rowCount() == 0)
        return;
    const QRect area = SlotGrid->viewport()->rect();
    const QModelIndex first = SlotGrid->indexAt(area.topLeft() + QPoint(2, 2));
    const int columns = std::max(1, area.width() / SlotGridDelegate::kCellWidth);
    const int rows = area.height() / SlotGridDelegate::kCellHeight + 2;
    const int start = first.isValid() ? first.row() - first.row() % columns : 0;
    m_model->Want(start, start + rows * columns - 1);
}

bool TSlotBrowser::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != SlotGrid->viewport())
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        auto* drag = static_cast<QDropEvent*>(event);
        const bool onCell = SlotGrid->indexAt(drag->position().toPoint()).isValid();
        if (onCell && !Putting() && !DroppedFiles(drag->mimeData()).isEmpty())
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    if (event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        const QModelIndex cell = SlotGrid->indexAt(drop->position().toPoint());
        const QStringList files = DroppedFiles(drop->mimeData());
        if (!cell.isValid() || files.isEmpty())
            return true;
        drop->acceptProposedAction();
        // After the drop has ended: the confirmation is a modal box.
        QMetaObject::invokeMethod(this, [this, slot = cell.row(), files] { PutFiles(slot, files); },
                                  Qt::QueuedConnection);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TSlotBrowser::PutButtonClick()
{
    if (SelectedSlot() < 0) {
        ShowStatus(QStringLiteral("Select the slot to put pictures into first"));
        return;
    }
    const int slot = SelectedSlot();
    const QStringList files = AskOpenFiles(this, QStringLiteral("Put pictures into %1").arg(Q(m_browser.IdText(slot))));
    if (!files.isEmpty())
        PutFiles(slot, files);
}

void TSlotBrowser::PutFiles(int slot, const QStringList& files)
{
    if (Putting())
        return;
    const DataKind kind = m_browser.Kind();
    std::vector<std::filesystem::path> paths;
    for (const QString& file : files)
        paths.emplace_back(file.toStdString());
    std::vector<PutLine> plan;
    RunCommand(m_root, [&] { plan = PlanPut(m_root, kind, slot, PicturesOfFiles(paths)); });
    if (plan.empty() || !ConfirmPut(plan))
        return;
    PutButton->setEnabled(false);
    PutAction->setEnabled(false);
    UndoButton->setEnabled(false);
    ShowStatus(Q(PuttingText(paths.size(), m_browser.IdText(slot))));
    m_putThread = std::thread([this, root = m_root, kind, plan, slot] {
        GaugeFromThread progress(PutGauge);
        const PutOutcome outcome = TryRunPut(root, kind, Settings::Read(root).service.descrambleKey, plan, progress);
        QMetaObject::invokeMethod(
            this, [this, kind, slot, finished = plan.front().finishedName, outcome] { PutDone(kind, slot, finished, outcome); },
            Qt::QueuedConnection);
    });
}

bool TSlotBrowser::ConfirmPut(const std::vector<PutLine>& plan)
{
    MessageBoxContent content{QStringLiteral("Put pictures"), Q(PutQuestion(m_browser.Kind(), plan)),
                              QMessageBox::Question, {QStringLiteral("Put"), QStringLiteral("Cancel")}};
    // The first slot as the client has it now, beside the picture put there.
    const int first = plan.front().slot;
    const SourceSlots& client = m_browser.Records(ClientFolder::MulFiles);
    if (static_cast<std::size_t>(first) < client.states.size() && client.states[first] == SlotState::Used) {
        const PutPreview preview = PreviewPut(m_root, m_browser.Kind(), plan.front(), client.entries[first],
                                              kLargeSide, m_browser.IdText(first));
        QPixmap both(kLargeSide * 2 + 40, kLargeSide);
        both.fill(Qt::transparent);
        QPainter painter(&both);
        painter.drawPixmap(0, 0, LargeView(preview.now));
        painter.drawText(QRect(kLargeSide, 0, 40, kLargeSide), Qt::AlignCenter, QStringLiteral("\u2192"));
        painter.drawPixmap(kLargeSide + 40, 0, LargeView(preview.next));
        painter.end();
        content.pixmap = both;
        content.text += Q(preview.note);
    }
    return AskMessageBox(this, content, 1) == 0;
}

void TSlotBrowser::PutDone(DataKind kind, int slot, const std::string& finished, const PutOutcome& outcome)
{
    if (m_putThread.joinable())
        m_putThread.join();
    PutButton->setEnabled(true);
    PutAction->setEnabled(true);
    UndoButton->setEnabled(true);
    if (!outcome.error.empty()) {
        ShowStatus(Q(outcome.error));
        ShowErrorBox(outcome.error, outcome.detail);
        return;
    }
    // The new files at once, not when the watcher next wakes (and then says
    // nothing over the run's line).
    Reload(true);
    m_reloadTimer->stop();
    // The slot with the finished file the put made for it, never the one
    // shown before.
    if (kind == m_browser.Kind())
        ShowFinishedFile(finished, slot);
    ShowStatus(Q(PutDoneText(outcome.lines, outcome.notes)));
}

void TSlotBrowser::UndoButtonClick()
{
    if (Putting())
        return;
    std::optional<UndoOutcome> undone;
    RunCommand(m_root, [&] { undone = UndoLastPatch(m_root); });
    if (!undone)
        return;
    Reload(true);
    ShowStatus(Q(std::string(*undone == UndoOutcome::Undone                ? kUndoneText
                             : *undone == UndoOutcome::Redone              ? kRedoneText
                             : *undone == UndoOutcome::FinishedInterrupted ? kFinishedUndoText
                                                                           : kFinishedRedoText)));
}

} // namespace tw
