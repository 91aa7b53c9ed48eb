/*
 * Checks how a request path becomes one key of an asset source, and which bytes and content type
 * come back for it. An in-memory source takes the place of a real one, and the path lookups run
 * against it through shell::resolve_asset. Percent decoding and the choice of content type are
 * also tested directly, since a full lookup shows only a few of their edge cases.
 */
#include "shell/assets.hpp"


#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Each file's content is its own key, so a response tells which key was served.
class TableSource final : public shell::AssetSource {
public:
    explicit TableSource(std::vector<std::string> keys) {
        for (auto& key : keys) files_.emplace(key, key);
    }
    // The match is exact, case included, and a missing key gives nullopt. The resolver can
    // therefore try one candidate key after another.
    std::optional<std::string> lookup(std::string_view key) const override {
        const auto found = files_.find(key);
        if (found == files_.end()) return std::nullopt;
        return found->second;
    }

private:
    // The transparent comparator lets find() take a string_view without building a std::string
    // first.
    std::map<std::string, std::string, std::less<>> files_;
};

// The odd keys each serve a case: a space that must arrive encoded, a bare percent sign, and a dot
// that sits in a folder name only.
const TableSource kSite({"/index.html", "/assets/app-1a2b3c4d.js", "/docs/index.html", "/about.html",
                         "/a b.txt", "/100%.txt", "/docs.d/x"});

TEST(AssetsTest, RequestPathsPickTheKeyOrFallBack) {
    struct Case {
        std::string_view url_path, served, content_type;
    };
    // Query and fragment are cut before the lookup, so "/?x/about" is just "/". In "/%64ocs.d/x"
    // the escape %64 is "d", which gives "/docs.d/x"; its last segment has no dot, hence the
    // generic type. "/assets/APP-1a2b3c4d.js" differs in case only and still falls back to the
    // index page.
    const std::vector<Case> cases{
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html?pet", "/index.html", "text/html"},
        {"/index.html#x", "/index.html", "text/html"},
        {"/?ask#top", "/index.html", "text/html"},
        {"/assets/app-1a2b3c4d.js", "/assets/app-1a2b3c4d.js", "text/javascript"},
        {"/assets/app-1a2b3c4d.js?v=2", "/assets/app-1a2b3c4d.js", "text/javascript"},
        {"/assets/APP-1a2b3c4d.js", "/index.html", "text/html"},
        {"/assets/missing.js", "/index.html", "text/html"},
        {"/about", "/about.html", "text/html"},
        {"/about/", "/about.html", "text/html"},
        {"/docs/", "/docs/index.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/a%20b.txt", "/a b.txt", "text/plain"},
        {"/100%.txt", "/100%.txt", "text/plain"},
        {"/%64ocs.d/x", "/docs.d/x", "application/octet-stream"},
        {"/?x/about", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url_path);
        const auto response = shell::resolve_asset(kSite, c.url_path);
        ASSERT_TRUE(response.has_value()) << response.error();
        EXPECT_EQ(response->bytes, c.served);
        EXPECT_EQ(response->content_type, c.content_type);
    }
}

TEST(AssetsTest, WithoutAnIndexPageAMissingAssetIsAnError) {
    const TableSource no_index({"/app.js"});
    EXPECT_EQ(shell::resolve_asset(no_index, "/app.js")->bytes, "/app.js");
    EXPECT_EQ(shell::resolve_asset(no_index, "/").error(), "asset not found: index.html");
    // The query goes, %21 becomes "!", and the slashes at both ends are left out of the name in
    // the message.
    EXPECT_EQ(shell::resolve_asset(no_index, "/nope%21/?pet").error(), "asset not found: nope!");
}

TEST(AssetsTest, PercentDecodingKeepsMalformedEscapes) {
    struct Case {
        std::string_view encoded, decoded;
    };
    // A percent sign without two hex digits after it stays as it is, and decoding resumes at the
    // next character: in "%%41" the first sign is kept and %41 becomes "A". A plus is not turned
    // into a space.
    const std::vector<Case> cases{
        {"a%20b", "a b"},          {"%2Fhome%2fu", "/home/u"}, {"%E2%9C%93", "\xE2\x9C\x93"},
        {"100%", "100%"},          {"%4", "%4"},               {"%zz%41", "%zzA"},
        {"%%41", "%A"},            {"a+b", "a+b"},             {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::percent_decode(c.encoded), c.decoded) << c.encoded;
    }
}

TEST(AssetsTest, ContentTypesFollowTheExtension) {
    struct Case {
        std::string_view path, type;
    };
    // Letter case does not matter, and only a dot in the last segment counts: "/v1.2/readme" has
    // no extension.
    const std::vector<Case> cases{
        {"/index.html", "text/html"},        {"/a/b.JS", "text/javascript"},
        {"/m.mjs", "text/javascript"},       {"/s.css", "text/css"},
        {"/d.json", "application/json"},     {"/i.png", "image/png"},
        {"/i.jpg", "image/jpeg"},            {"/i.JPEG", "image/jpeg"},
        {"/i.gif", "image/gif"},             {"/i.webp", "image/webp"},
        {"/i.svg", "image/svg+xml"},         {"/favicon.ico", "image/x-icon"},
        {"/f.woff2", "font/woff2"},          {"/f.woff", "font/woff"},
        {"/f.ttf", "font/ttf"},              {"/f.otf", "font/otf"},
        {"/v.mp4", "video/mp4"},             {"/v.webm", "video/webm"},
        {"/m.wasm", "application/wasm"},     {"/r.txt", "text/plain"},
        {"/archive.tar.gz", "application/octet-stream"},
        {"/no-extension", "application/octet-stream"},
        {"/v1.2/readme", "application/octet-stream"},
        {"/trailing.", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::content_type_for(c.path), c.type) << c.path;
    }
}

}  // namespace
