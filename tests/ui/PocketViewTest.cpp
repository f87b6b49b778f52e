/*
 * Tests the main window as a whole: recording button, settings panel, error bar, footer, layout
 * limits, icon contrast and a full rendering. Tests click buttons by name or set the model
 * directly, let the harness settle, then compare widgets and model. The settings tests follow a
 * value through its stages: the pickers and the editor change the model's draft, saving puts it in
 * force, and hiding the panel does neither. Palette and window focus are shared with the rest of
 * the process, so the tests that need them set them up explicitly.
 */
#include "UiHarness.h"

#include "ui/FooterWidgets.h"
#include "ui/PocketStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTest>

#include <fstream>

namespace pocket::test {
namespace {

class PocketViewTest : public ::testing::Test {
protected:
    UiHarness h;
    QWidget* view() { return h.view.get(); }
    QPushButton* button(const QString& name) { return named<QPushButton>(view(), name); }
    // The ASSERT leaves only this helper, not the calling test, so a missing button is reported
    // and the caller carries on.
    void click(const QString& name)
    {
        QPushButton* b = button(name);
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
        UiHarness::settle();
    }
};

TEST_F(PocketViewTest, RecordingButtonAndDotFollowTheModel)
{
    ASSERT_TRUE(h.model->isLoaded());
    auto* dot = view()->findChild<StatusDot*>();
    ASSERT_NE(dot, nullptr);
    // The pointer is kept because the button's name changes with the recording state: after the
    // click, a lookup under 开始记录 would no longer match it.
    QPushButton* start = button("开始记录");
    ASSERT_NE(start, nullptr);
    // Copies of a QIcon share one cache key while separately built icons differ, so this
    // comparison relies on symbolIcon handing out the same icon for the same symbol and colour.
    EXPECT_EQ(start->icon().cacheKey(), symbolIcon(Symbol::recordCircle, Qt::white).cacheKey());
    EXPECT_EQ(dot->colour(), style::grey());

    click("开始记录");
    EXPECT_TRUE(h.model->recording());
    EXPECT_EQ(start->text(), "暂停记录");
    EXPECT_EQ(start->accessibleName(), "暂停记录");
    EXPECT_EQ(start->icon().cacheKey(), symbolIcon(Symbol::pauseCircle, Qt::white).cacheKey());
    EXPECT_EQ(dot->colour(), style::green());

    // Switched from elsewhere (the tray menu) while the settings panel is open.
    h.model->openSettings();
    h.model->toggleRecording();
    UiHarness::settle();
    EXPECT_EQ(start->text(), "开始记录");
    EXPECT_EQ(dot->colour(), style::grey());
}

TEST_F(PocketViewTest, SettingsSayWhenTheDesktopCannotTellTheFrontmostApplication)
{
    const QString unknown = "此桌面无法识别前台应用，排除列表不会生效。";
    for (const bool identifies : {true, false}) {
        SCOPED_TRACE(identifies);
        // Set before start() so that the window starts with this answer. Each pass also needs the
        // panel closed at first, since 设置 would otherwise hide it, and view() has to be called
        // afresh after start().
        h.workspace.setIdentifiesFrontmost(identifies);
        h.start();
        click("设置");
        EXPECT_EQ(showsLabel(view(), unknown), !identifies);
    }
}

TEST_F(PocketViewTest, ErrorBarShowsWhilePresentEvenWhenEmpty)
{
    EXPECT_FALSE(shows<QPushButton>(view(), "收起"));

    // An empty message is still a message: the bar depends on whether the optional holds a value,
    // not on the length of its text.
    h.model->setError(std::string());
    UiHarness::settle();
    EXPECT_TRUE(shows<QPushButton>(view(), "收起"));

    h.model->setError(std::string("无法写入系统剪贴板。"));
    UiHarness::settle();
    EXPECT_TRUE(showsLabel(view(), "无法写入系统剪贴板。"));

    click("收起");
    EXPECT_FALSE(h.model->error().has_value());
    EXPECT_FALSE(shows<QPushButton>(view(), "收起"));
    EXPECT_FALSE(showsLabel(view(), "无法写入系统剪贴板。"));
}

TEST_F(PocketViewTest, SettingsButtonOpensThenHidesWithoutSaving)
{
    EXPECT_FALSE(shows<QComboBox>(view(), "保留普通历史"));
    click("设置");
    ASSERT_TRUE(h.model->settingsVisible());
    QComboBox* retention = named<QComboBox>(view(), "保留普通历史");
    QComboBox* limit = named<QComboBox>(view(), "条数上限");
    ASSERT_TRUE(retention && limit);
    EXPECT_EQ(retention->currentText(), "7 天");
    EXPECT_EQ(limit->currentText(), "300");

    // Pickers write the draft only.
    QTest::keyClick(retention, Qt::Key_End);
    QTest::keyClick(limit, Qt::Key_Home);
    UiHarness::settle();
    EXPECT_EQ(retention->currentText(), "不自动过期");
    EXPECT_EQ(limit->currentText(), "100");
    // "不自动过期" is stored as 0 days, so 0 must not be read as expiring at once.
    EXPECT_EQ(h.model->draftPreferences().retentionDays, 0);
    EXPECT_EQ(h.model->draftPreferences().itemLimit, 100);
    EXPECT_EQ(h.model->preferences().retentionDays, 7);
    EXPECT_EQ(h.model->preferences().itemLimit, 300);

    click("设置");
    EXPECT_FALSE(h.model->settingsVisible());
    EXPECT_FALSE(shows<QComboBox>(view(), "保留普通历史"));
    EXPECT_EQ(h.model->preferences().retentionDays, 7);
    EXPECT_EQ(h.model->draftPreferences().retentionDays, 0) << "hiding keeps the draft";
    // No settings file may exist at this point; neither the pickers nor hiding the panel writes
    // one.
    EXPECT_FALSE(std::filesystem::exists(h.model->settingsURL()));

    // Opening again starts from the preferences in force.
    click("设置");
    // The draft still held 0 and 100 when the panel was hidden. Opening has to overwrite it with
    // the preferences in force, and the same combo boxes must show the change.
    EXPECT_EQ(retention->currentText(), "7 天");
    EXPECT_EQ(limit->currentText(), "300");
}

TEST_F(PocketViewTest, SettingsPanelShowsStoredPreferencesAndSaves)
{
    // The view goes first because it works on the model. The file is then written before start(),
    // so that the new model finds it when it loads.
    h.view.reset();
    h.model.reset();
    std::filesystem::create_directories(h.folder());
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the model reads it.
    std::ofstream(h.folder() / "settings.json")
        << R"({"retentionDays":30,"itemLimit":500,"excludedBundles":["org.b.app","org.a.app"]})";
    h.start();
    click("设置");
    QComboBox* retention = named<QComboBox>(view(), "保留普通历史");
    QComboBox* limit = named<QComboBox>(view(), "条数上限");
    auto* editor = named<QPlainTextEdit>(view(), "排除的应用");
    ASSERT_TRUE(retention && limit && editor);
    EXPECT_EQ(retention->currentText(), "30 天");
    EXPECT_EQ(limit->currentText(), "500");
    // The file lists org.b.app before org.a.app on purpose: the editor has to keep the stored
    // order and not sort it.
    EXPECT_EQ(editor->toPlainText(), "org.b.app\norg.a.app");

    // Every edit of the editor reaches the model.
    editor->moveCursor(QTextCursor::End);
    // Return adds a third line to the two stored IDs. "bad id" contains a space and is the line
    // that makes the save below fail.
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, "bad id");
    EXPECT_EQ(h.model->exclusionsText(), "org.b.app\norg.a.app\nbad id");

