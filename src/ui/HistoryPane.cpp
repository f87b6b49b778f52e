#include "ui/HistoryPane.h"

#include "model/PocketModel.h"
#include "ui/HistoryListModel.h"
#include "ui/HistoryRowDelegate.h"
#include "ui/PocketStyle.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScopedValueRollback>
#include <QVBoxLayout>

namespace pocket {

namespace {
const QString kSearchPlaceholder = QStringLiteral("搜索文字或来源应用");
const QString kEmptyHistory = QStringLiteral("还没有历史记录\n点击右上角「开始记录」");
const QString kNoMatch = QStringLiteral("没有匹配的记录");
} // namespace

HistoryPane::HistoryPane(PocketModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_search(new QLineEdit(this)),
      m_onlyPinned(new QCheckBox(QStringLiteral("只看收藏"), this)), m_list(new QListView(this)),
      m_rows(new HistoryListModel(this)), m_emptyText(new QLabel(m_list))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    m_search->setPlaceholderText(kSearchPlaceholder);
    m_search->setAccessibleName(kSearchPlaceholder);
    m_search->setClearButtonEnabled(false);
    column->addWidget(m_search);

    m_onlyPinned->setAccessibleName(m_onlyPinned->text());
    column->addWidget(m_onlyPinned, 0, Qt::AlignHCenter);

    m_list->setAccessibleName(QStringLiteral("历史列表"));
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new HistoryRowDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSpacing(0);
    column->addWidget(m_list, 1);

    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setFont(PocketStyle::callout());
    m_emptyText->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_emptyText->setWordWrap(true);
    PocketStyle::makeSecondary(m_emptyText);
    m_emptyText->hide();
    m_list->installEventFilter(this);

    connect(m_search, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model.setQuery(text.toStdString()); });
    connect(m_onlyPinned, &QCheckBox::clicked, this,
            [this](bool checked) { m_model.setOnlyPinned(checked); });
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &HistoryPane::selectionEdited);

    refresh();
}

void HistoryPane::refresh()
{
    QScopedValueRollback guard(m_syncing, true);
    const QString query = QString::fromStdString(m_model.query());
    if (m_search->text() != query)
        m_search->setText(query);
    if (m_onlyPinned->isChecked() != m_model.onlyPinned())
        m_onlyPinned->setChecked(m_model.onlyPinned());

    const History filtered = m_model.filtered();
    m_rows->setEntries(filtered, m_model.entries());
    syncSelection();

    m_emptyText->setVisible(filtered.empty());
    if (filtered.empty()) {
        m_emptyText->setText(m_model.query().empty() ? kEmptyHistory : kNoMatch);
        placeEmptyText();
    }
}

void HistoryPane::syncSelection()
{
    QItemSelectionModel* selection = m_list->selectionModel();
    const auto& id = m_model.selectedID();
    const int row = id ? m_rows->rowOf(*id) : -1;
    if (row < 0) {
        if (selection->hasSelection())
            selection->clearSelection();
        return;
    }
    const QModelIndex index = m_rows->index(row);
    if (!selection->isSelected(index) || selection->selectedIndexes().size() != 1)
        selection->select(index, QItemSelectionModel::ClearAndSelect);
    if (selection->currentIndex() != index)
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

void HistoryPane::selectionEdited()
{
    if (m_syncing)
        return;
    const QModelIndexList chosen = m_list->selectionModel()->selectedIndexes();
    if (chosen.isEmpty())
        m_model.setSelectedID(std::nullopt);
    else
        m_model.setSelectedID(m_rows->idAt(chosen.first().row()));
}

void HistoryPane::placeEmptyText()
{
    m_emptyText->setGeometry(m_list->rect());
    m_emptyText->raise();
}

bool HistoryPane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::Resize)
        placeEmptyText();
    return QWidget::eventFilter(watched, event);
}

} // namespace pocket
