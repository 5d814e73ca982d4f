#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

class QWidget;

// Instrumentation shared by the floor program and the bench build of the app, so that both are
// measured by exactly the same code. None of it is linked into the shipped executable.
namespace tarvik::bench {

// What the runner asks of one process, from its command line:
//   --quit-on-paint        exit right after the first paint of the watched widget
//   --run-for S            exit S seconds after that paint (default: run until killed)
//   --stall-from S         start the 1 ms stall probe S seconds after the paint ...
//   --stall-for S          ... and stop it S seconds later
//   --console-url URL      (app only) the console and agent server the bench app talks to
//   --start-agent          (app only) press the home screen's start button after the paint
struct ProbeOptions {
    bool quitOnPaint = false;
    double runForSeconds = -1;
    double stallFromSeconds = -1;
    double stallForSeconds = 0;
    QString consoleUrl;
    bool startAgent = false;
};
ProbeOptions parseProbeOptions(const QStringList& arguments);

// CLOCK_MONOTONIC in nanoseconds: the clock the runner reads just before it spawns us.
qint64 monotonicNs();

// Prints "bench <key> <value>" on stdout and flushes, so the runner sees it at once.
void report(const char* key, qint64 value);

// Watches the whole application for the first QEvent::Paint delivered to a widget that
// `isTarget` accepts; reports its monotonic time as "first_paint_ns" and then runs the phases
// the options ask for. `afterPaint` runs once, right after the paint was recorded.
class FirstPaintProbe final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FirstPaintProbe)

public:
    FirstPaintProbe(ProbeOptions options, std::function<bool(QObject*)> isTarget,
                    std::function<void()> afterPaint = {}, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _painted();
    void _startStallProbe();
    void _stopStallProbe();
    void _stallTick();

    ProbeOptions _options;
    std::function<bool(QObject*)> _isTarget;
    std::function<void()> _afterPaint;
    bool _seen = false;

    // The event loop's worst lateness: a 1 ms precise timer whose ticks should be 1 ms apart.
    QTimer _stallTimer;
    QElapsedTimer _sinceLastTick;
    qint64 _worstGapNs = 0;
    qint64 _ticks = 0;
    qint64 _gapsOver16ms = 0;
};

} // namespace tarvik::bench
