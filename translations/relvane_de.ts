<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>AboutBox</name>
    <message>
        <source>Styled live from the Omarchy theme &lt;b&gt;%1&lt;/b&gt;, in %2.</source>
        <translation>Gestaltet live nach dem Omarchy-Theme &lt;b&gt;%1&lt;/b&gt;, in %2.</translation>
    </message>
    <message>
        <source>No Omarchy theme was found, so the built-in palette is used.</source>
        <translation>Es wurde kein Omarchy-Theme gefunden, daher wird die eingebaute Farbpalette verwendet.</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Relvane %1&lt;/h3&gt;&lt;p&gt;A desktop client for SvxLink reflectors, for Omarchy.&lt;/p&gt;&lt;p&gt;%3&lt;/p&gt;&lt;p&gt;Free software under the GNU General Public License, version 3 or later. Built with the Qt toolkit, running on Qt %2.&lt;/p&gt;</source>
        <translation>&lt;h3&gt;Relvane %1&lt;/h3&gt;&lt;p&gt;Ein Desktop-Client für SvxLink-Reflektoren, für Omarchy.&lt;/p&gt;&lt;p&gt;%3&lt;/p&gt;&lt;p&gt;Freie Software unter der GNU General Public License, Version 3 oder neuer. Erstellt mit dem Qt-Toolkit, läuft auf Qt %2.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>About Relvane</source>
        <translation>Über Relvane</translation>
    </message>
</context>
<context>
    <name>ActivityPanel</name>
    <message>
        <source>Active</source>
        <translation>Aktiv</translation>
    </message>
    <message>
        <source>Not connected</source>
        <translation>Nicht verbunden</translation>
    </message>
    <message>
        <source>Nothing heard yet</source>
        <translation>Noch nichts gehört</translation>
    </message>
    <message>
        <source>Switch to TG %1</source>
        <translation>Zu TG %1 wechseln</translation>
    </message>
    <message>
        <source>%1 talking on TG %2</source>
        <translation>%1 spricht auf TG %2</translation>
    </message>
    <message>
        <source>%1 on TG %2</source>
        <translation>%1 auf TG %2</translation>
    </message>
    <message>
        <source>TG %1</source>
        <translation>TG %1</translation>
    </message>
    <message>
        <source>No active traffic</source>
        <translation>Kein Betrieb</translation>
    </message>
    <message numerus="yes">
        <source>%n talking</source>
        <translation>
            <numerusform>%n spricht</numerusform>
            <numerusform>%n sprechen</numerusform>
        </translation>
    </message>
    <message>
        <source>Last heard</source>
        <translation>Zuletzt gehört</translation>
    </message>
    <message>
        <source>1 over</source>
        <translation>1 Durchgang</translation>
    </message>
    <message numerus="yes">
        <source>%n overs</source>
        <translation>
            <numerusform>%n Durchgang</numerusform>
            <numerusform>%n Durchgänge</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 UTC</source>
        <translation>%1 UTC</translation>
    </message>
    <message>
        <source>%1 on TG %2, %3</source>
        <translation>%1 auf TG %2, %3</translation>
    </message>
    <message>
        <source>Call sign</source>
        <translation>Rufzeichen</translation>
    </message>
    <message>
        <source>Talkgroup</source>
        <translation>Sprechgruppe</translation>
    </message>
    <message>
        <source>Overs</source>
        <translation>Durchgänge</translation>
    </message>
    <message>
        <source>Last over</source>
        <translation>Dauer</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Uhrzeit</translation>
    </message>
    <message>
        <source>Replay: %1 on TG %2, %3</source>
        <translation>Wiedergabe: %1 auf TG %2, %3</translation>
    </message>
    <message>
        <source>Play the last over of %1 again</source>
        <translation>Den letzten Durchgang von %1 noch einmal abspielen</translation>
    </message>
    <message>
        <source>Play %1 again</source>
        <translation>%1 noch einmal abspielen</translation>
    </message>
    <message>
        <source>Ago</source>
        <translation>Wann</translation>
    </message>
    <message>
        <source>Save the last over of %1…</source>
        <translation>Den letzten Durchgang von %1 speichern…</translation>
    </message>
    <message>
        <source>Save the last over of %1</source>
        <translation>Den letzten Durchgang von %1 speichern</translation>
    </message>
</context>
<context>
    <name>AudioCheckDialog</name>
    <message>
        <source>Check my audio</source>
        <translation>Meinen Ton prüfen</translation>
    </message>
    <message>
        <source>Level over time, with the target band</source>
        <translation>Pegel über die Zeit, mit dem Zielbereich</translation>
    </message>
    <message>
        <source>Check again</source>
        <translation>Noch einmal prüfen</translation>
    </message>
    <message>
        <source>Speak as you would on the air.</source>
        <translation>Sprechen Sie wie auf Sendung.</translation>
    </message>
    <message>
        <source>The check records six seconds from your microphone with the transmitter off, sends it through the same processing and codec as a transmission, and plays it back.</source>
        <translation>Die Prüfung nimmt sechs Sekunden von Ihrem Mikrofon auf, ohne zu senden, schickt sie durch dieselbe Aufbereitung und denselben Codec wie eine Aussendung und spielt sie wieder ab.</translation>
    </message>
    <message>
        <source>The check cannot run now.</source>
        <translation>Die Prüfung kann jetzt nicht laufen.</translation>
    </message>
    <message>
        <source>The microphone is transmitting or not available.</source>
        <translation>Das Mikrofon sendet gerade oder ist nicht verfügbar.</translation>
    </message>
    <message>
        <source>Recording… speak as you would on the air (%1 s left).</source>
        <translation>Aufnahme … sprechen Sie wie auf Sendung (noch %1 s).</translation>
    </message>
    <message>
        <source>Listening to it through the codec…</source>
        <translation>Anhören durch den Codec …</translation>
    </message>
    <message>
        <source>Your audio is good.</source>
        <translation>Ihr Ton ist gut.</translation>
    </message>
    <message>
        <source>Your audio is too quiet.</source>
        <translation>Ihr Ton ist zu leise.</translation>
    </message>
    <message>
        <source>Your audio is too loud.</source>
        <translation>Ihr Ton ist zu laut.</translation>
    </message>
    <message>
        <source>Too quiet: no speech was heard.</source>
        <translation>Zu leise: Es war keine Sprache zu hören.</translation>
    </message>
    <message>
        <source>It clipped.</source>
        <translation>Er wurde übersteuert.</translation>
    </message>
    <message>
        <source>Speech %1 dBFS; the target is %2 dBFS.</source>
        <translation>Sprache %1 dBFS; das Ziel ist %2 dBFS.</translation>
    </message>
    <message>
        <source>The target is %1 dBFS.</source>
        <translation>Das Ziel ist %1 dBFS.</translation>
    </message>
    <message>
        <source>Noise between words %1 dBFS, %2 dB below your speech.</source>
        <translation>Rauschen zwischen den Worten %1 dBFS, %2 dB unter Ihrer Sprache.</translation>
    </message>
    <message>
        <source>Noise %1 dBFS.</source>
        <translation>Rauschen %1 dBFS.</translation>
    </message>
    <message>
        <source>That is noisy: try stronger noise suppression or a quieter room.</source>
        <translation>Das ist verrauscht: Versuchen Sie eine stärkere Rauschunterdrückung oder einen ruhigeren Raum.</translation>
    </message>
    <message>
        <source>Speak up, move closer to the microphone or raise the input gain.</source>
        <translation>Sprechen Sie lauter, gehen Sie näher ans Mikrofon oder erhöhen Sie die Eingangsverstärkung.</translation>
    </message>
    <message>
        <source>Lower the input gain.</source>
        <translation>Senken Sie die Eingangsverstärkung.</translation>
    </message>
    <message>
        <source>The microphone reached full scale once: lower the input gain or the microphone&apos;s own level.</source>
        <translation>Das Mikrofon hat einmal den Vollausschlag erreicht: Senken Sie die Eingangsverstärkung oder den Pegel des Mikrofons selbst.</translation>
    </message>
    <message numerus="yes">
        <source>The microphone reached full scale %n times: lower the input gain or the microphone&apos;s own level.</source>
        <translation>
            <numerusform>Das Mikrofon hat %n-mal den Vollausschlag erreicht: Senken Sie die Eingangsverstärkung oder den Pegel des Mikrofons selbst.</numerusform>
            <numerusform>Das Mikrofon hat %n-mal den Vollausschlag erreicht: Senken Sie die Eingangsverstärkung oder den Pegel des Mikrofons selbst.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>AudioCheckPlot</name>
    <message>
        <source>target</source>
        <translation>Ziel</translation>
    </message>
