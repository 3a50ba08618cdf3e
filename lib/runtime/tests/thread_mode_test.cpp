// The process-wide "SingleThreaded"/"MultiThreaded" option words and the objects' own locks.
#include "lib/core/VorlaneCritSec.h"
#include "lib/runtime/ClsStringArray.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace vorlane {
namespace {

TEST(ThreadMode, SwitchingModesLeavesNoObjectLocked)
{
    const bool saved = isSingleThreadedMode();
    ClsStringArray *a = ClsStringArray::createNew();
    ClsStringArray *b = ClsStringArray::createNew();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // A's call takes A's lock with the mode off and turns the mode on while holding it; B's call
    // turns it off again. A's lock must be free afterwards.
    a->put_UncommonOptions("SingleThreaded");
    b->put_UncommonOptions("MultiThreaded");
    ASSERT_FALSE(isSingleThreadedMode());

    auto done = std::make_shared<std::promise<int32_t>>();
    std::future<int32_t> count = done->get_future();
    std::thread other([a, done] { done->set_value(a->get_Count()); });
    if (count.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        other.detach(); // stuck on A's lock for good: leave A to it
        setSingleThreadedMode(saved);
        FAIL() << "another thread could not enter object A";
    }
    other.join();
    EXPECT_EQ(count.get(), 0);
    a->decRefCount();
    b->decRefCount();
    setSingleThreadedMode(saved);
}

} // namespace
} // namespace vorlane
