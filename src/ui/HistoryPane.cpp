/*
 * Connects the search field, the favourites checkbox and the row list to the shared model, in both
 * directions. User edits go straight to the model through signal handlers, while refresh() carries
 * the model's query, filter, rows and selection back into the widgets. During that second
 * direction m_syncing is true, which keeps the handlers from writing the same values back. Outside
 * the constructor nothing here calls refresh(), so a later model change reaches the list only when
 * it is called again. Key presses, context menus and list resizes arrive through eventFilter(),
 * which passes keys on to searchKey() or listKey().
 */
#include "ui/HistoryPane.h"

#include "model/PocketModel.h"
#include "ui/HistoryListModel.h"
#include "ui/HistoryRowDelegate.h"
#include "ui/PocketStyle.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QScopedValueRollback>
#include <QVBoxLayout>

namespace pocket {

namespace {
const QString kSearchPlaceholder = QStringLiteral("搜索文字或来源应用");
const QString kEmptyHistory = QStringLiteral("还没有历史记录\n点击右上角「开始记录」");
const QString kEmptyWhileRecording =
    QStringLiteral("还没有历史记录\n正在记录，复制的文字和图片会出现在这里");
const QString kNoFavourites = QStringLiteral("还没有收藏的记录");
const QString kNoMatch = QStringLiteral("没有匹配的记录");
} // namespace

// The model is held by reference and must outlive the pane. Members are initialised in the order
// the class declares them, so m_list has to stay declared before m_emptyText, which takes it as
// its parent.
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
    // The delegate wraps each preview to the viewport's width, so row heights depend on that
    // width. Adjust lays the rows out again on a resize; without it they would keep heights
    // counted for the old width.
    m_list->setResizeMode(QListView::Adjust);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSpacing(0);
    m_list->setFocusPolicy(Qt::StrongFocus);
    column->addWidget(m_list, 1);

    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setFont(style::callout());
    // The label covers the whole list while shown, so mouse events have to pass through it to the
    // list beneath.
    m_emptyText->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_emptyText->setWordWrap(true);
    style::makeSecondary(m_emptyText);
    m_emptyText->hide();
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    m_search->installEventFilter(this);

    // textChanged and toggled, not textEdited and clicked: assistive technology sets the text
    // and toggles the box without a key press or a click, and the list must follow it too.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_syncing)
            m_model.setQuery(text.toStdString());
    });
    connect(m_onlyPinned, &QCheckBox::toggled, this, [this](bool checked) {
        if (!m_syncing)
            m_model.setOnlyPinned(checked);
    });
    // setModel() gives the view a new selection model, so this connection must come after it.
    // Setting another model later would leave the handler attached to the old selection model.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &HistoryPane::selectionEdited);
    connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        if (auto entry = entryAt(index))
            m_model.copy(*entry, true);
    });

    refresh();
}

void HistoryPane::refresh()
{
    // The guard puts the previous value back when the function ends, on an exception too, so the
    // handlers cannot stay muted.
    QScopedValueRollback guard(m_syncing, true);
    const QString query = QString::fromStdString(m_model.query());
    // setText() moves the cursor to the end and drops the undo history even for equal text. Since
    // the query usually came from this very field, an unconditional call would disturb someone
    // typing in the middle of it.
    if (m_search->text() != query)
        m_search->setText(query);
    if (m_onlyPinned->isChecked() != m_model.onlyPinned())
        m_onlyPinned->setChecked(m_model.onlyPinned());

    const History filtered = m_model.filtered();
    // The rows must be replaced before syncSelection(), which looks up the selected id among them.
    m_rows->setEntries(filtered, m_model.entries());
    syncSelection();

    m_emptyText->setVisible(filtered.empty());
    if (filtered.empty()) {
        m_emptyText->setText(emptyText());
        placeEmptyText();
    }
    // The text lies over the list, whose accessible children are only its rows: assistive
    // technology reads it as the list's description.
    const QString description = filtered.empty() ? m_emptyText->text() : QString();
    if (m_list->accessibleDescription() != description)
        m_list->setAccessibleDescription(description);
}

