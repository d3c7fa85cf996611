/*
 * Carries the core's state to the window and the window's commands to the core. Commands run
 * through act(), which changes the core, copies its state into a StationView in the same visit and
 * hands that to takeView(), where it is compared with the last view and changed() names the parts
 * that differ. The core is served either by a CoreLoop on this object's thread or, after
 * runOnOwnThread(), by a CoreThread whose passes are merged into one report behind a mutex. Views
 * are plain values, so listeners read them without reaching into the core.
 */
#include "shell/station.h"

#include "audio/audio_device.h"
#include "base/clock.h"
#include "base/config.h"
#include "base/log.h"
#include "base/text.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_check.h"
#include "core/app_qsy.h"
#include "core/app_replay.h"
#include "core/app_tg.h"
#include "core/app_tx.h"
#include "core/ctl_fifo.h"
#include "link/link.h"
#include "shell/certificate_reader.h"
#include "shell/core_loop.h"
#include "shell/core_thread.h"
#include "shell/enroll_job.h"
#include "shell/last_heard.h"
#include "talkgroups/tg_state.h"

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// How long before its talker's start an over's first packet may come (the
// audio and the talker messages travel apart).
constexpr int64_t kOverStartSlackMs = 2000;

// A fixed-size core text field, read up to its NUL or its end.
QString fixedText(const char *text, size_t size) {
    return QString::fromUtf8(text, (qsizetype)strnlen(text, size));
}

// A core state without a case of its own reads as Idle.
LinkState linkStateOf(int state) {
    switch (state) {
    case LINK_CONNECTING:
        return LinkState::Connecting;
    case LINK_CONNECTED:
        return LinkState::Connected;
    case LINK_WAITING:
        return LinkState::Reconnecting;
    default:
        return LinkState::Idle;
    }
}

// There is no default branch, so a compiler that checks enum switches can point out a code that is
// not mapped here. A value outside the cases ends at None, which noticeView takes as no notice.
NoticeCode noticeCodeOf(rlv_notice_code code) {
    switch (code) {
    case RLV_NOTICE_NONE:
    case RLV_NOTICE_COUNT:
        break;
    case RLV_NOTICE_REFLECTOR:
        return NoticeCode::Reflector;
    case RLV_NOTICE_NO_SOUND_SERVER:
        return NoticeCode::NoSoundServer;
    case RLV_NOTICE_MIC_SILENT:
        return NoticeCode::MicSilent;
    case RLV_NOTICE_SPEAKER_LOST:
        return NoticeCode::SpeakerLost;
    case RLV_NOTICE_SPEAKER_WAITING:
        return NoticeCode::SpeakerWaiting;
    case RLV_NOTICE_MICROPHONE_LOST:
        return NoticeCode::MicrophoneLost;
    case RLV_NOTICE_MICROPHONE_WAITING:
        return NoticeCode::MicrophoneWaiting;
    case RLV_NOTICE_KEY_READABLE:
        return NoticeCode::KeyReadable;
    case RLV_NOTICE_QSY_FOLLOWED:
        return NoticeCode::QsyFollowed;
    case RLV_NOTICE_QSY_OFFER_LOCKED:
        return NoticeCode::QsyOfferLocked;
    case RLV_NOTICE_QSY_OFFER_ASK:
        return NoticeCode::QsyOfferAsk;
    }
    return NoticeCode::None;
}

NoticeView noticeView(const rlv_notice &n) {
    NoticeView v;
    v.code = noticeCodeOf(n.code);
    // With no notice the other fields keep their defaults, so leftovers in the core's struct
    // cannot make two empty notices compare as different.
    if (v.code == NoticeCode::None) return v;
    v.tg = n.tg;
    v.fromTg = n.from_tg;
    v.device = fixedText(n.device, sizeof n.device);
    // File paths are taken in the locale's encoding, the other texts as UTF-8.
    v.path = QString::fromLocal8Bit(n.path, (qsizetype)strnlen(n.path, sizeof n.path));
    v.text = fixedText(n.text, sizeof n.text);
    return v;
}

} // namespace

QString linkStateWord(LinkState state) {
    // The same words as the log and the status file, translated for the window.
    static const char *const words[] = {
        QT_TRANSLATE_NOOP("ConnectionBar", "disconnected"),
        QT_TRANSLATE_NOOP("ConnectionBar", "connecting"),
        QT_TRANSLATE_NOOP("ConnectionBar", "connected"),
        QT_TRANSLATE_NOOP("ConnectionBar", "reconnecting"),
    };
    // The enum's number is the index, so the table has to stay in LinkState's order. Outside the
    // table the core's own word is used, untranslated.
    const int i = (int)state;
    QString word = i >= 0 && i < 4 ? QCoreApplication::translate("ConnectionBar", words[i])
                                   : QString::fromLatin1(link_state_word(i));
    // An empty string has no first character to index.
    if (!word.isEmpty()) word[0] = word[0].toUpper();
    return word;
}

