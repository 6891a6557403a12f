/*
 * Lets the user add a calendar source by file, folder or address, and waits until the database has
 * read it. All three ways lead to add(), which registers the source and notes its identifier in
 * m_pending; until that is settled, further additions are ignored. checkPending() runs right after
 * adding and again on each sourcesChanged. It keeps waiting while the source loads, takes a source
 * that failed without content out again and shows the error, or else emits sourceAdded and closes
 * the dialog as accepted.
 */
#include "calendar/ui/CalendarSourceDialog.h"

#include "base/Logging.h"
#include "calendar/CalendarSourceText.h"
#include "platform/calendar/CalendarDatabase.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcCalendarSourceDialog, "CalendarSources")

namespace {

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    QColor secondary = palette.color(QPalette::WindowText);
    // The caption colour is the theme's own text colour at 60 percent opacity, so it suits light
    // and dark palettes alike.
    secondary.setAlphaF(0.6);
    palette.setColor(QPalette::WindowText, secondary);
    label->setPalette(palette);
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    return label;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

CalendarSourceDialog::CalendarSourceDialog(CalendarDatabase &database, QWidget *parent)
    : QDialog(parent)
    , m_database(database)
{
    setObjectName(QStringLiteral("calendarSourceDialog"));
    setWindowTitle(QStringLiteral("Add calendar source"));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(440);

    auto *column = new QVBoxLayout(this);
    column->setSpacing(10);

    auto *heading = new QLabel(QStringLiteral("Add calendar source"), this);
    QFont headingFont = heading->font();
    headingFont.setPixelSize(15);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    column->addWidget(heading);

    auto *local = new QGridLayout;
    local->setHorizontalSpacing(12);
    m_fileButton = new QPushButton(QStringLiteral("iCalendar file…"), this);
    m_fileButton->setObjectName(QStringLiteral("addFile"));
    // Push buttons in a QDialog are auto-default, so Enter would press whichever has the focus.
    // Switching that off for the other buttons leaves Enter to Subscribe.
    m_fileButton->setAutoDefault(false);
    local->addWidget(m_fileButton, 0, 0);
    local->addWidget(
        caption(QStringLiteral("One .ics file, read again whenever it changes."), this), 0, 1);
    m_folderButton = new QPushButton(QStringLiteral("Calendar folder…"), this);
    m_folderButton->setObjectName(QStringLiteral("addFolder"));
    m_folderButton->setAutoDefault(false);
    local->addWidget(m_folderButton, 1, 0);
    local->addWidget(caption(QStringLiteral("A folder a sync tool keeps, with one .ics file per "
                                            "event, or a folder of such calendars."),
                             this),
                     1, 1);
    local->setColumnStretch(1, 1);
    column->addLayout(local);
    connect(m_fileButton, &QPushButton::clicked, this,
            [this] { choose(CalendarSource::Kind::file); });
    connect(m_folderButton, &QPushButton::clicked, this,
            [this] { choose(CalendarSource::Kind::folder); });

    column->addWidget(divider(this));
    auto *subscriptionHeading = new QLabel(QStringLiteral("Subscription address"), this);
    QFont semibold = subscriptionHeading->font();
    semibold.setWeight(QFont::DemiBold);
    subscriptionHeading->setFont(semibold);
    column->addWidget(subscriptionHeading);
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("address"));
    m_address->setPlaceholderText(QStringLiteral("https://… or webcal://…"));
    column->addWidget(m_address);
    auto *titleRow = new QHBoxLayout;
    m_title = new QLineEdit(this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setPlaceholderText(QStringLiteral("Title (optional)"));
    titleRow->addWidget(m_title, 1);
    m_subscribe = new QPushButton(QStringLiteral("Subscribe"), this);
    m_subscribe->setObjectName(QStringLiteral("subscribe"));
    m_subscribe->setDefault(true);
    // The address starts out empty, and no textChanged comes before the first edit, so the initial
    // state is set by hand.
    m_subscribe->setEnabled(false);
    titleRow->addWidget(m_subscribe);
    column->addLayout(titleRow);
    column->addWidget(caption(QStringLiteral("Read over http, https or webcal, and checked again "
                                             "every 15 minutes."),
                              this));
    connect(m_address, &QLineEdit::textChanged, this, [this] {
        // Blanks alone do not count as an address, as subscribe() trims them away. setBusy()
        // applies the same test and has to stay in step with this one.
        m_subscribe->setEnabled(!isBusy() && !m_address->text().trimmed().isEmpty());
    });
    connect(m_subscribe, &QPushButton::clicked, this,
            [this] { subscribe(m_address->text(), m_title->text()); });

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    // Messages can include error detail from the database; as plain text it is shown literally and
    // not read as markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->hide();
    column->addWidget(m_status);

    column->addStretch();
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    m_close = buttons->button(QDialogButtonBox::Close);
    m_close->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);

    // The signal reports changes to any source, so checkPending() picks out the one being waited
    // for.
    connect(&m_database, &CalendarDatabase::sourcesChanged, this,
            &CalendarSourceDialog::checkPending);
}

