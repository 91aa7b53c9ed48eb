#include "devices/upload.hpp"

#include <chrono>
#include <limits>

#include "base/sha256.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "platform/device_files.hpp"
#include "platform/http_client.hpp"

namespace devices {

namespace {

bool only_chars(std::string_view text, bool (*allowed)(char)) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!allowed(c)) return false;
    }
    return true;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool bucket_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'; }

std::string hex(const base::Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

// The standard reason phrases, for the messages that quote a rejection.
std::string_view reason_phrase(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        default: return "<unknown status code>";
    }
}

}  // namespace

std::string upload_object_file_name(std::string_view name) {
    std::string mapped;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || is_ascii_alnum(c) || c == ' ' || c == '-' || c == '.' || c == '_') {
            mapped += c;
        } else {
            mapped += '_';
        }
    }
    const std::string_view trimmed = base::trim_unicode_space(mapped);
    if (trimmed.empty()) return "file";
    return std::string(base::utf8_prefix(trimmed, 120));
}

std::string_view mime_type_for_extension(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const NameParts parts = split_name(name);
    if (!parts.has_extension || !base::is_valid_utf8(parts.extension)) return "application/octet-stream";
    const std::string extension = base::ascii_lower(parts.extension);
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"md", "text/plain"},
        {"txt", "text/plain"},
        {"log", "text/plain"},
        {"csv", "text/csv"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"json", "application/json"},
        {"pdf", "application/pdf"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"heic", "image/heic"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"zip", "application/zip"},
        {"mp4", "video/mp4"},
        {"mov", "video/quicktime"},
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
    };
    for (const auto& [ext, type] : kTypes) {
        if (ext == extension) return type;
    }
    return "application/octet-stream";
}

std::string percent_encode_component(std::string_view text) {
    return base::percent_encode(text, base::is_uri_unreserved);
}

base::Json to_json(const UploadResult& result) {
    base::Json json = base::Json::object();
    json["path"] = result.path;
    json["objectPath"] = result.object_path;
    json["downloadUrl"] = result.download_url;
    json["size"] = result.size;
    json["sha256"] = result.sha256;
    json["contentType"] = result.content_type;
    return json;
}

ToolResult<UploadResult> upload_file_blocking(const FsUploadArgs& args, const GrantedRoots& roots,
                                              const UploadCredentials& credentials, const UploadSettings& settings) {
    if (credentials.bucket.empty() || credentials.uid.empty() || credentials.id_token.empty()) {
        return tool_fail(code::unsupported, "fs.upload needs a signed-in Firebase user and a storage bucket");
    }
    // These three become parts of the object's name and of the URL: checked here
    // as well as in the page, so none of them can reach outside the user's folder.
    if (!only_chars(args.folder, base::is_id_character)) return tool_fail(code::invalid_args, "invalid folder");
    if (credentials.uid.size() > 128 || !only_chars(credentials.uid, base::is_id_character)) {
        return tool_fail(code::invalid_args, "invalid uid");
    }
    if (!only_chars(credentials.bucket, bucket_char)) return tool_fail(code::invalid_args, "invalid bucket");

    auto resolved = resolve_granted_path(args.path, roots);
    if (!resolved) return std::unexpected(resolved.error());
    auto info = platform::stat_path(*resolved, true);
    if (!info) return io_fail(info.error());
    if (info->kind != platform::FileKind::regular) {
        return tool_fail(code::not_a_file, args.path + " is not a regular file");
    }
    auto too_large = [&](std::uint64_t size) {
        return tool_fail(code::too_large, args.path + " is " + std::to_string(size) + " bytes, limit " +
                                              std::to_string(args.max_bytes));
    };
    if (info->size > args.max_bytes) return too_large(info->size);
    // Read through the descriptor that was checked, and never more than the
    // limit allows, even when the file grows meanwhile.
    auto fd = platform::open_regular_for_reading(*resolved, nullptr);
    if (!fd) return io_fail(fd.error());
    const std::uint64_t read_limit =
        args.max_bytes == std::numeric_limits<std::uint64_t>::max() ? args.max_bytes : args.max_bytes + 1;
    auto bytes = platform::read_up_to(fd->get(), read_limit);
    if (!bytes) return io_fail(bytes.error());
    if (bytes->size() > args.max_bytes) return too_large(bytes->size());

    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const std::string file_name = resolved->filename().string();
    const std::string safe_name =
        upload_object_file_name(!file_name.empty() && base::is_valid_utf8(file_name) ? file_name : "file");
    UploadResult result;
    result.path = display_path(*resolved);
    result.object_path = "users/" + credentials.uid + "/" + args.folder + "/" + std::to_string(std::max<long long>(0, millis)) +
                         "-" + safe_name;
    result.size = bytes->size();
    result.sha256 = hex(base::sha256(*bytes));
    result.content_type = std::string(mime_type_for_extension(resolved->string()));
    const std::string encoded = percent_encode_component(result.object_path);
    const std::string bucket_url = settings.storage_url + "/" + credentials.bucket + "/o";

    platform::HttpClientOptions options;
    options.total_timeout = std::chrono::seconds(600);
    options.read_timeout = std::chrono::seconds(600);
    options.max_body_bytes = 1 << 20;
    if (settings.extra_ca_file) options.extra_ca_file = *settings.extra_ca_file;
    auto client = platform::HttpClient::create(options);
    if (!client) return tool_fail(code::internal, client.error());
    platform::HttpRequest request;
    request.url = bucket_url + "?uploadType=media&name=" + encoded;
    request.headers = {{"Authorization", "Firebase " + credentials.id_token}, {"Content-Type", result.content_type}};
    std::string body;
    auto head = client->post(request, *bytes, [](const platform::HttpResponseHead&) { return base::ok(); },
                             [&body](std::string_view chunk) {
                                 body.append(chunk);
                                 return base::ok();
                             });
    if (!head) return tool_fail(code::internal, "upload failed: " + head.error().message);
    auto reply = base::parse_json(body);
    const base::Json json = reply ? std::move(*reply) : base::Json();

    const int status = head->status;
    if (status < 200 || status > 299) {
        std::string message = "upload rejected";
        if (json.is_object() && json.contains("error") && json["error"].is_object() &&
            json["error"].contains("message") && json["error"]["message"].is_string()) {
            message = json["error"]["message"].get<std::string>();
        }
        const std::string_view kind = status == 401 || status == 403 ? code::permission_required
                                      : status == 413                 ? code::too_large
                                                                      : code::internal;
        return tool_fail(kind, "Firebase Storage " + std::to_string(status) + " " + std::string(reason_phrase(status)) +
                                   ": " + message);
    }
    std::string token;
    if (json.is_object() && json.contains("downloadTokens") && json["downloadTokens"].is_string()) {
        const std::string tokens = json["downloadTokens"].get<std::string>();
        token = tokens.substr(0, tokens.find(','));
    }
    // An empty token would make a link that does not work: no success without one.
    if (token.empty()) return tool_fail(code::internal, "upload succeeded but no downloadTokens in response");
    result.download_url = bucket_url + "/" + encoded + "?alt=media&token=" + token;
    return result;
}

}  // namespace devices