// Compares field by field and returns the groups that differ. A field added to StationView has to
// be compared here too: when nothing differs, takeView drops the new view, and listeners hear
// nothing of the change. Example: a talker leaves the table and the history gains the over,
// nothing else moves, so the result is Talkers and History.
ViewParts viewDifference(const StationView &a, const StationView &b) {
    ViewParts parts;
    // Gaining or losing the core touches everything, so the fields are not compared.
    if (a.hasCore != b.hasCore) return kAllViewParts;
    if (a.link != b.link || a.linkText != b.linkText) parts |= ViewPart::Link;
    if (a.sessionLive != b.sessionLive || a.host != b.host || a.port != b.port ||
        a.clientId != b.clientId || a.nodeCount != b.nodeCount || a.nodes != b.nodes ||
        a.callsign != b.callsign || a.gridSquare != b.gridSquare || a.location != b.location)
        parts |= ViewPart::Session;
    if (a.rates != b.rates || a.reception != b.reception) parts |= ViewPart::Rates;
    if (a.selected != b.selected || a.locked != b.locked || a.movedFrom != b.movedFrom ||
        a.movedUntilMs != b.movedUntilMs || a.qsyTg != b.qsyTg)
        parts |= ViewPart::Selection;
    if (a.talkgroups != b.talkgroups || a.orderByLastHeard != b.orderByLastHeard)
        parts |= ViewPart::Talkgroups;
    if (a.talkers != b.talkers) parts |= ViewPart::Talkers;
    if (a.history != b.history || a.lastHeard != b.lastHeard) parts |= ViewPart::History;
    if (a.notice != b.notice) parts |= ViewPart::Notice;
    if (a.volume != b.volume || a.outputMuted != b.outputMuted ||
        a.outputRunning != b.outputRunning || a.receiveOnly != b.receiveOnly ||
        a.audioCheckState != b.audioCheckState || a.audioChecks != b.audioChecks ||
        a.replaying != b.replaying || a.replayCall != b.replayCall || a.replayTg != b.replayTg ||
        a.replayUtcMs != b.replayUtcMs)
        parts |= ViewPart::Audio;
    if (a.transmitting != b.transmitting || a.txStartMs != b.txStartMs ||
        a.txTimeoutS != b.txTimeoutS)
        parts |= ViewPart::Transmit;
    if (a.devicesGeneration != b.devicesGeneration) parts |= ViewPart::Devices;
    if (a.certificate != b.certificate) parts |= ViewPart::Certificate;
    if (a.qsyOffer != b.qsyOffer || a.qsyOfferFrom != b.qsyOfferFrom) parts |= ViewPart::QsyOffer;
    return parts;
}

// Without a core this stays an empty shell: no loop, no certificate reader, and act() returns at
// once. With one, the first view is read here but not announced; the first pass does that through
// publishWhole(), which leaves listeners time to connect.
Station::Station(rlv_app *core, QObject *parent) : QObject(parent), core_(core) {
    if (!core_) return;
    attachLoop();
    certificateReader_ = std::make_unique<CertificateReader>();
    connect(certificateReader_.get(), &CertificateReader::stateRead, this,
            [this](const QString &text) {
                // The same text again needs no refresh. A new one reaches the view through
                // refresh(), because takeView copies certificate_ into the next view before
                // comparing.
                if (text == certificate_) return;
                certificate_ = text;
                refresh();
            });
    view_ = readView();
    readCertificate(view_.linkText);
}

// Serves the core from this object's thread. It runs in the constructor and again when
// runOnOwnThread() fails; the connections hang on the CoreLoop object, so a new loop needs them
// made again.
void Station::attachLoop() {
    loop_ = std::make_unique<CoreLoop>(core_);
    loop_->attach();
    connect(loop_.get(), &CoreLoop::coreChanged, this, &Station::refresh);
    connect(loop_.get(), &CoreLoop::quitRequested, this, &Station::quitRequested);
    connect(loop_.get(), &CoreLoop::passFinished, this, [this] {
        // The first pass publishes the whole view: whoever listens from the
        // start (the tray) shows the station as it is.
        if (!published_) publishWhole(readView());
        emit passed();
        // Example: with the last tick at 10000, a pass at 10400 is skipped; one at 10996 counts,
        // as 996 is not below 950, and the next gap is measured from 10996.
        const int64_t t = now();
        // A pass due at the second may come a few milliseconds early.
        if (t - lastSecond_ < 950) return;
        lastSecond_ = t;
        refresh(); // the per-second figures
        emit secondPassed();
    });
}

