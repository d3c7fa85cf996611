/*
 * Shows how the global push-to-talk key is registered and bound, and on Hyprland lets the user add
 * or remove the binding. loaded() runs updatePttStatus(), which probes the portal and reads the
 * current key, and then updatePttPreview(), which renders the snippets. Binding and unbinding
 * refresh the status and emit pttBindingChanged(). The session type is decided once in the
 * constructor, and the Hyprland widgets exist only when it is set, so methods test for it before
 * touching them.
 */
#include "prefs/prefs_page_ptt.h"

#include "prefs/dialog_parts.h"
#include "ptt/hyprland_binding.h"
#include "ptt/portal_backend.h"
#include "shell/user_settings.h"
#include "theme/omarchy_theme.h"
#include "theme/widget_props.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

using namespace prefs_parts;

namespace {

// Serves as placeholder, as first content of the key field and as the fallback for an empty field,
// so what the preview shows is also what gets bound.
const char kDefaultChord[] = "SUPER + GRAVE";

// Asks Yes or Cancel with `preselected` as the default button. A box blocks
// until somebody clicks it; where nobody can see it (the offscreen and
// minimal platforms) the preselected answer is taken instead.
bool confirm(QWidget *parent, const QString &title, const QString &question,
             QMessageBox::StandardButton preselected) {
    // The two callers differ in what this means without a visible display: binding preselects Yes
    // and goes ahead, removal preselects Cancel and leaves the file alone. Closing a visible box
    // with Escape counts as Cancel.
    const QString platform = QGuiApplication::platformName();
    if (platform.isEmpty() || platform == QLatin1String("offscreen") ||
        platform == QLatin1String("minimal"))
        return preselected == QMessageBox::Yes;
    return QMessageBox::question(parent, title, question, QMessageBox::Yes | QMessageBox::Cancel,
                                 preselected) == QMessageBox::Yes;
}

} // namespace

