#include "ui/DetailPane.h"

#include "model/PocketModel.h"
#include "ui/EntryText.h"
#include "ui/PocketStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace pocket {

namespace {

constexpr int kPanelRadius = 10;

// Qt's word-or-anywhere wrapping takes quadratic time over a run without a break
// opportunity (a megabyte of Base64 on one line takes more than a minute); such text wraps
// anywhere instead, which costs the same as wrapping at words.
QTextOption::WrapMode wrapModeFor(const QString& text)
{
    constexpr qsizetype longestWordWrapped = 4096;
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > longestWordWrapped)
            return QTextOption::WrapAnywhere;
    }
    return QTextOption::WrapAtWordBoundaryOrAnywhere;
}

// Qt lays a paragraph out whole, and a megabyte on one line pauses the window for a third of
// a second; longer lines are therefore shown as paragraphs of at most this many characters,
// so only what is on screen is laid out.
constexpr qsizetype kLongestParagraph = 8192;

// The entry's text as shown: each line longer than kLongestParagraph cut into paragraphs,
// after a space where one is near the cut, else between two characters that are not a
// surrogate pair or a base and its mark. `breaks` holds the document positions of the
// paragraph ends added, ascending.
struct ShownText {
    QString text;
    std::vector<qsizetype> breaks;
};

ShownText shownText(const QString& text)
{
    ShownText shown;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\n')) {
            lineStart = i + 1;
            continue;
        }
        if (i - lineStart < kLongestParagraph)
            continue;
        qsizetype cut = i;
        for (qsizetype back = i; back > i - 256 && back > lineStart + 1; --back)
            if (text[back - 1].isSpace()) {
                cut = back;
                break;
            }
        while (cut > lineStart + 1 && (text[cut].isLowSurrogate() || text[cut].isMark()))
            --cut;
        shown.text.append(QStringView(text).mid(shown.text.size() - shown.breaks.size(),
                                                cut - (shown.text.size() - shown.breaks.size())));
        shown.breaks.push_back(shown.text.size());
        shown.text.append(QLatin1Char('\n'));
        lineStart = cut;
        i = cut;
    }
    if (shown.breaks.empty())
        shown.text = text;
    else
        shown.text.append(QStringView(text).mid(shown.text.size() - shown.breaks.size()));
    return shown;
}

// The full text, shown in paragraphs as above; what is copied is the entry's own characters,
// without the paragraph ends that were added.
class EntryTextView : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

    void show(const QString& text)
    {
        ShownText shown = shownText(text);
        m_text = text;
        m_breaks = std::move(shown.breaks);
        setPlainText(shown.text);
    }
    void forget()
    {
        m_text.clear();
        m_breaks.clear();
        clear();
    }

protected:
    QMimeData* createMimeDataFromSelection() const override
    {
        if (m_breaks.empty())
            return QPlainTextEdit::createMimeDataFromSelection();
        const QTextCursor cursor = textCursor();
        const qsizetype start = entryOffset(cursor.selectionStart());
        auto* data = new QMimeData;
        data->setText(m_text.mid(start, entryOffset(cursor.selectionEnd()) - start));
        return data;
    }

private:
    // A document position as an offset in the entry's text.
    qsizetype entryOffset(int position) const
    {
        const auto before =
            std::lower_bound(m_breaks.begin(), m_breaks.end(), position) - m_breaks.begin();
        return position - before;
    }

    QString m_text;
    std::vector<qsizetype> m_breaks;
};

} // namespace

PreviewPanel::PreviewPanel(QWidget* parent) : QWidget(parent) {}

void PreviewPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kPanelRadius, kPanelRadius);
    p.fillPath(path, palette().color(QPalette::Base));
}

ImagePreview::ImagePreview(QWidget* parent) : PreviewPanel(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(1, 1);
}

void ImagePreview::setImage(QImage image)
{
    m_image = std::move(image);
    m_scaled = QPixmap();
    update();
}

void ImagePreview::resizeEvent(QResizeEvent*) { m_scaled = QPixmap(); }

void ImagePreview::paintEvent(QPaintEvent* event)
{
    PreviewPanel::paintEvent(event);
    if (m_image.isNull())
        return;
    const qreal dpr = devicePixelRatioF();
    const QSize target = (m_image.size().scaled(size(), Qt::KeepAspectRatio) * dpr);
    if (m_scaled.isNull() || m_scaled.size() != target) {
        m_scaled = QPixmap::fromImage(
            m_image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        m_scaled.setDevicePixelRatio(dpr);
    }
    const QSizeF shown = m_scaled.deviceIndependentSize();
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), m_scaled);
}

