// Every text that the application's own screens show, in English, Danish, Swedish,
// Norwegian and German. The records are constants; `current` picks one from the system
// locale. Thread: any (the records are immutable once built).
#pragma once

#include <QString>
#include <QStringList>

namespace quorva {

/// One language's texts. `updateNotice` holds "{v}" for the version; `savedIn`,
/// `startFailed` and `askWho` end in ": " and are followed directly by a file name, an
/// error text or the name of who asks for control; `mediaMissing` ends in ":" and is
/// followed by lines naming what is missing.
struct S {
    QString headline;
    QString intro;
    QString shareScreen;
    QString startingLabel;
    QString yourCode;
    QString readCode;
    QString waitingLabel;
    QString canSee;
    QString controlling;
    QString micOnLabel;
    QStringList points;  ///< always four texts
    QString stopControl;
    QString endSession;
    QString sessionEnded;
    QString endedByAgent;
    QString shareAgain;
    QString askTitle;
    QString askBody;
    QString askWho;
    QString allowControl;
    QString dontAllow;
    QString accessibilityHelp;
    QString openSettings;
    QString waylandHelp;
    QString fileRequested;
    QString savedIn;
    QString startFailed;
    QString screenRecordingHelp;
    /// The person closed the system's screen-sharing window (the desktop portal) without
    /// sharing.
    QString shareDeclinedHelp;
    QString updateNotice;
    QString download;
    QString tooOld;
    /// Shown at start-up when GStreamer plug-ins are missing; the missing elements and
    /// their packages follow, one per line.
    QString mediaMissing;

    static const S& english();
    static const S& danish();
    static const S& swedish();
    static const S& norwegian();
    static const S& german();

    /// The record for a locale name such as "da_DK", "nb-NO" or "sv": its first part,
    /// lower-cased and cut at "_" or "-", picks Danish, Swedish, Norwegian (nb, no, nn) or
    /// German; anything else gives English. Always the same instance per language.
    static const S& forLocale(const QString& localeName);
    /// The record for the system locale.
    static const S& current();

    /// `updateNotice` with every "{v}" replaced by `version`.
    QString updateNoticeFor(const QString& version) const;
};

}  // namespace quorva
