#pragma once
// A horizontal bar gauge: sky-blue background, lime fill, no border, no percentage text.
// Assistive tools see a progress bar named "Betöltés" with its position as the value.

#include <QWidget>

class TGauge : public QWidget {
    Q_OBJECT
public:
    explicit TGauge(QWidget* Parent = nullptr);

    int MaxValue() const { return FMaxValue; }
    // Maxima below 0 are taken as 0, which shows an empty gauge.
    void SetMaxValue(int Value);
    int Progress() const { return FProgress; }
    // Held within 0 and the maximum.
    void SetProgress(int Value);
    // The filled share: Progress * 100 / MaxValue, 0 when the maximum is 0.
    int PercentDone() const;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    // Repaints and tells assistive tools.
    void ValueChanged();

    int FMaxValue = 100;
    int FProgress = 0;
};
