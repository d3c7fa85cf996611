// Station: the one seam between the core and the window.
//
// It drives the core and, after every pass in which the core reported a
// change, reads the core once into a StationView and emits changed() with
// the parts that differ from the view before. Widgets show that view and act
// through the commands below; no widget touches the core. Every command
// re-reads the view at once, so whatever the command changed reaches every
// widget before the call returns.
//
// The core runs on the window's thread through a CoreLoop until
// runOnOwnThread() gives it a thread of its own (the program does so once
// start-up is done). From then on the commands run on the core's thread
// while the window waits, views are read there, and changes, the pass beat
// and the second beat reach the window as queued calls.
//
// Without a core (window-only mode) the view stays empty and every command
// does nothing.
#pragma once
#include "shell/station_view.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class CertificateReader;
class CoreLoop;
class CoreThread;
struct rlv_app;
struct rlv_config;
struct rlv_link;

// A sound device the station can switch to.
struct AudioDeviceEntry {
    QString id;   // what the configuration stores
    QString name; // what the user reads
};

class Station : public QObject {
    Q_OBJECT
  public:
    // `core` may be null. The station drives the core but does not free it:
    // start-up closes the core's parts in order and frees it after
    // shutdown() (the destructor runs shutdown() when nobody did).
    explicit Station(rlv_app *core, QObject *parent = nullptr);
    ~Station() override;

    bool hasCore() const { return core_ != nullptr; }
    const StationView &view() const { return view_; }
    // The in-window loop; null once the core runs on its own thread.
    CoreLoop *loop() const { return loop_.get(); }
    // Moves the core's passes to a thread of their own (see above). The
    // caller must not touch the core directly afterwards; shutdown() ends
    // the thread and hands the core back.
    bool runOnOwnThread();
    // True on the core's own thread while it runs.
    bool onCoreThread() const;
    // Passes run on the core's own thread so far (0 without one).
    uint64_t threadPasses() const;
    // The running configuration; null without a core.
    const rlv_config *config() const;
    // The monotonic clock the core's times are on, in milliseconds.
    static int64_t now();

    // Re-reads the core and emits changed() when anything differs. The loop
    // does this after each pass that reported a change; the window's clock
    // calls it for the per-second figures (rates, ages, the move hint).
    void refresh();
    // Reads the certificate files again (after a certificate was stored);
    // the view follows when the reading is done.
    void refreshCertificate();
    // Ends the core's own thread: the commands run on the caller's thread
    // from then on (shutting down closes the core's parts there).
    void stopThread();
    // Ends the core's thread or detaches the loop; the core is the caller's
    // again and may be closed and freed afterwards.
    void shutdown();
    // Runs a pass now: before work that holds the window's thread up (a style
    // sheet applied, a dialog built), so that the sound server has all that
    // has arrived and covers as much of the wait as it can. Nothing to do
    // when the core has a thread of its own.
    void passNow();
    // Whether the window steps its meters on the pass beat (passed()): with
    // the core on its own thread the beat reaches the window only then.
    void setPassBeatWanted(bool on);

    // ---- commands ----
    void select(uint32_t tg);
    void toggleMute(uint32_t tg);
    void setLocked(bool on);
    void toggleLock();
    // Disconnects a link that is connected, connecting or waiting to retry
    // (no more retries); from idle starts a fresh attempt.
    // QSY: asks the reflector to move the QSO on the selected talkgroup to
    // `tg` (0: a free one); takes or declines the offered move; sets what a
    // request does (QSY_FOLLOW, QSY_ASK or QSY_IGNORE; see parseQsyMode).
    void requestQsy(uint32_t tg);
    void acceptQsy();
    void declineQsy();
    void setQsyMode(int mode);
    // The transmit chain's noise suppression: 0 off, 1 moderate, 2 strong.
    void setNoiseSuppression(int level);
    static int parseNoiseSuppression(const QString &word); // -1 when not a level
    static QString noiseSuppressionWord(int level);
    // "follow" → 0, "ask" → 1, "ignore" → 2 (any case); -1 for anything else.
    static int parseQsyMode(const QString &word);
    static QString qsyModeWord(int mode);

    void toggleConnection();
    // Drops everything and starts a fresh attempt now.
    void reconnect();

    enum class TxResult { Started, AlreadyOn, Refused };
    // The core refuses (and logs why) without a link, a talkgroup or a free
    // channel, and when receive-only.
    TxResult startTransmit();
    void stopTransmit();
    void toggleTransmit();
    // The control FIFO's "ptt on|off" semantics (toggle-mode keys).
    void keyFromControl(bool on);

    void setVolume(int percent);
    void toggleOutputMute();
    void dismissNotice();
    void playTestTone();
    // Kept overs: plays the newest (of `call`'s base call sign when not
    // empty) again on the speaker; false when there is none or no sound.
    bool replayOver(const QString &call);
    // Plays the first over `call` made on `tg` since `sinceMs` (the core's
    // clock, as TalkerView::startMs); false, logged, when it is not kept.
    bool replayOverSince(const QString &call, uint32_t tg, int64_t sinceMs);
    // The file name such an over is saved under; empty when none is kept.
    QString overFileName(const QString &call);
    // Saves it as an Ogg Opus file at `path` (a folder or a file); `result`
    // gets the path written, or why not.
    bool saveOver(const QString &call, const QString &path, QString *result);

