/*
 * Lays out a search field, a scrolling column of rows and a bottom bar, and hides the rows that
 * fail the search. Typing and replaceRows() both lead to applySearch(), which asks the owner's
 * callback about each row. The two buttons only report to the owner and leave the rows untouched,
 * so the owner brings the rows up to date after storing the change.
 */
#include "settings/ui/SearchableList.h"

#include "settings/ui/PaneWidgets.h"
#include "settings/ui/RoundedPanel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

namespace quenrow {

// `matches` is kept as a member for later searches, while `setEnabled` lives on only as a copy
// inside each button's handler.
SearchableList::SearchableList(const Look &look, Matches matches, SetEnabled setEnabled,
                               QWidget *parent)
    : QWidget(parent)
    , m_matches(std::move(matches))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto *searchPanel = new RoundedPanel(QColor(), 8, this);
    auto *searchRow = new QHBoxLayout(searchPanel);
    searchRow->setContentsMargins(8, 8, 8, 8);
    searchRow->addWidget(PaneWidgets::symbol(QStringLiteral("magnifyingglass"), 14,
                                             PaneWidgets::secondary(this), searchPanel));
    m_search = new QLineEdit(searchPanel);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(look.placeholder);
    m_search->setFrame(false);
    // `textChanged` also fires when code sets the text, so a search set through searchField()
    // filters just like a typed one.
    connect(m_search, &QLineEdit::textChanged, this, &SearchableList::applySearch);
    searchRow->addWidget(m_search, 1);
    column->addWidget(searchPanel);

    auto *listPanel = new RoundedPanel(PaneWidgets::faintGrey(0.06), 10, this);
    auto *listFrame = new QVBoxLayout(listPanel);
    listFrame->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(listPanel);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(look.verticalScrollBar);
    scroll->setMinimumHeight(look.minimumListHeight);
    scroll->viewport()->setAutoFillBackground(false);
    auto *listWidget = new QWidget;
    listWidget->setAutoFillBackground(false);
    m_list = new QVBoxLayout(listWidget);
    m_list->setContentsMargins(0, 4, 0, 4);
    m_list->setSpacing(4);
    // This stretch stays the last item for the life of the list; replaceRows() counts on it when
    // it picks an insertion index.
    m_list->addStretch();
    scroll->setWidget(listWidget);
    listFrame->addWidget(scroll);
    column->addWidget(listPanel, 1);

    auto *bottom = new QHBoxLayout;
    m_enableAll = new QPushButton(QStringLiteral("Enable all"), this);
    m_enableAll->setAutoDefault(false);
    connect(m_enableAll, &QPushButton::clicked, this, [setEnabled] { setEnabled(std::nullopt); });
    bottom->addWidget(m_enableAll);
    m_disableAll = new QPushButton(QStringLiteral("Disable all"), this);
    m_disableAll->setAutoDefault(false);
    // An empty set means that no row is enabled, which is distinct from the std::nullopt above.
    connect(m_disableAll, &QPushButton::clicked, this,
            [setEnabled] { setEnabled(QSet<QString>()); });
    bottom->addWidget(m_disableAll);
    bottom->addStretch();
    m_count = PaneWidgets::secondaryText(QString(), 11, this);
    m_count->setObjectName(QStringLiteral("count"));
    bottom->addWidget(m_count);
    column->addLayout(bottom);
}

QWidget *SearchableList::rowParent() const
{
    return m_list->parentWidget();
}

void SearchableList::replaceRows(const QList<QWidget *> &rows)
{
    // Deleting a widget also takes it out of its layout, so only the stretch is left afterwards.
    // Three new rows then go in at 0, 1 and 2, with the stretch pushed to 3. `rows` must not
    // contain a row from the previous call, as it would already be deleted.
    qDeleteAll(m_rows);
    m_rows = rows;
    // Above the stretch that keeps a short list at the top.
    for (QWidget *row : rows)
        m_list->insertWidget(m_list->count() - 1, row);
    applySearch();
}

// The callback is not asked when the field is empty. A search of blanks alone still counts as a
// search, because the text is not trimmed. The lowercasing is done once for all rows: "Zoom"
// reaches the callback as "zoom".
void SearchableList::applySearch()
{
    const QString search = m_search->text();
    const QString query = search.toLower();
    for (QWidget *row : std::as_const(m_rows))
        row->setHidden(!search.isEmpty() && !m_matches(row, query));
}

} // namespace quenrow