    // A refused save keeps the panel open and shows the model's message.
    click("保存设置");
    EXPECT_TRUE(h.model->settingsVisible());
    EXPECT_TRUE(shows<QPushButton>(view(), "收起"));
    EXPECT_TRUE(showsLabel(view(), "排除列表请每行填写一个应用 ID，最多100项。"));

    // Replaces all three lines, so the saved list holds this one ID and nothing of the earlier
    // text.
    editor->setPlainText("org.c.app");
    click("保存设置");
    EXPECT_FALSE(h.model->settingsVisible());
    EXPECT_FALSE(shows<QComboBox>(view(), "保留普通历史"));
    auto* status = view()->findChild<ElidedLabel*>();
    ASSERT_NE(status, nullptr);
    // Compares the complete text, since an elided label may show a shortened one when space is
    // tight.
    EXPECT_EQ(status->fullText(), "设置已保存");
    EXPECT_EQ(h.model->preferences().excludedBundles, std::vector<std::string>{"org.c.app"});
}

TEST_F(PocketViewTest, FooterCountsTheWholeHistoryUnderASearch)
{
    h.model->setEntries({h.text("apple", 10), h.text("banana", 20), h.text("cherry", 30)});
    UiHarness::settle();
    EXPECT_TRUE(showsLabel(view(), "本机加密保存 · 3 条"));

    auto* search = named<QLineEdit>(view(), "搜索文字或来源应用");
    ASSERT_NE(search, nullptr);
    QTest::keyClicks(search, "ban");
    UiHarness::settle();
    EXPECT_EQ(named<QListView>(view(), "历史列表")->model()->rowCount(), 1);
    EXPECT_TRUE(showsLabel(view(), "本机加密保存 · 3 条"));
}

TEST_F(PocketViewTest, ClearHistoryAsksTheModelsConfirmation)
{
    h.model->setEntries({h.text("apple", 10, "Notes", true), h.text("banana", 20)});
    UiHarness::settle();
    // The answer is prepared before the click, because the confirmation is asked while the click
    // is being handled. With this answer the pinned entry goes as well.
    h.confirmation.answerWith(1);
    click("清空历史");
    EXPECT_EQ(h.confirmation.askCount(), 1);
    EXPECT_TRUE(h.model->entries().empty());
    EXPECT_TRUE(showsLabel(view(), "本机加密保存 · 0 条"));
}

TEST_F(PocketViewTest, PanesKeepTheirMinimumWidthsAtTheWindowMinimum)
{
    // expandedTo takes the larger value in each direction, so the equality holds only if the hint
    // is at least 820 wide and 560 high.
    EXPECT_EQ(view()->minimumSizeHint().expandedTo(QSize(820, 560)), view()->minimumSizeHint());
    auto* split = view()->findChild<QSplitter*>();
    ASSERT_NE(split, nullptr);
    // Read before the window is resized, as the splitter then distributes the width anew.
    EXPECT_EQ(split->sizes().at(0), 350) << "initial history pane width";
    view()->resize(820, 560);
    UiHarness::settle();
    EXPECT_GE(split->widget(0)->width(), 280);
    EXPECT_GE(split->widget(1)->width(), 380);
}

TEST_F(PocketViewTest, NothingIsCrushedAtTheMinimumWithSettingsAndErrorBarShown)
{
    PocketEntry e = h.text("一条很长的记录 " + std::string(300, 'x'), 30);
    h.model->setEntries({e});
    h.model->setSelectedID(e.id);
    h.model->setError(std::string("历史未能安全载入：示例"));
    h.model->openSettings();
    UiHarness::settle();
    // The narrowest width first: wrapped texts need more height there.
    view()->resize(view()->minimumSizeHint().width(), 2000);
    UiHarness::settle();
    // Asked again after the narrow layout has settled, because the height needed by wrapped texts
    // depends on the width they were given.
    const QSize minimum = view()->minimumSizeHint();
    EXPECT_GE(minimum.width(), 820);
    EXPECT_GT(minimum.height(), 560) << "the panel and the bar add to the design's minimum";
    view()->resize(minimum);
    UiHarness::settle();
    // Checks widgets that a layout places. Hidden ones, separate windows, children of a parent
    // without a layout and widgets with an empty hint have no size here that a layout should have
    // kept.
    for (QWidget* w : view()->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(view()) || w->isWindow() || !w->parentWidget()->layout() ||
            w->minimumSizeHint().isEmpty())
            continue;
        // A widget may set an explicit minimum above its hint; the larger of the two counts in
        // each direction.
        const QSize least = w->minimumSizeHint().expandedTo(w->minimumSize());
        EXPECT_GE(w->width(), least.width())
            << w->metaObject()->className() << " " << w->accessibleName().toStdString();
        EXPECT_GE(w->height(), least.height())
            << w->metaObject()->className() << " " << w->accessibleName().toStdString();
    }
    QPushButton* copyAndReturn = button("复制并返回");
    ASSERT_NE(copyAndReturn, nullptr);
    // Measured against the preferred width, which has room for the whole title, and not against
    // the smaller minimum that the loop accepts.
    EXPECT_GE(copyAndReturn->width(), copyAndReturn->sizeHint().width()) << "title cut";
    EXPECT_GE(named<QPlainTextEdit>(view(), "完整内容")->height(), 80);
}

