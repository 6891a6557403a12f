#pragma once

#include "base/Clock.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QToolButton;
class QVariantAnimation;

namespace quenrow {

// The nudge panel's content: the elapsed time of the run, refreshed every second, what
// it counts, and a Dismiss button shown while the pointer is over the panel. Its accent
// border breathes unless the desktop asks for reduced motion.
class MonologueNudgeView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int Width = 280;
    static constexpr int Height = 72;
    static constexpr double RestingBorderOpacity = 0.3;
    static constexpr double BrightBorderOpacity = 0.7;

    MonologueNudgeView(Clock &clock, const QDateTime &runStartedAt, bool reduceMotion,
                       std::function<void()> onDismiss, QWidget *parent = nullptr);
    ~MonologueNudgeView() override;

    // "m:ss", minutes growing past 59.
    static QString formatDuration(qint64 seconds);

    QString elapsedText() const;
    double borderOpacity() const { return m_borderOpacity; }
    bool isBreathing() const;
    QToolButton *dismissButton() const { return m_dismiss; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void refreshElapsed();

    Clock &m_clock;
    const QDateTime m_runStartedAt;
    std::unique_ptr<Timer> m_refresh;
    QLabel *m_elapsed = nullptr;
    QToolButton *m_dismiss = nullptr;
    QVariantAnimation *m_breathe = nullptr;
    double m_borderOpacity = RestingBorderOpacity;
};

} // namespace quenrow
