<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it" sourcelanguage="de">
<context>
    <name>AboutDlg</name>
    <message>
        <source>Info über Zalto</source>
        <translation>Informazioni su Zalto II</translation>
    </message>
    <message>
        <source>Trevalon AG · Beispielweg 12 · CH-8000 Zürich · www.trevalon.example</source>
        <translation>Trevalon AG · Beispielweg 12 · CH-8000 Zurigo · www.trevalon.example</translation>
    </message>
    <message>
        <source>https://support.trevalon.example/zalto-ii</source>
        <translation>https://support.trevalon.example/it/zalto-ii</translation>
    </message>
    <message>
        <source>Support-Webseite</source>
        <translation>Sito di assistenza</translation>
    </message>
    <message>
        <source>https://www.trevalon.example/kontakt</source>
        <translation>https://www.trevalon.example/it/contatto</translation>
    </message>
    <message>
        <source>Kontaktformular</source>
        <translation>Modulo di contatto</translation>
    </message>
    <message>
        <source>kostenlos</source>
        <translation>gratuito</translation>
    </message>
    <message>
        <source>Hotline 0900 000 000</source>
        <translation>Hotline 0900 000 000</translation>
    </message>
    <message>
        <source>* CHF 2.50 pro Minute aus dem Schweizer Festnetz.
Die Tarife aus den Mobilnetzen können abweichen.</source>
        <translation>* CHF 2.50 al minuto dalla rete fissa svizzera.
Le tariffe dalle reti mobili possono variare.</translation>
    </message>
    <message>
        <source>Zalto Version: %1 | Cfg-File Version: %2 | Seriennummer: %3</source>
        <translation>Versione di Zalto: %1 | Versione del file Cfg: %2 | Numero di serie: %3</translation>
    </message>
    <message>
        <source>Zalto II verwendet %1 unter %2 sowie %3 und %4 unter %5.</source>
        <translation>Zalto II utilizza %1 con licenza %2 nonché %3 e %4 con licenza %5.</translation>
    </message>
    <message>
        <source>Fernwartung</source>
        <translation>Teleassistenza</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aggiornamento</translation>
    </message>
    <message>
        <source>Suche nach Updates...</source>
        <translation>Ricerca di aggiornamenti...</translation>
    </message>
    <message>
        <source>Bei der Suche nach Updates ist folgender Fehler aufgetreten:
%1</source>
        <translation>Durante la ricerca di aggiornamenti si è verificato il seguente errore:
%1</translation>
    </message>
    <message>
        <source>TVL.Zalto II Update</source>
        <translation>Aggiornamento di Zalto II</translation>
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
        <translation>https://support.trevalon.example/it/zalto-ii/manuale</translation>
    </message>
    <message>
        <source>ZaltoESR_de.mpg</source>
        <translation>https://support.trevalon.example/it/zalto-ii/video</translation>
    </message>
    <message>
        <source>Zalto Konfigurationsdatei</source>
        <translation>Zalto II – file di configurazione</translation>
    </message>
    <message>
        <source>Die Konfigurationsdatei &apos;%1&apos; konnte nicht geöffnet werden! Die Anwendung ist offenbar nicht korrekt installiert.</source>
        <translation>Impossibile aprire il file di configurazione &apos;%1&apos;! L&apos;applicazione non sembra installata correttamente.</translation>
    </message>
    <message>
        <source>Zalto Hilfe</source>
        <translation>Zalto II – guida</translation>
    </message>
    <message>
        <source>Die Hilfedatei &apos;%1&apos; konnte nicht geöffnet werden! Die Anwendung ist offenbar nicht korrekt installiert.</source>
        <translation>Impossibile aprire il file della guida &apos;%1&apos;! L&apos;applicazione non sembra installata correttamente.</translation>
    </message>
    <message>
        <source>Zalto Video</source>
        <translation>Zalto II – video</translation>
    </message>
    <message>
        <source>Die Video-Datei &apos;%1&apos; konnte nicht geöffnet werden! Die Anwendung ist offenbar nicht korrekt installiert.</source>
        <translation>Impossibile aprire il file video &apos;%1&apos;! L&apos;applicazione non sembra installata correttamente.</translation>
    </message>
    <message>
        <source>Zalto Fernwartung</source>
        <translation>Zalto II – teleassistenza</translation>
    </message>
    <message>
        <source>TeamViewer QuickSupport konnte nicht gefunden werden!</source>
        <translation>Impossibile trovare TeamViewer QuickSupport!</translation>
    </message>
