#pragma once

#include "core/PocketEntry.h"

#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QModelIndex;

namespace pocket {

class HistoryListModel;
class PocketModel;

// The left pane: search field, favourites-only checkbox and the history list. The keyboard
// drives it: Down or Tab from the search field enters the list on its first row, Up on the
// first row goes back; on a row, Enter copies and returns, Ctrl+C copies, Delete removes.
class HistoryPane : public QWidget {
    Q_OBJECT
public:
    HistoryPane(PocketModel& model, QWidget* parent = nullptr);

    // Redraws from the model's current state.
    void refresh();
    // Focus to the search field with its text selected, so typing replaces it.
    void focusSearch();

    QListView* list() const { return m_list; }
    QLineEdit* search() const { return m_search; }
    QCheckBox* onlyPinned() const { return m_onlyPinned; }
    // The context menu of the row, as it opens on a right click (for the view's tests).
    QMenu* rowMenu(const QModelIndex& index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncSelection();
    void selectionEdited();
    void placeEmptyText();
    QString emptyText() const;
    bool searchKey(QKeyEvent* event);
    bool listKey(QKeyEvent* event);
    void enterList();
    std::optional<PocketEntry> entryAt(const QModelIndex& index) const;
    std::optional<PocketEntry> currentEntry() const;
    void removeCurrent();
    void openRowMenu(const QModelIndex& index, const QPoint& globalPosition);

    PocketModel& m_model;
    QLineEdit* m_search;
    QCheckBox* m_onlyPinned;
    QListView* m_list;
    HistoryListModel* m_rows;
    QLabel* m_emptyText;
    bool m_syncing = false;
};

} // namespace pocket
