#include "StartArguments.h"

#include "Unit1.h"
#include "platform/gui/Application.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

TStartRequest ReadStartArguments(const QStringList& Arguments, const QString& WorkingDirectory) {
    QString argument;
    bool options = true;
    for (const QString& a : Arguments) {
        if (options && a == QLatin1String("--")) {
            options = false;
            continue;
        }
        if ((options && a.startsWith(u'-')) || a.isEmpty())
            continue;
        argument = a;
        break;
    }
    TStartRequest request;
    if (argument.isEmpty())
        return request;
    if ((request.Mailto = TMailtoLink::Parse(argument)))
        return request;
    const QFileInfo file(QDir(WorkingDirectory), argument);
    // A name that is also a host ("example.org") opens the file only when there is one.
    request.Address = file.exists() ? QDir::cleanPath(file.absoluteFilePath()) : argument;
    return request;
}

void OpenStartRequest(TForm1& Form, const TStartRequest& Request) {
    Form.StartAddress = Request.Address;
    if (!Request.Mailto)
        return;
    QTimer::singleShot(0, &Form,
                       [&Form, link = *Request.Mailto] { Guarded([&] { Form.OpenComposer(&link); }); });
}
