// Framing a companion portrait: the measurement on known rasters, the checks
// before decoding, the shipped file and the download from the storage host.
#include "media/certificate_portrait.hpp"
#include "media/portrait_analysis.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/png_decoder.hpp"
#include "support/https_server.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using media::CompanionPortraitAnalysis;

// An RGBA test image with four bytes per pixel, row by row from the top. It can be handed straight
// to the measurement or go through a PNG first, so a test can aim at either path.
struct Raster {
    std::uint32_t width;
    std::uint32_t height;
    std::string pixels;

    // Zero bytes make each pixel start out transparent, so only what fill touches counts as
    // content. Widening w first keeps the product out of 32-bit arithmetic.
    Raster(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t{w} * h * 4, '\0') {}

    // Columns [x0, x1] of rows [y0, y1] get this alpha.
    Raster& fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, unsigned char alpha) {
        // Both ends are inclusive, so columns 150 to 249 are 100 pixels wide. Nothing is clipped,
        // so callers keep x1 below width and y1 below height.
        for (std::uint32_t y = y0; y <= y1; ++y) {
            // Alpha is the fourth byte of a pixel. In a 50 wide raster, column 20 of row 5 is
            // pixel 270, so its alpha sits at offset 1083. Colour bytes stay zero.
            for (std::uint32_t x = x0; x <= x1; ++x) pixels[(std::size_t{y} * width + x) * 4 + 3] = static_cast<char>(alpha);
        }
        // Returning the raster lets calls be chained. On a temporary, the result must be used or
        // copied within the same statement, as the tests below do.
        return *this;
    }
    std::optional<CompanionPortraitAnalysis> measure() const { return media::measure_portrait(width, height, pixels); }
    std::string png() const { return *platform::encode_png_rgba({width, height, pixels}); }
};

// Two blocks: a body, and a wider base (a tail) at the bottom in lighter alpha.
Raster worked_example() {
    Raster raster(400, 600);
    // The tail starts right beside the body and shares its bottom edge. All content spans columns
    // 150 to 329 and rows 100 to 549, but above row 450 only the 100 pixel wide body is present,
    // so framing by the upper rows differs from framing by the whole box.
    raster.fill(150, 100, 249, 549, 255).fill(250, 450, 329, 549, 200);
    return raster;
}

TEST(PortraitMeasurement, FramesTheUpperBandOfTheWorkedExample) {
    const auto analysis = worked_example().measure();
    ASSERT_TRUE(analysis);
    // The doubles are compared exactly, so even reordering the arithmetic in the measurement can
    // fail here through a different rounding.
    EXPECT_EQ(analysis->scale, 1.6460905349794237);
    EXPECT_EQ(analysis->translate_x_percent, -32.304526748971185);
    EXPECT_EQ(analysis->translate_y_percent, -10.768175582990391);

    // The same raster after a PNG round trip must give the same numbers. The answer has two
    // layers: an error if the bytes are refused, and an empty optional if the image has nothing to
    // frame. Both are checked before the double dereference.
    auto decoded = media::analyze_portrait_png(worked_example().png());
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_TRUE(*decoded);
    // The text also pins the key names, their order and the digits written for each number.
    EXPECT_EQ(media::to_json(**decoded).dump(),
              R"({"scale":1.6460905349794237,"translateXPercent":-32.304526748971185,"translateYPercent":-10.768175582990391})");
}

