#pragma once
// Message, confirmation and input boxes and the file dialogs, behind one interface so that
// tests answer them from a script instead of blocking on a modal window.

#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <vector>

class QPrinter;
class QWidget;

enum class TMsgIcon { None, Information, Warning, Error, Question };

// What a login dialog gives back.
struct TLogin {
    QString User;
    QString Password;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A box with one OK button.
    virtual void Message(QWidget* Parent, const QString& Caption, const QString& Text, TMsgIcon Icon) = 0;
    // Yes (the default) and No (also Esc); true for Yes.
    virtual bool Confirm(QWidget* Parent, const QString& Caption, const QString& Text) = 0;
    // Yes and No, No the default (and Esc): for questions where saying yes carelessly harms.
    virtual bool ConfirmDefaultNo(QWidget* Parent, const QString& Caption, const QString& Text) = 0;
    // User name (preset with User, focused) and password; nothing on Cancel.
    virtual std::optional<TLogin> Login(QWidget* Parent, const QString& Caption, const QString& Text,
                                        const QString& User) = 0;
    // One line of text preset with Value; nothing on Cancel.
    virtual std::optional<QString> Input(QWidget* Parent, const QString& Caption, const QString& Prompt,
                                         const QString& Value) = 0;
    // Filter in the form "Name|*.a;*.b|Name2|*.c". Nothing on Cancel.
    virtual std::optional<QString> OpenFile(QWidget* Parent, const QString& Filter) = 0;
    virtual std::optional<QString> SaveFile(QWidget* Parent, const QString& Filter) = 0;
    // The print dialog for Printer (a printer, or a PDF file); false on Cancel.
    virtual bool PrintSetup(QWidget* Parent, QPrinter& Printer) = 0;
};

// The dialogs in use: the real ones unless a test installed others.
Dialogs& CurrentDialogs();
// Installs D (not owned); nullptr restores the real dialogs.
void InstallDialogs(Dialogs* D);

// Turns "Name|*.a;*.b|..." into the file dialog's "Name (*.a *.b);;..." form.
QString QtFilterFromVcl(const QString& Filter);

// The real dialogs: QMessageBox, QInputDialog, QFileDialog; texts always shown as plain text.
class QtDialogs : public Dialogs {
public:
    void Message(QWidget* Parent, const QString& Caption, const QString& Text, TMsgIcon Icon) override;
    bool Confirm(QWidget* Parent, const QString& Caption, const QString& Text) override;
    bool ConfirmDefaultNo(QWidget* Parent, const QString& Caption, const QString& Text) override;
    std::optional<TLogin> Login(QWidget* Parent, const QString& Caption, const QString& Text,
                                const QString& User) override;
    std::optional<QString> Input(QWidget* Parent, const QString& Caption, const QString& Prompt,
                                 const QString& Value) override;
    std::optional<QString> OpenFile(QWidget* Parent, const QString& Filter) override;
    std::optional<QString> SaveFile(QWidget* Parent, const QString& Filter) override;
    bool PrintSetup(QWidget* Parent, QPrinter& Printer) override;
};

// For tests: answers from a queue and records every box shown, in order.
class ScriptedDialogs : public Dialogs {
public:
    enum class Kind { Message, Confirm, Input, OpenFile, SaveFile, Login, Print };
    struct Shown {
        Kind kind;
        QString caption; // Message, Confirm, Input, Login
        QString text;    // Message, Confirm and Login text, Input prompt, file dialogs' filter
        QString value;   // Input and Login preset
        TMsgIcon icon = TMsgIcon::None;
        bool defaultNo = false; // Confirm: No is the default button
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
    std::optional<QString> OpenFile(QWidget* Parent, const QString& Filter) override;
    std::optional<QString> SaveFile(QWidget* Parent, const QString& Filter) override;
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
