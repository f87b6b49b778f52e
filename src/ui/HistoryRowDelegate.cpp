#include "ui/HistoryRowDelegate.h"

#include "ui/HistoryListModel.h"
#include "ui/PocketStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QTextLayout>

namespace pocket {

namespace {

struct PreviewLayout {
    int lines = 0;
    bool cut = false; // text remains after the last line
};

void setWrap(QTextLayout& layout)
{
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrap);
}

// Wraps the preview into at most two lines of `width`, each one line spacing below the last.
PreviewLayout layOut(QTextLayout& layout, int width, int maximumLines)
{
    setWrap(layout);
    const qreal spacing = QFontMetricsF(layout.font()).lineSpacing();
    PreviewLayout result;
    layout.beginLayout();
    while (result.lines < maximumLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, result.lines * spacing));
        ++result.lines;
        result.cut = line.textStart() + line.textLength() < layout.text().size();
    }
    layout.endLayout();
    return result;
}

} // namespace

HistoryRowDelegate::HistoryRowDelegate(QWidget* view) : QStyledItemDelegate(view), m_view(view) {}

int HistoryRowDelegate::starSize() const { return QFontMetrics(style::caption()).height(); }

HistoryRowDelegate::Geometry HistoryRowDelegate::geometry(const QRect& row) const
{
    const QRect inner =
        row.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    const int star = starSize();
    Geometry g;
    g.icon = QRect(inner.left(), inner.top(), iconBox, inner.height());
    g.star = QRect(inner.right() - star + 1, inner.top(), star, inner.height());
    g.text =
        QRect(g.icon.right() + 1 + spacing, inner.top(),
              qMax(1, g.star.left() - spacing - (g.icon.right() + 1 + spacing)), inner.height());
    return g;
}

int HistoryRowDelegate::previewLines(const QString& text, int width) const
{
    if (m_caches[m_recent].width != width) {
        // The other width, or a new one in place of the width used longer ago.
        m_recent = 1 - m_recent;
        if (m_caches[m_recent].width != width)
            m_caches[m_recent] = LineCache{width, {}};
    }
    QHash<QString, int>& cache = m_caches[m_recent].lines;
    if (cache.size() > 4096)
        cache.clear();
    auto it = cache.constFind(text);
    if (it != cache.constEnd())
        return *it;
    const int lines = previewLineCount(text, width);
    cache.insert(text, lines);
    return lines;
}

int HistoryRowDelegate::previewLineCount(const QString& text, int width)
{
    // The wrap stops at the line that settles the count: text left after the line before the
    // last always starts one more line (QTextLayout::createLine gives a valid line while text
    // remains), and the rest of the preview is never shaped. Every row's height is counted
    // when the list is laid out, so this is most of what showing a full list costs.
    QTextLayout layout(text, style::callout());
    setWrap(layout);
    int lines = 0;
    layout.beginLayout();
    while (lines < maximumPreviewLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        ++lines;
        if (lines == maximumPreviewLines - 1 &&
            line.textStart() + line.textLength() < layout.text().size()) {
            lines = maximumPreviewLines;
            break;
        }
    }
    layout.endLayout();
    return qMax(1, lines);
}

QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    int width = option.rect.width();
    if (auto* view = qobject_cast<QAbstractItemView*>(m_view))
        width = view->viewport()->width();
    const Geometry g = geometry(QRect(0, 0, width, 100));
    const int lines = previewLines(index.data(Qt::DisplayRole).toString(), g.text.width());
    const int height = verticalPadding + lines * QFontMetrics(style::callout()).lineSpacing() +
                       lineSpacing + QFontMetrics(style::caption2()).height() + verticalPadding;
    return {width, height};
}

void HistoryRowDelegate::paintFocusRing(QPainter* painter, const QRect& row,
                                        const QPalette& palette, bool selected)
{
    // The current row of the focused list: a 2-pixel ring inside the row, in the title colour
    // of the selection on a selected row and in the selection colour elsewhere.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(palette.color(selected ? QPalette::HighlightedText : QPalette::Highlight), 2);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(row).adjusted(2, 2, -2, -2), 4, 4);
    painter->restore();
}

void HistoryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    opt.icon = QIcon();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    const bool selected = opt.state & QStyle::State_Selected;
    if (opt.state & QStyle::State_HasFocus)
        paintFocusRing(painter, opt.rect, opt.palette, selected);
    const QPalette& pal = opt.palette;
    const QColor primary = pal.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = primary;
    secondary.setAlphaF(0.55f);

    const Geometry g = geometry(opt.rect);
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->save();

    // Kind icon, centred in its box on the first text line.
    const bool image = index.data(HistoryListModel::KindRole).toInt() ==
                       static_cast<int>(PocketEntry::Kind::image);
    const QFontMetrics calloutMetrics(style::callout());
    const int iconSize = qMin(iconBox, calloutMetrics.height());
    const QPixmap icon = tintedSymbol(
        image ? Symbol::photo : Symbol::textAlignLeft,
        selected ? primary : style::readableOn(style::accent(), pal.color(QPalette::Base), primary),
        iconSize, dpr);
    // An image row shows the picture itself, scaled into the icon box and the text's height.
    const QImage thumbnail =
        image ? index.data(HistoryListModel::ThumbnailRole).value<QImage>() : QImage();
    if (!thumbnail.isNull()) {
        const QSize box(iconBox, qMax(iconSize, g.text.height()));
        const QSize shown =
            thumbnail.size().scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(
            QRect(QPoint(g.icon.left() + (iconBox - shown.width()) / 2, g.icon.top()), shown),
            thumbnail);
    } else {
        painter->drawPixmap(g.icon.left() + (iconBox - iconSize) / 2,
                            g.icon.top() + (calloutMetrics.height() - iconSize) / 2, icon);
    }

    // Preview: at most two lines, the second one elided.
    const QString text = index.data(Qt::DisplayRole).toString();
    painter->setPen(primary);
    painter->setFont(style::callout());
    QTextLayout layout(text, style::callout());
    const auto [lines, cut] = layOut(layout, g.text.width(), maximumPreviewLines);
    qreal y = g.text.top();
    for (int n = 0; n < lines; ++n) {
        const QTextLine line = layout.lineAt(n);
        if (n == lines - 1 && cut) {
            const QString elided = calloutMetrics.elidedText(text.mid(line.textStart()),
                                                             Qt::ElideRight, g.text.width());
            painter->drawText(QPointF(g.text.left(), y + calloutMetrics.ascent()), elided);
        } else {
            line.draw(painter, QPointF(g.text.left(), g.text.top()));
        }
        y += calloutMetrics.lineSpacing();
    }

    // Meta line.
    y += lineSpacing;
    const QFont metaFont = style::caption2();
    const QFontMetrics metaMetrics(metaFont);
    painter->setFont(metaFont);
    painter->setPen(secondary);
    const QString meta = metaMetrics.elidedText(index.data(HistoryListModel::MetaRole).toString(),
                                                Qt::ElideRight, g.text.width());
    painter->drawText(QPointF(g.text.left(), y + metaMetrics.ascent()), meta);

    if (index.data(HistoryListModel::PinnedRole).toBool()) {
        const int size = g.star.width();
        painter->drawPixmap(g.star.left(), g.star.top() + (calloutMetrics.height() - size) / 2,
                            tintedSymbol(Symbol::starFill, style::orange(), size, dpr));
    }
    painter->restore();
}

} // namespace pocket
