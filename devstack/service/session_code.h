// Session codes: the short code a person reads out to a supporter, who joins the session
// with it.
#pragma once

#include <QString>
#include <QStringView>

namespace quorva::devstack {

/// The letters a session code is made of: capitals and digits without the ones that are
/// easily confused when read aloud or written down (0/O, 1/I/L).
inline constexpr QStringView sessionCodeAlphabet = u"ABCDEFGHJKMNPQRSTUVWXYZ23456789";
inline constexpr int sessionCodeLength = 6;

/// A fresh code of sessionCodeLength letters of sessionCodeAlphabet, drawn from the
/// system's cryptographically secure generator. Uniqueness is the caller's concern.
QString newSessionCode();

/// The code as a supporter may have typed it (lower case, spaces or dashes between the
/// letters) in the form newSessionCode() makes; empty when it cannot be a code.
QString normalizeSessionCode(QStringView typed);

}  // namespace quorva::devstack
