#include "updates/updater.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/files.hpp"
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
    for (const auto& v : {Version{"3.1.1", "3.1.0", true}, Version{"3.10.0", "3.9.9", true},
                          Version{"3.1.0", "3.1.0", false}, Version{"3.0.9", "3.1.0", false},
                          Version{"4", "3.1.0", true}, Version{"3.1.0-beta", "3.1.0", false}}) {
        EXPECT_EQ(updates::is_newer_version(v.candidate, v.current), v.newer) << v.candidate << " vs " << v.current;
    }
    auto flat = updates::parse_update_manifest(
        base::Json{{"version", "v3.2.0"}, {"notes", "n"}, {"url", "https://x/p"}, {"signature", "sig"}}, "3.1.0", "linux");
    ASSERT_TRUE(flat.has_value() && flat->has_value());
    EXPECT_EQ((*flat)->version, "3.2.0");
    EXPECT_EQ((*flat)->download_url, "https://x/p");
    auto nested = updates::parse_update_manifest(
        base::Json{{"version", "3.2.0"}, {"platforms", {{"linux-x86_64", {{"url", "https://y"}, {"signature", "s"}}}}}},
        "3.1.0", "linux");
    ASSERT_TRUE(nested.has_value() && nested->has_value());
    EXPECT_EQ((*nested)->download_url, "https://y");
    auto same = updates::parse_update_manifest(base::Json{{"version", "3.1.0"}}, "3.1.0", "linux");
    ASSERT_TRUE(same.has_value());
    EXPECT_FALSE(same->has_value()) << "nothing newer is offered";
    EXPECT_FALSE(updates::parse_update_manifest(base::Json{{"version", "3.2.0"}}, "3.1.0", "linux").has_value());
    EXPECT_FALSE(updates::parse_update_manifest(base::Json::array(), "3.1.0", "linux").has_value());
}

struct UpdateFixture {
    explicit UpdateFixture(bool with_key = true) {
        std::filesystem::create_directories(home.root() / "server");
        server = std::make_unique<testing_support::HttpsServer>(home.root() / "server");
        program = home.root() / "bin" / "pembly-nook";
        std::filesystem::create_directories(program.parent_path());
        std::ofstream(program) << "old program";
        driver::HarnessOptions options;
        const auto ca = server->ca_file().string();
        const auto program_path = program.string();
        const auto key = signer.public_key_text();
        options.build_context = [=]() -> base::Result<context::AppContext> {
            auto built = context::build_generated_context();
            if (!built) return built;
            base::Json updater{{"endpoints", base::Json::array()}, {"extraCaFile", ca}, {"programPath", program_path}};
            if (with_key) updater["pubkey"] = key;
            built->config.plugin_settings["updater"] = updater;
            return built;
        };
        harness = std::make_unique<driver::Harness>(options);
        harness->start();
    }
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
    driver::InvokeReply install(const std::string& window, std::uint32_t rid) {
        return harness->invoke(window, "install_cached_update", base::Json{{"rid", rid}, {"onEvent", "__CHANNEL__:4"}});
    }
    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (const auto& d : harness->desktop().deliveries()) {
            if (d.channel != 4) continue;
            auto message = base::parse_json(d.payload_json);
            if (message && message->contains("phase")) out.push_back((*message)["phase"].get<std::string>());
        }
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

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
    ASSERT_GE(phases.size(), 2u);
    EXPECT_EQ(phases[phases.size() - 2], "verifying");
    EXPECT_EQ(phases.back(), "installing");
    EXPECT_FALSE(fixture.harness->exit_code().has_value()) << "the restart is the page's choice, through the quit road";
}

TEST(InstallCachedUpdate, RefusalsChangeNothing) {
    UpdateFixture fixture;
    ASSERT_TRUE(fixture.server->ready());
    const auto rid = fixture.offer("new program", "something else");
    auto tampered = fixture.install("main", rid);
    EXPECT_EQ(tampered.value, "Signature verification failed");
    EXPECT_EQ(fixture.install("pet", rid).value, "Updater requires main window");
    EXPECT_EQ(fixture.install("main", rid + 100).value,
              "The resource id " + std::to_string(rid + 100) + " is invalid.");
    EXPECT_EQ(fixture.harness->invoke("main", "install_cached_update", base::Json{{"rid", rid}}).value,
              "invalid args `onEvent` for command `install_cached_update`: command install_cached_update missing required key onEvent");
    EXPECT_EQ(base::read_file(fixture.program).value_or(""), "old program");

    UpdateFixture keyless(false);
    const auto other = keyless.offer("p", "p");
    EXPECT_EQ(keyless.install("main", other).value, "Missing updater public key");
}

}  // namespace
