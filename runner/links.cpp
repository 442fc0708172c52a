#include "links.h"

#include <algorithm>
#include <cstdio>

#ifndef QM_PAIRING_HOST
#define QM_PAIRING_HOST "live.quillmere.test"
#endif
#ifndef QM_PAIRING_DOMAIN
#define QM_PAIRING_DOMAIN "quillmere.test"
#endif

namespace qm::runner {

namespace {

bool acceptedScheme(const QString& text) {
    for (const QString& scheme : {QStringLiteral("quillmere-studio"), QStringLiteral("quillmere_studio"), QStringLiteral("quillmere")}) {
        if (text.size() <= scheme.size() || text.at(scheme.size()) != u':') continue;
        bool same = true;
        for (qsizetype i = 0; i < scheme.size() && same; ++i) same = text.at(i).toLower() == scheme.at(i);
        if (same) return true;
    }
    return false;
}

}  // namespace

bool isWebPairingLink(const QString& text) {
    if (text.size() < 9 || text.size() > 2048) return false;
    if (!text.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive)) return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x21 || u > 0x7E || u == '#' || u == '?' || u == '@' || u == '\\') return false;
    }
    const qsizetype slash = text.indexOf(u'/', 8);
    if (slash < 0) return false;
    const QString host = text.mid(8, slash - 8).toLower();
    if (host.contains(u':')) return false;
    const QString liveHost = QStringLiteral(QM_PAIRING_HOST).toLower();
    const QString domain = QStringLiteral(QM_PAIRING_DOMAIN).toLower();
    bool hostOk = host == liveHost;
    if (!hostOk && host.endsWith(u'.' + domain)) {
        const QString head = host.left(host.size() - domain.size() - 1);
        hostOk = head.size() >= 2 && !head.startsWith(u'.');
    }
    if (!hostOk) return false;
    const QString path = text.mid(slash);
    if (path.size() < 4 || !path.startsWith(QStringLiteral("/s/"), Qt::CaseInsensitive)) return false;
    const QString token = path.mid(3);
    return !token.isEmpty() && !token.contains(u'/');
}

bool isAcceptedLink(const QString& text) { return acceptedScheme(text) || isWebPairingLink(text); }

bool isAcceptedLink(const QByteArray& bytes) {
    QString widened;
    widened.reserve(bytes.size());
    for (const char b : bytes) widened.append(QChar(static_cast<char16_t>(static_cast<std::int16_t>(static_cast<signed char>(b)))));
    return isAcceptedLink(widened);
}

QString findLinkArgument(const QStringList& argumentsWithProgram) {
    for (qsizetype i = 1; i < argumentsWithProgram.size(); ++i)
        if (isAcceptedLink(argumentsWithProgram.at(i))) return argumentsWithProgram.at(i);
    return {};
}

bool noFocusOn(const QByteArray& value) { return value.startsWith('1'); }

std::optional<QSize> parseWindowSize(const QByteArray& value) {
    unsigned width = 0, height = 0;
    if (value.isEmpty() || std::sscanf(value.constData(), "%ux%u", &width, &height) != 2) return std::nullopt;
    if (width < 320 || width > 7680 || height < 240 || height > 4320) return std::nullopt;
    return QSize(static_cast<int>(width), static_cast<int>(height));
}

QSize startWindowSize(const QByteArray& environmentValue) {
    return parseWindowSize(environmentValue).value_or(QSize(1280, 720));
}

BoundsRequest readBoundsRequest(const QVariant& arguments) {
    const QVariantMap map = arguments.typeId() == QMetaType::QVariantMap ? arguments.toMap() : QVariantMap{};
    const auto integer = [&](const char* key, int fallback) {
        const QVariant v = map.value(QString::fromLatin1(key));
        if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::UInt ||
            v.typeId() == QMetaType::ULongLong)
            return static_cast<int>(static_cast<std::uint32_t>(v.toLongLong()));
        return fallback;
    };
    const QVariant maximized = map.value("maximized");
    BoundsRequest r;
    r.maximized = maximized.typeId() == QMetaType::Bool && maximized.toBool();
    r.rect = QRect(integer("x", 10), integer("y", 10), integer("width", 1280), integer("height", 720));
    return r;
}

QRect clampToWorkArea(const QRect& rect, const QRect& work) {
    const int workRight = work.x() + work.width();
    const int workBottom = work.y() + work.height();
    const int width = std::min(rect.width(), work.width());
    const int height = std::min(rect.height(), work.height());
    const int x = std::max(work.x() + 100 - width, std::min(rect.x(), workRight - 100));
    const int y = std::max(work.y(), std::min(rect.y(), workBottom - 40));
    return QRect(x, y, width, height);
}

}  // namespace qm::runner