// Builds the key group in one of two forms. Outside Hyprland the desktop owns the shortcut, so
// there is only an explanation, and the pointers for the key field, its error, its preview and the
// buttons are not set.
PttPage::PttPage(Station *station, ConfigStore *store, QWidget *parent)
    : PrefsPage(station, store, parent),
      hyprland_(!qEnvironmentVariableIsEmpty("HYPRLAND_INSTANCE_SIGNATURE")) {
    QWidget *page = this;
    QFormLayout *form = makeForm(page, true);

    // Not registered as a configuration field: loaded() and saveSettings() move it to and from the
    // user settings themselves.
    pttMode_ = new QComboBox(page);
    pttMode_->setObjectName(QStringLiteral("ptt_mode"));
    pttMode_->addItem(tr("Hold to talk"), QStringLiteral("hold"));
    pttMode_->addItem(tr("Toggle"), QStringLiteral("toggle"));
    form->addRow(tr("Mode"), pttMode_);

    auto *global = new QGroupBox(hyprland_ ? tr("Global key (Hyprland)") : tr("Global key"), page);
    QFormLayout *keys = makeForm(global, false);
    keys->setVerticalSpacing(scaledPx(8));
    portalStatus_ = makeHint(QString(), global);
    portalStatus_->setObjectName(QStringLiteral("portalStatus"));
    keys->addRow(tr("Portal"), portalStatus_);
    boundTo_ = makeValue(global);
    boundTo_->setObjectName(QStringLiteral("boundTo"));
    boundTo_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    keys->addRow(tr("Bound to"), boundTo_);

    if (!hyprland_) {
        keys->addRow(QString(),
                     makeHint(tr("Your desktop owns this key: it is registered through the "
                                 "global-shortcuts portal and changed in your desktop's keyboard "
                                 "shortcut settings, where Relvane is listed by name. Relvane "
                                 "must be running for it to work."),
                              global));
    } else {
        pttKey_ = new QLineEdit(global);
        pttKey_->setObjectName(QStringLiteral("ptt_key"));
        pttKey_->setPlaceholderText(QString::fromLatin1(kDefaultChord));
        pttKey_->setToolTip(tr("Written the way Hyprland writes chords, for example SUPER + GRAVE "
                               "or SUPER + CTRL + F12."));
        // Also fires when code fills the field. The slot writes to fifoSnippet_, which is created
        // further down, so the key field must not be given text before the constructor has reached
        // that point.
        connect(pttKey_, &QLineEdit::textChanged, this, &PttPage::updatePttPreview);
        keys->addRow(tr("Key"), pttKey_);
        pttKeyError_ = makeHint(QString(), global);
        pttKeyError_->setObjectName(QStringLiteral("pttKeyError"));
        pttKeyError_->hide();
        keys->addRow(QString(), pttKeyError_);
        pttAdds_ = makeCode(global);
        pttAdds_->setObjectName(QStringLiteral("pttAdds"));
        pttAdds_->setToolTip(HyprlandBinding::bindingsPath());
        // Shows the block that binding would write, as built by updatePttPreview(); it is hidden
        // while the key is invalid.
        keys->addRow(tr("Adds"), pttAdds_);

        auto *buttons = new QWidget(global);
        auto *row = new QHBoxLayout(buttons);
        row->setContentsMargins(0, 0, 0, 0);
        bindButton_ = makeButton(tr("Bind in Hyprland"), buttons);
        bindButton_->setObjectName(QStringLiteral("bindHyprland"));
        connect(bindButton_, &QPushButton::clicked, this, &PttPage::onBindHyprland);
        removeButton_ = makeButton(tr("Remove"), buttons);
        removeButton_->setObjectName(QStringLiteral("unbindHyprland"));
        removeButton_->setToolTip(tr("Take Relvane's block back out of bindings.lua"));
        connect(removeButton_, &QPushButton::clicked, this, &PttPage::onUnbindHyprland);
        QPushButton *editButton = makeButton(tr("Edit bindings.lua"), buttons);
        editButton->setObjectName(QStringLiteral("editBindings"));
        editButton->setFlat(true);
        setStateFlag(editButton, "flat", true);
        connect(editButton, &QPushButton::clicked, this, [] { HyprlandBinding::editBindings(); });
        row->addWidget(bindButton_);
        row->addWidget(removeButton_);
        row->addWidget(editButton);
        row->addStretch(1);
        keys->addRow(QString(), buttons);

        keys->addRow(QString(),
                     makeHint(tr("Hyprland owns the key: Relvane registers a global shortcut "
                                 "named %1 and a bind in bindings.lua points a key at it. "
                                 "Hyprland passes both the press and the release through, so "
                                 "holding the key transmits and letting go stops.\n\nRelvane "
                                 "must be running for the key to do anything — closing the "
                                 "window keeps it running in the tray.")
                                  .arg(QLatin1String(HyprlandBinding::kShortcut)),
                              global));
        keys->addRow(QString(),
                     makeHint(tr("To use CapsLock, make it a Super key in "
                                 "~/.config/hypr/input.lua:\n    kb_options = \"caps:super\"\nand "
                                 "CapsLock + ` is then SUPER + GRAVE."),
                              global));
    }
    form->addRow(global);

    auto *fifo = new QGroupBox(tr("Control FIFO"), page);
    auto *fifoLayout = new QVBoxLayout(fifo);
    fifoLayout->setSpacing(scaledPx(8));
    fifoLayout->addWidget(
        makeHint(tr("The control FIFO needs no portal at all and always sees both edges, which "
                    "makes it the right choice for a foot switch or a script. As a Hyprland "
                    "bind:"),
                 fifo));
    fifoSnippet_ = makeCode(fifo);
    fifoSnippet_->setObjectName(QStringLiteral("fifoSnippet"));
    fifoLayout->addWidget(fifoSnippet_);
    fifoLayout->addWidget(
        makeHint(tr("Other commands: tg <n>|next|prev, lock on|off|toggle, qsy [<n>], "
                    "mute <n>, volume 0-100, status, quit"),
                 fifo));
    form->addRow(fifo);
}

// The status comes first because it may fill an empty key field, which the preview then reads. The
// preview is still called directly, since a field that did not change sends no signal. An absent
// mode counts as hold.
void PttPage::loaded() {
    const QString mode = QSettings().value(QStringLiteral("ptt/mode")).toString();
    selectValue(pttMode_, mode.isEmpty() ? QStringLiteral("hold") : mode);
    updatePttStatus();
    updatePttPreview();
}

void PttPage::saveSettings() {
    // Read before the write below, or the comparison would find no difference. On the first save
    // nothing is stored yet, so the signal is emitted even if the mode stays at hold.
    const QString before = QSettings().value(QStringLiteral("ptt/mode")).toString();
    const QString now = comboValue(pttMode_, QStringLiteral("hold"));
    setUserSetting(QStringLiteral("ptt/mode"), now);
    if (before != now) emit pttBindingChanged();
}