    // The audio check (core/app_check.h): false when it was refused
    // (transmitting, no microphone, one already running).
    bool startAudioCheck();
    enum class CheckLevel { NoSpeech, TooQuiet, Good, TooLoud };
    struct AudioCheckResult {
        CheckLevel level = CheckLevel::NoSpeech;
        float speechDb = -100, targetDb = 0, noiseDb = -100; // dBFS; -100: none
        float quietDb = 6, loudDb = 4;                       // the good band around the target
        int clipped = 0;
        bool noisy = false;
        QList<float> frameDb;  // each 20 ms as heard
        QList<bool> speech;    // a voice in that frame
        int framesInCheck = 0; // frames a whole check holds
    };
    struct AudioCheck {
        int state = 0;        // 0 idle, 1 recording, 2 processing, 3 playing back
        int secondsLeft = 0;  // of the recording
        uint32_t results = 0; // finished checks so far
        AudioCheckResult result;
    };
    AudioCheck audioCheck();

    // Sound devices of one direction as the sound system lists them now.
    QList<AudioDeviceEntry> devices(bool capture) const;
    static bool isDefaultDevice(const QString &name);
    // Whether `name` picks a device of `list` the way the core matches a
    // configured name (id, then name, then part of a name).
    static bool matchesDevice(const QList<AudioDeviceEntry> &list, const QString &name);
    // The six-character Maidenhead locator of a position; empty when both
    // are 0 or either is out of range.
    static QString gridSquare(double latitude, double longitude);
    // Switches the running core's device (empty: the system default).
    void setInputDevice(const QString &id);
    void setOutputDevice(const QString &id);
    // The talkgroup lists of the running core: new monitor set sent, the
    // selection kept when it is still listed, the sidebar rebuilt. False
    // (nothing changed) when a list does not parse.
    bool applyTalkgroupLists(const QString &switchable, const QString &monitored);

    // The level meters' inputs (0..1), read by the window's meter tick.
    // The microphone after the transmit chain (what the reflector gets).
    float micLevel() const;
    float speakerLevel() const;
    // Audio plays, is due to play, or is being transmitted: meters move.
    bool audioMoving() const;

  signals:
    void changed(ViewParts parts);
    // Push-to-talk was asked for and did not start (after the view that
    // came with the refusal).
    void transmitRefused(const TxRefusal &why);
    // About once a second, at the end of a service pass (the core runs at
    // least once a second): the beat for ages and rates, costing no
    // wake-up of its own.
    void secondPassed();
    // At the end of a service pass (every 20 to 40 ms while sound plays):
    // the level meters step on it rather than waking on their own. With the
    // core on its own thread, only while setPassBeatWanted(true), and at
    // most every kPassBeatGapMs.
    void passed();
    void quitRequested();

  public:
    static constexpr int kPassBeatGapMs = 35;

  private:
    // The view as the core holds it, the certificate aside (read on the
    // core's thread when it has one).
    StationView readView() const;
    static TxRefusal refusalOf(const rlv_app *core);
    void attachLoop();
    // Runs `fn` where the core runs and waits for it.
    void onCore(const std::function<void()> &fn) const;
    // Runs `fn` where the core runs and takes the view right after it.
    void act(const std::function<void()> &fn);
    void publishWhole(StationView next);
    // Takes a view read from the core: emits changed() for what differs.
    void takeView(StationView next);
    // With the core's own thread: what its passes leave for the window.
    void afterThreadPass(bool changed, bool quit);
    void takeThreadPasses();
    void readCertificate(const QString &linkText);

    rlv_app *core_ = nullptr;
    // The node list as last read from the link (readView keeps it).
    mutable const rlv_link *nodesLink_ = nullptr;
    mutable uint32_t nodesGeneration_ = 0;
    mutable QStringList nodes_;
    std::unique_ptr<CoreLoop> loop_;
    std::unique_ptr<CoreThread> thread_;
    std::atomic<bool> beatWanted_{false};
    std::atomic<bool> audioActive_{false}; // read by the core's thread after each pass
    // Left by the core's thread for the window: merged until the window
    // takes it, one queued call at a time.
    struct ThreadReport {
        bool posted = false;
        bool view = false;
        bool beat = false;
        bool second = false;
        bool quit = false;
        StationView next;
    };
    std::mutex reportMutex_;
    ThreadReport report_;
    int64_t threadSecond_ = 0;     // core thread only
    int64_t threadBeat_ = 0;       // core thread only
    bool threadPublished_ = false; // core thread only
    std::unique_ptr<CertificateReader> certificateReader_;
    StationView view_;
    QString certificate_;
    QString certificateLinkText_;
    int64_t lastSecond_ = 0;
    bool published_ = false;
};
