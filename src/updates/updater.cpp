#include "updates/updater.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <vector>

#include "base/files.hpp"
#include "base/ticket_lock.hpp"
#include "shell/arguments.hpp"
#include "shell/replies.hpp"
#include "updates/update_cache.hpp"
#include "platform/login_entry.hpp"
#include "platform/minisign.hpp"
#include "platform/program_install.hpp"
#include "runtime/runtime.hpp"
#include "shell/command_call.hpp"

namespace updates {
namespace {

constexpr std::string_view kUserAgent = "pembly-nook-updater";
// How long a check may take when the page names no limit, and the most it may name.
constexpr std::chrono::milliseconds kCheckTimeout{30'000};
constexpr std::chrono::milliseconds kLongestCheck{120'000};

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

std::vector<std::uint64_t> version_parts(std::string_view version) {
    std::vector<std::uint64_t> parts;
    version = version.substr(0, version.find_first_of("-+"));
    while (!version.empty()) {
        auto dot = version.find('.');
        auto piece = version.substr(0, dot);
        std::uint64_t value = 0;
        std::from_chars(piece.data(), piece.data() + piece.size(), value);
        parts.push_back(value);
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return parts;
}

const base::Json* updater_settings(const shell::App& app) {
    const auto& settings = app.config().plugin_settings;
    auto found = settings.find("updater");
    return found == settings.end() || !found->is_object() ? nullptr : &*found;
}

std::optional<std::string> setting_text(const base::Json* settings, const char* key) {
    if (settings == nullptr) return std::nullopt;
    auto found = settings->find(key);
    if (found == settings->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

platform::HttpClientOptions client_options(const shell::App& app, const UpdateRecord* record) {
    platform::HttpClientOptions options;
    options.user_agent = std::string(kUserAgent);
    if (record != nullptr) {
        options.proxy_url = record->proxy_url;
        options.no_proxy = record->no_proxy;
    }
    // Tests (and private deployments) can name one more certificate authority to trust.
    if (auto ca = setting_text(updater_settings(app), "extraCaFile")) options.extra_ca_file = *ca;
    return options;
}

// A failed check as the page gets it: the text, and beside it a stable name of the kind
// of failure ("resolve", "connect", "tls", "timeout", "status", "manifest", ...), so the
// page can choose its words without reading the text.
base::Json check_failure(std::string message, std::string_view kind) {
    return base::Json{{"message", std::move(message)}, {"kind", kind}};
}

// The check's body: one manifest request per endpoint until one answers; the answer
// is null when no update is offered, else the record with its rid for the install.
std::expected<base::Json, base::Json> check_for_update(const shell::App& app, const std::string& label,
                                                       const std::vector<std::string>& endpoints,
                                                       const platform::HttpHeaders& headers,
                                                       std::chrono::milliseconds limit) {
    const std::string current = app.config().version;
    // A manifest is a small answer: the whole check keeps to the page's limit, not to
    // the twenty minutes a package's download may take.
    auto options = client_options(app, nullptr);
    options.total_timeout = limit;
    options.connect_timeout = std::min(options.connect_timeout, limit);
    options.read_timeout = std::min(options.read_timeout, limit);
    auto client = platform::HttpClient::create(options);
    if (!client) return std::unexpected(check_failure(client.error(), "other"));
    base::Json last_error = check_failure("no update endpoint is configured", "other");
    for (const auto& endpoint : endpoints) {
        const std::string url = update_endpoint_url(endpoint, kUpdateTarget, kUpdateArch, current);
        std::string body;
        int status = 0;
        auto got = client->get(
            platform::HttpRequest{url, headers},
            [&](const platform::HttpResponseHead& head) {
                status = head.status;
                return base::ok();
            },
            [&](std::string_view chunk) {
                if (body.size() + chunk.size() > 1024 * 1024) return base::Status(base::fail("the update manifest is too large"));
                body.append(chunk);
                return base::ok();
            });
        if (!got) {
            last_error = check_failure(got.error().message, platform::http_failure_name(got.error().failure));
            continue;
        }
        if (status == 204) return base::Json(nullptr);
        if (status != 200) {
            last_error = check_failure("the update endpoint answered " + http_status_text(status), "status");
            continue;
        }
        auto manifest = base::parse_json(body);
        if (!manifest) {
            last_error = check_failure("the update manifest is not JSON: " + manifest.error(), "manifest");
            continue;
        }
        auto record = parse_update_manifest(*manifest, current, kUpdateTarget);
        if (!record) {
            last_error = check_failure(record.error(), "manifest");
            continue;
        }
        if (!*record) return base::Json(nullptr);
        (*record)->headers = headers;
        auto shared = std::make_shared<UpdateRecord>(std::move(**record));
        const auto rid = app.add_resource(label, shared);
        base::Json answer = base::Json::object();
        answer["rid"] = rid;
        answer["currentVersion"] = shared->current_version;
        answer["version"] = shared->version;
        answer["date"] = shared->date ? base::Json(*shared->date) : base::Json(nullptr);
        answer["body"] = shared->notes ? base::Json(*shared->notes) : base::Json(nullptr);
        answer["rawJson"] = *manifest;
        return answer;
    }
    return std::unexpected(std::move(last_error));
}

// "plugin:updater|check": reads the page's headers and runs the check on the blocking pool.
void check(shell::CommandCall call) {
    const auto* settings = updater_settings(call.app);
    std::vector<std::string> endpoints;
    if (settings != nullptr && settings->contains("endpoints") && (*settings)["endpoints"].is_array()) {
        for (const auto& endpoint : (*settings)["endpoints"]) {
            if (endpoint.is_string()) endpoints.push_back(endpoint.get<std::string>());
        }
    }
    platform::HttpHeaders headers;
    std::chrono::milliseconds limit = kCheckTimeout;
    if (const auto* payload = std::get_if<base::Json>(&call.payload); payload && payload->is_object()) {
        if (auto given = payload->find("headers"); given != payload->end() && given->is_object()) {
            for (const auto& [name, value] : given->items()) {
                if (value.is_string()) headers.emplace_back(name, value.get<std::string>());
            }
        }
        // Milliseconds; the check never runs past its own longest limit.
        if (auto given = payload->find("timeout"); given != payload->end() && !given->is_null()) {
            const double ms = given->is_number() ? given->get<double>() : -1;
            if (!(ms >= 1 && ms <= 86'400'000)) {
                shell::answer(call.reply, base::Result<base::Json>(base::fail(
                                              "invalid args `timeout` for command `plugin:updater|check`: expected "
                                              "milliseconds from 1 to 86400000")));
                return;
            }
            limit = std::chrono::milliseconds(
                static_cast<long long>(std::min(ms, static_cast<double>(kLongestCheck.count()))));
        }
    }
    shell::App app = call.app;
    const std::string label = call.window_label;
    shell::ReplyChannel reply = call.reply;
    app.runtime().spawn_blocking([app, label, reply, endpoints, headers, limit] {
        shell::answer_object_error(reply, check_for_update(app, label, endpoints, headers, limit));
    });
}

// Installs run whole, one after another, in the order they were asked for.
base::TicketLock& install_lock() {
    static base::TicketLock lock;
    return lock;
}

}  // namespace

std::string update_endpoint_url(std::string_view endpoint, std::string_view target, std::string_view arch,
                                std::string_view current_version) {
    std::string url(endpoint);
    replace_all(url, "{{target}}", target);
    replace_all(url, "{{arch}}", arch);
    replace_all(url, "{{current_version}}", current_version);
    return url;
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
    auto a = version_parts(candidate);
    auto b = version_parts(current);
    a.resize(std::max(a.size(), b.size()));
    b.resize(a.size());
    return a > b;
}

base::Result<std::optional<UpdateRecord>> parse_update_manifest(const base::Json& manifest,
                                                                std::string_view current_version,
                                                                std::string_view target) {
    if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string()) {
        return base::fail("the update manifest has no version");
    }
    UpdateRecord record;
    record.current_version = std::string(current_version);
    record.version = manifest["version"].get<std::string>();
    if (record.version.starts_with('v')) record.version.erase(0, 1);
    if (!is_newer_version(record.version, current_version)) return std::optional<UpdateRecord>();
    record.target = std::string(target);
    const base::Json* source = &manifest;
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
        auto entry = platforms->find(std::string(target) + "-" + std::string(kUpdateArch));
        if (entry == platforms->end()) return base::fail("the update manifest offers nothing for this platform");
        source = &*entry;
    }
    if (!source->contains("url") || !(*source)["url"].is_string() || !source->contains("signature") ||
        !(*source)["signature"].is_string()) {
        return base::fail("the update manifest lacks a download url or a signature");
    }
    record.download_url = (*source)["url"].get<std::string>();
    record.signature = (*source)["signature"].get<std::string>();
    if (auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string()) record.notes = notes->get<std::string>();
    if (auto date = manifest.find("pub_date"); date != manifest.end() && date->is_string()) record.date = date->get<std::string>();
    return std::optional<UpdateRecord>(std::move(record));
}

shell::Plugin updater_plugin() { return shell::Plugin{"updater", {{"check", check}}}; }

base::Status install_cached_update(const shell::App& app, const std::string& window_label, std::uint32_t rid,
                                   const shell::PageChannel& on_event) {
    if (window_label != "main") return base::fail("Updater requires main window");
    // Whole calls one after another: never two downloads into the cache or two installs.
    std::lock_guard serialised(install_lock());
    auto record = app.resource<UpdateRecord>(window_label, rid);
    if (!record) return base::fail("The resource id " + std::to_string(rid) + " is invalid.");
    auto public_key = setting_text(updater_settings(app), "pubkey");
    if (!public_key) return base::fail("Missing updater public key");
    // The installed program, unless the settings name another file (tests do).
    auto program = setting_text(updater_settings(app), "programPath")
                       ? base::Result<std::filesystem::path>(*setting_text(updater_settings(app), "programPath"))
                       : platform::current_program_path();
    if (!program) return base::fail(program.error());
    // A program this user cannot replace (a system-wide install) is refused before the
    // download, so nothing is fetched or cached for an install that cannot happen.
    if (auto replaceable = platform::check_program_replaceable(*program); !replaceable) return replaceable;
    auto root = update_cache_root();
    if (!root) return base::fail(root.error());
    std::error_code error;
    std::filesystem::create_directories(*root, error);
    if (error) return base::fail(error.message());
    const std::string key = update_cache_key(record->version, record->target, record->signature, *public_key);
    // At most one update's files stay in the cache.
    for (const auto& entry : std::filesystem::directory_iterator(*root, error)) {
        if (entry.path().filename() != key) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
    const auto entry_folder = *root / key;
    auto client = platform::HttpClient::create(client_options(app, record.get()));
    if (!client) return base::fail(client.error());
    auto progress = [&on_event](base::Json message) { (void)on_event.send(message); };
    auto payload = download_update_payload(*client, record->download_url, record->headers, entry_folder,
                                           record->signature, *public_key, progress);
    if (!payload) return base::fail(payload.error());
    progress(base::Json{{"phase", "installing"}});
    // The package takes the program's place; the page then offers the restart, which goes
    // through the normal quit road. The copy that is renamed into place is verified
    // itself, so a cached file changed after the download's check is never installed.
    const std::string signature = record->signature;
    const std::string key_text = *public_key;
    auto installed = platform::install_program_package_file(*payload, *program, [&](int staged_fd) {
        return platform::verify_update_signature_fd(staged_fd, signature, key_text, kDefaultMaxUpdatePackageBytes);
    });
    if (!installed) {
        // A cached package that no longer verifies is dropped, so the next try downloads afresh.
        if (installed.error() == platform::kSignatureVerificationFailed) {
            std::filesystem::remove_all(entry_folder, error);
        }
        return installed;
    }
    std::filesystem::remove_all(entry_folder, error);
    return base::ok();
}

}  // namespace updates
