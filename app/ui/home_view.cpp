/*
 * Builds the start screen once, from the session's phase, error and end reason and from the newer
 * version passed in. Nothing here listens to the session, so a change shows only when a new Home
 * is built. One column holds the logo, the headline, and then either the end message or the
 * introduction with its bullet points. A stretch follows, then the update block, the error block
 * and the main button, whose label and enabled state follow the phase.
 */
#include "ui/home_view.h"

#include "ui/logo.h"
#include "ui/view_parts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace quorva::detail {

namespace {

// One row of the introduction: a 6-pixel dot left of the text. The text takes all spare width
// (stretch 1). The dot sits in its own vertical box with a stretch below it, so it stays by the
// first line when the text wraps.
QWidget* bulletPoint(const QString& text, const Theme& theme, QWidget* parent) {
    auto* point = new QWidget(parent);
    auto* row = new QHBoxLayout(point);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* dotBox = new QVBoxLayout;
    dotBox->setContentsMargins(0, 7, 0, 0);  // centres the dot on the first line
    dotBox->addWidget(makeDot(6, brand::blue, point));
    dotBox->addStretch(1);
    row->addLayout(dotBox);
    row->addWidget(makeText(text, TextRole::smallBody, theme.muted, point), 1);
    return point;
}

}  // namespace

Home::Home(const ViewContext& context, const std::optional<QString>& newVersion, QWidget* parent)
    : QWidget(parent) {
    setObjectName(u"home"_s);
    const S& strings = context.strings;
    const Theme& theme = context.theme;
    SupportSession& session = context.session;
    const Phase phase = session.phase();
    const std::optional<QString> error = session.error();
    // A substring test, not equality, so any error text that contains "update_required" counts.
    // When it does, the too-old block replaces the update notice and the error block below is
    // skipped.
    const bool updateRequired = error && error->contains(u"update_required"_s);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(new Logo(theme, this));
    column->addSpacing(20);
    column->addWidget(makeText(strings.headline, TextRole::headline, theme.text, this));
    column->addSpacing(10);

    if (phase == Phase::ended) {
        // Only the exact end reason "ended_by_agent" picks the agent's message; any other reason,
        // or none, shows the general ended text.
        const bool byAgent = session.endReason() == u"ended_by_agent"_s;
        column->addWidget(makeText(byAgent ? strings.endedByAgent : strings.sessionEnded,
                                   TextRole::body, theme.text, this));
    } else {
        column->addWidget(makeText(strings.intro, TextRole::body, theme.text, this));
        column->addSpacing(12);
        for (const QString& point : strings.points) {
            column->addWidget(bulletPoint(point, theme, this));
            column->addSpacing(6);
        }
    }
    // Pushes the update notice, error help and main button to the bottom of the window.
    column->addStretch(1);

    // Copies openUrl and the URL, so the button's handler does not refer to context after this
    // constructor returns.
    const auto openDownload = [open = context.openUrl, url = context.latestDownload] { open(url); };
    if (updateRequired) {
        column->addWidget(makeText(strings.tooOld, TextRole::body, theme.text, this));
        column->addSpacing(8);
        column->addWidget(
            makeFilledButton(strings.download, theme, brand::blue, 48, openDownload, this));
        column->addSpacing(12);
    } else if (newVersion) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(
            makeText(strings.updateNoticeFor(*newVersion), TextRole::smallBody, theme.muted, this),
            1);
        row->addWidget(makeOutlinedButton(strings.download, theme, 40, openDownload, this), 0,
                       Qt::AlignVCenter);
        column->addLayout(row);
        column->addSpacing(12);
    }

    // Three cases, by exact error text: missing screen recording permission, the declined system
    // sharing window, and anything else, which is shown raw after the start-failed prefix.
    if (!updateRequired && error) {
        if (*error == u"screen_recording_off"_s) {
            column->addWidget(
                makeText(strings.screenRecordingHelp, TextRole::body, theme.text, this));
            // The settings button appears only when the platform gives a URL; on Linux it never
            // does.
            if (const auto url = context.settingsUrl(SettingsPage::screenRecording)) {
                column->addSpacing(8);
                column->addWidget(makeOutlinedButton(
                    strings.openSettings, theme, 40,
                    [open = context.openUrl, url = *url] { open(url); }, this));
            }
        } else if (*error == u"screen_share_declined"_s) {
            // The system's own sharing window (the desktop portal) was closed unanswered.
            column->addWidget(
                makeText(strings.shareDeclinedHelp, TextRole::body, theme.text, this));
        } else {
            auto* line =
                makeText(strings.startFailed + *error, TextRole::smallBody, brand::error, this);
            line->setObjectName(u"startError"_s);
            column->addWidget(line);
        }
        column->addSpacing(12);
    }

    // Starting shows the starting label, ended shows share-again, and idle or any other phase
    // shows share-screen.
    QString label = strings.shareScreen;
    if (phase == Phase::starting)
        label = strings.startingLabel;
    else if (phase == Phase::ended)
        label = strings.shareAgain;
    // The handler holds the session by reference, so the session must outlive this button.
    auto* mainButton = makeFilledButton(
        label, theme, brand::blue, 48, [&session] { session.start(); }, this);
    mainButton->setObjectName(u"mainButton"_s);
    // Disabled while starting, so no second start can be asked for until the phase moves on.
    mainButton->setEnabled(phase != Phase::starting);
    column->addWidget(mainButton);
}

}  // namespace quorva::detail
