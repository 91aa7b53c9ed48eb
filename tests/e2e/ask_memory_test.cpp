// The Ask page's leftovers are given back: a while after the page has been busy, the
// program has the web process run a full collection, which frees what lived through the
// engine's young collections and is no longer wanted. Without it a chat's answers and
// their elements stayed until the script heap doubled, which a small page seldom does.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ask_page.hpp"

namespace {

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
    ASSERT_EQ(evaluate("let-go", "ask", "window.__kept = null; return true;"), R"({"ok":true})");
    EXPECT_TRUE(ask_shows("return window.__keptWeakly.deref() === undefined;", R"({"ok":true})", std::chrono::seconds(20)))
        << session.program_log();
}

}  // namespace
