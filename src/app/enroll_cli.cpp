/*
 * Requests the station's certificate from a terminal and reports how each attempt went.
 * runEnrollCli loads and checks the configuration, then loops: enroll_run makes one attempt, its
 * status picks the text to print, and countdown waits before the next one. SIGINT and SIGTERM only
 * set g_cancel, which enroll_run is handed and which the loop and countdown poll. The log sink is
 * installed before the configuration is read and must be removed on every way out.
 */
#include "app/enroll_cli.h"

#include "base/config.h"
#include "base/log.h"
#include "base/startup_env.h"
#include "link/enroll.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Written by the signal handler, hence atomic. Nothing here sets it back to 0, so one signal ends
// the whole run, not just the current attempt.
std::atomic<int> g_cancel{0};
// While a long wait repeats itself, the link's progress lines stay quiet.
bool g_quiet = false;

// Only stores the flag: stdio and Qt calls are not safe inside a signal handler, so the "Stopped"
// text is left to runEnrollCli.
void onSignal(int) {
    g_cancel.store(1);
}

// Gives the free functions here a tr() in the context "main", the same one main.cpp passes to
// translate().
struct CliText {
    Q_DECLARE_TR_FUNCTIONS(main)
};

// Flushed line by line, so that a pipe or log file, where stdout is block buffered, shows progress
// during the long waits.
void out(const QString &line) {
    fputs(line.toLocal8Bit().constData(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

void err(const QString &line) {
    fputs(line.toLocal8Bit().constData(), stderr);
    fputc('\n', stderr);
    fflush(stderr);
}

// The link's own lines: progress on stdout, warnings and errors on stderr.
void cliSink(int level, const char *text, void *) {
    // Lower levels are more severe. g_quiet holds back progress only; warnings and errors still
    // get through.
    if (level <= LOG_WARN)
        fprintf(stderr, "relvane: %s\n", text);
    else if (!g_quiet)
        fprintf(stdout, "  %s\n", text);
    else
        return;
    fflush(level <= LOG_WARN ? stderr : stdout);
}

// The date is in local time, so near midnight it can differ by a day from the UTC date in the
// certificate.
QString dateText(time_t t) {
    return QDateTime::fromSecsSinceEpoch((qint64)t).toString(QStringLiteral("yyyy-MM-dd"));
}

// Waits `seconds`, showing how long is left; false when interrupted.
// `asked` names the time of the last answer.
bool countdown(int seconds, const QString &asked) {
    // Without a terminal the wait is announced once, since rewriting a line with \r would only
    // fill a file with repeats.
    const bool tty = isatty(STDOUT_FILENO);
    if (!tty)
        out(CliText::tr("Still waiting (asked at %1); asking again in %2 s (Ctrl-C to stop).")
                .arg(asked)
                .arg(seconds));
    for (int left = seconds; left > 0; --left) {
        if (tty) {
            // The line is written over in place, one second at a time.
            fputc('\r', stdout);
            // The width of 2 keeps the line's length when 10 becomes " 9"; otherwise the old last
            // character would stay on screen.
            fputs(CliText::tr("Still waiting (asked at %1); asking again in %2 s (Ctrl-C to stop).")
                      .arg(asked)
                      .arg(left, 2)
                      .toLocal8Bit()
                      .constData(),
                  stdout);
            fflush(stdout);
        }
        // Ten sleeps of 100 ms make the second, so a signal is noticed within about a tenth of it.
        for (int slice = 0; slice < 10; ++slice) {
            if (g_cancel.load()) {
                if (tty) fputc('\n', stdout);
                return false;
            }
            usleep(100 * 1000);
        }
    }
    // Erases the countdown, so the next message starts on an empty line.
    if (tty) {
        fputs("\r\033[K", stdout);
        fflush(stdout);
    }
    return true;
}

int intervalSeconds() {
    // A shorter interval for the tests; the default is what a sysop's
    // reflector can bear from many waiting stations.
    const char *env = getenv("RLV_ENROLL_INTERVAL_S");
    int s = env ? atoi(env) : 0;
    // "5" gives 5; "0", "abc" (atoi yields 0) and "4000" all fall back to 60.
    return s > 0 && s <= 3600 ? s : 60;
}

} // namespace

int runEnrollCli(const char *configArg, bool wait) {
    log_install_sink(cliSink, nullptr);
    static rlv_config cfg;
    config_defaults(&cfg);
    char configPath[512];
    config_find_path(configArg, configPath, sizeof configPath);
    const QString path = QString::fromLocal8Bit(configPath);
    if (config_load(&cfg, configPath) != 0) {
        err(CliText::tr(
                "relvane: no configuration at %1 — make it with at least the keys callsign, "
                "email and reflector (see \"Getting on the air\" in the README), then run "
                "relvane --enroll again")
                .arg(path));
        log_remove_sink();
        return 1;
    }
    log_apply_level_word(cfg.log_level);
    char why[512];
    if (enroll_check_config(&cfg, why, sizeof why) != 0) {
        err(CliText::tr("relvane: %1 in %2").arg(QString::fromUtf8(why), path));
        log_remove_sink();
        return 1;
    }

    // Installed only once the configuration has passed; before that Ctrl-C ends the process in the
    // default way. SA_RESTART is not set, so a signal also cuts blocking calls short.
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    const QString call = QString::fromUtf8(cfg.callsign);
    const QString host = QString::fromUtf8(cfg.reflector);
    int status = ENROLL_FAILED;
    // Remembers a pending answer across attempts, because status holds only the latest one.
    bool filed = false;
    for (;;) {
        if (!g_quiet) out(CliText::tr("Asking %1 for a certificate for %2 …").arg(host, call));
        rlv_enroll_result result;
        enroll_run(&cfg, &g_cancel, &result);
        status = result.status;
        if (status == ENROLL_PENDING) filed = true;
        const QString file = QString::fromLocal8Bit(result.cert_path);
        const QString text = QString::fromUtf8(result.text);
        switch (result.status) {
        case ENROLL_STORED:
            out(CliText::tr(
                    "Certificate stored in %1, valid until %2. Relvane logs in to %3 with it from "
                    "now on.")
                    .arg(file, dateText(result.not_after), host));
            break;
        case ENROLL_HAVE:
            out(CliText::tr("A valid certificate for %1 is in place already (%2, valid until %3). "
                            "Nothing to do.")
                    .arg(call, file, dateText(result.not_after)));
            break;
        case ENROLL_PENDING:
            if (g_quiet) break; // said already; the countdown line tells the rest
            out(CliText::tr("The request for %1 is filed with %2 and waits for the sysop.")
                    .arg(call, host));
            if (wait)
                out(CliText::tr("Ask the sysop of %1 to sign the request for %2.").arg(host, call));
            else
                out(CliText::tr("Ask the sysop of %1 to sign the request for %2; then run relvane "
                                "--enroll again")
                        .arg(host, call));
            break;
        default:
            // An attempt cut short by a signal is not reported as an error; the "Stopped" line
            // after the loop covers it.
            if (g_cancel.load()) break;
            err(CliText::tr("relvane: no certificate: %1").arg(text));
            break;
        }
        // With wait, a failed attempt is retried just like a pending one; any other status ends
        // the loop.
        const bool again =
            wait && !g_cancel.load() && (status == ENROLL_PENDING || status == ENROLL_FAILED);
        if (!again) break;
        // Stays set for the rest of the run, so later attempts show just the countdown, errors and
        // the final result.
        if (status == ENROLL_PENDING) g_quiet = true;
        const QString asked = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"));
        if (!countdown(intervalSeconds(), asked)) break;
    }
    if (g_cancel.load()) {
        out(filed ? CliText::tr(
                        "Stopped. The request stays with the sysop; run relvane --enroll later.")
                  : CliText::tr("Stopped."));
        // Example: the first attempt is pending, the second is interrupted and comes back as
        // failed. The request is still filed, so the exit status must say waiting, not error.
        if (filed && status != ENROLL_STORED) status = ENROLL_PENDING;
    }
    log_remove_sink();
    return enroll_exit_code(status);
}
