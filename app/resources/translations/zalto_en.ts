<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="de">
<context>
    <name>AboutDlg</name>
    <message>
        <source>Info über Zalto</source>
        <translation>About Zalto II</translation>
    </message>
    <message>
        <source>Trevalon AG · Beispielweg 12 · CH-8000 Zürich · www.trevalon.example</source>
        <translation>Trevalon AG · Beispielweg 12 · CH-8000 Zurich · www.trevalon.example</translation>
    </message>
    <message>
        <source>https://support.trevalon.example/zalto-ii</source>
        <translation>https://support.trevalon.example/en/zalto-ii</translation>
    </message>
    <message>
        <source>Support-Webseite</source>
        <translation>Support web site</translation>
    </message>
    <message>
        <source>https://www.trevalon.example/kontakt</source>
        <translation>https://www.trevalon.example/en/contact</translation>
    </message>
    <message>
        <source>Kontaktformular</source>
        <translation>Contact form</translation>
    </message>
    <message>
        <source>kostenlos</source>
        <translation>free of charge</translation>
    </message>
    <message>
        <source>Hotline 0900 000 000</source>
        <translation>Hotline 0900 000 000</translation>
    </message>
    <message>
        <source>* CHF 2.50 pro Minute aus dem Schweizer Festnetz.
Die Tarife aus den Mobilnetzen können abweichen.</source>
        <translation>* CHF 2.50 per minute from the Swiss landline network.
Rates from mobile networks may differ.</translation>
    </message>
    <message>
        <source>Zalto Version: %1 | Cfg-File Version: %2 | Seriennummer: %3</source>
        <translation>Zalto version: %1 | Cfg file version: %2 | Serial number: %3</translation>
    </message>
    <message>
        <source>Zalto II verwendet %1 unter %2 sowie %3 und %4 unter %5.</source>
        <translation>Zalto II uses %1 under %2 and %3 and %4 under %5.</translation>
    </message>
    <message>
        <source>Fernwartung</source>
        <translation>Remote support</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>Suche nach Updates...</source>
        <translation>Looking for updates...</translation>
    </message>
    <message>
        <source>Bei der Suche nach Updates ist folgender Fehler aufgetreten:
%1</source>
        <translation>The following error occurred while looking for updates:
%1</translation>
    </message>
    <message>
        <source>TVL.Zalto II Update</source>
        <translation>Zalto II update</translation>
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
        <translation>https://support.trevalon.example/en/zalto-ii/manual</translation>
    </message>
    <message>
        <source>ZaltoESR_de.mpg</source>
        <translation>https://support.trevalon.example/en/zalto-ii/video</translation>
    </message>
    <message>
        <source>Zalto Konfigurationsdatei</source>
        <translation>Zalto II configuration file</translation>
    </message>
    <message>
        <source>Die Konfigurationsdatei &apos;%1&apos; konnte nicht geöffnet werden! Die Anwendung ist offenbar nicht korrekt installiert.</source>
        <translation>The configuration file &apos;%1&apos; could not be opened! The application does not seem to be installed correctly.</translation>
    </message>
    <message>
        <source>Zalto Hilfe</source>
        <translation>Zalto II help</translation>
    </message>
    <message>
        <source>Die Hilfedatei &apos;%1&apos; konnte nicht geöffnet werden! Die Anwendung ist offenbar nicht korrekt installiert.</source>
        <translation>The help file &apos;%1&apos; could not be opened! The application does not seem to be installed correctly.</translation>
    </message>
    <message>
        <source>Zalto Video</source>
        <translation>Zalto II video</translation>
    </message>
    <message>
        <source>Die Video-Datei &apos;%1&apos; konnte nicht geöffnet werden! Die Anwendung ist offenbar nicht korrekt installiert.</source>
        <translation>The video file &apos;%1&apos; could not be opened! The application does not seem to be installed correctly.</translation>
    </message>
    <message>
        <source>Zalto Fernwartung</source>
        <translation>Zalto II remote support</translation>
    </message>
    <message>
        <source>TeamViewer QuickSupport konnte nicht gefunden werden!</source>
        <translation>TeamViewer QuickSupport could not be found!</translation>
    </message>
