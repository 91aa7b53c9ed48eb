/*
 * Fetches an update package into an entry folder, continues a broken download where the server
 * allows it, and answers a path only after the signature check has passed. download_update_payload
 * leads: it calls fetch_payload_once up to twice, then verify_payload, which renames the part file
 * to the payload. The part file and its small metadata file carry a download from one call to the
 * next; the stored ETag and total decide whether the bytes on disk can be continued, and a partial
 * response that does not match them removes both files.
 */
#include "updates/update_cache.hpp"

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "base/sha256.hpp"
#include "base/strict_json.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "platform/device_files.hpp"
#include "platform/folders.hpp"
#include "platform/minisign.hpp"
#include "platform/plain_files.hpp"

namespace updates {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSizeLimitText = "Update package exceeds the size limit";

// The system's text alone, as the cache has always answered a failed file call.
base::Status os_status(const platform::FsResult<void>& done) {
    return done ? base::ok() : base::fail(done.error().message());
}

// Drops one leading plus sign, which std::from_chars does not accept, then requires digits to the
// very end. "+5" gives 5; an empty text, "-5", "5 " and a number above 64 bits give nothing.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Stops at the largest value instead of wrapping: a wrapped sum would look small and slip under
// the size checks in on_body.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

base::Json optional_number(const std::optional<std::uint64_t>& value) {
    return value ? base::Json(*value) : base::Json(nullptr);
}

// `downloaded` counts from the start of the package, so a continued download begins at its offset,
// not at zero. An unknown total is sent as null.
void send_downloading(const UpdateProgressSink& progress, std::uint64_t downloaded,
                      const std::optional<std::uint64_t>& total) {
    base::Json message = base::Json::object();
    message["phase"] = "downloading";
    message["downloaded"] = downloaded;
    message["total"] = optional_number(total);
    progress(std::move(message));
}

// A weak tag such as W/"abc" does not begin with a quote and gives nothing. HTTP wants a strong
// tag in If-Range, so a download without one cannot be continued later.
std::optional<std::string> strong_etag(const platform::HttpResponseHead& head) {
    const auto raw = head.header("ETag");
    if (!raw || raw->empty()) return std::nullopt;
    auto value = printable_header_value(*raw);
    if (!value || !value->starts_with('"') || !value->ends_with('"')) return std::nullopt;
    return value;
}

// Null is a valid absence and leaves `out` untouched; false means a wrong type, which makes
// read_partial_metadata reject the whole file.
bool read_etag(const base::Json& value, std::optional<std::string>& out) {
    if (value.is_null()) return true;
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
}

bool read_total(const base::Json& value, std::optional<std::uint64_t>& out) {
    if (value.is_null()) return true;
    if (!value.is_number_unsigned()) return false;
    out = value.get<std::uint64_t>();
    return true;
}

// A write cut short leaves incomplete JSON, which read_partial_metadata refuses, so the next call
// starts afresh.
base::Status write_plain_file(const fs::path& file, std::string_view bytes) {
    auto fd = platform::open_for_writing(file, platform::WriteStart::emptied);
    if (!fd) return base::fail(fd.error().message());
    return os_status(platform::write_all(fd->get(), bytes));
}

// Separates a package that is wrong from one that could not be checked. verify_payload deletes
// only the first kind, and the match is on the exact text.
bool is_signature_failure(const std::string& error) {
    return error == platform::kInvalidSignatureEncoding || error == platform::kInvalidSignaturePublicKey ||
           error == platform::kSignatureVerificationFailed || error == kSizeLimitText;
}

}  // namespace

// Hashes a JSON array rather than joined text, so the borders between parts count: version "1.2"
// with target "3x" and version "1.23" with target "x" give different keys. Changing the order, the
// fixed architecture or the compact dump changes the keys of existing entries.
std::string update_cache_key(std::string_view version, std::string_view target, std::string_view signature_text,
                             std::string_view public_key_text) {
    const base::Json parts = base::Json::array({std::string(version), std::string(target), "x86_64",
                                                std::string(signature_text), std::string(public_key_text)});
    // Replacing invalid UTF-8 keeps the key total; such texts never come from a parsed manifest.
    const std::string text = parts.dump(-1, ' ', false, base::Json::error_handler_t::replace);
    const auto digest = base::sha256(text);
    return base::hex_lower(digest);
}

base::Result<fs::path> update_cache_root() {
    auto local = platform::local_data_dir();
    if (!local) return base::fail(local.error());
    return *local / kUpdateCacheFolder;
}