// Announces all parts, whatever differs. view_ still holds the earlier view when noteOvers runs,
// so an over that ended in between enters the last-heard list; the assignment has to come after
// it.
void Station::publishWhole(StationView next) {
    published_ = true;
    next.certificate = certificate_;
    next.lastHeard =
        noteOvers(view_.lastHeard, view_, next, now(), QDateTime::currentMSecsSinceEpoch());
    view_ = std::move(next);
    emit changed(kAllViewParts);
}

// Moves the core from the loop to a thread of its own; false without a core or when a thread is
// there already. The loop is detached before the thread starts, so the two do not serve the core
// at once. Afterwards loop_ is null and thread_ is set, which is how the other methods tell the
// two modes apart.
bool Station::runOnOwnThread() {
    if (!core_ || thread_) return false;
    loop_->detach();
    loop_.reset();
    auto thread = std::make_unique<CoreThread>(core_);
    const bool started = thread->start(
        [this](const CoreThread::Pass &pass) { afterThreadPass(pass.changed, pass.quit); });
    if (!started) {
        log_warn("the core runs on the window's thread");
        attachLoop();
        // The core had no loop for a moment; one pass at once picks up what came due meanwhile.
        loop_->serviceOnce();
        return false;
    }
    thread_ = std::move(thread);
    return true;
}

uint64_t Station::threadPasses() const {
    return thread_ ? thread_->passes() : 0;
}

// The core's thread reads the flag after each pass. Relaxed order is enough, since no other data
// depends on it.
void Station::setPassBeatWanted(bool on) {
    beatWanted_.store(on, std::memory_order_relaxed);
}

// Decides what the window needs from this pass and leaves it in report_. A view is read when the
// core changed, at the second and on the first pass; a pass with nothing to tell returns without
// taking the lock or queueing a call. The thread... fields are touched here alone and need no
// lock.
void Station::afterThreadPass(bool changed, bool quit) {
    // On the core's thread, right after a pass.
    audioActive_.store(app_audio_active(core_), std::memory_order_relaxed);
    const int64_t t = now();
    // A pass due at the second may come a few milliseconds early.
    const bool second = t - threadSecond_ >= 950;
    if (second) threadSecond_ = t;
    const bool view = changed || second || !threadPublished_;
    // Every other pass at 20 ms, every pass at 40: what the meters step on.
    const bool beat =
        beatWanted_.load(std::memory_order_relaxed) && t - threadBeat_ >= kPassBeatGapMs;
    if (beat) threadBeat_ = t;
    if (!view && !beat && !quit) return;
    threadPublished_ = true;
    StationView next;
    // Read before the lock is taken, so the window's thread waits for a move at most, not for a
    // whole copy of the state.
    if (view) next = readView();
    bool post = false;
    {
        std::lock_guard lock(reportMutex_);
        // Passes the window has not fetched yet are merged: the newest view replaces the older one
        // and the flags add up. Example: pass one brings a change, pass two the second, pass three
        // a beat; the window gets one call with pass two's view and all three flags set.
        if (view) report_.next = std::move(next);
        report_.view = report_.view || view;
        report_.beat = report_.beat || beat;
        report_.second = report_.second || second;
        report_.quit = report_.quit || quit;
        // One queued call serves however many passes were merged; posted stays set until
        // takeThreadPasses() puts an empty report back.
        post = !report_.posted;
        report_.posted = true;
    }
    if (post) QMetaObject::invokeMethod(this, &Station::takeThreadPasses, Qt::QueuedConnection);
}

// Runs through the event loop of this object's thread. Taking the report and resetting it is one
// locked step, so a pass that ends right after it queues a new call. The signals go out with the
// lock released: a slot may run a command that waits for the core's thread, and that thread may
// itself be waiting for reportMutex_.
void Station::takeThreadPasses() {
    ThreadReport report;
    {
        std::lock_guard lock(reportMutex_);
        report = std::move(report_);
        report_ = ThreadReport{};
    }
    // A call queued before shutdown() can still be delivered after it.
    if (!core_) return;
    if (report.view) {
        if (!published_)
            publishWhole(std::move(report.next));
        else
            takeView(std::move(report.next));
    }
    // The view was taken first, so slots on these signals already find the new figures; the
    // request to quit comes last.
    if (report.beat) emit passed();
    if (report.second) emit secondPassed();
    if (report.quit) emit quitRequested();
}

