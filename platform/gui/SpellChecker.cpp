/*
 * Checks words against a Hunspell dictionary joined with the user's own word list. The constructor
 * loads both; after that Misspelled cuts a text into spans with Words and keeps those that
 * IsCorrect rejects. Text goes to Hunspell through ToDictionary and its answers come back through
 * FromDictionary, because a dictionary may use another encoding than UTF-8. Without a dictionary
 * FHunspell stays null, and every word then passes as correct. AddToPersonal changes the word set,
 * tells the listeners and then writes the file.
 */
#include "platform/gui/SpellChecker.h"

#include "platform/core/CodePage.h"
#include "platform/core/PrivateFiles.h"
#include "platform/core/StateFiles.h"
#include "platform/core/SysUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringConverter>
#include <algorithm>
#include <hunspell.hxx>

namespace {
// Combining marks count too, so a letter stored as a base character plus an accent does not split
// its word.
bool IsWordChar(QChar C) {
    return C.isLetter() || C.isMark();
}

bool IsInnerJoiner(QChar C) {
    return C == u'-' || C == u'\'' || C == QChar(0x2019);
}

// Parts of a text that are addresses rather than words.
bool IsAddress(QStringView Chunk) {
    return Chunk.contains(u'@') || Chunk.contains(QLatin1String("://")) ||
           Chunk.startsWith(QLatin1String("www."), Qt::CaseInsensitive);
}

} // namespace

TSpellChecker::TSpellChecker(const QString& DictionaryDir, const QString& Language,
                             const QString& PersonalList, QObject* Parent)
    : QObject(Parent), FLanguage(Language), FPersonalList(PersonalList) {
    const QString base = DictionaryDir + u'/' + Language;
    if (!Language.isEmpty() && QFileInfo(base + ".aff").isFile() && QFileInfo(base + ".dic").isFile()) {
        FHunspell = std::make_unique<Hunspell>(QFile::encodeName(base + ".aff").constData(),
                                               QFile::encodeName(base + ".dic").constData());
        // Has to be settled before the loop below, because ToDictionary chooses its conversion by
        // FUtf8.
        FUtf8 =
            QString::fromStdString(FHunspell->get_dict_encoding()).compare("UTF-8", Qt::CaseInsensitive) == 0;
    }
    for (const QString& word : ReadPersonalList(PersonalList)) {
        FPersonal.insert(word);
        if (FHunspell)
            FHunspell->add(ToDictionary(word));
    }
}

QStringList TSpellChecker::ReadPersonalList(const QString& PersonalList) {
    QStringList words;
    std::string list;
    try {
        // Never waits on a FIFO in the list's place; adding a word then reports it.
        if (!PersonalList.isEmpty())
            list = ReadFileWhole(ToCodePage(PersonalList));
    } catch (const EFOpenError&) {
        // Missing or not a file: no personal words.
    }
    // Trimming also takes off the carriage return of a CRLF file, and the empty piece behind the
    // last newline is skipped.
    for (const QByteArray& line : QByteArray::fromStdString(list).split('\n')) {
        const QString word = QString::fromUtf8(line).trimmed();
        if (!word.isEmpty())
            words << word;
    }
    return words;
}

QStringList TSpellChecker::PersonalWords() const {
    QStringList words(FPersonal.begin(), FPersonal.end());
    std::sort(words.begin(), words.end());
    return words;
}

QString TSpellChecker::ProgramPersonalList() {
    return FromCodePage(StateFilePath(PersonalListName, TStateKind::Data));
}

TSpellChecker::~TSpellChecker() = default;

TSpellChecker& TSpellChecker::Program() {
    static QPointer<TSpellChecker> checker;
    const QString list = ProgramPersonalList();
    // The path is compared at each call, so a changed state folder brings a new checker. The old
    // one goes by deleteLater, which keeps references still in use further up the stack valid
    // until control is back in the event loop. The QPointer turns null when the application object
    // deletes its child.
    if (!checker || checker->PersonalList() != list) {
        if (checker)
            checker->deleteLater();
        const QString dir = QString::fromLatin1(SystemDictionaryDir);
        checker = new TSpellChecker(dir, ChooseLanguage(InstalledLanguages(dir), QLocale::system()), list,
                                    QCoreApplication::instance());
    }
    return *checker;
}

QStringList TSpellChecker::InstalledLanguages(const QString& Dir) {
    QStringList languages;
    for (const QFileInfo& aff : QDir(Dir).entryInfoList({QStringLiteral("*.aff")}, QDir::Files, QDir::Name))
        if (QFileInfo::exists(aff.absolutePath() + u'/' + aff.completeBaseName() + ".dic"))
            languages << aff.completeBaseName();
    return languages;
}

// With en_GB and en_US installed, a desktop of en_IE finds neither its own name nor "en_EN", so
// the loop takes the first in list order, en_GB. The C locale skips both steps and gets the
// fallback.
QString TSpellChecker::ChooseLanguage(const QStringList& Installed, const QLocale& Desktop) {
    const QString name = Desktop.name(); // "hu_HU", "C" for none
    if (Installed.contains(name))
        return name;
    const QString language = name.section(u'_', 0, 0);
    if (language != QLatin1String("C") && !language.isEmpty()) {
        // The language's own country first ("de_DE"), then any.
        if (Installed.contains(language + u'_' + language.toUpper()))
            return language + u'_' + language.toUpper();
        for (const QString& candidate : Installed)
            if (candidate.section(u'_', 0, 0) == language)
                return candidate;
    }
    return QString::fromLatin1(FallbackLanguage);
}

