#pragma once

#include "api/Consumer.h"

#include <QFrame>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace quenrow {

// One paired app in the Connected Apps pane: name, pairing date, audio right,
// its webhook with an inline editor, and "Revoke". Changes go to the owner
// through the two callbacks; the row never writes the registry itself.
class ConsumerRow : public QFrame
{
    Q_OBJECT

public:
    ConsumerRow(const Consumer &consumer,
                std::function<void(const std::optional<WebhookAddress> &)> onEditWebhook,
                std::function<void()> onRevoke, QWidget *parent = nullptr);

    // The registry's newer state of the same app; the editor stays as it is.
    void setConsumer(const Consumer &consumer);
    const Consumer &consumer() const { return m_consumer; }

    bool editingWebhook() const { return m_editingWebhook; }
    std::optional<QString> webhookError() const { return m_webhookError; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void openEditor(const QString &text);
    void closeEditor();
    void saveWebhook();
    void refresh();

    Consumer m_consumer;
    const std::function<void(const std::optional<WebhookAddress> &)> m_onEditWebhook;
    const std::function<void()> m_onRevoke;
    bool m_editingWebhook = false;
    std::optional<QString> m_webhookError;

    QLabel *m_name = nullptr;
    QLabel *m_paired = nullptr;
    QLabel *m_access = nullptr;
    QStackedWidget *m_webhookLine = nullptr;
    QWidget *m_editor = nullptr;
    QLineEdit *m_webhookEdit = nullptr;
    QWidget *m_shown = nullptr;
    QLabel *m_address = nullptr;
    QPushButton *m_edit = nullptr;
    QWidget *m_none = nullptr;
    QLabel *m_error = nullptr;
};

} // namespace quenrow
