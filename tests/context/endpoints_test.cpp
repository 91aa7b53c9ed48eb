/*
 * Checks the built-in service addresses and how a JSON map of names replaces them.
 * with_endpoints() takes a base set and the changes and gives either a complete new set or an
 * error text that names the offending entry.
 */
#include "context/endpoints.hpp"

#include <gtest/gtest.h>

#include "shell/app.hpp"

namespace {

TEST(ServiceEndpoints, BuiltInAddressesAreHttpsAndABareAppReadsThem) {
    const auto built_in = context::built_in_service_endpoints();
    for (const auto* url : {&built_in.google_authorization, &built_in.google_token, &built_in.storage,
                            &built_in.geocoder, &built_in.service_base}) {
        EXPECT_TRUE(url->starts_with("https://")) << *url;
    }
    // An App with nothing configured falls back to the built-in addresses.
    EXPECT_EQ(context::service_endpoints(shell::App()).service_base, built_in.service_base);
}

TEST(ServiceEndpoints, ChangesNameKnownEndpointsWithWebAddresses) {
    const auto base = context::built_in_service_endpoints();
    // Each address has its own port, 1 to 5, so a value stored under the wrong name would show.
    // The first one uses plain http, which is accepted here although the built-in addresses are
    // all https.
    auto all = context::with_endpoints(base, base::Json{{"googleAuthorization", "http://127.0.0.1:1/auth"},
                                                        {"googleToken", "https://127.0.0.1:2/token"},
                                                        {"storage", "https://127.0.0.1:3/b"},
                                                        {"geocoder", "https://127.0.0.1:4"},
                                                        {"serviceBase", "https://127.0.0.1:5"}});
    ASSERT_TRUE(all.has_value()) << all.error();
    EXPECT_EQ(all->google_authorization, "http://127.0.0.1:1/auth");
    EXPECT_EQ(all->google_token, "https://127.0.0.1:2/token");
    EXPECT_EQ(all->storage, "https://127.0.0.1:3/b");
    EXPECT_EQ(all->geocoder, "https://127.0.0.1:4");
    EXPECT_EQ(all->service_base, "https://127.0.0.1:5");

    struct Refused {
        const char* name;
        base::Json changes;
        const char* error;
    };
    // One case for each kind of refusal: the name, the value's type, its scheme and the shape of
    // the whole argument.
    const Refused refused[] = {
        {"unknown name", base::Json{{"weather", "https://x"}}, "unknown endpoint `weather`"},
        {"not text", base::Json{{"storage", 5}}, "endpoint `storage` must be a URL text"},
        {"other scheme", base::Json{{"geocoder", "file:///etc"}}, "endpoint `geocoder` must be an http:// or https:// URL"},
        {"not a map", base::Json::array(), "endpoints must be a map of names to URLs"},
    };
    for (const auto& r : refused) {
        auto result = context::with_endpoints(base, r.changes);
        // Stops here on an unexpected success, because error() may be read only from a result
        // without a value.
        ASSERT_FALSE(result.has_value()) << r.name;
        EXPECT_EQ(result.error(), r.error) << r.name;
    }
}

}  // namespace