// The metadata goes first: if the program stops between the two, the part file left behind has no
// metadata and is not continued. Missing files and other failures are ignored.
void remove_partial_download(const fs::path& entry_folder) {
    std::error_code ignored;
    fs::remove(entry_folder / kPartialMetadataFile, ignored);
    fs::remove(entry_folder / kPayloadPartFile, ignored);
}

// Nothing means that no earlier download can be continued, whether the file is missing, unreadable
// or malformed. Two shapes are read: an object, where absent keys stay empty, and an array of
// exactly two values, etag then total. partial_metadata_json writes the object.
std::optional<PartialMetadata> read_partial_metadata(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    const auto parsed = base::parse_strict_json(text.str());
    // A repeated key leaves the etag or the size in doubt: start the download afresh.
    if (!parsed || !parsed->repeated_keys.empty()) return std::nullopt;
    const base::Json* json = &parsed->value;
    PartialMetadata metadata;
    if (json->is_object()) {
        if (const auto it = json->find("etag"); it != json->end() && !read_etag(*it, metadata.etag)) return std::nullopt;
        if (const auto it = json->find("total"); it != json->end() && !read_total(*it, metadata.total)) {
            return std::nullopt;
        }
        return metadata;
    }
    if (json->is_array() && json->size() == 2) {
        if (!read_etag((*json)[0], metadata.etag) || !read_total((*json)[1], metadata.total)) return std::nullopt;
        return metadata;
    }
    return std::nullopt;
}

std::string partial_metadata_json(const PartialMetadata& metadata) {
    base::Json json = base::Json::object();
    json["etag"] = metadata.etag ? base::Json(*metadata.etag) : base::Json(nullptr);
    json["total"] = optional_number(metadata.total);
    return json.dump(-1, ' ', false, base::Json::error_handler_t::replace);
}

// Accepts tab and the ASCII bytes 0x20 to 0x7E; one byte outside, such as a line break, rejects
// the whole value. An empty value passes, so strong_etag tests for that itself.
std::optional<std::string> printable_header_value(std::string_view value) {
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
    }
    return std::string(value);
}

// "bytes 500-999/1000" gives start 500, end 999 and total 1000. The end is inclusive and must lie
// below the total, so 500-1000/1000 is refused, as is an asterisk in place of the range or the
// total.
std::optional<ContentRange> parse_content_range(std::string_view value) {
    constexpr std::string_view kUnit = "bytes ";
    if (!value.starts_with(kUnit)) return std::nullopt;
    value.remove_prefix(kUnit.size());
    const std::size_t slash = value.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view range = value.substr(0, slash);
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto start = parse_u64(range.substr(0, dash));
    const auto end = parse_u64(range.substr(dash + 1));
    const auto total = parse_u64(value.substr(slash + 1));
    if (!start || !end || !total || *start > *end || *end >= *total) return std::nullopt;
    return ContentRange{*start, *end, *total};
}

