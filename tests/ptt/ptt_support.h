// Helpers for the push-to-talk tests: the stand-in desktop portal
// (stand-ins/portal.py) on the private session bus, scripted through its
// standard input, and a stand-in hyprctl.
#pragma once
#include "tests/support/script_stand_in.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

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

// The stand-in desktop portal, with the newest session it handed out.
class PortalStandIn : public ScriptStandIn {
  public:
    PortalStandIn() : ScriptStandIn(QStringLiteral(PTT_PORTAL_STANDIN)) {}
    // The newest session path the portal handed out.
    QString session() const {
        const QStringList made = linesWith(QStringLiteral("CreateSession "));
        return made.isEmpty() ? QString() : made.last().section(QLatin1Char(' '), 1, 1);
    }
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