TEST(PortraitMeasurement, AnswersNoneWithoutUsableContent) {
    struct Case {
        std::string name;
        Raster raster;
    };
    // None is an ordinary answer here, not an error. It covers no content at all, content that
    // fills the whole image, and content only one pixel wide or high. The fill result is copied
    // into each case before its temporary raster ends.
    const std::vector<Case> cases = {
        {"transparent", Raster(50, 50)},
        {"opaque", Raster(50, 50).fill(0, 0, 49, 49, 255)},
        {"one column", Raster(50, 50).fill(20, 5, 20, 45, 255)},
        {"one row", Raster(50, 50).fill(5, 20, 45, 20, 255)},
        {"one pixel", Raster(1, 1).fill(0, 0, 0, 0, 255)},
        {"alpha 24 is transparent", Raster(50, 50).fill(10, 10, 30, 30, 24)},
    };
    for (const auto& c : cases) EXPECT_FALSE(c.raster.measure()) << c.name;
    // The counterpart of the last case: the same 21 by 21 block with alpha 25 counts as content,
    // which fixes the threshold between 24 and 25.
    EXPECT_TRUE(Raster(50, 50).fill(10, 10, 30, 30, 25).measure());
}

TEST(PortraitMeasurement, ScaleStaysBetweenItsBounds) {
    // A small figure would want more than 2.8; a big one less than 1.55.
    EXPECT_EQ(Raster(400, 400).fill(190, 190, 209, 209, 255).measure()->scale, 2.8);
    // The first block is 20 by 20 pixels in a 400 pixel square, the second 360 by 281. Both
    // answers land exactly on a bound.
    EXPECT_EQ(Raster(400, 400).fill(20, 20, 379, 300, 255).measure()->scale, 1.55);
}

TEST(PortraitPng, ChecksSizeHeaderAndDimensionsBeforeDecoding) {
    const std::string valid = Raster(4, 4).fill(1, 1, 2, 2, 255).png();
    std::string no_ihdr = valid;
    // A PNG starts with an 8 byte signature and a 4 byte chunk length, so byte 12 is the first
    // letter of the first chunk's type.
    no_ihdr[12] = 'X';
    auto header = [](std::uint32_t w, std::uint32_t h) {
        // The explicit length of 16 is needed because the literal contains zero bytes. Without it
        // the string would end after the signature.
        std::string bytes = std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
        for (std::uint32_t v : {w, h}) {
            // PNG stores integers with the high byte first, so 2048 becomes 00 00 08 00.
            for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((v >> shift) & 0xFF);
        }
        // The padding takes the result past the 24 bytes that hold the dimensions, but it is no
        // usable image data. Such a file can pass the header checks and still not decode.
        return bytes + std::string(20, '\0');
    };
    struct Case {
        std::string name;
        std::string bytes;
        std::string error;
    };
    // Several cases break more than one rule, so the message shows which check comes first. The
    // oversized input is no PNG either, yet the size is reported. Cutting at 23 bytes loses the
    // last byte of the height. 2049x1 has few pixels and fails on its side alone, while 2048x2048
    // fails on the pixel count. In the zero width message, 0x10 means 0 by 10.
    const std::vector<Case> cases = {
        {"too big", std::string(8'388'609, '\0'), "Companion portrait exceeds 8388608 byte limit"},
        {"not png", "GIF89a" + std::string(30, '\0'), "Companion portrait must be a valid PNG"},
        {"short", valid.substr(0, 23), "Companion portrait must be a valid PNG"},
        {"no IHDR first", no_ihdr, "Companion portrait must be a valid PNG"},
        {"too many pixels", header(2048, 2048), "Companion portrait dimensions 2048x2048 exceed limits"},
        {"zero width", header(0, 10), "Companion portrait dimensions 0x10 exceed limits"},
        {"too wide", header(2049, 1), "Companion portrait dimensions 2049x1 exceed limits"},
    };
    for (const auto& c : cases) {
        auto analysis = media::analyze_portrait_png(c.bytes);
        ASSERT_FALSE(analysis) << c.name;
        EXPECT_EQ(analysis.error(), c.error) << c.name;
    }
    // Dimensions of 10 by 10 pass the checks, so this failure comes from the decoder. Only the
    // prefix is compared, since the rest is the decoder's own wording.
    auto broken = media::analyze_portrait_png(header(10, 10));
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("Failed to decode companion portrait: ")) << broken.error();

    // The largest pixel count that passes is decoded and measured.
    auto largest = media::analyze_portrait_png(Raster(2048, 1953).fill(900, 300, 1100, 1500, 255).png());
    // 2048 x 1953 is 3,999,744 pixels. One more row would make 4,001,792.
    ASSERT_TRUE(largest) << largest.error();
    EXPECT_TRUE(*largest);
}

