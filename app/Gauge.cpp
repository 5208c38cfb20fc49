/*
 * Draws a progress bar and reports the same state to assistive tools. Both setters clamp the
 * position and then go through ValueChanged, while the painting and the spoken text share
 * PercentDone. Set the maximum before the position, because a position is cut to the maximum in
 * force at that moment.
 */
#include "Gauge.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QPainter>
#include <algorithm>

namespace {
// What a screen reader hears of the gauge: a progress bar with its position and maximum.
class GaugeAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit GaugeAccessible(TGauge* Gauge) : QAccessibleWidget(Gauge, QAccessible::ProgressBar) {}

    // The cast to the value interface must come before the conversion to void*: with two base
    // classes, that part of the object has its own address.
    void* interface_cast(QAccessible::InterfaceType Type) override {
        if (Type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(Type);
    }
    QString text(QAccessible::Text T) const override {
        if (T == QAccessible::Value)
            return QStringLiteral("%1%").arg(Gauge()->PercentDone());
        return QAccessibleWidget::text(T);
    }

    QVariant currentValue() const override { return Gauge()->Progress(); }
    // Set by the page's loading alone.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return Gauge()->MaxValue(); }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    TGauge* Gauge() const { return static_cast<TGauge*>(widget()); }
};

QAccessibleInterface* GaugeAccessibleFactory(const QString& ClassName, QObject* Object) {
    if (ClassName == QLatin1String("TGauge") && Object && Object->isWidgetType())
        return new GaugeAccessible(static_cast<TGauge*>(Object));
    return nullptr;
}
} // namespace

TGauge::TGauge(QWidget* Parent) : QWidget(Parent) {
    // A static local is initialised once, so the factory is installed with the first gauge and not
    // again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(GaugeAccessibleFactory);
        return true;
    }();
    (void)installed;
    setAccessibleName(QStringLiteral("Betöltés"));
}

void TGauge::ValueChanged() {
    update();
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, FProgress);
        QAccessible::updateAccessibility(&event);
    }
}

void TGauge::SetMaxValue(int Value) {
    FMaxValue = std::max(Value, 0);
    // A lowered maximum pulls the position down with it: at 80 of 100, a new maximum of 50 leaves
    // 50 of 50.
    FProgress = std::clamp(FProgress, 0, FMaxValue);
    ValueChanged();
}

void TGauge::SetProgress(int Value) {
    FProgress = std::clamp(Value, 0, FMaxValue);
    ValueChanged();
}

int TGauge::PercentDone() const {
    if (FMaxValue == 0)
        return 0;
    // Widened before multiplying, since a position of 30,000,000 times 100 exceeds a 32-bit int.
    // The division truncates, so 2 of 3 gives 66.
    return static_cast<int>(static_cast<long long>(FProgress) * 100 / FMaxValue);
}

void TGauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xA6, 0xCA, 0xF0));
    // The fill follows whole percents, rounded down: 33% of 150 pixels is 49.
    const int filled = width() * PercentDone() / 100;
    if (filled > 0)
        painter.fillRect(QRect(0, 0, filled, height()), QColor(0x00, 0xFF, 0x00));
}
