// The portal's keep-awake against a stand-in of the desktop portal on a private bus: the
// real portal's GNOME backend inhibits through the GNOME session manager, which a headless
// test session does not run.
#include "input/keep_awake/portal_keep_awake.h"
#include "bus_stand_in.h"
#include "test_support/qt_printers.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QMutex>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>

namespace quorva {
namespace {

const QString requestRoot = QStringLiteral("/org/freedesktop/portal/desktop/request");

// The portal's Inhibit interface and its request objects, recording the calls it gets:
// "Inhibit <flags> <request path>" and "Close <request path>". It answers from a thread of
// its own, as the portal answers from its own process.
class Portal : public QDBusVirtualObject {
public:
    QStringList calls() const {
        QMutexLocker lock(&mutex_);
        return calls_;
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QMutexLocker lock(&mutex_);
        if (message.member() == QStringLiteral("Inhibit") && message.arguments().size() == 3) {
            QString sender = message.service().mid(1);
            sender.replace(QLatin1Char('.'), QLatin1Char('_'));
            const QString token = qdbus_cast<QVariantMap>(message.arguments().at(2))
                                      .value(QStringLiteral("handle_token"))
                                      .toString();
            const QString request =
                requestRoot + QLatin1Char('/') + sender + QLatin1Char('/') + token;
            calls_ << QStringLiteral("Inhibit %1 %2")
                          .arg(message.arguments().at(1).toUInt())
                          .arg(request);
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            return true;
        }
        if (message.member() == QStringLiteral("Close")) {
            calls_ << QStringLiteral("Close %1").arg(message.path());
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    mutable QMutex mutex_;
    QStringList calls_;
};

// The desktop portal on the test's bus while it exists.
class PortalService : public test::StandInOnThread<Portal> {
public:
    explicit PortalService(const QString& address)
        : StandInOnThread(
              address, QStringLiteral("portal"), [](QDBusConnection& bus, Portal& portal) {
                  return bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")) &&
                         bus.registerVirtualObject(
                             QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                             QDBusConnection::SubPath);
              }) {}
    QStringList calls() const { return service().calls(); }
};

/// Runs the event loop until `done()` or a generous limit; true when done.
bool waitFor(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(60'000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return done();
}

class PortalKeepAwakeTest : public test::PrivateBusTest {
protected:
    void SetUp() override {
        PrivateBusTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        QString sender = client.baseService().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        requests = requestRoot + QLatin1Char('/') + sender + QLatin1Char('/');
    }

    QString requests;  // the client's request objects' folder
};

TEST_F(PortalKeepAwakeTest, InhibitsIdlenessOnceAndClosesItOnce) {
    PortalService portal(bus->address());
    PortalKeepAwake keepAwake(client);
    keepAwake.release();  // nothing held: nothing called
    keepAwake.hold();
    keepAwake.hold();
    ASSERT_TRUE(waitFor([&] { return portal.calls().size() == 1; }))
        << portal.calls().join(u'\n').toStdString();
    keepAwake.hold();
    keepAwake.release();
    keepAwake.release();
    keepAwake.hold();  // a new session holds again, with a request of its own
    ASSERT_TRUE(waitFor([&] { return portal.calls().size() == 3; }))
        << portal.calls().join(u'\n').toStdString();
    EXPECT_EQ(portal.calls(),
              (QStringList{QStringLiteral("Inhibit 8 ") + requests + "quorva_keep_awake_1",
                           QStringLiteral("Close ") + requests + "quorva_keep_awake_1",
                           QStringLiteral("Inhibit 8 ") + requests + "quorva_keep_awake_2"}));
}

TEST_F(PortalKeepAwakeTest, ClosesWhenReleasedBeforeTheAnswerOrDestroyed) {
    PortalService portal(bus->address());
    {
        PortalKeepAwake keepAwake(client);
        keepAwake.hold();
        keepAwake.release();  // the portal has not answered yet
        keepAwake.hold();
    }  // destroyed while held
    ASSERT_TRUE(waitFor([&] { return portal.calls().size() == 4; }))
        << portal.calls().join(u'\n').toStdString();
    EXPECT_EQ(portal.calls(),
              (QStringList{QStringLiteral("Inhibit 8 ") + requests + "quorva_keep_awake_1",
                           QStringLiteral("Close ") + requests + "quorva_keep_awake_1",
                           QStringLiteral("Inhibit 8 ") + requests + "quorva_keep_awake_2",
                           QStringLiteral("Close ") + requests + "quorva_keep_awake_2"}));
}

TEST_F(PortalKeepAwakeTest, WithoutAPortalHoldingAsksAgainNextTime) {
    PortalKeepAwake keepAwake(client);
    keepAwake.hold();  // nobody answers: nothing held once the bus says so
    ASSERT_TRUE(waitFor([&] { return keepAwake.request().isEmpty(); }));
    PortalService portal(bus->address());
    keepAwake.release();  // so there is nothing to close
    keepAwake.hold();
    ASSERT_TRUE(waitFor([&] { return portal.calls().size() == 1; }))
        << portal.calls().join(u'\n').toStdString();
    EXPECT_EQ(portal.calls(),
              QStringList{QStringLiteral("Inhibit 8 ") + requests + "quorva_keep_awake_2"});
}

}  // namespace
}  // namespace quorva
