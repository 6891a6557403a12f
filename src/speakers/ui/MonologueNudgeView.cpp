/*
 * Draws a translucent rounded card and keeps a running time on it. The constructor builds the
 * labels and the floating button, then starts two independent drivers: a one-second timer from the
 * given clock that rewrites the time label and, when motion is allowed, an endless animation that
 * changes m_borderOpacity and asks for a repaint. paintEvent() reads that opacity, so the
 * animation itself draws nothing. A click on the button goes to the callback handed in; the view
 * does not hide or close itself.
 */
#include "speakers/ui/MonologueNudgeView.h"

#include "platform/symbols/ui/SystemSymbol.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace quenrow {

namespace {

constexpr int DismissSize = 14;
constexpr int DismissMargin = 6;
constexpr qreal CornerRadius = 12;

// The colour goes into the label's own palette under WindowText, the role QLabel draws its text
// with. The parent owns the label.
QLabel *label(const QString &text, int pointSize, QFont::Weight weight, const QColor &colour,
              QWidget *parent)
{
    auto *result = new QLabel(text, parent);
    QFont font = result->font();
    font.setPointSize(pointSize);
    font.setWeight(weight);
    result->setFont(font);
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, colour);
    result->setPalette(palette);
    return result;
}

} // namespace

// The clock is kept by reference for the timer and for each refresh, so it must outlive the view.
// An empty onDismiss is allowed: the button then does nothing.
MonologueNudgeView::MonologueNudgeView(Clock &clock, const QDateTime &runStartedAt,
                                       bool reduceMotion, std::function<void()> onDismiss,
                                       QWidget *parent)
    : QWidget(parent)
    , m_clock(clock)
    , m_runStartedAt(runStartedAt)
{
    setFixedSize(Width, Height);
    setAttribute(Qt::WA_Hover);
    const QColor primary(255, 255, 255, 235);
    const QColor secondary(255, 255, 255, 150);

    m_elapsed = label(QString(), 28, QFont::DemiBold, primary, this);
    // This font replaces the whole font label() set, so size and weight are given again. Digits of
    // equal width keep the time from shifting as it counts.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(28);
    mono.setWeight(QFont::DemiBold);
    m_elapsed->setFont(mono);
    m_elapsed->setMinimumWidth(76);
    m_elapsed->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(label(tr("on the mic"), 12, QFont::Medium, secondary, this));
    QColor faint = secondary;
    // 150/255 is about 0.59, times 0.75 gives an alpha of about 0.44.
    faint.setAlphaF(secondary.alphaF() * 0.75);
    texts->addWidget(label(tr("Quenrow — only you can see this"), 10, QFont::Normal, faint, this));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    row->addWidget(m_elapsed);
    row->addLayout(texts);
    row->addStretch(1);

    // Outside the layout: it floats in the top-right corner over the content.
    m_dismiss = new QToolButton(this);
    m_dismiss->setAutoRaise(true);
    m_dismiss->setFocusPolicy(Qt::NoFocus);
    m_dismiss->setAccessibleName(tr("Dismiss"));
    m_dismiss->setStyleSheet(QStringLiteral("QToolButton { border: none; background: none; }"));
    m_dismiss->setIcon(QIcon(QPixmap::fromImage(SystemSymbol::image(
        QStringLiteral("xmark.circle.fill"), DismissSize, secondary, devicePixelRatioF()))));
    m_dismiss->setIconSize(QSize(DismissSize, DismissSize));
    // No layout places the button, so its position is worked out here: the left edge is at 280 - 6
    // - 14 = 260, which leaves 6 pixels free at the right and the top.
    m_dismiss->setGeometry(Width - DismissMargin - DismissSize, DismissMargin, DismissSize,
                           DismissSize);
    m_dismiss->hide();
    connect(m_dismiss, &QToolButton::clicked, this, [onDismiss = std::move(onDismiss)] {
        if (onDismiss)
            onDismiss();
    });

    // The timer's first tick comes a second later; without this call the label would start out
    // empty.
    refreshElapsed();
    m_refresh = m_clock.createTimer();
    m_refresh->setRepeating(true);
    m_refresh->setCallback([this] { refreshElapsed(); });
    m_refresh->start(std::chrono::seconds(1));

    if (!reduceMotion) {
        // 0.3 → 0.7 over two seconds and back, for as long as the panel is up.
        m_breathe = new QVariantAnimation(this);
        // Start and end are equal, so the loop restarts without a jump. The easing shapes the
        // whole four seconds, not each half: after one second the opacity is about 0.42, after two
        // it is 0.7.
        m_breathe->setStartValue(RestingBorderOpacity);
        m_breathe->setKeyValueAt(0.5, BrightBorderOpacity);
        m_breathe->setEndValue(RestingBorderOpacity);
        m_breathe->setDuration(4000);
        m_breathe->setEasingCurve(QEasingCurve::InOutSine);
        m_breathe->setLoopCount(-1);
        connect(m_breathe, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_borderOpacity = value.toDouble();
            update();
        });
        m_breathe->start();
    }
}

MonologueNudgeView::~MonologueNudgeView() = default;

// A start time later than now gives a negative count, which shows as "0:00". 3725 seconds become
// 62 minutes and 5 seconds, "62:05".
QString MonologueNudgeView::formatDuration(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    return QString::asprintf("%lld:%02lld", seconds / 60, seconds % 60);
}

QString MonologueNudgeView::elapsedText() const
{
    return m_elapsed->text();
}

bool MonologueNudgeView::isBreathing() const
{
    // m_breathe stays null under reduced motion.
    return m_breathe && m_breathe->state() == QAbstractAnimation::Running;
}

void MonologueNudgeView::refreshElapsed()
{
    // Worked out from the start time on each tick instead of counting ticks, so a late tick adds
    // no lasting error. The division drops the fraction: 1999 ms count as 1 second.
    m_elapsed->setText(formatDuration(m_runStartedAt.msecsTo(m_clock.now()) / 1000));
}

void MonologueNudgeView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A one-pixel pen is centred on its path. Moved in by half a pixel, the border covers whole
    // pixels and is not cut off at the widget's edge.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bounds, CornerRadius, CornerRadius);
    // A dark translucent fill stands in for a blurred backdrop, which X11 does not offer.
    painter.fillPath(shape, QColor(28, 28, 32, 225));
    QColor accent = palette().color(QPalette::Highlight);
    accent.setAlphaF(m_borderOpacity);
    painter.setPen(QPen(accent, 1.0));
    painter.drawPath(shape);
}

void MonologueNudgeView::enterEvent(QEnterEvent *event)
{
    m_dismiss->show();
    QWidget::enterEvent(event);
}

// The button is a child of the view, so moving the pointer onto it is not a leave, and it stays
// there to be clicked.
void MonologueNudgeView::leaveEvent(QEvent *event)
{
    m_dismiss->hide();
    QWidget::leaveEvent(event);
}

} // namespace quenrow
