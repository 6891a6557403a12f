#include "app/ui/CaptureErrorAlert.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>

#include <coroutine>
#include <memory>

namespace quenrow {

namespace {

// Resumes once the box finished or was destroyed without finishing (deleted with
// the other top-level windows at exit): a wait only on `finished` would then never
// end, and the start waiting on it would hold its gate for good. The application
// is the connections' context, so neither wake dies with the box.
struct BoxClosed
{
    QPointer<QMessageBox> box;

    bool await_ready() const noexcept { return !box; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        auto woken = std::make_shared<bool>(false);
        const auto wake = [handle, woken] {
            if (std::exchange(*woken, true))
                return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        };
        QObject::connect(box.data(), &QMessageBox::finished, QCoreApplication::instance(), wake);
        QObject::connect(box.data(), &QObject::destroyed, QCoreApplication::instance(), wake);
    }
    void await_resume() const noexcept { }
};

} // namespace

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
    BoxClosed closing {box}; // named: g++ 12 destroys awaited temporaries twice
    co_await closing;
    if (box)
        box->deleteLater();
}

} // namespace quenrow
