// The floor: the least a Qt Widgets program does to show one window with one line of text. The
// app's start-up, memory and idle figures are read against this program's, measured the same way.

#include "bench_probe.h"

#include <QApplication>
#include <QLabel>

using namespace Qt::StringLiterals;

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const auto options = tarvik::bench::parseProbeOptions(QCoreApplication::arguments());

    // The app speaks Chinese, so the floor shows Chinese text too: the CJK font it loads is part
    // of what any Qt program with this kind of text pays.
    QLabel label(u"未连接"_s);
    tarvik::bench::FirstPaintProbe probe(options, [&label](QObject* o) { return o == &label; });
    // The app's window size: the backing store and the first paint grow with the window's area,
    // and that share belongs to the window, not to what the app puts in it.
    label.resize(960, 640);
    label.show();
    return QApplication::exec();
}
