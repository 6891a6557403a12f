#pragma once

#include "api/Consumer.h"

#include <QDialog>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quenrow {

class ConsumerRow;
class ConsumerStore;
class LocalAPIServer;

// The settings pane for local apps: whether the loopback API server runs and
// where, the paired apps with their webhooks, pairing and revoking. The server
// status is a snapshot taken when the pane appears and after each start it
// makes; the pane never watches the server.
class ConnectedAppsPane : public QWidget
{
    Q_OBJECT

public:
    // Which sheet is up; sheets with a different id replace each other.
    struct ActiveSheet
    {
        enum class Kind { pair, reveal };

        Kind kind = Kind::pair;
        std::optional<Consumer> consumer;

        static ActiveSheet pair() { return {}; }
        static ActiveSheet reveal(const Consumer &consumer) { return {Kind::reveal, consumer}; }
        // "pair", or "reveal-" and the app's upper-case id.
        QString id() const;
        friend bool operator==(const ActiveSheet &, const ActiveSheet &) = default;
    };

    ConnectedAppsPane(ConsumerStore &consumers, LocalAPIServer &apiServer,
                      QWidget *parent = nullptr);
    ~ConnectedAppsPane() override;

    const std::optional<ActiveSheet> &activeSheet() const { return m_activeSheet; }
    void setActiveSheet(const std::optional<ActiveSheet> &sheet);
    QDialog *sheet() const { return m_sheet; }
    const std::optional<Consumer> &revokeTarget() const { return m_revokeTarget; }
    QMessageBox *revokeAlert() const { return m_revokeAlert; }
    bool apiRunning() const { return m_apiRunning; }
    std::optional<qint64> apiPort() const { return m_apiPort; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *buildServerCard();
    QWidget *buildHeader();
    QWidget *buildEmptyState();
    void refreshApiStatus();
    void showApiStatus();
    void startServer();
    void syncRows();
    void clearRows();
    void editWebhook(const QUuid &id, const std::optional<WebhookAddress> &url);
    void askToRevoke(const QUuid &id);
    void closeSheet();
    void closeRevokeAlert();

    ConsumerStore &m_consumers;
    LocalAPIServer &m_apiServer;
    std::optional<ActiveSheet> m_activeSheet;
    std::optional<Consumer> m_revokeTarget;
    bool m_apiRunning = false;
    std::optional<qint64> m_apiPort;

    QPointer<QDialog> m_sheet;
    QPointer<QMessageBox> m_revokeAlert;
    QLabel *m_dot = nullptr;
    QLabel *m_statusLine = nullptr;
    QLabel *m_secondLine = nullptr;
    QPushButton *m_start = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QWidget *m_empty = nullptr;
    QHash<QUuid, ConsumerRow *> m_rows;
};

} // namespace quenrow
