#pragma once
// The dialogs as tests answer them: from a queue, recording every box shown.

#include "platform/gui/Dialogs.h"

#include <QStringList>
#include <deque>
#include <optional>
#include <vector>

// For tests: answers from a queue and records every box shown, in order.
class ScriptedDialogs : public Dialogs {
public:
    enum class Kind { Message, Confirm, Input, OpenFile, SaveFile, Login, Print, Question };
    struct Shown {
        Kind kind;
        QString caption; // Message, Confirm, Input, Login
        QString text;    // Message, Confirm and Login text, Input prompt, file dialogs' filter
        QString value;   // Input and Login preset
        TMsgIcon icon = TMsgIcon::None;
        bool defaultNo = false;       // Confirm: No is the default button
        QStringList completions = {}; // Input: the completions offered
    };
    // A Confirm answer, or an Input text, file name or login (std::nullopt cancels).
    struct Answer {
        bool isConfirm = false;
        bool yes = false;
        bool cancel = false;
        QString text;
        QString password;
    };

    ScriptedDialogs() { InstallDialogs(this); }
    ~ScriptedDialogs() override { InstallDialogs(nullptr); }

    void AnswerConfirm(bool Yes) { answers.push_back({true, Yes, false, QString(), QString()}); }
    // A YesNoCancel answer: true Yes, false No, nothing Cancel.
    void AnswerQuestion(std::optional<bool> Yes) {
        answers.push_back({true, Yes.value_or(false), !Yes, QString(), QString()});
    }
    void AnswerText(const std::optional<QString>& Text) {
        answers.push_back({false, false, !Text, Text.value_or(QString()), QString()});
    }
    void AnswerLogin(const QString& User, const QString& Password) {
        answers.push_back({false, false, false, User, Password});
    }

    void Message(QWidget* Parent, const QString& Caption, const QString& Text, TMsgIcon Icon) override;
    bool Confirm(QWidget* Parent, const QString& Caption, const QString& Text) override;
    bool ConfirmDefaultNo(QWidget* Parent, const QString& Caption, const QString& Text) override;
    std::optional<TLogin> Login(QWidget* Parent, const QString& Caption, const QString& Text,
                                const QString& User) override;
    std::optional<QString> Input(QWidget* Parent, const QString& Caption, const QString& Prompt,
                                 const QString& Value) override;
    std::optional<QString> InputCompleted(QWidget* Parent, const QString& Caption, const QString& Prompt,
                                          const QString& Value, const QStringList& Completions) override;
    // Unanswered counts as Cancel.
    TAnswer YesNoCancel(QWidget* Parent, const QString& Caption, const QString& Text) override;
    // The folder a file dialog starts in is recorded as its value.
    std::optional<QString> OpenFile(QWidget* Parent, const QString& Filter, const QString& Folder) override;
    std::optional<QString> SaveFile(QWidget* Parent, const QString& Filter, const QString& Folder) override;
    // The answer is a PDF file name to print to.
    bool PrintSetup(QWidget* Parent, QPrinter& Printer) override;

    // Texts of the boxes of one kind, in order.
    QStringList Texts(Kind K) const;

    std::vector<Shown> shown;
    std::deque<Answer> answers;
    // Boxes that found no answer in the queue (and were treated as cancelled / No).
    int unanswered = 0;

private:
    std::optional<Answer> NextAnswer();
    std::optional<QString> NextText();
    bool NextConfirm();
};
