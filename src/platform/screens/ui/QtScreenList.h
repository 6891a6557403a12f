#pragma once

#include "platform/screens/ScreenList.h"

class QScreen;

namespace quenrow {

// The application's QScreens, the primary one first, and the cursor position.
class QtScreenList : public ScreenList
{
    Q_OBJECT

public:
    explicit QtScreenList(QObject *parent = nullptr);

    QList<ScreenInfo> screens() const override;
    QPoint pointerPosition() const override;
    QString focusedWindowScreen() const override;

private:
    void watch(QScreen *screen);
};

} // namespace quenrow
