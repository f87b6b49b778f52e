#include "ui/PocketView.h"

#include "model/PocketModel.h"
#include "ui/DetailPane.h"
#include "ui/FooterWidgets.h"
#include "ui/HistoryPane.h"
#include "ui/PocketStyle.h"
#include "ui/SettingsPanel.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QVBoxLayout>

namespace pocket {

namespace {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QColor c = parent->palette().color(QPalette::Text);
    c.setAlphaF(0.15f);
    style::setForeground(line, c);
    return line;
}

QLabel* label(const QString& text, const QFont& font, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    return l;
}

QPushButton* button(const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setAccessibleName(text);
    b->setAutoDefault(false);
    return b;
}

} // namespace

PocketView::PocketView(PocketModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    {
        // The accent is the tint of the whole content: selections and checked boxes take it.
        QPalette p = palette();
        p.setColor(QPalette::Highlight, style::accent());
        p.setColor(QPalette::HighlightedText, Qt::white);
        setPalette(p);
    }

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header bar.
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(24, 24, 24, 24);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    titles->addWidget(label(QStringLiteral("存芥"), style::sized(30, QFont::DemiBold), header));
    QLabel* tagline = label(QStringLiteral("复制过的，随时找回来。"), style::callout(), header);
    style::makeSecondary(tagline);
    titles->addWidget(tagline);
    headerRow->addLayout(titles);
    headerRow->addStretch(1);
    QLabel* shortcut =
        label(QStringLiteral("Ctrl+Alt+V 打开历史"), style::monospaced(style::caption()), header);
    style::makeSecondary(shortcut);
    headerRow->addWidget(shortcut);
    m_recording = button(QString(), header);
    style::makeProminent(m_recording);
    headerRow->addWidget(m_recording);
    m_settingsButton = button(QStringLiteral("设置"), header);
    headerRow->addWidget(m_settingsButton);
    root->addWidget(header);

    // Error bar.
    m_errorBar = new QWidget(this);
    auto* errorRow = new QHBoxLayout(m_errorBar);
    errorRow->setContentsMargins(24, 0, 24, 12);
    m_errorText = label(QString(), style::caption(), m_errorBar);
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_errorText->setWordWrap(true);
    style::setForeground(m_errorText, style::red());
    errorRow->addWidget(m_errorText, 1);
    m_dismiss = button(QStringLiteral("收起"), m_errorBar);
    errorRow->addWidget(m_dismiss);
    root->addWidget(m_errorBar);

    m_settings = new SettingsPanel(m_model, this);
    root->addWidget(m_settings);
    root->addWidget(divider(this));

    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setChildrenCollapsible(false);
    m_history = new HistoryPane(m_model, m_split);
    m_history->setMinimumWidth(280);
    m_detail = new DetailPane(m_model, m_split);
    m_detail->setMinimumWidth(380);
    m_split->addWidget(m_history);
    m_split->addWidget(m_detail);
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({350, 10000});
    root->addWidget(m_split, 1);
    root->addWidget(divider(this));

    // Footer bar.
    auto* footer = new QWidget(this);
    footer->setFont(style::caption());
    style::makeSecondary(footer);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(12, 12, 12, 12);
    m_dot = new StatusDot(footer);
    footerRow->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_status = new ElidedLabel(footer);
    footerRow->addWidget(m_status, 1);
    m_summary = new QLabel(footer);
    footerRow->addWidget(m_summary);
    m_clear = button(QStringLiteral("清空历史"), footer);
    m_clear->setPalette(palette()); // a standard button: its title keeps the primary colour
    footerRow->addWidget(m_clear);
    root->addWidget(footer);

    setUpKeyboard();

    connect(m_recording, &QPushButton::clicked, this, [this] { m_model.toggleRecording(); });
    connect(m_settingsButton, &QPushButton::clicked, this, [this] {
        if (m_model.settingsVisible())
            m_model.setSettingsVisible(false);
        else
            m_model.openSettings();
    });
    connect(m_dismiss, &QPushButton::clicked, this, [this] { m_model.setError(std::nullopt); });
    connect(m_clear, &QPushButton::clicked, this, [this] { m_model.clearHistory(); });

    // The model speaks before each change; redraw once per burst, after it, from its new state.
    m_subscription = m_model.subscribe([this] { scheduleRefresh(); });
    refresh();
}

PocketView::~PocketView() { m_model.unsubscribe(m_subscription); }

void PocketView::setUpKeyboard()
{
    // Reading order: header, error bar, settings panel, search, filter, list, the detail
    // actions as they stand, and "清空历史" last, so a Tab past the detail actions does not
    // land on the one destructive control of the footer by surprise.
    QList<QWidget*> chain{m_recording, m_settingsButton, m_errorText, m_dismiss};
    chain += m_settings->focusChain();
    chain << m_history->search() << m_history->onlyPinned() << m_history->list();
    chain += m_detail->focusChain();
    chain << m_clear;
    for (qsizetype i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);

    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, &PocketView::focusSearch);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (!m_model.query().empty()) {
            m_model.setQuery(std::string());
            focusSearch();
        } else {
            window()->close(); // the window only hides
        }
    });
}

void PocketView::focusSearch()
{
    m_history->focusSearch();
    // A window that is shown again gives the focus back to where it was when it hid once the
    // window manager activates it: ask again then.
    m_searchOnActivation = !isActiveWindow();
}

QSize PocketView::minimumSizeHint() const
{
    // The design's minimum, or more where the rows shown need it (the settings panel and the
    // error bar add height): a window smaller than that scrolls instead of crushing controls.
    QSize least = QWidget::minimumSizeHint().expandedTo(QSize(minimumWidth, minimumHeight));
    // Wrapped texts (the error line, the settings notice) need more height when narrower than
    // their one-line width: ask the layout at the width the view has.
    if (layout() && layout()->hasHeightForWidth())
        least.setHeight(
            qMax(least.height(), layout()->minimumHeightForWidth(qMax(width(), least.width()))));
    return least;
}

void PocketView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (layout() && layout()->hasHeightForWidth())
        updateGeometry(); // the minimum height depends on the width
}

void PocketView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) // icons follow the palette
        scheduleRefresh();
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_searchOnActivation) {
        m_searchOnActivation = false;
        m_history->focusSearch();
    }
}

void PocketView::scheduleRefresh()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(this, &PocketView::refresh, Qt::QueuedConnection);
}

void PocketView::refresh()
{
    m_refreshQueued = false;

    const bool recording = m_model.recording();
    if (m_recordingShown != recording) {
        m_recordingShown = recording;
        emit recordingChanged(recording);
    }
    m_recording->setText(recording ? QStringLiteral("暂停记录") : QStringLiteral("开始记录"));
    m_recording->setAccessibleName(m_recording->text());
    m_recording->setIcon(
        buttonIcon(recording ? Symbol::pauseCircle : Symbol::recordCircle, m_recording));
    m_settingsButton->setIcon(buttonIcon(Symbol::gearshape, m_settingsButton));
    m_dot->setColour(recording ? style::green() : style::grey());

    const auto& error = m_model.error();
    if (error)
        m_errorText->setText(QString::fromStdString(*error));
    m_errorBar->setVisible(error.has_value());

    const bool settingsVisible = m_model.settingsVisible();
    if (settingsVisible)
        m_settings->refresh();
    m_settings->setVisible(settingsVisible);

    m_history->refresh();
    m_detail->refresh();

    m_status->setFullText(QString::fromStdString(m_model.status()));
    m_summary->setText(QStringLiteral("本机加密保存 · %1 条").arg(m_model.entries().size()));
}

} // namespace pocket
