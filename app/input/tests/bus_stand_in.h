// What the keep-awake tests share: a stand-in service served on a private session bus from
// a thread of its own (as a real service answers from its own process), and a fixture
// with that bus and the client's connection to it.
#pragma once

#include "private_session_bus.h"
#include "test_support/qt_application.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QMetaObject>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace quorva::test {

/// Serves `Service` (a QObject) on the bus at `address` while it exists. `publish` runs
/// on the service's thread with the service's own connection and registers it there.
template <typename Service>
class StandInOnThread {
public:
    using Publish = std::function<bool(QDBusConnection&, Service&)>;

    StandInOnThread(const QString& address, const QString& connectionName, const Publish& publish)
        : connectionName_(connectionName) {
        thread_.start();
        service_.moveToThread(&thread_);
        bool published = false;
        QMetaObject::invokeMethod(
            &service_,
            [&] {
                QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName_);
                published = publish(bus, service_);
            },
            Qt::BlockingQueuedConnection);
        if (!published) {
            throw std::runtime_error("cannot register the stand-in service");
        }
    }
    ~StandInOnThread() {
        QMetaObject::invokeMethod(
            &service_,
            [this] {
                QDBusConnection::disconnectFromBus(connectionName_);
                service_.moveToThread(QCoreApplication::instance()->thread());
            },
            Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    StandInOnThread(const StandInOnThread&) = delete;
    StandInOnThread& operator=(const StandInOnThread&) = delete;

    const Service& service() const { return service_; }

private:
    QString connectionName_;
    QThread thread_;
    Service service_;
};

/// A private session bus per test, and the client's connection to it.
class PrivateBusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureCoreApplication(); }
    void SetUp() override {
        bus = std::make_unique<PrivateSessionBus>();
        client = QDBusConnection::connectToBus(bus->address(), QStringLiteral("client"));
        ASSERT_TRUE(client.isConnected());
    }
    void TearDown() override {
        client = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        bus.reset();
    }

    std::unique_ptr<PrivateSessionBus> bus;
    QDBusConnection client{QString()};
};

}  // namespace quorva::test
