// A stand-in desktop service written as a Python script (a portal, a
// notification service) on the test's private session bus, run as a child
// process and scripted through its standard input, one command a line. It
// reports on standard output, one line an event: "ready …" once it owns its
// bus name, "done COMMAND" after each command, and whatever it was asked.
// The Qt event loop runs while a test waits, so that this process can
// answer the stand-in's calls.
#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

// Runs the event loop until `pred` holds or `timeout_ms` passes.
inline bool waitFor(const std::function<bool()> &pred, int timeout_ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Lets queued D-Bus traffic arrive for `ms` (used before asserting that
// something did NOT happen).
inline void settle(int ms = 300) {
    waitFor([] { return false; }, ms);
}

class ScriptStandIn {
  public:
    explicit ScriptStandIn(const QString &script) {
        proc_.setProcessChannelMode(QProcess::SeparateChannels);
        proc_.setReadChannel(QProcess::StandardOutput);
        QObject::connect(&proc_, &QProcess::readyReadStandardOutput, [this] { drain(); });
        proc_.start(QStringLiteral("/usr/bin/python3"), {script});
        ready_ = waitFor([this] { return has(QStringLiteral("ready ")); }, 10000);
    }
    ~ScriptStandIn() {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.closeWriteChannel();
            if (!proc_.waitForFinished(3000)) {
                proc_.kill();
                proc_.waitForFinished(3000);
            }
        }
    }
    ScriptStandIn(const ScriptStandIn &) = delete;
    ScriptStandIn &operator=(const ScriptStandIn &) = delete;
    bool ready() const { return ready_; }

    // Sends one command and waits until the stand-in has carried it out.
    bool send(const QString &command) {
        const int seen = lines_.size();
        proc_.write((command + QLatin1Char('\n')).toUtf8());
        const QString done = QStringLiteral("done ") + command.section(QLatin1Char(' '), 0, 0);
        return waitFor([&] {
            for (int i = seen; i < lines_.size(); ++i)
                if (lines_[i] == done) return true;
            return false;
        });
    }
    // Exits like a crashed service; true once the process is gone.
    bool vanish() {
        proc_.write("vanish\n");
        return waitFor([this] { return proc_.state() == QProcess::NotRunning; }, 5000);
    }

    bool has(const QString &prefix) const { return count(prefix) > 0; }
    int count(const QString &prefix) const { return linesWith(prefix).size(); }
    QStringList linesWith(const QString &prefix) const {
        QStringList found;
        for (const QString &l : lines_)
            if (l.startsWith(prefix)) found << l;
        return found;
    }
    bool waitLine(const QString &prefix, int timeout_ms = 5000) {
        return waitFor([&] { return has(prefix); }, timeout_ms);
    }
    const QStringList &lines() const { return lines_; }
    QString transcript() const { return lines_.join(QLatin1Char('\n')); }

  private:
    void drain() {
        while (proc_.canReadLine())
            lines_ << QString::fromUtf8(proc_.readLine()).trimmed();
    }
    QProcess proc_;
    QStringList lines_;
    bool ready_ = false;
};
