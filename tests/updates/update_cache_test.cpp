/*
 * Checks how an update package is fetched, resumed, verified and cached, along with the cache key,
 * the parsers and the error texts used on the way. The UpdateDownload tests send requests to a
 * local HTTPS server whose answers are scripted step by step. Such a test sets a script, may leave
 * a partial file behind, calls download() and then looks at the result, the files in entry_, the
 * progress messages and the requests the server saw. The server is shared by the whole suite,
 * while each test has an entry folder, a signer and a client of its own. script() also sets the
 * point from which new_requests() counts, so it has to come before the requests a test wants to
 * count.
 */
#include "updates/update_cache.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/sha256.hpp"
#include "support/https_server.hpp"
#include "support/minisign_signer.hpp"

namespace {

using testing_support::TestSigner;

namespace fs = std::filesystem;


// Reads in binary mode, so the bytes can be compared exactly. A file that cannot be opened gives
// an empty string and no error.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces any earlier content. The stream is a temporary, so the file is flushed and closed by
// the time the function returns.
void write_file(const fs::path& file, std::string_view text) { std::ofstream(file, std::ios::binary) << text; }

// Writes two lowercase digits per byte, the high half first, so 0xAF becomes "af". The byte is
// taken as unsigned, which keeps the shift and the index within 0 to 15.
std::string hex(const base::Sha256Digest& digest) {
    std::string text;
    for (unsigned char byte : digest) {
        static constexpr char kHex[] = "0123456789abcdef";
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

TEST(UpdateCacheKey, IsTheDigestOfTheCompactJsonArray) {
    // The hashed array has five entries for four arguments: x86_64 stands between the target and
    // the signature without being passed in.
    EXPECT_EQ(updates::update_cache_key("1.2.0", "windows", "c2ln", "a2V5"),
              hex(base::sha256(R"(["1.2.0","windows","x86_64","c2ln","a2V5"])")));
    EXPECT_EQ(updates::update_cache_key("a\"b\\c\n\x01", "t", "s", "k"),
              hex(base::sha256(R"(["a\"b\\c\n\u0001","t","x86_64","s","k"])")));
    const std::string base_key = updates::update_cache_key("1", "t", "s", "k");
    // A SHA-256 digest has 32 bytes, which makes 64 hex digits.
    EXPECT_EQ(base_key.size(), 64u);
    EXPECT_NE(base_key, updates::update_cache_key("2", "t", "s", "k"));
    EXPECT_NE(base_key, updates::update_cache_key("1", "t", "s2", "k"));
    EXPECT_NE(base_key, updates::update_cache_key("1", "t", "s", "k2"));
}

TEST(UpdateCacheParsing, PartialMetadataReadsLeniently) {
    // The process id keeps test runs going on at the same time from writing to each other's file.
    const fs::path file = fs::temp_directory_path() / ("partial-" + std::to_string(::getpid()) + ".json");
    // An empty optional means that the file is refused as a whole; a PartialMetadata with empty
    // members means that it was readable but lacks those values.
    struct Case {
        std::string text;
        std::optional<updates::PartialMetadata> expected;
    };
    // Missing members stay empty and unknown ones are ignored. An array is read by position, etag
    // first, but needs both entries. A repeated member, a wrong type, a negative or fractional
    // total and broken JSON each refuse the whole file.
    const Case cases[] = {
        {R"({"etag":"\"a\"","total":10})", updates::PartialMetadata{"\"a\"", 10}},
        {R"({"total":10,"other":[1]})", updates::PartialMetadata{std::nullopt, 10}},
        {R"({})", updates::PartialMetadata{}},
        {R"(["\"a\"",null])", updates::PartialMetadata{"\"a\"", std::nullopt}},
        {R"({"etag":"x","etag":"y"})", std::nullopt},
        {R"({"etag":5})", std::nullopt},
        {R"({"total":-1})", std::nullopt},
        {R"({"total":1.5})", std::nullopt},
        {R"(["x"])", std::nullopt},
        {R"({"etag":)", std::nullopt},
    };
    for (const Case& c : cases) {
        write_file(file, c.text);
        EXPECT_EQ(updates::read_partial_metadata(file), c.expected) << c.text;
    }
    fs::remove(file);
    // A file that does not exist reads the same as a broken one.
    EXPECT_EQ(updates::read_partial_metadata(file), std::nullopt);
    // Writing is stricter than reading: both members always appear, with null for a value that is
    // not known.
    EXPECT_EQ(updates::partial_metadata_json({"\"a\"", 7}), R"({"etag":"\"a\"","total":7})");
    EXPECT_EQ(updates::partial_metadata_json({}), R"({"etag":null,"total":null})");
}

