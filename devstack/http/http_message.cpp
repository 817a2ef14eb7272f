/*
 * Parses and checks the head of an incoming HTTP/1.1 request and builds the response bytes.
 * parseRequestHead finds the end of the head within a size limit, splits it into CRLF lines and
 * validates the request line and every header. It returns either a ParsedHead, a BadRequest status
 * or a request for more bytes. HttpRequest::header and isWebSocketUpgrade then search the stored
 * headers, and hostNameOf normalises a Host value. HttpResponse collects a status, headers and
 * body, and serialize writes them with a fixed Content-Length and Connection: close.
 */
#include "http/http_message.h"

#include <QUrl>

#include <algorithm>

namespace quorva::devstack {

namespace {

constexpr QByteArrayView endOfHead = "\r\n\r\n";

// Only visible ASCII 33–126 outside the separator set counts, so space, control bytes, DEL and
// bytes of 128 and above are all refused.
bool isTokenChar(char c) {
    static constexpr QByteArrayView separators = "()<>@,;:\\\"/[]?={} \t";
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && !separators.contains(c);
}

bool isToken(QByteArrayView text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// Tab and bytes of 128 and above pass, other control bytes and DEL don't, and an empty value
// passes too.
bool isFieldValue(QByteArrayView text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 32 && c != '\t') || u == 127;
    });
}

