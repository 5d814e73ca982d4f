/*
 * Paints the login logo from one of four states and drops the data a state no longer needs. The
 * state changes only in _set(), which also raises the generation; callers store the new picture
 * right after it, before the scheduled paint can run. A raster address is fetched by a coroutine
 * that remembers its generation and gives up if that has moved on. Fetched bytes that prove to be
 * SVG join the path of SVG text, so both meet the same check.
 */
#include "pages/login_logo.h"

#include "services/http.h"
#include "ui/icon.h"
#include "ui/theme.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSvgRenderer>
#include <QUrl>

namespace tarvik {

using namespace Qt::StringLiterals;

namespace {

const QString kFallbackIcon = u"globe"_s;

// Centres the picture in the box at the largest size that keeps its proportions: 200 x 100 in a 64
// x 64 box becomes 64 x 32 at (0, 16).
QRectF fitted(const QSizeF& picture, const QRectF& box)
{
    if (picture.isEmpty())
        return box;
    const QSizeF size = picture.scaled(box.size(), Qt::KeepAspectRatio);
    return {box.center() - QPointF(size.width() / 2, size.height() / 2), size};
}

} // namespace

LoginLogo::LoginLogo(QNetworkAccessManager& network, ConsoleTimeouts timeouts, QWidget* parent)
    : QWidget(parent), _network(network), _timeouts(timeouts)
{
    setFixedSize(kSide, kSide);
    setAttribute(Qt::WA_TranslucentBackground);
    // The fallback glyph takes its colour from the theme while painting, so a repaint is enough to
    // follow a change.
    connect(ui::Theme::instance(), &ui::Theme::changed, this, qOverload<>(&QWidget::update));
}

LoginLogo::~LoginLogo() = default;

void LoginLogo::_set(Shown shown)
{
    // Counts even when the state stays the same: going from one raster address straight to another
    // is Empty to Empty, yet the first fetch must become stale.
    ++_generation;
    _shown = shown;
    if (shown != Shown::Svg) {
        _svg.reset();
        _svgSource.clear();
    }
    if (shown != Shown::Raster)
        _image = QImage();
    update();
}

void LoginLogo::showFallback()
{
    _rasterUrl.clear();
    if (_shown != Shown::Fallback)
        _set(Shown::Fallback);
}

void LoginLogo::showEmpty()
{
    _rasterUrl.clear();
    if (_shown != Shown::Empty)
        _set(Shown::Empty);
}

void LoginLogo::showSvg(const QString& svgText)
{
    _rasterUrl.clear();
    _applySvg(svgText.toUtf8());
}

void LoginLogo::_applySvg(const QByteArray& data)
{
    // The page calls this on each redraw; unchanged bytes are not parsed again.
    if (_shown == Shown::Svg && _svgSource == data)
        return;
    auto renderer = std::make_unique<QSvgRenderer>();
    // The check stands before load(), so data that refers outside itself never reaches the
    // renderer.
    if (!isSelfContainedSvg(data) || !renderer->load(data) || !renderer->isValid()) {
        _set(Shown::Fallback);
        return;
    }
    _set(Shown::Svg);
    _svg = std::move(renderer);
    _svgSource = data;
}

void LoginLogo::showRaster(const QString& url)
{
    if (!_rasterUrl.isEmpty() && _rasterUrl == url)
        return; // shown, on its way, or already failed for this address
    // Noted before the check, so that a refused address is not tried again at the next redraw.
    _rasterUrl = url;
    if (!isFetchableLogoUrl(QUrl(url))) {
        _set(Shown::Fallback);
        return;
    }
    // Must precede the fetch, which is given the generation this call produces.
    _set(Shown::Empty);
    _fetchRaster(url, _generation);
}

QCoro::Task<> LoginLogo::_fetchRaster(QString url, quint64 generation)
{
    QPointer self(this);
    HttpRequest request;
    request.url = QUrl(url);
    // Images are commonly served through a redirect; never from https down to http.
    request.redirectPolicy = QNetworkRequest::NoLessSafeRedirectPolicy;
    request.maxReplyBytes = kMaxBytes;
    // A server that drips the picture would otherwise hold the request until the size cap.
    request.idleTimeout = _timeouts.idle;
    request.deadline = _timeouts.deadline;
    std::optional<HttpReply> reply;
    try {
        reply = co_await send(_network, std::move(request));
    } catch (...) {
        // A logo that cannot be fetched is not worth a message: the fallback icon says enough.
        reply.reset();
    }
    // The pointer is tested first because _generation is a member of the widget that may be gone.
    if (!self || _generation != generation)
        co_return;
    if (!reply || reply->status != 200) {
        _set(Shown::Fallback);
        co_return;
    }
    _showData(reply->body);
}

void LoginLogo::_showData(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&buffer);
    buffer.seek(0);
    // An SVG served under another name must not reach Qt's SVG image plugin, which would follow
    // its references into the local file system: it takes the same checked path as an SVG logo.
    if (format == "svgz") {
        _set(Shown::Fallback);
        return;
    }
    // The text search catches SVG that the format probe does not recognise.
    if (format == "svg" || data.contains("<svg")) {
        _applySvg(data);
        return;
    }
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        _set(Shown::Fallback);
        return;
    }
    _set(Shown::Raster);
    _image = image;
}

void LoginLogo::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, kSide, kSide);
    switch (_shown) {
    case Shown::Empty:
        return;
    case Shown::Fallback: {
        const QPixmap glyph =
            ui::iconPixmap(kFallbackIcon, ui::Theme::instance()->color(ui::Role::Primary),
                           kFallbackSize, devicePixelRatioF());
        p.drawPixmap(QPointF((kSide - kFallbackSize) / 2.0, (kSide - kFallbackSize) / 2.0), glyph);
        return;
    }
    case Shown::Svg: {
        const QRectF target = fitted(_svg->viewBoxF().size(), box);
        QPainterPath clip;
        // The clip follows the fitted picture, not the box, so a wide logo gets rounded corners at
        // its own edges.
        clip.addRoundedRect(target, kRadius, kRadius);
        p.setClipPath(clip);
        _svg->render(&p, target);
        return;
    }
    case Shown::Raster: {
        const QRectF target = fitted(QSizeF(_image.size()), box);
        QPainterPath clip;
        clip.addRoundedRect(target, kRadius, kRadius);
        p.setClipPath(clip);
        p.drawImage(target, _image);
        return;
    }
    }
}

} // namespace tarvik
