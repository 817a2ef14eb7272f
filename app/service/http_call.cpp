#include "http_call.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace quorva::detail {
namespace {

using std::chrono::milliseconds;

// Where an exchange stands; each limit covers one stage.
enum class Stage { connecting, awaitingHeaders, readingBody };

QString seconds(milliseconds limit) {
    return QString::number(static_cast<double>(limit.count()) / 1000.0, 'g', 3);
}

HttpFailure timeoutFailure(Stage stage, const HttpLimits& limits) {
    switch (stage) {
        case Stage::connecting:
            return {HttpFailure::Kind::connectTimeout,
                    QStringLiteral("could not connect to the server within %1 s")
                        .arg(seconds(limits.connect))
                        .toStdString()};
        case Stage::awaitingHeaders:
            return {HttpFailure::Kind::headersTimeout,
                    QStringLiteral("the server did not answer within %1 s")
                        .arg(seconds(limits.headers))
                        .toStdString()};
        case Stage::readingBody:
            break;
    }
    return {HttpFailure::Kind::bodyTimeout,
            QStringLiteral("the server's reply did not arrive within %1 s")
                .arg(seconds(limits.body.value_or(milliseconds{0})))
                .toStdString()};
}

// Errors of the connection or the transfer itself; the others map an HTTP status that the
// caller judges from the status code.
bool isTransportError(QNetworkReply::NetworkError error) {
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
           error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

// Deletes the reply on the next turn of the event loop: the reply may still be inside its
// own signal emission when the exchange completes.
struct ReplyOwner {
    QPointer<QNetworkReply> reply;
    ~ReplyOwner() {
        if (reply) {
            reply->deleteLater();
        }
    }
};

HttpFailure tooLargeFailure(const HttpLimits& limits) {
    return {HttpFailure::Kind::bodyTooLarge,
            QStringLiteral("the server's reply is larger than %1 KiB")
                .arg(limits.maxBodyBytes / 1024)
                .toStdString()};
}

}  // namespace

QCoro::Task<HttpReply> send(QNetworkAccessManager& client, QNetworkRequest request, QByteArray verb,
                            std::optional<QByteArray> body, HttpLimits limits) {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // HTTP/1.1 only: the stage signals below are those of the HTTP/1.1 channel.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    ReplyOwner owner{body ? client.sendCustomRequest(request, verb, *body)
                          : client.sendCustomRequest(request, verb)};
    QNetworkReply* const reply = owner.reply.data();

    Stage stage = Stage::connecting;
    std::optional<Stage> expiredIn;
    // The body is drained as it comes, so nothing beyond the limit is ever held.
    QByteArray received;
    bool tooLarge = false;
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, &limit, [&] {
        expiredIn = stage;
        // Queued: aborting finishes the reply at once, which would resume this coroutine and
        // destroy the timer inside its own timeout signal.
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    const auto enter = [&](Stage next, std::optional<milliseconds> timeout) {
        if (next <= stage || expiredIn || tooLarge) {
            return;
        }
        stage = next;
        if (timeout) {
            limit.start(*timeout);
        } else {
            limit.stop();
        }
    };
    const auto stopTooLarge = [&] {
        if (!tooLarge && !expiredIn) {
            tooLarge = true;
            limit.stop();
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        }
    };
    const auto take = [&] {
        if (tooLarge) {
            reply->skip(reply->bytesAvailable());
            return;
        }
        received += reply->read(limits.maxBodyBytes + 1 - received.size());
        if (received.size() > limits.maxBodyBytes) {
            received.clear();
            stopTooLarge();
        }
    };
    // The request has been written, so the connection stands.
    QObject::connect(reply, &QNetworkReply::requestSent, &limit,
                     [&] { enter(Stage::awaitingHeaders, limits.headers); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &limit, [&] {
        enter(Stage::readingBody, limits.body);
        // A declared length over the limit need not be waited for.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limits.maxBodyBytes &&
            reply->rawHeader("content-encoding").isEmpty()) {
            stopTooLarge();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &limit, take);
    limit.start(limits.connect);

    if (!reply->isFinished()) {
        co_await reply;
    }
    limit.stop();
    take();

    const auto error = reply->error();
    if (tooLarge) {
        throw tooLargeFailure(limits);
    }
    if (expiredIn && error == QNetworkReply::OperationCanceledError) {
        throw timeoutFailure(*expiredIn, limits);
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransportError(error) || !status.isValid()) {
        throw HttpFailure(HttpFailure::Kind::network, reply->errorString().toStdString());
    }
    co_return HttpReply{status.toInt(), std::move(received)};
}

QCoro::Task<> nextTurn() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

}  // namespace quorva::detail
