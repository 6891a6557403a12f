/*
 * Puts the title and optional subtitle above a scroll area and moves the caller's widget into that
 * area, so only the content scrolls.
 */
#include "settings/ui/PaneScaffold.h"

#include "settings/ui/PaneWidgets.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quenrow {

PaneScaffold::PaneScaffold(const QString &title, const std::optional<QString> &subtitle,
                           QWidget *content, QWidget *parent)
    : QWidget(parent)
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto *header = new QVBoxLayout;
    header->setContentsMargins(24, 22, 24, 14);
    header->setSpacing(4);
    QLabel *titleLabel = PaneWidgets::text(title, 22, QFont::DemiBold, this);
    titleLabel->setObjectName(QStringLiteral("paneTitle"));
    header->addWidget(titleLabel);
    if (subtitle) {
        QLabel *subtitleLabel = PaneWidgets::secondaryText(*subtitle, 12, this);
        subtitleLabel->setObjectName(QStringLiteral("paneSubtitle"));
        subtitleLabel->setWordWrap(true);
        header->addWidget(subtitleLabel);
    }
    stack->addLayout(header);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Makes the inner frame follow the viewport's width. With the horizontal bar switched off,
    // content wider than the viewport could not be scrolled to.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *frame = new QWidget(m_scroll);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(24, 0, 24, 22);
    // From here on the content belongs to the inner frame and is destroyed along with the
    // scaffold.
    content->setParent(frame);
    // Top alignment and the stretch below keep short content at its natural height under the
    // header, rather than spread over the viewport.
    frameLayout->addWidget(content, 0, Qt::AlignTop);
    frameLayout->addStretch(1);
    m_scroll->setWidget(frame);
    stack->addWidget(m_scroll, 1);
}

} // namespace quenrow
