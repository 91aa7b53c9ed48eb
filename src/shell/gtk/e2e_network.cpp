/*
 * Applies two independent settings from the environment to a web context: a proxy on the loopback
 * address, and one certificate accepted for one host. The proxy goes in first, so a missing or
 * unreadable certificate leaves it in force.
 */
#include "shell/gtk/e2e_network.hpp"

#ifdef PEMBLY_E2E_HOOKS
#include <string>
#include <string_view>

#include "base/log.hpp"

namespace shell::gtk {

void route_pages_to_test_service(WebKitWebContext* context) {
    const char* proxy = g_getenv("PEMBLY_E2E_WEB_PROXY");
    // Only a stub on this machine may stand in for the service.
    if (proxy != nullptr && std::string_view(proxy).starts_with("http://127.0.0.1:")) {
        WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy, nullptr);
        webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                               WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
        webkit_network_proxy_settings_free(settings);
        base::log_line("e2e", std::string("pages go through the test proxy ") + proxy);
    }
    const char* certificate = g_getenv("PEMBLY_E2E_WEB_CERTIFICATE");
    const char* host = g_getenv("PEMBLY_E2E_WEB_CERTIFICATE_HOST");
    // The exception is granted per host, so a certificate without a host, or the reverse, grants
    // nothing.
    if (certificate == nullptr || host == nullptr) return;
    GError* error = nullptr;
    GTlsCertificate* accepted = g_tls_certificate_new_from_file(certificate, &error);
    if (accepted == nullptr) {
        base::log_line("e2e", std::string("cannot read the test certificate: ") + (error ? error->message : "?"));
        if (error != nullptr) g_error_free(error);
        return;
    }
    webkit_web_context_allow_tls_certificate_for_host(context, accepted, host);
    g_object_unref(accepted);
}

}  // namespace shell::gtk
#endif
