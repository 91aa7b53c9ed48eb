/*
 * Exercises the updater both as plain functions (endpoint template, version comparison, manifest
 * parsing) and through a running app harness that invokes its commands the way a page does. A
 * local HTTPS server supplies manifests and packages, and a test signer makes the signatures, so a
 * test decides whether bytes and signature agree. Two commands meet in a resource id: a successful
 * check hands one to the page, and an install takes one, though install tests put the record into
 * the main window's table themselves. Results are judged by the reply, by the progress messages
 * sent on a channel and by what the program file holds afterwards.
 */
#include "updates/updater.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "base/files.hpp"
#include "updates/update_cache.hpp"
#include "driver/harness.hpp"
#include "support/https_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/temp_home.hpp"

namespace {

using testing_support::TestSigner;

TEST(UpdaterCheck, EndpointAndManifestRules) {
    EXPECT_EQ(updates::update_endpoint_url("https://h/api/app/update/{{target}}/{{arch}}/{{current_version}}", "linux",
                                        "x86_64", "3.1.0"),
              "https://h/api/app/update/linux/x86_64/3.1.0");
    struct Version {
        const char* candidate;
        const char* current;
        bool newer;
    };
    // Parts compare as numbers, not as text: 3.10.0 beats 3.9.9 because 10 > 9, although "1" sorts
    // before "9". A short version such as "4" is accepted and decided by its first part, and a
    // pre-release of the running version does not count as newer.
    for (const auto& v : {Version{"3.1.1", "3.1.0", true}, Version{"3.10.0", "3.9.9", true},
                          Version{"3.1.0", "3.1.0", false}, Version{"3.0.9", "3.1.0", false},
                          Version{"4", "3.1.0", true}, Version{"3.1.0-beta", "3.1.0", false}}) {
        EXPECT_EQ(updates::is_newer_version(v.candidate, v.current), v.newer) << v.candidate << " vs " << v.current;
    }
    // The flat form carries the url and signature at the top level. The leading "v" is dropped, so
    // "v3.2.0" is reported as "3.2.0".
    auto flat = updates::parse_update_manifest(
        base::Json{{"version", "v3.2.0"}, {"notes", "n"}, {"url", "https://x/p"}, {"signature", "sig"}}, "3.1.0", "linux");
    // Two layers answer two questions: the outer one says whether the manifest could be used, the
    // inner one whether it offers an update. Both must be checked before the double dereference
    // below.
    ASSERT_TRUE(flat.has_value() && flat->has_value());
    EXPECT_EQ((*flat)->version, "3.2.0");
    EXPECT_EQ((*flat)->download_url, "https://x/p");
    // In the nested form the url sits under a platform key. The call passes just "linux", yet the
    // entry keyed "linux-x86_64" is found.
    auto nested = updates::parse_update_manifest(
        base::Json{{"version", "3.2.0"}, {"platforms", {{"linux-x86_64", {{"url", "https://y"}, {"signature", "s"}}}}}},
        "3.1.0", "linux");
    ASSERT_TRUE(nested.has_value() && nested->has_value());
    EXPECT_EQ((*nested)->download_url, "https://y");
    // A manifest without url or signature is still a valid "nothing to do" when its version is not
    // newer. The same gap in a manifest for 3.2.0 is an error, as the next check shows.
    auto same = updates::parse_update_manifest(base::Json{{"version", "3.1.0"}}, "3.1.0", "linux");
    ASSERT_TRUE(same.has_value());
    EXPECT_FALSE(same->has_value()) << "nothing newer is offered";
    EXPECT_FALSE(updates::parse_update_manifest(base::Json{{"version", "3.2.0"}}, "3.1.0", "linux").has_value());
    EXPECT_FALSE(updates::parse_update_manifest(base::Json::array(), "3.1.0", "linux").has_value());
}

// One installed app with its own home folder, signing key and HTTPS server, started by the
// constructor. The updater settings are fixed at that point, so a test that needs another endpoint
// or no key builds another fixture.
struct UpdateFixture {
    // `installed_at` puts the installed program somewhere else than a fresh writable folder.
    // `endpoint` is asked before the server's manifest when given.
    explicit UpdateFixture(bool with_key = true, std::filesystem::path installed_at = {}, bool serve_manifest = false,
                           const std::string& endpoint = {}) {
        std::filesystem::create_directories(home.root() / "server");
        server = std::make_unique<testing_support::HttpsServer>(home.root() / "server");
        // With a path given, nothing is created there; otherwise a small file stands in for the
        // installed program, and its text "old program" lets tests prove it was left alone.
        program = installed_at.empty() ? home.root() / "bin" / "pembly-nook" : installed_at;
        if (installed_at.empty()) {
            std::filesystem::create_directories(program.parent_path());
            std::ofstream(program) << "old program";
        }
        driver::HarnessOptions options;
        const auto ca = server->ca_file().string();
        const auto program_path = program.string();
        const auto key = signer.public_key_text();
        base::Json endpoints = base::Json::array();
        if (!endpoint.empty()) endpoints.push_back(endpoint);
        if (serve_manifest) endpoints.push_back(server->url("/manifest"));
        // Everything is captured by value because the harness keeps this function beyond the
        // constructor's locals. It starts from the generated context and replaces just the updater
        // settings.
        options.build_context = [=]() -> base::Result<context::AppContext> {
            auto built = context::build_generated_context();
            if (!built) return built;
            base::Json updater{{"endpoints", endpoints}, {"extraCaFile", ca}, {"programPath", program_path}};
            // Without a key the setting is absent altogether, not empty, which is what the
            // missing-key test relies on.
            if (with_key) updater["pubkey"] = key;
            built->config.plugin_settings["updater"] = updater;
            return built;
        };
        harness = std::make_unique<driver::Harness>(options);
        harness->start();
    }
    // Serves `package` but signs `signed_bytes`: equal arguments give an installable update,
    // different ones a signature mismatch. The record goes straight into the main window's
    // resource table, so no check has to run first, and the returned id is valid for that window.
    std::uint32_t offer(const std::string& package, const std::string& signed_bytes) {
        std::ofstream(home.root() / "server" / "package.bin", std::ios::binary) << package;
        server->set_script(nlohmann::json{{"body_file", (home.root() / "server" / "package.bin").string()},
                                          {"etag", "\"v1\""}});
        auto record = std::make_shared<updates::UpdateRecord>();
        record->current_version = "3.1.0";
        record->version = "3.2.0";
        record->target = "linux";
        record->download_url = server->url();
        record->signature = signer.signature_text(signed_bytes);
        return harness->app()->add_resource("main", record);
    }
    // Works with a fixture built with `serve_manifest`, since otherwise the server is not among
    // the configured endpoints. Each call overwrites the manifest, so one fixture can run several
    // checks in a row.
    driver::InvokeReply check_with_manifest(const std::string& manifest) {
        std::ofstream(home.root() / "server" / "manifest.json", std::ios::binary) << manifest;
        server->set_script(nlohmann::json{{"body_file", (home.root() / "server" / "manifest.json").string()},
                                          {"etag", nullptr}});
        return harness->invoke("main", "plugin:updater|check", base::Json::object());
    }
    driver::InvokeReply install(const std::string& window, std::uint32_t rid) {
        // The 4 is the channel number that progress messages come back on; `phases` and the
        // delivery observer filter on the same number.
        return harness->invoke(window, "install_cached_update", base::Json{{"rid", rid}, {"onEvent", "__CHANNEL__:4"}});
    }
    // Collects the phase names delivered so far, skipping messages that do not parse or have no
    // phase.
    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (const auto& d : harness->desktop().deliveries()) {
            if (d.channel != 4) continue;
            auto message = base::parse_json(d.payload_json);
            if (message && message->contains("phase")) out.push_back((*message)["phase"].get<std::string>());
        }
        // Only neighbouring repeats collapse: verifying, verifying, installing becomes verifying,
        // installing, while a phase that came back later would still show up twice.
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

