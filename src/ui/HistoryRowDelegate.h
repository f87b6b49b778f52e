#pragma once

#include <QHash>
#include <QStyledItemDelegate>

namespace pocket {

// Paints one history row: kind icon, up to two lines of preview, the meta line and, for a
// favourite, an orange star at the right edge.
class HistoryRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit HistoryRowDelegate(QWidget* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int verticalPadding = 6;
    static constexpr int horizontalPadding = 8;
    static constexpr int iconBox = 20;
    static constexpr int spacing = 10;
    static constexpr int lineSpacing = 5;
    static constexpr int maximumPreviewLines = 2;

    // Lines a preview takes at a text width of `width`, the same as its painted layout.
    static int previewLineCount(const QString& text, int width);

private:
    struct Geometry {
        QRect icon;
        QRect text;
        QRect star;
    };
    Geometry geometry(const QRect& row) const;
    int previewLines(const QString& text, int width) const;
    int starSize() const;
    static void paintFocusRing(QPainter* painter, const QRect& row, const QPalette& palette,
                               bool selected);

    QWidget* m_view;
    // Lines each preview takes, at the two text widths used last: rows are laid out again on
    // every keystroke while the texts rarely change, and the viewport switches between two
    // widths as the vertical scroll bar comes and goes.
    struct LineCache {
        int width = -1;
        QHash<QString, int> lines;
    };
    mutable LineCache m_caches[2];
    mutable int m_recent = 0; // index of the cache used last
};

} // namespace pocket
