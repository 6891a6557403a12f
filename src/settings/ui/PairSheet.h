#pragma once

#include "api/Consumer.h"

#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quenrow {

class ConsumerStore;

// The sheet that names a new local app, asks whether it may read raw audio, and
// creates it in the registry. A failed write shows its reason here and keeps
// what was typed; a success hands the app over and leaves closing to the owner.
class PairSheet : public QDialog
{
    Q_OBJECT

public:
    PairSheet(ConsumerStore &consumers, std::function<void(const Consumer &)> onPaired,
              QWidget *parent = nullptr);

    std::optional<QString> error() const { return m_error; }

private:
    void pair();
    void updatePairEnabled();

    ConsumerStore &m_consumers;
    const std::function<void(const Consumer &)> m_onPaired;
    std::optional<QString> m_error;

    QLineEdit *m_name = nullptr;
    QCheckBox *m_canReadAudio = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_pair = nullptr;
};

} // namespace quenrow
