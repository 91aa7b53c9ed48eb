/*
 * Runs the whole program in a headless harness whose home is a temporary folder and whose media
 * downloads come from a local server. The constructor fills the download limits and, unless asked
 * otherwise, a keying step that copies its input, through a hook that runs on the app the harness
 * builds. A test then scripts the server with `serve`, builds a request with `args`, sends it with
 * one of the call helpers, and checks the reply, the files under `images` and `videos`, and the
 * events the main window got. `serve` has to come before the request it answers.
 */
#pragma once
// The whole program in the headless driver with the media cache pointed at a
// local HTTPS server, and a stand-in for the keying step.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/files.hpp"
#include "core/app_state.hpp"
#include "driver/harness.hpp"
#include "media/cache_state.hpp"
#include "media/keying.hpp"
#include "support/https_server.hpp"
#include "support/temp_home.hpp"

namespace media_testing {

namespace fs = std::filesystem;
using base::Json;

// How long one download may take: room for a server that holds its answer a second, and
// for TLS handshakes slowed by a sanitizer on a busy machine (the thread sanitizer took
// over 3 s for some); a stalled server (kStalledSeconds) holds its answer longer.
inline constexpr std::chrono::milliseconds kDownloadLimit{8000};
// With 8000 ms allowed and 12 s held back, the client gives up about 4 s before the answer would
// come. Raising kDownloadLimit past this value would let the stalled case succeed.
inline constexpr int kStalledSeconds = 12;

// The length 12 (four bytes plus "ftypisom") is needed because the literal starts with NUL bytes,
// where a plain C string would end. The literal is split after \x18 because the `f` that follows
// is a hex digit and would be read into the escape.
inline const std::string kClip = std::string("\0\0\0\x18" "ftypisom", 12) + "green-screen clip";

// Stands in for ffmpeg: "keys" by copying, or fails as a run of ffmpeg would.
struct FakeKeying {
    // Atomic, as the test sets it from its own thread while the keying step may run on another.
    std::atomic<bool> fail{false};
    std::atomic<int> runs{0};
};

struct Cache {
    Json call_ok(const std::string& command, Json arguments) {
        auto reply = harness->invoke("main", command, std::move(arguments));
        EXPECT_TRUE(reply.ok) << command << ": " << reply.value.dump();
        return reply.value;
    }
    Json call_error(const std::string& command, Json arguments) {
        auto reply = harness->invoke("main", command, std::move(arguments));
        EXPECT_FALSE(reply.ok) << command;
        return reply.value;
    }

    // `real_keying`: the program's own keying step (ffmpeg) instead of the stand-in.
    explicit Cache(bool real_keying = false) : server(home.root()) {
        // `serve` writes into this folder, and an output stream does not create missing
        // directories.
        fs::create_directories(home.root() / "www");
        keying = std::make_shared<FakeKeying>();
        driver::HarnessOptions options;
        // The hook captures `this` and reads `server` and `keying`, so both are set up before the
        // harness exists, and a Cache has to stay at its address.
        options.on_app_built = [this, real_keying](const shell::App& app) {
            auto state = std::make_shared<media::MediaCacheState>();
            {
                // The surrounding braces release the lock before the state is handed to the app.
                // The image cap is tiny so that a 65-byte body already goes over it.
                auto limits = state->limits.lock();
                (*limits)->extra_ca_file = server.ca_file();
                (*limits)->total_timeout = kDownloadLimit;
                (*limits)->max_image_bytes = 64;
                (*limits)->max_video_bytes = 1 << 20;
            }
            app.manage(state);
            if (real_keying) return;
            // The keying lambda holds its own reference, so the counters outlive whichever of the
            // fixture and the service goes first.
            auto fake = keying;
            app.manage(std::make_shared<media::KeyingService>(media::KeyingService{
                [fake](const fs::path& source, const fs::path& output) -> std::expected<void, media::KeyingFailure> {
                    // Counted before the failure check, so a failed run counts too.
                    ++fake->runs;
                    if (fake->fail) {
                        return std::unexpected(media::KeyingFailure{"ffmpeg exit code 1: broken clip",
                                                                    Json{{"exit_reason", "non_zero_exit"}}});
                    }
                    auto bytes = base::read_file(source);
                    // The prefix lets a test tell a keyed file from the raw download.
                    std::ofstream(output, std::ios::binary) << "KEYED:" << *bytes;
                    return {};
                }}));
        };
        harness = std::make_unique<driver::Harness>(options);
        harness->start();
    }

