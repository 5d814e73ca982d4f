/*
 * Reads site settings from an optional JSON object and checks logo addresses and SVG markup.
 * Missing or mistyped text yields the caller's fallback, while an absent registration setting
 * means open. The logo checks are separate: one judges the address alone, the other scans the
 * markup for references leading outside it.
 */
#include "pages/site_branding.h"

#include <QXmlStreamReader>
#include <cstdint>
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
    // Zero closes registration and other integers leave it open, so -1 gives true.
    if (it->is_number_integer()) // signed and unsigned alike
        return !(it->is_number_unsigned() ? it->get<std::uint64_t>() == 0
                                          : it->get<std::int64_t>() == 0);
    // The match is exact and case-sensitive: "True" and "yes" both close registration.
    if (it->is_string()) {
        const std::string& text = it->get_ref<const std::string&>();
        return text == "true" || text == "1";
    }
    // Null, fractional numbers, arrays and objects count as no setting.
    return true;
}

bool isFetchableLogoUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http"_s || scheme == u"https"_s) && !url.host().isEmpty();
}

bool isSelfContainedSvg(const QByteArray& svg)
{
    QXmlStreamReader xml(svg);
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            for (const QXmlStreamAttribute& attribute : xml.attributes()) {
                // name() omits the namespace prefix, so xlink:href is checked like plain href.
                if (attribute.name() != u"href"_s)
                    continue;
                // "#shape" stays inside the document and passes; a relative "a.png" fails.
                const QStringView value = attribute.value().trimmed();
                if (!value.startsWith(u'#') && !value.startsWith(u"data:"_s, Qt::CaseInsensitive))
                    return false;
            }
            break;
        case QXmlStreamReader::ProcessingInstruction:
            if (xml.processingInstructionTarget() == u"xml-stylesheet"_s)
                return false;
            break;
        case QXmlStreamReader::DTD:
            // A system identifier means the entity's content lives elsewhere; entities defined
            // inline pass.
            for (const QXmlStreamEntityDeclaration& entity : xml.entityDeclarations()) {
                if (!entity.systemId().isEmpty())
                    return false;
            }
            break;
        default:
            break;
        }
    }
    // A parse error also ends the loop, so malformed or truncated markup is refused here.
    return !xml.hasError();
}

} // namespace tarvik
