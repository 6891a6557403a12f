/*
 * Builds the pane from a fixed table: the constructor walks rows(), opens a group box whenever the
 * section text changes, and adds one ShortcutRecorder per row to the current box. Each recorder
 * gets the registry and the row's name, so the pane itself holds no shortcut. The recorders are
 * also kept in m_recorders, in table order.
 */
#include "settings/ui/ShortcutsPane.h"

#include "platform/shortcuts/ui/ShortcutRecorder.h"
#include "settings/ui/PaneScaffold.h"
#include "settings/ui/PaneWidgets.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace quenrow {

const QString ShortcutsPane::caption = QStringLiteral(
    "Click a row, press your shortcut. Conflicts with other apps' shortcuts will be flagged.");

const QList<ShortcutsPane::Row> &ShortcutsPane::rows()
{
    // Rows of one section must stay next to each other: the constructor compares a row with the
    // latest box and looks no further back.
    static const QList<Row> rows {
        {QStringLiteral("Quick actions"), QStringLiteral("Trigger test alert"),
         QStringLiteral("triggerTestAlert")},
        {QStringLiteral("Quick actions"), QStringLiteral("Open Settings"),
         QStringLiteral("openSettings")},
        {QStringLiteral("During an alert"), QStringLiteral("Dismiss active alert"),
         QStringLiteral("dismissAlert")},
        {QStringLiteral("During an alert"), QStringLiteral("Snooze alert 5 minutes"),
         QStringLiteral("snoozeAlert5m")},
    };
    return rows;
}

ShortcutsPane::ShortcutsPane(ShortcutRegistry &registry, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("shortcutsPane"));
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    QGroupBox *group = nullptr;
    for (const Row &row : rows()) {
        // Rows 0 and 1 share the first box; row 2 brings a new section text and opens the second,
        // which row 3 joins.
        if (!group || group->title() != row.section) {
            group = new QGroupBox(row.section, content);
            // Installs itself as the box's layout, which group->layout() below relies on.
            new QVBoxLayout(group);
            stack->addWidget(group);
        }
        auto *recorder = new ShortcutRecorder(registry, row.name, row.title, group);
        group->layout()->addWidget(recorder);
        m_recorders.append(recorder);
    }
    QLabel *note = PaneWidgets::secondaryText(caption, 11, content);
    note->setObjectName(QStringLiteral("shortcutsCaption"));
    note->setWordWrap(true);
    stack->addWidget(note);

    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(new PaneScaffold(QStringLiteral("Shortcuts"),
                                      QStringLiteral("Global hotkeys that work from any app."),
                                      content, this));
}

} // namespace quenrow
