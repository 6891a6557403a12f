#pragma once

#include "assistant/DiagnosticPaneModel.h"

#include <QWidget>

class QVBoxLayout;

namespace quenrow {

class PanelChip;

// The timings and token figures of the generation on screen, a row each, with
// the cache verdict as a chip.
class DiagnosticPane : public QWidget
{
    Q_OBJECT

public:
    explicit DiagnosticPane(QWidget *parent = nullptr);

    void setDiagnostics(const ResponseDiagnostics &diagnostics, const QColor &primary,
                        const QColor &secondary);

    // Each row's label and value as shown, the cache row's value being the
    // percentage and the chip's text.
    QList<std::pair<QString, QString>> shownRows() const;
    PanelChip *cacheChip() const { return m_cacheChip; }

private:
    QVBoxLayout *m_layout = nullptr;
    QList<QWidget *> m_rows;
    PanelChip *m_cacheChip = nullptr;
};

} // namespace quenrow