</context>
<context>
    <name>CodelineErrorDlg</name>
    <message>
        <source>Zalto - Fehlerhafte Codierzeile</source>
        <translation>Zalto II – riga di codifica errata</translation>
    </message>
    <message>
        <source>Codierzeile ist falsch oder unvollständig</source>
        <translation>La riga di codifica è errata o incompleta</translation>
    </message>
    <message>
        <source>Handbuch anzeigen</source>
        <translation>Mostra il manuale</translation>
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
        <translation>%2 · © %1 Trevalon AG, tutti i diritti riservati</translation>
    </message>
</context>
<context>
    <name>QDialogButtonBox</name>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Chiudi</translation>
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
        <translation>&amp;Sì</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Initialisiere Zalto</source>
        <translation>Inizializzazione di Zalto</translation>
    </message>
    <message>
        <source>Der Zalto wird bereits von Anwendung &apos;%1&apos; benützt!</source>
        <translation>Lo Zalto è già utilizzato dall&apos;applicazione &apos;%1&apos;!</translation>
    </message>
    <message>
        <source>Beim initialisieren von Zalto ist der interne Fehler &apos;%1&apos; aufgetreten!</source>
        <translation>Durante l&apos;inizializzazione di Zalto si è verificato l&apos;errore interno &apos;%1&apos;!</translation>
    </message>
    <message>
        <source>Beim initialisieren von Zalto OCR ist der interne Fehler &apos;%1&apos; aufgetreten!</source>
        <translation>Durante l&apos;inizializzazione di Zalto OCR si è verificato l&apos;errore interno &apos;%1&apos;!</translation>
    </message>
    <message>
        <source>Verbinde mit Zalto</source>
        <translation>Connessione allo Zalto</translation>
    </message>
    <message>
        <source>Ein anderer Zalto ist bereits mit dem Computer verbunden!</source>
        <translation>Un altro Zalto è già collegato al computer!</translation>
    </message>
    <message>
        <source>Ein interner Fehler ist aufgetreten beim Versuch, die Anwendung mit dem Zalto zu verbinden.</source>
        <translation>Si è verificato un errore interno durante il collegamento dell&apos;applicazione allo Zalto.</translation>
    </message>
    <message>
        <source>Empfangenes Bild vom Scanner</source>
        <translation>Immagine ricevuta dallo scanner</translation>
    </message>
    <message>
        <source>System out of memory</source>
        <translation>Memoria insufficiente</translation>
    </message>
    <message>
        <source>The scanned line is to long to process</source>
        <translation>La riga scansionata è troppo lunga per essere elaborata</translation>
    </message>
    <message>
        <source>Scan image library internal error</source>
        <translation>Errore interno della libreria delle immagini di scansione</translation>
    </message>
    <message>
        <source>Bad image settings</source>
        <translation>Impostazioni dell&apos;immagine non valide</translation>
    </message>
    <message>
        <source>Ein interner Fehler ist aufgetreten beim Empfangen des Bildes!</source>
        <translation>Si è verificato un errore interno durante la ricezione dell&apos;immagine!</translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <source>Ziffern</source>
        <translation>Cifre</translation>
    </message>
    <message>
        <source>Barcode</source>
        <translation>Codice a barre</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>Testo</translation>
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
        <translation>Zalto II – file di configurazione</translation>
    </message>
    <message>
        <source>Die Konfigurationsdatei enthält keine Kreditoren-Software zur Auswahl! Bitte installieren Sie eine aktuelle Konfigurationsdatei</source>
        <translation>Il file di configurazione non offre alcun software di pagamento da scegliere! Installate un file di configurazione aggiornato</translation>
    </message>
    <message>
        <source>Zalto Einstellungen</source>
        <translation>Zalto II – impostazioni</translation>
    </message>
    <message>
        <source>Sprache</source>
        <translation>Lingua</translation>
    </message>
    <message>
        <source>Banking</source>
        <translation>Banking</translation>
    </message>
    <message>
        <source>Text &amp;&amp; Nummern</source>
        <translation>Testo &amp;&amp; numeri</translation>
    </message>
    <message>
        <source>Funktionstaste</source>
        <translation>Tasto funzione</translation>
    </message>
    <message>
        <source>Signal</source>
        <translation>Segnale</translation>
    </message>
    <message>
        <source>Wählen Sie die Sprache für Menüs,
