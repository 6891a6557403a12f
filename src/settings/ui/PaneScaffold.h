#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QScrollArea;

namespace quenrow {

// The frame of a settings pane: a title, an optional subtitle, and the content
// scrolling below a header that stays in place.
class PaneScaffold : public QWidget
{
    Q_OBJECT

public:
    // Takes ownership of `content`.
    PaneScaffold(const QString &title, const std::optional<QString> &subtitle, QWidget *content,
                 QWidget *parent = nullptr);

    QScrollArea *scrollArea() const { return m_scroll; }

private:
    QScrollArea *m_scroll = nullptr;
};

} // namespace quenrow
