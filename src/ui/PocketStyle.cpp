/*
 * Supplies the colours, fonts, contrast checks and icons that widgets share, as free functions
 * that rely on a running QApplication for its palette, font and pixmap cache. A coloured icon
 * passes through three layers: symbolIcon with a colour wraps a TintedIconEngine, the engine's
 * pixmap calls tintedSymbol, and that renders the plain themed icon and recolours it.
 * Function-local hashes keep the QIcon objects for the life of the process, while QPixmapCache
 * holds the tinted pixmaps and may evict them. The hashes have no lock, so calls belong on the GUI
 * thread.
 */
#include "ui/PocketStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace pocket {
namespace style {

QColor secondary(const QWidget* widget)
{
    // A null widget falls back to the application palette. The alpha is set, not multiplied, so
    // feeding an already secondary colour back in still gives 0.55.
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
    // A font carries its size in pixels or in points, and the unit not in use reads as -1, so the
    // scaling has to stay in the unit that is set. Pixel sizes round and stop at 1, because Qt
    // rejects 0: 13 px at 0.85 is 11.05 and becomes 11.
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
    // Copies the size in whichever unit `like` uses; the other one would read -1, which the setter
    // refuses.
    if (like.pixelSize() > 0)
        f.setPixelSize(like.pixelSize());
    else
        f.setPointSizeF(like.pointSizeF());
    f.setWeight(like.weight());
    return f;
}

void setForeground(QWidget* widget, const QColor& colour)
{
    // Both roles change because labels paint with WindowText and text views with Text. Working on
    // a copy of the palette leaves the other roles as they were.
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    widget->setPalette(p);
}

void makeSecondary(QWidget* widget) { setForeground(widget, secondary(widget)); }

void makeProminent(QWidget* button)
{
    const QColor a = accent();
    // Focus adds a 2 px border and takes 2 px off the padding (5 to 3, 12 to 10), so the button
    // keeps its size and the layout does not jump. The focus rule sets no background, so the hover
    // and pressed colours still show through it.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: white; border: none;"
                       " border-radius: 6px; padding: 5px 12px; }"
                       "QPushButton:hover { background-color: %2; }"
                       "QPushButton:pressed { background-color: %3; }"
                       "QPushButton:focus { border: 2px solid white; padding: 3px 10px; }")
            .arg(a.name(), a.lighter(112).name(), a.darker(120).name()));
    // isProminent reads this mark back, which lets buttonIcon choose white without looking into
    // the style sheet. A button never marked yields an invalid variant, which converts to false.
    button->setProperty("pocketProminent", true);
}

bool isProminent(const QWidget* button) { return button->property("pocketProminent").toBool(); }

namespace {

// Relative luminance from 0 for black to 1 for white: each sRGB channel is made linear before
// weighting, and the weights add up to 1. Alpha is ignored, so a translucent colour counts as if
// it were opaque.
double luminance(const QColor& c)
{
    auto channel = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    // Taking the larger value on top makes the argument order irrelevant. White on black gives
    // 1.05 / 0.05 = 21, equal colours give 1, and the 0.05 also keeps the divisor above zero.
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& wanted, const QColor& background, const QColor& fallback)
{
    // Only `wanted` is measured; `fallback` is returned untested, so the caller must pick one that
    // reads on this background.
    return contrastRatio(wanted, background) >= 4.5 ? wanted : fallback;
}

} // namespace style