TEST(UpdateCacheParsing, ContentRangeAndHeaderTexts) {
    using R = updates::ContentRange;
    // Positions count from zero and the end is inclusive, so 5-9 fits a total of 10 but not one of
    // 9. A plus sign before a number is accepted; an unknown total, a reversed range or a missing
    // start is not. The last total is 2^64, one more than 64 bits can hold.
    const std::pair<std::string_view, std::optional<R>> ranges[] = {
        {"bytes 5-9/10", R{5, 9, 10}},
        {"bytes +5-+9/+10", R{5, 9, 10}},
        {"bytes 5-9/*", std::nullopt},
        {"bytes 5-9/9", std::nullopt},
        {"bytes 9-5/10", std::nullopt},
        {"bytes=5-9/10", std::nullopt},
        {"bytes 5 -9/10", std::nullopt},
        {"bytes -9/10", std::nullopt},
        {"bytes 5-9/18446744073709551616", std::nullopt},
    };
    for (const auto& [text, expected] : ranges) EXPECT_EQ(updates::parse_content_range(text), expected) << text;

    // Tab, space and visible ASCII pass unchanged. A single byte outside ASCII, as in the next
    // case, refuses the whole value.
    EXPECT_EQ(updates::printable_header_value("a\tb ~"), "a\tb ~");
    EXPECT_EQ(updates::printable_header_value("caf\xc3\xa9"), std::nullopt);
    EXPECT_EQ(updates::http_status_text(404), "404 Not Found");
    EXPECT_EQ(updates::http_status_text(416), "416 Range Not Satisfiable");
    EXPECT_EQ(updates::http_status_text(599), "599 <unknown status code>");
    // Timeouts and network failures have a fixed text and drop the detail, here "x". Only the last
    // kind passes its own message on.
    EXPECT_EQ(updates::update_download_error_text({platform::HttpErrorKind::timeout, "x"}), "Operation timed out");
    EXPECT_EQ(updates::update_download_error_text({platform::HttpErrorKind::network, "x"}), "Network request failed");
    EXPECT_EQ(updates::update_download_error_text({platform::HttpErrorKind::other, "Bad URL"}), "Bad URL");
}

