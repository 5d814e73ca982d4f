#pragma once

#include "services/api_service.h"
#include "services/site_branding.h"

#include <QCoroTask>
#include <QImage>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>

class QNetworkAccessManager;
class QSvgRenderer;

namespace tarvik {

// The login screen's 64 x 64 logo: a site's SVG or raster picture with rounded corners, an
// empty space while an SVG is still on its way, or the generic fallback icon in the primary
// colour. A raster picture is fetched by the widget itself, once per address, through the
// application's HTTP client without cookies, and given up when it goes idle or runs past its
// deadline as a console request would.
class LoginLogo final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginLogo)

public:
    enum class Shown { Fallback, Empty, Svg, Raster };
    Q_ENUM(Shown)

    LoginLogo(QNetworkAccessManager& network, ConsoleTimeouts timeouts, QWidget* parent = nullptr);
    ~LoginLogo() override;

    void showFallback();
    void showEmpty();
    // SVG text that cannot be drawn, or that refers to anything outside itself, shows the
    // fallback icon.
    void showSvg(const QString& svgText);
    // Fetches the picture unless this address is already shown or on its way. Only https
    // addresses (and http ones outside release builds) are fetched; anything else, a failed
    // request, a status other than 200 or data that does not decode shows the fallback icon.
    void showRaster(const QString& url);

    Shown shown() const { return _shown; }

    QSize sizeHint() const override { return {kSide, kSide}; }

    static constexpr int kSide = 64;
    static constexpr int kRadius = 12;
    static constexpr int kFallbackSize = 56;
    // No logo of 64 x 64 needs more; a larger reply is refused before it is read whole.
    static constexpr qint64 kMaxBytes = 5 * 1024 * 1024;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<> _fetchRaster(QString url, quint64 generation);
    void _showData(const QByteArray& data);
    void _applySvg(const QByteArray& data);
    void _set(Shown shown);

    QNetworkAccessManager& _network;
    ConsoleTimeouts _timeouts;
    Shown _shown = Shown::Fallback;
    std::unique_ptr<QSvgRenderer> _svg;
    QByteArray _svgSource;
    QImage _image;
    QString _rasterUrl; // the raster address shown, on its way or failed; empty otherwise
    // Bumped whenever the content changes, so a fetch that ends late cannot overwrite newer
    // content.
    quint64 _generation = 0;
};

} // namespace tarvik
