#pragma once

#include <QStyledItemDelegate>

namespace quenrow {

// Paints the sidebar's rows: a meeting's title over its start time and length, a
// day's section header, or the note of an empty list.
class SidebarRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    void paintMeeting(QPainter *painter, const QStyleOptionViewItem &option,
                      const QModelIndex &index) const;
};

} // namespace quenrow
