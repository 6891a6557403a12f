#pragma once

#include <QList>
#include <QString>
#include <QWidget>

namespace quenrow {

class ShortcutRecorder;
class ShortcutRegistry;

// The Shortcuts category: the four global shortcuts of the alerts and the
// settings, each recorded straight into the registry.
class ShortcutsPane : public QWidget
{
    Q_OBJECT

public:
    struct Row
    {
        QString section;
        QString title;
        QString name; // the registry's name for it
    };

    explicit ShortcutsPane(ShortcutRegistry &registry, QWidget *parent = nullptr);

    const QList<ShortcutRecorder *> &recorders() const { return m_recorders; }

    static const QList<Row> &rows();
    static const QString caption;

private:
    QList<ShortcutRecorder *> m_recorders;
};

} // namespace quenrow
