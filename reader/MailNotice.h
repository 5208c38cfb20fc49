#pragma once
// New mail told on the desktop: org.freedesktop.Notifications over the session bus. Without a
// session bus or a notification service nothing happens, and nothing waits for an answer.

#include <QString>
#include <QStringList>

struct TMailNoticeItem {
    QString Sender, Subject;
};

// The body a notification shows for Items: printable, without markup of the mail's own, at most
// three messages and how many more.
QString MailNoticeBody(const QList<TMailNoticeItem>& Items);

// Sends "Új levél" with that body on the bus DBUS_SESSION_BUS_ADDRESS names; false when no bus
// could be reached (the call's own answer is not awaited).
bool SendMailNotice(const QList<TMailNoticeItem>& Items);
