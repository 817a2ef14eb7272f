#include "pointer_channel.h"

#include "pointer_overlay.h"

#include <QMetaType>

#include <optional>

namespace quorva::host {

namespace {

std::optional<double> number(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            return value.toDouble();
        default:
            return std::nullopt;
    }
}

}  // namespace

void handlePointerCall(PointerOverlay& overlay, const QString& method, const QVariant& arguments,
                       const MethodChannels::Reply& reply) {
    const MethodReply notImplemented{};
    if (method != QLatin1String("showDot")) {
        reply(notImplemented);
        return;
    }
    // QVariantMap keys are always strings; a QVariantHash is a map with string keys too.
    if (arguments.typeId() != QMetaType::QVariantMap &&
        arguments.typeId() != QMetaType::QVariantHash) {
        reply(notImplemented);
        return;
    }
    const QVariantMap map = arguments.toMap();
    const std::optional<double> x = number(map.value(QStringLiteral("x")));
    const std::optional<double> y = number(map.value(QStringLiteral("y")));
    if (!x || !y) {
        reply(notImplemented);
        return;
    }
    // The shared screen's place on the desktop, which the desktop input adds once it knows.
    const QVariant screen = map.value(QStringLiteral("screen"));
    overlay.show(*x, *y, screen.typeId() == QMetaType::QRect ? screen.toRect() : QRect());
    reply(MethodReply{MethodReply::Kind::success, {}, {}});
}

}  // namespace quorva::host