</context>
<context>
    <name>AudioPage</name>
    <message>
        <source>Microphone</source>
        <translation>Mikrofon</translation>
    </message>
    <message>
        <source>Speaker</source>
        <translation>Lautsprecher</translation>
    </message>
    <message>
        <source>Play test tone</source>
        <translation>Testton abspielen</translation>
    </message>
    <message>
        <source>The test tone forces the volume to at least 50% and opens the playback gate, so it plays even when the jitter buffer is empty.</source>
        <translation>Der Testton setzt die Lautstärke auf mindestens 50 % und öffnet die Wiedergabe, damit er auch bei leerem Jitter-Puffer zu hören ist.</translation>
    </message>
    <message>
        <source>Output volume</source>
        <translation>Lautstärke</translation>
    </message>
    <message>
        <source>Microphone processing</source>
        <translation>Mikrofonaufbereitung</translation>
    </message>
    <message>
        <source>Input gain</source>
        <translation>Eingangsverstärkung</translation>
    </message>
    <message>
        <source>Automatic gain control</source>
        <translation>Automatische Pegelregelung (AGC)</translation>
    </message>
    <message>
        <source>AGC target level</source>
        <translation>AGC-Zielpegel</translation>
    </message>
    <message>
        <source>Gain is applied before AGC. If your audio is quiet at the far end, raise the gain rather than the AGC target.</source>
        <translation>Die Verstärkung wirkt vor der AGC. Kommst du bei der Gegenstation zu leise an, erhöhe lieber die Verstärkung als den AGC-Zielpegel.</translation>
    </message>
    <message>
        <source>Network audio</source>
        <translation>Audio aus dem Netz</translation>
    </message>
    <message>
        <source>Jitter buffer</source>
        <translation>Jitter-Puffer</translation>
    </message>
    <message>
        <source>Tail trim</source>
        <translation>Ende kürzen</translation>
    </message>
    <message>
        <source>Roger beep</source>
        <translation>Roger-Piep</translation>
    </message>
    <message>
        <source>Beep when an over ends</source>
        <translation>Piepen am Ende eines Durchgangs</translation>
    </message>
    <message>
        <source>Minimum over length</source>
        <translation>Mindestlänge des Durchgangs</translation>
    </message>
    <message>
        <source>Overs shorter than this do not produce a beep. Your own transmissions never do.</source>
        <translation>Kürzere Durchgänge lösen keinen Piep aus. Deine eigenen Durchgänge nie.</translation>
    </message>
    <message>
        <source>System default</source>
        <translation>Systemstandard</translation>
    </message>
    <message>
        <source>%1 (not connected)</source>
        <translation>%1 (nicht angeschlossen)</translation>
    </message>
    <message>
        <source>Not currently connected: %1. The system default is being used instead.</source>
        <translation>Derzeit nicht angeschlossen: %1. Stattdessen wird der Systemstandard verwendet.</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <source>Moderate</source>
        <translation>Mäßig</translation>
    </message>
    <message>
        <source>Strong</source>
        <translation>Stark</translation>
    </message>
    <message>
        <source>Noise suppression</source>
        <translation>Rauschunterdrückung</translation>
    </message>
    <message>
        <source>Lowers the fan and the room between your words; the gain control only moves while you speak. Kept for you on this computer, not in the configuration file.</source>
        <translation>Senkt Lüfter und Raumgeräusch zwischen Ihren Worten; die Pegelregelung bewegt sich nur, während Sie sprechen. Für Sie auf diesem Rechner gespeichert, nicht in der Konfigurationsdatei.</translation>
    </message>
    <message>
        <source> %  (%1 dBFS)</source>
        <translation> %  (%1 dBFS)</translation>
    </message>
    <message>
        <source>How much of the end of each over received is left out, to cut the click or noise burst of the far station letting go of its key. 0 plays everything.</source>
        <translation>Wie viel vom Ende jedes empfangenen Durchgangs weggelassen wird, um das Klicken oder Rauschen beim Loslassen der Taste der Gegenstation abzuschneiden. 0 spielt alles ab.</translation>
    </message>
    <message>
        <source>Check my audio</source>
        <translation>Meinen Ton prüfen</translation>
    </message>
    <message>
        <source>How long received audio waits before it plays, until Relvane has measured the network. From then on the delay follows the network by itself: longer while packets come late, shorter once they do not.</source>
        <translation>Wie lange empfangener Ton wartet, bevor er spielt, solange Relvane das Netz noch nicht gemessen hat. Danach folgt die Verzögerung dem Netz von selbst: länger, solange Pakete verspätet kommen, kürzer, sobald sie es nicht mehr tun.</translation>
    </message>
</context>
<context>
    <name>ConfigFile</name>
    <message>
        <source>Could not create the directory %1.</source>
        <translation>Das Verzeichnis %1 konnte nicht angelegt werden.</translation>
    </message>
    <message>
        <source>Could not open %1 for writing.</source>
        <translation>%1 konnte nicht zum Schreiben geöffnet werden.</translation>
    </message>
    <message>
        <source>Could not save %1.</source>
        <translation>%1 konnte nicht gespeichert werden.</translation>
    </message>
    <message>
        <source>%1 already exists.</source>
        <translation>%1 existiert bereits.</translation>
    </message>
    <message>
        <source>Could not open the editor</source>
        <translation>Der Editor konnte nicht geöffnet werden</translation>
    </message>
    <message>
        <source>Open this path manually:

%1</source>
        <translation>Bitte diesen Pfad von Hand öffnen:

%1</translation>
    </message>
    <message>
        <source>No application is registered to open folders.</source>
        <translation>Es ist keine Anwendung zum Öffnen von Ordnern eingerichtet.</translation>
    </message>
    <message>
        <source>No application is registered to open plain text files.</source>
        <translation>Es ist keine Anwendung zum Öffnen von Textdateien eingerichtet.</translation>
    </message>
</context>
<context>
    <name>ConfigStore</name>
    <message>
        <source>No configuration file path is set.</source>
        <translation>Es ist kein Pfad zur Konfigurationsdatei gesetzt.</translation>
    </message>
    <message>
        <source>Could not read %1.</source>
        <translation>%1 konnte nicht gelesen werden.</translation>
    </message>
    <message>
        <source>Could not open %1 for writing.</source>
        <translation>%1 konnte nicht zum Schreiben geöffnet werden.</translation>
    </message>
    <message>
        <source>Could not save %1.</source>
        <translation>%1 konnte nicht gespeichert werden.</translation>
    </message>
</context>
<context>
    <name>ConnectionBar</name>
    <message>
        <source>connecting</source>
        <translation>verbinde</translation>
    </message>
    <message>
        <source>connected</source>
        <translation>verbunden</translation>
    </message>
    <message>
        <source>reconnecting</source>
        <translation>verbinde neu</translation>
    </message>
    <message>
        <source>Link state</source>
        <translation>Verbindungszustand</translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>Getrennt</translation>
    </message>
    <message>
        <source>Received audio packets per second</source>
        <translation>Empfangene Audiopakete pro Sekunde</translation>
    </message>
    <message>
        <source>Transmitted audio packets per second</source>
        <translation>Gesendete Audiopakete pro Sekunde</translation>
    </message>
    <message>
        <source>The grid square the reflector portal plots you at</source>
        <translation>Der Locator, unter dem dich das Reflektor-Portal auf der Karte zeigt</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Trennen</translation>
    </message>
    <message>
        <source>RX %1/s</source>
        <translation>RX %1/s</translation>
    </message>
    <message>
        <source>TX %1/s</source>
        <translation>TX %1/s</translation>
    </message>
    <message>
        <source>Received audio packets per second
lost %1  (%2%)</source>
        <translation>Empfangene Audiopakete pro Sekunde
verloren %1  (%2 %)</translation>
    </message>
    <message>
        <source>no location</source>
        <translation>kein QTH</translation>
    </message>
    <message>
        <source>
replayed %1  ·  auth failures %2</source>
        <translation>
wiederholt %1  ·  Authentifizierungsfehler %2</translation>
    </message>
    <message>
        <source>disconnected</source>
        <translation>getrennt</translation>
    </message>
    <message>
        <source>1 station on the reflector</source>
        <translation>1 Station am Reflektor</translation>
    </message>
    <message numerus="yes">
        <source>%n stations on the reflector</source>
        <translation>
            <numerusform>%n Station am Reflektor</numerusform>
            <numerusform>%n Stationen am Reflektor</numerusform>
        </translation>
    </message>
    <message>
        <source>Stations logged in to the reflector. This client&apos;s id there: %1</source>
        <translation>Am Reflektor angemeldete Stationen. Die ID dieses Clients dort: %1</translation>
    </message>
    <message>
        <source>reception good</source>
        <translation>Empfang gut</translation>
    </message>
    <message>
        <source>reception fair</source>
        <translation>Empfang mäßig</translation>
    </message>
    <message>
        <source>reception poor</source>
        <translation>Empfang schlecht</translation>
    </message>
    <message>
        <source>How well audio arrives now
