/*
 * Supplies the addresses of the services the program talks to: the build's defaults, a
 * mutex-guarded replaceable set, and a way to override single addresses from JSON.
 * `service_endpoints` prefers the set managed by the App and falls back to the defaults.
 */
#include "context/endpoints.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "shell/app.hpp"

namespace context {

ServiceEndpoints built_in_service_endpoints() {
    ServiceEndpoints endpoints;
    endpoints.google_authorization = PEMBLY_GOOGLE_AUTHORIZATION_ENDPOINT;
    endpoints.google_token = PEMBLY_GOOGLE_TOKEN_ENDPOINT;
    endpoints.storage = PEMBLY_STORAGE_ENDPOINT;
    endpoints.geocoder = PEMBLY_GEOCODER_ENDPOINT;
    endpoints.service_base = PEMBLY_SERVICE_BASE_URL;
    return endpoints;
}

// Returns a copy made under the lock, so a caller keeps one consistent set even if `replace` runs
// meanwhile.
ServiceEndpoints ServiceEndpointsState::current() const {
    std::lock_guard guard(mutex_);
    return endpoints_;
}

void ServiceEndpointsState::replace(ServiceEndpoints endpoints) {
    std::lock_guard guard(mutex_);
    endpoints_ = std::move(endpoints);
}

ServiceEndpoints service_endpoints(const shell::App& app) {
    if (app) {
        if (auto state = app.try_state<ServiceEndpointsState>()) return state->current();
    }
    return built_in_service_endpoints();
}

// `base` is a by-value copy, so changes applied before a later entry fails are dropped with it. An
// empty object returns it unchanged.
base::Result<ServiceEndpoints> with_endpoints(ServiceEndpoints base, const base::Json& changes) {
    if (!changes.is_object()) return base::fail("endpoints must be a map of names to URLs");
    // Maps each JSON name to a member pointer, so one loop can set any of the five. `ca_file` has
    // no name here and keeps its value.
    const std::array<std::pair<std::string_view, std::string ServiceEndpoints::*>, 5> names{{
        {"googleAuthorization", &ServiceEndpoints::google_authorization},
        {"googleToken", &ServiceEndpoints::google_token},
        {"storage", &ServiceEndpoints::storage},
        {"geocoder", &ServiceEndpoints::geocoder},
        {"serviceBase", &ServiceEndpoints::service_base},
    }};
    for (const auto& [name, value] : changes.items()) {
        const auto* known = std::find_if(names.begin(), names.end(), [&](const auto& entry) { return entry.first == name; });
        if (known == names.end()) return base::fail("unknown endpoint `" + name + "`");
        if (!value.is_string()) return base::fail("endpoint `" + name + "` must be a URL text");
        const auto url = value.get<std::string>();
        if (!url.starts_with("https://") && !url.starts_with("http://")) {
            return base::fail("endpoint `" + name + "` must be an http:// or https:// URL");
        }
        base.*(known->second) = url;
    }
    return base;
}

}  // namespace context
