/*
 * Holds the five language records of S as function-local constants and picks one from a locale
 * name. forLocale lower-cases the name, takes the part before the first "_" or "-", and compares
 * it with fixed language codes; current passes it the system locale's name. Each record is built
 * on the first call of its function and then returned by reference, so callers can compare records
 * by address and keep the reference for the life of the process. updateNoticeFor is the only
 * method that builds a new string: it fills the version into a copy of the record's template.
 */
#include "strings/strings.h"

#include <QLocale>
#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace quorva {

// Returns a reference to one of the five statics, at the same address on every call for a given
// language, which is how the tests check which record was chosen.
const S& S::forLocale(const QString& localeName) {
    // Built once, on the first call, and not on every lookup; C++ makes that first initialisation
    // safe when several threads call at once. Both "_" (as in "da_DK") and "-" (as in "nb-NO") end
    // the language part.
    static const QRegularExpression separator(u"[_-]"_s);
    // split keeps empty parts, so the list always has at least one element and first() is defined
    // even for an empty name. An empty name, or one starting with a separator such as "-da", gives
    // an empty language and falls through to English. Only the first part is looked at, so
    // ".UTF-8" in "de_DE.UTF-8" is ignored, and lower-casing first makes "NB_no" and "DE_AT"
    // match.
    const QString language = localeName.toLower().split(separator).first();
    // Only exact codes match: "dan", "svenska" or "danish" are not recognised and give English.
    if (language == u"da")
        return danish();
    if (language == u"sv")
        return swedish();
    // Norwegian takes both written forms, "nb" and "nn", as well as the bare "no".
    if (language == u"nb" || language == u"no" || language == u"nn")
        return norwegian();
    if (language == u"de")
        return german();
    // The fallback for every other language, the "C" locale and names that don't split into a
    // known code.
    return english();
}

const S& S::current() {
    // Nothing is cached here: each call asks QLocale for the system locale's name, such as
    // "nb_NO", and runs it through forLocale, which keeps returning the same static record per
    // language.
    return forLocale(QLocale::system().name());
}

QString S::updateNoticeFor(const QString& version) const {
    // The record itself stays untouched because the copy is changed and returned. replace
    // substitutes every occurrence, so "{v} and {v}" with "2.0" gives "2.0 and 2.0"; a template
    // with no "{v}" comes back unchanged.
    return QString(updateNotice).replace(u"{v}"_s, version);
}

// The English texts, also returned for any language that forLocale doesn't know.
const S& S::english() {
    // Designated initialisers must follow the order in which S declares its fields, so a new field
    // goes here in its declared place; a field left out would be an empty string, which the
    // record-completeness test rejects. The texts keep typographic characters (the
    // single-character ellipsis, the curly apostrophe and " › " between settings names) that the
    // tests compare exactly.
    static const S record{
        .headline = u"Get help from quorva Support"_s,
        .intro = u"A supporter will see your screen while you share it."_s,
        .shareScreen = u"Share my screen"_s,
        .startingLabel = u"Starting…"_s,
        .yourCode = u"Your code"_s,
        .readCode = u"Read this code to the supporter."_s,
        .waitingLabel = u"Waiting for the supporter…"_s,
        .canSee = u"Support can see your screen"_s,
        .controlling = u"Support is controlling your computer"_s,
        .micOnLabel = u"Microphone on"_s,
        .points =
            {u"The supporter sees your whole screen, including other apps and notifications."_s,
             u"They can only click and type if you allow it. You’re asked each time."_s,
             u"They can turn on your microphone to talk with you. This window shows when it’s on."_s,
             u"You can stop at any time."_s},
        .stopControl = u"Stop control"_s,
        .endSession = u"End"_s,
        .sessionEnded = u"The session has ended."_s,
        .endedByAgent = u"The supporter ended the session."_s,
        .shareAgain = u"Share again"_s,
        .askTitle = u"Allow support to control your computer?"_s,
        .askBody =
            u"The supporter will be able to click and type anywhere on your computer until you stop control or end the session."_s,
        .askWho = u"Request from: "_s,
        .allowControl = u"Allow control"_s,
        .dontAllow = u"Don’t allow"_s,
        .accessibilityHelp =
            u"To allow control, switch on quorva Support under System Settings › Privacy & Security › Accessibility. Then ask the supporter to try again."_s,
        .openSettings = u"Open settings"_s,
        .waylandHelp =
            u"Control isn’t possible in this Linux session (Wayland). The supporter can still see your screen. Log in with an X11 session to allow control."_s,
        .fileRequested = u"The supporter asks for a file. Only the file you choose is sent."_s,
        .savedIn = u"Saved in Downloads: "_s,
        .startFailed = u"Couldn’t start: "_s,
        .screenRecordingHelp =
            u"To share your screen, switch on quorva Support under System Settings › Privacy & Security › Screen Recording. Then quit and reopen quorva Support."_s,
        .shareDeclinedHelp =
            u"Your screen wasn’t shared: the system’s window closed without a screen chosen. Press the button below, pick your screen in that window and confirm."_s,
        .updateNotice = u"A new version of quorva Support ({v}) is available."_s,
        .download = u"Download"_s,
        .tooOld =
            u"This version is too old to start a session. Download the new one, then open it again."_s,
        .mediaMissing =
            u"quorva Support can’t share your screen: parts of GStreamer are missing on this computer. Install the packages named below, then open quorva Support again:"_s,
    };
    // A reference to the static and never a copy, so every call and every caller sees the one
    // instance.
    return record;
}

