// Upload naming, and the upload itself against a local HTTPS server.
#include "devices/upload.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/api_server.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using devices::DeviceToolError;

TEST(UploadNaming, SafeNamesContentTypesAndEncoding) {
    // A name that is blank after trimming falls back to "file", so the object path never ends in
    // an empty name.
    EXPECT_EQ(devices::upload_object_file_name("   "), "file");
    EXPECT_EQ(devices::upload_object_file_name(""), "file");
    EXPECT_EQ(devices::upload_object_file_name(" #1 notes.txt "), "_1 notes.txt");
    EXPECT_EQ(devices::upload_object_file_name("100%.txt"), "100_.txt");
    // Each refused character becomes its own underscore, with no merging: the tab, both brackets
    // and the comma give four, two of them side by side.
    EXPECT_EQ(devices::upload_object_file_name("a\tb(c),d"), "a_b_c__d");
    // Letters outside ASCII and the inner space are kept as they are.
    EXPECT_EQ(devices::upload_object_file_name("caf\xC3\xA9 \xE6\x97\xA5.txt"), "caf\xC3\xA9 \xE6\x97\xA5.txt");
    // The name is 134 characters long and is cut to the first 120, which drops the extension as
    // well.
    EXPECT_EQ(devices::upload_object_file_name(std::string(130, 'n') + ".pdf"), std::string(120, 'n'));

    // Case is ignored and the last extension counts, so archive.tar.gz is looked up as gz. A
    // leading dot alone, as in .json, makes a hidden file without an extension. Whatever is not in
    // the table gets the general binary type.
    EXPECT_EQ(devices::mime_type_for_extension("/x/REPORT.PDF"), "application/pdf");
    EXPECT_EQ(devices::mime_type_for_extension("archive.tar.gz"), "application/octet-stream");
    EXPECT_EQ(devices::mime_type_for_extension(".json"), "application/octet-stream");
    EXPECT_EQ(devices::mime_type_for_extension("notes.markdown"), "application/octet-stream");
    EXPECT_EQ(devices::mime_type_for_extension("Makefile"), "application/octet-stream");
    EXPECT_EQ(devices::mime_type_for_extension("a.docx"),
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document");

    // The slash is encoded too, so a whole object path fits into one URL segment. The marks -._~
    // stay, and the accented letter becomes its two UTF-8 bytes.
    EXPECT_EQ(devices::percent_encode_component("users/u 1/x-._~\xC3\xA9"), "users%2Fu%201%2Fx-._~%C3%A9");
}

class UploadTest : public ::testing::Test {
protected:
    // The server is built from the home folder's root, so home_ must stay declared before server_.
    // The file name has spaces, a # and an upper-case extension to exercise the naming rules, and
    // its ten bytes give the size checks a known number.
    UploadTest() : server_(home_.root()) {
        fs::create_directories(home_.root() / "Documents");
        std::ofstream(home_.root() / "Documents/My #1 report.PDF") << "0123456789";
        settings_.storage_url = server_.base_url() + "/v0/b";
        // The local server's certificate is not signed by a public authority, so the client has to
        // be given its CA file.
        settings_.extra_ca_file = server_.ca_file();
    }

    // The default limit is 50 * 1024 * 1024 bytes. credentials_ and settings_ are read at each
    // call, so a test can change them between uploads.
    devices::ToolResult<devices::UploadResult> upload(const std::string& path, std::uint64_t max_bytes = 52428800,
                                                      const std::string& folder = "agent-inbox") {
        return devices::upload_file_blocking({path, folder, max_bytes}, {"Documents"}, credentials_, settings_);
    }

    testing_support::TempHome home_;
    testing_support::ApiServer server_;
    devices::UploadSettings settings_;
    devices::UploadCredentials credentials_{"demo-bucket.appspot.com", "user_1", "secret-token"};
};

TEST_F(UploadTest, SendsTheFileAndAnswersWhereItWent) {
    ASSERT_TRUE(server_.ready());
    server_.reply(200, R"({"name":"x","downloadTokens":"tok-a,tok-b"})");
    auto result = upload("Documents/My #1 report.PDF");
    ASSERT_TRUE(result) << result.error().message;
    // The digits before the name differ from run to run, hence a pattern instead of a fixed
    // string. The object name has the # replaced, while the reported path below keeps the real
    // file name.
    EXPECT_TRUE(std::regex_match(result->object_path, std::regex(R"(users/user_1/agent-inbox/\d+-My _1 report\.PDF)")))
        << result->object_path;
    EXPECT_EQ(result->path, "~/Documents/My #1 report.PDF");
    EXPECT_EQ(result->size, 10u);
    EXPECT_EQ(result->sha256, "84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882");
    EXPECT_EQ(result->content_type, "application/pdf");
    // The same encoded path must appear in the request's name parameter and in the download
    // address. Of the two comma-separated tokens in the answer, the address takes the first.
    const std::string encoded = devices::percent_encode_component(result->object_path);
    EXPECT_EQ(result->download_url,
              server_.base_url() + "/v0/b/demo-bucket.appspot.com/o/" + encoded + "?alt=media&token=tok-a");

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["target"], "/v0/b/demo-bucket.appspot.com/o?uploadType=media&name=" + encoded);
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Firebase secret-token");
    EXPECT_EQ(requests[0]["headers"]["content-type"], "application/pdf");
    EXPECT_EQ(requests[0]["body"], "0123456789");
}

