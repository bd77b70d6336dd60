<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="de">
<context>
    <name>AboutDlg</name>
    <message>
        <source>Info über Zalto</source>
        <translation>Info über Zalto II</translation>
    </message>
    <message>
        <source>Trevalon AG · Beispielweg 12 · CH-8000 Zürich · www.trevalon.example</source>
        <translation>Trevalon AG · Beispielweg 12 · CH-8000 Zürich · www.trevalon.example</translation>
    </message>
    <message>
        <source>https://support.trevalon.example/zalto-ii</source>
        <translation>https://support.trevalon.example/zalto-ii</translation>
    </message>
    <message>
        <source>Support-Webseite</source>
        <translation>Support-Webseite</translation>
    </message>
    <message>
        <source>https://www.trevalon.example/kontakt</source>
        <translation>https://www.trevalon.example/kontakt</translation>
    </message>
    <message>
        <source>Kontaktformular</source>
        <translation>Kontaktformular</translation>
    </message>
    <message>
        <source>kostenlos</source>
        <translation>kostenlos</translation>
    </message>
    <message>
        <source>Hotline 0900 000 000</source>
        <translation>Hotline 0900 000 000</translation>
    </message>
    <message>
        <source>* CHF 2.50 pro Minute aus dem Schweizer Festnetz.
Die Tarife aus den Mobilnetzen können abweichen.</source>
        <translation>* CHF 2.50 pro Minute aus dem Schweizer Festnetz.
Die Tarife aus den Mobilnetzen können abweichen.</translation>
    </message>
    <message>
        <source>Zalto Version: %1 | Cfg-File Version: %2 | Seriennummer: %3</source>
        <translation>Zalto Version: %1 | Cfg-File Version: %2 | Seriennummer: %3</translation>
    </message>
    <message>
        <source>Zalto II verwendet %1 unter %2 sowie %3 und %4 unter %5.</source>
        <translation>Zalto II verwendet %1 unter %2 sowie %3 und %4 unter %5.</translation>
    </message>
    <message>
        <source>Fernwartung</source>
        <translation>Fernwartung</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>Suche nach Updates...</source>
        <translation>Suche nach Updates...</translation>
    </message>
    <message>
        <source>Bei der Suche nach Updates ist folgender Fehler aufgetreten:
%1</source>
        <translation>Bei der Suche nach Updates ist folgender Fehler aufgetreten:
%1</translation>
    </message>
    <message>
        <source>TVL.Zalto II Update</source>
        <translation>Zalto II Update</translation>
    </message>
</context>
<context>
    <name>AppPath</name>
    <message>
        <source>Config</source>
        <translation>Config</translation>
    </message>
    <message>
        <source>ZeltoConfig.cci</source>
        <translation>ZeltoConfig.cci</translation>
    </message>
    <message>
        <source>ZudezSWHelp</source>
        <translation>ZudezSWHelp</translation>
    </message>
    <message>
        <source>ZeltoHelpDefault.pdf</source>
        <translation>ZeltoHelpDefault.pdf</translation>
    </message>
    <message>
        <source>Sounds</source>
        <translation>Sounds</translation>
    </message>
    <message>
        <source>ocr_read.wav</source>
        <translation>ocr_read.wav</translation>
    </message>
    <message>
        <source>ocr_error.wav</source>
        <translation>ocr_error.wav</translation>
    </message>
    <message>
        <source>Zalto_Benutzerhandbuch_DE_FR_IT_EN.pdf</source>
        <translation>https://support.trevalon.example/de/zalto-ii/handbuch</translation>
    </message>
    <message>
        <source>ZaltoESR_de.mpg</source>
        <translation>https://support.trevalon.example/de/zalto-ii/video</translation>
    </message>
    <message>
        <source>Zalto Konfigurationsdatei</source>
        <translation>Zalto II Konfigurationsdatei</translation>
    </message>
    <message>
        <source>Die Konfigurationsdatei &apos;%1&apos; konnte nicht geöffnet werden! Die Anwendung ist offenbar nicht korrekt installiert.</source>
        <translation>Die Konfigurationsdatei &apos;%1&apos; konnte nicht geöffnet werden! Die Anwendung ist offenbar nicht korrekt installiert</translation>
    </message>
    <message>
        <source>Zalto Hilfe</source>
        <translation>Zalto II Hilfe</translation>
    </message>
    <message>
        <source>Die Hilfedatei &apos;%1&apos; konnte nicht geöffnet werden! Die Anwendung ist offenbar nicht korrekt installiert.</source>
        <translation>Die Hilfedatei &apos;%1&apos; konnte nicht geöffnet werden! Die Anwendung ist offenbar nicht korrekt installiert</translation>
    </message>
    <message>
        <source>Zalto Video</source>
        <translation>Zalto II Video</translation>
    </message>
    <message>
        <source>Die Video-Datei &apos;%1&apos; konnte nicht geöffnet werden! Die Anwendung ist offenbar nicht korrekt installiert.</source>
        <translation>Die Video-Datei &apos;%1&apos; konnte nicht geöffnet werden! Die Anwendung ist offenbar nicht korrekt installiert</translation>
    </message>
    <message>
        <source>Zalto Fernwartung</source>
        <translation>Zalto Fernwartung</translation>
    </message>
    <message>
        <source>TeamViewer QuickSupport konnte nicht gefunden werden!</source>
        <translation>TeamViewer QuickSupport konnte nicht gefunden werden!</translation>
    </message>
