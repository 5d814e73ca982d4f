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

    QLabel label(u"Tarvik"_s);
    tarvik::bench::FirstPaintProbe probe(options, [&label](QObject* o) { return o == &label; });
    label.show();
    return QApplication::exec();
}
