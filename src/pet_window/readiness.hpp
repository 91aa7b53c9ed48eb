#pragma once
// What the pet page has drawn: its input readiness and its renderer's reports for
// a pet, an asset state and an attempt, checked against the active pet and
// cleared when the page loads again.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/json.hpp"
#include "base/result.hpp"
#include "pet_window/shared_state.hpp"

namespace shell {
class App;
}

namespace pet_window {

inline constexpr const char* kEmptyRendererPetId = "pet renderer petId cannot be empty";
inline constexpr const char* kBadAssetStateId = "pet renderer assetStateId must be an 8-character lowercase hex token";

// The trimmed pet id and the asset state id, or the text of the rule they break.
base::Result<std::pair<std::string, std::string>> validate_pet_renderer_identity(const std::string& pet_id,
                                                                                  const std::string& asset_state_id);

enum class PetRendererReportStage { Target, Decoded, Presented };
enum class PetRendererReadyOutcome { Applied, ActivePetMismatch, StaleGeneration, ConflictingIdentity, MissingTarget, TargetMismatch };
const char* renderer_outcome_name(PetRendererReadyOutcome outcome);

// The transition of one report; the caller holds the renderer readiness lock.
PetRendererReadyOutcome apply_renderer_report(PetRendererReadiness& readiness, const std::string& active_pet_id,
                                              const PetRendererReport& report, PetRendererReportStage stage,
                                              bool preserve_presented_frame);

// Reads "target", "decoded" or "presented".
base::Result<PetRendererReportStage> read_renderer_stage(const base::Json& value);

// The commands of the pet page (the "pet" window only).
base::Result<base::Json> set_pet_input_ready(const shell::App& app, const std::string& caller, bool ready);
base::Result<base::Json> set_pet_renderer_ready(const shell::App& app, const std::string& caller,
                                                const std::string& pet_id, const std::string& asset_state_id,
                                                std::uint64_t generation, bool ready,
                                                std::optional<PetRendererReportStage> stage,
                                                std::optional<bool> preserve_presented_frame);

// The pet page started to load (or reload): every report goes, a timed-away
// skill lets go of the window and the window is click-through until the page
// reports again. Never fails; each failing step is logged.
void on_pet_page_load(const shell::App& app);

}  // namespace pet_window
