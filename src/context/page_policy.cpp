#include "context/page_policy.hpp"

namespace context {

std::string page_content_security_policy(std::span<const std::string_view> script_hashes) {
    std::string scripts = "script-src 'self'";
    for (auto hash : script_hashes) {
        scripts += ' ';
        scripts += hash;
    }
    // Local media come through the asset scheme; styles may be set from scripts.
    return "default-src 'self'; " + scripts +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data: blob:; media-src 'self' asset: blob:; "
           "font-src 'self' data:; connect-src 'self' asset:; object-src 'none'; base-uri 'none'; frame-src 'none'; "
           "form-action 'none'";
}

}  // namespace context
