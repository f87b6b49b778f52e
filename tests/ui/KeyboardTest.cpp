/*
 * Plays keyboard use of the window: moving between search and list, acting on a row, Escape, Tab
 * order and the row menu. The fixture starts each test with three entries, an active window and
 * the focus in the search field. Every key goes to the widget that has the focus at that moment,
 * so a test also fails when an earlier key left the focus in the wrong place. Results are read
 * from the model, the pasteboard and workspace of the harness, and the focused widget.
 */
#include "UiHarness.h"

#include "ui/HistoryListModel.h"
#include "ui/HistoryPane.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>

namespace pocket::test {
namespace {

class KeyboardTest : public ::testing::Test {
protected:
    // The order matters: QApplication::focusWidget() is null while no window of the application is
    // active, so the window has to be active before the search field takes the focus and the first
    // key is sent.
    void SetUp() override
    {
        h.model->setEntries({a, b, c});
        UiHarness::settle();
        h.view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(h.view.get()));
        h.view->focusSearch();
    }
    QListView* list() { return named<QListView>(h.view.get(), "历史列表"); }
    QLineEdit* search() { return named<QLineEdit>(h.view.get(), "搜索文字或来源应用"); }
    QWidget* focus() { return QApplication::focusWidget(); }
    // Looks up the focus anew for each key and settles afterwards, so the next key meets the state
    // this one produced.
    void key(int k, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(focus(), static_cast<Qt::Key>(k), modifiers);
        UiHarness::settle();
    }
    std::optional<Uuid> selected() { return h.model->selectedID(); }