void PttPage::setFifoPath(const QString &path) {
    // Trimming makes a path of blanks count as empty, which the preview reports as a disabled
    // FIFO.
    fifoPath_ = path.trimmed();
    updatePttPreview();
}

// An empty key is shown as \"not bound\" in the warning tone; any other key clears the tone again.
void PttPage::showBound(const QString &key) {
    const QString text = key.isEmpty() ? tr("not bound") : key;
    if (boundTo_->text() != text) boundTo_->setText(text);
    setTone(boundTo_, key.isEmpty() ? QStringLiteral("warn") : QString());
}

// On Hyprland the text passed in is ignored and the key is read back through HyprlandBinding.
// Elsewhere the caller's text is the source.
void PttPage::setBoundTo(const QString &text) {
    showBound(hyprland_ ? HyprlandBinding::currentPttKey() : text);
}

// Each finding picks a message and sometimes a hint, which goes on a second line. The finding
// chooses the words, while the separate state number chooses the colour.
void PttPage::updatePttStatus() {
    PttBackendStatus status;
    {
        // The inner scope destroys the probe as soon as the result is copied out, so it does not
        // live on while the page is updated.
        PortalBackend probe;
        status = probe.probe();
    }
    QString text, hint;
    switch (status.finding) {
    case PortalBackend::NoSessionBus:
        text = tr("No session bus.");
        break;
    case PortalBackend::NoPortal:
        text = tr("No global-shortcuts portal is running.");
        hint = hyprland_ ? tr("Omarchy provides it through xdg-desktop-portal-hyprland. Check that "
                              "the package is installed and the portal is running, or use the "
                              "control FIFO binding below.")
                         : tr("Bind a key in your compositor to the control FIFO instead — see "
                              "below.");
        break;
    case PortalBackend::NoDesktopEntry:
        text = tr("Relvane's desktop entry is missing, or the program its Exec= line names "
                  "cannot be found, so the portal cannot identify it.");
        hint = tr("Install the package. From a build tree, install data/%1.desktop into "
                  "~/.local/share/applications/ with Exec= set to the full path of the binary.")
                   .arg(QLatin1String(PortalBackend::kAppId));
        break;
    case PortalBackend::Ready:
        text = hyprland_ ? tr("Registered with Hyprland as %1.")
                               .arg(QLatin1String(HyprlandBinding::kShortcut))
                         : tr("Ready.");
        break;
    }
    if (!hint.isEmpty()) text += QLatin1Char('\n') + hint;
    portalStatus_->setText(text);
    // State 0 is good and 1 is a warning; any other value is shown as an error.
    setTone(portalStatus_, status.state == 0   ? QStringLiteral("ok")
                           : status.state == 1 ? QStringLiteral("warn")
                                               : QStringLiteral("error"));
    if (!hyprland_) {
        // Until the window passes on what the portal reports.
        if (boundTo_->text().isEmpty()) showBound(QString());
        return;
    }
    const QString key = HyprlandBinding::currentPttKey();
    showBound(key);
    // Fills the field only when it is empty, so a refresh does not overwrite a chord the user is
    // still typing. After a removal the old chord therefore stays in the field, ready to be bound
    // again.
    if (pttKey_->text().isEmpty())
        pttKey_->setText(key.isEmpty() ? QString::fromLatin1(kDefaultChord) : key);
    removeButton_->setEnabled(!key.isEmpty());
}

