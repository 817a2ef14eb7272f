/*
 * Checks the language records and the locale lookup. The tests cover which record each locale name
 * picks, compared by address, and whether current follows LC_ALL. They also check that every
 * record has every text in the shape callers rely on, that typographic characters survive, and
 * that the version placeholder is filled at every occurrence.
 */
#include "strings/strings.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

namespace quorva {
namespace {

// One lookup case: the name given to forLocale, the record it must return, and a language name
// used only in the failure message.
struct LocaleCase {
    const char* localeName;
    const S* expected;
    const char* language;
};

TEST(Strings, LocaleNamePicksTheRecord) {
    // Covers both separators, upper case, a trailing encoding, empty and "C" names, and near
    // misses ("dan", "-da", "svenska") that must fall back to English.
    const LocaleCase cases[] = {
        {"da_DK", &S::danish(), "Danish"},       {"da", &S::danish(), "Danish"},
        {"sv", &S::swedish(), "Swedish"},        {"sv_FI", &S::swedish(), "Swedish"},
        {"nn_NO", &S::norwegian(), "Norwegian"}, {"no", &S::norwegian(), "Norwegian"},
        {"nb-NO", &S::norwegian(), "Norwegian"}, {"NB_no", &S::norwegian(), "Norwegian"},
        {"de-CH", &S::german(), "German"},       {"DE_AT", &S::german(), "German"},
        {"de_DE.UTF-8", &S::german(), "German"}, {"pt_BR", &S::english(), "English"},
        {"en_GB", &S::english(), "English"},     {"", &S::english(), "English"},
        {"C", &S::english(), "English"},         {"dan", &S::english(), "English"},
        {"-da", &S::english(), "English"},       {"svenska", &S::english(), "English"},
    };
    for (const auto& c : cases) {
        // Addresses are compared, so the test fails if forLocale hands back an equal copy instead
        // of the static record.
        EXPECT_EQ(&S::forLocale(QString::fromUtf8(c.localeName)), c.expected)
            << "locale '" << c.localeName << "' should give " << c.language;
    }
}

TEST(Strings, CurrentFollowsTheSystemLocale) {
    // The system locale is read once per process, so this must be its first use.
    ::setenv("LC_ALL", "nb_NO.UTF-8", 1);
    // With LC_ALL set to nb_NO.UTF-8, the system locale name starts with "nb" and so must give the
    // Norwegian record.
    EXPECT_EQ(&S::current(), &S::norwegian());
}

TEST(Strings, EveryRecordIsComplete) {
    for (const S* s : {&S::english(), &S::danish(), &S::swedish(), &S::norwegian(), &S::german()}) {
        // Every QString field of S appears here, and points is checked by count below. A field
        // added to S has to be added here too, or an empty text in one language would go
        // unnoticed.
        const QString texts[] = {s->headline,
                                 s->intro,
                                 s->shareScreen,
                                 s->startingLabel,
                                 s->yourCode,
                                 s->readCode,
                                 s->waitingLabel,
                                 s->canSee,
                                 s->controlling,
                                 s->micOnLabel,
                                 s->stopControl,
                                 s->endSession,
                                 s->sessionEnded,
                                 s->endedByAgent,
                                 s->shareAgain,
                                 s->askTitle,
                                 s->askBody,
                                 s->allowControl,
                                 s->dontAllow,
                                 s->accessibilityHelp,
                                 s->openSettings,
                                 s->waylandHelp,
                                 s->fileRequested,
                                 s->savedIn,
                                 s->startFailed,
                                 s->screenRecordingHelp,
                                 s->shareDeclinedHelp,
                                 s->updateNotice,
                                 s->download,
                                 s->tooOld,
                                 s->askWho,
                                 s->mediaMissing};
        for (const QString& text : texts)
            EXPECT_FALSE(text.trimmed().isEmpty()) << s->headline.toStdString();
        // ASSERT and not EXPECT: a wrong count ends the test at the first bad record.
        ASSERT_EQ(s->points.size(), 4) << s->headline.toStdString();
        // These endings and the "{v}" placeholder follow the header's rule for fields that get a
        // value appended or substituted.
        EXPECT_TRUE(s->savedIn.endsWith(u": "_s)) << s->headline.toStdString();
        EXPECT_TRUE(s->startFailed.endsWith(u": "_s)) << s->headline.toStdString();
        EXPECT_TRUE(s->askWho.endsWith(u": "_s)) << s->headline.toStdString();
        EXPECT_TRUE(s->updateNotice.contains(u"{v}"_s)) << s->headline.toStdString();
        EXPECT_TRUE(s->mediaMissing.endsWith(u":"_s)) << s->headline.toStdString();
        EXPECT_TRUE(s->mediaMissing.contains(u"GStreamer"_s)) << s->headline.toStdString();
        EXPECT_TRUE(s->startingLabel.endsWith(u"\u2026"_s)) << s->headline.toStdString();
        EXPECT_TRUE(s->accessibilityHelp.contains(u" \u203a "_s)) << s->headline.toStdString();
    }
}

TEST(Strings, EnglishKeepsItsTypographicCharacters) {
    const S& en = S::english();
    EXPECT_EQ(en.dontAllow, u"Don\u2019t allow"_s);
    EXPECT_EQ(en.startFailed, u"Couldn\u2019t start: "_s);
    EXPECT_EQ(en.waitingLabel, u"Waiting for the supporter\u2026"_s);
    EXPECT_EQ(en.points[1],
              u"They can only click and type if you allow it. You\u2019re asked each time."_s);
    EXPECT_EQ(
        en.screenRecordingHelp,
        u"To share your screen, switch on quorva Support under System Settings \u203a "
        u"Privacy & Security \u203a Screen Recording. Then quit and reopen quorva Support."_s);
    EXPECT_EQ(S::danish().openSettings, u"\u00c5bn indstillinger"_s);
    EXPECT_EQ(S::german().savedIn, u"In Downloads gespeichert: "_s);
}

TEST(Strings, UpdateNoticeReplacesEveryPlaceholder) {
    EXPECT_EQ(S::english().updateNoticeFor(u"1.4.0"_s),
              u"A new version of quorva Support (1.4.0) is available."_s);
    // A copy of the English record, so changing its template leaves the static record untouched
    // for other tests.
    S twice = S::english();
    twice.updateNotice = u"{v} and {v}"_s;
    EXPECT_EQ(twice.updateNoticeFor(u"2.0"_s), u"2.0 and 2.0"_s);
}

}  // namespace
}  // namespace quorva