// Gives "404 Not Found" for 404; a code outside the table, such as 599, keeps its number and gets
// a fixed note.
std::string http_status_text(int status) {
    static constexpr std::pair<int, std::string_view> kReasons[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
        {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
        {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
        {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
        {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
        {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
        {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
        {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    for (const auto& [code, reason] : kReasons) {
        if (code == status) return std::to_string(status) + " " + std::string(reason);
    }
    return std::to_string(status) + " <unknown status code>";
}

std::string update_download_error_text(const platform::HttpError& error) {
    switch (error.kind) {
        case platform::HttpErrorKind::timeout:
            return "Operation timed out";
        case platform::HttpErrorKind::network:
            return "Network request failed";
        default:
            return error.message;
    }
}

namespace {

// Where a package's download lives in its entry folder.
struct PayloadFiles {
    fs::path folder;
    // Holds bytes not yet verified. It shares a folder with `payload` so that the final rename
    // stays within one file system.
    fs::path part;
    fs::path metadata;
    fs::path payload;
};

// One request for the package into the part file, continuing what an earlier one
// left when the server allows it. Answers true once the part file holds the whole
// package, false when the server refused the range and the download should start
// over (a refusal on the last attempt is a failure).
base::Result<bool> fetch_payload_once(const platform::HttpClient& client, std::string_view url,
                                      const platform::HttpHeaders& request_headers, const PayloadFiles& files,
                                      const UpdateProgressSink& progress, const UpdateDownloadLimits& limits,
                                      bool last_attempt) {
    const auto stored = read_partial_metadata(files.metadata);
    std::error_code size_error;
    const std::uint64_t part_size = fs::file_size(files.part, size_error);
    const std::uint64_t existing = size_error ? 0 : part_size;
    // Continuing needs a tag, at least one byte and, when the total is known, fewer bytes than
    // that. With 400 of 1000 bytes stored the offset is 400; with 1000 of 1000, or without a tag,
    // the leftovers are removed and the request starts at zero.
    const bool continuing = stored && stored->etag && existing > 0 && (!stored->total || existing < *stored->total);
    const std::uint64_t offset = continuing ? existing : 0;
    if (!continuing) remove_partial_download(files.folder);
    send_downloading(progress, offset, continuing ? stored->total : std::nullopt);

    platform::HttpRequest request{std::string(url), request_headers};
    // Offsets, sizes and the signature all refer to the plain package bytes, so a compressed body
    // is declined here and refused again in on_head.
    request.headers.emplace_back("Accept-Encoding", "identity");
    if (continuing) {
        request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
        // If the server's package has another tag by now, If-Range makes it answer 200 with the
        // whole body, and on_head then empties the part file.
        request.headers.emplace_back("If-Range", *stored->etag);
    }

    // The handlers record why they stopped the transfer; the client only says that they did.
    std::optional<std::string> failure;
    bool retry = false;
    bool accepted = false;
    base::UniqueFd part;
    std::optional<std::uint64_t> expected_total;
    std::uint64_t count = 0;

    const auto on_head = [&](const platform::HttpResponseHead& head) -> base::Status {
        const auto stop = [] { return base::fail("stopped"); };
        // This can happen when the part file already holds everything but the total was never
        // known, so the range begins at the end. The leftovers go, and the next attempt asks for
        // the whole package.
        if (head.status == 416 && continuing) {
            remove_partial_download(files.folder);
            if (!last_attempt) {
                retry = true;
            } else {
                failure = "Updater range retry exhausted";
            }
            return stop();
        }
        // Other statuses leave the part file and metadata alone, so a 503 to a continued request
        // costs none of the bytes fetched earlier.
        if (head.status != 200 && head.status != 206) {
            failure = "Download request failed with status: " + http_status_text(head.status);
            return stop();
        }
        if (const auto encoding = head.header("Content-Encoding"); encoding && *encoding != "identity") {
            remove_partial_download(files.folder);
            failure = "Unsupported updater content encoding";
            return stop();
        }
        const auto etag = strong_etag(head);
        if (head.status == 200) {
            expected_total = head.content_length();
        } else {
            const auto raw_range = head.header("Content-Range");
            const auto printable = raw_range ? printable_header_value(*raw_range) : std::nullopt;
            const auto range = printable ? parse_content_range(*printable) : std::nullopt;
            const auto length = head.content_length();
            // Bytes may be appended only if they begin where the file ends, run to the last byte
            // and carry the stored tag. With offset 400 and total 1000 that means 400-999/1000 and
            // a Content-Length of 600 or none. A 206 that was not asked for fails too, since the
            // offset is then zero.
            const bool resumable = range && offset > 0 && range->start == offset && range->end == range->total - 1 &&
                                   (!length || *length == range->end - range->start + 1) && stored &&
                                   etag == stored->etag && (!stored->total || *stored->total == range->total);
            if (!resumable) {
                remove_partial_download(files.folder);
                failure = "Invalid updater Content-Range or ETag";
                return stop();
            }
            expected_total = range->total;
        }
        // A declared size over the limit is refused before the part file is opened; on_body
        // repeats the test for bodies of undeclared size.
        if (expected_total && *expected_total > limits.max_package_bytes) {
            remove_partial_download(files.folder);
            failure = std::string(kSizeLimitText);
            return stop();
        }
        // For a 200 the part file is emptied before the metadata is rewritten. Stopping between
        // the two leaves a part of size zero, which is not continued; the other order could pair
        // old bytes with a new tag.
        auto opened = platform::open_for_writing(
            files.part, head.status == 206 ? platform::WriteStart::after_contents : platform::WriteStart::emptied);
        if (!opened) {
            failure = opened.error().message();
            return stop();
        }
        part = std::move(*opened);
        if (auto written = write_plain_file(files.metadata, partial_metadata_json({etag, expected_total})); !written) {
            failure = written.error();
            return stop();
        }
        accepted = true;
        count = head.status == 206 ? offset : 0;
        send_downloading(progress, count, expected_total);
        return base::ok();
    };

    const auto on_body = [&](std::string_view chunk) -> base::Status {
        // Both sizes are checked before the chunk is written, so bytes past the declared total or
        // the limit do not reach the part file.
        const std::uint64_t after = saturating_add(count, chunk.size());
        if (expected_total && after > *expected_total) {
            remove_partial_download(files.folder);
            failure = "Updater response exceeds declared size";
            return base::fail("stopped");
        }
        if (after > limits.max_package_bytes) {
            remove_partial_download(files.folder);
            failure = std::string(kSizeLimitText);
            return base::fail("stopped");
        }
        if (auto written = os_status(platform::write_all(part.get(), chunk)); !written) {
            failure = written.error();
            return base::fail("stopped");
        }
        count = after;
        send_downloading(progress, count, expected_total);
        return base::ok();
    };

    const auto response = client.get(request, on_head, on_body);
    // `retry` and `failure` are read before the client's result, which would otherwise hide them
    // behind a general transfer error.
    if (retry) return false;
    if (failure) return base::fail(*failure);
    // A body that broke off keeps what arrived, so the next call continues it.
    if (!response) return base::fail(update_download_error_text(response.error()));
    if (!accepted) return base::fail("The update response was not accepted");
    // Synced before the length check, so a short body is flushed as well and may be continued.
    // Without a known total the end of the body counts as the end of the package, and the
    // signature check decides.
    if (auto synced = platform::sync_file(part.get()); !synced) return base::fail(synced.error().message());
    if (expected_total && count != *expected_total) return base::fail("Incomplete updater download");
    part.reset();
    return true;
}

// Verifies the downloaded (or already cached) package against its signature; a
// package that fails it is removed with the partial download, and a verified
// download becomes the entry's payload.
base::Result<fs::path> verify_payload(const PayloadFiles& files, bool cached, std::string_view signature_text,
                                      std::string_view public_key_text, const UpdateProgressSink& progress,
                                      const UpdateDownloadLimits& limits) {
    progress(base::Json{{"phase", "verifying"}});
    // A cached payload is checked again on each call, not just after its download.
    const fs::path verified = cached ? files.payload : files.part;
    auto checked = platform::verify_update_signature_file(verified, signature_text, public_key_text,
                                                          limits.max_package_bytes);
    if (!checked) {
        // A wrong package is deleted so that the next call downloads it afresh; a wrong payload
        // left in place would fail each later call. Other errors leave the file where it is.
        if (is_signature_failure(checked.error())) {
            std::error_code ignored;
            fs::remove(verified, ignored);
            remove_partial_download(files.folder);
        }
        return base::fail(checked.error());
    }
    if (!cached) {
        std::error_code error;
        // The payload name appears only after the check has passed. Metadata that cannot be
        // removed afterwards is not read again while the payload exists, since its presence skips
        // the download.
        fs::rename(files.part, files.payload, error);
        if (error) return base::fail(error.message());
        std::error_code ignored;
        fs::remove(files.metadata, ignored);
    }
    return files.payload;
}

}  // namespace

base::Result<fs::path> download_update_payload(const platform::HttpClient& client, std::string_view url,
                                               const platform::HttpHeaders& request_headers,
                                               const fs::path& entry_folder, std::string_view signature_text,
                                               std::string_view public_key_text, const UpdateProgressSink& progress,
                                               UpdateDownloadLimits limits) {
    const PayloadFiles files{entry_folder, entry_folder / kPayloadPartFile, entry_folder / kPartialMetadataFile,
                             entry_folder / kPayloadFile};
    std::error_code error;
    fs::create_directories(entry_folder, error);
    if (error) return base::fail(error.message());

    const bool cached = fs::exists(fs::status(files.payload, error));
    if (!cached) {
        constexpr int kMaxAttempts = 2;
        // Only a refused range leads to a second request; any other failure ends the call, and a
        // later call may continue from the part file. The second attempt is told that it is the
        // last, so it answers true or an error and the loop ends.
        for (int attempt = 1;; ++attempt) {
            auto fetched =
                fetch_payload_once(client, url, request_headers, files, progress, limits, attempt == kMaxAttempts);
            if (!fetched) return base::fail(fetched.error());
            if (*fetched) break;
        }
    }
    return verify_payload(files, cached, signature_text, public_key_text, progress, limits);
}

}  // namespace updates