</context>
<context>
    <name>CodelineErrorDlg</name>
    <message>
        <source>Zalto - Fehlerhafte Codierzeile</source>
        <translation>Zalto II - Faulty code line</translation>
    </message>
    <message>
        <source>Codierzeile ist falsch oder unvollständig</source>
        <translation>The code line is wrong or incomplete</translation>
    </message>
    <message>
        <source>Handbuch anzeigen</source>
        <translation>Show the manual</translation>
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
        <translation>%2 · © %1 Trevalon AG, all rights reserved</translation>
    </message>
</context>
<context>
    <name>QDialogButtonBox</name>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;No</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Yes</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Initialisiere Zalto</source>
        <translation>Initialising Zalto</translation>
    </message>
    <message>
        <source>Der Zalto wird bereits von Anwendung &apos;%1&apos; benützt!</source>
        <translation>The Zalto is already in use by the application &apos;%1&apos;!</translation>
    </message>
    <message>
        <source>Beim initialisieren von Zalto ist der interne Fehler &apos;%1&apos; aufgetreten!</source>
        <translation>The internal error &apos;%1&apos; occurred while initialising Zalto!</translation>
    </message>
    <message>
        <source>Beim initialisieren von Zalto OCR ist der interne Fehler &apos;%1&apos; aufgetreten!</source>
        <translation>The internal error &apos;%1&apos; occurred while initialising Zalto OCR!</translation>
    </message>
    <message>
        <source>Verbinde mit Zalto</source>
        <translation>Connecting to the Zalto</translation>
    </message>
    <message>
        <source>Ein anderer Zalto ist bereits mit dem Computer verbunden!</source>
        <translation>Another Zalto is already connected to the computer!</translation>
    </message>
    <message>
        <source>Ein interner Fehler ist aufgetreten beim Versuch, die Anwendung mit dem Zalto zu verbinden.</source>
        <translation>An internal error occurred while connecting the application to the Zalto.</translation>
    </message>
    <message>
        <source>Empfangenes Bild vom Scanner</source>
        <translation>Image received from the scanner</translation>
    </message>
    <message>
        <source>System out of memory</source>
        <translation>System out of memory</translation>
    </message>
    <message>
        <source>The scanned line is to long to process</source>
        <translation>The scanned line is too long to process</translation>
    </message>
    <message>
        <source>Scan image library internal error</source>
        <translation>Scan image library internal error</translation>
    </message>
    <message>
        <source>Bad image settings</source>
        <translation>Bad image settings</translation>
    </message>
    <message>
        <source>Ein interner Fehler ist aufgetreten beim Empfangen des Bildes!</source>
        <translation>An internal error occurred while receiving the image!</translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <source>Ziffern</source>
        <translation>Digits</translation>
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
        <translation>Zalto II configuration file</translation>
    </message>
    <message>
        <source>Die Konfigurationsdatei enthält keine Kreditoren-Software zur Auswahl! Bitte installieren Sie eine aktuelle Konfigurationsdatei</source>
        <translation>The configuration file offers no payment software to choose from! Please install a current configuration file</translation>
    </message>
    <message>
        <source>Zalto Einstellungen</source>
        <translation>Zalto II settings</translation>
    </message>
    <message>
        <source>Sprache</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>Banking</source>
        <translation>Banking</translation>
    </message>
    <message>
        <source>Text &amp;&amp; Nummern</source>
        <translation>Text &amp;&amp; numbers</translation>
    </message>
    <message>
        <source>Funktionstaste</source>
        <translation>Function button</translation>
    </message>
    <message>
        <source>Signal</source>
        <translation>Signal</translation>
    </message>
    <message>
        <source>Wählen Sie die Sprache für Menüs,
