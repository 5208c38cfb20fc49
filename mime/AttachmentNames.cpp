#include "mime/Charsets.h"
#include "mime/MailMessage.h"
#include "platform/core/FileNames.h"

#include <QString>
#include <QUrl>

std::string SafeAttachmentName(const std::string& Name, const std::string& Fallback, std::size_t MaxBytes) {
    // The downloads' rule, with Fallback as the name of last resort.
    const QUrl fallback(QStringLiteral("file:///") + QString::fromStdString(Fallback));
    return SafeDownloadName(QString::fromStdString(ValidUtf8(Name)), fallback, static_cast<int>(MaxBytes))
        .toStdString();
}
