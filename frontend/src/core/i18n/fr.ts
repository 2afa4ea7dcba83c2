// French texts of the page. A key missing here is shown in English.
import { logbookFr } from "./logbook.fr";
import { settingsFr } from "./settings.fr";

// The texts of the parts with views of their own live beside those views.
import { lookupFr } from "../../refdata/lookup/lookup.fr";
import { udpFr } from "../../interchange/udp/udp.fr";
import { reflistsFr } from "../../refdata/lists/reflists.fr";
import { ulsFr } from "../../refdata/uls/uls.fr";
import { contestFr } from "../../interchange/contest/contest.fr";
import { potaFr } from "../../awards/pota/pota.fr";
import { extsvcFr } from "../../online/logbooks/extsvc.fr";
import { emailFr } from "../../online/email/email.fr";
import { qslFr } from "../../qslcard/qsl.fr";
import { qslMailFr } from "../../qslcard/mail.fr";
import { audioFr } from "../../audio/service/audio.fr";
import { alertsFr } from "../../cluster/alerts/alerts.fr";
import { teamFr } from "../../cluster/team/team.fr";
import { catFr } from "../../rig/cat/cat.fr";
import { flexFr } from "../../rig/flex/flex.fr";
import { clusterFr } from "../../cluster/spots/cluster.fr";
import { cwFr } from "../../audio/cw/decoder/cw.fr";
import { stationFr } from "../../station/station.fr";
import { keyerFr } from "../../audio/cw/keyer/keyer.fr";
import { antennaFr } from "../../station/antenna.fr";
import { motorFr } from "../../station/motor.fr";
import { relaysFr } from "../../station/relays.fr";
import { ampsFr } from "../../station/amps.fr";
import { netFr } from "../../cluster/nets/net.fr";
import { awardDefsFr } from "../../awards/defs/awarddefs.fr";
import { awardrefsFr } from "../../awards/refs/awardrefs.fr";
import { awardsFr } from "../../awards/tables/awards.fr";
import { awardLabelsFr } from "../../awards/tables/awardlabels.fr";
import { viewsFr } from "./views.fr";
import { filesFr } from "../files/files.fr";
import { adifFr } from "../../interchange/adif/adif.fr";
import { wordsFr } from "./words.fr";

