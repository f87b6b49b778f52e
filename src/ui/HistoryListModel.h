#pragma once

#include "core/PocketEntry.h"

#include <QAbstractListModel>
#include <QImage>
#include <QString>

#include <unordered_map>
#include <vector>

namespace pocket {

// The rows of the history list, one per entry of the model's filtered list. A row is
// identified by its entry's id, so persistent indexes (and with them the selection) follow an
// entry when the list reorders.
class HistoryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1, // QString, canonical UUID
        KindRole,                  // int, PocketEntry::Kind
        MetaRole,                  // QString
        PinnedRole,                // bool
        ThumbnailRole              // QImage, image entries: small enough for the row, or null
    };
    static constexpr int thumbnailWidth = 40; // device pixels: the 20-point box at scale 2
    static constexpr int thumbnailHeight = 72;

    explicit HistoryListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Replaces the rows. `whole` is the whole history, used to forget cached rows of entries
    // that left it.
    void setEntries(const History& filtered, const History& whole);

    int rowOf(const Uuid& id) const; // -1 when absent
    Uuid idAt(int row) const;

private:
    struct Row {
        Uuid id;
        PocketEntry::Kind kind = PocketEntry::Kind::text;
        QString preview;
        QString meta;
        bool pinned = false;
        // What the texts were made from; content bytes never change in place.
        Bytes content;
        Timestamp date = 0;
        std::string source;
        std::string sourceBundle;
    };
    static bool madeFrom(const Row& row, const PocketEntry& entry);
    QImage thumbnail(const Row& row) const;
    const Row& rowFor(const PocketEntry& entry);

    std::vector<Row> m_rows;
    // Texts of every entry seen so far, so that a keystroke widening the search reuses them.
    std::unordered_map<Uuid, Row, UuidHash> m_cache;
    // Decoded on first paint only, once per image entry.
    mutable std::unordered_map<Uuid, QImage, UuidHash> m_thumbnails;
};

} // namespace pocket