    // Declared before the entries because members are initialised in this order and the entries
    // are made through h.
    UiHarness h;
    PocketEntry a = h.text("alpha", 10), b = h.text("beta", 20), c = h.text("gamma", 30);
};

TEST_F(KeyboardTest, DownAndUpMoveBetweenSearchAndListFromTheFirstRow)
{
    EXPECT_EQ(focus(), search());
    key(Qt::Key_Down);
    EXPECT_EQ(focus(), list());
    EXPECT_EQ(selected(), a.id) << "the first Down selects the first row";
    key(Qt::Key_Down);
    EXPECT_EQ(selected(), b.id);
    key(Qt::Key_Up);
    EXPECT_EQ(selected(), a.id);
    key(Qt::Key_Up);
    EXPECT_EQ(focus(), search());

    // A single result can be selected, with Down and with Tab.
    for (int enter : {Qt::Key_Down, Qt::Key_Tab}) {
        // Without this reset the second pass would start with gamma still selected from the first,
        // and the check after Tab would pass even if Tab selected nothing.
        h.model->setSelectedID(std::nullopt);
        QTest::keyClicks(search(), "gam");
        UiHarness::settle();
        ASSERT_EQ(list()->model()->rowCount(), 1);
        key(enter);
        EXPECT_EQ(focus(), list());
        EXPECT_EQ(selected(), c.id);
        key(Qt::Key_Up);
        EXPECT_EQ(focus(), search());
        search()->clear();
        UiHarness::settle();
    }
}

TEST_F(KeyboardTest, TheFocusedListShowsARingOnItsCurrentRow)
{
    key(Qt::Key_Down);
    ASSERT_EQ(focus(), list());
    const QRect row = list()->visualRect(list()->model()->index(0, 0));
    const QPoint edge(row.left() + 2, row.center().y()); // on the 2-pixel ring inside the row
    const QColor ring = list()->grab().toImage().pixelColor(edge);
    h.view->focusSearch();
    UiHarness::settle();
    // Same pixel, same selected row, with only the focus moved away, so a difference in colour
    // comes from the ring and not from the selection.
    const QColor unfocused = list()->grab().toImage().pixelColor(edge);
    EXPECT_NE(ring, unfocused);
    EXPECT_GT(ring.lightness(), unfocused.lightness() + 60) << "white ring on the selected row";
}

TEST_F(KeyboardTest, EveryShowFocusesTheSearchWithItsTextSelected)
{
    QTest::keyClicks(search(), "al");
    key(Qt::Key_Down);
    ASSERT_EQ(focus(), list());
    h.view->focusSearch();
    EXPECT_EQ(focus(), search());
    EXPECT_EQ(search()->selectedText(), "al");
    // Ctrl+F does the same from anywhere in the window.
    key(Qt::Key_Down);
    key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(focus(), search());
    EXPECT_EQ(search()->selectedText(), "al");
}

TEST_F(KeyboardTest, RowKeysCopyReturnAndDelete)
{
    h.workspace.bringToFront("Editor", "org.example.Editor");
    // Gives the model an application to return to; Enter below is then expected to activate one
    // exactly once.
    h.model->setPreviousApplication(h.workspace.frontmostApplication());
    key(Qt::Key_Down);

    // Ctrl+C on a row copies it and stays; the window's edit menu does not take the key.
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(h.pasteboard.writtenString(), "alpha");
    EXPECT_EQ(h.workspace.hideCount(), 0);

    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_EQ(h.pasteboard.writtenString(), "beta");
    EXPECT_EQ(h.workspace.hideCount(), 1) << "Enter copies and returns";
    ASSERT_EQ(h.workspace.activations().size(), 1u);

    // Delete removes the row; the keyboard stays on the row that took its place.
    key(Qt::Key_Delete);
    // Beta was the middle of three rows, so gamma moves up to index 1 and has to become the
    // selection.
    ASSERT_EQ(h.model->entries().size(), 2u);
    EXPECT_EQ(h.model->entries().at(1).id, c.id);
    EXPECT_EQ(selected(), c.id);
    EXPECT_EQ(focus(), list());

    // A double click copies and returns as well.
    const QModelIndex first = list()->model()->index(0, 0);
    const QPoint at = list()->visualRect(first).center();
    // A real double click begins with an ordinary click, so one is sent first. The hide count
    // rises only from 1 to 2, which shows that the single click does not return.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(h.pasteboard.writtenString(), "alpha");
    EXPECT_EQ(h.workspace.hideCount(), 2);
}

TEST_F(KeyboardTest, EscapeClearsTheSearchThenHides)
{
    QTest::keyClicks(search(), "be");
    UiHarness::settle();
    // The first Escape has to empty both the model's query and the field and leave the window
    // open; only the second, with nothing left to clear, hides it.
    key(Qt::Key_Escape);
    EXPECT_EQ(h.model->query(), "");
    EXPECT_EQ(search()->text(), "");
    EXPECT_TRUE(h.view->isVisible());
    key(Qt::Key_Escape);
    EXPECT_FALSE(h.view->isVisible());
}

TEST_F(KeyboardTest, TabFollowsTheReadingOrderWithClearHistoryLast)
{
    // The expected order includes buttons that act on an entry, such as 删除 and 复制, so one is
    // selected before the walk.
    h.model->setSelectedID(a.id);
    UiHarness::settle();
    QStringList order;
    QWidget* start = named<QPushButton>(h.view.get(), "开始记录");
    QWidget* w = start;
    // The focus chain is a ring that also holds hidden and unfocusable widgets. The walk keeps
    // those Tab can reach, falls back to the class name so that an unnamed one shows up in a
    // failure, and stops on coming round to the start or the view itself.
    do {
        if (w->isVisibleTo(h.view.get()) && (w->focusPolicy() & Qt::TabFocus))
            order << (w->accessibleName().isEmpty() ? w->metaObject()->className()
                                                    : w->accessibleName());
        w = w->nextInFocusChain();
    } while (w != start && w != h.view.get());
    EXPECT_EQ(order, QStringList({"开始记录", "设置", "搜索文字或来源应用", "只看收藏", "历史列表",
                                  "收藏", "完整内容", "删除", "复制", "复制并返回", "清空历史"}));
}

TEST_F(KeyboardTest, RowMenuOffersTheEntryOperations)
{
    auto* pane = h.view->findChild<HistoryPane*>();
    ASSERT_NE(pane, nullptr);
    // The test deletes each menu it gets. Actions are addressed by position: 2 is the favourite
    // toggle, 3 deletes, 4 is an entry without text and 5 excludes the application.
    QMenu* menu = pane->rowMenu(list()->model()->index(1, 0));
    ASSERT_NE(menu, nullptr);
    QStringList titles;
    for (QAction* action : menu->actions())
        titles << action->text();
    EXPECT_EQ(titles, QStringList({"复制", "复制并返回", "收藏", "删除", "", "排除此应用"}));
    menu->actions().at(2)->trigger();
    EXPECT_TRUE(h.model->entries().front().pinned);
    EXPECT_EQ(h.model->entries().front().id, b.id);
    delete menu;
    UiHarness::settle();
    // Pinning moved beta to the front, so row 0 is now the entry whose menu must offer the
    // opposite action.
    menu = pane->rowMenu(list()->model()->index(0, 0));
    EXPECT_EQ(menu->actions().at(2)->text(), "取消收藏");
    EXPECT_FALSE(menu->actions().at(5)->isEnabled()) << "no application ID known";
    menu->actions().at(3)->trigger();
    EXPECT_EQ(h.model->entries().size(), 2u);
    delete menu;

    // An entry whose application ID is known: its tool tip names it, the menu excludes it.
    PocketEntry known = h.text("from notes", 5);
    // The angle brackets show where escaping belongs: the tool tip must escape them, while the
    // stored exclusion and the status text must keep them as they are.
    known.sourceBundle = "org.example.<Notes>";
    h.model->setEntries({known});
    UiHarness::settle();
    const QModelIndex row = list()->model()->index(0, 0);
    EXPECT_EQ(row.data(Qt::ToolTipRole).toString(),
              "<qt>from notes<br>应用 ID：org.example.&lt;Notes&gt;</qt>");
    menu = pane->rowMenu(row);
    ASSERT_TRUE(menu->actions().at(5)->isEnabled());
    menu->actions().at(5)->trigger();
    const auto& excluded = h.model->preferences().excludedBundles;
    EXPECT_NE(std::find(excluded.begin(), excluded.end(), "org.example.<Notes>"), excluded.end());
    EXPECT_EQ(h.model->status(), "已排除此应用：org.example.<Notes>");
    delete menu;
}

} // namespace
} // namespace pocket::test
