/*
 * Turns the payload of one page call into typed values or a ready error text. A key reader looks
 * its key up in the payload, hands the JSON found there to a value reader, and wraps a failure of
 * either step with the key and the command. The lookups return pointers into the call's payload,
 * so the call must outlive them. The channel and window readers add failures of their own that go
 * out unwrapped.
 */
#include "shell/arguments.hpp"

#include "base/record_codec.hpp"
#include "base/strict_json.hpp"

#include <charconv>
#include <system_error>
#include <variant>

namespace shell {

namespace {

using Json = base::Json;

constexpr std::string_view channel_prefix = "__CHANNEL__:";

// A plain function pointer lets the compiler deduce T from a reader's name, which the
// std::function parameter of read_record does not allow.
template <class T>
base::Result<T> read_required(const ArgumentRequest& request, base::Result<T> (*reader)(const Json&)) {
    auto found = detail::find_required(request);
    if (!found) return base::fail(detail::invalid_args(request, found.error()));
    // The first star opens the result, the second follows the pointer, which find_required never
    // leaves null on success.
    auto value = reader(**found);
    if (!value) return base::fail(detail::invalid_args(request, value.error()));
    return value;
}

std::string bytes_payload(const ArgumentRequest& request) {
    return "command " + std::string(request.command) + " expected a value for key " +
           std::string(request.key) + " but the IPC call used a bytes payload";
}

// A payload that is JSON but not an object, such as an array, has no members, so a required key is
// reported as missing there.
const Json* member(const Json& payload, std::string_view key) {
    if (!payload.is_object()) return nullptr;
    for (auto it = payload.begin(); it != payload.end(); ++it) {
        if (it.key() == key) return &it.value();
    }
    return nullptr;
}

}  // namespace

// ---- Mismatch descriptions ---------------------------------------------------

std::string invalid_type(const Json& found, std::string_view wanted) { return base::invalid_type(found, wanted); }

std::string invalid_value(const Json& found, std::string_view wanted) {
    return base::codec::invalid_value(found, wanted);
}

// ---- Value readers ---------------------------------------------------------------

base::Result<std::string> text_value(const Json& value) { return base::codec::read_text(value); }
// Value readers know neither key nor command, so their errors stay bare until a key reader wraps
// them; that also lets them serve as element readers for read_list.
base::Result<std::uint32_t> u32_value(const Json& value) {
    return base::codec::read_whole<std::uint32_t>(value, "u32");
}
base::Result<std::uint64_t> u64_value(const Json& value) {
    return base::codec::read_whole<std::uint64_t>(value, "u64");
}
base::Result<std::int64_t> i64_value(const Json& value) { return base::codec::read_i64(value); }
base::Result<double> number_value(const Json& value) { return base::codec::read_f64(value); }
base::Result<bool> bool_value(const Json& value) { return base::codec::read_boolean(value); }

// ---- Lookup ----------------------------------------------------------------------

namespace detail {

// A key present with null counts as found here and the value reader decides about it;
// find_optional treats the same null as not given.
base::Result<const Json*> find_required(const ArgumentRequest& request) {
    if (request.key.empty()) {
        return base::fail("command " + std::string(request.command) +
                          " has an argument with no name with a non-optional value");
    }
    const auto* payload = std::get_if<Json>(&request.call.payload);
    if (payload == nullptr) return base::fail(bytes_payload(request));
    if (const Json* value = member(*payload, request.key)) return value;
    return base::fail("command " + std::string(request.command) + " missing required key " +
                      std::string(request.key));
}

base::Result<const Json*> find_optional(const ArgumentRequest& request) {
    const auto* payload = std::get_if<Json>(&request.call.payload);
    // A bytes payload is an error even for an optional input: it is not taken as "not given".
    if (payload == nullptr) return base::fail(bytes_payload(request));
    const Json* value = member(*payload, request.key);
    if (value == nullptr || value->is_null()) return nullptr;
    return value;
}

// For a missing key "id" of a command "open" the description is itself a sentence, "command open
// missing required key id", and follows the colon.
std::string invalid_args(const ArgumentRequest& request, std::string_view description) {
    return "invalid args `" + std::string(request.key) + "` for command `" + std::string(request.command) +
           "`: " + std::string(description);
}

std::string state_missing(const ArgumentRequest& request) {
    return "state not managed for field `" + std::string(request.key) + "` on command `" +
           std::string(request.command) + "`. You must call `.manage()` before using this command";
}

}  // namespace detail

// ---- Key readers -----------------------------------------------------------------

base::Result<std::string> read_text(const ArgumentRequest& request) { return read_required(request, text_value); }
base::Result<std::uint32_t> read_u32(const ArgumentRequest& request) { return read_required(request, u32_value); }
base::Result<std::uint64_t> read_u64(const ArgumentRequest& request) { return read_required(request, u64_value); }
base::Result<std::int64_t> read_i64(const ArgumentRequest& request) { return read_required(request, i64_value); }
base::Result<double> read_number(const ArgumentRequest& request) { return read_required(request, number_value); }
base::Result<bool> read_bool(const ArgumentRequest& request) { return read_required(request, bool_value); }

base::Result<shell::PageChannel> read_channel(const ArgumentRequest& request) {
    auto text = read_text(request);
    if (!text) return base::fail(std::move(text.error()));
    // The lambda holds text by reference and rest is a view into it, so text must stay unmoved
    // until the function returns.
    auto refused = [&] {
        return base::fail("invalid channel value `" + *text +
                          "`, expected a string in the `__CHANNEL__:ID` format");
    };
    std::string_view rest(*text);
    if (!rest.starts_with(channel_prefix)) return refused();
    rest.remove_prefix(channel_prefix.size());
    // from_chars alone would take a leading sign or stop early; the id is digits only.
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos) return refused();
    std::uint64_t id = 0;
    // Digits alone can still overflow: 18446744073709551615 is the largest id, and one more makes
    // from_chars report an error, so it is refused and not wrapped round. Leading zeros pass:
    // "__CHANNEL__:007" gives 7.
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
    if (error != std::errc() || end != rest.data() + rest.size()) return refused();
    return shell::PageChannel{request.call.app, request.call.window_label, id};
}

// ---- Injected inputs -------------------------------------------------------------

base::Result<shell::Window> read_calling_window(const ArgumentRequest& request) {
    // The label is looked up when the input is read, so one the application does not know becomes
    // an error, not an empty window.
    auto window = request.call.app.get_window(request.call.window_label);
    if (!window) return base::fail("the calling webview is not the webview of a window with a page of its own");
    return std::move(*window);
}

}  // namespace shell