lost %1% over the last seconds
%2 came late, %3 out of order, %4 twice
%5 rebuilt from the next packet, %6 made up
network jitter %7 ms, played %8 ms behind</source>
        <translation>Wie gut der Ton gerade ankommt
%1 % verloren in den letzten Sekunden
%2 verspätet, %3 außer der Reihe, %4 doppelt
%5 aus dem nächsten Paket wiederhergestellt, %6 überbrückt
Netz-Jitter %7 ms, gespielt mit %8 ms Verzögerung</translation>
    </message>
    <message>
        <source>Shows the list of them</source>
        <translation>Zeigt die Liste der Stationen</translation>
    </message>
</context>
<context>
    <name>ConnectionPage</name>
    <message>
        <source>Callsign</source>
        <translation>Rufzeichen</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>E-Mail</translation>
    </message>
    <message>
        <source>Becomes the certificate request&apos;s contact address, so the reflector sysop can reach you. Required to enrol.</source>
        <translation>Wird die Kontaktadresse der Zertifikatsanfrage, damit dich der Sysop des Reflektors erreichen kann. Für die Anfrage nötig.</translation>
    </message>
    <message>
        <source>No certificate</source>
        <translation>Kein Zertifikat</translation>
    </message>
    <message>
        <source>Certificate</source>
        <translation>Zertifikat</translation>
    </message>
    <message>
        <source>Reflector</source>
        <translation>Reflektor</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>The host is looked up by SRV record first, so the port is usually discovered automatically and this is only the fallback.</source>
        <translation>Der Host wird zuerst über den SRV-Eintrag gesucht; der Port wird also meist automatisch ermittelt, und dieser hier gilt nur ersatzweise.</translation>
    </message>
    <message>
        <source>Station position</source>
        <translation>Standort der Station</translation>
    </message>
    <message>
        <source>Location</source>
        <translation>Ort</translation>
    </message>
    <message>
        <source>Latitude</source>
        <translation>Breite</translation>
    </message>
    <message>
        <source>Longitude</source>
        <translation>Länge</translation>
    </message>
    <message>
        <source>Grid square</source>
        <translation>Locator</translation>
    </message>
    <message>
        <source>Leave both at 0 to publish no position at all. The reflector portal then shows no marker, rather than plotting you off the coast of Ghana.</source>
        <translation>Beide auf 0 lassen, um gar keinen Standort zu veröffentlichen. Das Reflektor-Portal zeigt dann keine Markierung, statt dich vor der Küste Ghanas einzuzeichnen.</translation>
    </message>
</context>
<context>
    <name>EnrollBanner</name>
    <message>
        <source>Later</source>
        <translation>Später</translation>
    </message>
    <message>
        <source>There is no certificate for %1 yet. The reflector&apos;s sysop issues one on request.</source>
        <translation>Für %1 gibt es noch kein Zertifikat. Der Sysop des Reflektors stellt auf Anfrage eines aus.</translation>
    </message>
    <message>
        <source>Request a certificate</source>
        <translation>Zertifikat anfordern</translation>
    </message>
    <message>
        <source>To request a certificate, Relvane needs your call sign and e-mail address: %1.</source>
        <translation>Um ein Zertifikat anzufordern, braucht Relvane dein Rufzeichen und deine E-Mail-Adresse: %1.</translation>
    </message>
    <message>
        <source>Preferences…</source>
        <translation>Einstellungen…</translation>
    </message>
    <message numerus="yes">
        <source>Relvane asks %1 again every %n minutes and connects as soon as the certificate is there.</source>
        <translation>
            <numerusform>Relvane fragt %1 jede Minute erneut und verbindet sich, sobald das Zertifikat da ist.</numerusform>
            <numerusform>Relvane fragt %1 alle %n Minuten erneut und verbindet sich, sobald das Zertifikat da ist.</numerusform>
        </translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Erneut versuchen</translation>
    </message>
</context>
<context>
    <name>EnrollJob</name>
    <message>
        <source>Asking %1 for a certificate for %2 …</source>
        <translation>Frage %1 nach einem Zertifikat für %2 …</translation>
    </message>
    <message>
        <source>Waiting for the sysop of %1 to approve %2</source>
        <translation>Warte auf die Freigabe von %2 durch den Sysop von %1</translation>
    </message>
    <message>
        <source>Certificate for %1 stored</source>
        <translation>Zertifikat für %1 gespeichert</translation>
    </message>
    <message>
        <source>No certificate: %1</source>
        <translation>Kein Zertifikat: %1</translation>
    </message>
    <message>
        <source>Certificate valid until %1 (the reflector renews it after two thirds of its life, from %2)</source>
        <translation>Zertifikat gültig bis %1 (der Reflektor erneuert es nach zwei Dritteln der Laufzeit, ab %2)</translation>
    </message>
    <message>
        <source>Certificate request waiting for the sysop of %1 since %2</source>
        <translation>Zertifikatsanfrage wartet seit %2 auf den Sysop von %1</translation>
    </message>
    <message>
        <source>Certificate expired on %1</source>
        <translation>Zertifikat am %1 abgelaufen</translation>
    </message>
    <message>
        <source>Certificate not usable: %1</source>
        <translation>Zertifikat nicht verwendbar: %1</translation>
    </message>
    <message>
        <source>No certificate</source>
        <translation>Kein Zertifikat</translation>
    </message>
</context>
<context>
    <name>GeneralPage</name>
    <message>
        <source>no limit</source>
        <translation>keine Grenze</translation>
    </message>
    <message>
        <source>Transmit timeout</source>
        <translation>Sendezeitbegrenzung</translation>
    </message>
    <message>
        <source>Hard un-key after this long, so a stuck push-to-talk cannot leave you transmitting. Setting it to &quot;no limit&quot; is strongly discouraged.</source>
        <translation>Nach dieser Zeit wird hart abgeschaltet, damit eine hängende PTT dich nicht auf Sendung lässt. Von „keine Grenze“ wird dringend abgeraten.</translation>
    </message>
    <message>
        <source>Errors only</source>
        <translation>Nur Fehler</translation>
    </message>
    <message>
        <source>Warnings</source>
        <translation>Warnungen</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Debug</source>
        <translation>Debug</translation>
    </message>
    <message>
        <source>Log detail</source>
        <translation>Log-Umfang</translation>
    </message>
    <message>
        <source>Control FIFO</source>
        <translation>Steuer-FIFO</translation>
    </message>
    <message>
        <source>A named pipe for scripts, a foot switch, or a key binding. Clearing this disables it.</source>
        <translation>Eine benannte Pipe für Skripte, einen Fußschalter oder eine Tastenbelegung. Leer lassen schaltet sie ab.</translation>
    </message>
</context>
<context>
    <name>HyprlandBinding</name>
    <message>
        <source>Could not open %1 for writing.</source>
        <translation>%1 konnte nicht zum Schreiben geöffnet werden.</translation>
    </message>
    <message>
        <source>Could not save %1.</source>
        <translation>%1 konnte nicht gespeichert werden.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a key combination. Write it the way Hyprland does, for example SUPER + GRAVE.</source>
        <translation>„%1“ ist keine Tastenkombination. Bitte so schreiben, wie Hyprland es tut, zum Beispiel SUPER + GRAVE.</translation>
    </message>
    <message>
        <source>%1 on its own is a key you type. As a global push-to-talk key it would transmit every time you pressed it in any application. Add SUPER, CTRL or ALT, or use a key nobody types, such as F12 or PAUSE.</source>
        <translation>%1 allein ist eine Taste zum Tippen. Als globale PTT-Taste würde sie jedes Mal senden, wenn du sie in irgendeinem Programm drückst. Nimm SUPER, CTRL oder ALT dazu oder eine Taste, die niemand tippt, etwa F12 oder PAUSE.</translation>
    </message>
    <message>
        <source>an existing binding</source>
        <translation>eine bestehende Belegung</translation>
    </message>
    <message>
        <source>Hyprland is not running in this session.</source>
        <translation>Hyprland läuft in dieser Sitzung nicht.</translation>
    </message>
    <message>
        <source>Could not back up %1 before changing it.</source>
        <translation>Von %1 konnte vor der Änderung keine Sicherung angelegt werden.</translation>
    </message>
    <message>
        <source>Hyprland rejected the binding, so bindings.lua was put back as it was.

%1</source>
        <translation>Hyprland hat die Belegung abgelehnt, daher wurde bindings.lua wiederhergestellt.

%1</translation>
    </message>
    <message>
        <source>Could not read %1, so it was left as it is.</source>
        <translation>%1 ließ sich nicht lesen und bleibt daher unverändert.</translation>
    </message>