// The first matching reason wins, and the query is asked first: with a query typed and the
// favourites box ticked, an empty list reports no match rather than no favourites.
QString HistoryPane::emptyText() const
{
    if (!m_model.query().empty())
        return kNoMatch;
    if (m_model.onlyPinned())
        return kNoFavourites;
    return m_model.recording() ? kEmptyWhileRecording : kEmptyHistory;
}

void HistoryPane::focusSearch()
{
    m_search->setFocus(Qt::OtherFocusReason);
    m_search->selectAll();
}

// Turns the model's selected id into a row and makes the view match. An id that the filter hides
// gives -1, the same as no id, and only the view's selection is cleared: selectionEdited() returns
// early during a refresh, so the model keeps its id and the row is selected again once it is back
// in the list.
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
    // The current index is where arrow keys start from and what listKey() reads, and it is
    // separate from the selection. NoUpdate moves it without touching the selection made above.
    if (selection->currentIndex() != index)
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

// The way back from view to model: the selected row is stored as its entry's id, which stays right
// when rows move. An empty selection stores no id.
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

// The label is a child of the list, so the list's own rect() is already in the label's parent
// coordinates. raise() puts it above the viewport, which is a sibling.
void HistoryPane::placeEmptyText()
{
    m_emptyText->setGeometry(m_list->rect());
    m_emptyText->raise();
}

// Starts at row 0 even if another row was selected before. ClearAndSelect triggers
// selectionEdited(), so the model learns of the new selection as well.
void HistoryPane::enterList()
{
    if (m_rows->rowCount() == 0)
        return;
    m_list->setFocus(Qt::TabFocusReason);
    const QModelIndex first = m_rows->index(0);
    m_list->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
    m_list->scrollTo(first);
}

bool HistoryPane::searchKey(QKeyEvent* event)
{
    // Arrow keys on the keypad carry KeypadModifier, so it is masked out before testing for a
    // plain key. Shift, Ctrl and the like leave the key to the search field.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!plain || (event->key() != Qt::Key_Down && event->key() != Qt::Key_Tab))
        return false;
    if (m_rows->rowCount() == 0)
        return false; // Tab then goes on to the checkbox as usual
    enterList();
    return true;
}

// Searches the whole history by id instead of indexing the filtered list by row. The result is a
// copy, so it stays usable after the model changes, and it is empty for an invalid index or an id
// no longer in the history.
std::optional<PocketEntry> HistoryPane::entryAt(const QModelIndex& index) const
{
    if (!index.isValid())
        return std::nullopt;
    const Uuid id = m_rows->idAt(index.row());
    for (const PocketEntry& entry : m_model.entries())
        if (entry.id == id)
            return entry;
    return std::nullopt;
}

std::optional<PocketEntry> HistoryPane::currentEntry() const
{
    const QModelIndexList chosen = m_list->selectionModel()->selectedIndexes();
    return chosen.isEmpty() ? std::nullopt : entryAt(chosen.first());
}

void HistoryPane::removeCurrent()
{
    const auto entry = currentEntry();
    if (!entry)
        return;
    // The row has to be read before the removal. Afterwards it is capped at the new last row:
    // removing row 1 of 4 selects the entry that moved up into row 1, while removing row 3 of 4
    // leaves three entries and gives min(3, 2) = 2. If nothing remains, no new selection is set.
    const int row = m_rows->rowOf(entry->id);
    m_model.remove(*entry);
    // Keep the keyboard on the list: the row that took its place becomes the selection.
    const History rest = m_model.filtered();
    if (!rest.empty())
        m_model.setSelectedID(
            rest[static_cast<std::size_t>(std::min<int>(row, static_cast<int>(rest.size()) - 1))]
                .id);
}

// Returns true when the key is used up and false to let the list view handle it. Enter, Delete and
// Ctrl+C are used up even with no row selected, in which case they do nothing.
bool HistoryPane::listKey(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const QModelIndex current = m_list->currentIndex();
    const bool selected = m_list->selectionModel()->hasSelection();
    switch (event->key()) {
    case Qt::Key_Down:
        // Entering the list with nothing selected: the first row, not the one after it.
        if (modifiers == Qt::NoModifier && !selected && m_rows->rowCount() > 0) {
            enterList();
            return true;
        }
        return false;
    case Qt::Key_Up:
        // An invalid current index has row -1, so the comparison covers a missing current row as
        // well as the first one.
        if (modifiers == Qt::NoModifier && (!selected || current.row() <= 0)) {
            focusSearch();
            return true;
        }
        return false;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (modifiers != Qt::NoModifier)
            return false;
        if (auto entry = currentEntry())
            m_model.copy(*entry, true);
        return true;
    case Qt::Key_Delete:
        if (modifiers != Qt::NoModifier)
            return false;
        removeCurrent();
        return true;
    case Qt::Key_C:
        if (modifiers != Qt::ControlModifier)
            return false;
        if (auto entry = currentEntry())
            m_model.copy(*entry, false);
        return true;
    default:
        return false;
    }
}

