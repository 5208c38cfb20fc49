#pragma once
// Downloads of every browser page: saved without a question into the user's download folder,
// never over an existing file, under a temporary name until complete.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

class QWebEngineDownloadRequest;
class QWebEnginePage;
class QWebEngineProfile;

// Name, or "Name (1).ext", "Name (2).ext", ...: the first that names no file in Folder and is
// not in Taken. A name without a usable base becomes "letoltes".
QString UniqueDownloadName(const QString& Folder, const QString& Name, const QSet<QString>& Taken = {});

class TDownloads : public QObject {
    Q_OBJECT
public:
    // Takes the downloads of Profile.
    TDownloads(QWebEngineProfile* Profile, QObject* Parent);

    // The user's download folder (QStandardPaths::DownloadLocation), else the home folder.
    static QString Folder();

    static constexpr const char* PartSuffix = ".part";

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

    // Final names of downloads still running.
    QSet<QString> FRunning;
    // The same, by the engine's download id.
    QHash<quint32, QString> FNames;
};