// Danish texts, picked for locale names whose first part is "da".
const S& S::danish() {
    // Kept apart from the Norwegian record even where texts coincide, such as "Starter…" and the
    // fourth point, so changing one language never changes the other. As in every record, savedIn,
    // startFailed and askWho end in ": " because a file name, an error text or a name is appended
    // directly.
    static const S record{
        .headline = u"Få hjælp fra quorva Support"_s,
        .intro = u"En supportmedarbejder ser din skærm, mens du deler den."_s,
        .shareScreen = u"Del min skærm"_s,
        .startingLabel = u"Starter…"_s,
        .yourCode = u"Din kode"_s,
        .readCode = u"Læs koden op for medarbejderen."_s,
        .waitingLabel = u"Venter på medarbejderen…"_s,
        .canSee = u"Support kan se din skærm"_s,
        .controlling = u"Support styrer din computer"_s,
        .micOnLabel = u"Mikrofon tændt"_s,
        .points =
            {u"Medarbejderen ser hele din skærm, også andre apps og notifikationer."_s,
             u"Medarbejderen kan kun klikke og skrive, hvis du tillader det. Du bliver spurgt hver gang."_s,
             u"Medarbejderen kan slå din mikrofon til for at tale med dig. Dette vindue viser, når den er tændt."_s,
             u"Du kan stoppe når som helst."_s},
        .stopControl = u"Stop styring"_s,
        .endSession = u"Afslut"_s,
        .sessionEnded = u"Sessionen er slut."_s,
        .endedByAgent = u"Medarbejderen afsluttede sessionen."_s,
        .shareAgain = u"Del igen"_s,
        .askTitle = u"Må support styre din computer?"_s,
        .askBody =
            u"Medarbejderen kan klikke og skrive overalt på din computer, indtil du stopper styringen eller afslutter sessionen."_s,
        .askWho = u"Anmodning fra: "_s,
        .allowControl = u"Tillad styring"_s,
        .dontAllow = u"Tillad ikke"_s,
        .accessibilityHelp =
            u"For at tillade styring skal du slå quorva Support til under Systemindstillinger › Anonymitet og sikkerhed › Tilgængelighed. Bed derefter medarbejderen prøve igen."_s,
        .openSettings = u"Åbn indstillinger"_s,
        .waylandHelp =
            u"Styring er ikke mulig i denne Linux-session (Wayland). Medarbejderen kan stadig se din skærm. Log ind med en X11-session for at tillade styring."_s,
        .fileRequested = u"Medarbejderen beder om en fil. Kun den fil, du vælger, bliver sendt."_s,
        .savedIn = u"Gemt i Overførsler: "_s,
        .startFailed = u"Kunne ikke starte: "_s,
        .screenRecordingHelp =
            u"For at dele din skærm skal du slå quorva Support til under Systemindstillinger › Anonymitet og sikkerhed › Skærmoptagelse. Luk derefter quorva Support, og åbn den igen."_s,
        .shareDeclinedHelp =
            u"Din skærm blev ikke delt: systemets vindue blev lukket, uden at en skærm blev valgt. Tryk på knappen nedenfor, vælg din skærm i vinduet, og bekræft."_s,
        .updateNotice = u"Der er en ny version af quorva Support ({v})."_s,
        .download = u"Hent"_s,
        .tooOld =
            u"Denne version er for gammel til at starte en session. Hent den nye, og åbn den igen."_s,
        .mediaMissing =
            u"quorva Support kan ikke dele din skærm: dele af GStreamer mangler på denne computer. Installer pakkerne nedenfor, og åbn derefter quorva Support igen:"_s,
    };
    return record;
}