// Gives each test its own temporary home with one shipped portrait, for companion c-1, and an
// origin to compare URLs with. Tests change places_ to simulate other surroundings, and analyze
// reads it afresh on each call.
class CertificatePortrait : public testing::Test {
protected:
    void SetUp() override {
        places_.resource_dir = home_.root() / "resources";
        places_.origin = {"storage.example.test", 443};
        const fs::path shipped = home_.root() / "resources" / "companions" / "c-1" / "standing.png";
        fs::create_directories(shipped.parent_path());
        // The unnamed stream closes at the end of the statement, so the file is complete before a
        // test reads it.
        std::ofstream(shipped, std::ios::binary) << worked_example().png();
    }
    base::Result<base::Json> analyze(const std::string& id, std::optional<std::string> dir,
                                     std::optional<std::string> url) {
        return media::analyze_certificate_portrait_in(places_, id, dir, url);
    }

    // Declared before places_, so the folder exists first and is removed last.
    testing_support::TempHome home_;
    media::PortraitPlaces places_;
};

TEST_F(CertificatePortrait, ReadsTheShippedPortraitUnderEitherFolderName) {
    for (const std::string dir : {"companions", "companions-staging"}) {
        // Only the companions folder exists on disk, so the staging name must lead to the same
        // file. The URL is plain http and would be refused if looked at, so success shows that a
        // given folder takes precedence.
        auto analysis = analyze("c-1", dir, "http://never.fetched/");
        ASSERT_TRUE(analysis) << analysis.error();
        EXPECT_EQ(analysis->at("scale"), 1.6460905349794237);
    }
    // With neither folder nor URL there is nothing to analyze, and the answer is JSON null rather
    // than an error.
    EXPECT_EQ(*analyze("c-1", std::nullopt, std::nullopt), nullptr);

    struct Case {
        std::string id;
        std::optional<std::string> dir;
        std::string error;
    };
    const fs::path missing = home_.root() / "resources" / "companions" / "c-2" / "standing.png";
    // The id is checked even when no folder is given, and before the folder: the second case has
    // both wrong and reports the id. Folder names are case sensitive, and an empty name is an
    // error, unlike an absent one.
    const std::vector<Case> cases = {
        {"c.1", std::nullopt, "Invalid companion id: c.1"},
        {"", "nope", "Invalid companion id: "},
        {"c-1", "Companions", "Invalid companion resource directory: Companions"},
        {"c-1", "", "Invalid companion resource directory: "},
    };
    for (const auto& c : cases) EXPECT_EQ(analyze(c.id, c.dir, std::nullopt).error(), c.error);
    EXPECT_TRUE(analyze("c-2", "companions", std::nullopt)
                    .error()
                    .starts_with("Failed to inspect companion portrait " + missing.string() + ": "));

    // A shipped file over the limit is refused before it is read.
    const fs::path big = home_.root() / "resources" / "companions" / "c-3" / "standing.png";
    fs::create_directories(big.parent_path());
    std::ofstream(big, std::ios::binary) << std::string(8'388'609, '\0');
    EXPECT_EQ(analyze("c-3", "companions", std::nullopt).error(), "Companion portrait exceeds 8388608 byte limit");

    // The portrait of c-1 still exists, but a resource folder that could not be determined passes
    // its own error through unchanged.
    places_.resource_dir = base::fail("unknown path");
    EXPECT_EQ(analyze("c-1", "companions", std::nullopt).error(), "unknown path");
}