Station::~Station() {
    shutdown();
}

// Does nothing once the core has its own thread, because loop_ is null then.
void Station::passNow() {
    if (loop_ && core_) loop_->serviceOnce();
}

bool Station::onCoreThread() const {
    return thread_ && thread_->onCoreThread();
}

void Station::stopThread() {
    if (thread_) thread_->stop();
}

// Lets go of the core in order: the thread stops, the loop detaches, the reader goes, and then
// core_ is cleared, after which commands return at once. The core itself is not freed here. The
// destructor calls this again after an explicit call, so each step has to bear being repeated.
void Station::shutdown() {
    stopThread();
    thread_.reset();
    if (loop_) loop_->detach();
    certificateReader_.reset();
    core_ = nullptr;
}

const rlv_config *Station::config() const {
    return core_ ? core_->cfg : nullptr;
}

int64_t Station::now() {
    return rlv_now_ms();
}

// Finds the reason to show when the core did not start transmitting. The first match wins: with
// the link down and no talkgroup selected, the answer is the link. It reads core state, so it
// belongs inside an act() visit.
TxRefusal Station::refusalOf(const rlv_app *core) {
    // The checks of app_tx_start, in its order.
    TxRefusal r;
    r.tg = core->tg.selected;
    if (!core->link || !link_is_up(core->link)) {
        r.why = core->link && link_state(core->link) == LINK_IDLE ? TxRefusal::Why::Disconnected
                                                                  : TxRefusal::Why::NotConnected;
        return r;
    }
    if (r.tg == 0) {
        r.why = TxRefusal::Why::NoTalkgroup;
        return r;
    }
    if (const rlv_talker *t = tg_find_talker(&core->tg, r.tg)) {
        char own[64];
        tg_base_callsign(own, sizeof own, core->cfg->callsign);
        // Base call signs are compared, so one's own call as the talker does not make the channel
        // busy.
        if (strcmp(t->base, own) != 0) {
            r.why = TxRefusal::Why::ChannelBusy;
            r.talker = fixedText(t->call, sizeof t->call);
            return r;
        }
    }
    // None of the reasons known here applies, so the cause lies elsewhere in the core.
    r.why = TxRefusal::Why::Unavailable;
    return r;
}

