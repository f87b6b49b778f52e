// Time from a key press in the search field until the history list has settled after its
// last paint, with 500 entries in the history: narrowing to a few rows (the scroll bar goes)
// and widening back to all 500 (it comes back, and the rows are laid out at the narrower
// width). Prints "keystroke_redraw_500 ms=<the slower direction's median>"; also the time to show a
// megabyte of text in the detail pane.
#include "FakeServices.h"

#include "model/PocketModel.h"
#include "storage/MemoryKeyStore.h"
#include "ui/PocketView.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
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

std::vector<double> g_samples[2];       // narrowing, widening
std::vector<double> g_selectSamples[2]; // prose in lines, one unbroken line

// Notes when the watched widget has been painted.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

History sampleHistory(double now) {
    static const char* const sources[] = {"Firefox", "Terminal", "Notes", "Mail", "Editor"};
    static const char* const words[] = {
        "会议", "地址",          "invoice", "password reset",       "链接",
        "草稿", "meeting notes", "订单号",  "https://example.org/", "备忘"};
    History history;
    for (int i = 0; i < 500; ++i) {
        std::string text = "第 " + std::to_string(i) + " 条 ";
        for (int w = 0; w < 3 + i % 40; ++w)
            text += std::string(words[(i + w) % 10]) + (w % 7 == 6 ? "\n" : " ");
        if (i % 50 == 7)
            text += std::string(200'000, 'q'); // a few long entries
        if (i % 200 == 3)
            text += " #标记"; // what the narrowing keystroke finds
        history.emplace_back(PocketEntry::Kind::text, Bytes(std::move(text)), now - 30.0 * i,
                             sources[i % 5], i < 20);
    }
    return history;
}

// A model on fakes and the window drawn from it, shown offscreen at its default size.
struct Window : FakeServices {
    explicit Window(History history) {
        model.setEntries(std::move(history));
        view.resize(980, 680);
        view.show();
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    template <typename T> T* named(const QString& name) {
        for (T* w : view.findChildren<T*>())
            if (w->accessibleName() == name)
                return w;
        return nullptr;
    }

    QTemporaryDir dir;
    PocketModel model{services(), dir.filePath("Pocketwell").toStdString(), std::nullopt, true};
    PocketView view{model};
};

// Processes events until `watch` saw a paint; the elapsed seconds, or a negative number.
double untilPainted(PaintWatch& watch, QElapsedTimer& timer) {
    while (!watch.painted && timer.elapsed() < 2000)
        QApplication::processEvents();
    return watch.painted ? static_cast<double>(timer.nsecsElapsed()) / 1e9 : -1;
}

// Processes events until nothing has been painted for `quietMs`; the seconds until the end of
// the last paint, or a negative number when nothing was painted within 2 s.
double untilSettled(PaintWatch& watch, QElapsedTimer& timer, qint64 quietMs = 60) {
    qint64 lastPaintDone = -1;
    while (timer.elapsed() < 2000) {
        QApplication::processEvents();
        if (watch.painted) {
            watch.painted = false;
            lastPaintDone = timer.nsecsElapsed();
        } else if (lastPaintDone >= 0 &&
                   timer.nsecsElapsed() - lastPaintDone > quietMs * 1'000'000) {
            break;
        }
    }
    return lastPaintDone >= 0 ? static_cast<double>(lastPaintDone) / 1e9 : -1;
}

void BM_KeystrokeRedraw500(benchmark::State& state) {
    Window w(sampleHistory(FakeWallClock().now()));
    QLineEdit* search = w.named<QLineEdit>(QStringLiteral("搜索文字或来源应用"));
    QListView* list = w.named<QListView>(QStringLiteral("历史列表"));
    if (!search || !list) {
        state.SkipWithError("search field or list not found");
        return;
    }
    search->setFocus();
    PaintWatch watch;
    list->viewport()->installEventFilter(&watch);
    list->verticalScrollBar()->installEventFilter(&watch);

    // Alternately narrow the list ("#") and widen it back to all 500 (Backspace).
    bool narrow = true;
    for (auto _ : state) {
        watch.painted = false;
        QElapsedTimer timer;
        timer.start();
        if (narrow)
            QTest::keyClick(search, Qt::Key_NumberSign);
        else
            QTest::keyClick(search, Qt::Key_Backspace);
        const double seconds = untilSettled(watch, timer);
        const bool scrolls = list->verticalScrollBar()->isVisible();
        if (seconds < 0 || scrolls == narrow) {
            state.SkipWithError(seconds < 0 ? "the list was not painted within 2 s"
                                            : "the scroll bar did not come and go with the rows");
            break;
        }
        state.SetIterationTime(seconds);
        g_samples[narrow ? 0 : 1].push_back(seconds * 1000.0);
        narrow = !narrow;
    }
    state.counters["rows"] = list->model()->rowCount();
}
BENCHMARK(BM_KeystrokeRedraw500)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// Selecting another entry of 1 MiB of text, until the detail pane has painted it.
void BM_SelectMegabyteText(benchmark::State& state) {
    const double now = FakeWallClock().now();
    History history;
    std::string prose;
    while (prose.size() < (1u << 20) - 64)
        prose += "复制过的内容 copied text, line after line.\n";
    history.emplace_back(PocketEntry::Kind::text, Bytes(prose), now - 10, "Editor");
    history.emplace_back(PocketEntry::Kind::text, Bytes(std::string((1u << 20) - 64, 'w')),
                         now - 20, "Terminal"); // one line without a break
    Window w(history);
    QWidget* text = w.named<QWidget>(QStringLiteral("完整内容"));
    if (!text) {
        state.SkipWithError("text preview not found");
        return;
    }
    PaintWatch watch;
    std::size_t which = 0;
    for (auto _ : state) {
        w.model.setSelectedID(w.model.entries()[which].id);
        QAbstractScrollArea* area = qobject_cast<QAbstractScrollArea*>(text);
        area->viewport()->installEventFilter(&watch);
        watch.painted = false;
        QElapsedTimer timer;
        timer.start();
        const double seconds = untilPainted(watch, timer);
        area->viewport()->removeEventFilter(&watch);
        if (seconds < 0) {
            state.SkipWithError("the text was not painted within 2 s");
            break;
        }
        state.SetIterationTime(seconds);
        g_selectSamples[which].push_back(seconds * 1000.0);
        which = 1 - which;
    }
}
BENCHMARK(BM_SelectMegabyteText)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_samples[0].empty() && !g_samples[1].empty()) {
        // The line holds the slower of the two directions.
        const double narrowing = median(g_samples[0]), widening = median(g_samples[1]);
        std::printf("keystroke_redraw_500 ms=%.2f\n", std::max(narrowing, widening));
        std::printf("keystroke_redraw_500 narrowing_ms=%.2f\n", narrowing);
        std::printf("keystroke_redraw_500 widening_ms=%.2f\n", widening);
    }
    if (!g_selectSamples[0].empty())
        std::printf("select_1mib_text_lines ms=%.2f\n", median(g_selectSamples[0]));
    if (!g_selectSamples[1].empty())
        std::printf("select_1mib_text_one_line ms=%.2f\n", median(g_selectSamples[1]));
    return 0;
}
