/*
 * Keeps at most one non-blocking question open and runs the stored callback when its quit button
 * is clicked. The box deletes itself on closing, which empties the QPointer, so the next ask()
 * builds a new one.
 */
#include "app/ui/QuitConfirmation.h"

#include <QMessageBox>
#include <QPushButton>

namespace quenrow {

QuitConfirmation::~QuitConfirmation()
{
    delete m_box;
}

QMessageBox *QuitConfirmation::box() const
{
    return m_box;
}

void QuitConfirmation::ask(const QString &question, std::function<void()> quit)
{
    // Replaced on every call, even with the box already open, so a click runs the newest callback.
    // Cancel leaves it stored until the next ask().
    m_quit = std::move(quit);
    if (!m_box) {
        m_box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quit Quenrow"), question);
        m_box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton *quitButton = m_box->addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
        QPushButton *cancel = m_box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        m_box->setDefaultButton(cancel);
        m_box->setEscapeButton(cancel);
        connect(m_box, &QMessageBox::buttonClicked, this,
                [this, quitButton](QAbstractButton *clicked) {
                    if (clicked != quitButton)
                        return;
                    // Taken first: the quit may end this object.
                    if (const std::function<void()> go = std::exchange(m_quit, {}))
                        go();
                });
    }
    // Needed for a reused box, whose constructor text is the earlier question.
    m_box->setText(question);
    m_box->show();
    m_box->raise();
    m_box->activateWindow();
}

} // namespace quenrow
