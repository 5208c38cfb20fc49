#include "SendFailures.h"

#include <QRegularExpression>

namespace {
bool HasReplyCode(const QString& Text, const char* Codes) {
    return QRegularExpression(QStringLiteral("(^|\\n)\\s*(%1)[ -]").arg(QLatin1String(Codes)))
        .match(Text)
        .hasMatch();
}
} // namespace

bool LoginRefused(const std::string& What) {
    const QString text = QString::fromLocal8Bit(What);
    return HasReplyCode(text, "535|534") || text.contains(QLatin1String("5.7.8"));
}

QString SendFailureAdvice(const std::string& What, bool UserAborted) {
    const QString text = QString::fromLocal8Bit(What);
    auto has = [&](const char* Part) { return text.contains(QLatin1String(Part), Qt::CaseInsensitive); };
    if (LoginRefused(What))
        return QStringLiteral("A kiszolgáló nem fogadta el a felhasználónevet vagy a jelszót.");
    if (has("certificate not trusted"))
        return QStringLiteral("A kiszolgáló tanúsítványa nem megbízható, ezért a levél nem ment el.");
    if (has("host name mismatch"))
        return QStringLiteral("A kiszolgáló tanúsítványa más névre szól: ellenőrizze a kiszolgáló nevét "
                              "a beállításokban.");
    if (has("does not offer STARTTLS"))
        return QStringLiteral("A kiszolgáló nem kínál titkosítást (STARTTLS), ezért a levél nem ment el: "
                              "válasszon másik biztonsági módot vagy portot a beállításokban.");
    if (HasReplyCode(text, "552") ||
        QRegularExpression(QStringLiteral("\\bSIZE\\b")).match(text).hasMatch() || has("too large") ||
        has("too big"))
        return QStringLiteral("A levél a melléklettel együtt nagyobb, mint amit a kiszolgáló elfogad.");
    if (has("refused") || has("Connection Failed"))
        return QStringLiteral("A kiszolgáló nem fogadta a kapcsolatot: ellenőrizze a kiszolgáló nevét és a "
                              "portot a beállításokban.");
    if (has("Host Lookup"))
        return QStringLiteral("A kiszolgáló neve nem található: ellenőrizze a beállításokat.");
    if (!UserAborted && (has("timed out") || has("time-out") || has("aborted")))
        return QStringLiteral("A kiszolgáló nem válaszolt időben.");
    return QString();
}