// Renders the FIFO snippet on every desktop, then the key preview on Hyprland only. It runs on
// each keystroke in the key field and whenever the FIFO path changes.
void PttPage::updatePttPreview() {
    const QString &path = fifoPath_;
    QString snippet;
    if (path.isEmpty()) {
        snippet = tr("The control FIFO is disabled (General › Control FIFO).");
    } else {
        // F12 is just a sample key for the snippet and has nothing to do with the key field.
        const QString chord =
            HyprlandBinding::luaQuote(HyprlandBinding::chordToCanonical(QStringLiteral("F12")));
        // One bind sends the press and the other, marked as release, the letting go. With the path
        // /tmp/ptt the commands are echo 'ptt on' > /tmp/ptt and echo 'ptt off' > /tmp/ptt. All
        // three values go into a single arg() call, which replaces them in one pass, so a % sign
        // in the path is not taken for a placeholder.
        snippet =
            QStringLiteral("hl.bind(%1, hl.dsp.exec_cmd(%2))\n"
                           "hl.bind(%1, hl.dsp.exec_cmd(%3), { release = true })")
                .arg(chord, HyprlandBinding::luaQuote(QStringLiteral("echo 'ptt on' > ") + path),
                     HyprlandBinding::luaQuote(QStringLiteral("echo 'ptt off' > ") + path));
    }
    if (fifoSnippet_->text() != snippet) fifoSnippet_->setText(snippet);
    if (!hyprland_) return;

    QString key = pttKey_->text().trimmed();
    if (key.isEmpty()) key = QString::fromLatin1(kDefaultChord);
    QString error;
    // An invalid key shows the reason, disables the bind button and clears the preview, so no
    // block is displayed that could not be bound. The lines after this branch undo each of these
    // once the key is valid.
    if (!HyprlandBinding::validateKey(key, &error)) {
        pttKeyError_->setText(error);
        setTone(pttKeyError_, QStringLiteral("error"));
        pttKeyError_->show();
        bindButton_->setEnabled(false);
        pttAdds_->clear();
        pttAdds_->hide();
        return;
    }
    pttKeyError_->hide();
    bindButton_->setEnabled(true);
    pttAdds_->setText(
        HyprlandBinding::buildBlock(HyprlandBinding::chordToCanonical(key), QString()).trimmed());
    pttAdds_->show();
}

void PttPage::onBindHyprland() {
    const QString field = pttKey_ ? pttKey_->text().trimmed() : QString();
    // The chord is put in canonical form first, so the check, the search for an existing binding,
    // the question and the written bind all work on the same text.
    const QString chord = HyprlandBinding::chordToCanonical(
        field.isEmpty() ? QString::fromLatin1(kDefaultChord) : field);
    QString message;
    if (!HyprlandBinding::validateKey(chord, &message)) {
        QMessageBox::warning(this, tr("Not a safe push-to-talk key"), message);
        return;
    }
    // Looked up before asking, so the question can name what the key does now. The same value goes
    // to bind(), which has to deal with the old binding.
    const QString existing = HyprlandBinding::existingBindingOf(chord);
    const QString path = HyprlandBinding::bindingsPath();
    const QString question =
        existing.isEmpty()
            ? tr("Bind %1 to push-to-talk in\n%2?\n\nThe file is backed up first, and put back "
                 "if Hyprland reports an error.")
                  .arg(chord, path)
            : tr("Bind %1 to push-to-talk in\n%2?\n\n%1 is currently bound to “%3”. That binding "
                 "will be unbound first, and the file will say so.\n\nThe file is backed up "
                 "first, and put back if Hyprland reports an error.")
                  .arg(chord, path, existing);
    if (!confirm(this, tr("Bind in Hyprland"), question, QMessageBox::Yes)) return;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = HyprlandBinding::bind(chord, existing, &message);
    // Restored before any message box opens, otherwise the user would face the error with a wait
    // cursor.
    QApplication::restoreOverrideCursor();
    if (!ok) {
        QMessageBox::critical(this, tr("Could not bind the key"), message);
        return;
    }
    // Shows the chord in the form that was bound. The status is refreshed before the signal, so
    // the page is already up to date when listeners react.
    if (pttKey_) pttKey_->setText(chord);
    updatePttStatus();
    emit pttBindingChanged();
}

void PttPage::onUnbindHyprland() {
    const QString question = tr("Remove Relvane's push-to-talk block from\n%1?\n\nA key bound to "
                                "push-to-talk anywhere else in your Hyprland config is left alone.")
                                 .arg(HyprlandBinding::bindingsPath());
    // Cancel is the default here, so pressing Enter by reflex removes nothing.
    if (!confirm(this, tr("Remove the binding"), question, QMessageBox::Cancel)) return;
    QString message;
    // On failure the page keeps its current status and no signal is sent; the message filled in by
    // remove() is shown instead.
    if (!HyprlandBinding::remove(&message)) {
        QMessageBox::critical(this, tr("Could not remove the binding"), message);
        return;
    }
    updatePttStatus();
    emit pttBindingChanged();
}
