// MainWindow: the global push-to-talk key. The window owns the manager and
// its portal backend, shows what the backend reports in the error banner,
// and keeps the global-key hint under the push-to-talk button current.
#include "ptt/hyprland_binding.h"
#include "ptt/portal_backend.h"
#include "ptt/ptt_manager.h"
#include "theme/widget_props.h"
#include "ui/fitting_label.h"
#include "ui/main_window.h"

#include <QLabel>

void MainWindow::setUpPtt() {
    pttManager = new PttManager(station, this);
    pttManager->addBackend(new PortalBackend(pttManager));
    connect(pttManager, &PttManager::backendLost, this,
            [this](const QString &backendId, const QString &why) {
                errorBanner->setText(tr("Push-to-talk stopped working: %1").arg(why));
                errorBanner->show();
                // A key that no longer works is not shown as the global key.
                PttBackend *b = pttManager->backend(backendId);
                if (backendId == QLatin1String("portal") && b && !b->isBound()) {
                    portalTrigger.clear();
                    updatePttHint();
                }
            });
    connect(pttManager, &PttManager::triggerChanged, this,
            [this](const QString &backendId, const QString &human) {
                if (backendId != QLatin1String("portal")) return;
                portalTrigger = human;
                updatePttHint();
            });
    applyPttSettings();
}

void MainWindow::applyPttSettings() {
    if (pttManager) pttManager->applyPttSettings();
}

void MainWindow::shutdownPtt() {
    if (pttManager) pttManager->shutdown();
}

void MainWindow::updatePttHint() {
    QStringList forms; // longest first
    QString tone;
    if (!HyprlandBinding::underHyprland()) {
        if (!portalTrigger.isEmpty()) {
            forms << tr("global  %1").arg(portalTrigger);
        } else {
            forms << tr("no global key");
            tone = QStringLiteral("warn");
        }
    } else {
        // Under Hyprland the key lives in Hyprland's configuration.
        const QString key = HyprlandBinding::currentPttKey();
        if (!key.isEmpty()) {
            forms << tr("global  %1").arg(key);
        } else {
            forms << tr("no global key — Preferences › Push-to-talk") << tr("no global key");
            tone = QStringLiteral("warn");
        }
    }
    globalKeyHint->setForms(forms);
    setTone(globalKeyHint, tone);
}