void CalendarSourceDialog::choose(CalendarSource::Kind kind)
{
    // Allows one chooser at a time, and none while a source is still being read.
    if (m_chooser || isBusy())
        return;
    // Qt's own dialog: window-modal on this one, and the same on every desktop.
    auto *chooser = new QFileDialog(this);
    // The chooser deletes itself once closed, so nothing here has to free it.
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setWindowModality(Qt::WindowModal);
    if (kind == CalendarSource::Kind::file) {
        chooser->setWindowTitle(QStringLiteral("Choose an iCalendar file"));
        chooser->setFileMode(QFileDialog::ExistingFile);
        chooser->setNameFilter(QStringLiteral("iCalendar files (*.ics)"));
    } else {
        chooser->setWindowTitle(QStringLiteral("Choose a calendar folder"));
        chooser->setFileMode(QFileDialog::Directory);
        chooser->setOption(QFileDialog::ShowDirsOnly);
    }
    m_chooser = chooser;
    // The choice arrives after choose() has returned, because open() does not block. kind is
    // therefore captured by value.
    connect(chooser, &QFileDialog::fileSelected, this, [this, kind](const QString &path) {
        if (path.isEmpty())
            return;
        add(kind, path, {});
    });
    chooser->open();
}

// Adds a file whose path is already known, without the chooser; addFolder() does the same for a
// folder.
void CalendarSourceDialog::addFile(const QString &path)
{
    add(CalendarSource::Kind::file, path, {});
}

void CalendarSourceDialog::addFolder(const QString &path)
{
    add(CalendarSource::Kind::folder, path, {});
}

void CalendarSourceDialog::subscribe(const QString &address, const QString &title)
{
    // A pasted address often brings blanks or a line break with it. A title of blanks is passed on
    // as empty.
    add(CalendarSource::Kind::url, address.trimmed(), title.trimmed());
}

void CalendarSourceDialog::add(CalendarSource::Kind kind, const QString &location,
                               const QString &title)
{
    if (isBusy())
        return;
    const auto added = m_database.addSource(kind, location, title);
    // A refused source was never pending, so the dialog stays open and usable, with the reason in
    // the status line.
    if (!added) {
        showError(CalendarSourceText::errorText(added.error()));
        return;
    }
    // Set only after addSource() has returned, so a sourcesChanged emitted during that call finds
    // nothing pending. The direct checkPending() below makes up for it and also covers a source
    // that is already read.
    m_pending = added->identifier;
    m_status->setText(QStringLiteral("Reading the calendar…"));
    // Goes back to the normal text colour, as showError() may have left the label red.
    m_status->setPalette(palette());
    m_status->show();
    setBusy(true);
    checkPending();
}

void CalendarSourceDialog::checkPending()
{
    if (!isBusy())
        return;
    // A copy, because m_pending is cleared below while the identifier is still needed to remove
    // the source.
    const QString identifier = m_pending;
    const auto sources = m_database.sources();
    const auto found = std::find_if(sources.cbegin(), sources.cend(), [&](const auto &source) {
        return source.identifier == identifier;
    });
    if (found == sources.cend()) {
        // Removed meanwhile, from elsewhere.
        m_pending.clear();
        setBusy(false);
        m_status->hide();
        return;
    }
    const CalendarSourceStatus status = m_database.sourceStatus(identifier);
    // Still being read: the next sourcesChanged brings control back here.
    if (status.state == CalendarSourceStatus::State::loading)
        return;
    const CalendarSource source = *found;
    // Cleared before removeSource(), which changes the source list: a sourcesChanged sent from
    // within it would re-enter this function and must not find the same source pending again.
    m_pending.clear();
    setBusy(false);
    // A failed source that still has content is treated as added; only one without any is taken
    // back.
    if (status.state == CalendarSourceStatus::State::failed && !status.hasContent) {
        // Nothing usable was read: keep the list as it was.
        if (const auto removed = m_database.removeSource(identifier); !removed)
            qCWarning(lcCalendarSourceDialog) << "Could not remove the calendar source that failed:"
                                              << description(removed.error());
        // If the status names no error, the source is reported as unreadable. A failed removal is
        // only logged, so the user sees why reading failed.
        showError(CalendarSourceText::errorText(
            status.error.value_or(CalendarSourceError::unreadable), status.detail));
        return;
    }
    m_status->hide();
    // Emitted before accept(), so receivers have the source by the time the dialog reports that it
    // finished.
    Q_EMIT sourceAdded(source);
    accept();
}

void CalendarSourceDialog::showError(const QString &text)
{
    m_status->setText(text);
    // Starts from the dialog's palette and changes the text colour alone. The message stays until
    // the next successful add() replaces it.
    QPalette red = palette();
    red.setColor(QPalette::WindowText, QColor(0xd7, 0x33, 0x2e));
    m_status->setPalette(red);
    m_status->show();
}

// Only switches the widgets; callers update m_pending first. Close is left enabled, so the user
// can leave while a calendar is being read.
void CalendarSourceDialog::setBusy(bool busy)
{
    m_fileButton->setEnabled(!busy);
    m_folderButton->setEnabled(!busy);
    m_address->setEnabled(!busy);
    m_title->setEnabled(!busy);
    // Becoming idle changes no text and so triggers no textChanged, which is why the address is
    // checked here again.
    m_subscribe->setEnabled(!busy && !m_address->text().trimmed().isEmpty());
}

} // namespace quenrow