</context>
<context>
    <name>LevelMeter</name>
    <message>
        <source>%1%</source>
        <translation>%1 %</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Click to dismiss</source>
        <translation>Zum Ausblenden klicken</translation>
    </message>
    <message>
        <source>Relvane</source>
        <translation>Relvane</translation>
    </message>
    <message>
        <source>Log  (Ctrl+L)</source>
        <translation>Log  (Strg+L)</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>Shows or hides the log pane</source>
        <translation>Blendet das Log ein oder aus</translation>
    </message>
    <message>
        <source>Preferences  (Ctrl+,)</source>
        <translation>Einstellungen  (Strg+,)</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Opens the preferences</source>
        <translation>Öffnet die Einstellungen</translation>
    </message>
    <message>
        <source>More</source>
        <translation>Mehr</translation>
    </message>
    <message>
        <source>Opens the menu of further actions</source>
        <translation>Öffnet das Menü mit weiteren Aktionen</translation>
    </message>
    <message>
        <source>PUSH TO TALK</source>
        <translation>SENDEN (PTT)</translation>
    </message>
    <message>
        <source>Hold to transmit. Space toggles, Escape stops.</source>
        <translation>Gedrückt halten zum Senden. Leertaste schaltet um, Esc beendet.</translation>
    </message>
    <message>
        <source>Push to talk</source>
        <translation>Sendetaste (PTT)</translation>
    </message>
    <message>
        <source>TRANSMITTING</source>
        <translation>AUF SENDUNG</translation>
    </message>
    <message>
        <source>Transmitting</source>
        <translation>Auf Sendung</translation>
    </message>
    <message>
        <source>Not transmitting</source>
        <translation>Nicht auf Sendung</translation>
    </message>
    <message>
        <source>Preferences…</source>
        <translation>Einstellungen…</translation>
    </message>
    <message>
        <source>Edit configuration…</source>
        <translation>Konfiguration bearbeiten…</translation>
    </message>
    <message>
        <source>Show configuration folder</source>
        <translation>Konfigurationsordner zeigen</translation>
    </message>
    <message>
        <source>Show certificates</source>
        <translation>Zertifikate zeigen</translation>
    </message>
    <message>
        <source>Reconnect</source>
        <translation>Neu verbinden</translation>
    </message>
    <message>
        <source>Lock talkgroup</source>
        <translation>TG festhalten</translation>
    </message>
    <message>
        <source>Show sidebar</source>
        <translation>Seitenleiste zeigen</translation>
    </message>
    <message>
        <source>Show log</source>
        <translation>Log zeigen</translation>
    </message>
    <message>
        <source>Documentation</source>
        <translation>Dokumentation</translation>
    </message>
    <message>
        <source>About Relvane</source>
        <translation>Über Relvane</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>No configuration file</source>
        <translation>Keine Konfigurationsdatei</translation>
    </message>
    <message>
        <source>Relvane does not know which configuration file to edit.</source>
        <translation>Relvane weiß nicht, welche Konfigurationsdatei bearbeitet werden soll.</translation>
    </message>
    <message>
        <source>Create a configuration file?</source>
        <translation>Konfigurationsdatei anlegen?</translation>
    </message>
    <message>
        <source>There is no configuration file at:

%1

Create one now, filled in with this build&apos;s defaults?</source>
        <translation>Unter diesem Pfad gibt es keine Konfigurationsdatei:

%1

Jetzt eine mit den Voreinstellungen dieser Version anlegen?</translation>
    </message>
    <message>
        <source>Could not create the configuration</source>
        <translation>Die Konfiguration konnte nicht angelegt werden</translation>
    </message>
    <message>
        <source>Push-to-talk stopped working: %1</source>
        <translation>Die PTT funktioniert nicht mehr: %1</translation>
    </message>
    <message>
        <source>global  %1</source>
        <translation>global  %1</translation>
    </message>
    <message>
        <source>no global key</source>
        <translation>keine globale Taste</translation>
    </message>
    <message>
        <source>no global key — Preferences › Push-to-talk</source>
        <translation>keine globale Taste — Einstellungen › PTT</translation>
    </message>
    <message>
        <source>Relvane is still running</source>
        <translation>Relvane läuft weiter</translation>
    </message>
    <message>
        <source>The window is closed but Relvane keeps receiving, and the push-to-talk shortcut keeps working. Quit from the tray icon.</source>
        <translation>Das Fenster ist geschlossen, aber Relvane empfängt weiter und die PTT-Taste funktioniert weiterhin. Beenden über das Symbol im Systembereich.</translation>
    </message>
    <message>
        <source>Move this QSO to a free talkgroup</source>
        <translation>Dieses QSO auf eine freie TG verlegen</translation>
    </message>
    <message>
        <source>Open the menu</source>
        <translation>Menü öffnen</translation>
    </message>
    <message>
        <source>Switch to talkgroup number %1 of the list</source>
        <translation>Zur %1. Sprechgruppe der Liste wechseln</translation>
    </message>
    <message>
        <source>Previous talkgroup</source>
        <translation>Vorige Sprechgruppe</translation>
    </message>
    <message>
        <source>Next talkgroup</source>
        <translation>Nächste Sprechgruppe</translation>
    </message>
    <message>
        <source>%1 — Relvane</source>
        <translation>%1 — Relvane</translation>
    </message>
    <message>
        <source>Connected to %1</source>
        <translation>Verbunden mit %1</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>hold the button to talk · Space on/off · Esc off</source>
        <translation>Knopf halten zum Senden · Leertaste an/aus · Esc aus</translation>
    </message>
    <message>
        <source>Times in UTC</source>
        <translation>Zeiten in UTC</translation>
    </message>
    <message>
        <source>Check my audio</source>
        <translation>Meinen Ton prüfen</translation>
    </message>
    <message>
        <source>Play the last over again</source>
        <translation>Den letzten Durchgang noch einmal abspielen</translation>
    </message>
    <message>
        <source>Save over…</source>
        <translation>Durchgang speichern…</translation>
    </message>
    <message>
        <source>Save over</source>
        <translation>Durchgang speichern</translation>
    </message>
    <message>
        <source>No over is kept: overs heard in the last 15 minutes can be saved.</source>
        <translation>Kein Durchgang vorhanden: Durchgänge der letzten 15 Minuten können gespeichert werden.</translation>
    </message>
    <message>
        <source>Ogg Opus audio (*.opus)</source>
        <translation>Ogg-Opus-Audio (*.opus)</translation>
    </message>
    <message>
        <source>The over could not be saved: %1</source>
        <translation>Der Durchgang konnte nicht gespeichert werden: %1</translation>
    </message>
    <message>
        <source>No over of %1 is kept: overs heard in the last 15 minutes can be saved.</source>
        <translation>Kein Durchgang von %1 vorhanden: Durchgänge der letzten 15 Minuten können gespeichert werden.</translation>
    </message>
    <message>
        <source>Stations on the reflector…</source>
        <translation>Stationen am Reflektor…</translation>
    </message>
    <message>
        <source>Space on/off · Esc off</source>
        <translation>Leertaste an/aus · Esc aus</translation>
    </message>
</context>
<context>
    <name>Notice</name>
    <message>
        <source>No sound: no sound server (PulseAudio or PipeWire) is running. Waiting for one to start.</source>
        <translation>Kein Ton: Es läuft kein Soundserver (PulseAudio oder PipeWire). Warte, bis einer startet.</translation>
    </message>
    <message>
        <source>Microphone silent: the input device gave nothing but silence while transmitting. Check the microphone in Preferences › Audio and that it is not muted.</source>
        <translation>Mikrofon stumm: Das Eingabegerät lieferte beim Senden nur Stille. Prüfen Sie das Mikrofon unter Einstellungen › Audio und ob es stummgeschaltet ist.</translation>
    </message>
    <message>
        <source>Speaker lost: %1 — playing on the system default</source>
        <translation>Lautsprecher verloren: %1 — Wiedergabe über den Systemstandard</translation>
    </message>
    <message>
        <source>Speaker lost: %1 — waiting for it to return</source>
        <translation>Lautsprecher verloren: %1 — warte auf seine Rückkehr</translation>
    </message>
    <message>
        <source>Microphone lost: %1 — recording from the system default</source>
        <translation>Mikrofon verloren: %1 — Aufnahme über den Systemstandard</translation>
    </message>
    <message>
        <source>Microphone lost: %1 — waiting for it to return</source>
        <translation>Mikrofon verloren: %1 — warte auf seine Rückkehr</translation>
    </message>
    <message>
        <source>Your private key %1 can be read by other users: run chmod 600 on it</source>
        <translation>Ihr privater Schlüssel %1 ist für andere Benutzer lesbar: führen Sie chmod 600 darauf aus</translation>
    </message>
    <message>
        <source>QSY to TG %1 (from TG %2)</source>
        <translation>QSY nach TG %1 (von TG %2)</translation>
    </message>
    <message>
        <source>QSY to TG %1 (from TG %2) — talkgroup locked, not moving</source>
        <translation>QSY nach TG %1 (von TG %2) — TG festgehalten, kein Wechsel</translation>
    </message>
    <message>
        <source>QSY to TG %1 (from TG %2) — not followed yet</source>
        <translation>QSY nach TG %1 (von TG %2) — noch nicht gefolgt</translation>
    </message>
