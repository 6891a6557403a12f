/*
 * Keeps a sidebar of meetings and a detail pane in step with one selected id. A click, a call to
 * setSelection and a change in the store all end in updateDetail, which looks the id up in the
 * store and shows either that meeting or a placeholder. The last two also push the id back into
 * the sidebar, and m_updatingSidebar is set meanwhile so that the resulting signals aren't taken
 * for clicks.
 */
#include "transcripts/ui/TranscriptViewer.h"

#include "base/Clock.h"
#include "meetings/MeetingStore.h"
#include "transcripts/TranscriptGrouping.h"
#include "transcripts/ui/DetailPlaceholder.h"
#include "transcripts/ui/MeetingListModel.h"
#include "transcripts/ui/SidebarRowDelegate.h"
#include "transcripts/ui/TranscriptDetail.h"

#include <QItemSelectionModel>
#include <QListView>
#include <QVBoxLayout>

namespace quenrow {

TranscriptViewer::TranscriptViewer(Services services, std::optional<QUuid> selection,
                                   QWidget *parent)
    : QSplitter(Qt::Horizontal, parent)
    , m_services(services)
    , m_selection(std::move(selection))
{
    setChildrenCollapsible(false);

    m_model = new MeetingListModel(this);
    m_sidebar = new QListView(this);
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebar->setModel(m_model);
    m_sidebar->setItemDelegate(new SidebarRowDelegate(m_sidebar));
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_sidebar->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sidebar->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_sidebar->setMinimumWidth(sidebarMinimumWidth);
    m_sidebar->setMaximumWidth(sidebarMaximumWidth);
    // Connected after setModel, because that call gives the view a new selection model.
    connect(m_sidebar->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TranscriptViewer::onSidebarSelectionChanged);
    addWidget(m_sidebar);

    m_detailArea = new QWidget(this);
    m_detailLayout = new QVBoxLayout(m_detailArea);
    m_detailLayout->setContentsMargins(0, 0, 0, 0);
    addWidget(m_detailArea);
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);
    // 260 for the sidebar and 640 for the detail. The splitter scales these to its real width, and
    // the stretch factors above give later growth to the detail.
    setSizes({sidebarInitialWidth, 900 - sidebarInitialWidth});

    connect(&m_services.meetingStore, &MeetingStore::meetingsChanged, this,
            &TranscriptViewer::refresh);
    // Comes last, as it uses the model, the sidebar and the detail layout.
    refresh();
}

TranscriptViewer::~TranscriptViewer() = default;

void TranscriptViewer::setSelection(const std::optional<QUuid> &meetingId)
{
    if (meetingId == m_selection)
        return;
    m_selection = meetingId;
    showSelectionInSidebar();
    updateDetail();
}

void TranscriptViewer::selectNewestIfNone()
{
    const QList<Meeting> &meetings = m_services.meetingStore.meetings();
    // An id whose meeting is not in the store still counts as a selection and is left alone.
    if (m_selection || meetings.isEmpty())
        return;
    // Takes the first meeting, so it relies on the store listing the newest first.
    setSelection(meetings.first().id);
}

void TranscriptViewer::refresh()
{
    m_updatingSidebar = true;
    m_model->setGroups(
        TranscriptGrouping::group(m_services.meetingStore.meetings(), m_services.clock.now()));
    m_updatingSidebar = false;
    // Rows may have moved in the rebuild, so the row is looked up again by id. updateDetail then
    // keeps the current detail if its meeting is still there.
    showSelectionInSidebar();
    updateDetail();
}

void TranscriptViewer::showSelectionInSidebar()
{
    const int row = m_selection ? m_model->rowOf(*m_selection) : -1;
    m_updatingSidebar = true;
    if (row < 0) {
        // Only the highlight goes. m_selection keeps the id, so a later refresh can select the
        // meeting again once it is back.
        m_sidebar->selectionModel()->clearSelection();
    } else {
        const QModelIndex index = m_model->index(row);
        // This emits selectionChanged before it returns, so the flag has to be set around the
        // call.
        m_sidebar->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        m_sidebar->scrollTo(index);
    }
    m_updatingSidebar = false;
}

void TranscriptViewer::onSidebarSelectionChanged()
{
    // The model's reset clears the view's selection; the kept id stands.
    if (m_updatingSidebar)
        return;
    const QModelIndexList selected = m_sidebar->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    const QVariant id = selected.first().data(MeetingListModel::MeetingIdRole);
    // A row without a meeting id leaves the selection and the detail as they are.
    if (!id.isValid())
        return;
    m_selection = id.value<QUuid>();
    updateDetail();
}

void TranscriptViewer::updateDetail()
{
    // Empty both when nothing is selected and when the selected id is not in the store; the two
    // cases look the same below.
    const std::optional<Meeting> meeting =
        m_selection ? m_services.meetingStore.meeting(*m_selection) : std::nullopt;
    if (meeting && m_detail && m_detail->meetingId() == meeting->id) {
        // Same meeting, newer record: updating in place avoids reading the transcript again and
        // keeps the scroll position.
        m_detail->setMeeting(*meeting);
        return;
    }
    // A detail belongs to one meeting: another one gets a detail of its own.
    delete m_detail;
    // Cleared at once, because detail() and the next call both test this pointer.
    m_detail = nullptr;
    if (meeting) {
        // The layout holds either a detail or the placeholder, so one is removed before the other
        // is added.
        delete m_emptyDetail;
        m_emptyDetail = nullptr;
        m_detail = new TranscriptDetail(*meeting, m_services.fileReveal, m_detailArea);
        m_detailLayout->addWidget(m_detail);
        return;
    }
    // A placeholder already on show is kept, so repeated refreshes with no meeting don't stack up
    // new ones.
    if (!m_emptyDetail) {
        m_emptyDetail = new DetailPlaceholder(DetailPlaceholder::emptyDetail(), m_detailArea);
        m_detailLayout->addWidget(m_emptyDetail);
    }
}

} // namespace quenrow
