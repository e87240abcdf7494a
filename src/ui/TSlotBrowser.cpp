#include "TSlotBrowser.h"

#include "SlotGrid.h"

#include "codec/FinishedFile.h"
#include "common/WorkingFolder.h"
#include "common/Error.h"
#include "common/Paths.h"
#include "common/Settings.h"
#include "encoder/Export.h"
#include "imaging/Picture.h"
#include "MessageBox.h"
#include "TCGauge.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImageReader>
#include <QMimeData>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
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

QString Bytes(std::int64_t count)
{
    return QLocale::c().toString(static_cast<qlonglong>(count)) + (count == 1 ? QStringLiteral(" byte")
                                                                              : QStringLiteral(" bytes"));
}

QString ExtraText(std::int32_t extra)
{
    return QStringLiteral("extra 0x%1 (%2)")
        .arg(QString::number(static_cast<quint32>(extra), 16).toUpper().rightJustified(8, QLatin1Char('0')))
        .arg(extra);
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
    : QWidget(parent, Qt::Window), m_root(std::move(root))
{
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
    FinishedBox = makeBox("FinishedBox", "FinishedPicture", "FinishedInfo", FinishedPicture, FinishedInfo);
    FinishedBox->setTitle(QStringLiteral("Finished file"));
    FinishedBox->hide();
    side->addWidget(FinishedBox, 0, Qt::AlignLeft);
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
    m_finishedName.clear();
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

const SourceSlots& TSlotBrowser::Shown() const
{
    return m_source == ClientFolder::mulfiles ? m_mulfiles : m_newmulfiles;
}

void TSlotBrowser::SetNotation(HoleStyle style)
{
    m_notation = style;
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
    const std::string before = Shown().stamp;
    m_mulfiles = ReadSourceSlots(m_root, m_kind, ClientFolder::mulfiles);
    m_newmulfiles = ReadSourceSlots(m_root, m_kind, ClientFolder::newmulfiles);
    // Thumbnails stay while the shown files are the ones they came from.
    if (renew || Shown().stamp != before)
        m_model->SetSlots(m_root, m_kind, m_source, Shown());
    WatchFiles();
    // Selecting a slot that is not the current one shows it.
    if (selected >= 0 && selected < m_model->rowCount() && SelectedSlot() != selected)
        Select(selected);
    else
        ShowDetail();
    if (!Shown().problem.empty()) {
        ShowStatus(QStringLiteral("%1: %2").arg(Q(std::string(FolderName(m_source))), Q(Shown().problem)));
    } else {
        int used = 0;
        int free = 0;
        for (const SlotState state : Shown().states) {
            used += state == SlotState::Used || state == SlotState::Empty;
            free += state == SlotState::Free;
        }
        ShowStatus(QStringLiteral("%1 in %2: %3 used, %4 free slots")
                       .arg(Q(std::string(InfoOf(m_kind).name)), Q(std::string(FolderName(m_source))))
                       .arg(used)
                       .arg(free));
    }
    m_visibleTimer->start();
}

void TSlotBrowser::WatchFiles()
{
    // Paths the watcher lost (a file replaced by a rename, a folder exchanged)
    // are added again; the working folder itself tells when a client folder
    // appears, goes or is replaced.
    QStringList wanted{Q(m_root.string())};
    for (const ClientFolder folder : {ClientFolder::mulfiles, ClientFolder::newmulfiles}) {
        const std::string name(FolderName(folder));
        const std::filesystem::path dir = ResolvePath(m_root, name);
        wanted << Q(dir.string());
        for (const std::string& built : {ClientIndexPath(m_kind, folder), ClientDataPath(m_kind, folder)})
            wanted << Q(ResolvePath(m_root, built).string());
    }
    // A watch follows the file or folder it was set on, also under another
    // name after a rename, so every path is watched afresh.
    const QStringList watched = m_watcher->files() + m_watcher->directories();
    if (!watched.isEmpty())
        m_watcher->removePaths(watched);
    QStringList added;
    for (const QString& path : wanted)
        if (QFileInfo::exists(path))
            added << path;
    if (!added.isEmpty())
        m_watcher->addPaths(added);
}

void TSlotBrowser::ShowKind(DataKind kind)
{
    if (kind == m_kind)
        return;
    const QSignalBlocker quiet(KindBox);
    KindBox->setCurrentIndex(static_cast<int>(kind));
    KindBoxChange();
}

void TSlotBrowser::ShowSlot(DataKind kind, std::int64_t id)
{
    ShowKind(kind);
    if (const auto outside = SlotIdOutsideKind(kind, id)) {
        ShowStatus(Q(*outside));
        return;
    }
    // What was said of the slot shown before is no longer true; a slot that
    // cannot be decoded puts its error in place of this.
    ShowStatus(QStringLiteral("%1 in %2")
                   .arg(Q(SlotIdText(static_cast<int>(id), m_notation)), Q(std::string(FolderName(m_source)))));
    Select(static_cast<int>(id));
}

void TSlotBrowser::ShowFinishedFile(const std::string& name, std::optional<std::int64_t> slot)
{
    const auto target = TargetOfFinishedName(name);
    if (!target) {
        ShowStatus(QStringLiteral("%1 is no finished file: its name ends in none of .item, .tile, .tex, .gump")
                       .arg(Q(name)));
        return;
    }
    m_finishedName = name;
    if (!slot && target->slot)
        slot = *target->slot;
    if (slot)
        ShowSlot(target->kind, *slot);
    else
        ShowKind(target->kind);

    FinishedBox->setTitle(QStringLiteral("Finished file %1").arg(Q(name)));
    FinishedBox->show();
    const std::string built = EncodedPath(name);
    const std::string shown = ShownPath(built);
    QString info;
    try {
        DecodedPicture decoded;
        const ServiceSettings settings = Settings::Read(m_root).service;
        const PictureSize size = DecodeFinishedFileToFit(ResolvePath(m_root, built), shown, target->picture,
                                                         settings.descrambleKey, kLargeSide, decoded);
        FinishedPicture->setPixmap(LargeView(decoded));
        info = QStringLiteral("%1 x %2 pixels").arg(size.width).arg(size.height);
    } catch (const std::exception& error) {
        FinishedPicture->setPixmap(LargeView({}));
        info = Q(error.what());
        ShowStatus(info);
    }
    if (target->slot && target->reading)
        info += QStringLiteral("\nits name reads as %1 (%2)")
                    .arg(Q(SlotIdText(*target->slot, m_notation)),
                         *target->reading == ConfigIdSource::HexName ? QStringLiteral("By Hex Name")
                                                                     : QStringLiteral("By Dec Name"));
    else
        info += QStringLiteral("\nits name gives no slot");
    FinishedInfo->setText(info);
}

void TSlotBrowser::ShowPatchLine(DataKind kind, std::int64_t id, const std::string& name)
{
    const auto target = TargetOfFinishedName(name);
    if (target && target->kind == kind) {
        ShowFinishedFile(name, id);
        return;
    }
    m_finishedName.clear();
    FinishedBox->hide();
    ShowSlot(kind, id);
}

void TSlotBrowser::KindBoxChange()
{
    m_kind = static_cast<DataKind>(std::clamp(KindBox->currentIndex(), 0, 2));
    if (!m_finishedName.empty()) {
        const auto target = TargetOfFinishedName(m_finishedName);
        if (!target || target->kind != m_kind) {
            m_finishedName.clear();
            FinishedBox->hide();
        }
    }
    Reload(true);
}

void TSlotBrowser::SourceBoxChange()
{
    m_source = SourceBox->currentIndex() == 1 ? ClientFolder::newmulfiles : ClientFolder::mulfiles;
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
    ShowDetail();
}

void TSlotBrowser::ShowDetail()
{
    const int slot = SelectedSlot();
    SlotBox->setTitle(Q(std::string(FolderName(m_source))));
    OtherBox->setTitle(Q(std::string(FolderName(OtherFolder(m_source)))));
    if (slot < 0) {
        SlotPicture->setPixmap(LargeView({}));
        OtherPicture->setPixmap(LargeView({}));
        SlotInfo->setText(QStringLiteral("No slot selected"));
        OtherInfo->clear();
        return;
    }
    ShowPicture(SlotPicture, SlotInfo, m_source, slot);
    ShowPicture(OtherPicture, OtherInfo, OtherFolder(m_source), slot);
    // The difference is what a patch run did to the slot.
    try {
        SlotComparer compare(m_root, m_kind, m_mulfiles, m_newmulfiles);
        OtherInfo->setText(OtherInfo->text() + (compare.Differs(slot) ? QStringLiteral("\ndiffers from %1")
                                                                      : QStringLiteral("\nsame as in %1"))
                                                   .arg(Q(std::string(FolderName(m_source)))));
    } catch (const std::exception&) {
        // A file that cannot be read is already told in the info above.
    }
}

void TSlotBrowser::ShowPicture(QLabel* picture, QLabel* info, ClientFolder folder, int slot)
{
    const SourceSlots& records = folder == ClientFolder::mulfiles ? m_mulfiles : m_newmulfiles;
    const bool shown = folder == m_source;
    const auto i = static_cast<std::size_t>(slot);
    QString text = Q(SlotIdText(slot, HoleStyle::HexValue)) + QStringLiteral(" = ")
                   + Q(SlotIdText(slot, HoleStyle::DecValue));
    DecodedPicture decoded;
    if (i >= records.states.size() || !records.indexFound) {
        text += QStringLiteral("\n") + Q(records.problem);
    } else {
        const IndexEntry& entry = records.entries[i];
        switch (records.states[i]) {
        case SlotState::Free:
            text += QStringLiteral(": free");
            break;
        case SlotState::Missing:
            text += QStringLiteral(": past the end of the index file");
            break;
        case SlotState::Empty:
            text += QStringLiteral(": an empty blob\n") + ExtraText(entry.extra);
            break;
        case SlotState::Broken:
        case SlotState::Used:
            try {
                ClientPictures pictures(m_root, m_kind, folder);
                // At the size shown: a large picture is never held whole here.
                const PictureSize size = pictures.DecodeToFit(slot, entry, kLargeSide, decoded);
                text += QStringLiteral("\n%1 x %2 pixels, %3\n%4")
                            .arg(size.width)
                            .arg(size.height)
                            .arg(Bytes(entry.length), ExtraText(entry.extra));
            } catch (const std::exception& error) {
                decoded = {};
                text += QStringLiteral("\n%1").arg(Q(error.what()));
                if (shown)
                    ShowStatus(Q(error.what()));
            }
            break;
        }
    }
    picture->setPixmap(LargeView(decoded));
    info->setText(text);
}

void TSlotBrowser::Step(int step, SlotState wanted)
{
    const int from = SelectedSlot() >= 0 ? SelectedSlot() : (step > 0 ? -1 : m_model->rowCount());
    const auto found = FindSlot(Shown().states, from, step, wanted);
    if (!found) {
        ShowStatus(QStringLiteral("No %1 slot %2 in %3")
                       .arg(wanted == SlotState::Free ? QStringLiteral("free") : QStringLiteral("used"),
                            step > 0 ? QStringLiteral("after this one") : QStringLiteral("before this one"),
                            Q(std::string(FolderName(m_source)))));
        return;
    }
    // Said before the slot is shown: a slot that cannot be decoded puts its
    // error in its place.
    ShowStatus(QStringLiteral("%1: the %2 %3 slot in %4")
                   .arg(Q(SlotIdText(*found, m_notation)), step > 0 ? QStringLiteral("next") : QStringLiteral("previous"),
                        wanted == SlotState::Free ? QStringLiteral("free") : QStringLiteral("used"),
                        Q(std::string(FolderName(m_source)))));
    Select(*found);
}

void TSlotBrowser::StepDiff(int step)
{
    if (m_diffThread.joinable())
        return;
    const int from = SelectedSlot() >= 0 ? SelectedSlot() : (step > 0 ? -1 : m_model->rowCount());
    // The search works on copies of the records, so a reload meanwhile
    // changes nothing under it; a changed file is a read error it reports.
    auto mulfiles = std::make_shared<const SourceSlots>(m_mulfiles);
    auto newmulfiles = std::make_shared<const SourceSlots>(m_newmulfiles);
    PrevDiffButton->setEnabled(false);
    NextDiffButton->setEnabled(false);
    ShowStatus(QStringLiteral("Looking for a slot that differs between mulfiles and newmulfiles..."));
    m_diffThread = std::thread([this, root = m_root, kind = m_kind, mulfiles, newmulfiles, from, step] {
        std::optional<int> found;
        std::string error;
        try {
            SlotComparer compare(root, kind, *mulfiles, *newmulfiles);
            found = compare.Next(from, step, &m_diffStop);
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        QMetaObject::invokeMethod(
            this, [this, kind, found, error, step] { DiffFound(kind, found, error, step); }, Qt::QueuedConnection);
    });
}

void TSlotBrowser::DiffFound(DataKind kind, std::optional<int> slot, const std::string& error, int step)
{
    StopDiff();
    PrevDiffButton->setEnabled(true);
    NextDiffButton->setEnabled(true);
    if (kind != m_kind)
        return; // the user went on to another kind meanwhile
    if (!error.empty()) {
        ShowStatus(Q(error));
        return;
    }
    if (!slot) {
        ShowStatus(QStringLiteral("No slot %1 differs between mulfiles and newmulfiles")
                       .arg(step > 0 ? QStringLiteral("after this one") : QStringLiteral("before this one")));
        return;
    }
    ShowStatus(QStringLiteral("%1: the %2 slot that differs between mulfiles and newmulfiles")
                   .arg(Q(SlotIdText(*slot, m_notation)),
                        step > 0 ? QStringLiteral("next") : QStringLiteral("previous")));
    Select(*slot);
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
    const QString text = GoToEdit->text();
    const auto id = ParseSlotIdText(text.toStdString());
    if (!id) {
        ShowStatus(QStringLiteral("'%1' is no slot id: write it as x04023 or 16419").arg(text));
        return;
    }
    ShowSlot(m_kind, *id);
}

void TSlotBrowser::ExportButtonClick() { ExportSlot(m_source); }
void TSlotBrowser::OtherExportButtonClick() { ExportSlot(OtherFolder(m_source)); }

void TSlotBrowser::ExportSlot(ClientFolder folder)
{
    const int slot = SelectedSlot();
    if (slot < 0) {
        ShowStatus(QStringLiteral("Select a slot to export"));
        return;
    }
    const SourceSlots& records = folder == ClientFolder::mulfiles ? m_mulfiles : m_newmulfiles;
    const auto i = static_cast<std::size_t>(slot);
    if (records.states[i] != SlotState::Used && records.states[i] != SlotState::Broken) {
        ShowStatus(QStringLiteral("Slot %1 of %2 holds no picture to export")
                       .arg(Q(SlotIdText(slot, HoleStyle::HexValue)), Q(std::string(FolderName(folder)))));
        return;
    }
    // Decoded before the user is asked, so a broken blob asks nothing.
    DecodedPicture decoded;
    try {
        decoded = DecodeSlot(m_root, m_kind, folder, slot);
    } catch (const std::exception& error) {
        ShowStatus(Q(error.what()));
        return;
    }
    const QString suggested = QDir(Q(m_root.string()))
                                  .filePath(QStringLiteral("%1-%2.png")
                                                .arg(Q(std::string(InfoOf(m_kind).name)),
                                                     Q(SlotIdText(slot, HoleStyle::HexValue))));
    const QString file = AskSaveFile(this, QStringLiteral("Export slot"), suggested);
    if (file.isEmpty())
        return;
    const std::string shown = QDir::toNativeSeparators(file).toStdString();
    WriteExport(m_root, decoded, PictureFile::png, file.toStdString(), shown);
    ShowStatus(QStringLiteral("Wrote %1").arg(Q(shown)));
}

void TSlotBrowser::CopyLineButtonClick()
{
    const int slot = SelectedSlot();
    if (slot < 0) {
        ShowStatus(QStringLiteral("Select a slot to copy its patch-list line"));
        return;
    }
    const QString line = Q(PatchListLineFor(slot, m_finishedName));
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
    const QStringList files = AskOpenFiles(this, QStringLiteral("Put pictures into %1").arg(Q(SlotIdText(slot, m_notation))));
    if (!files.isEmpty())
        PutFiles(slot, files);
}

void TSlotBrowser::PutFiles(int slot, const QStringList& files)
{
    if (Putting())
        return;
    std::vector<PictureArgument> pictures;
    for (const QString& file : files) {
        const std::filesystem::path path(file.toStdString());
        pictures.push_back({path, ShownPath(path.string()), path.filename().string()});
    }
    std::vector<PutLine> plan;
    RunCommand(m_root, [&] { plan = PlanPut(m_root, m_kind, slot, pictures); });
    if (plan.empty() || !ConfirmPut(plan))
        return;
    PutButton->setEnabled(false);
    PutAction->setEnabled(false);
    UndoButton->setEnabled(false);
    ShowStatus(QStringLiteral("Putting %1 into %2...").arg(files.size() == 1 ? QStringLiteral("1 picture") : QStringLiteral("%1 pictures").arg(files.size()), Q(SlotIdText(slot, m_notation))));
    m_putThread = std::thread([this, root = m_root, kind = m_kind, plan, slot] {
        GaugeFromThread progress(PutGauge);
        std::vector<std::string> lines;
        std::string error;
        std::string detail;
        try {
            lines = RunPut(root, kind, Settings::Read(root).service.descrambleKey, plan, std::nullopt, progress).lines;
        } catch (Error& failure) {
            AddMissingFolderLine(root, failure);
            error = failure.what();
            detail = failure.Detail();
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        QMetaObject::invokeMethod(
            this, [this, kind, slot, lines, error, detail] { PutDone(kind, slot, lines, error, detail); },
            Qt::QueuedConnection);
    });
}

bool TSlotBrowser::ConfirmPut(const std::vector<PutLine>& plan)
{
    QString text = QStringLiteral("Write these lines into %1 and patch %2?\n")
                       .arg(Q(ShownPath(PatchListPath(m_kind))), Q(std::string(InfoOf(m_kind).name)));
    for (const PutLine& line : plan)
        text += QStringLiteral("\n%1   \u2190 %2").arg(Q(line.line), Q(line.picture.name));
    MessageBoxContent content{QStringLiteral("Put pictures"), text, QMessageBox::Question,
                              {QStringLiteral("Put"), QStringLiteral("Cancel")}};
    // The first slot as the client has it now, beside the picture put there.
    const int first = plan.front().slot;
    if (static_cast<std::size_t>(first) < m_mulfiles.states.size() && m_mulfiles.states[first] == SlotState::Used) {
        DecodedPicture now;
        try {
            ClientPictures(m_root, m_kind, ClientFolder::mulfiles)
                .DecodeToFit(first, m_mulfiles.entries[first], kLargeSide, now);
        } catch (const std::exception&) {
            now = {};
        }
        QImageReader reader(QString::fromStdString(plan.front().picture.path.string()));
        const QSize size = reader.size();
        if (size.isValid() && (size.width() > kLargeSide || size.height() > kLargeSide))
            reader.setScaledSize(size.scaled(kLargeSide, kLargeSide, Qt::KeepAspectRatio));
        const QImage added = reader.read().convertToFormat(QImage::Format_ARGB32);
        DecodedPicture next;
        if (!added.isNull()) {
            next.width = added.width();
            next.height = added.height();
            for (int y = 0; y < added.height(); ++y)
                for (int x = 0; x < added.width(); ++x) {
                    const QRgb pixel = added.pixel(x, y);
                    next.pixels.push_back(qAlpha(pixel) < 128 ? 0u : kOpaque | ColourOf(pixel));
                }
        }
        QPixmap both(kLargeSide * 2 + 40, kLargeSide);
        both.fill(Qt::transparent);
        QPainter painter(&both);
        painter.drawPixmap(0, 0, LargeView(now));
        painter.drawText(QRect(kLargeSide, 0, 40, kLargeSide), Qt::AlignCenter, QStringLiteral("\u2192"));
        painter.drawPixmap(kLargeSide + 40, 0, LargeView(next));
        painter.end();
        content.pixmap = both;
        content.text += QStringLiteral("\n\n%1 holds a picture now (left); the new one is on the right.")
                            .arg(Q(SlotIdText(first, m_notation)));
    }
    return AskMessageBox(this, content, 1) == 0;
}

void TSlotBrowser::PutDone(DataKind kind, int slot, const std::vector<std::string>& lines, const std::string& error,
                           const std::string& detail)
{
    if (m_putThread.joinable())
        m_putThread.join();
    PutButton->setEnabled(true);
    PutAction->setEnabled(true);
    UndoButton->setEnabled(true);
    if (!error.empty()) {
        ShowStatus(Q(error));
        ShowErrorBox(error, detail);
        return;
    }
    // The new files at once, not when the watcher next wakes (and then says
    // nothing over the run's line).
    Reload(true);
    m_reloadTimer->stop();
    if (kind == m_kind)
        Select(slot);
    QStringList written;
    for (const std::string& line : lines)
        written << Q(line);
    ShowStatus(QStringLiteral("Put and patched: %1").arg(written.join(QStringLiteral(", "))));
}

void TSlotBrowser::UndoButtonClick()
{
    if (Putting())
        return;
    bool undone = false;
    RunCommand(m_root, [&] {
        UndoLastPatch(m_root);
        undone = true;
    });
    if (!undone)
        return;
    Reload(true);
    ShowStatus(QStringLiteral("The last patch run is undone; Undo last patch again redoes it"));
}

} // namespace tw