</context>
<context>
    <name>OnAirPanel</name>
    <message>
        <source>TX · TG %1</source>
        <translation>TX · TG %1</translation>
    </message>
    <message>
        <source>%1 · TG %2</source>
        <translation>%1 · TG %2</translation>
    </message>
    <message>
        <source>Channel busy: %1 is talking</source>
        <translation>Kanal belegt: %1 spricht</translation>
    </message>
    <message>
        <source>Not connected — press Connect</source>
        <translation>Nicht verbunden — „Verbinden“ drücken</translation>
    </message>
    <message>
        <source>Not connected yet</source>
        <translation>Noch nicht verbunden</translation>
    </message>
    <message>
        <source>No talkgroup selected</source>
        <translation>Keine Sprechgruppe gewählt</translation>
    </message>
    <message>
        <source>Transmitting is not available</source>
        <translation>Senden ist nicht möglich</translation>
    </message>
    <message>
        <source>on TG %1 — wait for the over to end</source>
        <translation>auf TG %1 — warte, bis der Durchgang endet</translation>
    </message>
    <message>
        <source>You disconnected; push-to-talk does not connect again.</source>
        <translation>Du hast getrennt; die PTT verbindet nicht von selbst neu.</translation>
    </message>
    <message>
        <source>Relvane is connecting; push-to-talk works once it is connected.</source>
        <translation>Relvane verbindet sich; die PTT geht, sobald die Verbindung steht.</translation>
    </message>
    <message>
        <source>Pick a talkgroup to talk on (Ctrl+1…9).</source>
        <translation>Wähle eine Sprechgruppe zum Senden (Strg+1…9).</translation>
    </message>
    <message>
        <source>Receive only, or no microphone (Preferences › Audio).</source>
        <translation>Nur Empfang oder kein Mikrofon (Einstellungen › Audio).</translation>
    </message>
    <message>
        <source> · time-out in %1</source>
        <translation> · Zeitlimit in %1</translation>
    </message>
    <message>
        <source>Transmitting on TG %1</source>
        <translation>Sende auf TG %1</translation>
    </message>
    <message>
        <source>not heard: a monitored talkgroup, switch to listen</source>
        <translation>nicht zu hören: mitgehörte Sprechgruppe, zum Zuhören wechseln</translation>
    </message>
    <message>
        <source>not heard: muted</source>
        <translation>nicht zu hören: stumm</translation>
    </message>
    <message>
        <source>you hear it</source>
        <translation>zu hören</translation>
    </message>
    <message>
        <source>TG %1 · %2 · %3</source>
        <translation>TG %1 · %2 · %3</translation>
    </message>
    <message>
        <source>%1 talking on TG %2, %3</source>
        <translation>%1 spricht auf TG %2, %3</translation>
    </message>
</context>
<context>
    <name>PortalBackend</name>
    <message>
        <source>Desktop portal</source>
        <translation>Desktop-Portal</translation>
    </message>
    <message>
        <source>The desktop refused the global-shortcut session.</source>
        <translation>Der Desktop hat die Sitzung für globale Tastenkürzel abgelehnt.</translation>
    </message>
    <message>
        <source>The desktop returned no shortcuts session.</source>
        <translation>Der Desktop hat keine Sitzung für Tastenkürzel geliefert.</translation>
    </message>
    <message>
        <source>Push to talk</source>
        <translation>Sendetaste (PTT)</translation>
    </message>
    <message>
        <source>The desktop refused the push-to-talk shortcut.</source>
        <translation>Der Desktop hat das PTT-Tastenkürzel abgelehnt.</translation>
    </message>
    <message>
        <source>Your desktop registered Relvane&apos;s push-to-talk shortcut but did not assign a key to it. Open your desktop&apos;s keyboard shortcut settings, find Relvane, and assign one there.</source>
        <translation>Dein Desktop hat das PTT-Kürzel von Relvane angemeldet, ihm aber keine Taste zugewiesen. Öffne die Tastenkürzel-Einstellungen deines Desktops, suche Relvane und weise dort eine Taste zu.</translation>
    </message>
    <message>
        <source>Your desktop reduced %1 to a single key (%2). Relvane will not bind that: it would transmit every time you press %2 in any application. Choose a different key combination.</source>
        <translation>Dein Desktop hat %1 auf eine einzelne Taste (%2) verkürzt. Relvane belegt sie nicht: Sie würde jedes Mal senden, wenn du %2 in irgendeinem Programm drückst. Wähle eine andere Tastenkombination.</translation>
    </message>
    <message>
        <source>The desktop portal stopped running. The key works again once it is back.</source>
        <translation>Das Desktop-Portal läuft nicht mehr. Die Taste funktioniert wieder, sobald es zurück ist.</translation>
    </message>
    <message>
        <source>The connection to the desktop portal dropped.</source>
        <translation>Die Verbindung zum Desktop-Portal ist abgebrochen.</translation>
    </message>
</context>
<context>
    <name>PreferencesDialog</name>
    <message>
        <source>Relvane Preferences</source>
        <translation>Relvane-Einstellungen</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Verbindung</translation>
    </message>
    <message>
        <source>Audio</source>
        <translation>Audio</translation>
    </message>
    <message>
        <source>Talkgroups</source>
        <translation>Sprechgruppen</translation>
    </message>
    <message>
        <source>Push-to-talk</source>
        <translation>PTT</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message>
        <source>Could not save the configuration</source>
        <translation>Die Konfiguration konnte nicht gespeichert werden</translation>
    </message>
</context>
<context>
    <name>PttPage</name>
    <message>
        <source>Hold to talk</source>
        <translation>Halten zum Senden</translation>
    </message>
    <message>
        <source>Toggle</source>
        <translation>Umschalten</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>Betriebsart</translation>
    </message>
    <message>
        <source>Global key (Hyprland)</source>
        <translation>Globale Taste (Hyprland)</translation>
    </message>
    <message>
        <source>Global key</source>
        <translation>Globale Taste</translation>
    </message>
    <message>
        <source>Portal</source>
        <translation>Portal</translation>
    </message>
    <message>
        <source>Bound to</source>
        <translation>Belegt mit</translation>
    </message>
    <message>
        <source>Your desktop owns this key: it is registered through the global-shortcuts portal and changed in your desktop&apos;s keyboard shortcut settings, where Relvane is listed by name. Relvane must be running for it to work.</source>
        <translation>Diese Taste verwaltet dein Desktop: Sie wird über das Portal für globale Tastenkürzel angemeldet und in den Tastenkürzel-Einstellungen deines Desktops geändert, wo Relvane mit Namen aufgeführt ist. Relvane muss dafür laufen.</translation>
    </message>
    <message>
        <source>Written the way Hyprland writes chords, for example SUPER + GRAVE or SUPER + CTRL + F12.</source>
        <translation>So geschrieben, wie Hyprland Tastenkombinationen schreibt, zum Beispiel SUPER + GRAVE oder SUPER + CTRL + F12.</translation>
    </message>
    <message>
        <source>Key</source>
        <translation>Taste</translation>
    </message>
    <message>
        <source>Adds</source>
        <translation>Wird eingetragen</translation>
    </message>
    <message>
        <source>Bind in Hyprland</source>
        <translation>In Hyprland belegen</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Take Relvane&apos;s block back out of bindings.lua</source>
        <translation>Den Block von Relvane wieder aus bindings.lua entfernen</translation>
    </message>
    <message>
        <source>Edit bindings.lua</source>
        <translation>bindings.lua bearbeiten</translation>
    </message>
    <message>
        <source>Hyprland owns the key: Relvane registers a global shortcut named %1 and a bind in bindings.lua points a key at it. Hyprland passes both the press and the release through, so holding the key transmits and letting go stops.

Relvane must be running for the key to do anything — closing the window keeps it running in the tray.</source>
        <translation>Diese Taste verwaltet Hyprland: Relvane meldet ein globales Tastenkürzel namens %1 an und ein bind in bindings.lua legt eine Taste darauf. Hyprland reicht Drücken und Loslassen durch, also sendet Relvane, solange die Taste gehalten wird, und hört beim Loslassen auf.

