/*
 * Collects a name and the audio permission, then asks the store to create the app. The Pair button
 * follows the trimmed name, and pair() tells success from failure by the id of the resulting
 * Consumer. A failure fills the error label and leaves the sheet open for another try, while a
 * success ends in the onPaired callback.
 */
#include "settings/ui/PairSheet.h"

#include "api/ConsumerStore.h"
#include "settings/ConnectedAppsText.h"
#include "settings/ui/PaneWidgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace quenrow {

PairSheet::PairSheet(ConsumerStore &consumers, std::function<void(const Consumer &)> onPaired,
                     QWidget *parent)
    : QDialog(parent)
    , m_consumers(consumers)
    , m_onPaired(std::move(onPaired))
{
    setObjectName(QStringLiteral("pairSheet"));
    setWindowTitle(QStringLiteral("Pair a new app"));
    setFixedWidth(420);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);
    // Ties the dialog to its layout's size hint, so it grows when the error text appears.
    stack->setSizeConstraint(QLayout::SetFixedSize);

    stack->addWidget(
        PaneWidgets::text(QStringLiteral("Pair a new app"), 16, QFont::DemiBold, this));

    auto *nameBlock = new QVBoxLayout;
    nameBlock->setSpacing(6);
    QLabel *nameTitle = PaneWidgets::text(QStringLiteral("Name"), 11, QFont::Medium, this);
    PaneWidgets::setColour(nameTitle, PaneWidgets::secondary(this));
    nameBlock->addWidget(nameTitle);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setPlaceholderText(QStringLiteral("tolvane, my-notes-app, etc."));
    nameBlock->addWidget(m_name);
    stack->addLayout(nameBlock);

    m_canReadAudio = new QCheckBox(
        QStringLiteral("Allow this app to read raw audio files (mic + system WAVs)"), this);
    m_canReadAudio->setObjectName(QStringLiteral("canReadAudio"));
    stack->addWidget(m_canReadAudio);

    m_errorLabel = PaneWidgets::text({}, 11, QFont::Normal, this);
    m_errorLabel->setObjectName(QStringLiteral("error"));
    m_errorLabel->setWordWrap(true);
    PaneWidgets::setColour(m_errorLabel, PaneWidgets::red());
    // Hidden until pair() fails, so it leaves no gap in the layout.
    m_errorLabel->hide();
    stack->addWidget(m_errorLabel);

    QLabel *note = PaneWidgets::secondaryText(
        QStringLiteral("You'll get a bearer token on the next screen. Copy it into the consumer "
                       "app; Quenrow only shows it once."),
        11, this);
    note->setWordWrap(true);
    stack->addWidget(note);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // An auto-default button becomes the default when it gets the focus; without this, Return
    // could cancel instead of pair.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_pair = new QPushButton(QStringLiteral("Pair"), this);
    m_pair->setAutoDefault(false);
    // QDialog presses the default button on Return, and only while it is enabled.
    m_pair->setDefault(true);
    connect(m_pair, &QPushButton::clicked, this, &PairSheet::pair);
    buttons->addWidget(m_pair);
    stack->addLayout(buttons);

    connect(m_name, &QLineEdit::textChanged, this, &PairSheet::updatePairEnabled);
    // No textChanged has been emitted for the empty field yet, so the button's first, disabled
    // state is set by hand.
    updatePairEnabled();
}

// Uses the same trimming as pair(), so the button is enabled just when pair() would get past its
// own empty check.
void PairSheet::updatePairEnabled()
{
    m_pair->setEnabled(!ConnectedAppsText::trimSpacesAndTabs(m_name->text()).isEmpty());
}

void PairSheet::pair()
{
    const QString name = ConnectedAppsText::trimSpacesAndTabs(m_name->text());
    if (name.isEmpty())
        return;
    // Keeps its null id if createConsumer() throws, because the assignment then never happens.
    // That null id is what marks the failure below.
    Consumer paired;
    // A store error supplies its own description, and other standard exceptions give their what()
    // text, read as UTF-8. An exception of neither kind leaves this method uncaught.
    try {
        paired = m_consumers.createConsumer(name, m_canReadAudio->isChecked());
    } catch (const ConsumerStoreError &failure) {
        m_error = failure.description();
    } catch (const std::exception &failure) {
        m_error = QString::fromUtf8(failure.what());
    }
    if (paired.id.isNull()) {
        m_errorLabel->setText(m_error.value_or(QString()));
        m_errorLabel->show();
        return;
    }
    // Keep this as the last statement: closing is the owner's part, and it may happen inside this
    // call.
    m_onPaired(paired);
}

} // namespace quenrow
