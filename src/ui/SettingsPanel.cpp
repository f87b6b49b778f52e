/*
 * Shows the model's draft preferences and exclusion text, and writes edits back to the model as
 * they happen; the save button then asks the model to save. Data runs both ways: refresh copies
 * the model into the controls, and the signal handlers copy user input into the model. The pickers
 * listen to activated, which fires for user choices only, while m_syncing mutes the text handler
 * during a refresh. The panel holds no settings of its own, so refresh has to run after the model
 * changes elsewhere.
 */
#include "ui/SettingsPanel.h"

#include "model/PocketModel.h"
#include "ui/PocketStyle.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>

namespace pocket {

namespace {

struct Option {
    const char* title;
    std::int64_t value;
};

// The values travel as item data and end up in the draft; 0 is the entry that turns expiry off.
constexpr Option kRetentionOptions[] = {{"1 天", 1}, {"7 天", 7}, {"30 天", 30}, {"不自动过期", 0}};
constexpr Option kLimitOptions[] = {{"100", 100}, {"300", 300}, {"500", 500}};

const char* const kNotice =
    "收藏不会自动过期。历史总内容最多 32 MB；单条文本最多 1 MB、图片最多 8 MB。"
    "会跳过标准密码/临时剪贴板标记；按复制时前台应用判断来源，不能识别全部敏感内容。"
    "复制敏感信息前可先暂停。";

// A pop-up picker with its label before it, `width` wide in all.
template <std::size_t N>
QComboBox* addPicker(QHBoxLayout* row, QWidget* parent, const QString& label,
                     const Option (&options)[N], int width)
{
    auto* box = new QWidget(parent);
    box->setFixedWidth(width);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(label, box);
    auto* picker = new QComboBox(box);
    // The data is stored explicitly as qint64, and select searches with the same type, so the
    // variants compare equal.
    for (const Option& o : options)
        picker->addItem(QString::fromUtf8(o.title), QVariant::fromValue<qint64>(o.value));
    picker->setAccessibleName(label);
    title->setBuddy(picker);
    layout->addWidget(title);
    layout->addWidget(picker, 1);
    row->addWidget(box);
    return picker;
}

void select(QComboBox* picker, std::int64_t value)
{
    // A value that is not on offer, such as a limit of 200, gives -1 and leaves the picker blank.
    // The draft keeps its value, because setting the index from code does not emit activated.
    const int index = picker->findData(QVariant::fromValue<qint64>(value));
    if (picker->currentIndex() != index)
        picker->setCurrentIndex(index);
}

} // namespace

SettingsPanel::SettingsPanel(PocketModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 0, 24, 18);
    column->setSpacing(12);

    auto* controls = new QHBoxLayout;
    m_retention = addPicker(controls, this, QStringLiteral("保留普通历史"), kRetentionOptions, 250);
    m_limit = addPicker(controls, this, QStringLiteral("条数上限"), kLimitOptions, 200);
    controls->addStretch(1);
    m_save = new QPushButton(QStringLiteral("保存设置"), this);
    m_save->setAccessibleName(m_save->text());
    m_save->setAutoDefault(false);
    style::makeProminent(m_save);
    controls->addWidget(m_save);
    column->addLayout(controls);

    auto* caption = new QLabel(QStringLiteral("排除的应用 ID（每行一个）"), this);
    caption->setFont(style::caption());
    style::makeSecondary(caption);
    column->addWidget(caption);

    m_exclusions = new QPlainTextEdit(this);
    m_exclusions->setAccessibleName(QStringLiteral("排除的应用"));
    m_exclusions->setFixedHeight(80);
    m_exclusions->setFont(style::monospaced(style::sized(11)));
    m_exclusions->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the next control instead of typing a tab character, so keyboard users can
    // leave the field.
    m_exclusions->setTabChangesFocus(true);
    QColor border = style::secondary(this);
    // Scales the secondary colour's alpha, 0.55 * 0.2 = 0.11, for a faint outline.
    border.setAlphaF(border.alphaF() * 0.2f);
    m_exclusions->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: 1px solid rgba(%1, %2, %3, %4); }")
            .arg(border.red())
            .arg(border.green())
            .arg(border.blue())
            .arg(border.alphaF()));
    caption->setBuddy(m_exclusions);
    column->addWidget(m_exclusions);
    // Decided once, at construction; refresh does not look at it again.
    if (!m_model.identifiesSources()) {
        auto* unknown =
            new QLabel(QStringLiteral("此桌面无法识别前台应用，排除列表不会生效。"), this);
        unknown->setFont(style::caption());
        unknown->setWordWrap(true);
        column->addWidget(unknown);
    }

    auto* notice = new QLabel(QString::fromUtf8(kNotice), this);
    notice->setFont(style::caption());
    notice->setWordWrap(true);
    style::makeSecondary(notice);
    column->addWidget(notice);

    // Builds a handler for one preference, given as a pointer to member. The inner lambda captures
    // by value because it outlives this call and the local variables.
    auto writeDraft = [this](auto field, QComboBox* picker) {
        return [this, field, picker](int index) {
            // Without this check, index -1 would read an invalid variant as 0, which for retention
            // means no expiry.
            if (index < 0)
                return;
            // Starts from the model's current draft, so changing one picker keeps what the other
            // has already written.
            PocketPreferences draft = m_model.draftPreferences();
            draft.*field = picker->itemData(index).value<qint64>();
            m_model.setDraftPreferences(std::move(draft));
        };
    };
    connect(m_retention, &QComboBox::activated, this,
            writeDraft(&PocketPreferences::retentionDays, m_retention));
    connect(m_limit, &QComboBox::activated, this,
            writeDraft(&PocketPreferences::itemLimit, m_limit));
    connect(m_save, &QPushButton::clicked, this, [this] { m_model.savePreferences(); });
    // textChanged also fires when refresh calls setPlainText; without the flag that text would be
    // written straight back to the model.
    connect(m_exclusions, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_syncing)
            m_model.setExclusionsText(m_exclusions->toPlainText().toStdString());
    });

    refresh();
}

QList<QWidget*> SettingsPanel::focusChain() const
{
    return {m_retention, m_limit, m_save, m_exclusions};
}

void SettingsPanel::refresh()
{
    // Restores the former value on leaving the function, and must come before the text is touched.
    QScopedValueRollback guard(m_syncing, true);
    const PocketPreferences& draft = m_model.draftPreferences();
    select(m_retention, draft.retentionDays);
    select(m_limit, draft.itemLimit);
    const QString text = QString::fromStdString(m_model.exclusionsText());
    // setPlainText moves the cursor to the start and drops the undo history, so text equal to the
    // model's is left alone. That keeps the caret in place when a refresh follows the user's own
    // typing.
    if (m_exclusions->toPlainText() != text)
        m_exclusions->setPlainText(text);
}

} // namespace pocket