TEST_F(CertificatePortrait, TrustsOnlyHttpsOnTheStorageHost) {
    const media::TrustedPortraitOrigin origin{"storage.example.test", 443};
    // Scheme and host ignore case, an explicit 443 equals the default port, surrounding spaces are
    // dropped, and a query or fragment is allowed.
    for (const std::string url : {"https://storage.example.test/v0/b/x.png", "HTTPS://Storage.EXAMPLE.test:443/x.png",
                                  "  https://storage.example.test/x.png?alt=media#top "}) {
        EXPECT_TRUE(media::validate_portrait_url(url, origin)) << url;
    }
    // Each of these differs in scheme, host or port, or carries user information, even with an
    // empty user name. A host that merely begins with the storage name does not match. They share
    // one fixed message.
    for (const std::string url :
         {"http://storage.example.test/x.png", "https://other.example.test/x.png", "https://storage.example.test:8443/x",
          "https://user@storage.example.test/x", "https://:pw@storage.example.test/x",
          "https://storage.example.test.evil.test/x", "https://evil.test\\@storage.example.test/x", "data:image/png,x"}) {
        auto checked = media::validate_portrait_url(url, origin);
        ASSERT_FALSE(checked) << url;
        EXPECT_EQ(checked.error(), "Companion portrait URL is not trusted") << url;
    }
    // These cannot be read as a full URL: no scheme, a port above 65535, no host. They get a
    // different message from a well-formed URL that points elsewhere.
    for (const std::string url : {"storage.example.test/x.png", "https://storage.example.test:99999/x", "https://"}) {
        auto checked = media::validate_portrait_url(url, origin);
        ASSERT_FALSE(checked) << url;
        EXPECT_TRUE(checked.error().starts_with("Invalid companion portrait URL: ")) << checked.error();
    }
}

TEST_F(CertificatePortrait, DownloadsFromTheStorageHostWithinTheLimits) {
    testing_support::HttpsServer server(home_.root());
    ASSERT_TRUE(server.ready());
    // The port is known only once the server runs, so the origin is replaced here. It must match
    // the URL built below, and the server's own CA file lets the TLS check succeed.
    places_.origin = {"127.0.0.1", static_cast<std::uint16_t>(server.port())};
    places_.extra_ca_file = server.ca_file();
    const fs::path body = home_.root() / "portrait.png";
    std::ofstream(body, std::ios::binary) << worked_example().png();
    const std::string url = server.url("/v0/b/bucket/o/portrait.png");

    server.set_script({{"body_file", body.string()}, {"etag", nullptr}});
    // c-9 has no shipped file and no folder is passed, so the result can only come from the
    // download.
    auto fetched = analyze("c-9", std::nullopt, url);
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(fetched->at("translateYPercent"), -10.768175582990391);

    struct Case {
        nlohmann::json step;
        std::string error;
    };
    // A redirect is reported as a failure, not followed. 299 still counts as success, so that case
    // gets as far as the PNG check. 599 has no standard reason phrase, hence the placeholder text.
    const std::vector<Case> cases = {
        {{{"status", 404}}, "Failed to download companion portrait (404 Not Found)"},
        {{{"status", 302}}, "Failed to download companion portrait (302 Found)"},
        {{{"status", 299}}, "Companion portrait must be a valid PNG"},
        {{{"status", 599}}, "Failed to download companion portrait (599 <unknown status code>)"},
        {{{"extra_bytes", 8'388'609}}, "Companion portrait exceeds 8388608 byte limit"},
    };
    for (const auto& c : cases) {
        server.set_script({{"body_file", body.string()}, {"etag", nullptr}, {"responses", {c.step}}});
        auto failed = analyze("c-9", std::nullopt, url);
        ASSERT_FALSE(failed) << c.error;
        EXPECT_EQ(failed.error(), c.error);
    }

    // A declared length over the limit is refused before the body is read.
    const fs::path big = home_.root() / "big.png";
    std::ofstream(big, std::ios::binary) << std::string(8'388'609, 'x');
    server.set_script({{"body_file", big.string()}, {"etag", nullptr}});
    EXPECT_EQ(analyze("c-9", std::nullopt, url).error(), "Companion portrait exceeds 8388608 byte limit");
}

}  // namespace