TEST_F(PocketViewTest, IconsReadOnLightAndDarkPalettes)
{
    PocketEntry e = h.text("note", 30);
    h.model->setEntries({e});
    h.model->setSelectedID(e.id);
    UiHarness::settle();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(45, 45, 45));
    dark.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    // Taken before the first setPalette call; it serves both as the light case and as the value to
    // restore.
    const QPalette light = QApplication::palette();
    for (const QPalette& palette : {light, dark}) {
        QApplication::setPalette(palette);
        UiHarness::settle();
        for (const QString& name : {"开始记录", "设置", "收藏", "复制并返回"}) {
            QPushButton* b = button(name);
            ASSERT_NE(b, nullptr);
            // A prominent button is filled with the accent colour, so its palette's button colour
            // is not what lies behind the icon.
            const QColor background =
                style::isProminent(b) ? style::accent() : b->palette().color(QPalette::Button);
            // The first fully opaque pixel gives the icon's true colour; pixels on smoothed edges
            // are partly transparent and would distort the ratio. The break leaves only the
            // current row, and the outer condition ends the search.
            const QImage icon = b->icon().pixmap(16, 16).toImage();
            QColor ink;
            for (int y = 0; y < icon.height() && !ink.isValid(); ++y)
                for (int x = 0; x < icon.width(); ++x)
                    if (icon.pixelColor(x, y).alpha() == 255) {
                        ink = icon.pixelColor(x, y);
                        break;
                    }
            ASSERT_TRUE(ink.isValid()) << name.toStdString() << ": no opaque pixel in its icon";
            EXPECT_GE(style::contrastRatio(ink, background), 4.5)
                << name.toStdString() << " on " << background.name().toStdString();
        }
    }
    // The palette belongs to the whole application, so later tests would otherwise run with the
    // dark one.
    QApplication::setPalette(light);
    // The measure itself: black on white is 21:1, a colour on itself 1:1.
    EXPECT_NEAR(style::contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(style::contrastRatio(style::accent(), style::accent()), 1.0, 0.01);
}