TEST_F(UploadTest, RefusesBeforeSendingAnything) {
    // The file does not exist either, yet the missing bucket is what gets reported: credentials
    // are checked before the path.
    credentials_.bucket = "";
    EXPECT_EQ(upload("/no/such/file").error(),
              (DeviceToolError{"unsupported", "fs.upload needs a signed-in Firebase user and a storage bucket"}));
    // A slash or question mark in the bucket would change which URL is called. From here on each
    // fault is mended before the next call, so that one fault alone is left to report.
    credentials_.bucket = "demo/../other?x";
    EXPECT_EQ(upload("Documents/My #1 report.PDF").error(), (DeviceToolError{"invalid_args", "invalid bucket"}));
    credentials_.bucket = "demo";
    EXPECT_EQ(upload("Documents/My #1 report.PDF", 100, "../x").error(),
              (DeviceToolError{"invalid_args", "invalid folder"}));
    credentials_.uid = "a/b";
    EXPECT_EQ(upload("Documents/My #1 report.PDF").error(), (DeviceToolError{"invalid_args", "invalid uid"}));
    credentials_.uid = "u";
    EXPECT_EQ(upload("Documents/../x").error().message, "path must not contain '..'");
    // Documents is itself the granted root, so it passes the path policy and fails for being a
    // folder.
    EXPECT_EQ(upload("Documents").error(), (DeviceToolError{"not_a_file", "Documents is not a regular file"}));
    // The limit is one byte below the file's ten.
    EXPECT_EQ(upload("Documents/My #1 report.PDF", 9).error(),
              (DeviceToolError{"too_large", "Documents/My #1 report.PDF is 10 bytes, limit 9"}));
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UploadTest, RejectionsAndBrokenAnswers) {
    ASSERT_TRUE(server_.ready());
    struct Case {
        int status;
        const char* body;
        DeviceToolError error;
    };
    // 403 and 413 have error codes of their own; the other failing statuses become internal. The
    // text comes from error.message in the body, or is "upload rejected" when the body is not JSON
    // or lacks it. A 200 without a usable token also fails, since no download address can be built
    // from it.
    for (const auto& c : {
             Case{403, R"({"error":{"message":"Permission denied."}})",
                  {"permission_required", "Firebase Storage 403 Forbidden: Permission denied."}},
             Case{500, "<html>", {"internal", "Firebase Storage 500 Internal Server Error: upload rejected"}},
             Case{413, "{}", {"too_large", "Firebase Storage 413 Payload Too Large: upload rejected"}},
             Case{599, "{}", {"internal", "Firebase Storage 599 <unknown status code>: upload rejected"}},
             Case{200, R"({"name":"x"})", {"internal", "upload succeeded but no downloadTokens in response"}},
             Case{200, R"({"downloadTokens":""})", {"internal", "upload succeeded but no downloadTokens in response"}},
         }) {
        server_.reply(c.status, c.body);
        EXPECT_EQ(upload("Documents/My #1 report.PDF").error(), c.error) << c.status << " " << c.body;
    }
    // Nothing is expected to listen on port 1, so the connection itself fails. The rest of the
    // message depends on the network library, so just its start is compared.
    settings_.storage_url = "https://127.0.0.1:1/v0/b";
    auto unreachable = upload("Documents/My #1 report.PDF");
    EXPECT_EQ(unreachable.error().code, "internal");
    EXPECT_TRUE(unreachable.error().message.starts_with("upload failed: ")) << unreachable.error().message;
}

}  // namespace
