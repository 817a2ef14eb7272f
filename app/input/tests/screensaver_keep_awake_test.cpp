#include "input/keep_awake/screensaver_keep_awake.h"
#include "bus_stand_in.h"
#include "test_support/qt_printers.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QMutex>
#include <QStringList>

#include <gtest/gtest.h>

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

// The screen saver service on the test's bus while it exists.
class ScreenSaverService : public test::StandInOnThread<ScreenSaver> {
public:
    explicit ScreenSaverService(const QString& address)
        : StandInOnThread(
              address, QStringLiteral("service"), [](QDBusConnection& bus, ScreenSaver& service) {
                  return bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")) &&
                         bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                            &service, QDBusConnection::ExportAllSlots);
              }) {}
    QStringList calls() const { return service().calls(); }
};

class ScreenSaverKeepAwakeTest : public test::PrivateBusTest {};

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
