/*
 * Drives the detail pane through the whole view that UiHarness builds. A test puts entries in the
 * model, selects one, lets the event loop settle and then looks widgets up by name to see what is
 * shown. Clicks go through real mouse events, and their effect is read back from the model, the
 * pasteboard and the workspace. Settling after each change matters, because a check made earlier
 * could still see the previous state.
 */
#include "UiHarness.h"

#include "ui/EntryText.h"

#include "ui/DetailPane.h"
#include "ui/PocketStyle.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace pocket::test {
namespace {

// Encodes a plain red image with Qt itself, so the result is a PNG that the pane can decode.
Bytes pngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 30));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The size is passed explicitly because PNG data contains zero bytes, at which a C string
    // would end.
    return Bytes(data.constData(), static_cast<std::size_t>(data.size()));
}

class DetailPaneTest : public ::testing::Test {
protected:
    UiHarness h;
    QWidget* pane() { return h.view->findChild<DetailPane*>(); }
    void select(const PocketEntry& e)
    {
        h.model->setSelectedID(e.id);
        UiHarness::settle();
    }
    // Finds the button by its current name, so a button that changes its label must be clicked by
    // the new one. A missing button fails the test but returns from click() only; the test body
    // carries on.
    void click(const QString& name)
    {
        QPushButton* b = named<QPushButton>(pane(), name);
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
        UiHarness::settle();
    }
    bool textPanelShown() { return shows<QPlainTextEdit>(pane(), "完整内容"); }
    bool imageShown() { return shows<ImagePreview>(pane(), "图片"); }
    // True only when the three buttons and the paste hint are all visible.
    bool actionsShown()
    {
        return shows<QPushButton>(pane(), "删除") && shows<QPushButton>(pane(), "复制") &&
               shows<QPushButton>(pane(), "复制并返回") &&
               showsLabel(pane(), "返回原应用后，按 Ctrl+V 粘贴。无需辅助功能权限。");
    }
};

TEST_F(DetailPaneTest, EmptyStateInvitesASelection)
{
    EXPECT_TRUE(showsLabel(pane(), "选一条历史，查看完整内容。"));
    EXPECT_FALSE(shows<QPushButton>(pane(), "删除"));
    EXPECT_FALSE(textPanelShown());
}

TEST_F(DetailPaneTest, TextEntryShowsItsWholeTextSelectable)
{
    // The 3000 characters after the line break would show up any shortening of the text, since the
    // whole string is compared below.
    const std::string content = "第一行\n" + std::string(3000, 'z');
    PocketEntry e = h.text(content, 60, "Terminal");
    h.model->setEntries({e});
    select(e);
    EXPECT_TRUE(showsLabel(pane(), "文本预览"));
    EXPECT_FALSE(showsLabel(pane(), "选一条历史，查看完整内容。"));
    EXPECT_TRUE(actionsShown());
    ASSERT_TRUE(textPanelShown());
    auto* text = named<QPlainTextEdit>(pane(), "完整内容");
    EXPECT_EQ(text->toPlainText().toStdString(), content);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(text->font().pixelSize(), 14);

    bool metaShown = false;
    // Only the source name and the separator are compared; the rest of the meta line is left open.
    for (QLabel* l : pane()->findChildren<QLabel*>())
        metaShown |= l->isVisibleTo(pane()) && l->text().startsWith("Terminal · ");
    EXPECT_TRUE(metaShown);

    // A redraw of the same entry leaves the text (and the reader's scroll and selection) be.
    text->selectAll();
    h.model->setStatus("其他");
    UiHarness::settle();
    // Setting the text again would reset the cursor, so a surviving selection shows that the
    // redraw did not touch the document.
    EXPECT_TRUE(text->textCursor().hasSelection());
}