</context>
<context>
    <name>CodelineErrorDlg</name>
    <message>
        <source>Zalto - Fehlerhafte Codierzeile</source>
        <translation>Zalto II - Fehlerhafte Codierzeile</translation>
    </message>
    <message>
        <source>Codierzeile ist falsch oder unvollständig</source>
        <translation>Codierzeile ist falsch oder unvollständig</translation>
    </message>
    <message>
        <source>Handbuch anzeigen</source>
        <translation>Handbuch anzeigen</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>CTRL+W</source>
        <translation>CTRL+W</translation>
    </message>
    <message>
        <source>%2 · © %1 Trevalon AG, alle Rechte vorbehalten</source>
        <translation>%2 · © %1 Trevalon AG, alle Rechte vorbehalten</translation>
    </message>
</context>
<context>
    <name>QDialogButtonBox</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>N&amp;ein</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Ja</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Initialisiere Zalto</source>
        <translation>Initialisiere Zalto</translation>
    </message>
    <message>
        <source>Der Zalto wird bereits von Anwendung &apos;%1&apos; benützt!</source>
        <translation>Der Zalto wird bereits von Anwendung &apos;%1&apos; benützt!</translation>
    </message>
    <message>
        <source>Beim initialisieren von Zalto ist der interne Fehler &apos;%1&apos; aufgetreten!</source>
        <translation>Beim initialisieren von Zalto ist der interne Fehler &apos;%1&apos; aufgetreten!</translation>
    </message>
    <message>
        <source>Beim initialisieren von Zalto OCR ist der interne Fehler &apos;%1&apos; aufgetreten!</source>
        <translation>Beim initialisieren von Zalto OCR ist der interne Fehler &apos;%1&apos; aufgetreten!</translation>
    </message>
    <message>
        <source>Verbinde mit Zalto</source>
        <translation>Verbinde mit Zalto</translation>
    </message>
    <message>
        <source>Ein anderer Zalto ist bereits mit dem Computer verbunden!</source>
        <translation>Ein anderer Zalto ist bereits mit dem Computer verbunden!</translation>
    </message>
    <message>
        <source>Ein interner Fehler ist aufgetreten beim Versuch, die Anwendung mit dem Zalto zu verbinden.</source>
        <translation>Ein interner Fehler ist aufgetreten beim Versuch, die Anwendung mit dem Zalto zu verbinden.</translation>
    </message>
    <message>
        <source>Empfangenes Bild vom Scanner</source>
        <translation>Empfangenes Bild vom Scanner</translation>
    </message>
    <message>
        <source>System out of memory</source>
        <translation>Nicht genügend Arbeitsspeicher</translation>
    </message>
    <message>
        <source>The scanned line is to long to process</source>
        <translation>Die gescannte Zeile ist zu lang für die Verarbeitung</translation>
    </message>
    <message>
        <source>Scan image library internal error</source>
        <translation>Interner Fehler der Scan-Bildbibliothek</translation>
    </message>
    <message>
        <source>Bad image settings</source>
        <translation>Ungültige Bildeinstellungen</translation>
    </message>
    <message>
        <source>Ein interner Fehler ist aufgetreten beim Empfangen des Bildes!</source>
        <translation>Ein interner Fehler ist aufgetreten beim Empfangen des Bildes!</translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <source>Ziffern</source>
        <translation>Nummern</translation>
    </message>
    <message>
        <source>Barcode</source>
        <translation>Barcode</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>IBAN</source>
        <translation>IBAN</translation>
    </message>
    <message>
        <source>Banking</source>
        <translation>Banking</translation>
    </message>
