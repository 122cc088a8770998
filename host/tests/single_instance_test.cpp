// The per-user instance socket: the first claim holds it, a second one hands
// over and the holder hears "relaunch".
#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <thread>

#include "platform/linux/single_instance.hpp"

namespace parsolet {
namespace {

// Checks that a second claim on a held name hands over to the holder, and that names differ
// between users and displays. The second claim runs on its own thread while this one turns the
// default GLib main loop until the holder's callback has counted a relaunch or ten seconds have
// passed.
TEST(SingleInstance, SecondClaimHandsOverToTheFirst) {
    // The process id keeps test runs going on side by side from claiming the same name.
    std::string name = "parsolet-test/" + std::to_string(getpid());
    auto first = SingleInstance::claim(name);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->first, SingleInstance::Role::Primary);
    int relaunches = 0;
    first->second->serve([&] { ++relaunches; });

    std::optional<SingleInstance::Role> second_role;
    std::thread second([&] {
        auto claimed = SingleInstance::claim(name);
        if (claimed) second_role = claimed->first;
    });
    bool timed_out = false;
    // Each loop turn below may block until a source is ready, so the timer both sets the flag and
    // wakes the loop; without it a lost handover would hang the test.
    guint timer = g_timeout_add_seconds(10, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &timed_out);
    while (relaunches == 0 && !timed_out) g_main_context_iteration(nullptr, TRUE);
    // A timer that fired has removed itself through G_SOURCE_REMOVE, so its id is only valid here
    // if it did not.
    if (!timed_out) g_source_remove(timer);
    // The join comes before second_role is read, which makes the other thread's write visible
    // without a lock.
    second.join();
    EXPECT_EQ(second_role, SingleInstance::Role::HandedOver);
    EXPECT_EQ(relaunches, 1);
}

TEST(SingleInstance, NameIsPerUserAndDisplay) {
    // The screen number is dropped, so ":3.0" and ":3" give one name.
    EXPECT_EQ(single_instance_name("app.parsolet.windows", 1000, ":3.0"), "app.parsolet.windows/1000/:3");
    EXPECT_NE(single_instance_name("app.parsolet.windows", 1000, ":3"), single_instance_name("app.parsolet.windows", 1001, ":3"));
    EXPECT_NE(single_instance_name("app.parsolet.windows", 1000, ":3"), single_instance_name("app.parsolet.windows", 1000, ":4"));
}

}  // namespace
}  // namespace parsolet
