/*
 * Downloads one address into a staged file and tells the caller which stage failed. The work runs
 * through two callbacks given to the HTTP client: the head callback rejects a bad status or an
 * over-long declared length before any body is written, and the body callback counts and writes
 * each chunk. Both leave their reason in a shared variable, which is read once the request has
 * returned. The file is then flushed and closed, so success means the system accepted every byte.
 * A separate check reads the first bytes of a stored file to recognise its container format.
 */
#include "media/remote_file.hpp"

#include "platform/http_client.hpp"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>

namespace media {
namespace {

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file != nullptr) std::fclose(file);
    }
};

}  // namespace

std::expected<void, FetchFailure> fetch_to_file(const std::string& url, const std::filesystem::path& staged,
                                                const FetchOptions& options) {
    platform::HttpClientOptions client_options;
    client_options.connect_timeout = options.connect_timeout;
    client_options.total_timeout = options.total_timeout;
    // The overall limit is the one that counts; a stall is caught by it too.
    client_options.read_timeout = options.total_timeout;
    client_options.extra_ca_file = options.extra_ca_file;
    client_options.allow_plain_http = options.allow_plain_http;
    client_options.max_redirects = 5;
    // The cap is enforced below, where an over-cap body is told apart from other errors.
    client_options.max_body_bytes = std::numeric_limits<std::uint64_t>::max() / 2;
    // The client is built before the staged file is opened, so a failure here leaves that path
    // untouched.
    auto client = platform::HttpClient::create(client_options);
    if (!client) return std::unexpected(FetchFailure{FetchFailureKind::Client, client.error()});

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(staged.c_str(), "wb"));
    if (!file) return std::unexpected(FetchFailure{FetchFailureKind::File, errno_text(errno)});

    // A callback can hand the client only a status with a short text, so the exact failure is kept
    // here and takes precedence over the client's own error below.
    std::optional<FetchFailure> stopped;
    bool head_seen = false;
    std::uint64_t received = 0;
    auto on_head = [&](const platform::HttpResponseHead& head) -> base::Status {
        head_seen = true;
        if (head.status < 200 || head.status > 299) {
            stopped = FetchFailure{FetchFailureKind::Status, {}, head.status};
            return base::fail("status");
        }
        // A declared length only allows an early stop; a response without one passes here and is
        // held to the cap by the running count in on_body.
        if (auto declared = head.content_length(); declared && *declared > options.max_bytes) {
            stopped = FetchFailure{FetchFailureKind::TooLarge, {}, 0, options.max_bytes};
            return base::fail("too large");
        }
        return base::ok();
    };
    auto on_body = [&](std::string_view chunk) -> base::Status {
        // Counted before writing, so the chunk that crosses the cap never reaches the disk: with a
        // cap of 10 and 8 bytes received, a 4-byte chunk makes 12 and stops the transfer. A body
        // of exactly 10 bytes passes.
        received += chunk.size();
        if (received > options.max_bytes) {
            stopped = FetchFailure{FetchFailureKind::TooLarge, {}, 0, options.max_bytes};
            return base::fail("too large");
        }
        if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
            stopped = FetchFailure{FetchFailureKind::File, errno_text(errno)};
            return base::fail("write");
        }
        return base::ok();
    };
    auto answer = client->get(platform::HttpRequest{url, {}}, on_head, on_body);

    std::optional<FetchFailure> failure = stopped;
    if (!failure && !answer) {
        // Without a stored reason the error is the client's own, and whether a head arrived
        // decides between a failed request and a failed body.
        failure = FetchFailure{head_seen ? FetchFailureKind::Body : FetchFailureKind::Request, answer.error().message};
    }
    if (!failure && received == 0) failure = FetchFailure{FetchFailureKind::Empty, {}};
    if (!failure && (std::fflush(file.get()) != 0 || std::ferror(file.get()) != 0)) {
        failure = FetchFailure{FetchFailureKind::File, errno_text(errno)};
    }
    // Closing can still report a write error, so its result counts. release() gives up ownership
    // first, otherwise the deleter would close the same handle a second time.
    if (!failure && std::fclose(file.release()) != 0) failure = FetchFailure{FetchFailureKind::File, errno_text(errno)};
    if (failure) {
        // Closes the handle if it is still open before the partial file is removed; after the
        // release above this does nothing.
        file.reset();
        std::error_code ignored;
        std::filesystem::remove(staged, ignored);
        return std::unexpected(std::move(*failure));
    }
    return {};
}

bool looks_like_iso_media(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    char head[8] = {};
    // The first four bytes are read but not compared, since they hold the size of the leading box.
    // A file shorter than 8 bytes is refused, as is one that cannot be opened.
    if (!file || std::fread(head, 1, sizeof head, file.get()) != sizeof head) return false;
    return std::string_view(head + 4, 4) == "ftyp";
}

}  // namespace media
