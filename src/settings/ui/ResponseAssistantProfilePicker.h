#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QHBoxLayout;

namespace quenrow {

// "Active profile": one segment per built-in profile, and one more naming a
// stored id that is no built-in profile, so the stored value always has its
// segment. Choosing a segment only reports it; the owner stores it.
class ResponseAssistantProfilePicker : public QWidget
{
    Q_OBJECT

public:
    explicit ResponseAssistantProfilePicker(QWidget *parent = nullptr);

    QString selection() const { return m_selection; }
    // Checks the segment of `id`, adding or dropping the unavailable one as needed.
    void setSelection(const QString &id);

    // In order; each segment's profile id is its "profileID" property.
    QList<QAbstractButton *> segments() const;

Q_SIGNALS:
    void chosen(const QString &id);

private:
    void rebuild(const QStringList &ids, const QStringList &names);

    QString m_selection;
    QStringList m_ids;
    QButtonGroup *m_group = nullptr;
    QHBoxLayout *m_row = nullptr;
};

} // namespace quenrow