class UpdateDownload : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        suite_ = std::make_unique<testing_support::SuiteHttpsServer>("update-download");
        suite_folder_ = suite_->folder();
        // A plain pointer into the object that suite_ owns, and so valid only until the suite is
        // torn down, where it is cleared first.
        server_ = &suite_->server();
    }
    static void TearDownTestSuite() {
        server_ = nullptr;
        suite_.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(server_->ready());
        // Gives each test a folder that no test has used before, so nothing cached or half loaded
        // carries over. The folder does not exist yet at this point.
        entry_ = suite_folder_ / ("entry-" + std::to_string(++counter_));
        package_.resize(200'000);
        // The shifted term changes the pattern every 512 bytes: byte 0 is 0 and byte 512 is 1.
        // Without it the content would repeat every 256 bytes, and a piece written at a wrong
        // offset could go unnoticed.
        for (std::size_t i = 0; i < package_.size(); ++i) package_[i] = static_cast<char>((i * 131) ^ (i >> 9));
        body_file_ = suite_folder_ / "package";
        write_file(body_file_, package_);
        script({{}});
        // Proxies are turned off so that the requests go straight to the local server, and the
        // extra CA file makes the client accept that server's certificate.
        auto client = platform::HttpClient::create(platform::HttpClientOptions{
            .user_agent = "pembly-test",
            .connect_timeout = std::chrono::seconds(5),
            .read_timeout = std::chrono::seconds(5),
            .total_timeout = std::chrono::seconds(20),
            .proxy_url = std::nullopt,
            .no_proxy = true,
            .extra_ca_file = server_->ca_file(),
        });
        ASSERT_TRUE(client.has_value());
        client_.emplace(std::move(*client));
    }

    // Each step describes the answer to one request, and an empty step is a plain answer with the
    // whole package. A lone step also serves the requests after the first, which the tests for a
    // repeated 416 and for the size limit rely on. The tag applies to all steps.
    void script(const std::vector<nlohmann::json>& steps, const nlohmann::json& etag = "\"v1\"") {
        // A unique marker makes every script a change, so the step count restarts.
        server_->set_script({{"body_file", body_file_.string()}, {"etag", etag}, {"responses", steps},
                             {"marker", ++scripts_}});
        // The server's list of requests keeps growing over the suite, so the current length is
        // noted as the start of this script's own requests.
        requests_before_ = server_->requests().size();
    }

    std::vector<nlohmann::json> new_requests() const {
        auto all = server_->requests();
        return {all.begin() + static_cast<std::ptrdiff_t>(requests_before_), all.end()};
    }

    // Clears the messages first, so indexes into messages_ refer to the latest call. An empty url
    // stands for the server's own. The signature is made from package_ and matches the key passed
    // along, so a failed check means that the bytes on disk are wrong.
    base::Result<fs::path> download(const std::string& url = "", updates::UpdateDownloadLimits limits = {}) {
        messages_.clear();
        return updates::download_update_payload(
            *client_, url.empty() ? server_->url() : url, {{"X-Test", "yes"}}, entry_, signer_.signature_text(package_),
            signer_.public_key_text(), [this](base::Json message) { messages_.push_back(std::move(message)); }, limits);
    }

    // Sets up what an interrupted download leaves behind. The bytes are a true beginning of the
    // package, so a correct resume passes verification. A size of 0 still creates the file, only
    // empty.
    void leave_partial(std::size_t size, const std::string& metadata) {
        fs::create_directories(entry_);
        write_file(entry_ / "payload.part", package_.substr(0, size));
        write_file(entry_ / "partial.json", metadata);
    }

    bool has(std::string_view name) const { return fs::exists(entry_ / name); }

    // An unknown total appears as JSON null; the member is not left out.
    static base::Json downloading(std::uint64_t n, std::optional<std::uint64_t> total) {
        return {{"phase", "downloading"}, {"downloaded", n}, {"total", total ? base::Json(*total) : base::Json()}};
    }

    static inline std::unique_ptr<testing_support::SuiteHttpsServer> suite_;
    static inline fs::path suite_folder_;
    static inline testing_support::HttpsServer* server_ = nullptr;
    // Static because each test gets a new fixture object; an ordinary member would start over and
    // give the same folder name again.
    static inline int counter_ = 0;
    static inline int scripts_ = 0;
    TestSigner signer_;
    std::string package_;
    fs::path body_file_;
    fs::path entry_;
    std::optional<platform::HttpClient> client_;
    std::vector<base::Json> messages_;
    std::size_t requests_before_ = 0;
};

