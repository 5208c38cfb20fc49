#pragma once
// Spelling of the user's own text with Debian's Hunspell dictionaries: the desktop's language,
// Hungarian when none of the dictionaries fits it, and the user's personal word list, which
// every window shares.

#include "platform/core/TextSpan.h"

#include <QList>
#include <QLocale>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

class Hunspell;

// A word of a text: where it starts and how long it is.
using TWordSpan = TTextSpan;

// One checker serves every box of the program; each box's spelling helper listens to it, so a
// word added in one box is accepted in all of them at once.
class TSpellChecker : public QObject {
    Q_OBJECT
public:
    // Where Debian puts the Hunspell dictionaries.
    static constexpr const char* SystemDictionaryDir = "/usr/share/hunspell";
    // The language used when no dictionary fits the desktop's.
    static constexpr const char* FallbackLanguage = "hu_HU";
    // The personal word list's name among the program's state files.
    static constexpr const char* PersonalListName = "szotar.list";

    // Loads the dictionary of Language (a name such as "hu_HU") from DictionaryDir and the
    // personal words from PersonalList (one word a line, UTF-8; missing means none).
    TSpellChecker(const QString& DictionaryDir, const QString& Language, const QString& PersonalList,
                  QObject* Parent = nullptr);
    ~TSpellChecker() override;

    // The checker of the program, owned by the application object: the desktop's language, the
    // personal list among the state files. Loaded on first use, and loaded anew for another state
    // folder; boxes hold it by a guarded pointer, so one that outlives it checks nothing.
    static TSpellChecker& Program();

    // The words of a personal list file (one a line, UTF-8); none when it cannot be read.
    static QStringList ReadPersonalList(const QString& PersonalList);
    // The program's personal list among the state files.
    static QString ProgramPersonalList();
    // The personal words, sorted.
    QStringList PersonalWords() const;

    // The dictionaries (language names) found in Dir.
    static QStringList InstalledLanguages(const QString& Dir);
    // The dictionary for Desktop among Installed: the full name ("de_AT"), then the language
    // alone ("de_DE" for "de_AT"), else the fallback (which may be missing too).
    static QString ChooseLanguage(const QStringList& Installed, const QLocale& Desktop);

    // False when the dictionary could not be loaded: nothing is marked then.
    bool Available() const { return static_cast<bool>(FHunspell); }
    QString Language() const { return FLanguage; }
    QString PersonalList() const { return FPersonalList; }

    bool IsCorrect(const QString& Word) const;
    QStringList Suggestions(const QString& Word, int Max = 8) const;
    // Adds Word to the personal list, tells the boxes (PersonalListChanged) and writes it (0600).
    // Raises EFCreateError when it cannot be written; the word is accepted for this run all the same.
    void AddToPersonal(const QString& Word);
    bool InPersonal(const QString& Word) const { return FPersonal.contains(Word); }

    // The words of Text worth checking: runs of letters (with inner hyphens and apostrophes);
    // a run that holds a digit, and the whole of an address ("@", "://", "www.") and of a
    // character reference ("&nbsp;") are left out.
    static QList<TWordSpan> Words(const QString& Text);
    // The misspelled ones among them.
    QList<TWordSpan> Misspelled(const QString& Text) const;

signals:
    // A word joined the personal list: every box marks its text again.
    void PersonalListChanged();

private:
    std::string ToDictionary(const QString& Word) const;
    QString FromDictionary(const std::string& Word) const;

    std::unique_ptr<Hunspell> FHunspell;
    QString FLanguage;
    QString FPersonalList;
    bool FUtf8 = true;
    QSet<QString> FPersonal;
};
