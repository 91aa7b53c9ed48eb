#pragma once
// The upload tool: sends one granted file to the signed-in account's folder of
// the cloud storage bucket and answers where it went, with a download link.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "devices/path_policy.hpp"
#include "devices/tool_error.hpp"

namespace devices {

struct FsUploadArgs {
    std::string path;
    std::string folder = "agent-inbox";
    std::uint64_t max_bytes = 52428800;
};

struct UploadCredentials {
    std::string bucket;
    std::string uid;
    std::string id_token;  // never logged
};

// Where the storage service lives: its bucket address, "<storage_url>/<bucket>", is
// the program's storage endpoint with the bucket after it.
struct UploadSettings {
    std::string storage_url;
    std::optional<std::string> extra_ca_file;  // tests trust their own CA
};

struct UploadResult {
    std::string path;
    std::string object_path;
    std::string download_url;
    std::uint64_t size = 0;
    std::string sha256;
    std::string content_type;
};

base::Json to_json(const UploadResult& result);

// A safe final segment for the object's name: 1 to 120 characters.
std::string upload_object_file_name(std::string_view name);
// The content type by the final name's extension.
std::string_view mime_type_for_extension(std::string_view path);
// Every byte but ASCII letters, digits and "-._~" as %XX.
std::string percent_encode_component(std::string_view text);

// Blocks for the whole upload; callers put it on the blocking pool.
ToolResult<UploadResult> upload_file_blocking(const FsUploadArgs& args, const GrantedRoots& roots,
                                              const UploadCredentials& credentials, const UploadSettings& settings);

}  // namespace devices