    // Each call overwrites the same body file and replaces the server's script. The temporary
    // stream is closed at the end of its statement, so the bytes are on disk before the script
    // names the file.
    void serve(const std::string& body, Json responses = Json::array()) {
        std::ofstream(home.root() / "www" / "body", std::ios::binary) << body;
        server.set_script(Json{{"body_file", (home.root() / "www" / "body").string()}, {"responses", responses}});
    }

    // Leaves out `accountUid`, which means no account; tests that need one add the key themselves.
    Json args(const std::string& kind, const std::string& slot, std::int64_t version,
              const std::string& extension = "png") const {
        return Json{{"petId", "cat-1"}, {"url", server.url("/asset")}, {"kind", kind}, {"operationId", "op-1"},
                    {"slot", slot}, {"extension", extension}, {"version", version}};
    }
    driver::InvokeReply call(Json arguments) {
        return harness->invoke("main", "cache_remote_pet_asset", std::move(arguments));
    }
    Json failure(Json arguments) {
        auto reply = call(std::move(arguments));
        EXPECT_FALSE(reply.ok);
        return reply.value;
    }

    // Replaces the account held in memory and writes no file, so a user_pets file found later came
    // from the program. The active pet stays unset even with a ready pet.
    void sign_in(const std::string& uid, bool with_pet) {
        auto state = harness->app()->try_state<core::AppState>();
        pets::UserPetCache cache;
        if (with_pet) {
            cache.user_pets.emplace_back();
            cache.user_pets.back().server_id = "cat-1";
            cache.user_pets.back().generation_status = "ready";
        }
        **state->account_pet_cache.lock() = core::AccountPetCache{uid, cache};
    }

    // Cache events the main page received, as "<event> <payload>" after `from`.
    std::vector<Json> events(std::size_t from = 0) {
        std::vector<Json> seen;
        for (const auto& d : harness->desktop().deliveries()) {
            // `rfind(prefix, 0) == 0` holds just when the name starts with the prefix.
            if (d.window != "main" || (d.event.rfind("pet-assets://", 0) != 0 && d.event != "settings://changed")) {
                continue;
            }
            seen.push_back(Json{{"event", d.event}, {"payload", Json::parse(d.payload_json)}});
        }
        // `from` counts kept events, not raw deliveries, and is clamped, so a start past the end
        // gives an empty list.
        return std::vector<Json>(seen.begin() + static_cast<std::ptrdiff_t>(std::min(from, seen.size())), seen.end());
    }
    std::vector<std::string> event_names(std::size_t from = 0) {
        std::vector<std::string> names;
        for (const auto& e : events(from)) {
            const auto& p = e["payload"];
            std::string name = e["event"].get<std::string>();
            if (p.contains("phase")) name += " " + p["phase"].get<std::string>();
            if (p.contains("status") && p.contains("stage")) {
                name += " " + p["stage"].get<std::string>() + "/" + p["status"].get<std::string>();
            }
            names.push_back(name);
        }
        return names;
    }

    fs::path images() const { return home.data_dir() / "pets" / "cat-1" / "generated-images"; }
    fs::path videos() const { return home.data_dir() / "pets" / "cat-1" / "keyed-videos"; }
    std::string read(const fs::path& path) const { return base::read_file(path).value_or("<none>"); }

    // Order matters: the server is built from the home's root, and destruction runs backwards, so
    // the harness goes down before the server and the folder it uses.
    testing_support::TempHome home;
    testing_support::HttpsServer server;
    std::shared_ptr<FakeKeying> keying;
    std::unique_ptr<driver::Harness> harness;
};

}  // namespace media_testing
