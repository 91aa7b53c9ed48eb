#pragma once
// The content-security policy of our own pages: they hold native powers through
// the bridge, so they run only scripts of our origin (or of a known hash) and talk
// only to our origin.
#include <span>
#include <string>
#include <string_view>

namespace context {

std::string page_content_security_policy(std::span<const std::string_view> script_hashes);

// The report window's page. It shows an assistant-made document in a sandboxed frame
// (scripts only, an opaque origin, no way to the bridge), and a frame made from srcdoc
// lives under its parent's policy: so this page admits inline scripts, which its own
// code never writes, and its frame may run; everything else stays as tight as the
// other pages or tighter (no local files, no other hosts).
std::string report_page_content_security_policy();

}  // namespace context
