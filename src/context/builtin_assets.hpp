#pragma once
// The pages compiled into the executable, served under "pembly://localhost/".
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/assets.hpp"

namespace context {

class BuiltinAssets final : public shell::AssetSource {
public:
    explicit BuiltinAssets(std::map<std::string, std::string, std::less<>> files);
    std::optional<std::string> lookup(std::string_view key) const override;

private:
    std::map<std::string, std::string, std::less<>> files_;
};

// The program's own table: one routing page that every window opens with its
// view named in the query ("/index.html?pet").
const shell::AssetSource& builtin_assets();

}  // namespace context