Relvane muss laufen, damit die Taste etwas bewirkt — nach dem Schließen des Fensters läuft es im Systembereich weiter.</translation>
    </message>
    <message>
        <source>To use CapsLock, make it a Super key in ~/.config/hypr/input.lua:
    kb_options = &quot;caps:super&quot;
and CapsLock + ` is then SUPER + GRAVE.</source>
        <translation>Um die Feststelltaste zu nutzen, mache sie in ~/.config/hypr/input.lua zur Super-Taste:
    kb_options = &quot;caps:super&quot;
Dann ist Feststelltaste + ` gleich SUPER + GRAVE.</translation>
    </message>
    <message>
        <source>Control FIFO</source>
        <translation>Steuer-FIFO</translation>
    </message>
    <message>
        <source>The control FIFO needs no portal at all and always sees both edges, which makes it the right choice for a foot switch or a script. As a Hyprland bind:</source>
        <translation>Der Steuer-FIFO braucht überhaupt kein Portal und sieht immer Drücken und Loslassen — die richtige Wahl für einen Fußschalter oder ein Skript. Als Hyprland-bind:</translation>
    </message>
    <message>
        <source>not bound</source>
        <translation>nicht belegt</translation>
    </message>
    <message>
        <source>No session bus.</source>
        <translation>Kein Sitzungsbus.</translation>
    </message>
    <message>
        <source>No global-shortcuts portal is running.</source>
        <translation>Es läuft kein Portal für globale Tastenkürzel.</translation>
    </message>
    <message>
        <source>Omarchy provides it through xdg-desktop-portal-hyprland. Check that the package is installed and the portal is running, or use the control FIFO binding below.</source>
        <translation>Omarchy stellt es über xdg-desktop-portal-hyprland bereit. Prüfe, ob das Paket installiert ist und das Portal läuft, oder nutze unten die Belegung über den Steuer-FIFO.</translation>
    </message>
    <message>
        <source>Bind a key in your compositor to the control FIFO instead — see below.</source>
        <translation>Belege stattdessen im Compositor eine Taste mit dem Steuer-FIFO — siehe unten.</translation>
    </message>
    <message>
        <source>Relvane&apos;s desktop entry is missing, or the program its Exec= line names cannot be found, so the portal cannot identify it.</source>
        <translation>Der Desktop-Eintrag von Relvane fehlt oder das Programm aus seiner Exec=-Zeile ist nicht zu finden, daher kann das Portal Relvane nicht zuordnen.</translation>
    </message>
    <message>
        <source>Install the package. From a build tree, install data/%1.desktop into ~/.local/share/applications/ with Exec= set to the full path of the binary.</source>
        <translation>Installiere das Paket. Aus einem Build-Verzeichnis: data/%1.desktop nach ~/.local/share/applications/ kopieren und Exec= auf den vollen Pfad des Programms setzen.</translation>
    </message>
    <message>
        <source>Registered with Hyprland as %1.</source>
        <translation>Bei Hyprland als %1 angemeldet.</translation>
    </message>
    <message>
        <source>Ready.</source>
        <translation>Bereit.</translation>
    </message>
    <message>
        <source>The control FIFO is disabled (General › Control FIFO).</source>
        <translation>Der Steuer-FIFO ist abgeschaltet (Allgemein › Steuer-FIFO).</translation>
    </message>
    <message>
        <source>Not a safe push-to-talk key</source>
        <translation>Keine sichere PTT-Taste</translation>
    </message>
    <message>
        <source>Bind %1 to push-to-talk in
%2?

The file is backed up first, and put back if Hyprland reports an error.</source>
        <translation>%1 in
%2
mit der PTT belegen?

Die Datei wird vorher gesichert und wiederhergestellt, falls Hyprland einen Fehler meldet.</translation>
    </message>
    <message>
        <source>Bind %1 to push-to-talk in
%2?

%1 is currently bound to “%3”. That binding will be unbound first, and the file will say so.

The file is backed up first, and put back if Hyprland reports an error.</source>
        <translation>%1 in
%2
mit der PTT belegen?

%1 ist derzeit mit „%3“ belegt. Diese Belegung wird zuerst aufgehoben, und die Datei vermerkt das.

Die Datei wird vorher gesichert und wiederhergestellt, falls Hyprland einen Fehler meldet.</translation>
    </message>
    <message>
        <source>Could not bind the key</source>
        <translation>Die Taste konnte nicht belegt werden</translation>
    </message>
    <message>
        <source>Remove Relvane&apos;s push-to-talk block from
%1?

A key bound to push-to-talk anywhere else in your Hyprland config is left alone.</source>
        <translation>Den PTT-Block von Relvane aus
%1
entfernen?

Andere PTT-Belegungen in deiner Hyprland-Konfiguration bleiben unberührt.</translation>
    </message>
    <message>
        <source>Remove the binding</source>
        <translation>Belegung entfernen</translation>
    </message>
    <message>
        <source>Could not remove the binding</source>
        <translation>Die Belegung konnte nicht entfernt werden</translation>
    </message>
    <message>
        <source>Other commands: tg &lt;n&gt;|next|prev, lock on|off|toggle, qsy [&lt;n&gt;], mute &lt;n&gt;, volume 0-100, status, quit</source>
        <translation>Weitere Befehle: tg &lt;n&gt;|next|prev, lock on|off|toggle, qsy [&lt;n&gt;], mute &lt;n&gt;, volume 0-100, status, quit</translation>
    </message>
</context>
<context>
    <name>QsyOfferBar</name>
    <message>
        <source>Go to TG %1</source>
        <translation>Gehe zu TG %1</translation>
    </message>
    <message>
        <source>Follow the QSO to TG %1</source>
        <translation>Dem QSO auf TG %1 folgen</translation>
    </message>
    <message>
        <source>Stay on TG %1</source>
        <translation>Auf TG %1 bleiben</translation>
    </message>
    <message>
        <source>Stay</source>
        <translation>Bleiben</translation>
    </message>
</context>
<context>
    <name>RestartBanner</name>
    <message>
        <source>Configuration changed. Restart to apply it.</source>
        <translation>Die Konfiguration hat sich geändert. Zum Übernehmen neu starten.</translation>
    </message>
    <message>
        <source>Restart now</source>
        <translation>Jetzt neu starten</translation>
    </message>
    <message>
        <source>Quit and start again, applying the new configuration</source>
        <translation>Beenden und mit der neuen Konfiguration wieder starten</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Später</translation>
    </message>
</context>
<context>
    <name>RunLock</name>
    <message>
        <source>%1 (process %2)</source>
        <translation>%1 (Prozess %2)</translation>
    </message>
    <message>
        <source>the background service (relvane --headless)</source>
        <translation>der Hintergrunddienst (relvane --headless)</translation>
    </message>
    <message>
        <source>the terminal client (relvane)</source>
        <translation>der Terminal-Client (relvane)</translation>
    </message>
    <message>
        <source>Relvane for Raspberry Pi OS</source>
        <translation>Relvane für Raspberry Pi OS</translation>
    </message>
    <message>
        <source>Relvane-Qt</source>
        <translation>Relvane-Qt</translation>
    </message>
    <message>
        <source>another Relvane window</source>
        <translation>ein anderes Relvane-Fenster</translation>
    </message>
    <message>
        <source>another Relvane client</source>
        <translation>ein anderer Relvane-Client</translation>
    </message>
