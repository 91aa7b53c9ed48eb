#pragma once
// The reminder records: what reminders-state.json holds, the operations pages
// send, the service answers the main page hands back, and the records the
// commands answer with. Every record reads strictly from a parsed JSON value
// (an object by key or an array in member order) and writes its members in a
// fixed order; the state file and the replies share these writers.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/json_text.hpp"
#include "base/result.hpp"

namespace reminders {

struct ReminderModificationActor {
    std::string kind;
    std::optional<std::string> actor_ref;
    bool operator==(const ReminderModificationActor&) const = default;
};

struct ReminderSource {
    std::string kind;
    std::optional<std::string> source_ref;
    std::optional<std::string> origin_pet_id;
    bool operator==(const ReminderSource&) const = default;
};

struct ReminderRevision {
    std::string content;
    std::string trigger_at;
    std::uint64_t schedule_generation = 0;
    std::optional<std::uint64_t> acknowledged_schedule_generation;
    bool operator==(const ReminderRevision&) const = default;
};

struct ReminderModificationRecord {
    std::string operation_id;
    std::string reminder_id;
    std::string action;
    ReminderModificationActor actor;
    std::optional<ReminderRevision> result;
    std::string created_at;
    bool operator==(const ReminderModificationRecord&) const = default;
};

struct Reminder {
    std::string id;
    std::string content;
    std::string trigger_at;
    std::uint64_t schedule_generation = 0;
    std::optional<std::uint64_t> acknowledged_schedule_generation;
    ReminderSource source;
    std::string created_at;
    std::string updated_at;
    bool operator==(const Reminder&) const = default;