</context>
<context>
    <name>SettingsDlg</name>
    <message>
        <source>Zalto Konfigurationsdatei</source>
        <translation>Zalto II Konfigurationsdatei</translation>
    </message>
    <message>
        <source>Die Konfigurationsdatei enthält keine Kreditoren-Software zur Auswahl! Bitte installieren Sie eine aktuelle Konfigurationsdatei</source>
        <translation>Die Konfigurationsdatei enthält keine Kreditoren-Software zur Auswahl! Bitte installieren Sie eine aktuelle Konfigurationsdatei</translation>
    </message>
    <message>
        <source>Zalto Einstellungen</source>
        <translation>Zalto II Einstellungen</translation>
    </message>
    <message>
        <source>Sprache</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <source>Banking</source>
        <translation>Banking</translation>
    </message>
    <message>
        <source>Text &amp;&amp; Nummern</source>
        <translation>Text &amp;&amp; Nummern</translation>
    </message>
    <message>
        <source>Funktionstaste</source>
        <translation>Funktionstaste</translation>
    </message>
    <message>
        <source>Signal</source>
        <translation>Signal</translation>
    </message>
    <message>
        <source>Wählen Sie die Sprache für Menüs,
Dialogfelder und Nachrichten</source>
        <translation>Wählen Sie die Sprache für Menüs, Dialogfelder und Nachrichten</translation>
    </message>
    <message>
        <source>Wählen Sie Ihre Zahlungserfassungs-Software bzw. eBanking-Webseite Ihres 
Finanzinstitutes aus:</source>
        <translation>Wählen Sie Ihre bevorzugte E-Banking-Applikation und/oder Finanzsoftware aus</translation>
    </message>
    <message>
        <source>Wählen Sie die Sprache des Textes,
den Sie mit dem Zalto lesen wollen.</source>
        <translation>Wählen Sie die Sprache des Textes, den Sie mit dem Zalto II erfassen wollen</translation>
    </message>
    <message>
        <source>&amp;Nichts</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>&amp;Tabulatortaste</source>
        <translation>&amp;Tabulatortaste</translation>
    </message>
    <message>
        <source>&amp;Eingabetaste</source>
        <translation>&amp;Eingabetaste</translation>
    </message>
    <message>
        <source>&amp;Leerzeichen</source>
        <translation>&amp;Leerzeichen</translation>
    </message>
    <message>
        <source>Wählen Sie das Zeichen, welches
auf den Text oder die Ziffern folgt.</source>
        <translation>Wählen Sie die Funktion, die nach der Erfassung des Textes oder der Nummern folgen soll</translation>
    </message>
    <message>
        <source>Ordnen Sie der Funktionstaste die
gewünschte Funktion zu.</source>
        <translation>Die silbrige Taste auf der Vorderseite vom Zalto II können Sie mit einer Funktion Ihrer Wahl belegen</translation>
    </message>
    <message>
        <source>&amp;Modus umschalten</source>
        <translation>Umschalten Scan Modus</translation>
    </message>
    <message>
        <source>&amp;Rücktaste</source>
        <translation>&amp;Rücktaste</translation>
    </message>
    <message>
        <source>Es&amp;cape</source>
        <translation>Es&amp;cape</translation>
    </message>
    <message>
        <source>Text e&amp;infügen:</source>
        <translation>Text einfügen</translation>
    </message>
    <message>
        <source>Ausgewählte Modi</source>
        <translation>Wählen Sie an/ab:</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>Ziffern</source>
        <translation>Nummern</translation>
    </message>
    <message>
        <source>IBAN</source>
        <translation>IBAN</translation>
    </message>
    <message>
        <source>Zalto kann mit einem akustischen