DetailPane::DetailPane(PocketModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_pages(new QStackedWidget(this))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addWidget(m_pages);

    // No entry selected: icon and invitation in the vertical middle.
    m_emptyPage = new QWidget(m_pages);
    auto* empty = new QVBoxLayout(m_emptyPage);
    empty->setContentsMargins(0, 0, 0, 0);
    empty->setSpacing(16);
    m_emptyIcon = new QLabel(m_emptyPage);
    m_emptyIcon->setAlignment(Qt::AlignCenter);
    m_emptyIcon->setAccessibleName(QStringLiteral("剪贴板"));
    auto* invitation = new QLabel(QStringLiteral("选一条历史，查看完整内容。"), m_emptyPage);
    invitation->setAlignment(Qt::AlignCenter);
    style::makeSecondary(invitation);
    empty->addStretch(1);
    empty->addWidget(m_emptyIcon);
    empty->addWidget(invitation);
    empty->addStretch(1);
    m_pages->addWidget(m_emptyPage);

    // An entry selected.
    m_entryPage = new QWidget(m_pages);
    auto* column = new QVBoxLayout(m_entryPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* titleRow = new QHBoxLayout;
    m_title = new QLabel(m_entryPage);
    m_title->setFont(style::headline());
    m_favourite = new QPushButton(m_entryPage);
    titleRow->addWidget(m_title);
    titleRow->addStretch(1);
    titleRow->addWidget(m_favourite);
    column->addLayout(titleRow);

    m_meta = new QLabel(m_entryPage);
    m_meta->setTextFormat(Qt::PlainText); // a source name is another program's text
    m_meta->setFont(style::caption());
    style::makeSecondary(m_meta);
    column->addWidget(m_meta);

    m_previews = new QStackedWidget(m_entryPage);
    m_textPanel = new PreviewPanel(m_previews);
    auto* textLayout = new QVBoxLayout(m_textPanel);
    textLayout->setContentsMargins(2, 2, 2, 2);
    m_text = new EntryTextView(m_textPanel);
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setFont(style::sized(14));
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text->document()->setDocumentMargin(12); // with the panel's 2: 14 to the text
    m_text->viewport()->setAutoFillBackground(false);
    m_text->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    m_text->setAccessibleName(QStringLiteral("完整内容"));
    m_text->setTabChangesFocus(true);
    textLayout->addWidget(m_text);
    m_image = new ImagePreview(m_previews);
    m_image->setAccessibleName(QStringLiteral("图片"));
    m_previews->addWidget(m_textPanel);
    m_previews->addWidget(m_image);
    // At least a few lines of text: the pane never squeezes the preview to a sliver.
    m_previews->setMinimumHeight(96);
    column->addWidget(m_previews, 1);

    auto* actions = new QHBoxLayout;
    m_remove = new QPushButton(QStringLiteral("删除"), m_entryPage);
    {
        // The destructive role: a standard button with a red title.
        QPalette p = m_remove->palette();
        p.setColor(QPalette::ButtonText, style::red());
        m_remove->setPalette(p);
    }
    m_copy = new QPushButton(QStringLiteral("复制"), m_entryPage);
    m_copyAndReturn = new QPushButton(QStringLiteral("复制并返回"), m_entryPage);
    style::makeProminent(m_copyAndReturn);
    actions->addWidget(m_remove);
    actions->addStretch(1);
    actions->addWidget(m_copy);
    actions->addWidget(m_copyAndReturn);
    column->addLayout(actions);

    auto* hint =
        new QLabel(QStringLiteral("返回原应用后，按 Ctrl+V 粘贴。无需辅助功能权限。"), m_entryPage);
    hint->setFont(style::caption());
    hint->setWordWrap(true);
    style::makeSecondary(hint);
    column->addWidget(hint);
    // Takes the free height only while the preview is left out (an image that cannot be
    // decoded): the actions then follow the meta line, with no empty box between.
    column->addStretch(0);
    m_pages->addWidget(m_entryPage);

    for (QPushButton* b : {m_favourite, m_remove, m_copy, m_copyAndReturn}) {
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::TabFocus);
    }
    m_remove->setAccessibleName(m_remove->text());
    m_copy->setAccessibleName(m_copy->text());
    m_copyAndReturn->setAccessibleName(m_copyAndReturn->text());

    // Each button acts on the entry drawn last; the model reports the outcome itself.
    auto act = [this](auto operation) {
        return [this, operation] {
            if (m_shown) {
                const PocketEntry entry = *m_shown;
                operation(entry);
            }
        };
    };
    connect(m_favourite, &QPushButton::clicked, this,
            act([this](const PocketEntry& e) { m_model.togglePin(e); }));
    connect(m_remove, &QPushButton::clicked, this,
            act([this](const PocketEntry& e) { m_model.remove(e); }));
    connect(m_copy, &QPushButton::clicked, this,
            act([this](const PocketEntry& e) { m_model.copy(e, false); }));
    connect(m_copyAndReturn, &QPushButton::clicked, this,
            act([this](const PocketEntry& e) { m_model.copy(e, true); }));

    refresh();
}