// Swedish texts, picked for "sv" with or without a region, such as "sv_FI".
const S& S::swedish() {
    // The four points keep the order of the English ones: what is seen, permission to control, the
    // microphone, and stopping.
    static const S record{
        .headline = u"Få hjälp från quorva Support"_s,
        .intro = u"En supportmedarbetare ser din skärm medan du delar den."_s,
        .shareScreen = u"Dela min skärm"_s,
        .startingLabel = u"Startar…"_s,
        .yourCode = u"Din kod"_s,
        .readCode = u"Läs upp koden för medarbetaren."_s,
        .waitingLabel = u"Väntar på medarbetaren…"_s,
        .canSee = u"Support ser din skärm"_s,
        .controlling = u"Support styr din dator"_s,
        .micOnLabel = u"Mikrofonen på"_s,
        .points =
            {u"Medarbetaren ser hela skärmen, även andra appar och aviseringar."_s,
             u"Medarbetaren kan bara klicka och skriva om du tillåter det. Du får frågan varje gång."_s,
             u"Medarbetaren kan slå på din mikrofon för att prata med dig. Det här fönstret visar när den är på."_s,
             u"Du kan sluta när du vill."_s},
        .stopControl = u"Stoppa styrning"_s,
        .endSession = u"Avsluta"_s,
        .sessionEnded = u"Sessionen har avslutats."_s,
        .endedByAgent = u"Medarbetaren avslutade sessionen."_s,
        .shareAgain = u"Dela igen"_s,
        .askTitle = u"Får support styra din dator?"_s,
        .askBody =
            u"Medarbetaren kan klicka och skriva var som helst på datorn tills du stoppar styrningen eller avslutar sessionen."_s,
        .askWho = u"Förfrågan från: "_s,
        .allowControl = u"Tillåt styrning"_s,
        .dontAllow = u"Tillåt inte"_s,
        .accessibilityHelp =
            u"För att tillåta styrning slår du på quorva Support under Systeminställningar › Integritet och säkerhet › Hjälpmedel. Be sedan medarbetaren försöka igen."_s,
        .openSettings = u"Öppna inställningar"_s,
        .waylandHelp =
            u"Styrning är inte möjlig i den här Linux-sessionen (Wayland). Medarbetaren ser fortfarande din skärm. Logga in med en X11-session för att tillåta styrning."_s,
        .fileRequested = u"Medarbetaren ber om en fil. Bara filen du väljer skickas."_s,
        .savedIn = u"Sparad i Hämtade filer: "_s,
        .startFailed = u"Kunde inte starta: "_s,
        .screenRecordingHelp =
            u"För att dela skärmen slår du på quorva Support under Systeminställningar › Integritet och säkerhet › Skärminspelning. Avsluta sedan quorva Support och öppna den igen."_s,
        .shareDeclinedHelp =
            u"Din skärm delades inte: systemets fönster stängdes utan att en skärm valdes. Tryck på knappen nedan, välj din skärm i fönstret och bekräfta."_s,
        .updateNotice = u"Det finns en ny version av quorva Support ({v})."_s,
        .download = u"Ladda ned"_s,
        .tooOld =
            u"Den här versionen är för gammal för att starta en session. Ladda ned den nya och öppna den igen."_s,
        .mediaMissing =
            u"quorva Support kan inte dela din skärm: delar av GStreamer saknas på den här datorn. Installera paketen nedan och öppna sedan quorva Support igen:"_s,
    };
    return record;
}

