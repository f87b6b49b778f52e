#pragma once

#include "core/PocketEntry.h"

#include <QImage>
#include <QWidget>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;
class QStackedWidget;

namespace pocket {

class PocketModel;

// A rounded panel of the content background colour behind the detail preview.
class PreviewPanel : public QWidget {
    Q_OBJECT
public:
    explicit PreviewPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The decoded image, scaled to fit with its aspect ratio kept, centred on a rounded panel.
class ImagePreview : public PreviewPanel {
    Q_OBJECT
public:
    explicit ImagePreview(QWidget* parent = nullptr);
    void setImage(QImage image);
    const QImage& image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage m_image;
    QPixmap m_scaled; // for the current size, so a repaint does not rescale
};

// The right pane: the selected entry in full and the actions on it.
class DetailPane : public QWidget {
    Q_OBJECT
public:
    DetailPane(PocketModel& model, QWidget* parent = nullptr);

    void refresh();
    // The pane's controls in reading order, for the window's Tab order.
    QList<QWidget*> focusChain() const;

private:
    void show(const PocketEntry& entry);
    bool sameContent(const PocketEntry& entry) const;

    PocketModel& m_model;
    std::optional<PocketEntry> m_shown; // the entry the buttons act on
    QStackedWidget* m_pages;
    QWidget* m_emptyPage;
    QLabel* m_emptyIcon;
    QWidget* m_entryPage;
    QLabel* m_title;
    QPushButton* m_favourite;
    QLabel* m_meta;
    QStackedWidget* m_previews;
    PreviewPanel* m_textPanel;
    QPlainTextEdit* m_text;
    ImagePreview* m_image;
    QPushButton* m_remove;
    QPushButton* m_copy;
    QPushButton* m_copyAndReturn;
};

} // namespace pocket