// Returns null when the index has no entry. The menu is a child of the pane, and a caller that
// wants it gone sooner must delete it. The actions capture the entry by value, so they still act
// on the entry that was clicked if the rows change while the menu is open.
QMenu* HistoryPane::rowMenu(const QModelIndex& index)
{
    const auto entry = entryAt(index);
    if (!entry)
        return nullptr;
    auto* menu = new QMenu(this);
    menu->setAccessibleName(QStringLiteral("记录操作"));
    const PocketEntry& e = *entry; // each action keeps its own copy
    connect(menu->addAction(QStringLiteral("复制")), &QAction::triggered, this,
            [this, e] { m_model.copy(e, false); });
    connect(menu->addAction(QStringLiteral("复制并返回")), &QAction::triggered, this,
            [this, e] { m_model.copy(e, true); });
    connect(menu->addAction(e.pinned ? QStringLiteral("取消收藏") : QStringLiteral("收藏")),
            &QAction::triggered, this, [this, e] { m_model.togglePin(e); });
    connect(menu->addAction(QStringLiteral("删除")), &QAction::triggered, this,
            [this, e] { m_model.remove(e); });
    menu->addSeparator();
    QAction* exclude = menu->addAction(QStringLiteral("排除此应用"));
    exclude->setEnabled(!e.sourceBundle.empty()); // an entry of unknown source names none
    connect(exclude, &QAction::triggered, this, [this, e] { m_model.excludeApplication(e); });
    return menu;
}

void HistoryPane::openRowMenu(const QModelIndex& index, const QPoint& globalPosition)
{
    QMenu* menu = rowMenu(index);
    if (!menu)
        return;
    m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    // popup() returns at once, so the menu has to delete itself. It hides before the chosen action
    // is triggered; deleteLater() waits for the event loop, which lets that action run first.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(globalPosition);
}

// Returning true stops the event before the watched widget sees it. The list is watched for keys
// and resizes, its viewport for context menus, and the search field for key presses.
bool HistoryPane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::Resize)
        placeEmptyText();
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == m_search && event->type() == QEvent::KeyPress && searchKey(key))
            return true;
        if (watched == m_list) {
            // The window's Ctrl+C (edit menu) and Escape must not take the keys the list
            // answers: accepting the override sends them here as key presses.
            if (event->type() == QEvent::ShortcutOverride) {
                const bool ours =
                    (key->key() == Qt::Key_C && key->modifiers() == Qt::ControlModifier) ||
                    key->key() == Qt::Key_Delete || key->key() == Qt::Key_Return ||
                    key->key() == Qt::Key_Enter;
                if (ours)
                    event->accept();
                return false;
            }
            if (listKey(key))
                return true;
        }
    }
    if (event->type() == QEvent::ContextMenu &&
        (watched == m_list || watched == m_list->viewport())) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        // A keyboard request concerns the current row, wherever the mouse is. For the mouse, the
        // position is relative to the watched widget, which may be the list or its viewport, while
        // indexAt() expects viewport coordinates.
        const QModelIndex index = menuEvent->reason() == QContextMenuEvent::Keyboard
                                      ? m_list->currentIndex()
                                      : m_list->indexAt(m_list->viewport()->mapFrom(
                                            static_cast<QWidget*>(watched), menuEvent->pos()));
        const QPoint at = menuEvent->reason() == QContextMenuEvent::Keyboard
                              ? m_list->viewport()->mapToGlobal(m_list->visualRect(index).center())
                              : menuEvent->globalPos();
        // A right click below the last row gives an invalid index, for which no menu opens; the
        // event is still used up.
        openRowMenu(index, at);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace pocket