// Norwegian texts, shared by the nb, nn and no codes, so there is one Norwegian record whichever
// of the three the system reports.
const S& S::norwegian() {
    // updateNotice must keep the literal "{v}" somewhere in the sentence, because updateNoticeFor
    // replaces it; the tests check that it is present in every record.
    static const S record{
        .headline = u"Få hjelp fra quorva Support"_s,
        .intro = u"En kundestøttemedarbeider ser skjermen din mens du deler den."_s,
        .shareScreen = u"Del skjermen min"_s,
        .startingLabel = u"Starter…"_s,
        .yourCode = u"Koden din"_s,
        .readCode = u"Les koden høyt for medarbeideren."_s,
        .waitingLabel = u"Venter på medarbeideren…"_s,
        .canSee = u"Kundestøtte ser skjermen din"_s,
        .controlling = u"Kundestøtte styrer datamaskinen din"_s,
        .micOnLabel = u"Mikrofonen er på"_s,
        .points =
            {u"Medarbeideren ser hele skjermen, også andre apper og varsler."_s,
             u"Medarbeideren kan bare klikke og skrive hvis du tillater det. Du blir spurt hver gang."_s,
             u"Medarbeideren kan slå på mikrofonen din for å snakke med deg. Dette vinduet viser når den er på."_s,
             u"Du kan stoppe når som helst."_s},
        .stopControl = u"Stopp styring"_s,
        .endSession = u"Avslutt"_s,
        .sessionEnded = u"Økten er avsluttet."_s,
        .endedByAgent = u"Medarbeideren avsluttet økten."_s,
        .shareAgain = u"Del igjen"_s,
        .askTitle = u"Vil du la kundestøtte styre datamaskinen din?"_s,
        .askBody =
            u"Medarbeideren kan klikke og skrive hvor som helst på datamaskinen til du stopper styringen eller avslutter økten."_s,
        .askWho = u"Forespørsel fra: "_s,
        .allowControl = u"Tillat styring"_s,
        .dontAllow = u"Ikke tillat"_s,
        .accessibilityHelp =
            u"For å tillate styring slår du på quorva Support under Systeminnstillinger › Personvern og sikkerhet › Tilgjengelighet. Be deretter medarbeideren prøve igjen."_s,
        .openSettings = u"Åpne innstillinger"_s,
        .waylandHelp =
            u"Styring er ikke mulig i denne Linux-økten (Wayland). Medarbeideren ser fortsatt skjermen din. Logg inn med en X11-økt for å tillate styring."_s,
        .fileRequested = u"Medarbeideren ber om en fil. Bare filen du velger, blir sendt."_s,
        .savedIn = u"Lagret i Nedlastinger: "_s,
        .startFailed = u"Kunne ikke starte: "_s,
        .screenRecordingHelp =
            u"For å dele skjermen slår du på quorva Support under Systeminnstillinger › Personvern og sikkerhet › Skjermopptak. Avslutt deretter quorva Support og åpne den igjen."_s,
        .shareDeclinedHelp =
            u"Skjermen din ble ikke delt: systemets vindu ble lukket uten at en skjerm ble valgt. Trykk på knappen nedenfor, velg skjermen din i vinduet og bekreft."_s,
        .updateNotice = u"Det finnes en ny versjon av quorva Support ({v})."_s,
        .download = u"Last ned"_s,
        .tooOld =
            u"Denne versjonen er for gammel til å starte en økt. Last ned den nye, og åpne den igjen."_s,
        .mediaMissing =
            u"quorva Support kan ikke dele skjermen din: deler av GStreamer mangler på denne datamaskinen. Installer pakkene nedenfor, og åpne deretter quorva Support igjen:"_s,
    };
    return record;
}

