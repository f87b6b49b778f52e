/*
 * Drives a modal confirmation box from inside its own event loop and checks that the answer is the
 * index of the chosen button. Because ask() blocks until the box closes, each test queues its
 * action with whenShown() first. A separate test renders the application icon and the tinted
 * symbols.
 */
#include "ui/QtConfirmation.h"
#include "ui/PocketStyle.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace pocket {
namespace {

const std::vector<std::string> kButtons = {"取消", "清空"};

// Acts on the message box once it is up.
template <typename Act> void whenShown(Act act)
{
    // The zero timer fires once an event loop runs, here the one inside ask(), so whenShown() must
    // come before ask(). The act is copied because whenShown() has returned by then.
    QTimer::singleShot(0, [act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr) << "no message box shown";
        act(box);
    });
}

TEST(QtConfirmationTest, ReturnAnswersTheFirstButton)
{
    QtConfirmation confirmation;
    QString text, informative;
    // Capturing locals by reference works because the test is still waiting in ask() when this
    // runs.
    whenShown([&](QMessageBox* box) {
        text = box->text();
        informative = box->informativeText();
        EXPECT_EQ(box->defaultButton()->text(), "取消");
        QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(confirmation.ask("清空所有历史和收藏？",
                               "此操作删除本工具保存的记录，不会清空系统当前剪贴板。", kButtons),
              0);
    EXPECT_EQ(text, "清空所有历史和收藏？");
    EXPECT_EQ(informative, "此操作删除本工具保存的记录，不会清空系统当前剪贴板。");
}

TEST(QtConfirmationTest, ClearIsDestructiveAndAnswersItsIndex)
{
    QtConfirmation confirmation;
    whenShown([](QMessageBox* box) {
        QPushButton* clear = nullptr;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "清空")
                clear = qobject_cast<QPushButton*>(b);
        ASSERT_NE(clear, nullptr);
        EXPECT_EQ(box->buttonRole(clear), QMessageBox::DestructiveRole);
        clear->click();
    });
    EXPECT_EQ(confirmation.ask("m", "i", kButtons), 1);

    // The earlier timer was single-shot, so the second box needs its own.
    whenShown([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    EXPECT_EQ(confirmation.ask("m", "i", kButtons), 0) << "Escape cancels too";
}

TEST(IconTest, BundledDrawingsRender)
{
    EXPECT_FALSE(applicationIcon().pixmap(64).isNull());
    EXPECT_TRUE(QFile::exists(applicationIconPath));
    for (Symbol s : {Symbol::recordCircle, Symbol::pauseCircle, Symbol::gearshape,
                     Symbol::textAlignLeft, Symbol::photo, Symbol::star, Symbol::starFill,
                     Symbol::docOnClipboard, Symbol::arrowUturnBackward}) {
        const QImage tinted = tintedSymbol(s, QColor(255, 0, 0), 20).toImage();
        ASSERT_FALSE(tinted.isNull()) << static_cast<int>(s);
        // A non-null image can still be fully transparent, so scan until one pixel has alpha above
        // 0.
        bool painted = false;
        for (int y = 0; y < tinted.height() && !painted; ++y)
            for (int x = 0; x < tinted.width() && !painted; ++x)
                painted = tinted.pixelColor(x, y).alpha() > 0;
        EXPECT_TRUE(painted) << static_cast<int>(s);
        // Equal keys mean repeated calls share one icon instead of building a new one.
        EXPECT_EQ(symbolIcon(s).cacheKey(), symbolIcon(s).cacheKey());
    }
}

} // namespace
} // namespace pocket