TEST_F(UpdateDownload, FirstDownloadStreamsVerifiesAndKeepsOnlyThePayload) {
    const auto result = download();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, entry_ / "payload.bin");
    EXPECT_EQ(read_file(*result), package_);
    EXPECT_FALSE(has("payload.part"));
    EXPECT_FALSE(has("partial.json"));

    // The first message comes before the server has answered, so its total is still null; the
    // second repeats the zero count once the size is known. The last two report the full size and
    // then the start of verification. Those in between depend on how the data arrives and are not
    // checked.
    ASSERT_GE(messages_.size(), 4u);
    EXPECT_EQ(messages_[0].dump(), downloading(0, std::nullopt).dump());
    EXPECT_EQ(messages_[1].dump(), downloading(0, package_.size()).dump());
    EXPECT_EQ(messages_[messages_.size() - 2].dump(), downloading(package_.size(), package_.size()).dump());
    EXPECT_EQ(messages_.back().dump(), R"({"phase":"verifying"})");

    const auto requests = new_requests();
    ASSERT_EQ(requests.size(), 1u);
    // Without compression the bytes received are the bytes of the package, so sizes and resume
    // offsets can be taken from the file.
    EXPECT_EQ(requests[0].value("accept-encoding", ""), "identity");
    EXPECT_EQ(requests[0].value("x-test", ""), "yes");
    EXPECT_FALSE(requests[0].contains("range"));

    // Cached: verified again, nothing fetched.
    const auto again = download();
    ASSERT_TRUE(again.has_value()) << again.error();
    // The baseline was not moved, so this is still the one request of the first download.
    EXPECT_EQ(new_requests().size(), 1u);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].dump(), R"({"phase":"verifying"})");
}