// German texts, for "de" with any region, such as "de-CH" or "DE_AT".
const S& S::german() {
    // The word order differs from English in places, but the fields that take an appended value
    // still end in ": " (savedIn reads "In Downloads gespeichert: "). mediaMissing still ends in
    // ":" and names GStreamer, since the missing packages follow on the next lines.
    static const S record{
        .headline = u"Hilfe von quorva Support"_s,
        .intro = u"Ein Support-Mitarbeiter sieht deinen Bildschirm, solange du ihn teilst."_s,
        .shareScreen = u"Meinen Bildschirm teilen"_s,
        .startingLabel = u"Wird gestartet…"_s,
        .yourCode = u"Dein Code"_s,
        .readCode = u"Lies dem Mitarbeiter diesen Code vor."_s,
        .waitingLabel = u"Warte auf den Mitarbeiter…"_s,
        .canSee = u"Der Support sieht deinen Bildschirm"_s,
        .controlling = u"Der Support steuert deinen Computer"_s,
        .micOnLabel = u"Mikrofon an"_s,
        .points =
            {u"Der Mitarbeiter sieht deinen ganzen Bildschirm, auch andere Apps und Benachrichtigungen."_s,
             u"Er kann nur klicken und schreiben, wenn du es erlaubst. Du wirst jedes Mal gefragt."_s,
             u"Er kann dein Mikrofon einschalten, um mit dir zu sprechen. Dieses Fenster zeigt, wenn es an ist."_s,
             u"Du kannst jederzeit aufhören."_s},
        .stopControl = u"Steuerung beenden"_s,
        .endSession = u"Beenden"_s,
        .sessionEnded = u"Die Sitzung ist beendet."_s,
        .endedByAgent = u"Der Mitarbeiter hat die Sitzung beendet."_s,
        .shareAgain = u"Erneut teilen"_s,
        .askTitle = u"Darf der Support deinen Computer steuern?"_s,
        .askBody =
            u"Der Mitarbeiter kann überall auf deinem Computer klicken und schreiben, bis du die Steuerung oder die Sitzung beendest."_s,
        .askWho = u"Anfrage von: "_s,
        .allowControl = u"Steuerung erlauben"_s,
        .dontAllow = u"Nicht erlauben"_s,
        .accessibilityHelp =
            u"Um die Steuerung zu erlauben, schalte quorva Support unter Systemeinstellungen › Datenschutz & Sicherheit › Bedienungshilfen ein. Bitte den Mitarbeiter dann, es erneut zu versuchen."_s,
        .openSettings = u"Einstellungen öffnen"_s,
        .waylandHelp =
            u"In dieser Linux-Sitzung (Wayland) ist Steuern nicht möglich. Der Mitarbeiter sieht deinen Bildschirm weiterhin. Melde dich mit einer X11-Sitzung an, um Steuern zu erlauben."_s,
        .fileRequested =
            u"Der Mitarbeiter bittet um eine Datei. Nur die Datei, die du auswählst, wird gesendet."_s,
        .savedIn = u"In Downloads gespeichert: "_s,
        .startFailed = u"Start fehlgeschlagen: "_s,
        .screenRecordingHelp =
            u"Um deinen Bildschirm zu teilen, schalte quorva Support unter Systemeinstellungen › Datenschutz & Sicherheit › Bildschirmaufnahme ein. Beende quorva Support dann und öffne es erneut."_s,
        .shareDeclinedHelp =
            u"Dein Bildschirm wurde nicht geteilt: Das Fenster des Systems wurde ohne Auswahl eines Bildschirms geschlossen. Tippe unten auf die Schaltfläche, wähle dort deinen Bildschirm und bestätige."_s,
        .updateNotice = u"Eine neue Version von quorva Support ({v}) ist verfügbar."_s,
        .download = u"Herunterladen"_s,
        .tooOld =
            u"Diese Version ist zu alt, um eine Sitzung zu starten. Lade die neue herunter und öffne sie dann erneut."_s,
        .mediaMissing =
            u"quorva Support kann deinen Bildschirm nicht teilen: Auf diesem Computer fehlen Teile von GStreamer. Installiere die unten genannten Pakete und öffne quorva Support dann erneut:"_s,
    };
    return record;
}
}  // namespace quorva
