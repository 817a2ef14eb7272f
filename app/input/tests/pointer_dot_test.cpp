#include "input/macos/mac_input.h"
#include "platform/method_channel.h"

#include "fake_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorva {
namespace {

using test::calls;
using test::DisplayQueries;
using ::testing::IsEmpty;

// A host with no receiver on any channel: every call is answered "not implemented".
class HostWithoutReceivers : public MethodMessenger {
public:
    struct Call {
        QString channel;
        QString method;
        QVariantMap arguments;
    };
    void invokeMethod(const QString& channel, const QString& method, const QVariantMap& arguments,
                      std::function<void(const MethodReply&)> onReply) override {
        sent.push_back({channel, method, arguments});
        if (onReply) {
            onReply(MethodReply{MethodReply::Kind::notImplemented, {}, {}});
        }
    }
    std::vector<Call> sent;
};

TEST(PointerDot, SendsShowDotAndReturnsWithoutAReceiver) {
    fake_reset();
    HostWithoutReceivers host;
    MacInput input(&host, test::fakeInputLibraries());
    input.pointerDot(0.25, 0.75);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].channel, QStringLiteral("quorva_support/pointer"));
    EXPECT_EQ(host.sent[0].method, QStringLiteral("showDot"));
    const QVariantMap expected{{QStringLiteral("x"), 0.25}, {QStringLiteral("y"), 0.75}};
    EXPECT_EQ(host.sent[0].arguments, expected);
    EXPECT_EQ(host.sent[0].arguments.value(QStringLiteral("x")).typeId(), QMetaType::Double);
    // Showing the dot never moves the pointer.
    EXPECT_THAT(calls(DisplayQueries::show), IsEmpty());
}

TEST(PointerDot, WithoutAMessengerDoesNothing) {
    MacInput input(nullptr, test::fakeInputLibraries());
    input.pointerDot(0.5, 0.5);
    SUCCEED();
}

}  // namespace
}  // namespace quorva
