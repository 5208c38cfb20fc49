#include "platform/core/SysUtils.h"

#include "platform/core/CodePage.h"

#include <QFileInfo>
#include <QString>

std::string ExpandFileName(const std::string& FileName) {
    if (FileName.empty())
        return FileName;
    return ToCodePage(QFileInfo(FromCodePage(FileName)).absoluteFilePath());
}

EFOpenError EFOpenError::ForFile(const std::string& FileName) {
    return EFOpenError("Cannot open file " + ExpandFileName(FileName));
}

EFCreateError EFCreateError::ForFile(const std::string& FileName) {
    return EFCreateError("Cannot create file " + ExpandFileName(FileName));
}
