#pragma once

#include <QWidget>

class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace pocket {

class PocketModel;

// The settings panel: edits the model's draft preferences and exclusion text, applies them
// with "保存设置".
class SettingsPanel : public QWidget {
    Q_OBJECT
public:
    SettingsPanel(PocketModel& model, QWidget* parent = nullptr);

    void refresh();
    // The panel's controls in reading order, for the window's Tab order.
    QList<QWidget*> focusChain() const;

private:
    PocketModel& m_model;
    QComboBox* m_retention;
    QComboBox* m_limit;
    QPushButton* m_save;
    QPlainTextEdit* m_exclusions;
    bool m_syncing = false;
};

} // namespace pocket
