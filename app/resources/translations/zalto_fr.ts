<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="de">
<context>
    <name>AboutDlg</name>
    <message>
        <source>Info über Zalto</source>
        <translation>À propos de Zalto II</translation>
    </message>
    <message>
        <source>Trevalon AG · Beispielweg 12 · CH-8000 Zürich · www.trevalon.example</source>
        <translation>Trevalon AG · Beispielweg 12 · CH-8000 Zurich · www.trevalon.example</translation>
    </message>
    <message>
        <source>https://support.trevalon.example/zalto-ii</source>
        <translation>https://support.trevalon.example/fr/zalto-ii</translation>
    </message>
    <message>
        <source>Support-Webseite</source>
        <translation>Site d’assistance</translation>
    </message>
    <message>
        <source>https://www.trevalon.example/kontakt</source>
        <translation>https://www.trevalon.example/fr/contact</translation>
    </message>
    <message>
        <source>Kontaktformular</source>
        <translation>Formulaire de contact</translation>
    </message>
    <message>
        <source>kostenlos</source>
        <translation>gratuit</translation>
    </message>
    <message>
        <source>Hotline 0900 000 000</source>
        <translation>Hotline 0900 000 000</translation>
    </message>
    <message>
        <source>* CHF 2.50 pro Minute aus dem Schweizer Festnetz.
Die Tarife aus den Mobilnetzen können abweichen.</source>
        <translation>* CHF 2.50 par minute depuis le réseau fixe suisse.
Les tarifs depuis les réseaux mobiles peuvent différer.</translation>
    </message>
    <message>
        <source>Zalto Version: %1 | Cfg-File Version: %2 | Seriennummer: %3</source>
        <translation>Version de Zalto : %1 | Version du fichier Cfg : %2 | Numéro de série : %3</translation>
    </message>
    <message>
        <source>Zalto II verwendet %1 unter %2 sowie %3 und %4 unter %5.</source>
        <translation>Zalto II utilise %1 sous %2 ainsi que %3 et %4 sous %5.</translation>
    </message>
    <message>
        <source>Fernwartung</source>
        <translation>Télémaintenance</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Mise à jour</translation>
    </message>
    <message>
        <source>Suche nach Updates...</source>
        <translation>Recherche de mises à jour...</translation>
    </message>
    <message>
        <source>Bei der Suche nach Updates ist folgender Fehler aufgetreten:
%1</source>
        <translation>L’erreur suivante s’est produite lors de la recherche de mises à jour :
%1</translation>
    </message>
    <message>
        <source>TVL.Zalto II Update</source>
        <translation>Mise à jour de Zalto II</translation>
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
        <translation>https://support.trevalon.example/fr/zalto-ii/manuel</translation>
    </message>
    <message>
        <source>ZaltoESR_de.mpg</source>
        <translation>https://support.trevalon.example/fr/zalto-ii/video</translation>
    </message>
    <message>
        <source>Zalto Konfigurationsdatei</source>
        <translation>Zalto II – fichier de configuration</translation>
    </message>
    <message>
        <source>Die Konfigurationsdatei &apos;%1&apos; konnte nicht geöffnet werden! Die Anwendung ist offenbar nicht korrekt installiert.</source>
        <translation>Le fichier de configuration &apos;%1&apos; n&apos;a pas pu être ouvert ! L&apos;application ne semble pas être installée correctement.</translation>
    </message>
    <message>
        <source>Zalto Hilfe</source>
        <translation>Zalto II – aide</translation>
    </message>
    <message>
        <source>Die Hilfedatei &apos;%1&apos; konnte nicht geöffnet werden! Die Anwendung ist offenbar nicht korrekt installiert.</source>
        <translation>Le fichier d&apos;aide &apos;%1&apos; n&apos;a pas pu être ouvert ! L&apos;application ne semble pas être installée correctement.</translation>
    </message>
    <message>
        <source>Zalto Video</source>
        <translation>Zalto II – vidéo</translation>
    </message>
    <message>
        <source>Die Video-Datei &apos;%1&apos; konnte nicht geöffnet werden! Die Anwendung ist offenbar nicht korrekt installiert.</source>
        <translation>Le fichier vidéo &apos;%1&apos; n&apos;a pas pu être ouvert ! L&apos;application ne semble pas être installée correctement.</translation>
    </message>
    <message>
        <source>Zalto Fernwartung</source>
        <translation>Zalto II – télémaintenance</translation>
    </message>
    <message>
        <source>TeamViewer QuickSupport konnte nicht gefunden werden!</source>
        <translation>TeamViewer QuickSupport est introuvable !</translation>
    </message>
