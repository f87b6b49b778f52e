/*
 * Drives the history list through a real PocketView and its model and checks what the list shows:
 * the texts of an empty list, row data, row heights, the search, the favourites filter and the
 * selection. A test changes the model or sends input to the widgets, lets UiHarness::settle run,
 * then reads the rows through the item model or the view's geometry. What the widgets write to the
 * model, such as the query or the selected ID, is checked directly after the input. Rows are
 * looked up by entry ID where pinning or searching can move them.
 */
#include "UiHarness.h"

#include "ui/EntryText.h"
#include "ui/HistoryListModel.h"
#include "ui/HistoryRowDelegate.h"
#include "ui/PocketStyle.h"

#include <QBuffer>
#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QTextLayout>

#include <set>

namespace pocket::test {
namespace {

class HistoryPaneTest : public ::testing::Test {
protected:
    UiHarness h;
    QListView* list() { return named<QListView>(h.view.get(), "历史列表"); }
    QLineEdit* search() { return named<QLineEdit>(h.view.get(), "搜索文字或来源应用"); }
    // Reads the accessible text of each row from top to bottom, so a comparison checks the order
    // and the number of rows as well as their texts.
    QStringList previews()
    {
        QStringList out;
        QAbstractItemModel* rows = list()->model();
        for (int i = 0; i < rows->rowCount(); ++i)
            out << rows->index(i, 0).data(Qt::AccessibleTextRole).toString();
        return out;
    }
    // Compares IDs in their string form and returns an invalid index when the entry has no row,
    // for example because a search hides it.
    QModelIndex rowOf(const PocketEntry& e)
    {
        QAbstractItemModel* rows = list()->model();
        for (int i = 0; i < rows->rowCount(); ++i)
            if (rows->index(i, 0).data(HistoryListModel::IdRole).toString().toStdString() ==
                e.id.toString())
                return rows->index(i, 0);
        return {};
    }
    // Gives an ID only when exactly one row is selected; no selection and a multiple selection
    // both come back as absent.
    std::optional<Uuid> listSelection()
    {
        const QModelIndexList chosen = list()->selectionModel()->selectedIndexes();
        if (chosen.size() != 1)
            return std::nullopt;
        return Uuid::parse(chosen.first().data(HistoryListModel::IdRole).toString().toStdString());
    }
};

TEST_F(HistoryPaneTest, EmptyTextsSayWhatIsTrue)
{
    const QString paused = "还没有历史记录\n点击右上角「开始记录」";
    const QString recording = "还没有历史记录\n正在记录，复制的文字和图片会出现在这里";
    const QString noFavourites = "还没有收藏的记录";
    const QString none = "没有匹配的记录";
    EXPECT_TRUE(showsLabel(h.view.get(), paused));

    // While recording, the list does not invite the user to start it.
    h.model->toggleRecording();
    UiHarness::settle();
    EXPECT_TRUE(showsLabel(h.view.get(), recording));
    EXPECT_FALSE(showsLabel(h.view.get(), paused));
    h.model->toggleRecording();

    h.model->setEntries({h.text("apple")});
    UiHarness::settle();
    for (const QString& text : {paused, recording, noFavourites, none})
        EXPECT_FALSE(showsLabel(h.view.get(), text));

    // Favourites only, nothing pinned, empty query: there are no favourites.
    QTest::mouseClick(named<QCheckBox>(h.view.get(), "只看收藏"), Qt::LeftButton);
    EXPECT_TRUE(h.model->onlyPinned());
    UiHarness::settle();
    EXPECT_EQ(list()->model()->rowCount(), 0);
    EXPECT_TRUE(showsLabel(h.view.get(), noFavourites));

    // The second click switches the filter off again, so that the empty list below is due to the
    // query alone.
    QTest::mouseClick(named<QCheckBox>(h.view.get(), "只看收藏"), Qt::LeftButton);
    QTest::keyClicks(search(), "zzz");
    UiHarness::settle();
    EXPECT_TRUE(showsLabel(h.view.get(), none));
    EXPECT_FALSE(showsLabel(h.view.get(), paused));

    // The text lets clicks through to the list.
    for (QLabel* l : list()->findChildren<QLabel*>())
        EXPECT_TRUE(l->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(HistoryPaneTest, ChangesMadeWithoutKeysOrClicksReachTheModel)
{
    // What assistive technology does: set the whole text, toggle the box.
    h.model->setEntries({h.text("apple"), h.text("banana", 70, "Notes", true)});
    UiHarness::settle();
    // setText emits textChanged but not textEdited, so this reaches the model only if the pane
    // listens to the former.
    search()->setText("ban");
    EXPECT_EQ(h.model->query(), "ban");
    UiHarness::settle();
    EXPECT_EQ(previews(), QStringList({"banana"}));
    search()->setText("");
    // Likewise toggle() emits toggled but not clicked. Only "banana" is pinned, so the filter has
    // to leave the same single row as the search did.
    named<QCheckBox>(h.view.get(), "只看收藏")->toggle();
    EXPECT_TRUE(h.model->onlyPinned());
    UiHarness::settle();
    EXPECT_EQ(previews(), QStringList({"banana"}));
}

TEST_F(HistoryPaneTest, MarkupInEntriesAndSourcesShowsAsCharacters)
{
    PocketEntry marked = h.text("<h1>big</h1>", 30, "<b>Evil</b>");
    h.model->setEntries({marked});
    h.model->setSelectedID(marked.id);
    UiHarness::settle();
    // The tool tip is rich text inside a qt element, so the entry's own angle brackets have to
    // arrive escaped to show as characters.
    EXPECT_EQ(list()->model()->index(0, 0).data(Qt::ToolTipRole).toString(),
              "<qt>&lt;h1&gt;big&lt;/h1&gt;</qt>");
    bool metaShown = false;
    for (QLabel* label : h.view->findChildren<QLabel*>())
        if (label->text().startsWith("<b>Evil</b> · ")) {
            metaShown = true;
            // A QLabel left at its default AutoText format would take this string for rich text
            // and show a bold "Evil" without the tags.
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    EXPECT_TRUE(metaShown);
}

TEST_F(HistoryPaneTest, RowsShowPreviewMetaAndStar)
{
    PocketEntry pinned = h.text("a\nb", 30, "Notes", true);
    PocketEntry image(PocketEntry::Kind::image, FakeImageCodec::makePng(2, 2, 1'500'000),
                      h.clock.now() - 60, "Viewer");
    PocketEntry plain = h.text("plain", 90, "Terminal");
    h.model->setEntries({pinned, image, plain});
    UiHarness::settle();

    ASSERT_EQ(previews(), QStringList({"a b", entrytext::preview(image), "plain"}));
    // Decimal units are expected here: 1,500,000 / 1,000,000 gives 1.5, where binary units would
    // give about 1.4.
    EXPECT_TRUE(previews().at(1).startsWith("图片 · 1.5"));
    QAbstractItemModel* rows = list()->model();
    EXPECT_TRUE(rows->index(0, 0).data(HistoryListModel::PinnedRole).toBool());
    EXPECT_FALSE(rows->index(1, 0).data(HistoryListModel::PinnedRole).toBool());
    EXPECT_FALSE(rows->index(2, 0).data(HistoryListModel::PinnedRole).toBool());
    EXPECT_EQ(rows->index(1, 0).data(HistoryListModel::KindRole).toInt(),
              static_cast<int>(PocketEntry::Kind::image));
    // A thumbnail for an image, scaled while decoding to the row's box; none for text.
    EXPECT_FALSE(rows->index(2, 0).data(HistoryListModel::ThumbnailRole).isValid());
    // Meta line: source, then the time of day only (zh_CN short time: HH:mm).
    const QString meta = rows->index(2, 0).data(HistoryListModel::MetaRole).toString();
    EXPECT_TRUE(QRegularExpression("^Terminal · \\d{2}:\\d{2}$").match(meta).hasMatch())
        << meta.toStdString();

    // The picture is three times as wide as high, so the width decides the scale: 300 becomes 40
    // and 100 becomes 13.3, cut to 13. PNG is lossless and the fill is uniform, so the middle
    // pixel must still be pure red.
    QImage picture(300, 100, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    h.model->setEntries({PocketEntry(PocketEntry::Kind::image, Bytes(png.toStdString()),
                                     h.clock.now() - 5, "Viewer")});
    UiHarness::settle();
    // The rows pointer was fetched before setEntries; reading through it relies on the list
    // keeping one item model while its contents change.
    const QImage thumbnail =
        rows->index(0, 0).data(HistoryListModel::ThumbnailRole).value<QImage>();
    EXPECT_EQ(thumbnail.size(), QSize(40, 13));
    EXPECT_EQ(thumbnail.pixelColor(20, 6), QColor(Qt::red));
}

TEST_F(HistoryPaneTest, LongPreviewsTakeAtMostTwoLines)
{
    PocketEntry shortOne = h.text("short", 10);
    PocketEntry longOne = h.text(std::string(400, 'x'), 20);
    h.model->setEntries({shortOne, longOne});
    UiHarness::settle();
    EXPECT_EQ(previews().at(1), QString(150, 'x'));
    // Both heights come from the same list at the same width, so padding cancels out in the
    // difference and one extra text line remains.
    const int oneLine = list()->visualRect(rowOf(shortOne)).height();
    const int capped = list()->visualRect(rowOf(longOne)).height();
    EXPECT_EQ(capped - oneLine, QFontMetrics(QApplication::font()).lineSpacing());
}

// The row height counts a preview's lines without wrapping all of it: the count matches a
// full wrap of the same text, capped at two, around the lengths that fill a line, with spaces
// hanging past the edge, forced line breaks and wide characters.
TEST_F(HistoryPaneTest, PreviewLineCountMatchesTheFullWrap)
{
    // The reference result: lays out the whole text with QTextLayout, counts all lines and caps
    // the count afterwards. The wrap mode breaks inside a word when the word alone is too wide,
    // which the long runs of x depend on.
    const auto fullWrap = [](const QString& text, int width) {
        QTextLayout layout(text, style::callout());
        QTextOption wrap;
        wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(wrap);
        int lines = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++lines;
        }
        layout.endLayout();
        // The lower bound of 1 keeps a row one line high even where the layout yields no line.
        return qBound(1, lines, HistoryRowDelegate::maximumPreviewLines);
    };
    const QFontMetrics metrics(style::callout());
    // The width is exactly 40 x's, so runs of 39, 40 and 41 end before, on and past the edge, and
    // 80 and 81 do the same for the second line.
    const int width = 40 * metrics.horizontalAdvance(QLatin1Char('x'));
    // QTextLayout breaks a line at U+2028 but not at a line feed, so forced breaks are written
    // with this character.
    const QChar separator(QChar::LineSeparator);
    QStringList texts = {
        QString(),
        QStringLiteral(" "),
        QStringLiteral("short"),
        QString(39, u'x'),
        QString(40, u'x'),
        QString(41, u'x'),
        QString(80, u'x'),
        QString(81, u'x'),
        QString(150, u'x'),
        QString(40, u'x') + QString(200, u' '), // spaces hang past the edge: one line
        QString(20, u'x') + separator,
        QString(40, u'x') + separator,
        QString(10, u'x') + separator + QStringLiteral("y"),
        QString(separator),
        QStringLiteral("word ").repeated(8),
        QStringLiteral("word ").repeated(9),
        QStringLiteral("会议纪要").repeated(5),
        QStringLiteral("会议纪要").repeated(40),
        QStringLiteral("第 1 条 订单号 invoice https://example.org/ 链接 ").repeated(4),
    };
    // Lengths 1, 8, 15 and so on up to 57, so that the wide characters end at varying distances
    // from the edge.
    for (int n = 1; n <= 60; n += 7)
        texts << QStringLiteral("草").repeated(n);
    // Width 1 is narrower than a glyph, where a line still has to take at least one character;
    // width + 1 leaves a pixel of slack past an exact fit.
    for (const QString& text : texts)
        for (const int w : {1, width / 3, width, width + 1})
            EXPECT_EQ(HistoryRowDelegate::previewLineCount(text, w), fullWrap(text, w))
                << text.toStdString() << " at " << w;
}

// Rows are as high as their previews need at the list's current width, however often the
// width changed before (the scroll bar coming and going, the divider moved): each time the
// heights match those of a view laid out fresh at that width.
TEST_F(HistoryPaneTest, RowHeightsFollowTheWidthBackAndForth)
{
    // Previews a character apart around the length that fills one line, marked "#" so a
    // search keeps them alone and the scroll bar goes; fillers make it come back.
    using Row = HistoryRowDelegate;
    // What remains of a row for its preview once padding, icon box, spacing and one caption height
    // are taken off. It is measured while the list is still empty, so no scroll bar narrows the
    // viewport yet; the steps that search for "#" return to this state.
    const int textWidth = list()->viewport()->width() - 2 * Row::horizontalPadding - Row::iconBox -
                          2 * Row::spacing - QFontMetrics(style::caption()).height();
    const int perLine =
        textWidth / QFontMetrics(style::callout()).horizontalAdvance(QLatin1Char('x'));
    // With the leading "#", the five previews are perLine - 3 to perLine + 1 characters long,
    // which puts them on both sides of the wrap.
    History entries;
    for (int n = perLine - 4; n <= perLine; ++n)
        entries.push_back(h.text("#" + std::string(static_cast<std::size_t>(n), 'x'), n));
    // The fillers contain no "#", so that query leaves the five marked rows, while the empty query
    // lists all 35 and overflows the viewport.
    for (int n = 0; n < 30; ++n)
        entries.push_back(h.text("filler " + std::to_string(n), 100 + n));
    h.model->setEntries(entries);
    const auto heights = [](QListView* list) {
        std::vector<int> out;
        for (int i = 0; i < list->model()->rowCount(); ++i)
            out.push_back(list->visualRect(list->model()->index(i, 0)).height());
        return out;
    };
    auto* split = h.view->findChild<QSplitter*>();
    ASSERT_TRUE(split);
    // Collects the distinct height lists of the "#" steps, to prove at the end that the width
    // change really altered the wrapping.
    std::set<std::vector<int>> seen;
    // listWidth is the number of pixels the divider moves, not a target width, and 0 leaves it
    // alone. The single move of 60 therefore still holds in the last two steps.
    const struct {
        const char* query;
        int listWidth;
    } steps[] = {{"#", 0}, {"", 0}, {"#", 0}, {"", 0}, {"#", 60}, {"", 0}, {"#", 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.query << " " << step.listWidth);
        if (step.listWidth) {
            // What the list gains the other pane loses, so the sum stays the same and the splitter
            // has no reason to redistribute the sizes.
            QList<int> sizes = split->sizes();
            sizes[0] += step.listWidth;
            sizes[1] -= step.listWidth;
            split->setSizes(sizes);
        }
        h.model->setQuery(step.query);
        UiHarness::settle();
        EXPECT_EQ(list()->verticalScrollBar()->isVisible(), *step.query == '\0');
        // The reference view shares the model, and so the query, and takes over window size and
        // divider position. It has never been laid out with the earlier steps' widths, so no row
        // height kept from them can affect it.
        PocketView fresh(*h.model);
        fresh.resize(h.view->size());
        fresh.findChild<QSplitter*>()->setSizes(split->sizes());
        fresh.show();
        UiHarness::settle();
        const std::vector<int> expected = heights(named<QListView>(&fresh, "历史列表"));
        EXPECT_EQ(heights(list()), expected);
        if (*step.query)
            seen.insert(expected);
    }
    // The first two "#" steps share the narrow width and the last two the wide one, so four
    // insertions leave two different lists.
    EXPECT_EQ(seen.size(), 2u) << "the wider list wraps the marked previews differently";
}

TEST_F(HistoryPaneTest, TypingNarrowsTheListAtOnce)
{
    h.model->setEntries({h.text("apple"), h.text("banana"), h.text("cherry", 60, "Apple Mail")});
    UiHarness::settle();
    // All three rows match "a", cherry through its source "Apple Mail". Typing on to "app" drops
    // banana and keeps cherry, which also shows that matching ignores case.
    QTest::keyClick(search(), 'a');
    EXPECT_EQ(h.model->query(), "a") << "every edit writes the query without Return";
    UiHarness::settle();
    EXPECT_EQ(list()->model()->rowCount(), 3);
    QTest::keyClicks(search(), "pp");
    UiHarness::settle();
    EXPECT_EQ(previews(), QStringList({"apple", "cherry"}));
    QTest::keyClick(search(), Qt::Key_Backspace);
    EXPECT_EQ(h.model->query(), "ap");
}

TEST_F(HistoryPaneTest, SelectionIsTheModelsAndFollowsTheEntry)
{
    PocketEntry a = h.text("alpha", 10), b = h.text("beta", 20), c = h.text("gamma", 30);
    h.model->setEntries({a, b, c});
    UiHarness::settle();

    const QModelIndex rowB = rowOf(b);
    ASSERT_TRUE(rowB.isValid());
    // visualRect is in viewport coordinates, so the click has to go to the viewport and not to the
    // list widget around it.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualRect(rowB).center());
    ASSERT_EQ(h.model->selectedID(), b.id);
    UiHarness::settle();

    // Pinning moves the entry to the top; the highlight moves with it.
    h.model->togglePin(b);
    UiHarness::settle();
    EXPECT_EQ(previews().first(), "beta");
    EXPECT_EQ(listSelection(), b.id);
    EXPECT_EQ(h.model->selectedID(), b.id);

    // Set from the model, shown in the list.
    h.model->setSelectedID(c.id);
    UiHarness::settle();
    EXPECT_EQ(listSelection(), c.id);

    // Hidden by a search: the list shows no selection, the model keeps it.
    QTest::keyClicks(search(), "alp");
    UiHarness::settle();
    // Losing the row through a filter must not count as the user clearing the selection, or the
    // model would forget the ID here.
    EXPECT_EQ(listSelection(), std::nullopt);
    EXPECT_EQ(h.model->selectedID(), c.id);

    // Clearing the selection in the list writes absent.
    h.model->setQuery("");
    search()->clear();
    UiHarness::settle();
    // Once gamma is listed again its highlight comes back from the ID the model kept. This has to
    // hold first, as clearing an empty selection would prove nothing.
    ASSERT_EQ(listSelection(), c.id);
    list()->selectionModel()->clearSelection();
    EXPECT_EQ(h.model->selectedID(), std::nullopt);
}

} // namespace
} // namespace pocket::test
