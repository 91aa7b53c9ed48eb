// The Ask page's leftovers are given back: once the page has been quiet for a while after
// being busy, the program has the web process run a full collection, which frees what
// lived through the engine's young collections and is no longer wanted. Without it a
// chat's answers and their elements stayed until the engine's own full collection, which
// an idle page keeps putting off.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ask_page.hpp"

namespace {

// The test looks into the Ask page through the script hooks only a test build has.
#ifdef PEMBLY_E2E_HOOKS_BUILT

class AskMemory : public e2e::AskPageTest {
protected:
    void before_start() override { session.add_environment("PEMBLY_E2E_COLLECT_SOON=1"); }
};

TEST_F(AskMemory, WhatTheAskPageNoLongerHoldsIsCollectedAfterItWasBusy) {
    // An answer's worth of elements, held while the page allocates enough to run its young
    // collections: it lives through them and is an old object by the time it is let go.
    ASSERT_EQ(evaluate("hold", "ask", R"(
        const kept = document.createElement('div');
        for (let i = 0; i < 2000; i += 1) kept.appendChild(document.createElement('p')).textContent = 'line ' + i;
        window.__kept = kept;
        window.__keptWeakly = new WeakRef(kept);
        let churn = [];
        for (let i = 0; i < 400000; i += 1) { churn.push({ i, text: 'x' + i }); if (churn.length > 1000) churn = []; }
        return true;)"),
              R"({"ok":true})");
    // The page calls the program after letting go, as a turn of the panel ends with its
    // last call: the collection is timed from that call, so only a collection planned
    // after the objects were let go can free them.
    ASSERT_EQ(evaluate("let-go", "ask",
                       "window.__kept = null;"
                       "await window.__native.invoke('get_ask_window_presentation_id');"
                       "return true;"),
              R"({"ok":true})");
    EXPECT_TRUE(ask_shows("return window.__keptWeakly.deref() === undefined;", R"({"ok":true})", std::chrono::seconds(20)))
        << session.program_log();
}

#endif

}  // namespace