// Copies the core's state into a value. It has to run where the core is served: act() takes it
// there through onCore, afterThreadPass() is there already, and the constructor runs before there
// is a second thread. It leaves the certificate and the last-heard list empty; takeView and
// publishWhole fill those in. Without a core the result is a default view.
StationView Station::readView() const {
    StationView v;
    if (!core_) return v;
    v.hasCore = true;
    const rlv_config *cfg = core_->cfg;
    const rlv_link *link = core_->link;

    v.link = linkStateOf(app_link_state(core_));
    if (link) {
        const char *text = link_state_text(link);
        v.linkText = QString::fromUtf8(text ? text : "");
        rlv_link_session session{};
        v.sessionLive = link_session_info(link, &session) != 0;
        if (v.sessionLive) {
            v.host = fixedText(session.host, sizeof session.host);
            v.port = session.port;
            v.clientId = session.client_id;
            v.nodeCount = session.node_count;
            // The names are copied only when the link says they changed.
            const uint32_t generation = link_nodes(link, nullptr, nullptr);
            // The link is compared along with the generation, because another link may have
            // reached the same number with other names.
            if (link != nodesLink_ || generation != nodesGeneration_) {
                QStringList names;
                names.reserve(session.node_count);
                link_nodes(
                    link,
                    [](void *ctx, const char *call) {
                        static_cast<QStringList *>(ctx)->append(QString::fromUtf8(call));
                    },
                    &names);
                nodes_ = names;
                nodesLink_ = link;
                nodesGeneration_ = generation;
            }
            // QStringList shares its data, so views with unchanged nodes refer to one list instead
            // of copying the names.
            v.nodes = nodes_;
        }
        const rlv_link_stats &st = *link_stats(link);
        // These figures and the reception below are filled by position, so their order has to
        // follow the members of the view's structs.
        v.rates = {st.rx_rate, st.tx_rate, st.lost, st.replayed, st.bad_auth, st.loss_pct};
        const rlv_reception r = app_reception(core_);
        v.reception = {r.quality == RLV_RECEPTION_POOR   ? Reception::Poor
                       : r.quality == RLV_RECEPTION_FAIR ? Reception::Fair
                                                         : Reception::Good,
                       r.loss_pct,
                       r.late,
                       r.reordered,
                       r.duplicated,
                       r.recovered,
                       r.concealed,
                       r.jitter_ms,
                       r.delay_ms};
    }
    // Without a live session the configured reflector is shown instead.
    if (!v.sessionLive) {
        v.host = fixedText(cfg->reflector, sizeof cfg->reflector);
        v.port = (int)cfg->port;
    }
    v.callsign = fixedText(cfg->callsign, sizeof cfg->callsign);
    v.location = fixedText(cfg->location, sizeof cfg->location);
    v.gridSquare = gridSquare(cfg->latitude, cfg->longitude);

    const rlv_tgstate &st = core_->tg;
    v.selected = st.selected;
    v.locked = st.locked != 0;
    v.movedFrom = st.moved_from;
    v.movedUntilMs = st.moved_until_ms;
    v.orderByLastHeard = strcmp(cfg->tg_order, "lastheard") == 0;
    v.qsyTg = st.qsy_tg;
    // One place more than the list needs, for the temporary row below.
    v.talkgroups.reserve(cfg->switchable.count + 1);
    const auto talkgroupView = [&](uint32_t tg) {
        TalkgroupView t;
        t.tg = tg;
        int prio = -1;
        // -1 marks a talkgroup without a priority, whatever a failed lookup left in prio.
        if (!tg_priority(cfg, t.tg, &prio)) prio = -1;
        t.priority = prio;
        t.muted = tg_is_muted(&st, t.tg);
        if (const rlv_talker *talker = tg_find_talker(&st, t.tg))
            t.talker = fixedText(talker->call, sizeof talker->call);
        const int slot = tg_heard_slot(cfg, t.tg);
        // A talkgroup without a slot gets 0, so the array is not read at a negative index.
        t.lastHeardMs = slot >= 0 ? st.last_heard_ms[slot] : 0;
        return t;
    };
    bool qsyListed = false;
    for (int i = 0; i < cfg->switchable.count; ++i) {
        v.talkgroups.append(talkgroupView(cfg->switchable.entries[i].tg));
        qsyListed = qsyListed || v.talkgroups.back().tg == st.qsy_tg;
    }
    // A QSY talkgroup outside the switchable list gets a temporary row at the end. Example: with
    // 1, 2 and 3 switchable, a qsy_tg of 9 makes four rows, while a qsy_tg of 2 leaves three, as
    // it is listed already.
    if (st.qsy_tg != 0 && !qsyListed) {
        TalkgroupView t = talkgroupView(st.qsy_tg);
        t.temporary = true;
        v.talkgroups.append(t);
    }
    v.talkers.reserve(st.talker_count);
    for (int i = 0; i < st.talker_count; ++i)
        v.talkers.append({fixedText(st.talkers[i].call, sizeof st.talkers[i].call),
                          st.talkers[i].tg, st.talkers[i].start_ms});
    v.history.reserve(st.history_count);
    for (int i = 0; i < st.history_count; ++i)
        v.history.append({fixedText(st.history[i].call, sizeof st.history[i].call),
                          st.history[i].tg, st.history[i].end_ms});

    v.notice = noticeView(core_->notice);
    if (app_replay_active(core_)) {
        const rlv_over &o = core_->replay->over;
        v.replaying = true;
        v.replayCall = QString::fromUtf8(o.call);
        v.replayTg = o.tg;
        v.replayUtcMs = o.wall_ms;
    }
    // Kept within 0 to 100: -5 reads as 0 and 130 as 100.
    v.volume = core_->output_volume_pct < 0 ? 0 : std::min(core_->output_volume_pct, 100);
    v.outputMuted = core_->output_muted != 0;
    v.transmitting = core_->transmitting.load() != 0;
    // An old start time is hidden while not transmitting, so it cannot count as a change.
    v.txStartMs = v.transmitting ? core_->tx_start_ms : 0;
    v.txTimeoutS = cfg->tx_timeout_sec > 0 ? cfg->tx_timeout_sec : 0;
    v.outputRunning = core_->playback_running != 0;
    v.receiveOnly = core_->receive_only != 0;
    v.devicesGeneration = core_->devices_generation;
    if (core_->check) {
        v.audioCheckState = core_->check->state;
        v.audioChecks = core_->check->results;
    }
    // A stale offer reads as none; the core's pass at its deadline reports it.
    v.qsyOffer = app_qsy_offer(core_, rlv_now_ms());
    v.qsyOfferFrom = v.qsyOffer ? core_->qsy.offer_from : 0;
    return v;
}

// Runs fn where the core is served. Callers capture locals by reference and read them right
// afterwards, so this relies on call() returning after fn has run.
void Station::onCore(const std::function<void()> &fn) const {
    if (thread_)
        thread_->call(fn);
    else
        fn();
}