Dialogfelder und Nachrichten</source>
        <translation>Choose the language of menus,
dialogs and messages</translation>
    </message>
    <message>
        <source>Wählen Sie Ihre Zahlungserfassungs-Software bzw. eBanking-Webseite Ihres 
Finanzinstitutes aus:</source>
        <translation>Choose your payment software or the e-banking 
web site of your financial institution:</translation>
    </message>
    <message>
        <source>Wählen Sie die Sprache des Textes,
den Sie mit dem Zalto lesen wollen.</source>
        <translation>Choose the language of the text
you want to read with the Zalto II.</translation>
    </message>
    <message>
        <source>&amp;Nichts</source>
        <translation>&amp;Nothing</translation>
    </message>
    <message>
        <source>&amp;Tabulatortaste</source>
        <translation>&amp;Tab key</translation>
    </message>
    <message>
        <source>&amp;Eingabetaste</source>
        <translation>&amp;Enter key</translation>
    </message>
    <message>
        <source>&amp;Leerzeichen</source>
        <translation>&amp;Space</translation>
    </message>
    <message>
        <source>Wählen Sie das Zeichen, welches
auf den Text oder die Ziffern folgt.</source>
        <translation>Choose the character that follows
the text or the digits.</translation>
    </message>
    <message>
        <source>Ordnen Sie der Funktionstaste die
gewünschte Funktion zu.</source>
        <translation>Assign the function you want
to the function button.</translation>
    </message>
    <message>
        <source>&amp;Modus umschalten</source>
        <translation>S&amp;witch mode</translation>
    </message>
    <message>
        <source>&amp;Rücktaste</source>
        <translation>&amp;Backspace</translation>
    </message>
    <message>
        <source>Es&amp;cape</source>
        <translation>Es&amp;cape</translation>
    </message>
    <message>
        <source>Text e&amp;infügen:</source>
        <translation>&amp;Insert text:</translation>
    </message>
    <message>
        <source>Ausgewählte Modi</source>
        <translation>Selected modes</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>Ziffern</source>
        <translation>Digits</translation>
    </message>
    <message>
        <source>IBAN</source>
        <translation>IBAN</translation>
    </message>
    <message>
        <source>Zalto kann mit einem akustischen
Signal anzeigen, ob ein Lesevorgang
erfolgreich war oder nicht.</source>
        <translation>The Zalto II can signal with a sound
whether a reading
succeeded or not.</translation>
    </message>
    <message>
        <source>&amp;Signal ein</source>
        <translation>&amp;Signal on</translation>
    </message>
</context>
<context>
    <name>TestCenterDlg</name>
    <message>
        <source>Zalto Erste Schritte (1/3)</source>
        <translation>First steps</translation>
    </message>
    <message>
        <source>Zalto Test Center</source>
        <translation>Test Center</translation>
    </message>
    <message>
        <source>Fertigstellen</source>
        <translation>Finish</translation>
    </message>
    <message>
        <source>Wiederholen</source>
        <translation>Repeat</translation>
    </message>
    <message>
        <source>Der Zalto übergibt die eingelesene Codierzeile im gewünschten Datenformat an Ihre Finanzsoftware (z. B. Kontor Finanz)
oder an Ihre E-Banking-Applikation.</source>
        <translation>The Zalto II passes the code line it has read, in the desired data format, to your financial software (e.g. Kontor Finanz)
or to your e-banking application.</translation>
    </message>
    <message>
        <source>Dazu müssen Sie lediglich die von Ihnen eingesetzte Software auswählen:</source>
        <translation>All you need to do is choose the software you use:</translation>
    </message>
    <message>
        <source>Hinweis: Die Ausgabe der eingelesenen Codierzeile erfolgt immer dort, wo der Cursor aktuell steht.
Bei einigen Applikationen muss der Cursor von Ihnen im entsprechenden Datenfeld gesetzt werden.</source>
        <translation>Note: the code line that has been read is always entered where the cursor currently is.