Signal anzeigen, ob ein Lesevorgang
erfolgreich war oder nicht.</source>
        <translation>Zalto II signalisiert mit unterschiedlichen Tönen, ob die Erfassung erfolgreich war oder nicht</translation>
    </message>
    <message>
        <source>&amp;Signal ein</source>
        <translation>Signal ein</translation>
    </message>
</context>
<context>
    <name>TestCenterDlg</name>
    <message>
        <source>Zalto Erste Schritte (1/3)</source>
        <translation>Erste Schritte</translation>
    </message>
    <message>
        <source>Zalto Test Center</source>
        <translation>Test Center</translation>
    </message>
    <message>
        <source>Fertigstellen</source>
        <translation>Fertigstellen</translation>
    </message>
    <message>
        <source>Wiederholen</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>Der Zalto übergibt die eingelesene Codierzeile im gewünschten Datenformat an Ihre Finanzsoftware (z. B. Kontor Finanz)
oder an Ihre E-Banking-Applikation.</source>
        <translation>Der Zalto II übergibt die eingelesene Codierzeile im gewünschten Datenformat an Ihre Finanzsoftware (z. B. Kontor Finanz)
oder an Ihre E-Banking-Applikation.</translation>
    </message>
    <message>
        <source>Dazu müssen Sie lediglich die von Ihnen eingesetzte Software auswählen:</source>
        <translation>Dazu müssen Sie lediglich die von Ihnen eingesetzte Software auswählen:</translation>
    </message>
    <message>
        <source>Hinweis: Die Ausgabe der eingelesenen Codierzeile erfolgt immer dort, wo der Cursor aktuell steht.
Bei einigen Applikationen muss der Cursor von Ihnen im entsprechenden Datenfeld gesetzt werden.</source>
        <translation>Hinweis: Die Ausgabe der eingelesenen Codierzeile erfolgt immer dort, wo der Cursor aktuell steht.
Bei einigen Applikationen muss der Cursor von Ihnen im entsprechenden Datenfeld gesetzt werden.</translation>
    </message>
    <message>
        <source>Beispiel: Manuelle Platzierung des Cursors im Datenfeld neben dem roten Pfeil</source>
        <translation>Beispiel: Manuelle Platzierung des Cursors im Datenfeld neben dem roten Pfeil</translation>
    </message>
    <message>
        <source>Willkommen im Test-Center</source>
        <translation>Willkommen im Test Center</translation>
    </message>
    <message>
        <source>So einfach erfassen Sie die Codierzeile eines orangen Einzahlungsscheins (ESR):</source>
        <translation>&lt;b&gt;So einfach erfassen Sie die Codierzeile eines orangen Einzahlungsscheins (ESR):&lt;/b&gt;</translation>
    </message>
    <message>
        <source>1. Setzen Sie den Scan Modus vom Zalto auf «Banking»
2. Positionieren Sie den Cursor dort, wo die Codierzeile eingelesen werden soll</source>
        <translation>&lt;html&gt;&lt;p style=&quot;line-height:110%&quot;&gt;1. Setzen Sie den Scan Modus vom Zalto II auf «Banking»&lt;br&gt;2. Positionieren Sie den Cursor dort, wo die Codierzeile eingelesen werden soll&lt;/p&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>3. Setzen Sie den Zalto an den Beginn oder das Ende der Codierzeile