    // Acknowledged exactly at its current schedule; any other value leaves it open.
    bool acknowledged() const { return acknowledged_schedule_generation == schedule_generation; }
};

struct CreateReminderOperation {
    std::string operation_id;
    std::string reminder_id;
    ReminderModificationActor actor;
    std::string content;
    std::string trigger_at;
    ReminderSource source;
    std::optional<bool> acknowledge_on_create;
    bool operator==(const CreateReminderOperation&) const = default;
};

struct EditReminderOperation {
    std::string operation_id;
    std::string reminder_id;
    ReminderModificationActor actor;
    std::optional<std::string> content;
    std::optional<std::string> trigger_at;
    bool operator==(const EditReminderOperation&) const = default;
};

// The "acknowledge" operation.
struct ScheduleReminderOperation {
    std::string operation_id;
    std::string reminder_id;
    ReminderModificationActor actor;
    std::uint64_t base_schedule_generation = 0;
    bool operator==(const ScheduleReminderOperation&) const = default;
};

struct SnoozeReminderOperation {
    std::string operation_id;
    std::string reminder_id;
    ReminderModificationActor actor;
    std::uint64_t base_schedule_generation = 0;
    std::string trigger_at;
    bool operator==(const SnoozeReminderOperation&) const = default;
};

struct DeleteReminderOperation {
    std::string operation_id;
    std::string reminder_id;
    ReminderModificationActor actor;
    bool operator==(const DeleteReminderOperation&) const = default;
};

// Tagged by "kind"; the alternatives stand in the order of the tag words.
using ReminderOperation = std::variant<CreateReminderOperation, EditReminderOperation, ScheduleReminderOperation,
                                       SnoozeReminderOperation, DeleteReminderOperation>;

// "create", "edit", "acknowledge", "snooze" or "delete".
std::string_view operation_kind(const ReminderOperation& operation);
const std::string& operation_id_of(const ReminderOperation& operation);
const std::string& reminder_id_of(const ReminderOperation& operation);
const ReminderModificationActor& actor_of(const ReminderOperation& operation);

struct ReminderDeliveryMember {
    std::string reminder_id;
    std::uint64_t schedule_generation = 0;
    bool operator==(const ReminderDeliveryMember&) const = default;
};

struct ReminderDeliveryState {
    std::vector<ReminderDeliveryMember> visible;
    std::optional<std::int64_t> auto_dismiss_at_ms;
    // Accepted from older files, emptied at load and never written.
    std::vector<std::vector<ReminderDeliveryMember>> queued;
    bool operator==(const ReminderDeliveryState&) const = default;
};

struct TutorialHandoff {
    std::string run_id;
    bool opened = false;
    bool operator==(const TutorialHandoff&) const = default;
};

struct ReminderAccountState {
    std::map<std::string, Reminder> reminders;
    std::vector<ReminderOperation> pending_operations;
    std::vector<ReminderModificationRecord> modification_records;
    ReminderDeliveryState delivery;
    std::optional<TutorialHandoff> tutorial_handoff;
    bool operator==(const ReminderAccountState&) const = default;
};

inline constexpr std::uint32_t kReminderSchemaVersion = 2;

struct ReminderStateFile {
    std::uint32_t schema_version = kReminderSchemaVersion;
    std::map<std::string, ReminderAccountState> accounts;
    bool operator==(const ReminderStateFile&) const = default;
};

enum class ReminderOperationOutcome { Applied, StaleGeneration, Deleted };

struct ReminderOperationResult {
    std::string operation_id;
    std::string reminder_id;
    ReminderOperationOutcome outcome = ReminderOperationOutcome::Applied;
    bool replayed = false;
    std::optional<std::uint64_t> current_schedule_generation;
};

struct ReminderSnapshotResponse {
    std::vector<Reminder> reminders;
    std::vector<ReminderModificationRecord> modification_records;
};

enum class ReminderConflictOutcome { Recreated, DeletionWon };
std::string_view conflict_outcome_word(ReminderConflictOutcome outcome);

// ---- Readers of parsed JSON values ------------------------------------------------
// The errors are the reader's descriptions: "missing field `x`", "unknown field `x`,
// expected one of ...", "invalid length 1, expected struct X with 2 elements",
// "invalid type: ..., expected ...". Texts are taken as they are; the field checks
// belong to validate_reminder_operation.

base::Result<ReminderStateFile> state_file_from_json(const base::Json& value);
base::Result<ReminderOperation> operation_from_json(const base::Json& value);
base::Result<ReminderOperationResult> operation_result_from_json(const base::Json& value);
base::Result<ReminderSnapshotResponse> snapshot_from_json(const base::Json& value);
// A JSON array of operations; the first element that fails refuses the whole list.
base::Result<std::vector<ReminderOperation>> operations_from_json(const base::Json& value);

// ---- Writers ------------------------------------------------------------------------

base::Json to_json(const ReminderModificationActor& actor);
base::Json to_json(const ReminderSource& source);
base::Json to_json(const ReminderRevision& revision);
base::Json to_json(const ReminderModificationRecord& record);
base::Json to_json(const Reminder& reminder);
base::Json to_json(const ReminderOperation& operation);
base::Json to_json(const ReminderDeliveryMember& member);
base::Json to_json(const ReminderDeliveryState& delivery);
base::Json to_json(const TutorialHandoff& handoff);
base::Json to_json(const ReminderAccountState& account);
base::Json to_json(const ReminderStateFile& file);

// The state file's text: two-space indentation, ": " after keys, no newline after
// the closing brace. Fails only for text that is not valid UTF-8.
base::Result<std::string> state_file_text(const ReminderStateFile& file);

// The answers of the commands, compact, written straight from the records: the
// account's state, and a sync's {"account", "conflictOutcome"}. Text that is not
// valid UTF-8 fails as any answer that cannot be written does ("JSON error: ...").
base::Result<base::JsonText> account_state_text(const ReminderAccountState& account);
base::Result<base::JsonText> sync_result_text(const ReminderAccountState& account,
                                              std::optional<ReminderConflictOutcome> outcome);

// Reads the state file's text: exactly one value with white space around it, no
// byte-order mark, no key given twice inside a record (a repeated account or
// reminder id keeps its later entry).
base::Result<ReminderStateFile> parse_state_file_text(std::string_view text);

// ---- Small queries -----------------------------------------------------------------

// The first pending operation with the same operationId.
const ReminderOperation* find_pending_operation(const std::vector<ReminderOperation>& pending,
                                                const ReminderOperation& operation);
// A copy of the member's reminder when it still stands at the member's schedule.
std::optional<Reminder> resolve_delivery_member(const std::map<std::string, Reminder>& reminders,
                                                const ReminderDeliveryMember& member);

}  // namespace reminders
