#pragma once

#include <QList>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quenrow {

// A search field over a scrolling list of rows, each on a rounded panel, with
// "Enable all", "Disable all" and a count below. The owner makes the rows and
// says which match a search. Both buttons act on every row, whatever the search
// hides.
class SearchableList : public QWidget
{
    Q_OBJECT

public:
    // Whether a row matches the search text, lowercased.
    using Matches = std::function<bool(const QWidget *row, const QString &query)>;
    // Stores which rows are enabled: none for all of them, also those added later.
    using SetEnabled = std::function<void(const std::optional<QSet<QString>> &ids)>;

    struct Look
    {
        QString placeholder;
        int minimumListHeight;
        Qt::ScrollBarPolicy verticalScrollBar;
    };

    SearchableList(const Look &look, Matches matches, SetEnabled setEnabled,
                   QWidget *parent = nullptr);

    QLineEdit *searchField() const { return m_search; }
    QPushButton *enableAllButton() const { return m_enableAll; }
    QPushButton *disableAllButton() const { return m_disableAll; }
    QLabel *countLabel() const { return m_count; }

    // What new rows are made in.
    QWidget *rowParent() const;
    // Deletes the rows shown before, shows `rows` in order and applies the search.
    void replaceRows(const QList<QWidget *> &rows);
    // Hides the rows the search text does not match; an empty search shows all.
    void applySearch();

private:
    const Matches m_matches;
    QLineEdit *m_search = nullptr;
    QVBoxLayout *m_list = nullptr;
    QList<QWidget *> m_rows;
    QPushButton *m_enableAll = nullptr;
    QPushButton *m_disableAll = nullptr;
    QLabel *m_count = nullptr;
};

} // namespace quenrow
