<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="de">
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
        <translation type="unfinished"></translation>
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
    <name>UpdateChecker</name>
    <message>
        <source>Die Adresse des Lizenzservers ist keine HTTPS-Adresse: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ungültige Antwort vom Lizenzserver.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zeitüberschreitung: keine Antwort vom Lizenzserver.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keine Antwort vom Lizenzserver.</source>
        <translation type="unfinished"></translation>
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
</TS>
