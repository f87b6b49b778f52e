#include "ui/PocketStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QWidget>

namespace pocket {
namespace PocketStyle {

QColor secondary(const QWidget* widget)
{
    QColor c = (widget ? widget->palette() : QApplication::palette()).color(QPalette::Text);
    c.setAlphaF(0.55f);
    return c;
}

QColor red() { return QColor(255, 59, 48); }
QColor orange() { return QColor(255, 149, 0); }
QColor green() { return QColor(52, 199, 89); }
QColor grey() { return QColor(142, 142, 147); }

namespace {

QFont scaled(qreal factor)
{
    QFont f = QApplication::font();
    if (f.pixelSize() > 0)
        f.setPixelSize(qMax(1, qRound(f.pixelSize() * factor)));
    else
        f.setPointSizeF(f.pointSizeF() * factor);
    return f;
}

} // namespace

QFont headline()
{
    QFont f = QApplication::font();
    f.setWeight(QFont::Bold);
    return f;
}

QFont callout() { return QApplication::font(); }
QFont caption() { return scaled(0.85); }
QFont caption2() { return scaled(0.80); }

QFont sized(int pixels, QFont::Weight weight)
{
    QFont f = QApplication::font();
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

QFont monospaced(const QFont& like)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setStyleHint(QFont::Monospace);
    if (like.pixelSize() > 0)
        f.setPixelSize(like.pixelSize());
    else
        f.setPointSizeF(like.pointSizeF());
    f.setWeight(like.weight());
    return f;
}

void setForeground(QWidget* widget, const QColor& colour)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    widget->setPalette(p);
}

void makeSecondary(QWidget* widget) { setForeground(widget, secondary(widget)); }

void makeProminent(QWidget* button)
{
    const QColor a = accent();
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: white; border: none;"
                       " border-radius: 6px; padding: 5px 12px; }"
                       "QPushButton:hover { background-color: %2; }"
                       "QPushButton:pressed { background-color: %3; }"
                       "QPushButton:focus { outline: none; }")
            .arg(a.name(), a.lighter(112).name(), a.darker(120).name()));
}

} // namespace PocketStyle

namespace {

struct SymbolSource {
    const char* themeName;
    const char* fallback;
};

SymbolSource sourceOf(Symbol symbol)
{
    switch (symbol) {
    case Symbol::recordCircle: return {"media-record", "record.svg"};
    case Symbol::pauseCircle: return {"media-playback-pause", "pause.svg"};
    case Symbol::gearshape: return {"preferences-system", "gear.svg"};
    case Symbol::textAlignLeft: return {"format-justify-left", "text.svg"};
    case Symbol::photo: return {"image-x-generic", "photo.svg"};
    case Symbol::star: return {"non-starred", "star.svg"};
    case Symbol::starFill: return {"starred", "star-filled.svg"};
    case Symbol::docOnClipboard: return {"edit-paste", "clipboard.svg"};
    case Symbol::arrowUturnBackward: return {"edit-undo", "undo-arrow.svg"};
    }
    return {"", "text.svg"};
}

} // namespace

QIcon symbolIcon(Symbol symbol)
{
    static QHash<int, QIcon> icons;
    const int key = static_cast<int>(symbol);
    auto it = icons.find(key);
    if (it == icons.end()) {
        const SymbolSource s = sourceOf(symbol);
        const QIcon fallback(QStringLiteral(":/pocketwell/icons/") + QLatin1String(s.fallback));
        it = icons.insert(key, QIcon::fromTheme(QLatin1String(s.themeName), fallback));
    }
    return *it;
}

QPixmap tintedSymbol(Symbol symbol, const QColor& colour, int pixels, qreal devicePixelRatio)
{
    const QString key = QStringLiteral("pocket-tint-%1-%2-%3-%4")
                            .arg(static_cast<int>(symbol))
                            .arg(colour.rgba())
                            .arg(pixels)
                            .arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    const QSize logical(pixels, pixels);
    QPixmap shape = symbolIcon(symbol).pixmap(logical, devicePixelRatio);
    if (shape.isNull())
        return shape;
    QPixmap out(shape.size());
    out.setDevicePixelRatio(shape.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawPixmap(0, 0, shape);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRect(QPoint(0, 0), out.deviceIndependentSize().toSize()), colour);
    p.end();
    QPixmapCache::insert(key, out);
    return out;
}

QIcon applicationIcon()
{
    static const QIcon icon(QString::fromLatin1(applicationIconPath));
    return icon;
}

} // namespace pocket
