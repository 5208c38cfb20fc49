#include "platform/core/StateFiles.h"

#include "platform/core/CodePage.h"
#include "platform/core/PrivateFiles.h"
#include "platform/core/Runtime.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool IsMainProgram(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FamilyDirectory() {
    return FamilyDirectoryOf(ApplicationDirectory());
}

bool UserCanWrite(const std::string& Directory) {
    // Creating a file needs both: writing the folder and passing through it.
    return ::access(Directory.c_str(), W_OK | X_OK) == 0;
}

std::string UserFolder(QStandardPaths::StandardLocation Location) {
    const QString folder =
        QStandardPaths::writableLocation(Location) + '/' + QString::fromStdString(ApplicationId());
    // Only the user may enter it. A folder that cannot be made shows up as the file error of the
    // first open or write.
    MakePrivateFolder(folder);
    return ToCodePage(folder) + "/";
}
} // namespace

std::string ApplicationId() {
    return WEB_APPLICATION_ID;
}

std::string FamilyDirectoryOf(const std::string& ProgramDirectory) {
    std::string directory = ProgramDirectory;
    if (directory.empty() || directory.back() != '/')
        directory += '/';
    if (directory.size() < 2 || IsMainProgram(directory + MainProgramName))
        return directory;
    const size_t cut = directory.find_last_of('/', directory.size() - 2);
    if (cut == std::string::npos)
        return directory;
    const std::string parent = directory.substr(0, cut + 1);
    return IsMainProgram(parent + MainProgramName) ? parent : directory;
}

std::string StateFilePath(const std::string& Name, TStateKind Kind) {
    const std::string directory = FamilyDirectory();
    if (UserCanWrite(directory))
        return directory + Name;
    return UserFolder(Kind == TStateKind::Config ? QStandardPaths::GenericConfigLocation
                                                 : QStandardPaths::GenericDataLocation) +
           Name;
}

void PlaceUserStateFiles(std::initializer_list<const char*> Names) {
    if (UserCanWrite(FamilyDirectory()))
        return;
    for (const char* name : Names) {
        QFile file(FromCodePage(StateFilePath(name, TStateKind::Data)));
        // An existing file stays as it is; one that cannot be made is reported by its first read.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}
