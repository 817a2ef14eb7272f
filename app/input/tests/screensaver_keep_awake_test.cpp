#include "input/keep_awake/screensaver_keep_awake.h"
#include "private_session_bus.h"
#include "test_support/qt_application.h"
#include "test_support/qt_printers.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QMutex>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorva {
namespace {

// The desktop's screen saver service, recording the calls it gets. It answers from a
// thread of its own, as a real service answers from its own process.
class ScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList calls() const {
        QMutexLocker lock(&mutex_);
        return calls_;
    }

public slots:
    uint Inhibit(const QString& applicationName, const QString& reason) {
        QMutexLocker lock(&mutex_);
        calls_ << QStringLiteral("Inhibit %1 / %2 -> 41").arg(applicationName, reason);
        return 41;
    }
    void UnInhibit(uint cookie) {
        QMutexLocker lock(&mutex_);
        calls_ << QStringLiteral("UnInhibit %1").arg(cookie);
    }

private:
    mutable QMutex mutex_;
    QStringList calls_;
};

class ScreenSaverService {
public:
    explicit ScreenSaverService(const QString& address) {
        thread_.start();
        service_.moveToThread(&thread_);
        bool registered = false;
        QMetaObject::invokeMethod(
            &service_,
            [&] {
                QDBusConnection bus =
                    QDBusConnection::connectToBus(address, QStringLiteral("service"));
                registered = bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")) &&
                             bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                &service_, QDBusConnection::ExportAllSlots);
            },
            Qt::BlockingQueuedConnection);
        if (!registered) {
            throw std::runtime_error("cannot register the screen saver service");
        }
    }
    ~ScreenSaverService() {
        QMetaObject::invokeMethod(
            &service_,
            [this] {
                QDBusConnection::disconnectFromBus(QStringLiteral("service"));
                service_.moveToThread(QCoreApplication::instance()->thread());
            },
            Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    QStringList calls() const { return service_.calls(); }

private:
    QThread thread_;
    ScreenSaver service_;
};

class ScreenSaverKeepAwakeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::ensureCoreApplication(); }
    void SetUp() override {
        bus = std::make_unique<test::PrivateSessionBus>();
        client = QDBusConnection::connectToBus(bus->address(), QStringLiteral("client"));
        ASSERT_TRUE(client.isConnected());
    }
    void TearDown() override {
        client = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        bus.reset();
    }

    std::unique_ptr<test::PrivateSessionBus> bus;
    QDBusConnection client{QString()};
};

TEST_F(ScreenSaverKeepAwakeTest, InhibitsOnceAndLiftsOnce) {
    ScreenSaverService service(bus->address());
    ScreenSaverKeepAwake keepAwake(client, QStringLiteral("quorva Support"));
    keepAwake.release();  // nothing held: nothing called
    keepAwake.hold();
    keepAwake.hold();
    keepAwake.release();
    keepAwake.release();
    keepAwake.hold();  // a new session holds again
    EXPECT_EQ(
        service.calls(),
        (QStringList{QStringLiteral("Inhibit quorva Support / quorva Support session -> 41"),
                     QStringLiteral("UnInhibit 41"),
                     QStringLiteral("Inhibit quorva Support / quorva Support session -> 41")}));
}

TEST_F(ScreenSaverKeepAwakeTest, LiftsTheInhibitionWhenDestroyed) {
    ScreenSaverService service(bus->address());
    {
        ScreenSaverKeepAwake keepAwake(client, QStringLiteral("app"));
        keepAwake.hold();
    }
    EXPECT_EQ(service.calls().size(), 2);
    EXPECT_EQ(service.calls().last(), QStringLiteral("UnInhibit 41"));
}

TEST_F(ScreenSaverKeepAwakeTest, WithoutAServiceHoldingIsANoOpThatTriesAgain) {
    ScreenSaverKeepAwake keepAwake(client, QStringLiteral("app"));
    keepAwake.hold();  // nobody answers: nothing held
    ScreenSaverService service(bus->address());
    keepAwake.release();  // so there is nothing to lift
    keepAwake.hold();
    EXPECT_EQ(service.calls(),
              QStringList{QStringLiteral("Inhibit app / quorva Support session -> 41")});
}

}  // namespace
}  // namespace quorva

#include "screensaver_keep_awake_test.moc"
