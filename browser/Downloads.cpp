#include "browser/Downloads.h"

#include "browser/BrowserProfile.h"
#include "browser/WebPage.h"
#include "platform/gui/Dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString SizeText(qint64 Bytes) {
    return QLocale(QLocale::Hungarian).formattedDataSize(Bytes, 1, QLocale::DataSizeSIFormat);
}

// The temporary file, made here so that it is new and no link: O_EXCL refuses any entry.
int Reserve(const QString& Path) {
    const int fd = ::open(QFile::encodeName(Path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

QString HostOf(const QUrl& Url) {
    return Url.host().isEmpty() ? Url.scheme() : Url.host();
}
} // namespace

TDownloads::TDownloads(TBrowserProfile* Profile, QObject* Parent) : QObject(Parent), FProfile(Profile) {
    connect(Profile->Engine(), &QWebEngineProfile::downloadRequested, this, &TDownloads::Start);
}

QString TDownloads::Folder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return folder;
}

void TDownloads::Start(QWebEngineDownloadRequest* Request) {
    const QString folder = Folder();
    QDir().mkpath(folder);
    // The engine asks again, with a new request of the same id, when it resumes a broken
    // download: same place, same name, its temporary file already there.
    QString name = FNames.value(Request->id());
    QPointer<QWebEnginePage> page = Request->page();
    if (name.isEmpty()) {
        if (!Allowed(Request))
            return; // not accepted: the engine drops it
        QString suggested = SafeDownloadName(Request->suggestedFileName(), Request->url());
        if (Request->isSavePageDownload()) {
            // One file that holds the page with its pictures.
            Request->setSavePageFormat(QWebEngineDownloadRequest::MimeHtmlSaveFormat);
            suggested = SafeDownloadName(SplitFileExtension(suggested).first + QStringLiteral(".mhtml"));
        }
        int error = EEXIST;
        // Another program may take a name between the look and the making.
        for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
            name = UniqueDownloadName(folder, suggested, FRunning);
            // The engine's own temporary name was free when looked at; it renames its file onto
            // this one, which replaces the entry itself, never what a link points to.
            error = Reserve(QDir(folder).filePath(name + PartSuffix));
        }
        if (error != 0) {
            emit Failed(page.data(),
                        QStringLiteral("A letöltés nem menthető ide: %1 (%2)")
                            .arg(QDir(folder).filePath(name), QString::fromLocal8Bit(::strerror(error))));
            return;
        }
        FNames.insert(Request->id(), name);
    }
    FRunning.insert(name);
    Request->setDownloadDirectory(folder);
    Request->setDownloadFileName(name + PartSuffix);
    auto progress = [this, Request, name, page] {
        const qint64 total = Request->totalBytes(), received = Request->receivedBytes();
        if (total > 0) {
            const int percent = int(received * 100 / total);
            emit Progress(page.data(), QStringLiteral("Letöltés: %1 – %2%").arg(name).arg(percent), percent);
        } else {
            emit Progress(page.data(), QStringLiteral("Letöltés: %1 – %2").arg(name, SizeText(received)), -1);
        }
    };
    connect(Request, &QWebEngineDownloadRequest::receivedBytesChanged, this, progress);
    connect(Request, &QWebEngineDownloadRequest::isFinishedChanged, this, [this, Request, name, page] {
        if (Request->isFinished())
            Ended(Request, name, page);
    });
    // The engine keeps a broken download to resume it; nothing here resumes, so it ends.
    connect(Request, &QWebEngineDownloadRequest::stateChanged, this, [Request](auto State) {
        if (State == QWebEngineDownloadRequest::DownloadInterrupted && !Request->isFinished())
            Request->cancel();
    });
    Request->accept();
    progress();
}

// A page's first download is its own business; one more before the user has touched the page
// again is asked about, once per host for the profile's life.
bool TDownloads::Allowed(QWebEngineDownloadRequest* Request) {
    auto* page = qobject_cast<TWebPage*>(Request->page());
    if (!page || page->TakeDownloadFromUser())
        return true;
    const QUrl origin = page->url().isValid() && !page->url().isEmpty() ? page->url() : Request->url();
    const QString host = HostOf(origin);
    if (const std::optional<bool> known = FProfile->SeveralDownloadsAnswer(host))
        return *known;
    // A further download while the question is open waits for no one: refused.
    if (FAsking.contains(host))
        return false;
    FAsking.insert(host);
    QWebEngineView* view = QWebEngineView::forPage(page);
    const bool yes = CurrentDialogs().ConfirmDefaultNo(
        view ? view->window() : nullptr, QStringLiteral("Letöltés"), SeveralDownloadsQuestion());
    FAsking.remove(host);
    FProfile->SetSeveralDownloadsAnswer(host, yes);
    return yes;
}

void TDownloads::Ended(QWebEngineDownloadRequest* Request, const QString& Name, QWebEnginePage* Page) {
    FRunning.remove(Name);
    FNames.remove(Request->id());
    QWebEnginePage* page = Page;
    const QDir folder(Request->downloadDirectory());
    const QString part = folder.filePath(Request->downloadFileName());
    Request->deleteLater();
    if (Request->state() == QWebEngineDownloadRequest::DownloadCompleted) {
        // The name may have been taken meanwhile by another program: the next free one.
        QString final = folder.filePath(Name);
        std::error_code error = MoveIntoPlace(part, final);
        for (int attempt = 0; error == std::errc::file_exists && attempt < 100; ++attempt) {
            final = folder.filePath(UniqueDownloadName(folder.path(), Name, FRunning));
            error = MoveIntoPlace(part, final);
        }
        if (!error) {
            emit Finished(page, final);
            return;
        }
        QFile::remove(part);
        emit Failed(page, QStringLiteral("A letöltött fájl nem menthető ide: %1").arg(final));
        return;
    }
    QFile::remove(part);
    QString message = QStringLiteral("A letöltés nem sikerült: %1").arg(Name);
    if (Request->state() == QWebEngineDownloadRequest::DownloadInterrupted &&
        Request->interruptReason() != QWebEngineDownloadRequest::UserCanceled)
        message += QStringLiteral(" (%1)").arg(Request->interruptReasonString());
    emit Failed(page, message);
}
