#include "input/macos/mac_keep_awake.h"

#include "fake_system.h"
#include "input/keep_awake/no_keep_awake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorva {
namespace {

using test::calls;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The calls of one hold that gets past its first step; `status` is what creation answers.
std::vector<std::string> holdCalls(int firstHandle, int status) {
    const std::string type = "h" + std::to_string(firstHandle);
    const std::string name = "h" + std::to_string(firstHandle + 1);
    return {
        "CFStringCreateWithCString allocator=null text=PreventUserIdleDisplaySleep "
        "encoding=134217984 -> " +
            type,
        "CFStringCreateWithCString allocator=null text=quorva Support session "
        "encoding=134217984 -> " +
            name,
        "IOPMAssertionCreateWithName type=" + type + " level=255 name=" + name + " -> " +
            std::to_string(status),
        "CFRelease " + type, "CFRelease " + name};
}

class MacKeepAwakeTest : public ::testing::Test {
protected:
    void SetUp() override { fake_reset(); }
};

TEST_F(MacKeepAwakeTest, HoldsOneAssertionAtATime) {
    MacKeepAwake keepAwake(test::fakeKeepAwakeLibraries());
    keepAwake.hold();
    keepAwake.hold();
    keepAwake.release();
    keepAwake.release();
    std::vector<std::string> expected = holdCalls(1, 0);
    expected.push_back("IOPMAssertionRelease 77 -> 0");
    EXPECT_EQ(calls(), expected);
}

TEST_F(MacKeepAwakeTest, ReleasingAFreshObjectCallsNothing) {
    MacKeepAwake keepAwake(test::fakeKeepAwakeLibraries());
    keepAwake.release();
    EXPECT_THAT(calls(), IsEmpty());
}

TEST_F(MacKeepAwakeTest, AFailedHoldStaysIdleAndTriesAgainNextTime) {
    MacKeepAwake keepAwake(test::fakeKeepAwakeLibraries());
    fake_set("IOPMAssertionCreateWithName", -536870212);
    keepAwake.hold();
    keepAwake.release();
    std::vector<std::string> expected = holdCalls(1, -536870212);
    EXPECT_EQ(calls(), expected);

    fake_set("IOPMAssertionCreateWithName", 0);
    fake_set("assertion_id", 5);
    keepAwake.hold();
    keepAwake.release();
    for (const std::string& line : holdCalls(3, 0)) {
        expected.push_back(line);
    }
    expected.push_back("IOPMAssertionRelease 5 -> 0");
    EXPECT_EQ(calls(), expected);
}

TEST_F(MacKeepAwakeTest, GivesTheAssertionBackWhenDestroyed) {
    {
        MacKeepAwake keepAwake(test::fakeKeepAwakeLibraries());
        keepAwake.hold();
    }
    EXPECT_EQ(calls().back(), "IOPMAssertionRelease 77 -> 0");
}

TEST_F(MacKeepAwakeTest, FallsBackSilentlyToDoingNothing) {
    struct Case {
        const char* what;
        MacKeepAwakeLibraries libraries;
        bool real;
    };
    const Case cases[] = {
        {"all there", test::fakeKeepAwakeLibraries(), true},
        {"IOPMAssertionRelease missing", {FAKE_IOKIT_WITHOUT_RELEASE, FAKE_COREFOUNDATION}, false},
        {"no IOKit", {"/nonexistent/IOKit", FAKE_COREFOUNDATION}, false},
        {"no CoreFoundation", {FAKE_IOKIT, "/nonexistent/CoreFoundation"}, false},
    };
    for (const Case& c : cases) {
        fake_reset();
        const std::unique_ptr<KeepAwake> keepAwake = createMacKeepAwake(c.libraries);
        ASSERT_NE(keepAwake, nullptr);
        EXPECT_EQ(dynamic_cast<MacKeepAwake*>(keepAwake.get()) != nullptr, c.real) << c.what;
        EXPECT_EQ(dynamic_cast<NoKeepAwake*>(keepAwake.get()) != nullptr, !c.real) << c.what;
        keepAwake->hold();
        keepAwake->release();
        EXPECT_EQ(calls().size(), c.real ? 6u : 0u) << c.what;
    }
}

}  // namespace
}  // namespace quorva
