#include "Gauge.h"

#include <QPainter>
#include <algorithm>

TGauge::TGauge(QWidget* Parent) : QWidget(Parent) {}

void TGauge::SetMaxValue(int Value) {
    FMaxValue = std::max(Value, 0);
    FProgress = std::clamp(FProgress, 0, FMaxValue);
    update();
}

void TGauge::SetProgress(int Value) {
    FProgress = std::clamp(Value, 0, FMaxValue);
    update();
}

int TGauge::PercentDone() const {
    if (FMaxValue == 0)
        return 0;
    return static_cast<int>(static_cast<long long>(FProgress) * 100 / FMaxValue);
}

void TGauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xA6, 0xCA, 0xF0));
    const int filled = width() * PercentDone() / 100;
    if (filled > 0)
        painter.fillRect(QRect(0, 0, filled, height()), QColor(0x00, 0xFF, 0x00));
}
