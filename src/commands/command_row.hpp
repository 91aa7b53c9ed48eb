#pragma once
// One row per command: its name, how it runs, the inputs it reads and the body it
// calls. The adapter between a page's call and the body is generated from the row:
//
//   sync_row<"set_locale", core::set_locale, in::App, in::Text<"locale">>()
//
// reads the inputs in the order given, answers the first input that fails with its
// text, calls the body with the values and answers what the body returns. A command
// whose glue a row cannot express names a hand-written adapter with `custom_row`.
#include <algorithm>
#include <array>
#include <expected>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/json.hpp"
#include "base/result.hpp"
#include "commands/dispatcher.hpp"
#include "runtime/runtime.hpp"
#include "shell/arguments.hpp"
#include "shell/command_call.hpp"
#include "shell/replies.hpp"

namespace commands {

// A command name or argument key written in a row.
template <std::size_t N>
struct Key {
    char text[N]{};
    constexpr Key(const char (&literal)[N]) { std::copy_n(literal, N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

namespace in {

// ---- Inputs the call itself supplies ---------------------------------------------

// The application handle.
struct App {
    using type = shell::App;
    static constexpr std::string_view key = "app";
    static base::Result<type> read(const shell::ArgumentRequest& request) { return request.call.app; }
    static const shell::App& pass(type& value) { return value; }
};

// The window whose page made the call.
struct CallingWindow {
    using type = shell::Window;
    static constexpr std::string_view key = "window";
    static base::Result<type> read(const shell::ArgumentRequest& request) { return shell::read_calling_window(request); }
    static const shell::Window& pass(type& value) { return value; }
};

// The calling window's label, taken from the web view, never from the message.
struct CallerLabel {
    using type = std::string;
    static constexpr std::string_view key = "window";
    static base::Result<type> read(const shell::ArgumentRequest& request) { return request.call.window_label; }
    static const std::string& pass(type& value) { return value; }
};

// A managed state of the application; the body gets a reference to it.
template <class T>
struct State {
    using type = std::shared_ptr<T>;
    static constexpr std::string_view key = "state";
    static base::Result<type> read(const shell::ArgumentRequest& request) { return shell::read_state<T>(request); }
    static T& pass(type& value) { return *value; }
};

// ---- Inputs read from the page's arguments ---------------------------------------

namespace detail {
template <Key K, class T, auto Reader>
struct Payload {
    using type = T;
    static constexpr std::string_view key = K.view();
    static base::Result<type> read(const shell::ArgumentRequest& request) { return Reader(request); }
    static type&& pass(type& value) { return std::move(value); }
};
}  // namespace detail

template <Key K>
struct Text : detail::Payload<K, std::string, shell::read_text> {};
template <Key K>
struct Bool : detail::Payload<K, bool, shell::read_bool> {};
template <Key K>
struct U32 : detail::Payload<K, std::uint32_t, shell::read_u32> {};
template <Key K>
struct U64 : detail::Payload<K, std::uint64_t, shell::read_u64> {};
template <Key K>
struct I64 : detail::Payload<K, std::int64_t, shell::read_i64> {};
template <Key K>
struct Number : detail::Payload<K, double, shell::read_number> {};
template <Key K>
struct Channel : detail::Payload<K, shell::PageChannel, shell::read_channel> {};

// A required value read by a value reader (`base::Result<T>(const base::Json&)`).
template <Key K, auto Reader>
struct Record {
    using type = typename std::invoke_result_t<decltype(Reader), const base::Json&>::value_type;
    static constexpr std::string_view key = K.view();
    static base::Result<type> read(const shell::ArgumentRequest& request) {
        return shell::read_record<type>(request, Reader);
    }
    static type&& pass(type& value) { return std::move(value); }
};

// An optional value (absent and null are the same) read by a value reader.
template <Key K, auto Reader>
struct Optional {
    using value_type = typename std::invoke_result_t<decltype(Reader), const base::Json&>::value_type;
    using type = std::optional<value_type>;
    static constexpr std::string_view key = K.view();
    static base::Result<type> read(const shell::ArgumentRequest& request) {
        return shell::read_optional<value_type>(request, Reader);
    }
    static type&& pass(type& value) { return std::move(value); }
};

}  // namespace in

namespace detail {

template <class R>
void answer_outcome(const shell::ReplyChannel& reply, R&& outcome) {
    using Outcome = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<Outcome, base::Status>) {
        shell::answer(reply, outcome);
    } else if constexpr (std::is_same_v<Outcome, base::Result<base::Json>>) {
        shell::answer(reply, outcome);
    } else if constexpr (std::is_same_v<Outcome, base::Result<base::JsonText>>) {
        shell::answer(reply, std::forward<R>(outcome));
    } else if constexpr (std::is_same_v<Outcome, base::Json>) {
        shell::answer(reply, base::Result<base::Json>(std::forward<R>(outcome)));
    } else if constexpr (std::is_same_v<Outcome, std::expected<base::Json, base::Json>>) {
        // A structured failure (a device tool's error object) rejects with the object.
        shell::answer_object_error(reply, outcome);
    } else {
        // A result of another value type answers that value as JSON.
        if (!outcome) return shell::answer(reply, base::Result<base::Json>(base::fail(outcome.error())));
        shell::answer(reply, base::Result<base::Json>(base::Json(*outcome)));
    }
}

template <class Input>
bool read_input(std::string_view command, const shell::CommandCall& call,
                std::optional<typename Input::type>& slot) {
    auto value = Input::read(shell::ArgumentRequest{command, Input::key, call});
    if (!value) {
        call.reply.send(shell::error_reply(value.error()));
        return false;
    }
    slot.emplace(std::move(*value));
    return true;
}

// Reads every input in order, stopping at the first that fails, then runs the body.
template <Key Name, auto Body, class... Inputs>
void read_and_run(shell::CommandCall& call) {
    std::tuple<std::optional<typename Inputs::type>...> values;
    const bool complete = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (read_input<Inputs>(Name.view(), call, std::get<I>(values)) && ...);
    }(std::index_sequence_for<Inputs...>{});
    if (!complete) return;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        answer_outcome(call.reply, std::invoke(Body, Inputs::pass(*std::get<I>(values))...));
    }(std::index_sequence_for<Inputs...>{});
}

template <Key Name, auto Body, class... Inputs>
void run_here(shell::CommandCall call) {
    read_and_run<Name, Body, Inputs...>(call);
}

// A body that answers the device tools' error object answers a throw with it too.
template <auto Body, class... Inputs>
constexpr ThrownAnswer thrown_answer_of() {
    using Outcome =
        std::remove_cvref_t<decltype(std::invoke(Body, Inputs::pass(std::declval<typename Inputs::type&>())...))>;
    return std::is_same_v<Outcome, std::expected<base::Json, base::Json>> ? ThrownAnswer::ToolError
                                                                         : ThrownAnswer::Text;
}

// Long blocking work (downloads, installs) leaves the runtime's workers free. The body
// runs on another thread than the dispatcher's, so the barrier goes with it.
template <Key Name, auto Body, class... Inputs>
void run_on_blocking_pool(shell::CommandCall call) {
    shell::App app = call.app;
    app.runtime().spawn_blocking([call = std::move(call)]() mutable {
        run_behind_barrier(thrown_answer_of<Body, Inputs...>(), call.reply,
                           [&] { read_and_run<Name, Body, Inputs...>(call); });
    });
}

}  // namespace detail

// Runs on the thread that delivered the call (the main thread).
template <Key Name, auto Body, class... Inputs>
constexpr CommandEntry sync_row() {
    return {Name.view(), CommandKind::Sync, &detail::run_here<Name, Body, Inputs...>,
            detail::thrown_answer_of<Body, Inputs...>()};
}

// Runs as a task of the runtime; its inputs are read there too.
template <Key Name, auto Body, class... Inputs>
constexpr CommandEntry async_row() {
    return {Name.view(), CommandKind::Async, &detail::run_here<Name, Body, Inputs...>,
            detail::thrown_answer_of<Body, Inputs...>()};
}

// Runs on the runtime's blocking pool.
template <Key Name, auto Body, class... Inputs>
constexpr CommandEntry blocking_row() {
    return {Name.view(), CommandKind::Async, &detail::run_on_blocking_pool<Name, Body, Inputs...>,
            detail::thrown_answer_of<Body, Inputs...>()};
}

// A hand-written adapter, for glue a row cannot express.
constexpr CommandEntry custom_row(std::string_view name, CommandKind kind, Adapter adapter,
                                  ThrownAnswer thrown = ThrownAnswer::Text) {
    return {name, kind, adapter, thrown};
}

// ---- Joining the subsystems' rows -------------------------------------------------

template <std::size_t... N>
constexpr auto join_rows(const std::array<CommandEntry, N>&... parts) {
    std::array<CommandEntry, (N + ... + 0)> all{};
    std::size_t at = 0;
    ((std::copy(parts.begin(), parts.end(), all.begin() + static_cast<std::ptrdiff_t>(at)), at += N), ...);
    std::sort(all.begin(), all.end(), [](const CommandEntry& a, const CommandEntry& b) { return a.name < b.name; });
    return all;
}

template <std::size_t N>
constexpr bool names_unique(const std::array<CommandEntry, N>& sorted) {
    for (std::size_t i = 1; i < N; ++i) {
        if (sorted[i - 1].name == sorted[i].name) return false;
    }
    return true;
}

}  // namespace commands