</context>
<context>
    <name>CodelineErrorDlg</name>
    <message>
        <source>Zalto - Fehlerhafte Codierzeile</source>
        <translation>Zalto II – ligne de codage erronée</translation>
    </message>
    <message>
        <source>Codierzeile ist falsch oder unvollständig</source>
        <translation>La ligne de codage est fausse ou incomplète</translation>
    </message>
    <message>
        <source>Handbuch anzeigen</source>
        <translation>Afficher le manuel</translation>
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
        <translation>%2 · © %1 Trevalon AG, tous droits réservés</translation>
    </message>
</context>
<context>
    <name>QDialogButtonBox</name>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fermer</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;Non</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Oui</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Initialisiere Zalto</source>
        <translation>Initialisation de Zalto</translation>
    </message>
    <message>
        <source>Der Zalto wird bereits von Anwendung &apos;%1&apos; benützt!</source>
        <translation>Le Zalto est déjà utilisé par l&apos;application &apos;%1&apos; !</translation>
    </message>
    <message>
        <source>Beim initialisieren von Zalto ist der interne Fehler &apos;%1&apos; aufgetreten!</source>
        <translation>L&apos;erreur interne &apos;%1&apos; s&apos;est produite lors de l&apos;initialisation de Zalto !</translation>
    </message>
    <message>
        <source>Beim initialisieren von Zalto OCR ist der interne Fehler &apos;%1&apos; aufgetreten!</source>
        <translation>L&apos;erreur interne &apos;%1&apos; s&apos;est produite lors de l&apos;initialisation de Zalto OCR !</translation>
    </message>
    <message>
        <source>Verbinde mit Zalto</source>
        <translation>Connexion au Zalto</translation>
    </message>
    <message>
        <source>Ein anderer Zalto ist bereits mit dem Computer verbunden!</source>
        <translation>Un autre Zalto est déjà connecté à l&apos;ordinateur !</translation>
    </message>
    <message>
        <source>Ein interner Fehler ist aufgetreten beim Versuch, die Anwendung mit dem Zalto zu verbinden.</source>
        <translation>Une erreur interne s&apos;est produite lors de la connexion de l&apos;application au Zalto.</translation>
    </message>
    <message>
        <source>Empfangenes Bild vom Scanner</source>
        <translation>Image reçue du scanner</translation>
    </message>
    <message>
        <source>System out of memory</source>
        <translation>Mémoire insuffisante</translation>
    </message>
    <message>
        <source>The scanned line is to long to process</source>
        <translation>La ligne scannée est trop longue pour être traitée</translation>
    </message>
    <message>
        <source>Scan image library internal error</source>
        <translation>Erreur interne de la bibliothèque d&apos;images de scan</translation>
    </message>
    <message>
        <source>Bad image settings</source>
        <translation>Paramètres d&apos;image non valides</translation>
    </message>
    <message>
        <source>Ein interner Fehler ist aufgetreten beim Empfangen des Bildes!</source>
        <translation>Une erreur interne s&apos;est produite lors de la réception de l&apos;image !</translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <source>Ziffern</source>
        <translation>Chiffres</translation>
    </message>
    <message>
        <source>Barcode</source>
        <translation>Code-barres</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>Texte</translation>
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
        <translation>Zalto II – fichier de configuration</translation>
    </message>
    <message>
        <source>Die Konfigurationsdatei enthält keine Kreditoren-Software zur Auswahl! Bitte installieren Sie eine aktuelle Konfigurationsdatei</source>
        <translation>Le fichier de configuration ne propose aucun logiciel de paiement ! Veuillez installer un fichier de configuration à jour</translation>
    </message>
    <message>
        <source>Zalto Einstellungen</source>
        <translation>Zalto II – paramètres</translation>
    </message>
    <message>
        <source>Sprache</source>
        <translation>Langue</translation>
    </message>
    <message>
        <source>Banking</source>
        <translation>Banking</translation>
    </message>
    <message>
        <source>Text &amp;&amp; Nummern</source>
        <translation>Texte &amp;&amp; numéros</translation>
    </message>
    <message>
        <source>Funktionstaste</source>
        <translation>Touche de fonction</translation>
    </message>
    <message>
        <source>Signal</source>
        <translation>Signal</translation>
    </message>
    <message>
        <source>Wählen Sie die Sprache für Menüs,
Dialogfelder und Nachrichten</source>
        <translation>Choisissez la langue des menus,
des boîtes de dialogue et des messages</translation>
    </message>
    <message>
        <source>Wählen Sie Ihre Zahlungserfassungs-Software bzw. eBanking-Webseite Ihres 