4. Drücken Sie den Zalto leicht nach unten um das Einleselicht zu aktivieren
5. Ziehen Sie den Zalto mit einer ruhigen Bewegung über die gesamte Codierzeile
6. Setzen Sie den Zalto ab – schon wird die Codierzeile in das aktive Feld übertragen</source>
        <translation>&lt;html&gt;&lt;p style=&quot;line-height:110%&quot;&gt;3. Setzen Sie den Zalto II an den Beginn oder das Ende der Codierzeile&lt;br&gt;4. Drücken Sie den Zalto II leicht nach unten, um das Einleselicht zu aktivieren&lt;br&gt;5. Ziehen Sie den Zalto II mit einer ruhigen Bewegung über die gesamte Codierzeile&lt;br&gt;6. Setzen Sie den Zalto II ab – schon wird die Codierzeile in das aktive Feld übertragen&lt;/p&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Hilfestellung:</source>
        <translation>Hilfestellung:</translation>
    </message>
    <message>
        <source>Handbuch</source>
        <translation>Handbuch</translation>
    </message>
    <message>
        <source>Sie haben erfolgreich einen Einzahlungsschein eingelesen. Der eingelesene Einzahlungsschein
hat folgende Daten:</source>
        <translation>Sie haben erfolgreich einen Einzahlungsschein eingelesen. Der eingelesene Einzahlungsschein
hat folgende Daten:</translation>
    </message>
    <message>
        <source>Konto:</source>
        <translation>Konto:</translation>
    </message>
    <message>
        <source>Referenz-Nr:</source>
        <translation>Referenz-Nr:</translation>
    </message>
    <message>
        <source>Betrag:</source>
        <translation>Betrag:</translation>
    </message>
    <message>
        <source>Scanner-Testlauf</source>
        <translation>Scanner-Testlauf</translation>
    </message>
    <message>
        <source>Sie müssen den Cursor zuerst in das Textfeld setzen!</source>
        <translation>Sie müssen den Cursor zuerst in das Textfeld setzen!</translation>
    </message>
    <message>
        <source>Leider hat das Einlesen nicht funktioniert. Versuchen Sie es nochmals.</source>
        <translation>Leider hat das Einlesen nicht funktioniert. Versuchen Sie es nochmals</translation>
    </message>
    <message>
        <source>Roter Einzahlungsschein hat keine ReferenzNr.</source>
        <translation>Roter Einzahlungsschein hat keine ReferenzNr.</translation>
    </message>
    <message>
        <source>Keine Zahlungserfassungs-Software ausgewählt</source>
        <translation>Keine Zahlungserfassungs-Software ausgewählt</translation>
    </message>
    <message>
        <source>Sie haben noch keine Zahlungserfassungs-Software ausgewählt. Wählen Sie bitte Ihre Zahlungserfassungs-Software aus.</source>
        <translation>Sie haben noch keine Finanzsoftware ausgewählt. Wählen Sie bitte Ihre Finanzsoftware aus</translation>
    </message>
</context>
<context>
    <name>UpdateChecker</name>
    <message>
        <source>Die Adresse des Lizenzservers ist keine HTTPS-Adresse: %1</source>
        <translation>Die Adresse des Lizenzservers ist keine HTTPS-Adresse: %1</translation>
    </message>
    <message>
        <source>Ungültige Antwort vom Lizenzserver.</source>
        <translation>Ungültige Antwort vom Lizenzserver.</translation>
    </message>
    <message>
        <source>Zeitüberschreitung: keine Antwort vom Lizenzserver.</source>
        <translation>Zeitüberschreitung: keine Antwort vom Lizenzserver.</translation>
    </message>
    <message>
        <source>Keine Antwort vom Lizenzserver.</source>
        <translation>Keine Antwort vom Lizenzserver.</translation>
    </message>
    <message>
        <source>TVL.Zalto II Update</source>
        <translation>Zalto II Update</translation>
    </message>
    <message>
        <source>Ein Update ist verfügbar.

Möchten Sie den TVL.Zalto II aktualisieren?</source>
        <translation>Ein Update ist verfügbar.

Möchten Sie den Zalto II aktualisieren?</translation>
    </message>
    <message>
        <source>Sie sind auf dem neusten Stand!</source>
        <translation>Sie sind auf dem neusten Stand!</translation>
    </message>
</context>
<context>
    <name>ZaltoAgent</name>
    <message>
        <source>Zalto</source>
        <translation>Zalto</translation>
    </message>
    <message>
        <source>Sie haben einen Einzahlungsschein eingelesen und der TVL.Zalto II ist auf &apos;%1&apos; eingestellt.Einzahlungsscheine werden aber nur in der Einstellung &apos;Banking&apos; überprüft.