// Parts are trimmed and compared without case, so "keep-alive, Upgrade" contains "upgrade".
bool containsToken(QByteArrayView commaList, QByteArrayView token) {
    for (const QByteArray& part : commaList.toByteArray().split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Digits only, at most 15 of them, so value * 10 can't overflow; the largest is 999999999999999.
// Signs, blanks and empty text are refused.
std::optional<qsizetype> parseContentLength(QByteArrayView text) {
    if (text.isEmpty() || text.size() > 15) {
        return std::nullopt;
    }
    qsizetype value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// Any status not listed gets the generic phrase "Status".
QByteArray reasonPhrase(int status) {
    switch (status) {
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 413:
            return "Content Too Large";
        case 415:
            return "Unsupported Media Type";
        case 421:
            return "Misdirected Request";
        case 426:
            return "Upgrade Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

// The name is compared exactly and the parser stores names in lower case, so callers must pass
// lower case. When a name repeats, the first value wins.
std::optional<QByteArray> HttpRequest::header(QByteArrayView lowerCaseName) const {
    for (const auto& [name, value] : headers) {
        if (name == lowerCaseName) {
            return value;
        }
    }
    return std::nullopt;
}

bool HttpRequest::isWebSocketUpgrade() const {
    const auto upgrade = header("upgrade");
    const auto connection = header("connection");
    return upgrade && connection && containsToken(*upgrade, "websocket") &&
           containsToken(*connection, "upgrade");
}

std::variant<NeedMoreData, BadRequest, ParsedHead> parseRequestHead(QByteArrayView bytes,
                                                                    qsizetype maxHeadBytes,
                                                                    qsizetype maxBodyBytes) {
    // The terminator must lie entirely within the first maxHeadBytes. If it is missing once that
    // many bytes are buffered, the answer is 431; before that, more bytes are awaited.
    const qsizetype end = bytes.first(std::min(bytes.size(), maxHeadBytes)).indexOf(endOfHead);
    if (end < 0) {
        if (bytes.size() >= maxHeadBytes) {
            return BadRequest{431};
        }
        return NeedMoreData{};
    }

    ParsedHead parsed;
    // The size includes the four terminator bytes, so any body starts at bytes[headSize].
    parsed.headSize = end + endOfHead.size();
    // Every line ends in CRLF; a bare LF or CR inside a line is refused below.
    QList<QByteArray> lines;
    // The search is limited to the bytes before the terminator, so the last line ends at `end`.
    // For "GET / HTTP/1.1\r\nHost: x\r\n\r\n", end is 23 and the lines are "GET / HTTP/1.1" and
    // "Host: x". A head of only "\r\n\r\n" still yields one empty line, so lines.front() always
    // exists.
    for (qsizetype start = 0; start <= end;) {
        qsizetype lineEnd = bytes.first(end).indexOf("\r\n", start);
        if (lineEnd < 0) {
            lineEnd = end;
        }
        lines.append(bytes.sliced(start, lineEnd - start).toByteArray());
        start = lineEnd + 2;
    }

    // Request line: METHOD SP origin-form-target SP HTTP/1.x
    const QByteArray& requestLine = lines.front();
    // Parts are split on single spaces, so a doubled space gives an empty part, which the checks
    // below refuse.
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/') ||
        (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")) {
        return BadRequest{};
    }
    const QByteArray& target = parts[1];
    if (!isFieldValue(target)) {
        return BadRequest{};
    }
    parsed.request.method = parts[0];
    const qsizetype queryStart = target.indexOf('?');
    // The path is decoded only after the split at the first literal '?', so an encoded %3F stays
    // in the path.
    const QByteArray rawPath = queryStart < 0 ? target : target.first(queryStart);
    parsed.request.path = QUrl::fromPercentEncoding(rawPath);
    if (queryStart >= 0) {
        parsed.request.query.setQuery(QString::fromLatin1(target.mid(queryStart + 1)));
    }

    std::optional<qsizetype> contentLength;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // An empty name, blanks before the colon and a line that starts with a blank all fail the
        // token check.
        if (colon <= 0 || !isToken(QByteArrayView(line).first(colon))) {
            return BadRequest{};  // also refuses obsolete line folding
        }
        QByteArray name = line.first(colon).toLower();
        QByteArray value = line.mid(colon + 1).trimmed();
        if (!isFieldValue(value)) {
            return BadRequest{};
        }
        // Any Transfer-Encoding is refused with 501, so bodies are only ever delimited by
        // Content-Length.
        if (name == "transfer-encoding") {
            return BadRequest{501};
        }
        if (name == "content-length") {
            const auto length = parseContentLength(value);
            // A repeated Content-Length is accepted only if it carries the same number.
            if (!length || (contentLength && *contentLength != *length)) {
                return BadRequest{};
            }
            contentLength = length;
        }
        parsed.request.headers.emplace_back(std::move(name), std::move(value));
    }
    parsed.contentLength = contentLength.value_or(0);
    // The body limit is checked only after all headers are read; a head without Content-Length
    // counts as length 0.
    if (parsed.contentLength > maxBodyBytes) {
        return BadRequest{413};
    }
    return parsed;
}

std::optional<QString> hostNameOf(QByteArrayView hostHeader) {
    QByteArrayView name = hostHeader;
    QByteArrayView port;
    // For a bracketed IPv6 literal, only nothing or ":" followed by a port may come after "]".
    if (name.startsWith('[')) {
        const qsizetype close = name.indexOf(']');
        if (close < 0) {
            return std::nullopt;
        }
        port = name.sliced(close + 1);
        name = name.sliced(1, close - 1);
        if (!port.isEmpty() && !port.startsWith(':')) {
            return std::nullopt;
        }
        port = port.isEmpty() ? port : port.sliced(1);
    } else if (const qsizetype colon = name.indexOf(':'); colon >= 0) {
        port = name.sliced(colon + 1);
        name = name.first(colon);
    }
    // The port may be empty or up to five digits, and its numeric range is not checked. The name
    // may hold only letters, digits, '-', '.' and ':', and the result is lower-cased.
    if (name.isEmpty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        !std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '.' || c == ':';
        })) {
        return std::nullopt;
    }
    return QString::fromLatin1(name).toLower();
}

HttpResponse HttpResponse::text(int status, QByteArray body) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// Returns *this for chaining. Repeated names are kept, and all are written in order after the
// fixed headers.
HttpResponse& HttpResponse::withHeader(QByteArray name, QByteArray value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

QByteArray HttpResponse::serialize() const {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (!contentType.isEmpty()) {
        out += "Content-Type: " + contentType + "\r\n";
    }
    out +=
        "Content-Length: " + QByteArray::number(bodyDevice ? bodyDeviceSize : body.size()) + "\r\n";
    // Every response closes the connection, so each one ends its exchange.
    out += "Connection: close\r\n";
    for (const auto& [name, value] : headers) {
        out += name + ": " + value + "\r\n";
    }
    out += "\r\n";
    out += body;
    return out;
}

}  // namespace quorva::devstack