</context>
<context>
    <name>Sidebar</name>
    <message>
        <source>Talkgroups</source>
        <translation>Sprechgruppen</translation>
    </message>
    <message>
        <source>Click to switch. Right-click to mute.</source>
        <translation>Klicken zum Wechseln, Rechtsklick zum Stummschalten.</translation>
    </message>
    <message>
        <source>Audio</source>
        <translation>Audio</translation>
    </message>
    <message>
        <source>Microphone level, while transmitting</source>
        <translation>Mikrofonpegel beim Senden</translation>
    </message>
    <message>
        <source>Microphone level</source>
        <translation>Mikrofonpegel</translation>
    </message>
    <message>
        <source>Speaker level</source>
        <translation>Lautsprecherpegel</translation>
    </message>
    <message>
        <source>Output volume</source>
        <translation>Lautstärke</translation>
    </message>
    <message>
        <source>  Locked</source>
        <translation>  Gehalten</translation>
    </message>
    <message>
        <source>  Lock</source>
        <translation>  Halten</translation>
    </message>
    <message>
        <source>Locked to this talkgroup</source>
        <translation>Auf dieser TG festgehalten</translation>
    </message>
    <message>
        <source>Lock talkgroup</source>
        <translation>TG festhalten</translation>
    </message>
    <message>
        <source>Locked to this talkgroup. Nothing will move you automatically — click to unlock.</source>
        <translation>Auf dieser TG festgehalten. Nichts schaltet dich automatisch weg — klicken zum Lösen.</translation>
    </message>
    <message>
        <source>Click to lock. While locked, a talker on a higher-priority talkgroup will not pull you away.</source>
        <translation>Klicken zum Festhalten. Solange festgehalten, zieht dich niemand auf einer TG mit höherer Priorität weg.</translation>
    </message>
    <message>
        <source>Output muted — click to unmute</source>
        <translation>Ton aus — klicken zum Einschalten</translation>
    </message>
    <message>
        <source>Mute output</source>
        <translation>Ton aus</translation>
    </message>
    <message>
        <source>Output muted</source>
        <translation>Ton ist aus</translation>
    </message>
    <message>
        <source>Switch to TG %1. Right-click to mute.</source>
        <translation>Zu TG %1 wechseln. Rechtsklick zum Stummschalten.</translation>
    </message>
    <message>
        <source>TG %1</source>
        <translation>TG %1</translation>
    </message>
    <message>
        <source>Monitor</source>
        <translation>Mithören</translation>
    </message>
    <message>
        <source>Moved from TG %1</source>
        <translation>Gewechselt von TG %1</translation>
    </message>
    <message>
        <source>TG %1: the reflector moved the QSO here. Right-click to mute.</source>
        <translation>TG %1: Der Reflektor hat das QSO hierher verlegt. Rechtsklick zum Stummschalten.</translation>
    </message>
    <message>
        <source>Ctrl+%1 switches here; Ctrl+Page Up and Page Down step through the list; the Menu key mutes.</source>
        <translation>Strg+%1 wechselt hierher; Strg+Bild auf und Strg+Bild ab gehen durch die Liste; die Menütaste schaltet stumm.</translation>
    </message>
</context>
<context>
    <name>StationListDialog</name>
    <message>
        <source>Stations on the reflector</source>
        <translation>Stationen am Reflektor</translation>
    </message>
    <message>
        <source>Filter call signs</source>
        <translation>Rufzeichen filtern</translation>
    </message>
    <message>
        <source>Stations</source>
        <translation>Stationen</translation>
    </message>
    <message>
        <source>Not logged in to a reflector</source>
        <translation>An keinem Reflektor angemeldet</translation>
    </message>
    <message>
        <source>1 station</source>
        <translation>1 Station</translation>
    </message>
    <message numerus="yes">
        <source>%n stations</source>
        <translation>
            <numerusform>%n Station</numerusform>
            <numerusform>%n Stationen</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 of 1 station</source>
        <translation>%1 von 1 Station</translation>
    </message>
    <message numerus="yes">
        <source>%1 of %n stations</source>
        <translation>
            <numerusform>%1 von %n Station</numerusform>
            <numerusform>%1 von %n Stationen</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TalkgroupButton</name>
    <message>
        <source>TG %1</source>
        <translation>TG %1</translation>
    </message>
    <message>
        <source>priority %1</source>
        <translation>Priorität %1</translation>
    </message>
    <message>
        <source>muted</source>
        <translation>stumm</translation>
    </message>
    <message>
        <source>%1 talking</source>
        <translation>%1 spricht</translation>
    </message>
    <message>
        <source>, </source>
        <comment>separator between the facts of a button&apos;s name</comment>
        <translation>, </translation>
    </message>
    <message>
        <source>Not heard yet.</source>
        <translation>Noch nicht gehört.</translation>
    </message>
    <message>
        <source>Last heard %1.</source>
        <translation>Zuletzt gehört %1.</translation>
    </message>
    <message>
        <source>Unmute TG %1</source>
        <translation>TG %1 wieder hören</translation>
    </message>
    <message>
        <source>Mute TG %1</source>
        <translation>TG %1 stummschalten</translation>
    </message>
    <message>
        <source>moved here by a QSY</source>
        <translation>per QSY hierher verlegt</translation>
    </message>
    <message>
        <source>Move this QSO to a free talkgroup</source>
        <translation>Dieses QSO auf eine freie TG verlegen</translation>
    </message>
    <message>
        <source>QSY</source>
        <translation>QSY</translation>
    </message>
    <message>
        <source>muted · %1</source>
        <translation>stumm · %1</translation>
    </message>
</context>
<context>
    <name>TalkgroupsPage</name>
    <message>
        <source>Switchable</source>
        <translation>Umschaltbar</translation>
    </message>
    <message>
        <source>The talkgroups the sidebar cycles through, in this order.</source>
        <translation>Die Sprechgruppen, durch die die Seitenleiste schaltet, in dieser Reihenfolge.</translation>
    </message>
    <message>
        <source>Monitored</source>
        <translation>Mitgehört</translation>
    </message>
    <message>
        <source>monitor only</source>
        <translation>nur mithören</translation>
    </message>
    <message>
        <source>Talkgroup at start</source>
        <translation>TG beim Start</translation>
    </message>
    <message>
        <source>Start locked</source>
        <translation>Beim Start festhalten</translation>
    </message>
    <message>
        <source>Linger</source>
        <translation>Haltezeit</translation>
    </message>
    <message>
        <source>How long a talkgroup stays protected after an over, so a higher-priority talkgroup cannot pull you out of the gap between two overs of the QSO you are actually having.</source>
        <translation>Wie lange eine TG nach einem Durchgang geschützt bleibt, damit dich eine TG mit höherer Priorität nicht in der Pause zwischen zwei Durchgängen aus deinem laufenden QSO zieht.</translation>
    </message>
    <message>
        <source>never</source>
        <translation>nie</translation>
    </message>
    <message>
        <source>Drop to monitor after</source>
        <translation>Zurück zum Mithören nach</translation>
    </message>
    <message>
        <source>Silence everywhere for this long releases your talkgroup and returns you to monitoring.</source>
        <translation>Ist es so lange überall still, wird deine TG freigegeben und du hörst wieder nur mit.</translation>
    </message>
    <message>
        <source>By number</source>
        <translation>Nach Nummer</translation>
    </message>
    <message>
        <source>By last heard</source>
        <translation>Nach zuletzt gehört</translation>
    </message>
    <message>
        <source>Sidebar order</source>
        <translation>Reihenfolge in der Seitenleiste</translation>
    </message>
    <message>
        <source>Follow at once</source>
        <translation>Sofort folgen</translation>
    </message>
    <message>
        <source>Ask first</source>
        <translation>Erst nachfragen</translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation>Nicht beachten</translation>
    </message>
    <message>
        <source>QSY requests</source>
        <translation>QSY-Aufforderungen</translation>
    </message>
    <message>
        <source>When the reflector moves a QSO to another talkgroup, it asks everyone on it to follow. With the lock on you are only asked. Kept for you on this computer, not in the configuration file.</source>
        <translation>Verlegt der Reflektor ein QSO auf eine andere TG, bittet er alle Stationen dort, mitzukommen. Ist die TG festgehalten, wirst du nur gefragt. Gilt für dich auf diesem Rechner und steht nicht in der Konfigurationsdatei.</translation>
    </message>
    <message>
        <source>Not a valid list.</source>
        <translation>Keine gültige Liste.</translation>
    </message>
    <message>
        <source>TG %1 (priority %2)</source>
        <translation>TG %1 (Priorität %2)</translation>
    </message>
    <message>
        <source>TG %1</source>
        <translation>TG %1</translation>
    </message>
    <message>
        <source>Everything you want to hear besides the switchable talkgroups, which are heard too.</source>
        <translation>Alles, was du außer den umschaltbaren Sprechgruppen hören möchtest; diese hörst du ohnehin.</translation>
    </message>
    <message>
        <source>In either list a trailing &apos;+&apos; raises priority: 8 is normal, 8+ is higher, 8++ is highest. A talker on a higher-priority talkgroup moves you to it automatically. A talkgroup in both lists takes its priority from Monitored.</source>
        <translation>In beiden Listen hebt ein angehängtes „+“ die Priorität: 8 ist normal, 8+ höher, 8++ am höchsten. Spricht jemand in einer Sprechgruppe höherer Priorität, wechselst du automatisch dorthin. Steht eine Sprechgruppe in beiden Listen, gilt ihre Priorität aus „Mitgehört“.</translation>
    </message>
    <message>
        <source>TG %1 has priority %2 from Monitored, not %3</source>
        <translation>TG %1 hat Priorität %2 aus „Mitgehört“, nicht %3</translation>
    </message>
    <message>
        <source> min of quiet</source>
        <translation> min Ruhe</translation>
    </message>
    <message>
        <source>off</source>
        <translation>aus</translation>
    </message>
    <message>
        <source>Notify after</source>
        <translation>Melden nach</translation>
    </message>
    <message>
        <source>While the window is hidden or minimised, a desktop notification tells you when somebody starts talking on a talkgroup that was quiet this long, with a button to hear that over again. At most one a minute for each talkgroup, and none for your own transmissions. Kept for you on this computer, not in the configuration file.</source>
        <translation>Ist das Fenster verborgen oder minimiert, meldet eine Desktop-Benachrichtigung, wenn jemand auf einer TG zu sprechen beginnt, die so lange ruhig war, mit einer Schaltfläche, um diesen Durchgang noch einmal zu hören. Höchstens eine pro Minute und TG, keine für deine eigenen Sendungen. Gilt für dich auf diesem Rechner und steht nicht in der Konfigurationsdatei.</translation>
    </message>
