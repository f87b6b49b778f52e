/*
 * Supplies a list view with one row per filtered history entry, each holding ready-made preview
 * and meta strings. setEntries() drives it: it trims the two caches, builds the rows through
 * rowFor(), which reuses a cached row while its entry is unchanged, and then announces the mildest
 * change that fits, from dataChanged through a layout change to a full reset. data() answers from
 * those rows, except that a thumbnail is decoded when first asked for and then kept by entry id.
 */
#include "ui/HistoryListModel.h"

#include "ui/EntryText.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <unordered_set>

namespace pocket {

HistoryListModel::HistoryListModel(QObject* parent) : QAbstractListModel(parent) {}

int HistoryListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is itself a row and has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const Row& row = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row.preview;
    case Qt::ToolTipRole:
        // Tool tips guess at rich text: copied markup must show as the characters it is. The
        // application ID tells the user what "排除此应用" would add.
        if (row.sourceBundle.empty())
            return QStringLiteral("<qt>%1</qt>").arg(row.preview.toHtmlEscaped());
        return QStringLiteral("<qt>%1<br>应用 ID：%2</qt>")
            .arg(row.preview.toHtmlEscaped(),
                 QString::fromStdString(row.sourceBundle).toHtmlEscaped());
    case Qt::AccessibleDescriptionRole:
    case MetaRole:
        return row.meta;
    case IdRole:
        return QString::fromStdString(row.id.toString());
    case KindRole:
        return static_cast<int>(row.kind);
    case PinnedRole:
        return row.pinned;
    case ThumbnailRole:
        return row.kind == PocketEntry::Kind::image ? QVariant(thumbnail(row)) : QVariant();
    default:
        return {};
    }
}

bool HistoryListModel::madeFrom(const Row& row, const PocketEntry& entry)
{
    // Content is compared by storage id and size, never byte by byte, so the check stays cheap for
    // large entries.
    return row.id == entry.id && row.kind == entry.kind &&
           row.content.storageId() == entry.content.storageId() &&
           row.content.size() == entry.content.size() && row.date == entry.date &&
           row.pinned == entry.pinned && row.source == entry.source &&
           row.sourceBundle == entry.sourceBundle;
}

// Returns a reference into m_cache; setEntries() copies the row out at once, so later pruning
// cannot affect the rows on display.
const HistoryListModel::Row& HistoryListModel::rowFor(const PocketEntry& entry)
{
    auto it = m_cache.find(entry.id);
    if (it != m_cache.end() && madeFrom(it->second, entry))
        return it->second;
    Row row;
    row.id = entry.id;
    row.kind = entry.kind;
    row.pinned = entry.pinned;
    row.content = entry.content;
    row.date = entry.date;
    row.source = entry.source;
    row.sourceBundle = entry.sourceBundle;
    // Same content: only the date, source or pin changed, so the preview stands.
    if (it != m_cache.end() && it->second.content.storageId() == entry.content.storageId() &&
        it->second.kind == entry.kind)
        row.preview = it->second.preview;
    else
        row.preview = entrytext::preview(entry);
    row.meta = entrytext::listMeta(entry);
    if (it != m_cache.end()) {
        it->second = std::move(row);
        return it->second;
    }
    return m_cache.emplace(entry.id, std::move(row)).first->second;
}

QImage HistoryListModel::thumbnail(const Row& row) const
{
    auto it = m_thumbnails.find(row.id);
    if (it != m_thumbnails.end())
        return it->second;
    // Wraps the entry's bytes without copying them; they stay valid because the row outlives this
    // call.
    QByteArray bytes =
        QByteArray::fromRawData(row.content.data(), static_cast<qsizetype>(row.content.size()));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    QImage small;
    const QSize size = reader.size();
    // Fits the box with the aspect ratio kept. boundedTo() stops a small picture from being
    // enlarged, and expandedTo() keeps a side from rounding to 0: a 10000 × 1 image scaled to a
    // much smaller width would otherwise get height 0.
    if (size.isValid() && !size.isEmpty()) {
        // Scaled while decoding where the format allows it.
        reader.setScaledSize(
            size.scaled(QSize(thumbnailWidth, thumbnailHeight), Qt::KeepAspectRatio)
                .boundedTo(size)
                .expandedTo(QSize(1, 1)));
        small = reader.read();
    }
    // A failed decode is stored too, as a null image, so a broken picture is not decoded again at
    // each repaint.
    return m_thumbnails.emplace(row.id, small).first->second;
}