Finanzinstitutes aus:</source>
        <translation>Choisissez votre logiciel de saisie des paiements ou le site 
e-banking de votre établissement financier :</translation>
    </message>
    <message>
        <source>Wählen Sie die Sprache des Textes,
den Sie mit dem Zalto lesen wollen.</source>
        <translation>Choisissez la langue du texte
que vous voulez lire avec le Zalto II.</translation>
    </message>
    <message>
        <source>&amp;Nichts</source>
        <translation>&amp;Rien</translation>
    </message>
    <message>
        <source>&amp;Tabulatortaste</source>
        <translation>&amp;Tabulation</translation>
    </message>
    <message>
        <source>&amp;Eingabetaste</source>
        <translation>&amp;Entrée</translation>
    </message>
    <message>
        <source>&amp;Leerzeichen</source>
        <translation>E&amp;space</translation>
    </message>
    <message>
        <source>Wählen Sie das Zeichen, welches
auf den Text oder die Ziffern folgt.</source>
        <translation>Choisissez le caractère qui suit
le texte ou les chiffres.</translation>
    </message>
    <message>
        <source>Ordnen Sie der Funktionstaste die
gewünschte Funktion zu.</source>
        <translation>Attribuez la fonction souhaitée
à la touche de fonction.</translation>
    </message>
    <message>
        <source>&amp;Modus umschalten</source>
        <translation>&amp;Changer de mode</translation>
    </message>
    <message>
        <source>&amp;Rücktaste</source>
        <translation>Retour &amp;arrière</translation>
    </message>
    <message>
        <source>Es&amp;cape</source>
        <translation>É&amp;chap</translation>
    </message>
    <message>
        <source>Text e&amp;infügen:</source>
        <translation>&amp;Insérer le texte :</translation>
    </message>
    <message>
        <source>Ausgewählte Modi</source>
        <translation>Modes choisis</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>Texte</translation>
    </message>
    <message>
        <source>Ziffern</source>
        <translation>Chiffres</translation>
    </message>
    <message>
        <source>IBAN</source>
        <translation>IBAN</translation>
    </message>
    <message>
        <source>Zalto kann mit einem akustischen
Signal anzeigen, ob ein Lesevorgang
erfolgreich war oder nicht.</source>
        <translation>Le Zalto II peut indiquer par un signal
sonore si une lecture
a réussi ou non.</translation>
    </message>
    <message>
        <source>&amp;Signal ein</source>
        <translation>&amp;Signal activé</translation>
    </message>
</context>
<context>
    <name>TestCenterDlg</name>
    <message>
        <source>Zalto Erste Schritte (1/3)</source>
        <translation>Premiers pas</translation>
    </message>
    <message>
        <source>Zalto Test Center</source>
        <translation>Centre de test</translation>
    </message>
    <message>
        <source>Fertigstellen</source>
        <translation>Terminer</translation>
    </message>
    <message>
        <source>Wiederholen</source>
        <translation>Recommencer</translation>
    </message>
    <message>
        <source>Der Zalto übergibt die eingelesene Codierzeile im gewünschten Datenformat an Ihre Finanzsoftware (z. B. Kontor Finanz)
oder an Ihre E-Banking-Applikation.</source>
        <translation>Le Zalto II transmet la ligne de codage lue, dans le format souhaité, à votre logiciel financier (p. ex. Kontor Finanz)
ou à votre application d’e-banking.</translation>
    </message>
    <message>
        <source>Dazu müssen Sie lediglich die von Ihnen eingesetzte Software auswählen:</source>
        <translation>Il vous suffit pour cela de choisir le logiciel que vous utilisez :</translation>
    </message>
    <message>
        <source>Hinweis: Die Ausgabe der eingelesenen Codierzeile erfolgt immer dort, wo der Cursor aktuell steht.
Bei einigen Applikationen muss der Cursor von Ihnen im entsprechenden Datenfeld gesetzt werden.</source>
        <translation>Remarque : la ligne de codage lue est toujours saisie là où se trouve le curseur.
Dans certaines applications, vous devez placer vous-même le curseur dans le champ correspondant.</translation>
    </message>
    <message>
        <source>Beispiel: Manuelle Platzierung des Cursors im Datenfeld neben dem roten Pfeil</source>
        <translation>Exemple : placement manuel du curseur dans le champ à côté de la flèche rouge</translation>
    </message>
    <message>
        <source>Willkommen im Test-Center</source>
        <translation>Bienvenue dans le centre de test</translation>
    </message>
    <message>
        <source>So einfach erfassen Sie die Codierzeile eines orangen Einzahlungsscheins (ESR):</source>
        <translation>&lt;b&gt;Voici comment saisir la ligne de codage d’un bulletin de versement orange (BVR) :&lt;/b&gt;</translation>
    </message>
    <message>
        <source>1. Setzen Sie den Scan Modus vom Zalto auf «Banking»