std::string TSpellChecker::ToDictionary(const QString& Word) const {
    if (FUtf8)
        return Word.toUtf8().toStdString();
    // Reached only with a dictionary loaded: FUtf8 starts true and is cleared only after FHunspell
    // is set. An encoding name unknown to Qt falls back to Latin-1, and FromDictionary does the
    // same on the way back.
    QStringEncoder encoder(FHunspell->get_dict_encoding().c_str());
    if (!encoder.isValid())
        return Word.toLatin1().toStdString();
    return QByteArray(encoder(Word)).toStdString();
}

QString TSpellChecker::FromDictionary(const std::string& Word) const {
    if (FUtf8)
        return QString::fromStdString(Word);
    QStringDecoder decoder(FHunspell->get_dict_encoding().c_str());
    if (!decoder.isValid())
        return QString::fromLatin1(Word.data(), static_cast<qsizetype>(Word.size()));
    return decoder(QByteArray::fromStdString(Word));
}

bool TSpellChecker::IsCorrect(const QString& Word) const {
    if (!FHunspell || Word.isEmpty())
        return true;
    // With "kutya" in the list, "Kutya" passes by the second test; "KUTYA" becomes "kUTYA", misses
    // the set and is left to Hunspell.
    if (FPersonal.contains(Word))
        return true;
    // A word of the personal list may start a sentence.
    if (Word[0].isUpper() && FPersonal.contains(Word[0].toLower() + Word.mid(1)))
        return true;
    return FHunspell->spell(ToDictionary(Word));
}

QStringList TSpellChecker::Suggestions(const QString& Word, int Max) const {
    QStringList result;
    if (!FHunspell || Word.isEmpty())
        return result;
    for (const std::string& suggestion : FHunspell->suggest(ToDictionary(Word))) {
        if (result.size() >= Max)
            break;
        result << FromDictionary(suggestion);
    }
    return result;
}

void TSpellChecker::AddToPersonal(const QString& Word) {
    const QString word = Word.trimmed();
    if (word.isEmpty() || FPersonal.contains(word))
        return;
    FPersonal.insert(word);
    if (FHunspell)
        FHunspell->add(ToDictionary(word));
    // Marked again first: a list that cannot be written still holds the word this run.
    emit PersonalListChanged();
    // The whole list is written each time, so a word whose write failed goes out with the next one
    // added.
    const QStringList words = PersonalWords();
    SavePrivateFile(ToCodePage(FPersonalList), (words.join(u'\n') + u'\n').toUtf8().toStdString());
}

// Cuts the text at white space first, so that an address can be dropped as a whole, then collects
// runs of letters inside each remaining chunk. In "jól-rosszul, abc123" the first chunk gives
// start 0, length 11, without the comma; the run "abc" is dropped because a digit follows it.
QList<TWordSpan> TSpellChecker::Words(const QString& Text) {
    QList<TWordSpan> words;
    const qsizetype n = Text.size();
    qsizetype chunkStart = 0;
    while (chunkStart < n) {
        while (chunkStart < n && Text[chunkStart].isSpace())
            ++chunkStart;
        qsizetype chunkEnd = chunkStart;
        while (chunkEnd < n && !Text[chunkEnd].isSpace())
            ++chunkEnd;
        if (chunkEnd > chunkStart && !IsAddress(QStringView(Text).mid(chunkStart, chunkEnd - chunkStart))) {
            qsizetype i = chunkStart;
            while (i < chunkEnd) {
                if (!IsWordChar(Text[i])) {
                    ++i;
                    continue;
                }
                const qsizetype start = i;
                // A joiner stays in the word only with a letter right behind it: "kutya-" ends
                // before the hyphen, and "a--b" gives two words.
                while (i < chunkEnd && (IsWordChar(Text[i]) || (IsInnerJoiner(Text[i]) && i + 1 < chunkEnd &&
                                                                IsWordChar(Text[i + 1]) && i > start)))
                    ++i;
                const QChar before = start > chunkStart ? Text[start - 1] : QChar(u' ');
                const QChar after = i < chunkEnd ? Text[i] : QChar(u' ');
                // "&nbsp;", "&#x41;", "abc123": not words.
                const bool reference = before == u'&' || before == u'#';
                if (!reference && !before.isDigit() && !after.isDigit())
                    words.append({start, i - start});
            }
        }
        chunkStart = chunkEnd;
    }
    return words;
}

QList<TWordSpan> TSpellChecker::Misspelled(const QString& Text) const {
    QList<TWordSpan> wrong;
    if (!FHunspell)
        return wrong;
    for (const TWordSpan& word : Words(Text))
        if (!IsCorrect(Text.mid(word.Start, word.Length)))
            wrong.append(word);
    return wrong;
}
