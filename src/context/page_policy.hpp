#pragma once
// The content-security policy of our own pages: they hold native powers through
// the bridge, so they run only scripts of our origin (or of a known hash) and talk
// only to our origin.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace context {

// `connect_origins` are the peers the pages talk to themselves (the product's service
// and the device relay's socket), as url_origin gives them.
std::string page_content_security_policy(std::span<const std::string_view> script_hashes,
                                         std::span<const std::string> connect_origins = {});

// "scheme://host[:port]" of an http, https, ws or wss URL, lower-cased; nothing for any
// other URL, or one whose host is not a plain name or address (a policy must never
// take a ';' or a space from a setting).
std::optional<std::string> url_origin(std::string_view url);

// The origins of the service and relay addresses this build's pages were made with.
std::vector<std::string> built_in_page_connect_origins();

// The report window's page. It shows an assistant-made document in a sandboxed frame
// (scripts only, an opaque origin, no way to the bridge), and a frame made from srcdoc
// lives under its parent's policy: so this page admits inline scripts, which its own
// code never writes, and its frame may run; everything else stays as tight as the
// other pages or tighter (no local files, no other hosts).
std::string report_page_content_security_policy();

}  // namespace context
