#pragma once

#include <QSplitter>
#include <QUuid>

#include <optional>

class QListView;
class QVBoxLayout;

namespace quenrow {

class Clock;
class DetailPlaceholder;
class FileReveal;
class MeetingListModel;
class MeetingStore;
class TranscriptDetail;

// The Transcripts window's content: the meetings by day on the left, the selected
// one's transcript on the right. Follows the store live; the selection is kept by
// id, so it survives every rebuild and comes back when its meeting does.
class TranscriptViewer : public QSplitter
{
    Q_OBJECT

public:
    struct Services
    {
        MeetingStore &meetingStore;
        Clock &clock; // "today" and "yesterday"
        FileReveal &fileReveal;
    };

    TranscriptViewer(Services services, std::optional<QUuid> selection, QWidget *parent = nullptr);
    ~TranscriptViewer() override;

    const std::optional<QUuid> &selection() const { return m_selection; }
    void setSelection(const std::optional<QUuid> &meetingId);
    // The newest meeting, when nothing is selected yet.
    void selectNewestIfNone();
    // Groups the store's meetings again, against the clock's today.
    void refresh();

    QListView *sidebar() const { return m_sidebar; }
    MeetingListModel *model() const { return m_model; }
    // The selected meeting's detail; null while "Select a recording" shows.
    TranscriptDetail *detail() const { return m_detail; }
    DetailPlaceholder *emptyDetail() const { return m_emptyDetail; }

    static constexpr int sidebarMinimumWidth = 220;
    static constexpr int sidebarInitialWidth = 260;
    static constexpr int sidebarMaximumWidth = 320;

private:
    void showSelectionInSidebar();
    void onSidebarSelectionChanged();
    void updateDetail();

    Services m_services;
    std::optional<QUuid> m_selection;
    MeetingListModel *m_model = nullptr;
    QListView *m_sidebar = nullptr;
    QWidget *m_detailArea = nullptr;
    QVBoxLayout *m_detailLayout = nullptr;
    TranscriptDetail *m_detail = nullptr;
    DetailPlaceholder *m_emptyDetail = nullptr;
    bool m_updatingSidebar = false;
};

} // namespace quenrow
