#pragma once
// Reading a command's inputs from the page's call. Every failure is the text the
// call is answered with, so the page learns which input was wrong and why.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/channel.hpp"
#include "shell/command_call.hpp"
#include "shell/window.hpp"

namespace shell {

// One input of one call: which command asks, under which key.
struct ArgumentRequest {
    std::string_view command;
    std::string_view key;
    const shell::CommandCall& call;
};

// Reads one JSON value; the error is a mismatch description ("invalid type: ...").
template <class T>
using ValueReader = std::function<base::Result<T>(const base::Json&)>;

// ---- Mismatch descriptions ---------------------------------------------------

// "invalid type: <found>, expected <wanted>"
std::string invalid_type(const base::Json& found, std::string_view wanted);
// "invalid value: <found>, expected <wanted>"
std::string invalid_value(const base::Json& found, std::string_view wanted);

// ---- Value readers ---------------------------------------------------------------
// Nothing is converted between JSON types: a number is never text, 1 is never true.

base::Result<std::string> text_value(const base::Json& value);
// Integers only: a number written with a fraction or exponent is refused even when whole.
base::Result<std::uint32_t> u32_value(const base::Json& value);
base::Result<std::uint64_t> u64_value(const base::Json& value);
base::Result<std::int64_t> i64_value(const base::Json& value);
// Any JSON number.
base::Result<double> number_value(const base::Json& value);
base::Result<bool> bool_value(const base::Json& value);

namespace detail {

// The value under the request's key; the error is the lookup text, not yet wrapped.
base::Result<const base::Json*> find_required(const ArgumentRequest& request);
// nullptr when the input was not given (absent or null).
base::Result<const base::Json*> find_optional(const ArgumentRequest& request);
// "invalid args `<key>` for command `<command>`: <description>"
std::string invalid_args(const ArgumentRequest& request, std::string_view description);

}  // namespace detail

// ---- Key readers -----------------------------------------------------------------

// A required input read by `reader`; lookup failures and mismatches come back wrapped.
template <class T>
base::Result<T> read_record(const ArgumentRequest& request, const ValueReader<T>& reader) {
    auto found = detail::find_required(request);
    if (!found) return base::fail(detail::invalid_args(request, found.error()));
    auto value = reader(**found);
    if (!value) return base::fail(detail::invalid_args(request, value.error()));
    return value;
}

base::Result<std::string> read_text(const ArgumentRequest& request);
base::Result<std::uint32_t> read_u32(const ArgumentRequest& request);
base::Result<std::uint64_t> read_u64(const ArgumentRequest& request);
base::Result<std::int64_t> read_i64(const ArgumentRequest& request);
base::Result<double> read_number(const ArgumentRequest& request);
base::Result<bool> read_bool(const ArgumentRequest& request);

// A JSON array; the first element that does not read fails the whole input.
template <class T>
base::Result<std::vector<T>> read_list(const ArgumentRequest& request, const ValueReader<T>& element) {
    return read_record<std::vector<T>>(request, [&element](const base::Json& value) -> base::Result<std::vector<T>> {
        if (!value.is_array()) return base::fail(invalid_type(value, "a sequence"));
        std::vector<T> items;
        items.reserve(value.size());
        for (const auto& item : value) {
            auto read = element(item);
            if (!read) return base::fail(std::move(read.error()));
            items.push_back(std::move(*read));
        }
        return items;
    });
}

// Absent and null are the same: not given.
template <class T>
base::Result<std::optional<T>> read_optional(const ArgumentRequest& request, const ValueReader<T>& reader) {
    auto found = detail::find_optional(request);
    if (!found) return base::fail(detail::invalid_args(request, found.error()));
    if (*found == nullptr) return std::optional<T>();
    auto value = reader(**found);
    if (!value) return base::fail(detail::invalid_args(request, value.error()));
    return std::optional<T>(std::move(*value));
}

// A page channel named "__CHANNEL__:<id>", bound to the calling window.
base::Result<shell::PageChannel> read_channel(const ArgumentRequest& request);

// ---- Injected inputs -------------------------------------------------------------
// Not read from the payload: taken from the application the call came through.

base::Result<shell::Window> read_calling_window(const ArgumentRequest& request);

namespace detail {
std::string state_missing(const ArgumentRequest& request);
}  // namespace detail

template <class T>
base::Result<std::shared_ptr<T>> read_state(const ArgumentRequest& request) {
    auto state = request.call.app.template try_state<T>();
    if (!state) return base::fail(detail::state_missing(request));
    return state;
}

}  // namespace shell