TVL.Zalto II automatisch auf &apos;Banking&apos; ändern?</source>
        <translation>Sie haben einen Einzahlungsschein eingelesen und der TVL.Zalto II ist auf &apos;%1&apos; eingestellt.Einzahlungsscheine werden aber nur in der Einstellung &apos;Banking&apos; überprüft.

TVL.Zalto II automatisch auf &apos;Banking&apos; ändern?</translation>
    </message>
    <message>
        <source>Sie haben noch keine Zahlungs-Software ausgewählt. Wählen Sie bitte Ihre Zahlungs-Software aus.</source>
        <translation>Sie haben noch keine Zahlungs-Software ausgewählt. Wählen Sie bitte Ihre Zahlungs-Software aus.</translation>
    </message>
    <message>
        <source>Ein interner Fehler ist aufgetreten.</source>
        <translation>Ein interner Fehler ist aufgetreten.</translation>
    </message>
    <message>
        <source>Sie haben keine Codierzeile eingelesen.</source>
        <translation>Sie haben keine Codierzeile eingelesen.</translation>
    </message>
    <message>
        <source>Sie haben die Funktionstaste gedrückt.
Während dem Scannen brauchen Sie die Funktionstaste nicht zu drücken. 

Die gewünschte Funktion der Taste kann in den Einstellungen ausgewählt werden.

Möchten Sie eine Funktion gleich auswählen?</source>
        <translation>Sie haben die Funktionstaste gedrückt.
Während dem Scannen brauchen Sie die Funktionstaste nicht zu drücken. 

Die gewünschte Funktion der Taste kann in den Einstellungen ausgewählt werden.

Möchten Sie eine Funktion gleich auswählen?</translation>
    </message>
    <message>
        <source>Wählen Sie mindestens 2 Modi aus</source>
        <translation>Wählen Sie mindestens 2 Modi aus</translation>
    </message>
    <message>
        <source>CTRL+SHIFT+R</source>
        <translation>CTRL+SHIFT+R</translation>
    </message>
    <message>
        <source>&amp;Ablage</source>
        <translation>&amp;Ablage</translation>
    </message>
    <message>
        <source>&amp;Modus</source>
        <translation>&amp;Modus</translation>
    </message>
    <message>
        <source>&amp;Kreditor-Software</source>
        <translation>&amp;Kreditor-Software</translation>
    </message>
    <message>
        <source>&amp;Hilfe</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>&amp;Beenden</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>Zalto beenden</source>
        <translation>Zalto beenden</translation>
    </message>
    <message>
        <source>&amp;Einstellungen...</source>
        <translation>&amp;Einstellungen...</translation>
    </message>
    <message>
        <source>Zalto konfigurieren</source>
        <translation>Zalto konfigurieren</translation>
    </message>
    <message>
        <source>&amp;Test Center</source>
        <translation>&amp;Test Center</translation>
    </message>
    <message>
        <source>Zalto Testcenter ausführen</source>
        <translation>Zalto Testcenter ausführen</translation>
    </message>
    <message>
        <source>Zalto Bedienungsanleitung anzeigen</source>
        <translation>Zalto Bedienungsanleitung anzeigen</translation>
    </message>
    <message>
        <source>&amp;Info über Zalto</source>
        <translation>&amp;Info über Zalto</translation>
    </message>
    <message>
        <source>Banking</source>
        <translation>Banking</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>Ziffern</source>
        <translation>Ziffern</translation>
    </message>
    <message>
        <source>Barcode</source>
        <translation>Barcode</translation>
    </message>
    <message>
        <source>IBAN</source>
        <translation>IBAN</translation>
    </message>
    <message>
        <source>Die Zahlungssoftware &apos;%1&apos; ist in der Konfigurationsdatei nicht vorhanden. Wählen Sie bitte eine gültige Zahlungssoftware aus.</source>
        <translation>Die Zahlungssoftware &apos;%1&apos; ist in der Konfigurationsdatei nicht vorhanden. Wählen Sie bitte eine gültige Zahlungssoftware aus.</translation>
    </message>
</context>
</TS>