</context>
<context>
    <name>TimeFmt</name>
    <message>
        <source>now</source>
        <translation>jetzt</translation>
    </message>
    <message>
        <source>%1s</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>%1m</source>
        <translation>%1 min</translation>
    </message>
    <message>
        <source>%1h</source>
        <translation>%1 h</translation>
    </message>
    <message>
        <source>%1d</source>
        <translation>%1 d</translation>
    </message>
    <message>
        <source>just now</source>
        <translation>gerade eben</translation>
    </message>
    <message>
        <source>1 second ago</source>
        <translation>vor 1 Sekunde</translation>
    </message>
    <message numerus="yes">
        <source>%n seconds ago</source>
        <translation>
            <numerusform>vor %n Sekunde</numerusform>
            <numerusform>vor %n Sekunden</numerusform>
        </translation>
    </message>
    <message>
        <source>1 minute ago</source>
        <translation>vor 1 Minute</translation>
    </message>
    <message numerus="yes">
        <source>%n minutes ago</source>
        <translation>
            <numerusform>vor %n Minute</numerusform>
            <numerusform>vor %n Minuten</numerusform>
        </translation>
    </message>
    <message>
        <source>1 hour ago</source>
        <translation>vor 1 Stunde</translation>
    </message>
    <message numerus="yes">
        <source>%n hours ago</source>
        <translation>
            <numerusform>vor %n Stunde</numerusform>
            <numerusform>vor %n Stunden</numerusform>
        </translation>
    </message>
    <message>
        <source>1 day ago</source>
        <translation>vor 1 Tag</translation>
    </message>
    <message numerus="yes">
        <source>%n days ago</source>
        <translation>
            <numerusform>vor %n Tag</numerusform>
            <numerusform>vor %n Tagen</numerusform>
        </translation>
    </message>
    <message>
        <source>%1s ago</source>
        <translation>vor %1 s</translation>
    </message>
    <message>
        <source>%1m ago</source>
        <translation>vor %1 min</translation>
    </message>
    <message>
        <source>%1h ago</source>
        <translation>vor %1 h</translation>
    </message>
    <message>
        <source>%1d ago</source>
        <translation>vor %1 d</translation>
    </message>
</context>
<context>
    <name>TrayIcon</name>
    <message>
        <source>Show Relvane</source>
        <translation>Relvane zeigen</translation>
    </message>
    <message>
        <source>Transmit</source>
        <translation>Senden</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Trennen</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Relvane</source>
        <translation>Relvane</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>%1  ·  TG %2</source>
        <translation>%1  ·  TG %2</translation>
    </message>
    <message>
        <source>%1  ·  monitoring</source>
        <translation>%1  ·  nur mithören</translation>
    </message>
    <message>
        <source>Relvane — %1
%2</source>
        <translation>Relvane — %1
%2</translation>
    </message>
</context>
<context>
    <name>WakeNotifier</name>
    <message>
        <source>%1 on TG %2</source>
        <translation>%1 auf TG %2</translation>
    </message>
    <message>
        <source>The first over on TG %1 since Relvane started.</source>
        <translation>Der erste Durchgang auf TG %1, seit Relvane läuft.</translation>
    </message>
    <message>
        <source>TG %1 woke up after %2 s of quiet.</source>
        <translation>TG %1 ist nach %2 s Ruhe wieder aktiv.</translation>
    </message>
    <message>
        <source>TG %1 woke up after %2 min of quiet.</source>
        <translation>TG %1 ist nach %2 min Ruhe wieder aktiv.</translation>
    </message>
    <message>
        <source>Listen again</source>
        <translation>Noch einmal hören</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Still waiting (asked at %1); asking again in %2 s (Ctrl-C to stop).</source>
        <translation>Warte noch (gefragt um %1); frage in %2 s erneut (Strg-C bricht ab).</translation>
    </message>
    <message>
        <source>relvane: no configuration at %1 — make it with at least the keys callsign, email and reflector (see &quot;Getting on the air&quot; in the README), then run relvane --enroll again</source>
        <translation>relvane: keine Konfiguration unter %1 — lege sie mindestens mit den Schlüsseln callsign, email und reflector an (siehe „Getting on the air“ im README) und rufe dann relvane --enroll erneut auf</translation>
    </message>
    <message>
        <source>relvane: %1 in %2</source>
        <translation>relvane: %1 in %2</translation>
    </message>
    <message>
        <source>Asking %1 for a certificate for %2 …</source>
        <translation>Frage %1 nach einem Zertifikat für %2 …</translation>
    </message>
    <message>
        <source>Certificate stored in %1, valid until %2. Relvane logs in to %3 with it from now on.</source>
        <translation>Zertifikat in %1 gespeichert, gültig bis %2. Relvane meldet sich ab jetzt damit bei %3 an.</translation>
    </message>
    <message>
        <source>A valid certificate for %1 is in place already (%2, valid until %3). Nothing to do.</source>
        <translation>Für %1 liegt bereits ein gültiges Zertifikat vor (%2, gültig bis %3). Nichts zu tun.</translation>
    </message>
    <message>
        <source>The request for %1 is filed with %2 and waits for the sysop.</source>
        <translation>Die Anfrage für %1 liegt bei %2 und wartet auf den Sysop.</translation>
    </message>
    <message>
        <source>Ask the sysop of %1 to sign the request for %2.</source>
        <translation>Bitte den Sysop von %1, die Anfrage für %2 zu signieren.</translation>
    </message>
    <message>
        <source>Ask the sysop of %1 to sign the request for %2; then run relvane --enroll again</source>
        <translation>Bitte den Sysop von %1, die Anfrage für %2 zu signieren; rufe danach relvane --enroll erneut auf</translation>
    </message>
    <message>
        <source>relvane: no certificate: %1</source>
        <translation>relvane: kein Zertifikat: %1</translation>
    </message>
    <message>
        <source>Stopped. The request stays with the sysop; run relvane --enroll later.</source>
        <translation>Abgebrochen. Die Anfrage bleibt beim Sysop; rufe später relvane --enroll auf.</translation>
    </message>
    <message>
        <source>Stopped.</source>
        <translation>Abgebrochen.</translation>
    </message>
    <message>
        <source>Configuration file to use.</source>
        <translation>Zu verwendende Konfigurationsdatei.</translation>
    </message>
    <message>
        <source>file</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>Request the station&apos;s certificate from the reflector and store it; runs in a terminal, no window.</source>
        <translation>Das Zertifikat der Station beim Reflektor anfordern und speichern; läuft im Terminal, ohne Fenster.</translation>
    </message>
    <message>
        <source>With --enroll: ask again every 60 s until the certificate arrives (Ctrl-C stops).</source>
        <translation>Mit --enroll: alle 60 s erneut fragen, bis das Zertifikat da ist (Strg-C bricht ab).</translation>
    </message>
    <message>
        <source>SvxLink reflector client for Omarchy</source>
        <translation>SvxLink-Reflektor-Client für Omarchy</translation>
    </message>
    <message>
        <source>A relvane:// URL to act on.</source>
        <translation>Eine relvane://-URL, die verarbeitet werden soll.</translation>
    </message>
    <message>
        <source>Relvane cannot start</source>
        <translation>Relvane kann nicht starten</translation>
    </message>
    <message>
        <source>The state directory is not safe to use: %1.

It must be a directory of your own that no other user can write to.</source>
        <translation>Das Statusverzeichnis ist nicht sicher: %1.

Es muss ein eigenes Verzeichnis sein, in das kein anderer Benutzer schreiben kann.</translation>
    </message>
    <message>
        <source>Relvane is already running</source>
        <translation>Relvane läuft bereits</translation>
    </message>
    <message>
        <source>The reflector connection is already held by %1.

Only one client may use your certificate and node id at a time. Quit that one first.</source>
        <translation>Die Verbindung zum Reflektor hält bereits %1.

Nur ein Client darf dein Zertifikat und deine Node-ID gleichzeitig nutzen. Beende zuerst den anderen.</translation>
    </message>
    <message>
        <source>The run lock at %1 could not be created.

Check that the directory exists and is writable.</source>
        <translation>Die Sperrdatei %1 konnte nicht angelegt werden.

Prüfe, ob das Verzeichnis existiert und beschreibbar ist.</translation>
    </message>
</context>
</TS>
