/*
 * Builds the install window on demand and decides whether it survives being closed. present()
 * creates it through build() when there is none, then shows and raises it. The title bar's button
 * goes through CloseWatcher to onClosed and leaves the widgets alive, while the sheet's callback
 * goes through dismiss(), which drops both pointers before it calls onDismiss. The installers are
 * held by reference, so they must outlive this object.
 */
#include "transcription/ui/ModelInstallWindow.h"

#include "transcription/ui/ModelInstallSheet.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace quenrow {

namespace {

// Runs a callback when its watched window gets a close event (the title bar's button).
class CloseWatcher : public QObject
{
public:
    CloseWatcher(std::function<void()> onClose, QObject *parent)
        : QObject(parent)
        , m_onClose(std::move(onClose))
    { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close)
            m_onClose();
        // The base filter returns false, so the close event still reaches the window, which then
        // hides.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onClose;
};

} // namespace

ModelInstallWindow::ModelInstallWindow(ParakeetInstaller &parakeet, SortformerInstaller &sortformer,
                                       std::function<bool()> requiresSortformer,
                                       std::function<QString()> hubHost)
    : m_parakeet(parakeet)
    , m_sortformer(sortformer)
    , m_requiresSortformer(std::move(requiresSortformer))
    , m_hubHost(std::move(hubHost))
{ }

ModelInstallWindow::~ModelInstallWindow()
{
    // The window has no parent to free it. Deleting a null pointer does nothing, which covers a
    // window that was never built.
    delete m_window.data();
}

void ModelInstallWindow::present()
{
    if (!m_window)
        build();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void ModelInstallWindow::build()
{
    auto *window = new QWidget(nullptr,
                               Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                                   | Qt::WindowStaysOnTopHint);
    window->setObjectName(QStringLiteral("modelInstallWindow"));
    window->setWindowTitle(QStringLiteral("Install transcription model"));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->installEventFilter(new CloseWatcher(
        [this] {
            // Looked up when the event comes, so the handler may be set or replaced after the
            // window was built.
            if (onClosed)
                onClosed();
        },
        window));
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The preference is read once, now: the window keeps its answer while it exists.
    m_sheet = new ModelInstallSheet(
        m_parakeet, m_sortformer, m_requiresSortformer(),
        [this](bool installed) { dismiss(installed); }, m_hubHost(), window);
    layout->addWidget(m_sheet);
    layout->addStretch(1);
    // Focus given to the window goes to the sheet, which handles the key presses.
    window->setFocusProxy(m_sheet);
    window->setFixedWidth(480);
    window->setMinimumHeight(340);
    window->resize(480, 340);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    m_window = window;
}

void ModelInstallWindow::dismiss(bool installed)
{
    if (!m_window)
        return;
    m_window->hide();
    // A button of the sheet is still running this: delete once it has returned.
    m_window->deleteLater();
    // Cleared before onDismiss runs, so a handler that calls present() gets a newly built window
    // and not the one awaiting deletion.
    m_window = nullptr;
    m_sheet = nullptr;
    if (onDismiss)
        onDismiss(installed);
}

} // namespace quenrow
