#pragma once

#include "onboarding/ui/FilledPanel.h"

#include <functional>

class QLabel;
class QPushButton;

namespace quenrow {

// One permission on the recording page: its symbol, title and detail, and a
// button that asks for it, disabled once granted or while asking.
class PermissionRow : public FilledPanel
{
    Q_OBJECT

public:
    PermissionRow(const QString &icon, const QString &title, const QString &detail,
                  std::function<void()> action, QWidget *parent = nullptr);

    void setState(bool granted, bool busy, const QString &buttonLabel);

    bool isGranted() const { return m_granted; }
    QPushButton *button() const { return m_button; }
    QLabel *iconLabel() const { return m_icon; }
    QLabel *detailLabel() const { return m_detail; }

private:
    const QString m_iconName;
    bool m_granted = false;
    QLabel *m_icon = nullptr;
    QLabel *m_detail = nullptr;
    QPushButton *m_button = nullptr;
};

} // namespace quenrow
