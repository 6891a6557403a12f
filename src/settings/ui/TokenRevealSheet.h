#pragma once

#include "api/Consumer.h"

#include <QDialog>

#include <functional>

class QPushButton;
class QToolButton;

namespace quenrow {

// Shows a newly paired app's bearer token and webhook secret, once. It cannot be
// left before both were copied with their buttons; then "Done" calls onClose.
class TokenRevealSheet : public QDialog
{
    Q_OBJECT

public:
    TokenRevealSheet(const Consumer &consumer, std::function<void()> onClose,
                     QWidget *parent = nullptr);

    bool tokenCopied() const { return m_tokenCopied; }
    bool secretCopied() const { return m_secretCopied; }
    bool acknowledged() const { return m_tokenCopied && m_secretCopied; }

    // Escape and the window's close button do nothing until both were copied.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *copyRow(const QString &label, const QString &value, bool &copied, const QString &name);
    void updateDone();

    const Consumer m_consumer;
    const std::function<void()> m_onClose;
    bool m_tokenCopied = false;
    bool m_secretCopied = false;
    QPushButton *m_done = nullptr;
};

} // namespace quenrow
