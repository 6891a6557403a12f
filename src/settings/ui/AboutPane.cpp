/*
 * Builds a static page once, in the constructor, as a single centred column that runs from the
 * logo down to the privacy note. The texts come from AboutText and the styling from PaneWidgets.
 * Colours and the logo's resolution are taken at construction and not updated here afterwards. The
 * only later activity is a click on a link, which goes through open() to the URL check and then to
 * the desktop's handler.
 */
#include "settings/ui/AboutPane.h"

#include "platform/apps/ApplicationLauncher.h"
#include "settings/AboutText.h"
#include "settings/ui/PaneWidgets.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace quenrow {

namespace {

constexpr int logoSize = 112;
constexpr int logoRadius = 24;

QPixmap logo(qreal devicePixelRatio)
{
    const QIcon icon(QStringLiteral(":/icons/org.quenrow.Quenrow.svg"));
    QPixmap pixmap(QSize(logoSize, logoSize) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined contents, and the area outside the rounded clip is never painted.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, logoSize, logoSize), logoRadius, logoRadius);
    painter.setClipPath(clip);
    icon.paint(&painter, QRect(0, 0, logoSize, logoSize));
    return pixmap;
}

// Returns the label it was given, so a call can wrap the label's creation.
QLabel *centred(QLabel *label)
{
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

AboutPane::AboutPane(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("aboutPane"));
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 16);
    stack->setSpacing(18);
    stack->addSpacing(24 - 18);

    auto *image = new QLabel(this);
    image->setObjectName(QStringLiteral("logo"));
    image->setPixmap(logo(devicePixelRatioF()));
    image->setFixedSize(logoSize, logoSize);
    auto *shadow = new QGraphicsDropShadowEffect(image);
    // The opacity is cut to a whole number: 0.18 * 255 is 45.9, which gives an alpha of 45.
    shadow->setColor(QColor(0, 0, 0, int(0.18 * 255)));
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 6);
    image->setGraphicsEffect(shadow);
    stack->addWidget(image, 0, Qt::AlignHCenter);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(6);
    titles->addWidget(centred(PaneWidgets::text(AboutText::name, 28, QFont::Bold, this)));
    QLabel *tagline = centred(PaneWidgets::secondaryText(AboutText::tagline, 13, this));
    tagline->setObjectName(QStringLiteral("tagline"));
    titles->addWidget(tagline);
    stack->addLayout(titles);

    auto *lines = new QVBoxLayout;
    lines->setSpacing(4);
    QLabel *version = centred(PaneWidgets::secondaryText(AboutText::versionString(), 12, this));
    version->setObjectName(QStringLiteral("version"));
    lines->addWidget(version);
    QLabel *credit = centred(PaneWidgets::secondaryText(AboutText::credit, 12, this));
    credit->setObjectName(QStringLiteral("credit"));
    lines->addWidget(credit);
    stack->addLayout(lines);

    auto *links = new QHBoxLayout;
    links->setSpacing(18);
    links->addStretch(1);
    for (const AboutText::Link &link : AboutText::links()) {
        auto *button = new QPushButton(link.label, this);
        button->setObjectName(QStringLiteral("link"));
        button->setFlat(true);
        button->setAutoDefault(false);
        button->setCursor(Qt::PointingHandCursor);
        button->setToolTip(link.address);
        PaneWidgets::setColour(button, palette().color(QPalette::Link));
        // The handler runs long after the loop has ended, so it captures its own copy and not the
        // loop's reference.
        const QString address = link.address;
        connect(button, &QPushButton::clicked, this, [address] { open(address); });
        links->addWidget(button);
    }
    links->addStretch(1);
    stack->addLayout(links);
    // Takes up the spare height, which pushes the privacy note to the bottom edge.
    stack->addStretch(1);

    QLabel *privacy = centred(PaneWidgets::text(AboutText::privacyNote, 11, QFont::Normal, this));
    privacy->setObjectName(QStringLiteral("privacyNote"));
    QColor faint = PaneWidgets::secondary(this);
    // Scales the existing alpha instead of replacing it, so the note stays fainter than secondary
    // text: 0.6 would become 0.42.
    faint.setAlphaF(faint.alphaF() * 0.7f);
    PaneWidgets::setColour(privacy, faint);
    stack->addWidget(privacy);
}

bool AboutPane::open(const QString &address)
{
    const std::optional<QUrl> url = AboutText::openableUrl(address);
    // Text that fails the parse never reaches the launcher, and the caller sees the same false as
    // for a failed launch.
    if (!url)
        return false;
    return ApplicationLauncher::openWithDefaultHandler(*url).ok();
}

} // namespace quenrow
