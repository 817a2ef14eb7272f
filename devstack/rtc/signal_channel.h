// The seam between a participant and its signalling socket, so that rooms run on a fake
// socket in unit tests and on a WebSocket in the program.
#pragma once

#include <QByteArray>
#include <QObject>

namespace quorva::devstack {

/// Why the server closes a signalling connection.
enum class SignalCloseReason { normal, protocolError, goingAway };

/// The signalling socket of one participant: one binary protobuf message per frame.
/// Lives on the Qt thread; signals are emitted there.
class SignalChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SignalChannel() override = default;

    virtual void send(const QByteArray& frame) = 0;
    /// Closes the connection; closed() follows once it is gone.
    virtual void close(SignalCloseReason reason) = 0;

signals:
    void frameReceived(const QByteArray& frame);
    /// A frame this protocol does not carry (text).
    void unsupportedFrame();
    void closed();
};

}  // namespace quorva::devstack