Dialogfelder und Nachrichten</source>
        <translation>Scegliete la lingua di menu,
finestre di dialogo e messaggi</translation>
    </message>
    <message>
        <source>Wählen Sie Ihre Zahlungserfassungs-Software bzw. eBanking-Webseite Ihres 
Finanzinstitutes aus:</source>
        <translation>Scegliete il vostro software di pagamento o il sito 
e-banking del vostro istituto finanziario:</translation>
    </message>
    <message>
        <source>Wählen Sie die Sprache des Textes,
den Sie mit dem Zalto lesen wollen.</source>
        <translation>Scegliete la lingua del testo
che volete leggere con lo Zalto II.</translation>
    </message>
    <message>
        <source>&amp;Nichts</source>
        <translation>&amp;Niente</translation>
    </message>
    <message>
        <source>&amp;Tabulatortaste</source>
        <translation>&amp;Tabulatore</translation>
    </message>
    <message>
        <source>&amp;Eingabetaste</source>
        <translation>&amp;Invio</translation>
    </message>
    <message>
        <source>&amp;Leerzeichen</source>
        <translation>&amp;Spazio</translation>
    </message>
    <message>
        <source>Wählen Sie das Zeichen, welches
auf den Text oder die Ziffern folgt.</source>
        <translation>Scegliete il carattere che segue
il testo o le cifre.</translation>
    </message>
    <message>
        <source>Ordnen Sie der Funktionstaste die
gewünschte Funktion zu.</source>
        <translation>Assegnate al tasto funzione
la funzione desiderata.</translation>
    </message>
    <message>
        <source>&amp;Modus umschalten</source>
        <translation>&amp;Cambia modalità</translation>
    </message>
    <message>
        <source>&amp;Rücktaste</source>
        <translation>Tasto in&amp;dietro</translation>
    </message>
    <message>
        <source>Es&amp;cape</source>
        <translation>&amp;Esc</translation>
    </message>
    <message>
        <source>Text e&amp;infügen:</source>
        <translation>Inserisci te&amp;sto:</translation>
    </message>
    <message>
        <source>Ausgewählte Modi</source>
        <translation>Modalità scelte</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>Testo</translation>
    </message>
    <message>
        <source>Ziffern</source>
        <translation>Cifre</translation>
    </message>
    <message>
        <source>IBAN</source>
        <translation>IBAN</translation>
    </message>
    <message>
        <source>Zalto kann mit einem akustischen
Signal anzeigen, ob ein Lesevorgang
erfolgreich war oder nicht.</source>
        <translation>Lo Zalto II può indicare con un segnale
acustico se una lettura
è riuscita o no.</translation>
    </message>
    <message>
        <source>&amp;Signal ein</source>
        <translation>&amp;Segnale attivo</translation>
    </message>
</context>
<context>
    <name>TestCenterDlg</name>
    <message>
        <source>Zalto Erste Schritte (1/3)</source>
        <translation>Primi passi</translation>
    </message>
    <message>
        <source>Zalto Test Center</source>
        <translation>Centro di test</translation>
    </message>
    <message>
        <source>Fertigstellen</source>
        <translation>Concludi</translation>
    </message>
    <message>
        <source>Wiederholen</source>
        <translation>Ripeti</translation>
    </message>
    <message>
        <source>Der Zalto übergibt die eingelesene Codierzeile im gewünschten Datenformat an Ihre Finanzsoftware (z. B. Kontor Finanz)
oder an Ihre E-Banking-Applikation.</source>
        <translation>Lo Zalto II trasmette la riga di codifica letta, nel formato desiderato, al vostro software finanziario (p. es. Kontor Finanz)
o alla vostra applicazione di e-banking.</translation>
    </message>
    <message>
        <source>Dazu müssen Sie lediglich die von Ihnen eingesetzte Software auswählen:</source>
        <translation>Basta scegliere il software che utilizzate:</translation>
    </message>
    <message>
        <source>Hinweis: Die Ausgabe der eingelesenen Codierzeile erfolgt immer dort, wo der Cursor aktuell steht.
Bei einigen Applikationen muss der Cursor von Ihnen im entsprechenden Datenfeld gesetzt werden.</source>
        <translation>Nota: la riga di codifica letta viene sempre inserita dove si trova il cursore.
