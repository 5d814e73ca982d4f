// The SVG self-containment check of the login logo, judged by what the SVG renderer really
// does: an SVG that passes the check is loaded and drawn the way the logo draws it, in a folder
// holding files that an outside reference could name, and the file system is watched for any
// of them being opened.
//
// Input: the SVG bytes.

#include "fuzz_support.h"
#include "services/site_branding.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <array>
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace tarvik;

namespace {

int g_watch = -1;

// Drains the watch; true when any file in the folder was opened or read.
bool filesTouched()
{
    bool touched = false;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = read(g_watch, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        touched = true;
    }
    return touched;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    static QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid(), "no temporary folder");
    // Bait named the way an outside reference in the corpus names it: relative to the current
    // folder, which is where the renderer resolves a relative reference of in-memory SVG text.
    QImage pixel(1, 1, QImage::Format_ARGB32);
    pixel.fill(Qt::red);
    pixel.save(dir.filePath(u"c.png"_s), "PNG");
    QFile::copy(dir.filePath(u"c.png"_s), dir.filePath(u"c"_s));
    QFile css(dir.filePath(u"c.css"_s));
    css.open(QIODevice::WriteOnly);
    css.write("rect { fill: red; }\n");
    css.close();
    QFile svg(dir.filePath(u"c.svg"_s));
    svg.open(QIODevice::WriteOnly);
    svg.write("<svg xmlns='http://www.w3.org/2000/svg'><rect width='1' height='1'/></svg>\n");
    svg.close();
    FUZZ_CHECK(QDir::setCurrent(dir.path()), "cannot enter the temporary folder");
    g_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    FUZZ_CHECK(g_watch >= 0, "no inotify");
    FUZZ_CHECK(
        inotify_add_watch(g_watch, dir.path().toLocal8Bit().constData(), IN_OPEN | IN_ACCESS) >= 0,
        "cannot watch the temporary folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray svg = fuzz::bytes(data, size);
    filesTouched();
    if (!isSelfContainedSvg(svg))
        return 0;
    // What the logo does with an SVG that passed: load it, then draw it at 64 x 64.
    QSvgRenderer renderer;
    if (renderer.load(svg) && renderer.isValid()) {
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter, QRectF(0, 0, 64, 64));
    }
    FUZZ_CHECK(!filesTouched(), "an SVG that passed the check made the renderer read a file");
    return 0;
}
