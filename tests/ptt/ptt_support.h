// Helpers for the push-to-talk tests: waiting while the Qt event loop runs,
// the stand-in desktop portal (stand-ins/portal.py) on the private session
// bus, scripted through its standard input, and a stand-in hyprctl.
#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString &s, std::ostream *os) {
    *os << '"' << s.toStdString() << '"';
}

#ifndef PTT_PORTAL_STANDIN
#error "PTT_PORTAL_STANDIN must name the stand-in portal script"
#endif

// The test program's private session bus (test_main.cpp): stopping it drops
// every connection; starting it again listens on the same address.
bool startSessionBus();
void stopSessionBus();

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

class PortalStandIn {
  public:
    PortalStandIn() {
        proc_.setProcessChannelMode(QProcess::SeparateChannels);
        proc_.setReadChannel(QProcess::StandardOutput);
        QObject::connect(&proc_, &QProcess::readyReadStandardOutput, [this] { drain(); });
        proc_.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(PTT_PORTAL_STANDIN)});
        ready_ = waitFor([this] { return has(QStringLiteral("ready ")); }, 10000);
    }
    ~PortalStandIn() {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.closeWriteChannel();
            if (!proc_.waitForFinished(3000)) {
                proc_.kill();
                proc_.waitForFinished(3000);
            }
        }
    }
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
    // Exits like a crashed portal; true once the process is gone.
    bool vanish() {
        proc_.write("vanish\n");
        return waitFor([this] { return proc_.state() == QProcess::NotRunning; }, 5000);
    }

    bool has(const QString &prefix) const { return count(prefix) > 0; }
    int count(const QString &prefix) const {
        int n = 0;
        for (const QString &l : lines_)
            if (l.startsWith(prefix)) ++n;
        return n;
    }
    bool waitLine(const QString &prefix, int timeout_ms = 5000) {
        return waitFor([&] { return has(prefix); }, timeout_ms);
    }
    // The newest session path the portal handed out.
    QString session() const {
        for (qsizetype i = lines_.size() - 1; i >= 0; --i)
            if (lines_[i].startsWith(QLatin1String("CreateSession ")))
                return lines_[i].section(QLatin1Char(' '), 1, 1);
        return QString();
    }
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

// A Hyprland session for as long as it lives: HYPRLAND_INSTANCE_SIGNATURE set
// and a stand-in hyprctl first on PATH that answers "binds" with the text
// given to setBinds(). PATH and the session variable are restored at the end.
class HyprctlStandIn {
  public:
    HyprctlStandIn() : path_(qgetenv("PATH")) {
        QFile script(bin_.path() + QStringLiteral("/hyprctl"));
        ok_ = script.open(QIODevice::WriteOnly) &&
              script.write(
                  "#!/bin/sh\n[ \"$1\" = binds ] && cat \"$(dirname \"$0\")/binds.json\"\n") > 0;
        script.close();
        ok_ = ok_ && script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        qputenv("PATH", bin_.path().toUtf8() + ':' + path_);
        qputenv("HYPRLAND_INSTANCE_SIGNATURE", "test-instance");
    }
    ~HyprctlStandIn() {
        qunsetenv("HYPRLAND_INSTANCE_SIGNATURE");
        qputenv("PATH", path_);
    }
    bool ok() const { return ok_; }
    // What "hyprctl binds" prints from now on.
    bool setBinds(const QByteArray &json) {
        QFile f(bin_.path() + QStringLiteral("/binds.json"));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(json) == json.size();
    }

  private:
    QTemporaryDir bin_;
    QByteArray path_;
    bool ok_ = false;
};
