#pragma once

#include <QObject>

class QSocketNotifier;

namespace pocket {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the main thread (self-pipe: the
// handler only writes one byte, which is async-signal-safe). One instance per process.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

signals:
    void quitRequested();

private:
    void drain();
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace pocket