void HistoryListModel::setEntries(const History& filtered, const History& whole)
{
    // The slack of 64 keeps trimming rare: with 100 entries in the history, nothing is dropped
    // until a cache holds 165 items. Both limits use the whole history rather than the filtered
    // one, so narrowing a search does not discard rows that will soon return.
    if (m_thumbnails.size() > whole.size() + 64)
        m_thumbnails.clear();
    // Forget entries that left the history, so their content is not kept alive here.
    if (m_cache.size() > whole.size() + 64) {
        std::unordered_set<Uuid, UuidHash> alive;
        alive.reserve(whole.size());
        for (const PocketEntry& e : whole)
            alive.insert(e.id);
        std::erase_if(m_cache, [&](const auto& item) { return !alive.count(item.first); });
    }

    std::vector<Row> rows;
    rows.reserve(filtered.size());
    for (const PocketEntry& entry : filtered)
        rows.push_back(rowFor(entry));

    const bool sameIds = rows.size() == m_rows.size() &&
                         std::equal(rows.begin(), rows.end(), m_rows.begin(),
                                    [](const Row& a, const Row& b) { return a.id == b.id; });
    // Same ids in the same order: one dataChanged spans the first to the last row that looks
    // different. If rows 2 and 5 changed, rows 2 to 5 are announced.
    if (sameIds) {
        int first = -1;
        int last = -1;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& a = rows[i];
            const Row& b = m_rows[i];
            if (a.preview != b.preview || a.meta != b.meta || a.pinned != b.pinned ||
                a.kind != b.kind) {
                if (first < 0)
                    first = static_cast<int>(i);
                last = static_cast<int>(i);
            }
        }
        // The rows are replaced even when nothing visible differs, so they carry the entries'
        // current content and source.
        m_rows = std::move(rows);
        if (first >= 0)
            emit dataChanged(index(first), index(last));
        return;
    }

    // The same entries in a new order: move persistent indexes (the selection) with their ids.
    std::unordered_map<Uuid, int, UuidHash> newRow;
    if (rows.size() == m_rows.size()) {
        newRow.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            newRow.emplace(rows[i].id, static_cast<int>(i));
    }
    // A duplicate id among the new rows leaves newRow smaller than rows, which sends the update to
    // the reset below.
    const bool sameSet = rows.size() == m_rows.size() && newRow.size() == rows.size() &&
                         std::all_of(m_rows.begin(), m_rows.end(),
                                     [&](const Row& r) { return newRow.count(r.id) != 0; });
    if (sameSet) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // The old indexes must be translated while m_rows still has the old order, since their row
        // numbers refer to it. Going from A, B, C to C, A, B, an index on row 0 finds A and moves
        // to row 1.
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& old : before)
            after.push_back(index(newRow.at(m_rows[static_cast<std::size_t>(old.row())].id)));
        m_rows = std::move(rows);
        changePersistentIndexList(before, after);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        return;
    }

    // Entries were added or removed, so views drop their selection and persistent indexes; rowOf()
    // can find a remembered id again afterwards.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// Gives the first match, or -1 when the id is not among the filtered rows.
int HistoryListModel::rowOf(const Uuid& id) const
{
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == id)
            return static_cast<int>(i);
    return -1;
}

// at() throws std::out_of_range for a row outside the list; a negative row becomes a huge index
// and throws as well.
Uuid HistoryListModel::idAt(int row) const { return m_rows.at(static_cast<std::size_t>(row)).id; }

} // namespace pocket
