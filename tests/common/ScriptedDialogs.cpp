/*
 * Stands in for the real message, input, file and print boxes, so that tests run without a user.
 * Each box is first recorded in shown; all but Message then look at the front of the answers
 * queue. Entries come in two sorts, yes/no and text, and a box takes only its own sort. If the
 * front entry is of the other sort, or the queue is empty, the box counts as cancelled or No,
 * unanswered goes up and the queue stays as it is, so later boxes meet the same entry.
 */
#include "ScriptedDialogs.h"

#include <QPrinter>

// Serves the text, file and login boxes. Empty results have two causes: a scripted cancel uses up
// its entry and is not counted, while a missing or unsuitable answer raises unanswered.
std::optional<ScriptedDialogs::Answer> ScriptedDialogs::NextAnswer() {
    if (answers.empty() || answers.front().isConfirm) {
        ++unanswered;
        return std::nullopt;
    }
    // Copied, because pop_front destroys the entry.
    const Answer a = answers.front();
    answers.pop_front();
    if (a.cancel)
        return std::nullopt;
    return a;
}

// An empty text is still an answer; only std::nullopt means cancelled.
std::optional<QString> ScriptedDialogs::NextText() {
    const auto a = NextAnswer();
    if (!a)
        return std::nullopt;
    return a->text;
}

// Looks at yes alone, so a scripted Cancel, stored with yes false, comes out as No here.
bool ScriptedDialogs::NextConfirm() {
    if (answers.empty() || !answers.front().isConfirm) {
        ++unanswered;
        return false;
    }
    const bool yes = answers.front().yes;
    answers.pop_front();
    return yes;
}

void ScriptedDialogs::Message(QWidget*, const QString& Caption, const QString& Text, TMsgIcon Icon) {
    shown.push_back({Kind::Message, Caption, Text, QString(), Icon, false});
}

bool ScriptedDialogs::Confirm(QWidget*, const QString& Caption, const QString& Text) {
    shown.push_back({Kind::Confirm, Caption, Text, QString(), TMsgIcon::Question, false});
    return NextConfirm();
}

// Differs from Confirm only in the recorded defaultNo, by which a test can tell the two apart.
bool ScriptedDialogs::ConfirmDefaultNo(QWidget*, const QString& Caption, const QString& Text) {
    shown.push_back({Kind::Confirm, Caption, Text, QString(), TMsgIcon::Question, true});
    return NextConfirm();
}

std::optional<TLogin> ScriptedDialogs::Login(QWidget*, const QString& Caption, const QString& Text,
                                             const QString& User) {
    shown.push_back({Kind::Login, Caption, Text, User, TMsgIcon::None, false});
    const auto a = NextAnswer();
    if (!a)
        return std::nullopt;
    // The user name comes from the answer; the preset is recorded but never filled in.
    return TLogin{a->text, a->password};
}

std::optional<QString> ScriptedDialogs::Input(QWidget*, const QString& Caption, const QString& Prompt,
                                              const QString& Value) {
    shown.push_back({Kind::Input, Caption, Prompt, Value, TMsgIcon::None, false});
    return NextText();
}

std::optional<QString> ScriptedDialogs::OpenFile(QWidget*, const QString& Filter, const QString& Folder) {
    shown.push_back({Kind::OpenFile, QString(), Filter, Folder, TMsgIcon::None, false});
    return NextText();
}

std::optional<QString> ScriptedDialogs::SaveFile(QWidget*, const QString& Filter, const QString& Folder) {
    shown.push_back({Kind::SaveFile, QString(), Filter, Folder, TMsgIcon::None, false});
    return NextText();
}

// Confirm covers both confirm boxes, and Input also those with completions.
QStringList ScriptedDialogs::Texts(Kind K) const {
    QStringList result;
    for (const Shown& s : shown)
        if (s.kind == K)
            result << s.text;
    return result;
}

bool ScriptedDialogs::PrintSetup(QWidget*, QPrinter& Printer) {
    shown.push_back({Kind::Print, QString(), QString(), QString(), TMsgIcon::None, false});
    const auto file = NextText();
    if (!file)
        return false;
    // Set explicitly, so that the output is PDF whatever the file name ends in. On a cancel the
    // printer is left untouched.
    Printer.setOutputFormat(QPrinter::PdfFormat);
    Printer.setOutputFileName(*file);
    return true;
}

std::optional<QString> ScriptedDialogs::InputCompleted(QWidget*, const QString& Caption,
                                                       const QString& Prompt, const QString& Value,
                                                       const QStringList& Completions) {
    // The completions are only recorded; the answer need not be one of them.
    Shown box{Kind::Input, Caption, Prompt, Value, TMsgIcon::None, false, Completions};
    shown.push_back(box);
    return NextText();
}

TAnswer ScriptedDialogs::YesNoCancel(QWidget*, const QString& Caption, const QString& Text) {
    shown.push_back({Kind::Question, Caption, Text, QString(), TMsgIcon::Question, false, {}});
    if (answers.empty() || !answers.front().isConfirm) {
        ++unanswered;
        return TAnswer::Cancel;
    }
    const Answer a = answers.front();
    answers.pop_front();
    // Cancel has to be tested before yes: AnswerQuestion(std::nullopt) stores yes as false, which
    // would otherwise come out as No.
    if (a.cancel)
        return TAnswer::Cancel;
    return a.yes ? TAnswer::Yes : TAnswer::No;
}