In some applications you have to place the cursor in the right data field yourself.</translation>
    </message>
    <message>
        <source>Beispiel: Manuelle Platzierung des Cursors im Datenfeld neben dem roten Pfeil</source>
        <translation>Example: placing the cursor by hand in the data field next to the red arrow</translation>
    </message>
    <message>
        <source>Willkommen im Test-Center</source>
        <translation>Welcome to the Test Center</translation>
    </message>
    <message>
        <source>So einfach erfassen Sie die Codierzeile eines orangen Einzahlungsscheins (ESR):</source>
        <translation>&lt;b&gt;This is how easily you read the code line of an orange payment slip (ESR):&lt;/b&gt;</translation>
    </message>
    <message>
        <source>1. Setzen Sie den Scan Modus vom Zalto auf «Banking»
2. Positionieren Sie den Cursor dort, wo die Codierzeile eingelesen werden soll</source>
        <translation>&lt;html&gt;&lt;p style=&quot;line-height:110%&quot;&gt;1. Set the Zalto II scan mode to «Banking»&lt;br&gt;2. Place the cursor where the code line is to be entered&lt;/p&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>3. Setzen Sie den Zalto an den Beginn oder das Ende der Codierzeile
4. Drücken Sie den Zalto leicht nach unten um das Einleselicht zu aktivieren
5. Ziehen Sie den Zalto mit einer ruhigen Bewegung über die gesamte Codierzeile
6. Setzen Sie den Zalto ab – schon wird die Codierzeile in das aktive Feld übertragen</source>
        <translation>&lt;html&gt;&lt;p style=&quot;line-height:110%&quot;&gt;3. Put the Zalto II at the start or the end of the code line&lt;br&gt;4. Press the Zalto II down lightly to switch on the reading light&lt;br&gt;5. Draw the Zalto II over the whole code line with a steady movement&lt;br&gt;6. Lift the Zalto II – the code line is entered into the active field at once&lt;/p&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Hilfestellung:</source>
        <translation>Help:</translation>
    </message>
    <message>
        <source>Handbuch</source>
        <translation>Manual</translation>
    </message>
    <message>
        <source>Sie haben erfolgreich einen Einzahlungsschein eingelesen. Der eingelesene Einzahlungsschein
hat folgende Daten:</source>
        <translation>You have read a payment slip successfully. The payment slip that was read
holds the following data:</translation>
    </message>
    <message>
        <source>Konto:</source>
        <translation>Account:</translation>
    </message>
    <message>
        <source>Referenz-Nr:</source>
        <translation>Reference no.:</translation>
    </message>
    <message>
        <source>Betrag:</source>
        <translation>Amount:</translation>
    </message>
    <message>
        <source>Scanner-Testlauf</source>
        <translation>Scanner test run</translation>
    </message>
    <message>
        <source>Sie müssen den Cursor zuerst in das Textfeld setzen!</source>
        <translation>You have to place the cursor in the text field first!</translation>
    </message>
    <message>
        <source>Leider hat das Einlesen nicht funktioniert. Versuchen Sie es nochmals.</source>
        <translation>Unfortunately the reading did not work. Please try again.</translation>
    </message>
    <message>
        <source>Roter Einzahlungsschein hat keine ReferenzNr.</source>
        <translation>A red payment slip has no reference number.</translation>
    </message>
    <message>
        <source>Keine Zahlungserfassungs-Software ausgewählt</source>
        <translation>No payment software chosen</translation>
    </message>
    <message>
        <source>Sie haben noch keine Zahlungserfassungs-Software ausgewählt. Wählen Sie bitte Ihre Zahlungserfassungs-Software aus.</source>
        <translation>You have not chosen your financial software yet. Please choose your financial software.</translation>
    </message>