// Runs a command and reads the view in the same visit, so the view shows the command's effect with
// no pass in between. takeView then runs on the caller's thread, and changed() is emitted before
// the command returns. Since fn may run on the core's thread, it should leave signals and window
// state alone and pass results out through captured locals.
void Station::act(const std::function<void()> &fn) {
    if (!core_) return;
    StationView next;
    onCore([&] {
        if (fn) fn();
        next = readView();
    });
    takeView(std::move(next));
}

// An empty function makes act() read and publish without changing anything.
void Station::refresh() {
    act({});
}

void Station::takeView(StationView next) {
    // The certificate files are read again whenever the link's text moves
    // (a failure for want of a certificate, or a login after one arrived).
    if (next.linkText != certificateLinkText_) readCertificate(next.linkText);
    // The core's view lacks these two parts. noteOvers compares the old view with the new one, so
    // it has to run before view_ is replaced.
    next.certificate = certificate_;
    next.lastHeard =
        noteOvers(view_.lastHeard, view_, next, now(), QDateTime::currentMSecsSinceEpoch());
    const ViewParts parts = viewDifference(view_, next);
    if (!parts) return;
    // Replaced before the signal, so slots that ask for the view get the new one.
    view_ = std::move(next);
    emit changed(parts);
}

// The answer comes back through stateRead. The link text is remembered with the request; otherwise
// takeView would ask again at each view, not just when the text moves.
void Station::readCertificate(const QString &linkText) {
    certificateLinkText_ = linkText;
    // The configuration changes only in a command, which the window's
    // thread waits for.
    if (certificateReader_) certificateReader_->request(*core_->cfg);
}

// Asks again even though the link's text has not moved, which takeView alone would not do. The
// refresh does not wait for the answer; stateRead brings its own.
void Station::refreshCertificate() {
    if (!core_) return;
    readCertificate(view_.linkText);
    refresh();
}

// ---- commands ----

void Station::select(uint32_t tg) {
    // 0 stands for no talkgroup, as in refusalOf().
    if (tg == 0) return;
    act([&] { tg_select(&core_->tg, tg); });
}

void Station::toggleMute(uint32_t tg) {
    if (tg == 0) return;
    act([&] { tg_toggle_mute(&core_->tg, tg); });
}

void Station::setLocked(bool on) {
    act([&] {
        tg_set_lock(&core_->tg, on ? 1 : 0);
        app_changed(core_);
    });
}

void Station::toggleLock() {
    act([&] {
        // The lock is read on the core, not from view_, so the toggle starts from the current
        // state.
        tg_set_lock(&core_->tg, core_->tg.locked == 0 ? 1 : 0);
        app_changed(core_);
    });
}

void Station::requestQsy(uint32_t tg) {
    act([&] { app_request_qsy(core_, tg); });
}

void Station::acceptQsy() {
    act([&] { app_qsy_accept(core_); });
}

void Station::declineQsy() {
    act([&] { app_qsy_decline(core_); });
}

void Station::setQsyMode(int mode) {
    act([&] { app_set_qsy_mode(core_, mode); });
}

void Station::setNoiseSuppression(int level) {
    act([&] { app_set_noise_suppression(core_, level); });
}

int Station::parseNoiseSuppression(const QString &word) {
    return noise_suppression_parse(word.toUtf8().constData());
}

QString Station::noiseSuppressionWord(int level) {
    return QString::fromLatin1(noise_suppression_word(level));
}

int Station::parseQsyMode(const QString &word) {
    return qsy_mode_parse(word.toUtf8().constData());
}

QString Station::qsyModeWord(int mode) {
    return QString::fromLatin1(qsy_mode_word(mode));
}

// Any state but idle is closed, so pressing this during an attempt or a wait for the next one
// stops it instead of starting another.
void Station::toggleConnection() {
    act([&] {
        if (!core_->link) return;
        // An idle link has neither an attempt nor a connection, so
        // reconnecting now is a fresh start with the stop and the retry count
        // cleared.
        if (link_state(core_->link) != LINK_IDLE)
            link_close(core_->link, "disconnected by you");
        else
            link_reconnect_now(core_->link);
        app_changed(core_);
    });
}

void Station::reconnect() {
    act([&] {
        if (!core_->link) return;
        link_reconnect_now(core_->link);
        app_changed(core_);
    });
}

