/*
 * Holds the fixed table of meeting services and derives from it the lists and sets that links,
 * hosts and processes are matched against. buildTable() and buildJoinForms() supply the data, and
 * the accessors keep their results in function-local statics. Most of these are computed from
 * all(); splitHostFragments() builds on hostFragments(), and isServiceHost() searches the split
 * result. The returned references point at those statics, so callers need not copy them.
 */
#include "calendar/MeetingServices.h"

#include <algorithm>

namespace quenrow {

namespace {

// Rows are filled by position: id, display name, host fragments, bundle ids, URL schemes, then the
// Linux process names, desktop-file ids and Flatpak ids. Neighbouring lists have the same type, so
// two swapped lists still compile and show up only as failed matches. Process names have to fit
// the 15-byte limit, which teams-for-linux and CiscoCollabHost use up exactly. An empty pair of
// braces means the service has nothing of that kind.
QList<MeetingService> buildTable()
{
    // Host parts are the services' public hosts. The Linux identifiers list the
    // official client where one exists, else a widely used client of the same
    // service; a service without a Linux client has none.
    return {
        {"zoom",
         "Zoom",
         {"zoom.us", "zoomgov.com"},
         {"us.zoom.xos"},
         {"zoommtg", "zoomus"},
         {{"zoom", "ZoomLauncher"}, {"Zoom.desktop"}, {"us.zoom.Zoom"}}},
        {"googleMeet", "Google Meet", {"meet.google.com", "g.co/meet"}, {}, {}, {}},
        {"teams",
         "Microsoft Teams",
         {"teams.microsoft.com", "teams.live.com"},
         {"com.microsoft.teams", "com.microsoft.teams2"},
         {"msteams"},
         {{"teams", "teams-for-linux"},
          {"teams.desktop", "teams-for-linux.desktop"},
          {"com.github.IsmaelMartinez.teams_for_linux"}}},
        {"webex",
         "Cisco Webex",
         {"webex.com/meet", "webex.com/join", "webex.com/webappng", "webex.it/meet"},
         {"Cisco-Systems.Spark", "com.webex.meetingmanager"},
         {"webex", "webexteams"},
         {{"CiscoCollabHost"}, {}, {}}},
        {"whereby", "Whereby", {"whereby.com"}, {}, {}, {}},
        {"around", "Around", {"around.co"}, {"co.around.app"}, {}, {}},
        {"discord",
         "Discord",
         {"discord.com/channels", "discord.com/invite", "discord.gg/"},
         {"com.hnc.Discord", "com.discord.Discord"},
         {"discord"},
         {{"Discord", "DiscordPTB", "DiscordCanary"},
          {"discord.desktop", "discord-ptb.desktop", "discord-canary.desktop"},
          {"com.discordapp.Discord", "com.discordapp.DiscordCanary"}}},
        {"slack",
         "Slack Huddles",
         {"slack.com/huddle", "app.slack.com/huddle"},
         {"com.tinyspeck.slackmacgap"},
         {"slack"},
         {{"slack"}, {"slack.desktop"}, {"com.slack.Slack"}}},
        {"tuple", "Tuple", {"tuple.app"}, {"app.tuple.Tuple"}, {}, {}},
        {"gather", "Gather", {"gather.town", "app.gather.town"}, {}, {}, {}},
        {"bluejeans",
         "BlueJeans",
         {"bluejeans.com/m/", "bluejeans.com/join", "meet.bluejeans.com"},
         {"com.bluejeansnet.bluejeans", "com.bluejeansnet.bluejeansapp"},
         {"bjn"},
         {{"bluejeans-v2"}, {"bluejeans-v2.desktop"}, {}}},
        {"ringcentral",
         "RingCentral",
         {"ringcentral.com", "video.ringcentral.com"},
         {"com.ringcentral.RingCentralMeetings", "com.ringcentral.RingCentral", "com.glip.app"},
         {},
         {}},
        {"goto",
         "GoTo",
         {"gotomeeting.com", "gotomeet.me", "goto.com", "app.goto.com"},
         {"com.logmein.GoToMeeting", "com.logmein.GoTo"},
         {},
         {}},
        {"hopin", "Hopin", {"hopin.com", "hopin.to"}, {}, {}, {}},
        {"lifesize",
         "Lifesize",
         {"lifesize.com", "lifesizecloud.com", "call.lifesizecloud.com"},
         {"com.lifesize.cloud"},
         {},
         {}},
        {"vonage", "Vonage Meetings", {"meetings.vonage.com", "meet.vonage.com"}, {}, {}, {}},
        {"8x8", "8x8", {"8x8.vc", "meet.8x8.vc"}, {}, {}, {}},
        {"demio", "Demio", {"event.demio.com", "my.demio.com"}, {}, {}, {}},
        {"jitsi",
         "Jitsi",
         {"meet.jit.si", "jitsi.org"},
         {"org.jitsi.jitsi-meet"},
         {"jitsi-meet"},
         {{"jitsi-meet"}, {"jitsi-meet.desktop"}, {"org.jitsi.jitsi-meet"}}},
        {"skype",
         "Skype",
         {"join.skype.com"},
         {"com.skype.skype"},
         {"skype"},
         {{"skypeforlinux"}, {"skypeforlinux.desktop"}, {"com.skype.Client"}}},
        {"skypeBusiness",
         "Skype for Business",
         {"meet.lync.com"},
         {"com.microsoft.SkypeForBusiness"},
         {},
         {}},
        {"pop", "Pop", {"pop.com/r/", "pop.com/join"}, {}, {}, {}},
        {"roam", "Roam", {"ro.am"}, {}, {}, {}},
        {"talky", "Talky", {"talky.io/"}, {}, {}, {}},
        {"highfive", "Highfive", {"highfive.com/call", "meet.highfive.com"}, {}, {}, {}},
        {"tandem", "Tandem", {"tandem.chat"}, {"chat.tandem.app"}, {}, {}},
        {"calCom", "Cal.com", {"app.cal.com/video", "cal.com/video"}, {}, {}, {}},
        {"tencentMeeting",
         "Tencent Meeting",
         {"meeting.tencent.com", "voovmeeting.com"},
         {},
         {},
         {}},
        {"dingtalk", "DingTalk", {"dingtalk.com", "meeting.dingtalk.com"}, {}, {}, {}},
        {"riverside", "Riverside", {"riverside.fm/studio", "riverside.fm/join"}, {}, {}, {}},
        {"streamyard",
         "StreamYard",
         {"streamyard.com/broadcasts", "streamyard.com/watch"},
         {},
         {},
         {}},
        {"chimeAws",
         "Amazon Chime",
         {"chime.aws", "app.chime.aws"},
         {"com.amazon.Amazon-Chime"},
         {"chime"},
         {}},
        {"doxyMe", "Doxy.me", {"doxy.me"}, {}, {}, {}},
        {"wire",
         "Wire",
         {"app.wire.com"},
         {"com.wearezeta.zclient.mac"},
         {"wire"},
         {{"wire-desktop"}, {"wire-desktop.desktop"}, {"com.wire.WireDesktop"}}},
        {"crowdcast", "Crowdcast", {"crowdcast.io/e/", "crowdcast.io/c/"}, {}, {}, {}},
        {"joinMe", "join.me", {"join.me"}, {}, {}, {}},
        {"tella", "Tella", {"tella.tv/call", "tella.tv/embed"}, {}, {}, {}},
        {"vimeo", "Vimeo Events", {"vimeo.com/event"}, {}, {}, {}},
        {"youtubeLive", "YouTube Live", {"youtube.com/live/", "youtu.be/live/"}, {}, {}, {}},
        {"circuit",
         "Unify Circuit",
         {"eu.yourcircuit.com/conf", "yourcircuit.com/conference"},
         {},
         {},
         {}},
    };
}

// The service ids repeat those of buildTable() as plain strings, so renaming one there means
// renaming it here too. Patterns are anchored at the start of the path; those without a closing $
// accept whatever follows. For example, the first Google Meet form takes /abc-defg-hij, with or
// without a final slash, but not /abc-defg-hij/more, while the second zoom.us form takes both
// /wc/join/123 and /wc/123/join. A service may have several forms, one entry each.
QList<MeetingServices::JoinForm> buildJoinForms()
{
    // From the services' own documentation of the links their invitations
    // carry. Other links on the same hosts (downloads, help, sign-in) are not
    // join links and lose against these.
    const std::pair<const char *, std::pair<const char *, const char *>> forms[] = {
        {"zoom", {"zoom.us", R"(^/(j|w|s|my)/[^/]+)"}},
        {"zoom", {"zoom.us", R"(^/wc/(join/|\d+/join))"}},
        {"zoom", {"zoomgov.com", R"(^/(j|w|s|my)/[^/]+)"}},
        {"zoom", {"zoomgov.com", R"(^/wc/(join/|\d+/join))"}},
        {"googleMeet", {"meet.google.com", R"(^/[a-z]{3}-[a-z]{4}-[a-z]{3}/?$)"}},
        {"googleMeet", {"meet.google.com", R"(^/lookup/)"}},
        {"teams", {"teams.microsoft.com", R"(^/(l/meetup-join|meet)/)"}},
        {"teams", {"teams.live.com", R"(^/(meet|l/meetup-join)/)"}},
        {"webex", {"webex.com", R"(^/(meet|join)/)"}},
        {"webex", {"webex.com", R"(^/[^/]+/j\.php$)"}},
        {"webex", {"webex.com", R"(^/wbxmjs/joinservice/)"}},
        {"webex", {"webex.com", R"(^/webappng/sites/[^/]+/meeting/)"}},
        {"webex", {"webex.it", R"(^/meet/)"}},
        {"bluejeans", {"bluejeans.com", R"(^/\d{5,}(/\d+)?/?$)"}},
        {"bluejeans", {"bluejeans.com", R"(^/(m|join)/)"}},
        {"goto", {"gotomeeting.com", R"(^/join/\d+)"}},
        {"goto", {"goto.com", R"(^/(join/)?\d{6,}/?$)"}},
        {"goto", {"gotomeet.me", R"(^/[^/]+/?$)"}},
        {"chimeAws", {"chime.aws", R"(^/\d{6,}/?$)"}},
        {"slack", {"slack.com", R"(^/huddle/)"}},
        {"discord", {"discord.com", R"(^/(channels|invite)/)"}},
        {"discord", {"discord.gg", R"(^/[^/]+)"}},
    };
    QList<MeetingServices::JoinForm> result;
    for (const auto &[id, form] : forms) {
        result.append({QString::fromLatin1(id), QString::fromLatin1(form.first),
                       QRegularExpression(QString::fromLatin1(form.second))});
        // A mistyped pattern stops a debug build at first use. With assertions compiled out, it
        // would simply never match.
        Q_ASSERT(result.last().path.isValid());
    }
    return result;
}

// Merges the lists that pick returns for the services into one set, so a value listed by two
// services appears once and the link to its service is lost. Code that needs the service, as
// MeetingAppWatcher does, has to build its own map.
template<typename Pick>
QSet<QString> collect(Pick pick)
{
    QSet<QString> result;
    for (const MeetingService &service : MeetingServices::all()) {
        // pick may return its list by value: the range-for keeps that temporary alive until the
        // inner loop ends.
        for (const QString &value : pick(service))
            result.insert(value);
    }
    return result;
}

} // namespace

const QList<MeetingService> &MeetingServices::all()
{
    // C++ initialises a local static once, and concurrent first callers wait until it is ready. It
    // is also built on demand, so other statics computed from the table can call this from their
    // own initialisers.
    static const QList<MeetingService> table = buildTable();
    return table;
}

const QList<MeetingServices::JoinForm> &MeetingServices::joinForms()
{
    static const QList<JoinForm> forms = buildJoinForms();
    return forms;
}

const QStringList &MeetingServices::hostFragments()
{
    // Lower-casing here lets later comparisons be plain case-sensitive ones against lower-case
    // hosts. Repeated fragments are kept, and since services contribute different numbers of them,
    // a position in this list is not a position in all().
    static const QStringList fragments = [] {
        QStringList result;
        for (const MeetingService &service : all()) {
            for (const QString &fragment : service.hostFragments)
                result.append(fragment.toLower());
        }
        return result;
    }();
    return fragments;
}

const QList<MeetingServices::HostFragment> &MeetingServices::splitHostFragments()
{
    static const QList<HostFragment> fragments = [] {
        QList<HostFragment> result;
        for (const QString &fragment : hostFragments()) {
            // The slash stays with the path: in "g.co/meet" it is at index 4, giving host "g.co"
            // and path "/meet". "discord.gg/" gives the path "/", which is not the same as the
            // empty path of a fragment without a slash.
            const qsizetype slash = fragment.indexOf(u'/');
            if (slash < 0)
                result.append({fragment, QString()});
            else
                result.append({fragment.left(slash), fragment.mid(slash)});
        }
        return result;
    }();
    return fragments;
}

bool MeetingServices::isSameOrSubdomain(QStringView host, QStringView domain)
{
    // Any string ends with an empty one, so an empty domain has to be refused explicitly.
    if (domain.isEmpty() || !host.endsWith(domain))
        return false;
    // The character before the suffix must be a dot. "us02web.zoom.us" has 15 characters and
    // "zoom.us" 7, so index 7 is checked and holds the dot; "notzoom.us" has a "t" at index 2 and
    // fails. Equal lengths are tested first because the index would then be -1.
    return host.size() == domain.size() || host.at(host.size() - domain.size() - 1) == u'.';
}

// Only the host part counts. "youtube.com" passes because of the fragment "youtube.com/live/",
// whatever path the link itself has, so a true result does not yet make a link a meeting link.
bool MeetingServices::isServiceHost(const QString &host)
{
    return std::any_of(
        splitHostFragments().cbegin(), splitHostFragments().cend(),
        [&](const HostFragment &fragment) { return isSameOrSubdomain(host, fragment.host); });
}

// Values are kept as the table writes them, capitals included, as in "Cisco-Systems.Spark".
const QSet<QString> &MeetingServices::bundleIDs()
{
    static const QSet<QString> ids = collect([](const MeetingService &s) { return s.bundleIDs; });
    return ids;
}

const QSet<QString> &MeetingServices::urlSchemes()
{
    // URL schemes are case-insensitive by standard, so both sides are brought to lower case: the
    // table's here, a link's scheme by whoever looks it up.
    static const QSet<QString> schemes = collect([](const MeetingService &s) {
        QStringList lower;
        for (const QString &scheme : s.urlSchemes)
            lower.append(scheme.toLower());
        return lower;
    });
    return schemes;
}

// Names stay unchanged because case matters on Linux: the Discord client is listed as process
// "Discord" but as "discord.desktop", so lower-casing either set would break exact lookups.
const QSet<QString> &MeetingServices::linuxProcessNames()
{
    static const QSet<QString> names =
        collect([](const MeetingService &s) { return s.linuxApp.processNames; });
    return names;
}

const QSet<QString> &MeetingServices::linuxDesktopFileIds()
{
    static const QSet<QString> ids =
        collect([](const MeetingService &s) { return s.linuxApp.desktopFileIds; });
    return ids;
}

// The three Linux sets do not run in parallel. Webex and BlueJeans contribute process names but no
// Flatpak id, so absence from this set does not mean that a service has no Linux client.
const QSet<QString> &MeetingServices::linuxFlatpakIds()
{
    static const QSet<QString> ids =
        collect([](const MeetingService &s) { return s.linuxApp.flatpakIds; });
    return ids;
}

} // namespace quenrow