    // Member order matters. The server works inside the home folder and the harness talks to the
    // server, so they are built in that order and destroyed in reverse: the harness first, the
    // home folder last.
    testing_support::TempHome home;
    TestSigner signer;
    std::unique_ptr<testing_support::HttpsServer> server;
    std::filesystem::path program;
    std::unique_ptr<driver::Harness> harness;
};

TEST(InstallCachedUpdate, ReplacesTheProgramWithTheVerifiedPackage) {
    UpdateFixture fixture;
    ASSERT_TRUE(fixture.server->ready());
    const std::string package = "new program " + std::string(100000, 'x');
    const auto rid = fixture.offer(package, package);
    auto reply = fixture.install("main", rid);
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(base::read_file(fixture.program).value_or(""), package);
    auto phases = fixture.phases();
    // Guards the `size() - 2` below, which would wrap round for fewer than two phases. Just the
    // last two are pinned; what comes before them is left open.
    ASSERT_GE(phases.size(), 2u);
    EXPECT_EQ(phases[phases.size() - 2], "verifying");
    EXPECT_EQ(phases.back(), "installing");
    EXPECT_FALSE(fixture.harness->exit_code().has_value()) << "the restart is the page's choice, through the quit road";
}

TEST(InstallCachedUpdate, InstallsOnlyTheBytesItVerified) {
    UpdateFixture fixture;
    ASSERT_TRUE(fixture.server->ready());
    const std::string package = "new program " + std::string(100000, 'x');
    const auto rid = fixture.offer(package, package);
    // The cached package is replaced after the download's check, just as the install begins.
    std::filesystem::path swapped;
    // The observer holds references to `fixture` and `swapped`, and it acts on the "installing"
    // message, which follows "verifying". An install that trusted the earlier check and read the
    // file again would put the tampered bytes in place.
    fixture.harness->desktop().set_delivery_observer([&](const shell::headless::PageDelivery& delivery) {
        if (delivery.channel != 4 || delivery.payload_json.find("installing") == std::string::npos) return;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(fixture.home.root())) {
            // Searching the whole home folder by file name keeps the test independent of where the
            // cache puts its entry.
            if (entry.path().filename() == updates::kPayloadFile) {
                std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << "tampered program";
                swapped = entry.path();
            }
        }
    });
    auto reply = fixture.install("main", rid);
    // Must be cleared before the second install, or that one would be tampered with as well.
    fixture.harness->desktop().set_delivery_observer(nullptr);
    // Without a swap the rest of the test would prove nothing, so this stops it.
    ASSERT_FALSE(swapped.empty()) << "the cached package was not found";
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "Signature verification failed");
    EXPECT_EQ(base::read_file(fixture.program).value_or(""), "old program");
    // No half-finished copy may stay beside the program after a refused install.
    EXPECT_FALSE(std::filesystem::exists(fixture.program.string() + ".update"));
    // The spoiled cache entry is gone: the next try downloads and installs the real package.
    EXPECT_FALSE(std::filesystem::exists(swapped));
    // The same id is used again, so a failed install must leave the record in the table.
    auto again = fixture.install("main", rid);
    ASSERT_TRUE(again.ok) << again.value.dump();
    EXPECT_EQ(base::read_file(fixture.program).value_or(""), package);
}

