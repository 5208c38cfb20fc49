#include "browser/BrowserProfile.h"

#include "browser/Downloads.h"

#include <QCoreApplication>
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
}

TBrowserProfile::~TBrowserProfile() = default;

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