namespace {

struct SymbolSource {
    const char* themeName;
    const char* fallback;
};

SymbolSource sourceOf(Symbol symbol)
{
    // There is no default label, so a compiler can warn when a new enumerator lacks a case.
    switch (symbol) {
    case Symbol::recordCircle:
        return {"media-record", "record.svg"};
    case Symbol::pauseCircle:
        return {"media-playback-pause", "pause.svg"};
    case Symbol::gearshape:
        return {"preferences-system", "gear.svg"};
    case Symbol::textAlignLeft:
        return {"format-justify-left", "text.svg"};
    case Symbol::photo:
        return {"image-x-generic", "photo.svg"};
    case Symbol::star:
        return {"non-starred", "star.svg"};
    case Symbol::starFill:
        return {"starred", "star-filled.svg"};
    case Symbol::docOnClipboard:
        return {"edit-paste", "clipboard.svg"};
    case Symbol::arrowUturnBackward:
        return {"edit-undo", "undo-arrow.svg"};
    }
    // Reached only by a value outside the enumerators, since those listed in Symbol all return
    // above.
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

namespace {

// Draws the symbol's shape in one colour at the size and scale the painter asks for.
class TintedIconEngine : public QIconEngine {
public:
    TintedIconEngine(Symbol symbol, QColor colour) : m_symbol(symbol), m_colour(colour) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // Renders at device resolution and lets drawPixmap fit the result into the logical
        // rectangle: a 16 x 16 rectangle at ratio 2 asks for 32 x 32 pixels, which keeps the icon
        // sharp.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, pixmap(rect.size() * dpr, mode, state));
    }
    // `size` is in device pixels: QIcon asks for the logical size times the scale and sets
    // the device pixel ratio on the answer itself.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        QColor colour = m_colour;
        // Multiplying keeps a translucent tint in proportion: alpha 0.5 becomes 0.225 when
        // disabled.
        if (mode == QIcon::Disabled)
            colour.setAlphaF(colour.alphaF() * 0.45f);
        return tintedSymbol(m_symbol, colour, qMin(size.width(), size.height()), 1.0);
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        // The drawing is square, so the shorter side decides: 40 x 24 yields 24 x 24, matching the
        // side that pixmap uses.
        const int side = qMin(size.width(), size.height());
        return {side, side};
    }
    // The caller owns the copy. The symbol and colour are the engine's whole state, so the clone
    // draws the same.
    QIconEngine* clone() const override { return new TintedIconEngine(m_symbol, m_colour); }
    QString key() const override { return QStringLiteral("pocket-tinted"); }

private:
    Symbol m_symbol;
    QColor m_colour;
};

} // namespace

QIcon symbolIcon(Symbol symbol, const QColor& colour)
{
    static QHash<QString, QIcon> icons;
    // rgba() includes the alpha, so two strengths of one colour get separate icons.
    const QString key = QStringLiteral("%1-%2").arg(static_cast<int>(symbol)).arg(colour.rgba());
    auto it = icons.find(key);
    if (it == icons.end())
        it = icons.insert(key, QIcon(new TintedIconEngine(symbol, colour)));
    return *it;
}

QIcon buttonIcon(Symbol symbol, const QWidget* button)
{
    return symbolIcon(symbol, style::isProminent(button)
                                  ? QColor(Qt::white)
                                  : button->palette().color(QPalette::ButtonText));
}

QPixmap tintedSymbol(Symbol symbol, const QColor& colour, int pixels, qreal devicePixelRatio)
{
    // The key names each input that shapes the pixels; a new parameter that affects the drawing
    // must join it, or stale pixmaps would be returned.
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
    // A null shape leaves before the insert, so a failed lookup is not cached and the next call
    // tries again.
    if (shape.isNull())
        return shape;
    QPixmap out(shape.size());
    // Sharing the ratio puts both pixmaps in the same logical coordinates. At 16 pixels and ratio
    // 2 the 32 x 32 buffer is covered by a 16 x 16 fill.
    out.setDevicePixelRatio(shape.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawPixmap(0, 0, shape);
    // SourceIn keeps the coverage already drawn and replaces its colour, so a half-covered edge
    // pixel stays half transparent. It must be set after the shape is drawn, because the fill
    // takes its outline from there.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRect(QPoint(0, 0), out.deviceIndependentSize().toSize()), colour);
    // Painting has to finish before the pixmap is shared with the cache.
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
