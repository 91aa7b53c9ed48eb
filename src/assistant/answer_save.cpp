/*
 * Saves a long text to disk in pieces through a StagedDownload. Begin opens the staged file and
 * registers it under the calling window, and the number it returns is what the other three
 * commands use to find it again. Each of those takes the save's lock before touching `staged`. An
 * ended save has its `staged` emptied and its resource closed under that lock, whether by commit,
 * abandon or a failed append.
 */
#include "assistant/answer_save.hpp"

#include <memory>
#include <mutex>
#include <optional>

#include "assistant/download.hpp"
#include "assistant/staged_download.hpp"
#include "shell/app.hpp"

namespace assistant {

namespace {

// One open save. The page awaits each piece before the next, but nothing stops a page
// from sending two at once: the lock keeps their bytes from mixing.
struct AnswerSave {
    std::mutex lock;
    std::optional<StagedDownload> staged;
};

std::shared_ptr<AnswerSave> open_save(const shell::App& app, const std::string& caller, std::uint32_t save) {
    return app.resource<AnswerSave>(caller, save);
}

std::string unknown_save(std::uint32_t save) { return "No answer is being saved as " + std::to_string(save); }

}  // namespace

base::Result<base::Json> begin_assistant_answer_save(const shell::App& app, const std::string& caller,
                                                     const std::string& name) {
    auto location = choose_download_location(app, caller, name);
    if (!location) return base::fail(std::move(location.error()));
    // The Result carries failure and the optional inside it carries a cancelled dialog, so the two
    // are tested apart.
    if (!*location) return base::Json(nullptr);
    auto staged = StagedDownload::open(**location);
    if (!staged) return base::fail("Failed to write file: " + staged.error());
    auto save = std::make_shared<AnswerSave>();
    save->staged.emplace(std::move(*staged));
    return base::Json(app.add_resource(caller, std::move(save)));
}

base::Status append_assistant_answer_save(const shell::App& app, const std::string& caller, std::uint32_t save,
                                          const std::string& text) {
    auto open = open_save(app, caller, save);
    if (!open) return base::fail(unknown_save(save));
    // Declared after `open`, so it unlocks before the shared pointer lets go, and the mutex
    // outlives close_resource below.
    std::lock_guard guard(open->lock);
    // A call can fetch the save, then wait here while another call ends it; the empty optional is
    // how it finds out.
    if (!open->staged) return base::fail(unknown_save(save));
    if (auto written = open->staged->append(text); !written) {
        // A lost piece would leave a gap in the text, so one failed write ends the whole save.
        open->staged.reset();
        app.close_resource(caller, save);
        return base::fail("Failed to write file: " + written.error());
    }
    return base::ok();
}

base::Result<base::Json> commit_assistant_answer_save(const shell::App& app, const std::string& caller,
                                                      std::uint32_t save) {
    auto open = open_save(app, caller, save);
    if (!open) return base::fail(unknown_save(save));
    std::lock_guard guard(open->lock);
    if (!open->staged) return base::fail(unknown_save(save));
    // Copied first, because the reset below destroys the object that knows the target.
    const std::string path = open->staged->target().string();
    auto committed = open->staged->commit();
    open->staged.reset();
    app.close_resource(caller, save);
    if (!committed) return base::fail("Failed to write file: " + committed.error());
    return base::Json(path);
}

base::Status abandon_assistant_answer_save(const shell::App& app, const std::string& caller, std::uint32_t save) {
    auto open = open_save(app, caller, save);
    // An unknown number counts as success, so giving up a save twice, or after its commit, is no
    // error.
    if (!open) return base::ok();
    std::lock_guard guard(open->lock);
    open->staged.reset();
    app.close_resource(caller, save);
    return base::ok();
}

}  // namespace assistant
