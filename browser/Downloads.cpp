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
#include <QTextBoundaryFinder>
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
// "a.txt" -> ("a", ".txt"); "a.tar.gz" -> ("a", ".tar.gz"); "README" -> ("README", "").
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

qsizetype Utf8Size(const QString& Text) {
    return Text.toUtf8().size();
}

// Base cut at a character boundary so that Base + Tail takes at most MaxBytes of UTF-8.
QString Fit(const QString& Base, const QString& Tail, qsizetype MaxBytes) {
    const qsizetype room = MaxBytes - Utf8Size(Tail);
    if (Utf8Size(Base) <= room)
        return Base + Tail;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, Base);
    qsizetype cut = 0;
    for (qsizetype next = characters.toNextBoundary(); next > 0; next = characters.toNextBoundary()) {
        if (Utf8Size(Base.left(next)) > room)
            break;
        cut = next;
    }
    return Base.left(cut) + Tail;
}

// Name, or Base (n) Extension, within the bytes a file name may take.
QString Numbered(const QString& Name, int N, qsizetype MaxBytes) {
    auto [base, extension] = SplitName(Name);
    // An "extension" that long is rather a part of the name.
    if (Utf8Size(extension) > MaxBytes / 4) {
        base = Name;
        extension.clear();
    }
    const QString tail = N > 0 ? QStringLiteral(" (%1)%2").arg(N).arg(extension) : extension;
    return Fit(base, tail, MaxBytes);
}

QString Cleaned(QString Name, qsizetype MaxBytes) {
    const qsizetype nul = Name.indexOf(QChar(0));
    if (nul >= 0)
        Name.truncate(nul);
    Name = Name.mid(std::max(Name.lastIndexOf(u'/'), Name.lastIndexOf(u'\\')) + 1);
    for (qsizetype i = 0; i < Name.size(); ++i) {
        const char16_t c = Name.at(i).unicode();
        const bool surrogate = QChar::isSurrogate(c);
        const bool pair = QChar::isHighSurrogate(c) && i + 1 < Name.size() && Name.at(i + 1).isLowSurrogate();
        if (pair) {
            ++i;
            continue;
        }
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) ||
            (c >= 0x2066 && c <= 0x2069) || surrogate)
            Name[i] = u'_';
    }
    qsizetype first = 0, last = Name.size();
    while (first < last && (Name.at(first) == u'.' || Name.at(first) == u' '))
        ++first;
    while (last > first && (Name.at(last - 1) == u'.' || Name.at(last - 1) == u' '))
        --last;
    Name = Name.mid(first, last - first);
    Name = Numbered(Name, 0, MaxBytes);
    // A cut may leave a trailing space or dot before the extension-less end.
    while (Name.endsWith(u'.') || Name.endsWith(u' '))
        Name.chop(1);
    return Name;
}

// An entry of that name, whatever it is: lstat, so a dangling link counts.
bool Occupied(const QString& Path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(Path).constData(), &st) == 0 || errno != ENOENT;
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

QString SafeDownloadName(const QString& Name, const QUrl& Url, int MaxBytes) {
    QString name = Cleaned(Name, MaxBytes);
    if (name.isEmpty())
        name = Cleaned(Url.fileName(QUrl::FullyDecoded), MaxBytes);
    return name.isEmpty() ? QStringLiteral("letoltes") : name;
}

QString UniqueDownloadName(const QString& Folder, const QString& Name, const QSet<QString>& Taken) {
    const QDir folder(Folder);
    const QString part = QString::fromLatin1(TDownloads::PartSuffix);
    const QString engine = part + QString::fromLatin1(TDownloads::EngineSuffix);
    for (int n = 0;; ++n) {
        const QString candidate = Numbered(Name, n, 255 - engine.size());
        if (!Taken.contains(candidate) && !Occupied(folder.filePath(candidate)) &&
            !Occupied(folder.filePath(candidate + part)) && !Occupied(folder.filePath(candidate + engine)))
            return candidate;
    }
}

bool MoveIntoPlace(const QString& From, const QString& To) {
    const QByteArray from = QFile::encodeName(From), to = QFile::encodeName(To);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a new hard link fails as well when To is taken.
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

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
            suggested = SafeDownloadName(SplitName(suggested).first + QStringLiteral(".mhtml"));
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
        bool moved = MoveIntoPlace(part, final);
        for (int attempt = 0; !moved && errno == EEXIST && attempt < 100; ++attempt) {
            final = folder.filePath(UniqueDownloadName(folder.path(), Name, FRunning));
            moved = MoveIntoPlace(part, final);
        }
        if (moved) {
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
