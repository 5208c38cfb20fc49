#include "browser/Downloads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

namespace {
// "a.txt" -> ("a", ".txt"); "a.tar.gz" -> ("a", ".tar.gz"); ".profile" -> (".profile", "").
std::pair<QString, QString> SplitName(const QString& Name) {
    qsizetype dot = Name.lastIndexOf(u'.');
    if (dot <= 0)
        return {Name, QString()};
    const qsizetype tar = Name.lastIndexOf(QLatin1String(".tar."), -1, Qt::CaseInsensitive);
    if (tar > 0 && tar + 4 == dot)
        dot = tar;
    return {Name.left(dot), Name.mid(dot)};
}

QString SizeText(qint64 Bytes) {
    return QLocale(QLocale::Hungarian).formattedDataSize(Bytes, 1, QLocale::DataSizeSIFormat);
}
} // namespace

QString UniqueDownloadName(const QString& Folder, const QString& Name, const QSet<QString>& Taken) {
    QString name = QFileInfo(Name).fileName().trimmed();
    if (name.isEmpty() || name == u"." || name == u"..")
        name = QStringLiteral("letoltes");
    const auto [base, extension] = SplitName(name);
    const QDir folder(Folder);
    auto free = [&](const QString& Candidate) {
        return !Taken.contains(Candidate) && !QFileInfo::exists(folder.filePath(Candidate)) &&
               !QFileInfo::exists(folder.filePath(Candidate + TDownloads::PartSuffix));
    };
    if (free(name))
        return name;
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(extension);
        if (free(candidate))
            return candidate;
    }
}

TDownloads::TDownloads(QWebEngineProfile* Profile, QObject* Parent) : QObject(Parent) {
    connect(Profile, &QWebEngineProfile::downloadRequested, this, &TDownloads::Start);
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
    QString suggested = Request->suggestedFileName();
    if (Request->isSavePageDownload()) {
        // One file that holds the page with its pictures.
        Request->setSavePageFormat(QWebEngineDownloadRequest::MimeHtmlSaveFormat);
        suggested = SplitName(suggested).first + QStringLiteral(".mhtml");
    }
    // The engine asks again, with a new request of the same id, when it resumes a broken
    // download: same place, same name.
    QString name = FNames.value(Request->id());
    if (name.isEmpty()) {
        name = UniqueDownloadName(folder, suggested, FRunning);
        FNames.insert(Request->id(), name);
    }
    FRunning.insert(name);
    Request->setDownloadDirectory(folder);
    Request->setDownloadFileName(name + PartSuffix);
    QPointer<QWebEnginePage> page = Request->page();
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

void TDownloads::Ended(QWebEngineDownloadRequest* Request, const QString& Name, QWebEnginePage* Page) {
    FRunning.remove(Name);
    FNames.remove(Request->id());
    QWebEnginePage* page = Page;
    const QDir folder(Request->downloadDirectory());
    const QString part = folder.filePath(Request->downloadFileName());
    Request->deleteLater();
    if (Request->state() == QWebEngineDownloadRequest::DownloadCompleted) {
        // The name may have been taken meanwhile by another program.
        const QString final = folder.filePath(QFileInfo::exists(folder.filePath(Name))
                                                  ? UniqueDownloadName(folder.path(), Name, FRunning)
                                                  : Name);
        if (QFile::rename(part, final)) {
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
