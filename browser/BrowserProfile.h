#pragma once
// What the browsers of one profile share: the engine's profile (cookies, cache, settings), the
// downloads, and the answers the user gave to the pages' questions (certificates, permissions,
// several downloads) while it lives.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <optional>

class QWebEngineProfile;
class TDownloads;

class TBrowserProfile : public QObject {
    Q_OBJECT
public:
    // StorageName names a persistent profile kept under the user's data and cache folders; an
    // empty name keeps everything in memory until the object goes.
    explicit TBrowserProfile(const QString& StorageName, QObject* Parent = nullptr);
    ~TBrowserProfile() override;

    // The program's own profile ("web"), made on first use and kept until the application ends.
    static TBrowserProfile* Program();

    QWebEngineProfile* Engine() const { return FEngine; }
    // The language of the engine's spell checker ("hu-HU"), empty when no dictionary was found.
    QString SpellCheckLanguage() const { return FSpellCheckLanguage; }
    // The folder of the engine's dictionaries (.bdic), as the engine looks for it; empty for none.
    static QString EngineDictionaryDir();
    // The desktop's language among those dictionaries, else Hungarian; empty when neither is there.
    static QString EngineSpellCheckLanguage();
    TDownloads* Downloads() const { return FDownloads; }
    // The engine's checker reads the user's own words from its profile folder when it starts:
    // Words (the personal list) go there, for a profile kept on disk. Raises EFCreateError.
    void WriteEngineWords(const QStringList& Words) const;

    // Answers that let something through hold for the profile's life: a certificate by its key,
    // a permission (yes or no) by origin and feature.
    bool CertificateAccepted(const QString& Key) const { return FAcceptedCertificates.contains(Key); }
    void AcceptCertificate(const QString& Key) { FAcceptedCertificates.insert(Key); }
    std::optional<bool> PermissionAnswer(const QString& Key) const;
    void SetPermissionAnswer(const QString& Key, bool Yes) { FPermissionAnswers.insert(Key, Yes); }
    // Whether pages of Host may download several files by themselves.
    std::optional<bool> SeveralDownloadsAnswer(const QString& Host) const;
    void SetSeveralDownloadsAnswer(const QString& Host, bool Yes) { FSeveralDownloads.insert(Host, Yes); }

private:
    QWebEngineProfile* FEngine;
    TDownloads* FDownloads;
    QString FSpellCheckLanguage;
    QSet<QString> FAcceptedCertificates;
    QHash<QString, bool> FPermissionAnswers;
    QHash<QString, bool> FSeveralDownloads;
};