2. Positionieren Sie den Cursor dort, wo die Codierzeile eingelesen werden soll</source>
        <translation>&lt;html&gt;&lt;p style=&quot;line-height:110%&quot;&gt;1. Réglez le mode de lecture du Zalto II sur «Banking»&lt;br&gt;2. Placez le curseur là où la ligne de codage doit être saisie&lt;/p&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>3. Setzen Sie den Zalto an den Beginn oder das Ende der Codierzeile
4. Drücken Sie den Zalto leicht nach unten um das Einleselicht zu aktivieren
5. Ziehen Sie den Zalto mit einer ruhigen Bewegung über die gesamte Codierzeile
6. Setzen Sie den Zalto ab – schon wird die Codierzeile in das aktive Feld übertragen</source>
        <translation>&lt;html&gt;&lt;p style=&quot;line-height:110%&quot;&gt;3. Posez le Zalto II au début ou à la fin de la ligne de codage&lt;br&gt;4. Appuyez légèrement sur le Zalto II pour allumer la lumière de lecture&lt;br&gt;5. Faites glisser le Zalto II d’un mouvement régulier sur toute la ligne de codage&lt;br&gt;6. Soulevez le Zalto II – la ligne de codage est aussitôt transmise dans le champ actif&lt;/p&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Hilfestellung:</source>
        <translation>Aide :</translation>
    </message>
    <message>
        <source>Handbuch</source>
        <translation>Manuel</translation>
    </message>
    <message>
        <source>Sie haben erfolgreich einen Einzahlungsschein eingelesen. Der eingelesene Einzahlungsschein
hat folgende Daten:</source>
        <translation>Vous avez lu un bulletin de versement avec succès. Le bulletin de versement lu
contient les données suivantes :</translation>
    </message>
    <message>
        <source>Konto:</source>
        <translation>Compte :</translation>
    </message>
    <message>
        <source>Referenz-Nr:</source>
        <translation>N° de référence :</translation>
    </message>
    <message>
        <source>Betrag:</source>
        <translation>Montant :</translation>
    </message>
    <message>
        <source>Scanner-Testlauf</source>
        <translation>Test du scanner</translation>
    </message>
    <message>
        <source>Sie müssen den Cursor zuerst in das Textfeld setzen!</source>
        <translation>Vous devez d’abord placer le curseur dans le champ de texte !</translation>
    </message>
    <message>
        <source>Leider hat das Einlesen nicht funktioniert. Versuchen Sie es nochmals.</source>
        <translation>La lecture n’a malheureusement pas fonctionné. Veuillez réessayer.</translation>
    </message>
    <message>
        <source>Roter Einzahlungsschein hat keine ReferenzNr.</source>
        <translation>Un bulletin de versement rouge n’a pas de n° de référence.</translation>
    </message>
    <message>
        <source>Keine Zahlungserfassungs-Software ausgewählt</source>
        <translation>Aucun logiciel de paiement choisi</translation>
    </message>
    <message>
        <source>Sie haben noch keine Zahlungserfassungs-Software ausgewählt. Wählen Sie bitte Ihre Zahlungserfassungs-Software aus.</source>
        <translation>Vous n’avez pas encore choisi de logiciel financier. Veuillez choisir votre logiciel financier.</translation>
    </message>
</context>
<context>
    <name>UpdateChecker</name>
    <message>
        <source>Die Adresse des Lizenzservers ist keine HTTPS-Adresse: %1</source>
        <translation>L&apos;adresse du serveur de licences n&apos;est pas une adresse HTTPS : %1</translation>
    </message>
    <message>
        <source>Ungültige Antwort vom Lizenzserver.</source>
        <translation>Réponse non valide du serveur de licences.</translation>
    </message>
    <message>
        <source>Zeitüberschreitung: keine Antwort vom Lizenzserver.</source>
        <translation>Délai dépassé : aucune réponse du serveur de licences.</translation>
    </message>
    <message>
        <source>Keine Antwort vom Lizenzserver.</source>
        <translation>Aucune réponse du serveur de licences.</translation>
    </message>
    <message>
        <source>TVL.Zalto II Update</source>
        <translation>Mise à jour de Zalto II</translation>
    </message>
    <message>
        <source>Ein Update ist verfügbar.