</context>
<context>
    <name>UpdateChecker</name>
    <message>
        <source>Die Adresse des Lizenzservers ist keine HTTPS-Adresse: %1</source>
        <translation>The address of the licence server is not an HTTPS address: %1</translation>
    </message>
    <message>
        <source>Ungültige Antwort vom Lizenzserver.</source>
        <translation>Invalid answer from the licence server.</translation>
    </message>
    <message>
        <source>Zeitüberschreitung: keine Antwort vom Lizenzserver.</source>
        <translation>Time-out: no answer from the licence server.</translation>
    </message>
    <message>
        <source>Keine Antwort vom Lizenzserver.</source>
        <translation>No answer from the licence server.</translation>
    </message>
    <message>
        <source>TVL.Zalto II Update</source>
        <translation>Zalto II update</translation>
    </message>
    <message>
        <source>Ein Update ist verfügbar.

Möchten Sie den TVL.Zalto II aktualisieren?</source>
        <translation>An update is available.

Do you want to update the Zalto II?</translation>
    </message>
    <message>
        <source>Sie sind auf dem neusten Stand!</source>
        <translation>You are up to date!</translation>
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
        <translation>You have read a payment slip and the TVL.Zalto II is set to &apos;%1&apos;. Payment slips are only checked in the &apos;Banking&apos; setting.

Switch the TVL.Zalto II to &apos;Banking&apos; automatically?</translation>
    </message>
    <message>
        <source>Sie haben noch keine Zahlungs-Software ausgewählt. Wählen Sie bitte Ihre Zahlungs-Software aus.</source>
        <translation>You have not chosen a payment software yet. Please choose your payment software.</translation>
    </message>
    <message>
        <source>Ein interner Fehler ist aufgetreten.</source>
        <translation>An internal error occurred.</translation>
    </message>
    <message>
        <source>Sie haben keine Codierzeile eingelesen.</source>
        <translation>You have not read a code line.</translation>
    </message>
    <message>
        <source>Sie haben die Funktionstaste gedrückt.
Während dem Scannen brauchen Sie die Funktionstaste nicht zu drücken. 

Die gewünschte Funktion der Taste kann in den Einstellungen ausgewählt werden.

Möchten Sie eine Funktion gleich auswählen?</source>
        <translation>You have pressed the function button.
You do not need to press the function button while scanning. 

The button&apos;s function can be chosen in the settings.

Would you like to choose a function now?</translation>
    </message>
    <message>
        <source>Wählen Sie mindestens 2 Modi aus</source>
        <translation>Choose at least 2 modes</translation>
    </message>
    <message>
        <source>CTRL+SHIFT+R</source>
        <translation>CTRL+SHIFT+R</translation>
    </message>
    <message>
        <source>&amp;Ablage</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>&amp;Modus</source>
        <translation>&amp;Mode</translation>
    </message>
    <message>
        <source>&amp;Kreditor-Software</source>
        <translation>&amp;Payment software</translation>
    </message>
    <message>
        <source>&amp;Hilfe</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>&amp;Beenden</source>
        <translation>&amp;Quit</translation>
    </message>
    <message>
        <source>Zalto beenden</source>
        <translation>Quit Zalto</translation>
    </message>
    <message>
        <source>&amp;Einstellungen...</source>
        <translation>&amp;Settings...</translation>
    </message>
    <message>
        <source>Zalto konfigurieren</source>
        <translation>Configure Zalto</translation>
    </message>
    <message>
        <source>&amp;Test Center</source>
        <translation>&amp;Test Center</translation>
    </message>
    <message>
        <source>Zalto Testcenter ausführen</source>
        <translation>Run the Zalto Test Center</translation>
    </message>
    <message>
        <source>Zalto Bedienungsanleitung anzeigen</source>
        <translation>Show the Zalto user manual</translation>
    </message>
    <message>
        <source>&amp;Info über Zalto</source>
        <translation>&amp;About Zalto</translation>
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
        <translation>Digits</translation>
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
        <translation>The payment software &apos;%1&apos; is not in the configuration file. Please choose a valid payment software.</translation>
    </message>
</context>
</TS>
