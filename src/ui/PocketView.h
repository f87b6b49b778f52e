#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QSplitter;

namespace pocket {

class DetailPane;
class ElidedLabel;
class HistoryPane;
class PocketModel;
class SettingsPanel;
class StatusDot;

// The whole content of the history window, drawn from the model's published state.
class PocketView : public QWidget {
    Q_OBJECT
public:
    explicit PocketView(PocketModel& model, QWidget* parent = nullptr);
    ~PocketView() override;

    // Redraws every area from the model now. Changes of the model schedule this on their
    // own (once per burst, after the current event); callers rarely need it.
    void refresh();
    // Focus to the search field with its text selected; the shell calls it on every show.
    void focusSearch();

    static constexpr int minimumWidth = 820;
    static constexpr int minimumHeight = 560;
    QSize minimumSizeHint() const override;

signals:
    // The recording switch as last drawn changed (the tray's tool tip follows it).
    void recordingChanged(bool recording);

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleRefresh();
    void setUpKeyboard();

    PocketModel& m_model;
    int m_subscription = -1;
    bool m_refreshQueued = false;
    bool m_searchOnActivation = false;
    std::optional<bool> m_recordingShown;

    QPushButton* m_recording;
    QPushButton* m_settingsButton;
    QWidget* m_errorBar;
    QLabel* m_errorText;
    QPushButton* m_dismiss;
    SettingsPanel* m_settings;
    QSplitter* m_split;
    HistoryPane* m_history;
    DetailPane* m_detail;
    StatusDot* m_dot;
    ElidedLabel* m_status;
    QLabel* m_summary;
    QPushButton* m_clear;
};

} // namespace pocket
