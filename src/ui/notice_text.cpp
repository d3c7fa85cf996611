/*
 * One switch on the notice's code picks a translatable sentence and fills in the fields which that
 * code uses: the device, the key's path or the two talkgroups.
 */
#include "ui/notice_text.h"

#include <QCoreApplication>

namespace {
// Gives the free function below a tr() with "Notice" as its translation context. Renaming the
// struct changes that context, and translations stored under the old one are no longer found.
struct Notice {
    Q_DECLARE_TR_FUNCTIONS(Notice)
};
} // namespace

QString noticeText(const NoticeView &n) {
    switch (n.code) {
    case NoticeCode::None:
        break;
    case NoticeCode::Reflector:
        return n.text;
    case NoticeCode::NoSoundServer:
        return Notice::tr("No sound: no sound server (PulseAudio or PipeWire) is running. "
                          "Waiting for one to start.");
    case NoticeCode::MicSilent:
        return Notice::tr("Microphone silent: the input device gave nothing but silence while "
                          "transmitting. Check the microphone in Preferences › Audio and that it "
                          "is not muted.");
    case NoticeCode::SpeakerLost:
        return Notice::tr("Speaker lost: %1 — playing on the system default").arg(n.device);
    case NoticeCode::SpeakerWaiting:
        return Notice::tr("Speaker lost: %1 — waiting for it to return").arg(n.device);
    case NoticeCode::MicrophoneLost:
        return Notice::tr("Microphone lost: %1 — recording from the system default").arg(n.device);
    case NoticeCode::MicrophoneWaiting:
        return Notice::tr("Microphone lost: %1 — waiting for it to return").arg(n.device);
    case NoticeCode::KeyReadable:
        return Notice::tr("Your private key %1 can be read by other users: run chmod 600 on it")
            .arg(n.path);
    // Each arg() fills the lowest place marker left, so the target goes first: tg 91 and fromTg
    // 262 give "QSY to TG 91 (from TG 262)".
    case NoticeCode::QsyFollowed:
        return Notice::tr("QSY to TG %1 (from TG %2)").arg(n.tg).arg(n.fromTg);
    case NoticeCode::QsyOfferLocked:
        return Notice::tr("QSY to TG %1 (from TG %2) — talkgroup locked, not moving")
            .arg(n.tg)
            .arg(n.fromTg);
    case NoticeCode::QsyOfferAsk:
        return Notice::tr("QSY to TG %1 (from TG %2) — not followed yet").arg(n.tg).arg(n.fromTg);
    }
    // Reached by None, and by a value that has no case above.
    return QString();
}