TEST_F(DetailPaneTest, UnbrokenTextWrapsAnywhere)
{
    // Word-or-anywhere wrapping is quadratic over a run without break opportunities.
    PocketEntry blob = h.text(std::string(200'000, 'Q'), 10);
    PocketEntry prose = h.text("a few words of prose", 20);
    h.model->setEntries({blob, prose});
    select(blob);
    auto* text = named<QPlainTextEdit>(pane(), "完整内容");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->wordWrapMode(), QTextOption::WrapAnywhere);
    select(prose);
    // The same widget shows both entries, so the wrap mode has to be set back when ordinary text
    // follows an unbroken run.
    EXPECT_EQ(text->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    EXPECT_EQ(text->toPlainText(), "a few words of prose");
}

// A line too long to lay out at once is shown in pieces; copying any part of it, across the
// cuts or not, gives the entry's own characters.
TEST_F(DetailPaneTest, LongLinesCopyAsTheyAre)
{
    // Each round of 20,000 bytes starts with about 9,000 bytes of words and goes on with about
    // 11,000 without a space; three rounds fill the line. The emoji is a surrogate pair in UTF-16,
    // and \xcc\x81 is a combining accent that belongs to the letter before it.
    std::string line;
    while (line.size() < 60'000) // spaces, an unbroken run, marks and pairs near every cut
        line += line.size() % 20'000 < 9'000 ? "word é\xcc\x81 😀 " : "QQQQQQQQQQQQQ😀e\xcc\x81";
    const std::string content = "first line\n" + line + "\nlast line";
    PocketEntry entry = h.text(content, 10);
    h.model->setEntries({entry});
    select(entry);
    auto* text = named<QPlainTextEdit>(pane(), "完整内容");
    ASSERT_NE(text, nullptr);
    const QString whole = QString::fromStdString(content);
    // The content has three lines of its own, so more than five blocks means that cuts were added.
    EXPECT_GT(text->document()->blockCount(), 5) << "the long line is cut";
    // Selects a range and copies it through the widget. Positions count UTF-16 units, as QString
    // does, and each block break takes up one position.
    const auto copied = [&](int from, int to) {
        QTextCursor cursor(text->document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        text->setTextCursor(cursor);
        text->copy();
        return QApplication::clipboard()->text();
    };
    text->selectAll();
    text->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), whole);
    // characterCount() includes the separator that ends the last block, so the last valid cursor
    // position is one less.
    const int end = text->document()->characterCount() - 1;
    EXPECT_EQ(copied(0, 5), whole.left(5));
    EXPECT_EQ(copied(end - 9, end), whole.right(9));
    // A stretch over the first cut: its text starts where the shown one does and runs on.
    const QString shown = text->toPlainText();
    // The entry's own first line break is at index 10, just after "first line"; searching from 12
    // skips it and finds the first added cut.
    const int firstCut = static_cast<int>(shown.indexOf(QLatin1Char('\n'), 12));
    const QString across = copied(firstCut - 30, firstCut + 30);
    // The 60 selected positions are 30 characters, the cut and 29 more characters. The cut is not
    // copied, which leaves 59.
    EXPECT_EQ(across.size(), 59);
    EXPECT_EQ(across, whole.mid(firstCut - 30, 59));
    for (const QString& piece : shown.split(QLatin1Char('\n'))) {
        ASSERT_FALSE(piece.isEmpty());
        // A piece that starts with a low surrogate would have half an emoji, and one that starts
        // with a mark would have an accent without its letter.
        EXPECT_FALSE(piece.front().isLowSurrogate() || piece.front().isMark())
            << "a cut splits a character";
    }
}

TEST_F(DetailPaneTest, ImagePreviewOnlyWhenTheDataDecodes)
{
    PocketEntry good(PocketEntry::Kind::image, pngOf(40, 20), h.clock.now() - 10, "Viewer");
    // Made with the same 40 × 20 as the good entry, but these bytes do not decode here, so the
    // size missing from its meta line is due to the decoding alone.
    PocketEntry bad(PocketEntry::Kind::image, FakeImageCodec::makePng(40, 20), h.clock.now() - 20,
                    "Viewer");
    h.model->setEntries({good, bad});

    select(good);
    EXPECT_TRUE(showsLabel(pane(), "图片预览"));
    ASSERT_TRUE(imageShown());
    EXPECT_EQ(pane()->findChild<ImagePreview*>()->image().size(), QSize(40, 20));
    EXPECT_FALSE(textPanelShown());
    EXPECT_TRUE(showsLabel(pane(), entrytext::detailMeta(good) + " · 40 × 20 像素"))
        << "the meta line gives the pixel size";

    select(bad);
    EXPECT_TRUE(showsLabel(pane(), "图片预览"));
    EXPECT_TRUE(showsLabel(pane(), entrytext::detailMeta(bad)))
        << "no size for what does not decode";
    EXPECT_FALSE(imageShown());
    EXPECT_FALSE(textPanelShown());
    EXPECT_TRUE(actionsShown());
    // Left out, not an empty box: the actions follow the title and meta lines.
    const auto top = [&](const QString& name) {
        // A missing button gives -1, which the check for a position above 0 then catches.
        QPushButton* b = named<QPushButton>(pane(), name);
        return b ? b->mapTo(pane(), QPoint(0, 0)).y() : -1;
    };
    EXPECT_GT(top("删除"), 0);
    EXPECT_LT(top("删除"), 150);

    select(good);
    EXPECT_TRUE(imageShown());
    // With the preview back, the buttons move from above 150 to below 300 pixels, so the image
    // takes up real space between the meta line and the actions.
    EXPECT_GT(top("删除"), 300);
}

TEST_F(DetailPaneTest, FavouriteButtonTogglesThePin)
{
    PocketEntry e = h.text("note", 10, "Notes", true);
    h.model->setEntries({e});
    select(e);
    // The pointer stays in use after the clicks: one button changes its label and icon, it is not
    // replaced by another.
    QPushButton* favourite = named<QPushButton>(pane(), "取消收藏");
    ASSERT_NE(favourite, nullptr);
    // QIcon has no equality operator. Cache keys match only for copies of one icon, so
    // buttonIcon() has to return the same icon each time for a symbol.
    EXPECT_EQ(favourite->icon().cacheKey(), buttonIcon(Symbol::starFill, favourite).cacheKey());
    click("取消收藏");
    EXPECT_FALSE(h.model->entries().at(0).pinned);
    EXPECT_EQ(favourite->text(), "收藏");
    EXPECT_EQ(favourite->icon().cacheKey(), buttonIcon(Symbol::star, favourite).cacheKey());
    click("收藏");
    EXPECT_TRUE(h.model->entries().at(0).pinned);
}

TEST_F(DetailPaneTest, CopyButtonsCallCopyWithAndWithoutReturn)
{
    PocketEntry e = h.text("copy me");
    h.model->setEntries({e});
    const RunningApplication editor = h.workspace.bringToFront("Editor", "org.example.Editor");
    // This is the application that the second button should return to.
    h.model->setPreviousApplication(editor);
    select(e);

    click("复制");
    EXPECT_EQ(h.pasteboard.writtenString(), "copy me");
    // A plain copy must not bring another application forward.
    EXPECT_TRUE(h.workspace.activations().empty());

    click("复制并返回");
    // The count runs on from the first click, so 2 means that each button wrote once.
    EXPECT_EQ(h.pasteboard.writeCount(), 2);
    EXPECT_EQ(h.workspace.hideCount(), 1);
    ASSERT_EQ(h.workspace.activations().size(), 1u);
    EXPECT_EQ(h.workspace.activations().front(), editor);
}

TEST_F(DetailPaneTest, DeleteEmptiesThePaneAndHiddenEntriesStay)
{
    PocketEntry a = h.text("alpha", 10), b = h.text("beta", 20);
    h.model->setEntries({a, b});
    select(a);

    // Hidden from the list by the search, still shown here.
    QTest::keyClicks(named<QLineEdit>(h.view.get(), "搜索文字或来源应用"), "beta");
    UiHarness::settle();
    // The search matches only "beta", yet the selection and the pane stay with "alpha".
    ASSERT_EQ(named<QPlainTextEdit>(pane(), "完整内容")->toPlainText(), "alpha");

    click("删除");
    EXPECT_EQ(h.model->entries().size(), 1u);
    // The selection is cleared and does not jump to the remaining entry, so the pane goes back to
    // its invitation.
    EXPECT_EQ(h.model->selectedID(), std::nullopt);
    EXPECT_TRUE(showsLabel(pane(), "选一条历史，查看完整内容。"));
}

} // namespace
} // namespace pocket::test
