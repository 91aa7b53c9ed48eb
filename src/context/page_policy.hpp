#pragma once
// The content-security policy of our own pages: they hold native powers through
// the bridge, so they run only scripts of our origin (or of a known hash) and talk
// only to our origin.
#include <span>
#include <string>
#include <string_view>

namespace context {

std::string page_content_security_policy(std::span<const std::string_view> script_hashes);

}  // namespace context
