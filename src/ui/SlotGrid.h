#pragma once

#include "browser/SlotBrowser.h"
#include "browser/ThumbnailWorker.h"

#include <QAbstractListModel>
#include <QCache>
#include <QImage>
#include <QStyledItemDelegate>

#include <atomic>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace tw {

// The slots of one kind as a list model: one row per slot, its id in the
// chosen notation as text, its state, and a thumbnail once the worker has
// decoded it. Thumbnails are kept in a cache of bounded size; the model asks
// the worker only for the rows the view says are in sight.
class SlotGridModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { StateRole = Qt::UserRole + 1, ThumbnailRole, ErrorRole };
    static constexpr int kThumbnailSide = 44;
    static constexpr int kCachedThumbnails = 4096;

    explicit SlotGridModel(QObject* parent = nullptr);
    ~SlotGridModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // New records (a kind, a folder or the files changed): thumbnails and
    // marks go, the rows stay where they can.
    void SetSlots(const std::filesystem::path& root, DataKind kind, ClientFolder folder, const SourceSlots& records);
    void SetNotation(HoleStyle style);
    void SetThumbnailsShown(bool shown);

    // Asks for the thumbnails of rows first to last that are neither cached
    // nor marked broken; the rows not asked for any more are dropped.
    void Want(int first, int last);

    // The broken-blob message of a row, once its decode failed.
    QString ErrorOf(int slot) const;

private:
    void Take(std::shared_ptr<Thumbnail> thumbnail);

    std::vector<SlotState> m_states;
    HoleStyle m_notation = HoleStyle::HexValue;
    bool m_thumbnailsShown = true;
    std::uint64_t m_generation = 0;
    QCache<int, QImage> m_thumbnails;
    std::unordered_map<int, QString> m_errors;
    std::unordered_set<int> m_asked;
    std::unique_ptr<ThumbnailWorker> m_worker;
};

// Paints a cell: the thumbnail (or a mark) over the slot's id.
class SlotGridDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int kCellWidth = 60;
    static constexpr int kCellHeight = 62;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    std::int64_t Painted() const { return m_painted.load(); }

private:
    mutable std::atomic<std::int64_t> m_painted{0};
};

} // namespace tw
