/*
 * Searches one web page for text from a small bar of controls. Typing, the buttons and the keys
 * that the event filter sorts out all end in one search routine, which hands the text to the page.
 * The page answers later by a signal, and the match count is written from that answer. The bar
 * starts hidden, and closing it also ends the page's search.
 */
#include "browser/FindBar.h"

#include "platform/gui/Keyboard.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>

TFindBar::TFindBar(QWebEnginePage* Page, QWidget* Parent) : QWidget(Parent), FPage(Page) {
    setObjectName(QStringLiteral("FindBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    auto* label = new QLabel(QStringLiteral("Keresés az oldalon:"), this);
    layout->addWidget(label);
    FEdit = new QLineEdit(this);
    label->setBuddy(FEdit);
    FEdit->setObjectName(QStringLiteral("FindText"));
    FEdit->setClearButtonEnabled(true);
    // The clear button is a child of the line edit that exists only once it is enabled, so this
    // loop has to come after that call.
    for (QToolButton* clear : FEdit->findChildren<QToolButton*>())
        clear->setAccessibleName(QStringLiteral("A keresett szöveg törlése"));
    layout->addWidget(FEdit, 1);
    // The buttons show signs; assistive tools say their names.
    auto button = [this, layout](const char* Name, const QString& Text, const QString& Spoken,
                                 const QString& Tip) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(Name));
        b->setText(Text);
        b->setAccessibleName(Spoken);
        b->setToolTip(Tip);
        b->setAutoRaise(true);
        layout->addWidget(b);
        return b;
    };
    FPrevious = button("FindPrevious", QStringLiteral("▲"), QStringLiteral("Előző találat"),
                       QStringLiteral("Előző találat (Shift+Enter)"));
    FNext = button("FindNext", QStringLiteral("▼"), QStringLiteral("Következő találat"),
                   QStringLiteral("Következő találat (Enter)"));
    FResult = new QLabel(this);
    FResult->setObjectName(QStringLiteral("FindResult"));
    FResult->setMinimumWidth(100);
    FResult->setAccessibleDescription(QStringLiteral("Találatok"));
    layout->addWidget(FResult);
    FClose =
        button("FindClose", QStringLiteral("✕"), QStringLiteral("Bezárás"), QStringLiteral("Bezárás (Esc)"));
    connect(FNext, &QToolButton::clicked, this, &TFindBar::FindNext);
    connect(FPrevious, &QToolButton::clicked, this, &TFindBar::FindPrevious);
    connect(FClose, &QToolButton::clicked, this, &TFindBar::Close);
    // Each edit searches forward at once; a field just emptied goes the same way and drops
    // highlight and count.
    connect(FEdit, &QLineEdit::textChanged, this, [this] { Find(false); });
    // An answer may arrive after the field was emptied, so the text is looked at again before a
    // count is shown. With the second of five matches active the label reads "2 / 5".
    connect(FPage, &QWebEnginePage::findTextFinished, this, [this](const QWebEngineFindTextResult& Result) {
        if (FEdit->text().isEmpty())
            FResult->clear();
        else if (Result.numberOfMatches() == 0)
            FResult->setText(QStringLiteral("Nincs találat"));
        else
            FResult->setText(
                QStringLiteral("%1 / %2").arg(Result.activeMatch()).arg(Result.numberOfMatches()));
    });
    // Esc closes the bar from any of its controls.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
    // An explicit hide keeps the bar out of sight when its parent is shown, until Open calls for
    // it.
    hide();
}

// Text left from an earlier search is searched again, because Close took its highlight away. Being
// selected, it is replaced by the first key typed.
void TFindBar::Open() {
    show();
    FEdit->setFocus(Qt::ShortcutFocusReason);
    FEdit->selectAll();
    if (!FEdit->text().isEmpty())
        Find(false);
}

void TFindBar::Close() {
    // Searching for an empty string makes the engine drop its highlight. The field keeps its text
    // for the next Open.
    FPage->findText(QString());
    FResult->clear();
    hide();
    // Sent last, so a listener finds the bar already hidden.
    emit Closed();
}

void TFindBar::FindNext() {
    Find(false);
}

void TFindBar::FindPrevious() {
    Find(true);
}

QString TFindBar::ResultText() const {
    return FResult->text();
}

void TFindBar::Find(bool Backward) {
    if (FEdit->text().isEmpty()) {
        FPage->findText(QString());
        FResult->clear();
        return;
    }
    FPage->findText(FEdit->text(), Backward ? QWebEnginePage::FindBackward : QWebEnginePage::FindFlags());
}

// Sees the events of the bar's controls before they do. True consumes the event; a break passes it
// on, so the control handles it as usual.
bool TFindBar::eventFilter(QObject* Watched, QEvent* Event) {
    switch (FindBarKey(Event)) {
    case TFindBarKey::None:
        break;
    case TFindBarKey::Claimed:
        return true;
    case TFindBarKey::Close:
        Close();
        return true;
    case TFindBarKey::Next:
        // Enter on a button of the bar presses it; in the text it goes on to the next match.
        if (Watched != FEdit)
            break;
        Find(false);
        return true;
    // Unlike Next, this steps back from any control of the bar, buttons included.
    case TFindBarKey::Previous:
        Find(true);
        return true;
    }
    return QWidget::eventFilter(Watched, Event);
}