TEST_F(UpdateDownload, AnInterruptedDownloadResumesWithRangeAndIfRange) {
    // The first answer breaks off after 70'000 bytes of the body; the second is complete.
    script({{{"drop_after", 70'000}}, {}});
    const auto broken = download();
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error(), "Network request failed");
    // Both files have to survive the failure: the length of the partial file gives the offset for
    // the next attempt, and the metadata gives the tag and the total.
    EXPECT_EQ(fs::file_size(entry_ / "payload.part"), 70'000u);
    EXPECT_EQ(read_file(entry_ / "partial.json"), R"({"etag":"\"v1\"","total":200000})");

    const auto resumed = download();
    ASSERT_TRUE(resumed.has_value()) << resumed.error();
    EXPECT_EQ(read_file(*resumed), package_);
    ASSERT_GE(messages_.size(), 2u);
    // The same message comes twice: first from the files on disk, before the request, and then
    // once the server has agreed to continue at that offset.
    EXPECT_EQ(messages_[0].dump(), downloading(70'000, 200'000).dump());
    EXPECT_EQ(messages_[1].dump(), downloading(70'000, 200'000).dump());

    const auto requests = new_requests();
    ASSERT_EQ(requests.size(), 2u);
    // The range starts at the size of the partial file and is open at the end. With If-Range the
    // server sends the remainder only if the tag still matches, and otherwise the whole package.
    EXPECT_EQ(requests[1].value("range", ""), "bytes=70000-");
    EXPECT_EQ(requests[1].value("if-range", ""), "\"v1\"");
}

TEST_F(UpdateDownload, AWholeAnswerToARangedRequestStartsOver) {
    leave_partial(50'000, R"({"etag":"\"v0\"","total":200000})");
    script({{{"ignore_range", true}}});
    const auto result = download();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(read_file(*result), package_);
    // The count goes back to 0, so the 50'000 bytes on disk are replaced. If the whole answer were
    // appended to them, the file would hold 250'000 bytes and fail verification.
    EXPECT_EQ(messages_[1].dump(), downloading(0, 200'000).dump());
}

TEST_F(UpdateDownload, UnusablePartialFilesAreDroppedBeforeTheRequest) {
    // There is no usable state without a tag, with a partial file already as long as the total,
    // with an empty partial file or with unreadable metadata. Each must lead to a full request and
    // still succeed.
    const std::pair<std::size_t, std::string> states[] = {
        {50'000, R"({"etag":null,"total":200000})"},
        {50'000, R"({"etag":"\"v1\"","total":50000})"},
        {0, R"({"etag":"\"v1\"","total":200000})"},
        {50'000, R"(not json)"},
    };
    for (const auto& [size, metadata] : states) {
        // Also removes the payload.bin of the round before, which would otherwise be used from the
        // cache without any request.
        fs::remove_all(entry_);
        leave_partial(size, metadata);
        script({{}});
        const auto result = download();
        ASSERT_TRUE(result.has_value()) << metadata << ": " << result.error();
        const auto requests = new_requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_FALSE(requests[0].contains("range")) << metadata;
    }
}

TEST_F(UpdateDownload, AWeakEtagIsNeverResumed) {
    script({{{"drop_after", 10'000}}, {}}, "W/\"weak\"");
    ASSERT_FALSE(download().has_value());
    // A weak tag does not promise identical bytes, so it is stored as null, just as if the server
    // had sent none. The next attempt then has nothing to resume with and asks for everything.
    EXPECT_EQ(read_file(entry_ / "partial.json"), R"({"etag":null,"total":200000})");
    ASSERT_TRUE(download().has_value());
    const auto requests = new_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].contains("range"));
}

TEST_F(UpdateDownload, A416GetsOneFreshAttempt) {
    leave_partial(50'000, R"({"etag":"\"v1\"","total":200000})");
    // The first request carries a range and is refused; the second, within the same download()
    // call, goes out without one.
    script({{{"status", 416}}, {}});
    const auto recovered = download();
    ASSERT_TRUE(recovered.has_value()) << recovered.error();
    auto requests = new_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].contains("range"));
    EXPECT_FALSE(requests[1].contains("range"));

    fs::remove_all(entry_);
    leave_partial(50'000, R"({"etag":"\"v1\"","total":200000})");
    // With this single step both attempts get a 416. The second one is reported as the error, and
    // the count of 2 shows that there is no third attempt.
    script({{{"status", 416}}});
    const auto twice = download();
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error(), "Download request failed with status: 416 Range Not Satisfiable");
    EXPECT_EQ(new_requests().size(), 2u);
}

TEST_F(UpdateDownload, RefusedResponses) {
    // This state can be resumed, so the cases with a partial size do send a range and reach the
    // checks on the answer.
    const std::string resumable = R"({"etag":"\"v1\"","total":200000})";
    // step changes the server's answer and etag is the tag it sends. partial_kept tells whether
    // payload.part must still be there after the failure.
    struct Case {
        const char* name;
        std::size_t partial_size;
        nlohmann::json step;
        std::string_view error;
        bool partial_kept;
        nlohmann::json etag = "\"v1\"";
    };
    // After 50'000 bytes of 200'000 the only valid answer is 50000-199999, so an earlier start or
    // an end one byte short is refused. Continuing under a changed or weak tag could join parts of
    // two packages. A 404 says nothing about the bytes already on disk, so there the partial file
    // stays for a later attempt.
    const Case cases[] = {
        {"range elsewhere", 50'000, {{"content_range", "bytes 40000-199999/200000"}},
         "Invalid updater Content-Range or ETag", false},
        {"range end short", 50'000, {{"content_range", "bytes 50000-199998/200000"}},
         "Invalid updater Content-Range or ETag", false},
        {"encoded", 0, {{"content_encoding", "gzip"}}, "Unsupported updater content encoding", false},
        {"overlong", 50'000, {{"extra_bytes", 10}}, "Updater response exceeds declared size", false},
        {"not found", 50'000, {{"status", 404}}, "Download request failed with status: 404 Not Found", true},
        {"tag changed", 50'000, {{"ignore_if_range", true}}, "Invalid updater Content-Range or ETag", false,
         "\"v2\""},
        {"weak tag", 50'000, {{"ignore_if_range", true}}, "Invalid updater Content-Range or ETag", false,
         "W/\"v1\""},
    };
    for (const Case& c : cases) {
        fs::remove_all(entry_);
        // A size of 0 means no partial files at all here, unlike leave_partial(0, ...), which
        // would create an empty one.
        if (c.partial_size > 0) leave_partial(c.partial_size, resumable);
        script({c.step}, c.etag);
        const auto result = download();
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_EQ(has("payload.part"), c.partial_kept) << c.name;
        // Whatever the reason for the refusal, nothing may appear under the name that later calls
        // take for a finished download.
        EXPECT_FALSE(has("payload.bin")) << c.name;
    }

}

TEST_F(UpdateDownload, AnUnsizedBodyStopsAtThePackageLimit) {
    script({{{"extra_bytes", 0}}});  // no Content-Length at all
    const auto fits = download();
    ASSERT_TRUE(fits.has_value()) << fits.error();

    // Without this the finished payload.bin would be found and no body would be read. The script
    // stays in force, so the second answer has no declared length either.
    fs::remove_all(entry_);
    // The package has 200'000 bytes, twice the limit. As no size is announced, the excess shows
    // only while the received bytes are being counted.
    const auto capped = download("", updates::UpdateDownloadLimits{.max_package_bytes = 100'000});
    ASSERT_FALSE(capped.has_value());
    EXPECT_EQ(capped.error(), "Update package exceeds the size limit");
    EXPECT_FALSE(has("payload.part"));
}

TEST_F(UpdateDownload, VerificationFailuresRemoveWhatWasVerified) {
    const TestSigner stranger;
    const std::string stranger_key = stranger.public_key_text();
    // download() always passes a matching signature and key, so this variant takes both from the
    // caller.
    const auto run = [&](const std::string& signature, const std::string& key) {
        messages_.clear();
        return updates::download_update_payload(*client_, server_->url(), {}, entry_, signature, key,
                                             [this](base::Json m) { messages_.push_back(std::move(m)); });
    };

    // A valid signature from the right key, but for content that is one byte longer.
    const auto bad_signature = run(signer_.signature_text(package_ + "x"), signer_.public_key_text());
    ASSERT_FALSE(bad_signature.has_value());
    EXPECT_EQ(bad_signature.error(), "Signature verification failed");
    EXPECT_FALSE(has("payload.part"));
    EXPECT_FALSE(has("partial.json"));

    // Here the signature does fit the package, and only the key belongs to another signer.
    const auto other_key = run(signer_.signature_text(package_), stranger_key);
    ASSERT_FALSE(other_key.has_value());
    EXPECT_EQ(other_key.error(), "Signature verification failed");

    // A payload.bin altered after it was verified is caught and deleted without a request.
    ASSERT_TRUE(download().has_value());
    std::string tampered = package_;
    // Flips one bit and leaves the length as it was, so a check of the size alone would not notice
    // the change.
    tampered[1234] ^= 1;
    write_file(entry_ / "payload.bin", tampered);
    // Counts all requests on the server; an equal number afterwards shows that the altered file
    // was judged on its own and not fetched again in the same call.
    const std::size_t before = server_->requests().size();
    const auto caught = download();
    ASSERT_FALSE(caught.has_value());
    EXPECT_EQ(caught.error(), "Signature verification failed");
    EXPECT_EQ(server_->requests().size(), before);
    EXPECT_FALSE(has("payload.bin"));
}

TEST_F(UpdateDownload, OnlyHttpsToATrustedServer) {
    // The same server and port, but with plain http. The error must name the scheme that is
    // required.
    const auto plain = download("http://127.0.0.1:" + std::to_string(server_->port()) + "/package");
    ASSERT_FALSE(plain.has_value());
    EXPECT_NE(plain.error().find("https://"), std::string::npos) << plain.error();

    platform::HttpClientOptions options;
    options.connect_timeout = std::chrono::seconds(5);
    options.read_timeout = std::chrono::seconds(5);
    options.total_timeout = std::chrono::seconds(10);
    options.no_proxy = true;
    options.extra_ca_file = body_file_;  // trusts nothing: not a certificate at all
    auto untrusting = platform::HttpClient::create(options);
    // Creating the client still succeeds with such a CA file; it is the download that fails, with
    // the general network error.
    ASSERT_TRUE(untrusting.has_value());
    const auto result = updates::download_update_payload(*untrusting, server_->url(), {}, entry_,
                                                      signer_.signature_text(package_), signer_.public_key_text(),
                                                      [](base::Json) {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Network request failed");
}

}  // namespace
