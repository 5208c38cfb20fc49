#include "reader/MailNotice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QVariantMap>

#include <algorithm>

namespace {

// Control and format characters shown as U+FFFD; one line; a bounded length.
QString OneLine(QString Text) {
    for (QChar& c : Text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            c = QChar(0xFFFD);
    Text = Text.trimmed();
    if (Text.size() > 160)
        Text = Text.left(159) + QChar(0x2026);
    return Text;
}

} // namespace

QString MailNoticeBody(const QList<TMailNoticeItem>& Items) {
    QStringList lines;
    const int shown = std::min<int>(Items.size(), 3);
    for (int i = 0; i < shown; ++i) {
        const QString sender = OneLine(Items[i].Sender);
        const QString subject = OneLine(Items[i].Subject);
        // Notification servers may read the body as markup: the mail's texts are escaped.
        if (Items.size() == 1)
            lines << sender.toHtmlEscaped() << subject.toHtmlEscaped();
        else
            lines << QStringLiteral("%1: %2").arg(sender.toHtmlEscaped(), subject.toHtmlEscaped());
    }
    if (Items.size() > shown)
        lines << QStringLiteral("és még %1 levél").arg(Items.size() - shown);
    return lines.join(u'\n');
}

bool SendMailNotice(const QList<TMailNoticeItem>& Items) {
    if (Items.isEmpty())
        return false;
    // The address as the session gives it now: each bus its own connection, kept for the run.
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty())
        return false;
    static QHash<QString, QString> names;
    static int made = 0;
    QString name = names.value(address);
    if (name.isEmpty()) {
        name = QStringLiteral("web-levelek-notice-%1").arg(++made);
        names.insert(address, name);
    }
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        names.remove(address);
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("email.arrived"));
    call << QStringLiteral("Levelek") << quint32(0) << QStringLiteral("mail-unread")
         << QStringLiteral("Új levél") << MailNoticeBody(Items) << QStringList() << hints << qint32(-1);
    // The answer is not awaited: a service still being started by the bus, a slow one or none
    // at all (an error answer, dropped) holds nothing up.
    return bus.send(call);
}
