#include "IniFile.h"

#include "CodePage.h"
#include "StringList.h"
#include "SysUtils.h"

#include <QFile>
#include <QFileInfo>
// Bytes as they stand: no wide-character conversion.
#define SI_NO_CONVERSION
// The packaged header keeps its template bodies behind this switch.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

class CSimpleIniDataHolder {
public:
    CSimpleIniA Ini{false, false, false};
};

TIniFile::TIniFile(const std::string& FileName)
    : FFileName(FileName), FData(std::make_unique<CSimpleIniDataHolder>()) {
    Load();
}

TIniFile::~TIniFile() = default;

void TIniFile::Load() {
    FData->Ini.Reset();
    FData->Ini.SetSpaces(false);
    QFile file(FromCodePage(FFileName));
    if (QFileInfo(file.fileName()).isDir() || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    // A file that does not parse reads as empty, as a missing one does.
    if (FData->Ini.LoadData(bytes.constData(), static_cast<size_t>(bytes.size())) < 0)
        FData->Ini.Reset();
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key,
                                 const std::string& Default) const {
    const char* value = FData->Ini.GetValue(Section.c_str(), Key.c_str(), nullptr);
    return value ? std::string(value) : Default;
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Key) const {
    return FData->Ini.GetValue(Section.c_str(), Key.c_str(), nullptr) != nullptr;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Key, const std::string& Value) {
    // Start from what the file holds now, so that changes made by others since are kept.
    Load();
    if (FData->Ini.SetValue(Section.c_str(), Key.c_str(), Value.c_str()) < 0)
        throw EFCreateError::ForFile(FFileName);
    std::string bytes;
    if (FData->Ini.Save(bytes) < 0)
        throw EFCreateError::ForFile(FFileName);
    SaveFileAtomically(FFileName, bytes);
}
