/*
 * Swaps one page widget for another at the same place in a layout.
 */
#include "platform/windows/ui/SheetPages.h"

namespace quenrow {

void SheetPages::replace(QBoxLayout *layout, QWidget *old, QWidget *fresh)
{
    if (old) {
        // replaceWidget hands back the old layout item, which the caller must delete; the widget
        // itself survives that.
        delete layout->replaceWidget(old, fresh);
        old->hide();
        old->deleteLater();
    } else {
        layout->addWidget(fresh);
    }
    fresh->show();
}

} // namespace quenrow
