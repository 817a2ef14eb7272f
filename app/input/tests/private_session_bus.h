// A private D-Bus session bus for a test: its own dbus-daemon, stopped with the object.
// It starts no services by itself (the machine's service files would start the real
// desktop portal on it, for one), so only the test's stand-ins answer.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <stdexcept>

namespace quorva::test {

class PrivateSessionBus {
public:
    PrivateSessionBus() {
        if (!config_.open()) {
            throw std::runtime_error("cannot write the bus's configuration");
        }
        config_.write(
            "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
            "<auth>EXTERNAL</auth><policy context='default'>"
            "<allow send_destination='*' eavesdrop='true'/><allow eavesdrop='true'/>"
            "<allow own='*'/></policy></busconfig>\n");
        config_.flush();
        process_.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config_.fileName(),
                        QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!process_.waitForStarted(10000)) {
            throw std::runtime_error("dbus-daemon did not start");
        }
        while (!address_.contains('\n')) {
            if (!process_.waitForReadyRead(10000)) {
                throw std::runtime_error("dbus-daemon did not report its address");
            }
            address_ += process_.readAllStandardOutput();
        }
        address_ = address_.trimmed();
    }
    ~PrivateSessionBus() {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    QString address() const { return QString::fromUtf8(address_); }

private:
    QTemporaryFile config_;
    QProcess process_;
    QByteArray address_;
};

}  // namespace quorva::test
