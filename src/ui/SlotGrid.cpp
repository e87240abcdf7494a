#include "SlotGrid.h"

#include "imaging/Picture.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>

namespace tw {

namespace {

QString StateText(SlotState state)
{
    switch (state) {
    case SlotState::Free:
        return QStringLiteral("free");
    case SlotState::Used:
        return QStringLiteral("used");
    case SlotState::Empty:
        return QStringLiteral("empty blob");
    case SlotState::Broken:
        return QStringLiteral("record outside the data file");
    case SlotState::Missing:
        return QStringLiteral("not in the index file");
    }
    return {};
}

} // namespace

SlotGridModel::SlotGridModel(QObject* parent) : QAbstractListModel(parent), m_thumbnails(kCachedThumbnails)
{
    // The worker hands thumbnails over on its own thread; they reach the model
    // through its event queue, and none arrives after the worker is gone.
    m_worker = std::make_unique<ThumbnailWorker>(kThumbnailSide, [this](Thumbnail&& thumbnail) {
        auto shared = std::make_shared<Thumbnail>(std::move(thumbnail));
        QMetaObject::invokeMethod(this, [this, shared] { Take(shared); }, Qt::QueuedConnection);
    });
}

SlotGridModel::~SlotGridModel()
{
    m_worker.reset();
}

int SlotGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_states.size());
}

QVariant SlotGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_states.size()))
        return {};
    const int slot = index.row();
    const SlotState state = m_states[static_cast<std::size_t>(slot)];
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(SlotIdText(slot, m_notation));
    case StateRole:
        return static_cast<int>(state);
    case ThumbnailRole:
        if (const QImage* image = m_thumbnails.object(slot))
            return *image;
        return {};
    case ErrorRole:
        return ErrorOf(slot);
    case Qt::ToolTipRole: {
        const QString error = ErrorOf(slot);
        return QString::fromStdString(SlotIdText(slot, m_notation)) + QStringLiteral(": ")
               + (error.isEmpty() ? StateText(state) : error);
    }
    default:
        return {};
    }
}

QString SlotGridModel::ErrorOf(int slot) const
{
    const auto it = m_errors.find(slot);
    return it == m_errors.end() ? QString() : it->second;
}

void SlotGridModel::SetSlots(const std::filesystem::path& root, DataKind kind, ClientFolder folder,
                             const SourceSlots& records)
{
    ++m_generation;
    m_worker->SetSource(root, kind, folder, m_generation);
    m_thumbnails.clear();
    m_errors.clear();
    m_asked.clear();
    if (records.states.size() != m_states.size()) {
        beginResetModel();
        m_states = records.states;
        endResetModel();
    } else {
        m_states = records.states;
        if (!m_states.empty())
            emit dataChanged(index(0), index(rowCount() - 1));
    }
}

void SlotGridModel::SetNotation(HoleStyle style)
{
    m_notation = style;
    if (!m_states.empty())
        emit dataChanged(index(0), index(rowCount() - 1), {Qt::DisplayRole, Qt::ToolTipRole});
}

void SlotGridModel::SetThumbnailsShown(bool shown)
{
    m_thumbnailsShown = shown;
    if (!shown) {
        m_worker->Clear();
        m_asked.clear();
        m_thumbnails.clear();
    }
    if (!m_states.empty())
        emit dataChanged(index(0), index(rowCount() - 1));
}

void SlotGridModel::Want(int first, int last)
{
    if (!m_thumbnailsShown)
        return;
    first = std::max(first, 0);
    last = std::min(last, rowCount() - 1);
    std::vector<int> wanted;
    std::unordered_set<int> asked;
    for (int slot = first; slot <= last; ++slot) {
        if (m_states[static_cast<std::size_t>(slot)] != SlotState::Used || m_thumbnails.contains(slot)
            || m_errors.count(slot) != 0)
            continue;
        wanted.push_back(slot);
        asked.insert(slot);
    }
    // Unchanged wishes leave the worker's queue alone.
    if (asked == m_asked)
        return;
    m_asked = std::move(asked);
    m_worker->Want(std::move(wanted));
}

void SlotGridModel::Take(std::shared_ptr<Thumbnail> thumbnail)
{
    if (thumbnail->generation != m_generation || !m_thumbnailsShown)
        return;
    const int slot = thumbnail->slot;
    if (slot < 0 || slot >= rowCount())
        return;
    m_asked.erase(slot);
    if (!thumbnail->error.empty()) {
        m_errors[slot] = QString::fromStdString(thumbnail->error);
    } else {
        const DecodedPicture& picture = thumbnail->picture;
        QImage image;
        if (picture.width > 0)
            image = Picture::FromRgba(picture.width, picture.height, picture.pixels).Image();
        m_thumbnails.insert(slot, new QImage(std::move(image)));
    }
    const QModelIndex at = index(slot);
    emit dataChanged(at, at);
}

QSize SlotGridDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return {kCellWidth, kCellHeight};
}

void SlotGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    const QRect cell = option.rect.adjusted(1, 1, -1, -1);
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    const auto state = static_cast<SlotState>(index.data(SlotGridModel::StateRole).toInt());
    const QString error = index.data(SlotGridModel::ErrorRole).toString();

    const int labelHeight = option.fontMetrics.height();
    const QRect box(cell.left() + (cell.width() - SlotGridModel::kThumbnailSide) / 2, cell.top() + 2,
                    SlotGridModel::kThumbnailSide, SlotGridModel::kThumbnailSide);
    const QRect label(cell.left(), cell.bottom() - labelHeight, cell.width(), labelHeight);

    painter->fillRect(cell, selected ? palette.highlight() : palette.base());
    if (state == SlotState::Free) {
        // A free slot is an empty cell: a faint frame where a picture would be.
        painter->setPen(QPen(palette.mid().color(), 1, Qt::DotLine));
        painter->drawRect(box.adjusted(0, 0, -1, -1));
    } else if (!error.isEmpty() || state == SlotState::Broken || state == SlotState::Missing) {
        // A broken blob or record: a red cross over the box.
        painter->setPen(QPen(QColor(200, 0, 0), 2));
        painter->drawRect(box.adjusted(1, 1, -2, -2));
        painter->drawLine(box.topLeft() + QPoint(6, 6), box.bottomRight() - QPoint(6, 6));
        painter->drawLine(box.topRight() + QPoint(-6, 6), box.bottomLeft() + QPoint(6, -6));
    } else if (state == SlotState::Empty) {
        painter->setPen(palette.mid().color());
        painter->drawText(box, Qt::AlignCenter, QStringLiteral("0 B"));
    } else {
        const QImage image = index.data(SlotGridModel::ThumbnailRole).value<QImage>();
        if (!image.isNull()) {
            // Transparent pixels over a light check, as picture tools show them.
            const QRect target(box.left() + (box.width() - image.width()) / 2,
                               box.top() + (box.height() - image.height()) / 2, image.width(), image.height());
            painter->fillRect(target, QColor(236, 236, 236));
            painter->drawImage(target, image);
            m_painted.fetch_add(1);
        } else {
            painter->setPen(palette.mid().color());
            painter->drawRect(box.adjusted(0, 0, -1, -1));
        }
    }
    painter->setPen(selected ? palette.highlightedText().color() : palette.text().color());
    painter->drawText(label, Qt::AlignHCenter | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
    painter->restore();
}

} // namespace tw
