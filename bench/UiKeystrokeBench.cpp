// Time from a key press in the search field to the history list painted again, with 500
// entries in the history. Prints "keystroke_redraw_500 ms=<median>".
#include "FakeConfirmation.h"
#include "FakeImageCodec.h"
#include "FakePasteboard.h"
#include "FakeWallClock.h"
#include "FakeWorkspace.h"
#include "ManualScheduler.h"

#include "model/PocketModel.h"
#include "storage/MemoryKeyStore.h"
#include "ui/PocketView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

namespace {

using namespace pocket;
using namespace pocket::test;

std::vector<double> g_samples;

// Notes when the watched widget has been painted.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

History sampleHistory(double now)
{
    static const char* const sources[] = {"Firefox", "Terminal", "Notes", "Mail", "Editor"};
    static const char* const words[] = {"会议", "地址", "invoice", "password reset", "链接",
                                        "草稿", "meeting notes", "订单号", "https://example.org/",
                                        "备忘"};
    History history;
    for (int i = 0; i < 500; ++i) {
        std::string text = "第 " + std::to_string(i) + " 条 ";
        for (int w = 0; w < 3 + i % 40; ++w)
            text += std::string(words[(i + w) % 10]) + (w % 7 == 6 ? "\n" : " ");
        if (i % 50 == 7)
            text += std::string(200'000, 'q'); // a few long entries
        history.emplace_back(PocketEntry::Kind::text, Bytes(std::move(text)), now - 30.0 * i,
                             sources[i % 5], i < 20);
    }
    return history;
}

void BM_KeystrokeRedraw500(benchmark::State& state)
{
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    FakeImageCodec images;
    ManualScheduler scheduler;
    ManualSaveQueue saves;
    FakeConfirmation confirmation;
    FakeWallClock clock;
    MemoryKeyStore keys;
    QTemporaryDir dir;
    std::ostringstream errors;
    PocketModel model(PocketServices{pasteboard, workspace, images, scheduler, saves, confirmation,
                                     clock, keys, FileSystem::real(), errors,
                                     POCKET_APP_IDENTIFIER},
                      dir.filePath("Pocketwell").toStdString(), std::nullopt, true);
    model.setEntries(sampleHistory(clock.now()));
    PocketView view(model);
    view.resize(980, 680);
    view.show();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();

    QLineEdit* search = nullptr;
    QListView* list = nullptr;
    for (QLineEdit* e : view.findChildren<QLineEdit*>())
        if (e->accessibleName() == QStringLiteral("搜索文字或来源应用"))
            search = e;
    for (QListView* l : view.findChildren<QListView*>())
        if (l->accessibleName() == QStringLiteral("历史列表"))
            list = l;
    if (!search || !list) {
        state.SkipWithError("search field or list not found");
        return;
    }
    search->setFocus();
    PaintWatch watch;
    list->viewport()->installEventFilter(&watch);

    // Alternately narrow the list ("1") and widen it back to all 500 (Backspace).
    bool narrow = true;
    for (auto _ : state) {
        watch.painted = false;
        QElapsedTimer timer;
        timer.start();
        if (narrow)
            QTest::keyClick(search, Qt::Key_1);
        else
            QTest::keyClick(search, Qt::Key_Backspace);
        while (!watch.painted && timer.elapsed() < 2000)
            QApplication::processEvents();
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        g_samples.push_back(seconds * 1000.0);
        narrow = !narrow;
        if (!watch.painted)
            state.SkipWithError("the list was not painted within 2 s");
    }
    state.counters["rows"] = list->model()->rowCount();
}
BENCHMARK(BM_KeystrokeRedraw500)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_samples.empty()) {
        std::sort(g_samples.begin(), g_samples.end());
        std::printf("keystroke_redraw_500 ms=%.2f\n", g_samples[g_samples.size() / 2]);
        std::printf("keystroke_redraw_500_p95 ms=%.2f\n", g_samples[g_samples.size() * 95 / 100]);
    }
    return 0;
}