bool DetailPane::sameContent(const PocketEntry& entry) const
{
    return m_shown && m_shown->id == entry.id && m_shown->kind == entry.kind &&
           m_shown->content.storageId() == entry.content.storageId() &&
           m_shown->content.size() == entry.content.size();
}

QList<QWidget*> DetailPane::focusChain() const
{
    return {m_favourite, m_text, m_remove, m_copy, m_copyAndReturn};
}

void DetailPane::refresh()
{
    // Icons are drawn in the palette's colours, which may have changed since the last redraw.
    m_emptyIcon->setPixmap(
        tintedSymbol(Symbol::docOnClipboard,
                     style::readableOn(style::accent(), palette().color(QPalette::Window),
                                       palette().color(QPalette::WindowText)),
                     48, devicePixelRatioF()));
    m_copyAndReturn->setIcon(buttonIcon(Symbol::arrowUturnBackward, m_copyAndReturn));
    const std::optional<PocketEntry> selected = m_model.selected();
    if (!selected) {
        m_shown.reset();
        // Drop the text and the picture: they may be megabytes.
        static_cast<EntryTextView*>(m_text)->forget();
        m_image->setImage({});
        m_pages->setCurrentWidget(m_emptyPage);
        return;
    }
    show(*selected);
    m_pages->setCurrentWidget(m_entryPage);
}

void DetailPane::show(const PocketEntry& entry)
{
    const bool image = entry.kind == PocketEntry::Kind::image;
    // Set the text or decode the image only when another content is shown: a redraw of the
    // same entry must not lay out a megabyte of text again.
    if (!sameContent(entry)) {
        if (image) {
            static_cast<EntryTextView*>(m_text)->forget();
            QImage decoded = QImage::fromData(reinterpret_cast<const uchar*>(entry.content.data()),
                                              static_cast<int>(entry.content.size()));
            const bool ok = !decoded.isNull();
            m_image->setImage(std::move(decoded));
            m_previews->setCurrentWidget(m_image);
            m_previews->setVisible(ok);
        } else {
            m_image->setImage({});
            const QString text = entrytext::fullText(entry);
            auto* view = static_cast<EntryTextView*>(m_text);
            view->forget(); // else the old text is laid out again in the new mode
            view->setWordWrapMode(wrapModeFor(text));
            view->show(text);
            m_previews->setCurrentWidget(m_textPanel);
            m_previews->setVisible(true);
        }
    }
    m_shown = entry;

    m_title->setText(image ? QStringLiteral("图片预览") : QStringLiteral("文本预览"));
    m_favourite->setText(entry.pinned ? QStringLiteral("取消收藏") : QStringLiteral("收藏"));
    m_favourite->setAccessibleName(m_favourite->text());
    m_favourite->setIcon(buttonIcon(entry.pinned ? Symbol::starFill : Symbol::star, m_favourite));
    QString meta = entrytext::detailMeta(entry);
    if (image && !m_image->image().isNull())
        meta += QStringLiteral(" · %1 × %2 像素")
                    .arg(m_image->image().width())
                    .arg(m_image->image().height());
    m_meta->setText(meta);
    m_meta->setToolTip(entry.sourceBundle.empty()
                           ? QString()
                           : QStringLiteral("<qt>应用 ID：%1</qt>")
                                 .arg(QString::fromStdString(entry.sourceBundle).toHtmlEscaped()));
}

} // namespace pocket
