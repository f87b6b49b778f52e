#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>

class QWidget;

namespace pocket {

// The window's shared look: one accent colour, a few text styles derived from the
// application font, and the symbols of the interface mapped to theme icons.
namespace style {

inline QColor accent() { return QColor(59, 94, 133); }
QColor secondary(const QWidget* widget);
QColor red();
QColor orange();
QColor green();
QColor grey();

// Named text styles: headline = bold, callout = regular, caption = 85 %, caption 2 = 80 % of
// the application font.
QFont headline();
QFont callout();
QFont caption();
QFont caption2();
// The application font at an explicit pixel size.
QFont sized(int pixels, QFont::Weight weight = QFont::Normal);
QFont monospaced(const QFont& like);

// Sets the foreground of a label-like widget to the secondary colour.
void makeSecondary(QWidget* widget);
void setForeground(QWidget* widget, const QColor& colour);
// The filled look of the window's main buttons, tinted with the accent colour; a focused one
// shows a white ring inside its edge.
void makeProminent(QWidget* button);
bool isProminent(const QWidget* button);

// WCAG 2.x contrast ratio of two opaque colours, from 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);
// `wanted` where it reads on `background` (at least 4.5:1), else `fallback`.
QColor readableOn(const QColor& wanted, const QColor& background, const QColor& fallback);

} // namespace style

enum class Symbol {
    recordCircle,      // record.circle
    pauseCircle,       // pause.circle
    gearshape,         // gearshape
    textAlignLeft,     // text.alignleft
    photo,             // photo
    star,              // star
    starFill,          // star.fill
    docOnClipboard,    // doc.on.clipboard
    arrowUturnBackward // arrow.uturn.backward
};

// The freedesktop theme icon for the symbol, falling back to the bundled drawing. The same
// QIcon (same cache key) is answered on every call.
QIcon symbolIcon(Symbol symbol);
// The symbol drawn in one colour at whatever size and scale it is asked for. The same QIcon
// (same cache key) is answered for the same symbol and colour.
QIcon symbolIcon(Symbol symbol, const QColor& colour);
// The icon of a button in the colour of its title: white on a prominent button, the palette's
// button text elsewhere, so it reads in light and dark palettes alike.
QIcon buttonIcon(Symbol symbol, const QWidget* button);
// The symbol drawn in one colour, `pixels` high, for icons that carry a colour of their own.
QPixmap tintedSymbol(Symbol symbol, const QColor& colour, int pixels, qreal devicePixelRatio = 1);
// The application icon, from the bundled resource.
QIcon applicationIcon();
// Resource path of the application icon (an SVG), for the shell to install.
inline constexpr const char* applicationIconPath = ":/pocketwell/icons/pocketwell.svg";

} // namespace pocket
