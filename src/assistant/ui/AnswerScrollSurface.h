#pragma once

#include "assistant/ResponseAssistantScrollSurface.h"

#include <QPointer>

class QScrollArea;

namespace quenrow {

// The answer's scroll area as keyboard scrolling sees it. A child of the area,
// so that it goes with it.
class AnswerScrollSurface : public ResponseAssistantScrollSurface
{
    Q_OBJECT

public:
    explicit AnswerScrollSurface(QScrollArea *area);

    double offset() const override;
    double visibleHeight() const override;
    double documentHeight() const override;
    void scrollTo(double y) override;
    bool isWindowVisible() const override;
    double refreshRate() const override;

private:
    QScrollArea *m_area;
};

} // namespace quenrow
