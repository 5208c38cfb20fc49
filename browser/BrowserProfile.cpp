#include "browser/BrowserProfile.h"

#include "browser/Downloads.h"
#include "platform/core/CodePage.h"
#include "platform/core/PrivateFiles.h"
#include "platform/core/StateFiles.h"
#include "platform/gui/SpellChecker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace {
// The engine's data lives with the rest of the program's, under its one name; what an earlier
// version kept under the bare storage name is moved over once.
QString StorageFolder(QStandardPaths::StandardLocation Location, const QString& StorageName) {
    const QString base = QStandardPaths::writableLocation(Location);
    const QString program = base + u'/' + QString::fromStdString(ApplicationId());
    const QString folder = program + u'/' + StorageName;
    const QString old = base + u'/' + StorageName;
    MakePrivateFolder(program);
    if (QFileInfo::exists(old + QStringLiteral("/browser")) && !QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        if (QDir().rename(old + QStringLiteral("/browser"), folder + QStringLiteral("/browser")))
            QDir().rmdir(old); // only when nothing else is left in it
    }
    return folder + QStringLiteral("/browser");
}
} // namespace

TBrowserProfile::TBrowserProfile(const QString& StorageName, QObject* Parent) : QObject(Parent) {
    FEngine = StorageName.isEmpty() ? new QWebEngineProfile(this) : new QWebEngineProfile(StorageName, this);
    if (!StorageName.isEmpty()) {
        FEngine->setPersistentStoragePath(StorageFolder(QStandardPaths::GenericDataLocation, StorageName));
        FEngine->setCachePath(StorageFolder(QStandardPaths::GenericCacheLocation, StorageName));
        FEngine->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    }
    // PDF links open in the engine's viewer; pages may ask for full screen.
    QWebEngineSettings* settings = FEngine->settings();
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    // A local file reaches no network and opens windows only after the user's click or key (the
    // engine's own rule). The engine's switch for other local files would also hide the page's
    // own pictures: it stays on, and each page's guard (TWebPage) lets a local page have only
    // the pictures, styles and scripts of its own folder, never read a file by script.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    FDownloads = new TDownloads(this, this);
    // Text fields are checked in the desktop's language, Hungarian when no dictionary fits it.
    FSpellCheckLanguage = EngineSpellCheckLanguage();
    if (!StorageName.isEmpty() && !FSpellCheckLanguage.isEmpty()) {
        // The personal list holds for pages too; a list that cannot be passed on only costs marks.
        try {
            WriteEngineWords(TSpellChecker::ReadPersonalList(TSpellChecker::ProgramPersonalList()));
        } catch (const std::exception&) {
        }
    }
    if (!FSpellCheckLanguage.isEmpty()) {
        FEngine->setSpellCheckLanguages({FSpellCheckLanguage});
        FEngine->setSpellCheckEnabled(true);
    }
}

QString TBrowserProfile::EngineDictionaryDir() {
    // Where the engine itself looks, in its order.
    QStringList candidates;
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DICTIONARIES_PATH"))
        candidates << qEnvironmentVariable("QTWEBENGINE_DICTIONARIES_PATH");
    candidates << QCoreApplication::applicationDirPath() + QStringLiteral("/qtwebengine_dictionaries")
               << QLibraryInfo::path(QLibraryInfo::DataPath) + QStringLiteral("/qtwebengine_dictionaries");
    for (const QString& dir : std::as_const(candidates))
        if (!QDir(dir).entryList({QStringLiteral("*.bdic")}, QDir::Files).isEmpty())
            return dir;
    return QString();
}

QString TBrowserProfile::EngineSpellCheckLanguage() {
    const QString dir = EngineDictionaryDir();
    if (dir.isEmpty())
        return QString();
    QStringList installed;
    for (const QString& file : QDir(dir).entryList({QStringLiteral("*.bdic")}, QDir::Files, QDir::Name))
        installed << file.chopped(5).replace(u'-', u'_');
    const QString language = TSpellChecker::ChooseLanguage(installed, QLocale::system());
    if (!installed.contains(language))
        return QString();
    return QString(language).replace(u'_', u'-');
}

TBrowserProfile::~TBrowserProfile() = default;

void TBrowserProfile::WriteEngineWords(const QStringList& Words) const {
    const QString folder = FEngine->persistentStoragePath();
    if (FEngine->isOffTheRecord() || folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QString text;
    for (const QString& word : Words)
        text += word + u'\n';
    SavePrivateFile(ToCodePage(folder + QStringLiteral("/Custom Dictionary.txt")),
                    text.toUtf8().toStdString());
}

TBrowserProfile* TBrowserProfile::Program() {
    static QPointer<TBrowserProfile> program;
    if (!program)
        program = new TBrowserProfile(QStringLiteral("web"), QCoreApplication::instance());
    return program;
}

std::optional<bool> TBrowserProfile::PermissionAnswer(const QString& Key) const {
    const auto known = FPermissionAnswers.constFind(Key);
    if (known == FPermissionAnswers.constEnd())
        return std::nullopt;
    return *known;
}

std::optional<bool> TBrowserProfile::SeveralDownloadsAnswer(const QString& Host) const {
    const auto known = FSeveralDownloads.constFind(Host);
    if (known == FSeveralDownloads.constEnd())
        return std::nullopt;
    return *known;
}