Möchten Sie den TVL.Zalto II aktualisieren?</source>
        <translation>Une mise à jour est disponible.

Voulez-vous mettre à jour le Zalto II ?</translation>
    </message>
    <message>
        <source>Sie sind auf dem neusten Stand!</source>
        <translation>Vous disposez de la version la plus récente !</translation>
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
        <translation>Vous avez lu un bulletin de versement et le TVL.Zalto II est réglé sur &apos;%1&apos;. Les bulletins de versement ne sont vérifiés qu&apos;avec le réglage &apos;Banking&apos;.

Passer automatiquement le TVL.Zalto II sur &apos;Banking&apos; ?</translation>
    </message>
    <message>
        <source>Sie haben noch keine Zahlungs-Software ausgewählt. Wählen Sie bitte Ihre Zahlungs-Software aus.</source>
        <translation>Vous n&apos;avez pas encore choisi de logiciel de paiement. Veuillez choisir votre logiciel de paiement.</translation>
    </message>
    <message>
        <source>Ein interner Fehler ist aufgetreten.</source>
        <translation>Une erreur interne s&apos;est produite.</translation>
    </message>
    <message>
        <source>Sie haben keine Codierzeile eingelesen.</source>
        <translation>Vous n&apos;avez pas lu de ligne de codage.</translation>
    </message>
    <message>
        <source>Sie haben die Funktionstaste gedrückt.
Während dem Scannen brauchen Sie die Funktionstaste nicht zu drücken. 

Die gewünschte Funktion der Taste kann in den Einstellungen ausgewählt werden.

Möchten Sie eine Funktion gleich auswählen?</source>
        <translation>Vous avez appuyé sur la touche de fonction.
Pendant la lecture, vous n&apos;avez pas besoin d&apos;appuyer sur la touche de fonction. 

La fonction souhaitée de la touche peut être choisie dans les réglages.

Voulez-vous choisir une fonction maintenant ?</translation>
    </message>
    <message>
        <source>Wählen Sie mindestens 2 Modi aus</source>
        <translation>Choisissez au moins 2 modes</translation>
    </message>
    <message>
        <source>CTRL+SHIFT+R</source>
        <translation>CTRL+SHIFT+R</translation>
    </message>
    <message>
        <source>&amp;Ablage</source>
        <translation>&amp;Fichier</translation>
    </message>
    <message>
        <source>&amp;Modus</source>
        <translation>&amp;Mode</translation>
    </message>
    <message>
        <source>&amp;Kreditor-Software</source>
        <translation>&amp;Logiciel de paiement</translation>
    </message>
    <message>
        <source>&amp;Hilfe</source>
        <translation>&amp;Aide</translation>
    </message>
    <message>
        <source>&amp;Beenden</source>
        <translation>&amp;Quitter</translation>
    </message>
    <message>
        <source>Zalto beenden</source>
        <translation>Quitter Zalto</translation>
    </message>
    <message>
        <source>&amp;Einstellungen...</source>
        <translation>&amp;Réglages...</translation>
    </message>
    <message>
        <source>Zalto konfigurieren</source>
        <translation>Configurer Zalto</translation>
    </message>
    <message>
        <source>&amp;Test Center</source>
        <translation>&amp;Test Center</translation>
    </message>
    <message>
        <source>Zalto Testcenter ausführen</source>
        <translation>Lancer le Test Center de Zalto</translation>
    </message>
    <message>
        <source>Zalto Bedienungsanleitung anzeigen</source>
        <translation>Afficher le mode d&apos;emploi de Zalto</translation>
    </message>
    <message>
        <source>&amp;Info über Zalto</source>
        <translation>&amp;À propos de Zalto</translation>
    </message>
    <message>
        <source>Banking</source>
        <translation>Banking</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>Texte</translation>
    </message>
    <message>
        <source>Ziffern</source>
        <translation>Chiffres</translation>
    </message>
    <message>
        <source>Barcode</source>
        <translation>Code-barres</translation>
    </message>
    <message>
        <source>IBAN</source>
        <translation>IBAN</translation>
    </message>
    <message>
        <source>Die Zahlungssoftware &apos;%1&apos; ist in der Konfigurationsdatei nicht vorhanden. Wählen Sie bitte eine gültige Zahlungssoftware aus.</source>
        <translation>Le logiciel de paiement &apos;%1&apos; n&apos;existe pas dans le fichier de configuration. Veuillez choisir un logiciel de paiement valable.</translation>
    </message>
</context>
</TS>
