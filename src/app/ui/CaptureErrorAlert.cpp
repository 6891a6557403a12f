#include "app/ui/CaptureErrorAlert.h"

#include <QMessageBox>
#include <QPointer>
#include <qcoro/qcorosignal.h>

namespace quenrow {

QCoro::Task<> CaptureErrorAlert::show(CaptureFailure error)
{
    QPointer<QMessageBox> box = new QMessageBox();
    box->setObjectName(QStringLiteral("captureErrorAlert"));
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Quenrow"));
    box->setText(messageText);
    box->setInformativeText(error.description);
    box->setStandardButtons(QMessageBox::Ok);
    // Not open(): it makes the box window modal, which without a parent blocks
    // nothing. show() with a modality runs no nested event loop either.
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    // The box outlives the signal's queued delivery, which dies with its sender.
    auto closing = qCoro(box.data(), &QMessageBox::finished);
    co_await std::move(closing);
    if (box)
        box->deleteLater();
}

} // namespace quenrow