// A manifest is text from the network: nesting deep enough to exhaust the
// stack of a recursive copy is refused as not JSON, and checks go on.
TEST(UpdaterCheck, ManifestNestedFarTooDeepIsRefused) {
    UpdateFixture fixture(true, {}, true);
    ASSERT_TRUE(fixture.server->ready());
    // The brackets balance, so this is well-formed JSON and depth is the one reason to refuse it.
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    const std::string offer = R"({"version":"3.2.0","url":"https://127.0.0.1/p","signature":"s","notes":"n")";
    // `offer` lacks its closing brace so that a field can be appended. The second manifest is a
    // complete offer whose deep value sits in an extra field, showing that the limit also covers
    // fields the updater has no use for.
    for (const std::string& manifest : {deep, offer + R"(,"extra":)" + deep + "}"}) {
        const auto reply = fixture.check_with_manifest(manifest);
        ASSERT_FALSE(reply.ok);
        EXPECT_TRUE(reply.value["message"].get<std::string>().starts_with("the update manifest is not JSON"))
            << reply.value;
        EXPECT_EQ(reply.value["kind"], "manifest");
    }
    const auto reply = fixture.check_with_manifest(offer + "}");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value["version"], "3.2.0");
}

// The record an offered update keeps is the page's to give back: closing it frees it in
// the calling window's table only, and a closed id no longer installs.
TEST(UpdaterCheck, ThePageGivesBackTheRecordOfAnOfferedUpdate) {
    UpdateFixture fixture(true, {}, true);
    ASSERT_TRUE(fixture.server->ready());
    const auto offered =
        fixture.check_with_manifest(R"({"version":"3.2.0","url":"https://127.0.0.1/p","signature":"s","notes":"n"})");
    ASSERT_TRUE(offered.ok) << offered.value;
    const auto rid = offered.value["rid"].get<std::uint32_t>();
    const std::string invalid = "The resource id " + std::to_string(rid) + " is invalid.";
    auto close = [&](const std::string& window, const base::Json& args) {
        return fixture.harness->invoke(window, "plugin:resources|close", args);
    };
    // Missing, wrong type, negative, and 4294967296, which is one more than the largest 32-bit
    // value.
    for (const auto& args :
         {base::Json::object(), base::Json{{"rid", "1"}}, base::Json{{"rid", -1}}, base::Json{{"rid", 1ULL << 32}}}) {
        EXPECT_EQ(close("main", args).value, "invalid args `rid` for command `close`: expected u32") << args;
    }
    // Tried while the id is still live in the main window, so the refusal can come only from
    // looking in the pet window's own table. The close that follows proves the record survived.
    EXPECT_EQ(close("pet", base::Json{{"rid", rid}}).value, invalid) << "another window's table is not touched";
    const auto closed = close("main", base::Json{{"rid", rid}});
    ASSERT_TRUE(closed.ok) << closed.value;
    EXPECT_EQ(fixture.install("main", rid).value, invalid);
    EXPECT_EQ(close("main", base::Json{{"rid", rid}}).value, invalid);
}

// The page gives up on a check after its own time-out; the check ends then too, so a
// service that never answers holds no worker until the client's own 20 minutes.
TEST(UpdaterCheck, EndsAtTheTimeOutThePageGives) {
    // A listening socket nobody accepts from: the TLS handshake never starts.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port is still zero here, so the system picks a free one, and `getsockname` then reads it
    // back for the endpoint.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string endpoint = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/manifest";
    // The silent listener is the sole endpoint, so no other one can answer the check early.
    UpdateFixture fixture(true, {}, false, endpoint);

    const auto started = std::chrono::steady_clock::now();
    const auto reply = fixture.harness->invoke("main", "plugin:updater|check", base::Json{{"timeout", 1500}});
    const auto took = std::chrono::steady_clock::now() - started;
    ::close(listener);
    EXPECT_FALSE(reply.ok) << reply.value;
    // The lower bound shows that the check really waited, rather than failing at once on a refused
    // connection; 100 ms of slack is allowed below the 1500 requested.
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::milliseconds(10'000)) << "the check kept its own, longer time-out";

    // Zero, negative, text and a number far beyond 32 bits. The listener is closed by now, so a
    // connection would fail too; matching the argument text shows that the value itself was
    // refused.
    for (const auto& bad : {base::Json(0), base::Json(-5), base::Json("30000"), base::Json(1e12)}) {
        const auto refused = fixture.harness->invoke("main", "plugin:updater|check", base::Json{{"timeout", bad}});
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.value.dump().find("invalid args `timeout`"), std::string::npos) << refused.value;
    }
}

// A check that fails hands the page its text as it was, and beside it the kind of failure,
// so the page words it without reading the network library's text.
TEST(UpdaterCheck, RefusalsNameTheirKindBesideTheText) {
    struct Case {
        const char* name;
        std::string endpoint;
        bool serve_manifest;
        nlohmann::json steps;
        const char* kind;
        const char* text;  // the start of the text
    };
    // The `.invalid` top-level domain is reserved and never resolves, so the first case needs no
    // real host. The last case leaves the endpoint list empty.
    const Case cases[] = {
        {"a name that does not resolve", "https://updates.invalid/u", false, nlohmann::json::array(), "resolve",
         "Error resolving"},
        {"an endpoint that answers 503",
         "",
         true,
         {{{"status", 503}}},
         "status",
         "the update endpoint answered 503 Service Unavailable"},
        {"no endpoint", "", false, nlohmann::json::array(), "other", "no update endpoint is configured"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture fixture(true, {}, c.serve_manifest, c.endpoint);
        ASSERT_TRUE(fixture.server->ready());
        std::ofstream(fixture.home.root() / "server" / "manifest.json") << "{}";
        fixture.server->set_script(
            nlohmann::json{{"body_file", (fixture.home.root() / "server" / "manifest.json").string()},
                           {"etag", nullptr},
                           {"responses", c.steps}});
        const auto reply = fixture.harness->invoke("main", "plugin:updater|check", base::Json::object());
        ASSERT_FALSE(reply.ok);
        // A failed check replies with an object holding kind and message, unlike a failed install,
        // whose reply is plain text.
        ASSERT_TRUE(reply.value.is_object()) << reply.value;
        EXPECT_EQ(reply.value["kind"], c.kind) << reply.value;
        EXPECT_TRUE(reply.value["message"].get<std::string>().starts_with(c.text)) << reply.value;
    }
}

TEST(InstallCachedUpdate, RefusalsChangeNothing) {
    UpdateFixture fixture;
    ASSERT_TRUE(fixture.server->ready());
    // Package and signed bytes differ on purpose. The id stays valid after the first refusal, so
    // the later ones are down to the window, the id or the missing argument they test.
    const auto rid = fixture.offer("new program", "something else");
    auto tampered = fixture.install("main", rid);
    EXPECT_EQ(tampered.value, "Signature verification failed");
    EXPECT_EQ(fixture.install("pet", rid).value, "Updater requires main window");
    EXPECT_EQ(fixture.install("main", rid + 100).value,
              "The resource id " + std::to_string(rid + 100) + " is invalid.");
    EXPECT_EQ(fixture.harness->invoke("main", "install_cached_update", base::Json{{"rid", rid}}).value,
              "invalid args `onEvent` for command `install_cached_update`: command install_cached_update missing required key onEvent");
    EXPECT_EQ(base::read_file(fixture.program).value_or(""), "old program");

    // The package is correctly signed here, which leaves the absent key as the reason for the
    // refusal.
    UpdateFixture keyless(false);
    const auto other = keyless.offer("p", "p");
    EXPECT_EQ(keyless.install("main", other).value, "Missing updater public key");
}

TEST(InstallCachedUpdate, AProgramThisUserCannotReplaceIsRefusedBeforeTheDownload) {
    // /proc takes no new file even from root, like /usr/bin does not from an ordinary user.
    UpdateFixture fixture(true, "/proc/version");
    ASSERT_TRUE(fixture.server->ready());
    const auto rid = fixture.offer("new program", "new program");
    auto reply = fixture.install("main", rid);
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.value.get<std::string>().find("/proc/version cannot be replaced by this user"), std::string::npos)
        << reply.value.dump();
    // The empty request list proves the order: whether the program can be replaced is settled
    // before any network traffic, and before any phase is reported.
    EXPECT_TRUE(fixture.server->requests().empty()) << "nothing is downloaded for an install that cannot happen";
    EXPECT_TRUE(fixture.phases().empty());
}

}  // namespace