// Returns whether transmission started, was on already or was refused. Without a core it returns
// Refused and emits nothing, as there is no state to take a reason from.
Station::TxResult Station::startTransmit() {
    if (!core_) return TxResult::Refused;
    TxResult result = TxResult::Refused;
    TxRefusal refusal;
    act([&] {
        if (core_->transmitting.load()) {
            result = TxResult::AlreadyOn;
            return;
        }
        app_tx_start(core_);
        // The flag tells whether the start worked. The reason for a refusal is looked up in the
        // same visit, before another pass can change the link or the talkers.
        if (core_->transmitting.load())
            result = TxResult::Started;
        else
            refusal = refusalOf(core_);
        // A pass now sends the microphone's stream request to the sound
        // server and watches for its blocks; the next timed pass may be a
        // second away. (The core's own thread runs one after every call.)
        if (result == TxResult::Started && loop_) loop_->serviceOnce();
    });
    // Emitted after act(), so it comes from the caller's thread and listeners already have the
    // current view.
    if (result == TxResult::Refused) emit transmitRefused(refusal);
    return result;
}

void Station::stopTransmit() {
    act([&] {
        // Transmission may have ended by itself before the command reached the core; then there is
        // nothing to stop.
        if (!core_->transmitting.load()) return;
        app_tx_stop(core_, nullptr);
        if (loop_) loop_->serviceOnce(); // the microphone's stop goes out now
    });
}

// The flag just picks the direction; both commands check it again on the core.
void Station::toggleTransmit() {
    if (core_ && core_->transmitting.load())
        stopTransmit();
    else
        startTransmit();
}

void Station::keyFromControl(bool on) {
    act([&] { app_ctl_ptt(core_, on ? 1 : 0); });
}

void Station::setVolume(int percent) {
    act([&] { app_set_volume(core_, percent); });
}

void Station::toggleOutputMute() {
    act([&] { app_toggle_output_mute(core_); });
}

void Station::dismissNotice() {
    act([&] { app_clear_notice(core_); });
}

// The core returns 0 for success. Without a core act() skips the function, so ok stays false; the
// other commands that return a bool through act() do the same.
bool Station::replayOver(const QString &call) {
    bool ok = false;
    act([&] { ok = app_replay_start(core_, call.toUtf8().constData()) == 0; });
    return ok;
}

// Replays the stored over of one talker on one talkgroup that began at about sinceMs. The first
// match in the store's order wins, and overs without packets are passed by. Example: with sinceMs
// at 50000 the search starts at 48000, so an over whose first packet came at 48500 is found.
bool Station::replayOverSince(const QString &call, uint32_t tg, int64_t sinceMs) {
    bool ok = false;
    act([&] {
        char base[32];
        tg_base_callsign(base, sizeof base, call.toUtf8().constData());
        // The first packets may come a moment before the talker's start.
        const int64_t from = sinceMs - kOverStartSlackMs;
        uint64_t id = 0;
        for (const rlv_over &o : core_->replay->store.overs)
            if (o.tg == tg && o.start_ms >= from && strcmp(o.base, base) == 0 &&
                !o.packets.empty()) {
                id = o.id;
                break;
            }
        ok = app_replay_start_id(core_, id) == 0;
    });
    return ok;
}

// Suggests a file name for the newest stored over of this call sign; empty when there is none.
QString Station::overFileName(const QString &call) {
    QString name;
    act([&] {
        char base[32];
        tg_base_callsign(base, sizeof base, call.toUtf8().constData());
        if (const rlv_over *o = over_store_last(&core_->replay->store, base)) {
            char text[128];
            over_file_name(*o, text, sizeof text);
            name = QString::fromUtf8(text);
        }
    });
    return name;
}

// The path goes to the core in the locale's encoding, and its text comes back the same way.
// Without a core *result is left as it was.
bool Station::saveOver(const QString &call, const QString &path, QString *result) {
    bool ok = false;
    act([&] {
        char out[4200];
        ok = app_replay_save(core_, call.toUtf8().constData(), path.toLocal8Bit().constData(),
                             false, out, sizeof out) == 0;
        if (result) *result = QString::fromLocal8Bit(out);
    });
    return ok;
}

void Station::playTestTone() {
    act([&] {
        // Without running playback the request is dropped.
        if (core_->playback_running) app_test_tone(core_);
    });
}

bool Station::startAudioCheck() {
    bool ok = false;
    act([&] { ok = app_audio_check_start(core_) == 0; });
    return ok;
}