In alcune applicazioni dovete posizionare voi il cursore nel campo corrispondente.</translation>
    </message>
    <message>
        <source>Beispiel: Manuelle Platzierung des Cursors im Datenfeld neben dem roten Pfeil</source>
        <translation>Esempio: posizionamento manuale del cursore nel campo accanto alla freccia rossa</translation>
    </message>
    <message>
        <source>Willkommen im Test-Center</source>
        <translation>Benvenuti nel centro di test</translation>
    </message>
    <message>
        <source>So einfach erfassen Sie die Codierzeile eines orangen Einzahlungsscheins (ESR):</source>
        <translation>&lt;b&gt;Ecco come leggere la riga di codifica di una polizza di versamento arancione (PVR):&lt;/b&gt;</translation>
    </message>
    <message>
        <source>1. Setzen Sie den Scan Modus vom Zalto auf «Banking»
2. Positionieren Sie den Cursor dort, wo die Codierzeile eingelesen werden soll</source>
        <translation>&lt;html&gt;&lt;p style=&quot;line-height:110%&quot;&gt;1. Impostate la modalità di lettura dello Zalto II su «Banking»&lt;br&gt;2. Posizionate il cursore dove deve essere inserita la riga di codifica&lt;/p&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>3. Setzen Sie den Zalto an den Beginn oder das Ende der Codierzeile
4. Drücken Sie den Zalto leicht nach unten um das Einleselicht zu aktivieren
5. Ziehen Sie den Zalto mit einer ruhigen Bewegung über die gesamte Codierzeile
6. Setzen Sie den Zalto ab – schon wird die Codierzeile in das aktive Feld übertragen</source>
        <translation>&lt;html&gt;&lt;p style=&quot;line-height:110%&quot;&gt;3. Appoggiate lo Zalto II all’inizio o alla fine della riga di codifica&lt;br&gt;4. Premete leggermente lo Zalto II per accendere la luce di lettura&lt;br&gt;5. Fate scorrere lo Zalto II con un movimento regolare su tutta la riga di codifica&lt;br&gt;6. Sollevate lo Zalto II – la riga di codifica viene subito trasmessa nel campo attivo&lt;/p&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Hilfestellung:</source>
        <translation>Aiuto:</translation>
    </message>
    <message>
        <source>Handbuch</source>
        <translation>Manuale</translation>
    </message>
    <message>
        <source>Sie haben erfolgreich einen Einzahlungsschein eingelesen. Der eingelesene Einzahlungsschein
hat folgende Daten:</source>
        <translation>Avete letto con successo una polizza di versamento. La polizza di versamento letta
contiene i dati seguenti:</translation>
    </message>
    <message>
        <source>Konto:</source>
        <translation>Conto:</translation>
    </message>
    <message>
        <source>Referenz-Nr:</source>
        <translation>N. di riferimento:</translation>
    </message>
    <message>
        <source>Betrag:</source>
        <translation>Importo:</translation>
    </message>
    <message>
        <source>Scanner-Testlauf</source>
        <translation>Prova dello scanner</translation>
    </message>
    <message>
        <source>Sie müssen den Cursor zuerst in das Textfeld setzen!</source>
        <translation>Dovete prima posizionare il cursore nel campo di testo!</translation>
    </message>
    <message>
        <source>Leider hat das Einlesen nicht funktioniert. Versuchen Sie es nochmals.</source>
        <translation>Purtroppo la lettura non è riuscita. Riprovate.</translation>
    </message>
    <message>
        <source>Roter Einzahlungsschein hat keine ReferenzNr.</source>
        <translation>Una polizza di versamento rossa non ha un n. di riferimento.</translation>
    </message>
    <message>
        <source>Keine Zahlungserfassungs-Software ausgewählt</source>
        <translation>Nessun software di pagamento scelto</translation>
    </message>
    <message>
        <source>Sie haben noch keine Zahlungserfassungs-Software ausgewählt. Wählen Sie bitte Ihre Zahlungserfassungs-Software aus.</source>
        <translation>Non avete ancora scelto un software finanziario. Scegliete il vostro software finanziario.</translation>
    </message>
</context>
<context>
    <name>UpdateChecker</name>
    <message>
        <source>Die Adresse des Lizenzservers ist keine HTTPS-Adresse: %1</source>
        <translation>L&apos;indirizzo del server delle licenze non è un indirizzo HTTPS: %1</translation>
    </message>
    <message>
        <source>Ungültige Antwort vom Lizenzserver.</source>
        <translation>Risposta non valida dal server delle licenze.</translation>
    </message>
    <message>
        <source>Zeitüberschreitung: keine Antwort vom Lizenzserver.</source>
        <translation>Tempo scaduto: nessuna risposta dal server delle licenze.</translation>
    </message>
    <message>
        <source>Keine Antwort vom Lizenzserver.</source>
        <translation>Nessuna risposta dal server delle licenze.</translation>
    </message>
    <message>
        <source>TVL.Zalto II Update</source>
        <translation>Aggiornamento di Zalto II</translation>
    </message>
    <message>
        <source>Ein Update ist verfügbar.

