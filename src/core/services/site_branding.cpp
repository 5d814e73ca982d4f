#include "services/site_branding.h"

#include <QXmlStreamReader>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace tarvik {

using namespace Qt::StringLiterals;

QString siteConfigText(const nlohmann::json* config, const char* key, const QString& fallback)
{
    if (!config || !config->is_object())
        return fallback;
    const auto it = config->find(key);
    // Another kind of value under a text key counts as missing, like null does.
    if (it == config->end() || !it->is_string())
        return fallback;
    return QString::fromStdString(it->get<std::string>());
}

bool siteAllowsRegistration(const nlohmann::json* config)
{
    if (!config || !config->is_object())
        return true;
    const auto it = config->find("ALLOW_REGISTER");
    if (it == config->end())
        return true;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number_integer()) // signed and unsigned alike
        return !(it->is_number_unsigned() ? it->get<std::uint64_t>() == 0
                                          : it->get<std::int64_t>() == 0);
    if (it->is_string()) {
        const std::string& text = it->get_ref<const std::string&>();
        return text == "true" || text == "1";
    }
    return true;
}

bool isFetchableLogoUrl(const QUrl& url, bool allowPlainHttp)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"https"_s || (allowPlainHttp && scheme == u"http"_s)) &&
           !url.host().isEmpty();
}

namespace {

bool isBase64Text(QStringView text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool alphabet = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') ||
                              (u >= u'0' && u <= u'9') || u == u'+' || u == u'/' || u == u'=';
        // An attribute's line breaks and indentation reach the decoder as spaces, which it skips.
        if (!alphabet && u != u' ' && u != u'\t' && u != u'\r' && u != u'\n')
            return false;
    }
    return true;
}

// A reference to an element of the document itself ("#name"). The renderer takes an image's
// href that is no embedded picture for a file name, so the name must not walk out of a folder
// either.
bool isFragment(QStringView value)
{
    if (!value.startsWith(u'#'))
        return false;
    for (const QChar c : value.mid(1)) {
        if (c == u'/' || c == u'\\' || c == u':' || c == u'%' || c.isSpace())
            return false;
    }
    return true;
}

// An href that embeds a PNG, JPEG or GIF picture, and nothing else. The renderer hands an
// embedded picture to the image reader, which picks its decoder by the content and not by the
// declared type; an SVG in there would be read with no check at all and follow its own
// references. So the bytes are decoded exactly as the renderer decodes them (the text after the
// last "base64,", errors skipped) and must begin with one of the three signatures. Only the
// plain form is accepted (no percent-escapes, no other parameters), which every version of the
// renderer decodes to the same bytes; and "data" in lower case only, since the renderer takes
// any other spelling for a file name.
bool isEmbeddedPicture(QStringView value)
{
    if (!value.startsWith(u"data:"_s))
        return false;
    const qsizetype comma = value.indexOf(u',');
    if (comma < 0)
        return false;
    const QStringView header = value.mid(5, comma - 5);
    if (header.compare(u"image/png;base64"_s, Qt::CaseInsensitive) != 0 &&
        header.compare(u"image/jpeg;base64"_s, Qt::CaseInsensitive) != 0 &&
        header.compare(u"image/gif;base64"_s, Qt::CaseInsensitive) != 0)
        return false;
    if (!isBase64Text(value.mid(comma + 1)))
        return false;
    const qsizetype at = value.lastIndexOf(u"base64,"_s);
    if (at < 0)
        return false;
    const QByteArray bytes = QByteArray::fromBase64(value.mid(at + 7).toLatin1());
    return bytes.startsWith("\x89PNG\r\n\x1a\n") || bytes.startsWith("\xff\xd8\xff") ||
           bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a");
}

} // namespace

bool isSelfContainedSvg(const QByteArray& svg)
{
    QXmlStreamReader xml(svg);
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            for (const QXmlStreamAttribute& attribute : xml.attributes()) {
                if (attribute.name() != u"href"_s)
                    continue;
                // Trimmed as the renderer trims it.
                const QStringView value = attribute.value().trimmed();
                if (!isFragment(value) && !isEmbeddedPicture(value))
                    return false;
            }
            break;
        case QXmlStreamReader::ProcessingInstruction:
            if (xml.processingInstructionTarget() == u"xml-stylesheet"_s)
                return false;
            break;
        case QXmlStreamReader::DTD:
            for (const QXmlStreamEntityDeclaration& entity : xml.entityDeclarations()) {
                if (!entity.systemId().isEmpty())
                    return false;
            }
            break;
        default:
            break;
        }
    }
    return !xml.hasError();
}

} // namespace tarvik