TEST_F(PocketViewTest, AFocusedProminentButtonShowsItsFocus)
{
    // A widget reports hasFocus() only in an active window, so without this step the assertion
    // after setFocus would fail.
    view()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view()));
    QPushButton* start = button("开始记录");
    ASSERT_NE(start, nullptr);
    // The button may already have the focus when the window opens; the first picture needs it
    // without the ring.
    start->clearFocus();
    const QImage plain = start->grab().toImage();
    start->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(start->hasFocus());
    const QImage focused = start->grab().toImage();
    ASSERT_EQ(plain.size(), focused.size());
    // A ring of the title's colour just inside the edge, where the unfocused button is filled.
    const int y = focused.height() / 2;
    EXPECT_EQ(focused.pixelColor(1, y), QColor(Qt::white));
    EXPECT_NE(plain.pixelColor(1, y), QColor(Qt::white));
}

TEST_F(PocketViewTest, WindowRendersToAPicture)
{
    PocketEntry pinned = h.text("置顶的一条：会议室 3 层 A 区\n第二行内容", 30, "Notes", true);
    h.model->setEntries({pinned, h.text(std::string(400, 'x'), 60, "Terminal"),
                         PocketEntry(PocketEntry::Kind::image, FakeImageCodec::makePng(4, 4, 2000),
                                     h.clock.now() - 90, "Viewer")});
    h.model->setSelectedID(pinned.id);
    h.model->setError(std::string("历史未能安全载入：示例"));
    h.model->openSettings();
    UiHarness::settle();
    const QImage shot = view()->grab().toImage();
    // The grab is in device pixels, so the window's 980 by 680 is multiplied by the ratio: at a
    // ratio of 2 the image would be 1960 by 1360.
    ASSERT_EQ(shot.size(), QSize(980, 680) * shot.devicePixelRatio());
    EXPECT_TRUE(shot.save(QString::fromStdString((h.dir / "window.png").string())));
    // To look at the picture: POCKET_UI_SHOT=<file> keeps a copy.
    if (const QString keep = qEnvironmentVariable("POCKET_UI_SHOT"); !keep.isEmpty())
        shot.save(keep);
    // Something other than the background was drawn in each area.
    const QColor background = view()->palette().color(QPalette::Window);
    // Looks at every second pixel in both directions and stops at the first that differs from the
    // window colour. QRect's bottom and right still belong to the rectangle, hence the <=
    // comparisons.
    auto drawn = [&](QRect area) {
        for (int y = area.top(); y <= area.bottom(); y += 2)
            for (int x = area.left(); x <= area.right(); x += 2)
                if (shot.pixelColor(x, y) != background)
                    return true;
        return false;
    };
    EXPECT_TRUE(drawn(QRect(24, 24, 100, 40))) << "title";
    EXPECT_TRUE(drawn(QRect(0, 640, 300, 40))) << "footer";
}

} // namespace
} // namespace pocket::test