export const fr: Record<string, string> = {
  ...udpFr,
  ...reflistsFr,
  ...ulsFr,
  ...lookupFr,
  ...contestFr,
  ...potaFr,
  ...extsvcFr,
  ...emailFr,
  ...qslFr,
  ...qslMailFr,
  ...audioFr,
  ...alertsFr,
  ...teamFr,
  ...catFr,
  ...flexFr,
  ...clusterFr,
  ...netFr,
  ...cwFr,
  ...stationFr,
  ...keyerFr,
  ...antennaFr,
  ...motorFr,
  ...relaysFr,
  ...ampsFr,
  ...awardDefsFr,
  ...awardrefsFr,
  ...awardsFr,
  ...awardLabelsFr,
  ...viewsFr,
  ...filesFr,
  ...adifFr,
  ...wordsFr,
  // Barre de menus
  "menu.file": "Fichier",
  "menu.edit": "Édition",
  "menu.view": "Affichage",
  "menu.tools": "Outils",
  "menu.help": "Aide",
  "menu.notYet": "Pas encore disponible dans cette version",
  "file.importAdif": "Importer ADIF…",
  "file.exportAdif": "Exporter ADIF…",
  "file.exporting": "Export en cours…",
  "file.exportCabrillo": "Exporter Cabrillo…",
  "file.deleteAll": "Supprimer tous les QSO…",
  "file.exit": "Quitter",
  "edit.editSelected": "Modifier le QSO sélectionné…",
  "edit.deleteSelected": "Supprimer le QSO sélectionné",
  "edit.deleteMany": "Supprimer les {n} QSO sélectionnés",
  "edit.bulkEdit": "Modifier un champ en lot…",
  "edit.bulkEditMany": "Modifier un champ en lot ({n})…",
  "edit.preferences": "Préférences…",
  "view.refresh": "Actualiser",
  "view.clearFilters": "Effacer les filtres",
  "tools.qslManager": "Gestionnaire QSL…",
  "tools.statistics": "Statistiques",
  "tools.stationControl": "Contrôle de la station",
  "tools.cardDesigner": "Éditeur de cartes QSL…",
  "tools.cwKeyer": "Manipulateur CW WinKeyer",
  "tools.voiceKeyer": "Manipulateur vocal numérique",
  "tools.cwDecoder": "Décodeur CW (audio RX)",
  "tools.net": "Contrôle de NET",
  "tools.contest": "Mode concours",
  "tools.alerts": "Gestion des alertes…",
  "tools.duplicates": "Rechercher les doublons…",
  "tools.refreshCty": "Recharger cty.dat",
  "tools.refreshingCty": "Rechargement de cty.dat…",
  "tools.ctyDone": "cty.dat rechargé — {n} entités chargées",
  "tools.ctyFailed": "Échec du rechargement de cty.dat : {err}",
  "tools.downloadRefs": "Télécharger les listes de références (IOTA/POTA/WWFF/SOTA)",
  "tools.downloadingRefs": "Téléchargement des listes de références…",
  "tools.refsDone": "Listes de références à jour — {summary}",
  "tools.refsFailed": "Échec du téléchargement des références : {err}",
  "help.whatsNew": "Nouveautés",
  "help.sendLog": "Envoyer le journal de diagnostic à l'équipe Karvex",
  "help.sendingLog": "Envoi du journal…",
  "help.sendLogThanks": "Merci — l'équipe Karvex a bien reçu votre journal.",
  "help.sendLogFailed": "Impossible d'envoyer le journal : {err}",
  "help.donate": "♥  Soutenir Karvex (don)",
  "help.about": "À propos de Karvex",
  "help.tagline": "Carnet de trafic radioamateur",
  "help.version": "version {version}",
  "help.developedBy": "Développé par {name}",
  "help.goodDx": "73 & bons DX",
  "upd.noFeed": "Aucune source de mises à jour n'est configurée",
  "upd.checkFailed": "Impossible de vérifier les mises à jour",

  // Onglets principaux
  "tab.main": "Principal",
  "tab.recent": "QSO récents",
  "tab.cluster": "Cluster",
  "tab.worked": "Déjà contacté",
  "tab.awards": "Diplômes",
  "tab.bandmap": "Carte de bande",
  "tab.contest": "Concours",
  "tab.net": "Net",
  "tab.flex": "Console Flex",
  "tab.icom": "Console Icom",
  "tab.yaesu": "Console Yaesu",
  "tab.stats": "Statistiques",
  "tab.station": "Contrôle de la station",
  "tab.qslmgr": "Gestionnaire QSL",
  "tab.close": "Fermer {name}",
  "tab.contestRunning": "Session de concours en cours",
  "tab.workedBadge": "{n} QSO avec cet indicatif",

  // En-tête, barre d'état et messages
  "nav.version": "v{version}",
  "nav.bandMap": "Carte de bande",
  "nav.bandMapTitle": "Afficher une carte de bande ancrée sur le côté (l'onglet Carte de bande en montre plusieurs)",
  "nav.compact": "Mode compact (petite fenêtre toujours au premier plan)",
  "nav.exitCompact": "Quitter le mode compact",
  "nav.minimise": "Réduire",
  "nav.maximise": "Agrandir",
  "nav.restore": "Restaurer",
  "nav.close": "Fermer",
  "nav.setStation": "Définir la station",
  "nav.manageProfiles": "Gérer les profils…",
  "nav.searchCallsign": "Rechercher un indicatif…",
  "nav.refresh": "Actualiser",
  "nav.qsoCount": "Nombre de QSO {n}",
  "nav.cluster": "Cluster",
  "nav.catOff": "CAT désactivé",
  "nav.rotator": "Rotor",
  "nav.utc": "{time}Z",
  "nav.logbookMysql": "Carnet MySQL partagé — {label}",
  "nav.logbookSqlite": "Carnet SQLite local — {label}",
  "nav.messageTitle": "Cliquer pour lire le message complet",
  "nav.dismiss": "Fermer",
  "nav.startupFailed": "Échec du démarrage : {err}",
  "nav.dbPath": "Chemin de la base : {path}",
  "nav.closing": "Fermeture de Karvex…",
  "nav.nothingToDo": "Rien à faire, fermeture.",
  "nav.stepDone": "Terminé",
  "nav.stepRunning": "En cours",
  "nav.stepError": "Échec",
  "nav.stepPending": "En attente",

  // Dialogue des préférences
  "settings.title": "Préférences",
  "settings.loading": "Chargement…",
  "settings.notYet": "Ces réglages ne sont pas encore disponibles dans cette version",
  "settings.cancel": "Annuler",
  "settings.save": "Enregistrer",
  "settings.saveClose": "Enregistrer et fermer",
  "settings.saving": "Enregistrement…",
  "settings.saved": "Réglages enregistrés.",
  "settings.groupUser": "Configuration de l'utilisateur",
  "settings.groupSoftware": "Configuration du logiciel",
  "settings.groupHardware": "Configuration du matériel",
  "sec.station": "Informations de la station",
  "sec.profiles": "Profils",
  "sec.operating": "Conditions de trafic",
  "sec.confirmations": "Confirmations",
  "sec.externalServices": "Services externes",
  "sec.general": "Général",
  "sec.email": "E-mail (SMTP)",
  "sec.lookup": "Recherche d'indicatif",
  "sec.lists": "Listes",
  "sec.listsBands": "Bandes",
  "sec.listsModes": "Modes et RST par défaut",
  "sec.cluster": "DX Cluster",
  "sec.udp": "Intégrations UDP",
  "sec.adifmon": "Surveillance ADIF",
  "sec.uscounties": "Comtés US",
  "sec.database": "Base de données",
  "sec.autostart": "Démarrage automatique",
  "sec.cat": "Interface CAT",
  "sec.rotator": "Rotor",
  "sec.winkeyer": "Manipulateur CW",
  "sec.antenna": "Ultrabeam / Steppir",
  "sec.antgenius": "Antenna Genius",
  "sec.tunergenius": "Tuner Genius",
  "sec.pgxl": "Amplificateur",
  "sec.flex": "FlexRadio",
  "sec.relayauto": "Commande automatique des relais",
  "sec.audio": "Périphériques audio et manipulateur vocal",

  // Section Général
  "gen.language": "Langue",
  "gen.dateDisplay": "Affichage des dates",
  "gen.dateIso": "Standard",
  "gen.dateFr": "Français",
  "gen.dateUs": "États-Unis",
  "gen.theme": "Thème",
  "gen.autofocusWB": "Afficher l'onglet Déjà contacté pour les stations connues",
  "gen.autofocusWBHint": "(une fois par indicatif, s'il a déjà été contacté)",
  "gen.showBeamOnMap": "Afficher la direction de l'antenne sur la carte principale",
  "gen.showBeamOnMapHint": "(la ligne du cap du rotor)",
  "gen.startEqualsEnd": "Heure de début du QSO = heure de fin",
  "gen.startEqualsEndHint": "(les deux heures prises au moment de l'enregistrement)",
  "gen.showQsoRate": "Afficher le rythme de QSO dans l'en-tête",
  "gen.showQsoRateHint": "(QSO par heure)",
  "gen.lookupOnBlur": "Rechercher l'indicatif seulement en quittant le champ",
  "gen.lookupOnBlurHint": "(plutôt que pendant la saisie)",
  "gen.groupDigitalSlots": "Regrouper les modes numériques (à la manière du DXCC)",
  "gen.groupDigitalSlotsHint": "(FT8, RTTY, PSK… comptent pour un seul créneau)",
  "gen.checkUpdates": "Rechercher les mises à jour au démarrage",
  "gen.checkUpdatesHint": "(demande la dernière version à chaque démarrage)",
  "gen.mainView": "Vue principale",
  "gen.mainViewHint": "Choisissez ce que l'onglet Principal montre de chaque côté (par profil).",
  "gen.leftPane": "Volet gauche",
  "gen.rightPane": "Volet droit",
  "gen.pane.map1": "Carte — orthodromie + faisceau",
  "gen.pane.map2": "Carte — locator (rues)",
  "gen.pane.cluster": "Spots du cluster",
  "gen.pane.worked": "Déjà contacté",
  "gen.pane.recent": "QSO récents",
  "gen.pane.netcontrol": "Contrôle de net",
  "gen.pane.flex": "Console Flex",
  "gen.pane.icom": "Console Icom",
  "gen.pane.yaesu": "Console Yaesu",
  "gen.encryption": "Chiffrement des mots de passe",
  "gen.encryptionHint": "Protéger les mots de passe QRZ / HamQTH / LoTW / SMTP enregistrés par une phrase secrète.",
  "gen.passphrase": "Phrase secrète",
  "gen.passConfirm": "Confirmer la phrase secrète",
  "gen.passNew": "Nouvelle phrase secrète",
  "gen.encrypt": "Chiffrer",
  "gen.change": "Changer",
  "gen.passMismatch": "Les phrases secrètes ne correspondent pas",
  "gen.removeEncryption": "Retirer le chiffrement (mots de passe stockés en clair)",
  "gen.encUnlocked": "Les mots de passe sont chiffrés — déverrouillés pour cette session.",
  "gen.encLocked": "Les mots de passe sont chiffrés — verrouillés (redémarrez Karvex et saisissez la phrase secrète pour les déverrouiller).",
  "gen.unlockTitle": "Déverrouiller les mots de passe enregistrés",
  "gen.unlockText": "Saisissez votre phrase secrète pour déchiffrer vos mots de passe QRZ / HamQTH / LoTW / SMTP pour cette session.",
  "gen.later": "Plus tard",
  "gen.unlock": "Déverrouiller",

  // Dialogue de premier démarrage
  "frm.title": "Bienvenue dans Karvex",
  "frm.intro": "Configurez votre station avant de commencer à loguer.",
  "frm.callsign": "Indicatif",
  "frm.locator": "Locator",
  "frm.operator": "Opérateur",
  "frm.owner": "Indicatif du titulaire",
  "frm.opName": "Nom de l'opérateur",
  "frm.defaultsHint": "Laissés vides, l'opérateur et l'indicatif du titulaire reprennent l'indicatif.",
  "frm.confirm": "Enregistrer et commencer",

  // Thèmes
  "theme.auto": "Automatique (système)",
  "theme.light-warm": "Clair chaud",
  "theme.light-cool": "Clair froid",
  "theme.light-sage": "Clair sauge",
  "theme.dim-slate": "Ardoise tamisée",
  "theme.dark-warm": "Sombre chaud",
  "theme.dark-graphite": "Sombre graphite",
  "theme.high-contrast": "Contraste élevé",

  // Langues
  "lang.english": "English",
  "lang.french": "Français",
  "lang.chooseEn": "Choose your language",
  "lang.chooseFr": "Choisissez votre langue",

  // Boutons
  "btn.close": "Fermer",
  "btn.cancel": "Annuler",

  // Statistiques d'utilisation (Général)
  "gen.telemetry": "Envoyer des statistiques d'utilisation anonymes",
  "gen.telemetryHint": "identifiant d'installation + version + système, une fois par jour — ni indicatif ni QSO",

  // Nouveautés
  "whatsNew.title": "Nouveautés",
  "whatsNew.gotIt": "Compris",
  "whatsNew.empty": "Pas encore de journal des modifications pour cette version.",

  // Démarrage automatique
  "autostart.hint":
    "Lance des programmes externes (WSJT-X, JTAlert, commande de rotor…) au démarrage de Karvex. Un programme déjà lancé ne l'est pas une seconde fois. Enregistré par profil.",
  "autostart.launchAtStartup": "Lancer au démarrage",
  "autostart.name": "Nom",
  "autostart.launch": "Lancer",
  "autostart.launchNow": "Lancer maintenant",
  "autostart.remove": "Supprimer",
  "autostart.program": "Programme",
  "autostart.browse": "Parcourir",
  "autostart.arguments": "Arguments",
  "autostart.argsPlaceholder": "arguments de ligne de commande facultatifs",
  "autostart.add": "Ajouter un programme…",
  "autostart.empty": "Aucun programme — ajoutez-en un ci-dessous.",
  "autostart.launched": "✓ lancé",
  "autostart.alreadyRunning": "déjà lancé — pas relancé",
  "autostart.missing": "✗ exécutable introuvable",
  "autostart.done": "terminé",

  // The log views
  ...logbookFr,
  ...settingsFr,
};
