#pragma once
// Where the program's peers live: Google's sign-in endpoints, the cloud storage
// service, the geocoder and the product's own service. The addresses are build
// settings; tests point them at local servers (with their own CA) at run time.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace shell {
class App;
}

namespace context {

struct ServiceEndpoints {
    std::string google_authorization;  // the browser opens it for Google sign-in
    std::string google_token;          // authorization codes are exchanged here
    std::string storage;               // cloud storage, the bucket path goes after it
    std::string geocoder;              // "/search" and "/reverse" go after it
    std::string service_base;          // the product's service, "/api/..." goes after it
    // A CA bundle trusted beside the system's certificates; nothing: the system's alone.
    std::optional<std::filesystem::path> ca_file;
};

// The addresses this build was made with.
ServiceEndpoints built_in_service_endpoints();

// The endpoints as managed state of the App. Peers read them for each request, so a
// replacement takes effect for the next one.
class ServiceEndpointsState {
public:
    explicit ServiceEndpointsState(ServiceEndpoints endpoints) : endpoints_(std::move(endpoints)) {}
    ServiceEndpoints current() const;
    void replace(ServiceEndpoints endpoints);

private:
    mutable std::mutex mutex_;
    ServiceEndpoints endpoints_;
};

// The App's endpoints; the built-in ones when the App manages none (a bare App in tests).
ServiceEndpoints service_endpoints(const shell::App& app);

// Sets the endpoints named in `changes` ({"googleAuthorization", "googleToken", "storage",
// "geocoder", "serviceBase"}: absolute https:// or http:// URLs) on a copy of `base`;
// other endpoints keep their address. An unknown name or a bad URL fails and changes nothing.
base::Result<ServiceEndpoints> with_endpoints(ServiceEndpoints base, const base::Json& changes);

}  // namespace context
