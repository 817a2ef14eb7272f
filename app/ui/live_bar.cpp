/*
 * Builds the live bar and works out the window height it needs. barHeight counts the same control
 * problem, file request and saved-file notices that LiveBar adds while active, so the height
 * tracks what is shown. The status line gives the colour and wording of the current state. Below
 * it comes the code while waiting, or the notices while active, then a stretch and the button row.
 */
#include "ui/live_bar.h"

#include "ui/problem_notice.h"
#include "ui/view_parts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace quorva::detail {

// Only an exact length of six is split, for example "ABCDEF" becomes "ABC DEF". "ABCDE" stays as
// it is, and no code gives an empty string.
QString displayCode(const std::optional<QString>& code) {
    if (!code)
        return {};
    if (code->size() == 6)
        return code->left(3) + u' ' + code->right(3);
    return *code;
}

// Waiting is a fixed 300. Otherwise, with a control problem and saved files but no file request,
// count is 2: 168 + 56 * 2 + 24 = 304.
double barHeight(const SupportSession& session) {
    if (session.phase() == Phase::waiting)
        return 300;
    const bool problem = session.controlProblem().has_value();
    const int count = (problem ? 1 : 0) + (session.fileRequest() ? 1 : 0) +
                      (session.savedFiles().isEmpty() ? 0 : 1);
    return 168 + 56 * count + (problem ? 24 : 0);
}

namespace {

// While waiting, the box is amber at 20% opacity (alpha 51) with an amber dot and the theme's text
// colour. While active, the box is red with a white dot and white text. It says controlling if any
// grant is held, else can-see, with the microphone label appended after a middle dot when the mic
// is on.
QWidget* statusLine(const ViewContext& context, QWidget* parent) {
    const S& strings = context.strings;
    SupportSession& session = context.session;
    const bool active = session.phase() == Phase::active;
    const protocol::Grants grants = session.grants();
    const bool granted = grants.any();

    QColor box = brand::amber;
    QColor dot = brand::amber;
    QColor text = context.theme.text;
    QString status = strings.waitingLabel;
    if (active) {
        box = brand::error;
        dot = Qt::white;
        text = Qt::white;
        status = granted ? strings.controlling : strings.canSee;
        if (session.micOn())
            status += u" \u00b7 "_s + strings.micOnLabel;
    } else {
        box.setAlpha(qRound(0.2 * 255));
    }

    auto* frame = new QFrame(parent);
    frame->setObjectName(u"status"_s);
    frame->setStyleSheet(
        u"QFrame#status { background: %1; border-radius: 8px; }"_s.arg(cssColor(box)));
    // Keeps the chosen colours readable as widget properties, alongside the style sheets that
    // actually paint them.
    frame->setProperty("boxColor", box);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(8);
    row->addWidget(makeDot(8, dot, frame), 0, Qt::AlignVCenter);
    auto* label = new QLabel(status, frame);
    label->setObjectName(u"statusText"_s);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Theme::font(fonts::nunito, 14, 700));
    label->setStyleSheet(u"color: %1;"_s.arg(cssColor(text)));
    label->setProperty("textColor", text);
    label->setAccessibleName(status);
    row->addWidget(label, 1);
    return frame;
}

// The text after the last '/'. With no slash lastIndexOf gives -1, so mid(0) returns the whole
// path; "/tmp/a/b.txt" gives "b.txt".
QString fileName(const QString& path) {
    return path.mid(path.lastIndexOf(u'/') + 1);
}

}  // namespace

LiveBar::LiveBar(const ViewContext& context, QWidget* parent) : QWidget(parent) {
    setObjectName(u"liveBar"_s);
    const S& strings = context.strings;
    const Theme& theme = context.theme;
    SupportSession& session = context.session;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(statusLine(context, this));

    // Notices appear only while active, in the same set barHeight counts. While waiting the code
    // is shown instead.
    if (session.phase() == Phase::active) {
        if (const auto problem = session.controlProblem())
            column->addWidget(new Problem(context, *problem, this));
        if (session.fileRequest()) {
            auto* notice = makeText(strings.fileRequested, TextRole::smallBody, theme.muted, this);
            notice->setObjectName(u"fileRequested"_s);
            column->addWidget(notice);
        }
        if (const QStringList saved = session.savedFiles(); !saved.isEmpty()) {
            // Only the most recently saved file is named, however many the list holds.
            auto* notice = makeText(strings.savedIn + fileName(saved.last()), TextRole::smallBody,
                                    theme.muted, this);
            notice->setObjectName(u"savedIn"_s);
            column->addWidget(notice);
        }
    } else {
        column->addSpacing(6);
        auto* yourCode = makeText(strings.yourCode, TextRole::smallBody, theme.muted, this);
        yourCode->setAlignment(Qt::AlignHCenter);
        column->addWidget(yourCode);
        const QString code = displayCode(session.code());
        auto* codeLabel = new QLabel(code, this);
        codeLabel->setObjectName(u"code"_s);
        codeLabel->setTextFormat(Qt::PlainText);
        QFont codeFont = Theme::font(fonts::jetBrainsMono, 40, 700);
        codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 4);
        codeLabel->setFont(codeFont);
        codeLabel->setAlignment(Qt::AlignHCenter);
        codeLabel->setStyleSheet(u"color: %1;"_s.arg(cssColor(theme.text)));
        // Mouse selection lets the person copy the code; the grouping space from displayCode is
        // part of the text.
        codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        codeLabel->setAccessibleName(code);
        column->addWidget(codeLabel);
        auto* readCode = makeText(strings.readCode, TextRole::smallBody, theme.muted, this);
        readCode->setAlignment(Qt::AlignHCenter);
        column->addWidget(readCode);
    }
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    const protocol::Grants grants = session.grants();
    // The stop-control button is added only while at least one grant is held. End session is
    // always present and takes equal width when both show.
    if (grants.any()) {
        auto* stop = makeOutlinedButton(
            strings.stopControl, theme, 40, [&session] { session.revokeControl(); }, this);
        stop->setObjectName(u"stopControl"_s);
        buttons->addWidget(stop, 1);
    }
    auto* end = makeFilledButton(
        strings.endSession, theme, brand::error, 40, [&session] { session.end(); }, this);
    end->setObjectName(u"endSession"_s);
    buttons->addWidget(end, 1);
    column->addLayout(buttons);
}

}  // namespace quorva::detail
