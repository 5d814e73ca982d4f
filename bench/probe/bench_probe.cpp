/*
 * Parses the bench command line and times a process from its first matching paint onward.
 * FirstPaintProbe filters the application's events until a target widget is painted, then hands
 * over to _painted(), which runs the callback and sets one-shot timers for the stall probe and the
 * exit. All later phases therefore count from the paint, not from process start, and they run only
 * while the event loop does.
 */
#include "bench_probe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QStringList>
#include <cstdio>
#include <ctime>

namespace tarvik::bench {

using namespace Qt::StringLiterals;

ProbeOptions parseProbeOptions(const QStringList& arguments)
{
    ProbeOptions options;
    // Starts at 1 to pass over the program name. Arguments that match no branch are skipped
    // without an error.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        const QString next = i + 1 < arguments.size() ? arguments[i + 1] : QString();
        if (arg == u"--quit-on-paint"_s) {
            options.quitOnPaint = true;
        } else if (arg == u"--start-agent"_s) {
            options.startAgent = true;
        } else if (arg == u"--run-for"_s) {
            options.runForSeconds = next.toDouble();
            ++i;
        } else if (arg == u"--stall-from"_s) {
            options.stallFromSeconds = next.toDouble();
            ++i;
        } else if (arg == u"--stall-for"_s) {
            options.stallForSeconds = next.toDouble();
            ++i;
        } else if (arg == u"--console-url"_s) {
            options.consoleUrl = next;
            ++i;
        }
    }
    return options;
}

qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void report(const char* key, qint64 value)
{
    std::printf("bench %s %lld\n", key, static_cast<long long>(value));
    std::fflush(stdout);
}

FirstPaintProbe::FirstPaintProbe(ProbeOptions options, std::function<bool(QObject*)> isTarget,
                                 std::function<void()> afterPaint, QObject* parent)
    : QObject(parent), _options(std::move(options)), _isTarget(std::move(isTarget)),
      _afterPaint(std::move(afterPaint)), _stallTimer(this)
{
    _stallTimer.setTimerType(Qt::PreciseTimer);
    _stallTimer.setInterval(1);
    connect(&_stallTimer, &QTimer::timeout, this, &FirstPaintProbe::_stallTick);
    QCoreApplication::instance()->installEventFilter(this);
}

bool FirstPaintProbe::eventFilter(QObject* watched, QEvent* event)
{
    // The paint is stamped as it is delivered, before the widget draws: the same moment for
    // the floor's label and the app's home screen.
    if (!_seen && event->type() == QEvent::Paint && _isTarget(watched)) {
        _seen = true;
        report("first_paint_ns", monotonicNs());
        // Leave the filter at once: every later event of the process would pay for it.
        QCoreApplication::instance()->removeEventFilter(this);
        // The zero timer defers _painted() to the event loop, so the callback and a possible
        // quit() do not run inside the delivery of this paint.
        QTimer::singleShot(0, this, &FirstPaintProbe::_painted);
    }
    return QObject::eventFilter(watched, event);
}

void FirstPaintProbe::_painted()
{
    if (_afterPaint)
        _afterPaint();
    if (_options.quitOnPaint) {
        QCoreApplication::quit();
        return;
    }
    // The default of -1 means not asked for, while 0 is a valid request to start at once.
    if (_options.stallFromSeconds >= 0) {
        QTimer::singleShot(qRound(_options.stallFromSeconds * 1000), this,
                           &FirstPaintProbe::_startStallProbe);
    }
    if (_options.runForSeconds >= 0) {
        QTimer::singleShot(qRound(_options.runForSeconds * 1000), qApp, &QCoreApplication::quit);
    }
}

void FirstPaintProbe::_startStallProbe()
{
    // Started before the timer, so the first tick has a gap to measure.
    _sinceLastTick.start();
    _stallTimer.start();
    QTimer::singleShot(qRound(_options.stallForSeconds * 1000), this,
                       &FirstPaintProbe::_stopStallProbe);
}

void FirstPaintProbe::_stopStallProbe()
{
    _stallTimer.stop();
    // Takes off the 1 ms period to leave the lateness: a worst gap of 5,000,000 ns is reported as
    // 4000 µs.
    report("stall_worst_us", (_worstGapNs - 1'000'000) / 1000);
    report("stall_ticks", _ticks);
    report("stall_over_16ms", _gapsOver16ms);
}

void FirstPaintProbe::_stallTick()
{
    const qint64 gap = _sinceLastTick.nsecsElapsed();
    _sinceLastTick.start();
    ++_ticks;
    if (gap > _worstGapNs)
        _worstGapNs = gap;
    if (gap > 17'000'000) // 16 ms late on a 1 ms period
        ++_gapsOver16ms;
}

} // namespace tarvik::bench
