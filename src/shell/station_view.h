// StationView: what the window shows of the station, as one plain value.
//
// The station (shell/station.h) reads the core after every pass in which
// something changed and hands the widgets a fresh view together with the
// parts that changed; widgets read nothing else. Times are monotonic
// milliseconds as the core keeps them (0: not set).
#pragma once
#include <QFlags>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

enum class LinkState { Idle = 0, Connecting = 1, Connected = 2, Reconnecting = 3 };

// "Idle", "Connecting", "Connected", "Reconnecting": the link state as the
// connection bar and the tray name it.
QString linkStateWord(LinkState state);

struct TalkerView {
    QString call; // as received
    uint32_t tg = 0;
    int64_t startMs = 0;
    bool operator==(const TalkerView &) const = default;
};

struct HeardView {
    QString call;
    uint32_t tg = 0;
    int64_t endMs = 0;
    bool operator==(const HeardView &) const = default;
};

// Why push-to-talk did not start.
struct TxRefusal {
    enum class Why {
        NotConnected, // connecting or waiting to retry
        Disconnected, // the link is down until the user connects
        NoTalkgroup,
        ChannelBusy, // another station talks on the selected talkgroup
        Unavailable, // receive-only, or no microphone
    };
    Why why = Why::NotConnected;
    QString talker; // ChannelBusy: who talks
    uint32_t tg = 0;
};

// The notice in the window's warning banner: what the core raised, with
// its values; the window words it in the user's language.
enum class NoticeCode {
    None,
    Reflector,         // text: the reflector's error message, as it sent it
    NoSoundServer,     // no sound server answers; waiting for one
    MicSilent,         // the microphone gave only digital silence in an over
    SpeakerLost,       // device: gone; playing on the system default
    SpeakerWaiting,    // device: gone; no output device at all for now
    MicrophoneLost,    // device: gone; recording from the system default
    MicrophoneWaiting, // device: gone; no input device at all for now
    KeyReadable,       // path: the private key, readable by other users
    QsyFollowed,       // tg, fromTg: the selection moved on a QSY request
    QsyOfferLocked,    // tg, fromTg: offered, the talkgroup is locked
    QsyOfferAsk,       // tg, fromTg: offered, QSY requests are asked about
};

struct NoticeView {
    NoticeCode code = NoticeCode::None;
    uint32_t tg = 0;
    uint32_t fromTg = 0;
    QString device;
    QString path;
    QString text; // words from outside, shown as written
    bool isEmpty() const { return code == NoticeCode::None; }
    bool operator==(const NoticeView &) const = default;
};

// One call sign of the last-heard list.
struct HeardStationView {
    QString call;
    uint32_t tg = 0;          // of its last over
    int overs = 0;            // heard since the program started
    int64_t lastLengthMs = 0; // 0: not known (its start was not seen)
    int64_t endMs = 0;        // monotonic
    int64_t endUtcMs = 0;     // wall clock, milliseconds since the epoch
    bool operator==(const HeardStationView &) const = default;
};

// One talkgroup of the sidebar, in the switchable list's order.
struct TalkgroupView {
    uint32_t tg = 0;
    int priority = -1; // the configured priority; -1 when it has none
    bool muted = false;
    QString talker; // who talks there now; empty when nobody
    int64_t lastHeardMs = 0;
    bool temporary = false; // a talkgroup taken for one QSO, not from the lists
    bool operator==(const TalkgroupView &) const = default;
};

struct LinkRates {
    int rx = 0, tx = 0; // audio packets per second
    uint64_t lost = 0, replayed = 0, badAuth = 0;
    double lossPct = 0;
    bool operator==(const LinkRates &) const = default;
};

// How well audio arrives now (the receive path's figures).
enum class Reception { Good, Fair, Poor };
struct ReceptionView {
    Reception quality = Reception::Good;
    double lossPct = 0; // over the last seconds
    uint64_t late = 0, reordered = 0, duplicated = 0, rebuilt = 0, concealed = 0;
    int jitterMs = 0, delayMs = 0;
    bool operator==(const ReceptionView &) const = default;
};

struct StationView {
    bool hasCore = false; // false in window-only mode: nothing below is live

    // Link.
    LinkState link = LinkState::Idle;
    QString linkText; // the text of the link's last change ("no certificate for …")
    bool sessionLive = false;
    QString host; // the live session's server, else the configured reflector
    int port = 0;
    unsigned clientId = 0;
    int nodeCount = 0;
    QStringList nodes; // the call signs logged in, in the reflector's order
    LinkRates rates;
    ReceptionView reception;

    // Station identity and position (from the running configuration).
    QString callsign;
    QString gridSquare; // empty without a position
    QString location;

    // Talkgroups.
    uint32_t selected = 0; // 0: monitoring only
    bool locked = false;
    uint32_t movedFrom = 0;
    int64_t movedUntilMs = 0;
    uint32_t qsyTg = 0;              // the talkgroup a QSY moved the selection to, while selected
    QList<TalkgroupView> talkgroups; // ends with the QSY talkgroup when it is in no list
    bool orderByLastHeard = false;
    QList<TalkerView> talkers;         // ascending talkgroup order
    QList<HeardView> history;          // newest first
    QList<HeardStationView> lastHeard; // newest first (the station keeps it)

    // Audio and transmission.
    NoticeView notice;
    int volume = 0;
    bool outputMuted = false;
    bool transmitting = false;
    int64_t txStartMs = 0; // while transmitting
    int txTimeoutS = 0;    // the transmit time-out; 0: none
    bool outputRunning = false;
    bool receiveOnly = false;
    uint32_t devicesGeneration = 0; // counts the sound system's device list changes
    int audioCheckState = 0;        // rlv_check_state: idle, recording, processing, playing
    uint32_t audioChecks = 0;       // audio checks finished so far
    // A kept over playing again: whose, on which talkgroup, when it began
    // (wall clock, ms since the epoch).
    bool replaying = false;
    QString replayCall;
    uint32_t replayTg = 0;
    int64_t replayUtcMs = 0;

    // A QSY request not followed, offered while fresh (0: none).
    uint32_t qsyOffer = 0;
    uint32_t qsyOfferFrom = 0;

    // The certificate's state in words (the connection bar's tooltip).
    QString certificate;

    bool operator==(const StationView &) const = default;
};

// What changed between two views.
enum class ViewPart : uint32_t {
    Link = 1 << 0,    // link, linkText
    Session = 1 << 1, // sessionLive, host, port, clientId, nodeCount, nodes, identity
    Rates = 1 << 2,
    Selection = 1 << 3,  // selected, locked, movedFrom, movedUntilMs, qsyTg
    Talkgroups = 1 << 4, // the sidebar's list and its order setting
    Talkers = 1 << 5,
    History = 1 << 6, // history, lastHeard
    Notice = 1 << 7,
    Audio = 1 << 8, // volume, outputMuted, outputRunning, receiveOnly, the audio check
    Transmit = 1 << 9,
    Devices = 1 << 10,
    Certificate = 1 << 11,
    QsyOffer = 1 << 12, // qsyOffer, qsyOfferFrom
};
Q_DECLARE_FLAGS(ViewParts, ViewPart)
Q_DECLARE_OPERATORS_FOR_FLAGS(ViewParts)

// Every part: a widget shown for the first time takes the whole view.
inline constexpr ViewParts kAllViewParts = ViewParts::fromInt(0x1fff);

// The parts in which `a` and `b` differ.
ViewParts viewDifference(const StationView &a, const StationView &b);
