#pragma once
// Downloads of every browser page: saved without a question into the user's download folder under
// a safe name, never over an existing entry nor through a link, under a temporary name until
// complete. A page that starts further downloads by itself is asked about once per host.

#include "platform/core/FileNames.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

class QWebEngineDownloadRequest;
class QWebEnginePage;
class QWebEngineProfile;
class TBrowserProfile;

class TDownloads : public QObject {
    Q_OBJECT
public:
    // Takes the downloads of Profile's engine; the answers about several downloads are kept by
    // Profile.
    TDownloads(TBrowserProfile* Profile, QObject* Parent);

    // The user's download folder (QStandardPaths::DownloadLocation), else the home folder.
    static QString Folder();

    static constexpr const char* PartSuffix = DownloadPartSuffix;
    // The engine writes the temporary file under this name and renames it when complete.
    static constexpr const char* EngineSuffix = DownloadEngineSuffix;
    static QString SeveralDownloadsQuestion() {
        return QStringLiteral("Az oldal több fájlt szeretne letölteni. Engedélyezi?");
    }

signals:
    // Progress of a download Page started (Page may be null): the status text and the share
    // done (0-100, or -1 when the size is unknown).
    void Progress(QWebEnginePage* Page, const QString& Text, int Percent);
    // Done: the saved file's full path.
    void Finished(QWebEnginePage* Page, const QString& Path);
    // Failed or cancelled: the message, and nothing left on disk.
    void Failed(QWebEnginePage* Page, const QString& Message);

private:
    void Start(QWebEngineDownloadRequest* Request);
    // Page as it was when the download started (the request may no longer know it).
    void Ended(QWebEngineDownloadRequest* Request, const QString& Name, QWebEnginePage* Page);
    // False when the page started another download by itself and the user does not allow it.
    bool Allowed(QWebEngineDownloadRequest* Request);

    TBrowserProfile* FProfile;
    // Hosts whose question about several downloads is open.
    QSet<QString> FAsking;
    // Final names of downloads still running.
    QSet<QString> FRunning;
    // The same, by the engine's download id.
    QHash<quint32, QString> FNames;
};
