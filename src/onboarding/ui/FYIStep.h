#pragma once

#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;

namespace quenrow {

class AudioEngine;
class UserPreferences;

// The things-to-know page: ten short facts, and a button that plays the chosen
// alert sound once.
class FYIStep : public QWidget
{
    Q_OBJECT

public:
    FYIStep(AudioEngine &audio, UserPreferences &preferences, QWidget *parent = nullptr);

    // Title and detail labels of each row, in order.
    const QList<QLabel *> &rowTitles() const { return m_titles; }
    const QList<QLabel *> &rowDetails() const { return m_details; }
    QPushButton *previewButton() const { return m_preview; }

private:
    QWidget *row(const QString &icon, const QString &title, const QString &detail, QWidget *parent);

    QList<QLabel *> m_titles;
    QList<QLabel *> m_details;
    QPushButton *m_preview = nullptr;
};

} // namespace quenrow
