#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;

namespace pocket {

class HistoryListModel;
class PocketModel;

// The left pane: search field, favourites-only checkbox and the history list.
class HistoryPane : public QWidget {
    Q_OBJECT
public:
    HistoryPane(PocketModel& model, QWidget* parent = nullptr);

    // Redraws from the model's current state.
    void refresh();

    QListView* list() const { return m_list; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncSelection();
    void selectionEdited();
    void placeEmptyText();

    PocketModel& m_model;
    QLineEdit* m_search;
    QCheckBox* m_onlyPinned;
    QListView* m_list;
    HistoryListModel* m_rows;
    QLabel* m_emptyText;
    bool m_syncing = false;
};

} // namespace pocket
