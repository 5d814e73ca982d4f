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
    : QObject(parent),
      m_options(std::move(options)),
      m_isTarget(std::move(isTarget)),
      m_afterPaint(std::move(afterPaint)),
      m_stallTimer(this)
{
    m_stallTimer.setTimerType(Qt::PreciseTimer);
    m_stallTimer.setInterval(1);
    connect(&m_stallTimer, &QTimer::timeout, this, &FirstPaintProbe::_stallTick);
    QCoreApplication::instance()->installEventFilter(this);
}

bool FirstPaintProbe::eventFilter(QObject* watched, QEvent* event)
{
    // The paint is stamped as it is delivered, before the widget draws: the same moment for
    // the floor's label and the app's home screen.
    if (!m_seen && event->type() == QEvent::Paint && m_isTarget(watched)) {
        m_seen = true;
        report("first_paint_ns", monotonicNs());
        // Leave the filter at once: every later event of the process would pay for it.
        QCoreApplication::instance()->removeEventFilter(this);
        QTimer::singleShot(0, this, &FirstPaintProbe::_painted);
    }
    return QObject::eventFilter(watched, event);
}

void FirstPaintProbe::_painted()
{
    if (m_afterPaint)
        m_afterPaint();
    if (m_options.quitOnPaint) {
        QCoreApplication::quit();
        return;
    }
    if (m_options.stallFromSeconds >= 0) {
        QTimer::singleShot(qRound(m_options.stallFromSeconds * 1000), this,
                           &FirstPaintProbe::_startStallProbe);
    }
    if (m_options.runForSeconds >= 0) {
        QTimer::singleShot(qRound(m_options.runForSeconds * 1000), qApp, &QCoreApplication::quit);
    }
}

void FirstPaintProbe::_startStallProbe()
{
    m_sinceLastTick.start();
    m_stallTimer.start();
    QTimer::singleShot(qRound(m_options.stallForSeconds * 1000), this,
                       &FirstPaintProbe::_stopStallProbe);
}

void FirstPaintProbe::_stopStallProbe()
{
    m_stallTimer.stop();
    report("stall_worst_us", (m_worstGapNs - 1'000'000) / 1000);
    report("stall_ticks", m_ticks);
    report("stall_over_16ms", m_gapsOver16ms);
}

void FirstPaintProbe::_stallTick()
{
    const qint64 gap = m_sinceLastTick.nsecsElapsed();
    m_sinceLastTick.start();
    ++m_ticks;
    if (gap > m_worstGapNs)
        m_worstGapNs = gap;
    if (gap > 17'000'000)  // 16 ms late on a 1 ms period
        ++m_gapsOver16ms;
}

}  // namespace tarvik::bench
