#include "browser/BrowserProfile.h"

#include "browser/Downloads.h"
#include "platform/core/CodePage.h"
#include "platform/core/PrivateFiles.h"
#include "platform/gui/SpellChecker.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

TBrowserProfile::TBrowserProfile(const QString& StorageName, QObject* Parent) : QObject(Parent) {
    FEngine = StorageName.isEmpty() ? new QWebEngineProfile(this) : new QWebEngineProfile(StorageName, this);
    if (!StorageName.isEmpty()) {
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        FEngine->setPersistentStoragePath(data + u'/' + StorageName + QStringLiteral("/browser"));
        FEngine->setCachePath(cache + u'/' + StorageName + QStringLiteral("/browser"));
        FEngine->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    }
    // PDF links open in the engine's viewer; pages may ask for full screen.
    QWebEngineSettings* settings = FEngine->settings();
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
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