Möchten Sie den TVL.Zalto II aktualisieren?</source>
        <translation>È disponibile un aggiornamento.

Volete aggiornare lo Zalto II?</translation>
    </message>
    <message>
        <source>Sie sind auf dem neusten Stand!</source>
        <translation>La versione installata è la più recente!</translation>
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
        <translation>Ha letto una polizza di versamento e il TVL.Zalto II è impostato su &apos;%1&apos;. Le polizze di versamento vengono verificate solo con l&apos;impostazione &apos;Banking&apos;.

Passare automaticamente il TVL.Zalto II a &apos;Banking&apos;?</translation>
    </message>
    <message>
        <source>Sie haben noch keine Zahlungs-Software ausgewählt. Wählen Sie bitte Ihre Zahlungs-Software aus.</source>
        <translation>Non ha ancora scelto un software di pagamento. Scelga il Suo software di pagamento.</translation>
    </message>
    <message>
        <source>Ein interner Fehler ist aufgetreten.</source>
        <translation>Si è verificato un errore interno.</translation>
    </message>
    <message>
        <source>Sie haben keine Codierzeile eingelesen.</source>
        <translation>Non ha letto nessuna riga di codifica.</translation>
    </message>
    <message>
        <source>Sie haben die Funktionstaste gedrückt.
Während dem Scannen brauchen Sie die Funktionstaste nicht zu drücken. 

Die gewünschte Funktion der Taste kann in den Einstellungen ausgewählt werden.

Möchten Sie eine Funktion gleich auswählen?</source>
        <translation>Ha premuto il tasto funzione.
Durante la scansione non è necessario premere il tasto funzione. 

La funzione desiderata del tasto può essere scelta nelle impostazioni.

Vuole scegliere subito una funzione?</translation>
    </message>
    <message>
        <source>Wählen Sie mindestens 2 Modi aus</source>
        <translation>Scelga almeno 2 modalità</translation>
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
        <translation>&amp;Modalità</translation>
    </message>
    <message>
        <source>&amp;Kreditor-Software</source>
        <translation>&amp;Software di pagamento</translation>
    </message>
    <message>
        <source>&amp;Hilfe</source>
        <translation>&amp;Aiuto</translation>
    </message>
    <message>
        <source>&amp;Beenden</source>
        <translation>&amp;Esci</translation>
    </message>
    <message>
        <source>Zalto beenden</source>
        <translation>Chiudere Zalto</translation>
    </message>
    <message>
        <source>&amp;Einstellungen...</source>
        <translation>&amp;Impostazioni...</translation>
    </message>
    <message>
        <source>Zalto konfigurieren</source>
        <translation>Configurare Zalto</translation>
    </message>
    <message>
        <source>&amp;Test Center</source>
        <translation>&amp;Test Center</translation>
    </message>
    <message>
        <source>Zalto Testcenter ausführen</source>
        <translation>Avviare il Test Center di Zalto</translation>
    </message>
    <message>
        <source>Zalto Bedienungsanleitung anzeigen</source>
        <translation>Mostrare le istruzioni per l&apos;uso di Zalto</translation>
    </message>
    <message>
        <source>&amp;Info über Zalto</source>
        <translation>&amp;Informazioni su Zalto</translation>
    </message>
    <message>
        <source>Banking</source>
        <translation>Banking</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>Testo</translation>
    </message>
    <message>
        <source>Ziffern</source>
        <translation>Cifre</translation>
    </message>
    <message>
        <source>Barcode</source>
        <translation>Codice a barre</translation>
    </message>
    <message>
        <source>IBAN</source>
        <translation>IBAN</translation>
    </message>
    <message>
        <source>Die Zahlungssoftware &apos;%1&apos; ist in der Konfigurationsdatei nicht vorhanden. Wählen Sie bitte eine gültige Zahlungssoftware aus.</source>
        <translation>Il software di pagamento &apos;%1&apos; non è presente nel file di configurazione. Scelga un software di pagamento valido.</translation>
    </message>
</context>
</TS>
