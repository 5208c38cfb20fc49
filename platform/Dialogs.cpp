/*
 * Shows message, question, text and file boxes through Qt, or replays them from a queue, depending
 * on which set CurrentDialogs hands out. The Qt versions block until the user closes the box. The
 * scripted versions record the box in shown before they look at answers, so a box without a
 * fitting answer is still on record. An answer of the wrong sort stays at the front of the queue,
 * so answers must be queued in the order the boxes will ask for them.
 */
#include "Dialogs.h"

#include "LineBreaks.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {
Dialogs* installed = nullptr;

// Boxes show text as text: line breaks kept, other control characters made visible.
QString Displayable(const QString& Text) {
    // Line breaks are converted before the loop, since a carriage return still in the text counts
    // as a control character and would become U+FFFD.
    QString result = WithLfLineBreaks(Text);
    for (QChar& c : result)
        if (c != u'\n' && c != u'\t' && c.category() == QChar::Other_Control)
            c = QChar(0xFFFD);
    return result;
}

QMessageBox::Icon ToQt(TMsgIcon Icon) {
    switch (Icon) {
    case TMsgIcon::Information:
        return QMessageBox::Information;
    case TMsgIcon::Warning:
        return QMessageBox::Warning;
    case TMsgIcon::Error:
        return QMessageBox::Critical;
    case TMsgIcon::Question:
        return QMessageBox::Question;
    case TMsgIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}
} // namespace

Dialogs& CurrentDialogs() {
    static QtDialogs real;
    // Chosen anew on each call, so a reference kept across InstallDialogs can still point at the
    // previous set.
    return installed ? *installed : real;
}

void InstallDialogs(Dialogs* D) {
    installed = D;
}

QString QtFilterFromVcl(const QString& Filter) {
    const QStringList parts = Filter.split(u'|');
    QStringList filters;
    // Takes name and pattern in pairs: "Text|*.txt;*.log|All|*" gives "Text (*.txt *.log);;All
    // (*)". A last name without a pattern is dropped, and an empty filter gives an empty result.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        filters << parts[i] + " (" + patterns.join(u' ') + ")";
    }
    return filters.join(";;");
}

// ---- QtDialogs ----

void QtDialogs::Message(QWidget* Parent, const QString& Caption, const QString& Text, TMsgIcon Icon) {
    QMessageBox box(ToQt(Icon), Caption, Displayable(Text), QMessageBox::Ok, Parent);
    // Without this Qt guesses the format, and a text holding tags could be rendered as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool QtDialogs::Confirm(QWidget* Parent, const QString& Caption, const QString& Text) {
    QMessageBox box(QMessageBox::Question, Caption, Displayable(Text), QMessageBox::NoButton, Parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* yes = box.addButton("&Yes", QMessageBox::YesRole);
    QPushButton* no = box.addButton("&No", QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    // Esc counts as a click on the escape button, so it compares unequal and gives false.
    return box.clickedButton() == yes;
}

std::optional<QString> QtDialogs::Input(QWidget* Parent, const QString& Caption, const QString& Prompt,
                                        const QString& Value) {
    QInputDialog dialog(Parent);
    dialog.setWindowTitle(Caption);
    dialog.setLabelText(Displayable(Prompt));
    dialog.setTextValue(Value);
    dialog.setInputMode(QInputDialog::TextInput);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Accepting an empty field returns an empty string, which callers can tell from the nullopt of
    // a cancel.
    return dialog.textValue();
}

std::optional<QString> QtDialogs::OpenFile(QWidget* Parent, const QString& Filter) {
    const QString name = QFileDialog::getOpenFileName(Parent, QString(), QString(), QtFilterFromVcl(Filter));
    // Qt returns an empty name when the user cancels.
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

std::optional<QString> QtDialogs::SaveFile(QWidget* Parent, const QString& Filter) {
    const QString name = QFileDialog::getSaveFileName(Parent, QString(), QString(), QtFilterFromVcl(Filter));
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

// ---- ScriptedDialogs ----

std::optional<QString> ScriptedDialogs::NextText() {
    // A waiting Confirm answer is left in place for the next Confirm, and this box counts as
    // unanswered.
    if (answers.empty() || answers.front().isConfirm) {
        ++unanswered;
        return std::nullopt;
    }
    const Answer a = answers.front();
    answers.pop_front();
    // A scripted cancel uses up its answer and does not raise unanswered.
    if (a.cancel)
        return std::nullopt;
    return a.text;
}

void ScriptedDialogs::Message(QWidget*, const QString& Caption, const QString& Text, TMsgIcon Icon) {
    shown.push_back({Kind::Message, Caption, Text, QString(), Icon});
}

bool ScriptedDialogs::Confirm(QWidget*, const QString& Caption, const QString& Text) {
    shown.push_back({Kind::Confirm, Caption, Text, QString(), TMsgIcon::Question});
    // The reverse of the check in NextText: a queued text is not consumed here, and the question
    // gets No.
    if (answers.empty() || !answers.front().isConfirm) {
        ++unanswered;
        return false;
    }
    const bool yes = answers.front().yes;
    answers.pop_front();
    return yes;
}

std::optional<QString> ScriptedDialogs::Input(QWidget*, const QString& Caption, const QString& Prompt,
                                              const QString& Value) {
    shown.push_back({Kind::Input, Caption, Prompt, Value, TMsgIcon::None});
    return NextText();
}

std::optional<QString> ScriptedDialogs::OpenFile(QWidget*, const QString& Filter) {
    // Records the filter as the caller passed it, before any conversion to Qt's form.
    shown.push_back({Kind::OpenFile, QString(), Filter, QString(), TMsgIcon::None});
    return NextText();
}

std::optional<QString> ScriptedDialogs::SaveFile(QWidget*, const QString& Filter) {
    shown.push_back({Kind::SaveFile, QString(), Filter, QString(), TMsgIcon::None});
    return NextText();
}

QStringList ScriptedDialogs::Texts(Kind K) const {
    QStringList result;
    for (const Shown& s : shown)
        if (s.kind == K)
            result << s.text;
    return result;
}