Station::AudioCheck Station::audioCheck() {
    AudioCheck out;
    act([&] {
        const rlv_audio_check *c = core_->check;
        // No check exists yet: the caller gets the default values.
        if (!c) return;
        out.state = c->state;
        out.results = c->results;
        const rlv_check_result &r = c->result;
        AudioCheckResult &o = out.result;
        // Clamped before the cast, so a level outside 0 to 3 cannot become an enum value without a
        // name.
        o.level = (CheckLevel)std::clamp(r.level, 0, 3);
        o.speechDb = r.speech_db;
        o.targetDb = r.target_db;
        o.noiseDb = r.noise_db;
        o.quietDb = RLV_CHECK_QUIET_DB;
        o.loudDb = RLV_CHECK_LOUD_DB;
        o.clipped = r.clipped;
        o.noisy = r.noisy != 0;
        o.framesInCheck = RLV_CHECK_FRAMES;
        for (int f = 0; f < r.frames; ++f) {
            o.frameDb.append(r.frame_db[f]);
            o.speech.append(r.speech[f] != 0);
        }
        if (c->state == RLV_CHECK_RECORDING)
            out.secondsLeft = std::max(0, RLV_CHECK_SECONDS - c->recorded / 50);
    });
    return out;
}

// Copies the list on the core and converts it to Qt strings afterwards on the caller's thread. It
// skips act(), since asking for devices changes nothing in the view.
QList<AudioDeviceEntry> Station::devices(bool capture) const {
    QList<AudioDeviceEntry> out;
    if (!core_) return out;
    std::vector<rlv_devinfo> list;
    // The device lists belong to the sound system's connection, which the
    // core serves.
    onCore([&] { list = audio_devices(capture ? RLV_DIR_INPUT : RLV_DIR_OUTPUT); });
    for (const rlv_devinfo &d : list)
        out.append({fixedText(d.id, sizeof d.id), fixedText(d.name, sizeof d.name)});
    return out;
}

bool Station::isDefaultDevice(const QString &name) {
    return audio_is_default_name(name.toUtf8().constData());
}

// Rebuilds the core's records from the window's entries, so the core's own matching rule decides
// and the window needs no second one.
bool Station::matchesDevice(const QList<AudioDeviceEntry> &list, const QString &name) {
    std::vector<rlv_devinfo> devices((size_t)list.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        copy_text(devices[i].id, sizeof devices[i].id, list[i].id.toUtf8().constData());
        copy_text(devices[i].name, sizeof devices[i].name, list[i].name.toUtf8().constData());
    }
    return audio_find_in_list(devices.data(), (int)devices.size(), name.toUtf8().constData()) >= 0;
}

QString Station::gridSquare(double latitude, double longitude) {
    // Zero for both coordinates counts as no position set, so no grid square is shown.
    if (latitude == 0.0 && longitude == 0.0) return QString();
    char grid[16] = "";
    locator_from_position(grid, sizeof grid, latitude, longitude);
    return QString::fromLatin1(grid);
}

void Station::setInputDevice(const QString &id) {
    // The bytes are held in a local because the function, which may run on the core's thread, uses
    // their pointer; act() returns after it is done.
    const QByteArray name = id.toUtf8();
    act([&] { app_set_input_device(core_, name.constData()); });
}

void Station::setOutputDevice(const QString &id) {
    const QByteArray name = id.toUtf8();
    act([&] { app_set_output_device(core_, name.constData()); });
}

// Both lists are parsed before either is applied, so an error in one leaves both as they were. A
// negative count marks text that cannot be parsed.
bool Station::applyTalkgroupLists(const QString &switchable, const QString &monitored) {
    if (!core_) return false;
    rlv_tg_list sw{}, mon{};
    sw.count = config_parse_tg_list(switchable.toUtf8().constData(), sw.entries);
    mon.count = config_parse_tg_list(monitored.toUtf8().constData(), mon.entries);
    if (sw.count < 0 || mon.count < 0) return false;
    act([&] { app_apply_tg_lists(core_, &sw, &mon); });
    return true;
}

// The levels are read straight from the core's atomics, without a visit through act(), so meters
// can poll them often without holding up the core.
float Station::micLevel() const {
    // After the transmit chain: what the reflector gets.
    return core_ && core_->transmitting.load() ? core_->tx_level.load() : 0.0f;
}

float Station::speakerLevel() const {
    // The mute comes from the window's own view, so the meter agrees with the mute shown there.
    return core_ && !view_.outputMuted ? core_->output_level.load() : 0.0f;
}

// Tells whether there is sound for the meters to follow. With a core thread the answer noted after
// its last pass is used, because app_audio_active() reads state that belongs to that thread.
bool Station::audioMoving() const {
    if (!core_) return false;
    const bool playing =
        thread_ ? audioActive_.load(std::memory_order_relaxed) : app_audio_active(core_);
    if (core_->transmitting.load() || playing) return true;
    // With playback over, a level still above zero counts as movement until it has fallen to zero,
    // unless the output is muted.
    return !view_.outputMuted && core_->output_level.load() > 0.0f;
}
