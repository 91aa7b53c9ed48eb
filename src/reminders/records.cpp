#include "reminders/records.hpp"

#include <algorithm>
#include <functional>
#include <span>

#include "base/json_positions.hpp"
#include "base/strict_json.hpp"
#include "shell/arguments.hpp"

namespace reminders {
namespace {

using base::Json;

// ---- Where a refusal happened ----------------------------------------------------------

// The readers refuse with a text; when the state file's text is read, the value
// that caused the first refusal is noted too, so the error can give its line and
// column. Only the file reader installs a note (for its own thread and its own
// call); every other reader leaves `active_fault` empty and notes nothing.
struct FaultNote {
    enum class At { value, end, key };
    const Json* node = nullptr;
    At at = At::value;
    std::string key;
};

thread_local FaultNote* active_fault = nullptr;

class FaultScope {
public:
    explicit FaultScope(FaultNote& note) { active_fault = &note; }
    ~FaultScope() { active_fault = nullptr; }
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;
};

// The innermost refusal is noted first; the readers around it keep that note.
void note_fault(const Json& node, FaultNote::At at = FaultNote::At::value, std::string key = {}) {
    if (active_fault == nullptr || active_fault->node != nullptr) return;
    active_fault->node = &node;
    active_fault->at = at;
    active_fault->key = std::move(key);
}

// ---- The record reader ---------------------------------------------------------------

// One member of a record: its key, whether it must be given, and how its value is
// stored. `nullable` members take null as "not given"; `required` ones must be present.
struct Field {
    const char* key;
    bool required;
    bool nullable;
    std::function<base::Status(const Json&)> read;
};

struct RecordShape {
    const char* name;  // "struct Reminder"
    // How many array elements must be present; the rest may be left off at the end.
    std::size_t array_minimum;
};

std::string key_list(std::span<const Field> fields) {
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) text += ", ";
        text += "`" + std::string(fields[i].key) + "`";
    }
    return text;
}

std::string expected_elements(const RecordShape& shape, std::size_t count) {
    return std::string(shape.name) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

// Reads a record from an object (members by key, any order) or from an array
// (values in member order). Fails at the first refusal. `skip` leaves out what a
// tagged record's tag took: the key "kind", or the first element.
base::Status read_record(const Json& value, const RecordShape& shape, std::span<const Field> fields,
                         bool skip_tag = false) {
    if (value.is_array()) {
        const std::size_t first = skip_tag ? 1 : 0;
        const std::size_t count = value.size() - std::min(value.size(), first);
        if (count < shape.array_minimum) {
            note_fault(value, FaultNote::At::end);
            return base::fail("invalid length " + std::to_string(count) + ", expected " +
                              expected_elements(shape, fields.size()));
        }
        if (count > fields.size()) {
            note_fault(value[first + fields.size()]);
            return base::fail("invalid length " + std::to_string(count) + ", expected fewer elements in array");
        }
        for (std::size_t i = 0; i < count; ++i) {
            const Json& element = value[first + i];
            if (fields[i].nullable && element.is_null()) continue;
            if (auto read = fields[i].read(element); !read) {
                note_fault(element);
                return read;
            }
        }
        return base::ok();
    }
    if (!value.is_object()) {
        note_fault(value);
        return base::fail(base::invalid_type(value, shape.name));
    }
    for (const auto& [key, member] : value.items()) {
        if (skip_tag && key == "kind") continue;
        const Field* field = nullptr;
        for (const auto& candidate : fields) {
            if (key == candidate.key) field = &candidate;
        }
        if (field == nullptr) {
            note_fault(value, FaultNote::At::key, key);
            if (fields.empty()) return base::fail("unknown field `" + key + "`, there are no fields");
            return base::fail("unknown field `" + key + "`, expected " +
                              (fields.size() == 1 ? key_list(fields) : "one of " + key_list(fields)));
        }
        if (field->nullable && member.is_null()) continue;
        if (auto read = field->read(member); !read) {
            note_fault(member);
            return read;
        }
    }
    for (const auto& field : fields) {
        if (field.required && !value.contains(field.key)) {
            note_fault(value, FaultNote::At::end);
            return base::fail("missing field `" + std::string(field.key) + "`");
        }
    }
    return base::ok();
}

template <class T, class Reader>
Field field(const char* key, T& target, Reader reader) {
    return Field{key, true, false, [&target, reader](const Json& value) -> base::Status {
                     auto read = reader(value);
                     if (!read) return base::fail(std::move(read.error()));
                     target = std::move(*read);
                     return base::ok();
                 }};
}

template <class T, class Reader>
Field optional_field(const char* key, std::optional<T>& target, Reader reader) {
    return Field{key, false, true, [&target, reader](const Json& value) -> base::Status {
                     auto read = reader(value);
                     if (!read) return base::fail(std::move(read.error()));
                     target = std::move(*read);
                     return base::ok();
                 }};
}

base::Result<std::string> text(const Json& value) { return shell::text_value(value); }
base::Result<std::uint64_t> u64(const Json& value) { return shell::u64_value(value); }
base::Result<std::uint32_t> u32(const Json& value) { return shell::u32_value(value); }
base::Result<std::int64_t> i64(const Json& value) { return shell::i64_value(value); }
base::Result<bool> boolean(const Json& value) { return shell::bool_value(value); }

template <class T>
auto list_of(base::Result<T> (*element)(const Json&)) {
    return [element](const Json& value) -> base::Result<std::vector<T>> {
        if (!value.is_array()) {
            note_fault(value);
            return base::fail(base::invalid_type(value, "a sequence"));
        }
        std::vector<T> items;
        items.reserve(value.size());
        for (const auto& item : value) {
            auto read = element(item);
            if (!read) {
                note_fault(item);
                return base::fail(std::move(read.error()));
            }
            items.push_back(std::move(*read));
        }
        return items;
    };
}

// A map's repeated key keeps its later entry, as the parsed value already has it.
template <class T>
auto map_of(base::Result<T> (*element)(const Json&)) {
    return [element](const Json& value) -> base::Result<std::map<std::string, T>> {
        if (!value.is_object()) {
            note_fault(value);
            return base::fail(base::invalid_type(value, "a map"));
        }
        std::map<std::string, T> items;
        for (const auto& [key, item] : value.items()) {
            auto read = element(item);
            if (!read) {
                note_fault(item);
                return base::fail(std::move(read.error()));
            }
            items.insert_or_assign(key, std::move(*read));
        }
        return items;
    };
}

base::Result<ReminderModificationActor> actor_from_json(const Json& value) {
    ReminderModificationActor actor;
    const Field fields[] = {field("kind", actor.kind, text), optional_field("actorRef", actor.actor_ref, text)};
    if (auto read = read_record(value, {"struct ReminderModificationActor", 2}, fields); !read) {
        return base::fail(read.error());
    }
    return actor;
}

base::Result<ReminderSource> source_from_json(const Json& value) {
    ReminderSource source;
    const Field fields[] = {field("kind", source.kind, text), optional_field("sourceRef", source.source_ref, text),
                            optional_field("originPetId", source.origin_pet_id, text)};
    if (auto read = read_record(value, {"struct ReminderSource", 3}, fields); !read) return base::fail(read.error());
    return source;
}

base::Result<ReminderRevision> revision_from_json(const Json& value) {
    ReminderRevision revision;
    const Field fields[] = {
        field("content", revision.content, text), field("triggerAt", revision.trigger_at, text),
        field("scheduleGeneration", revision.schedule_generation, u64),
        optional_field("acknowledgedScheduleGeneration", revision.acknowledged_schedule_generation, u64)};
    if (auto read = read_record(value, {"struct ReminderRevision", 4}, fields); !read) return base::fail(read.error());
    return revision;
}

base::Result<ReminderDeliveryMember> member_from_json(const Json& value) {
    ReminderDeliveryMember member;
    const Field fields[] = {field("reminderId", member.reminder_id, text),
                            field("scheduleGeneration", member.schedule_generation, u64)};
    if (auto read = read_record(value, {"struct ReminderDeliveryMember", 2}, fields); !read) {
        return base::fail(read.error());
    }
    return member;
}

base::Result<std::vector<ReminderDeliveryMember>> member_group_from_json(const Json& value) {
    return list_of(member_from_json)(value);
}

base::Result<ReminderDeliveryState> delivery_from_json(const Json& value) {
    ReminderDeliveryState delivery;
    Field queued = field("queued", delivery.queued, list_of(member_group_from_json));
    // May be left out (older files), but a null list is refused like any other.
    queued.required = false;
    const Field fields[] = {field("visible", delivery.visible, list_of(member_from_json)),
                            optional_field("autoDismissAtMs", delivery.auto_dismiss_at_ms, i64), std::move(queued)};
    if (auto read = read_record(value, {"struct ReminderDeliveryState", 1}, fields); !read) {
        return base::fail(read.error());
    }
    return delivery;
}

base::Result<TutorialHandoff> handoff_from_json(const Json& value) {
    TutorialHandoff handoff;
    const Field fields[] = {field("runId", handoff.run_id, text), field("opened", handoff.opened, boolean)};
    if (auto read = read_record(value, {"struct TutorialHandoff", 2}, fields); !read) return base::fail(read.error());
    return handoff;
}

base::Result<ReminderOperationOutcome> outcome_from_json(const Json& value) {
    if (!value.is_string()) return base::fail(base::invalid_type(value, "variant identifier"));
    const auto word = value.get<std::string>();
    if (word == "applied") return ReminderOperationOutcome::Applied;
    if (word == "stale_generation") return ReminderOperationOutcome::StaleGeneration;
    if (word == "deleted") return ReminderOperationOutcome::Deleted;
    return base::fail("unknown variant `" + word + "`, expected one of `applied`, `stale_generation`, `deleted`");
}

// The members every operation begins with.
template <class Operation>
void common_fields(std::vector<Field>& fields, Operation& operation) {
    fields.push_back(field("operationId", operation.operation_id, text));
    fields.push_back(field("reminderId", operation.reminder_id, text));
    fields.push_back(field("actor", operation.actor, actor_from_json));
}

base::Result<ReminderOperation> operation_record(std::string_view kind, const Json& rest) {
    constexpr bool kTagged = true;
    std::vector<Field> fields;
    if (kind == "create") {
        CreateReminderOperation operation;
        common_fields(fields, operation);
        fields.push_back(field("content", operation.content, text));
        fields.push_back(field("triggerAt", operation.trigger_at, text));
        fields.push_back(field("source", operation.source, source_from_json));
        fields.push_back(optional_field("acknowledgeOnCreate", operation.acknowledge_on_create, boolean));
        if (auto read = read_record(rest, {"struct CreateReminderOperation", 6}, fields, kTagged); !read) {
            return base::fail(read.error());
        }
        return ReminderOperation(std::move(operation));
    }
    if (kind == "edit") {
        EditReminderOperation operation;
        common_fields(fields, operation);
        fields.push_back(optional_field("content", operation.content, text));
        fields.push_back(optional_field("triggerAt", operation.trigger_at, text));
        if (auto read = read_record(rest, {"struct EditReminderOperation", 5}, fields, kTagged); !read) {
            return base::fail(read.error());
        }
        return ReminderOperation(std::move(operation));
    }
    if (kind == "acknowledge") {
        ScheduleReminderOperation operation;
        common_fields(fields, operation);
        fields.push_back(field("baseScheduleGeneration", operation.base_schedule_generation, u64));
        if (auto read = read_record(rest, {"struct ScheduleReminderOperation", 4}, fields, kTagged); !read) {
            return base::fail(read.error());
        }
        return ReminderOperation(std::move(operation));
    }
    if (kind == "snooze") {
        SnoozeReminderOperation operation;
        common_fields(fields, operation);
        fields.push_back(field("baseScheduleGeneration", operation.base_schedule_generation, u64));
        fields.push_back(field("triggerAt", operation.trigger_at, text));
        if (auto read = read_record(rest, {"struct SnoozeReminderOperation", 5}, fields, kTagged); !read) {
            return base::fail(read.error());
        }
        return ReminderOperation(std::move(operation));
    }
    DeleteReminderOperation operation;
    common_fields(fields, operation);
    if (auto read = read_record(rest, {"struct DeleteReminderOperation", 3}, fields, kTagged); !read) {
        return base::fail(read.error());
    }
    return ReminderOperation(std::move(operation));
}

base::Result<std::string> operation_tag(const Json& value) {
    if (!value.is_string()) return base::fail(base::invalid_type(value, "variant identifier"));
    auto word = value.get<std::string>();
    for (const char* known : {"create", "edit", "acknowledge", "snooze", "delete"}) {
        if (word == known) return word;
    }
    return base::fail("unknown variant `" + word +
                      "`, expected one of `create`, `edit`, `acknowledge`, `snooze`, `delete`");
}

Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }
Json optional_json(const std::optional<std::uint64_t>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

// ---- Operation accessors ------------------------------------------------------------

std::string_view operation_kind(const ReminderOperation& operation) {
    constexpr std::string_view kWords[] = {"create", "edit", "acknowledge", "snooze", "delete"};
    return kWords[operation.index()];
}

const std::string& operation_id_of(const ReminderOperation& operation) {
    return std::visit([](const auto& op) -> const std::string& { return op.operation_id; }, operation);
}

const std::string& reminder_id_of(const ReminderOperation& operation) {
    return std::visit([](const auto& op) -> const std::string& { return op.reminder_id; }, operation);
}

const ReminderModificationActor& actor_of(const ReminderOperation& operation) {
    return std::visit([](const auto& op) -> const ReminderModificationActor& { return op.actor; }, operation);
}

std::string_view conflict_outcome_word(ReminderConflictOutcome outcome) {
    return outcome == ReminderConflictOutcome::Recreated ? "recreated" : "deletion_won";
}

// ---- Readers ---------------------------------------------------------------------------

base::Result<Reminder> reminder_from_json(const Json& value) {
    Reminder reminder;
    const Field fields[] = {
        field("id", reminder.id, text),
        field("content", reminder.content, text),
        field("triggerAt", reminder.trigger_at, text),
        field("scheduleGeneration", reminder.schedule_generation, u64),
        optional_field("acknowledgedScheduleGeneration", reminder.acknowledged_schedule_generation, u64),
        field("source", reminder.source, source_from_json),
        field("createdAt", reminder.created_at, text),
        field("updatedAt", reminder.updated_at, text),
    };
    if (auto read = read_record(value, {"struct Reminder", 8}, fields); !read) return base::fail(read.error());
    return reminder;
}

base::Result<ReminderModificationRecord> modification_record_from_json(const Json& value) {
    ReminderModificationRecord record;
    const Field fields[] = {
        field("operationId", record.operation_id, text),
        field("reminderId", record.reminder_id, text),
        field("action", record.action, text),
        field("actor", record.actor, actor_from_json),
        optional_field("result", record.result, revision_from_json),
        field("createdAt", record.created_at, text),
    };
    if (auto read = read_record(value, {"struct ReminderModificationRecord", 6}, fields); !read) {
        return base::fail(read.error());
    }
    return record;
}

base::Result<ReminderOperation> operation_from_json(const Json& value) {
    if (value.is_object()) {
        auto tag = value.find("kind");
        if (tag == value.end()) {
            note_fault(value, FaultNote::At::end);
            return base::fail("missing field `kind`");
        }
        auto kind = operation_tag(*tag);
        if (!kind) {
            note_fault(*tag);
            return base::fail(kind.error());
        }
        return operation_record(*kind, value);
    }
    if (value.is_array()) {
        if (value.empty()) {
            note_fault(value, FaultNote::At::end);
            return base::fail("missing field `kind`");
        }
        auto kind = operation_tag(value[0]);
        if (!kind) {
            note_fault(value[0]);
            return base::fail(kind.error());
        }
        return operation_record(*kind, value);
    }
    note_fault(value);
    return base::fail(base::invalid_type(value, "internally tagged enum ReminderOperation"));
}

base::Result<std::vector<ReminderOperation>> operations_from_json(const Json& value) {
    return list_of(operation_from_json)(value);
}

base::Result<ReminderAccountState> account_state_from_json(const Json& value) {
    ReminderAccountState account;
    const Field fields[] = {
        field("reminders", account.reminders, map_of(reminder_from_json)),
        field("pendingOperations", account.pending_operations, list_of(operation_from_json)),
        field("modificationRecords", account.modification_records, list_of(modification_record_from_json)),
        field("delivery", account.delivery, delivery_from_json),
        optional_field("tutorialHandoff", account.tutorial_handoff, handoff_from_json),
    };
    if (auto read = read_record(value, {"struct ReminderAccountState", 4}, fields); !read) {
        return base::fail(read.error());
    }
    return account;
}

base::Result<ReminderStateFile> state_file_from_json(const Json& value) {
    ReminderStateFile file;
    const Field fields[] = {
        field("schemaVersion", file.schema_version, u32),
        field("accounts", file.accounts, map_of(account_state_from_json)),
    };
    if (auto read = read_record(value, {"struct ReminderStateFile", 2}, fields); !read) {
        return base::fail(read.error());
    }
    return file;
}

base::Result<ReminderOperationResult> operation_result_from_json(const Json& value) {
    ReminderOperationResult result;
    const Field fields[] = {
        field("operationId", result.operation_id, text),
        field("reminderId", result.reminder_id, text),
        field("outcome", result.outcome, outcome_from_json),
        field("replayed", result.replayed, boolean),
        optional_field("currentScheduleGeneration", result.current_schedule_generation, u64),
    };
    if (auto read = read_record(value, {"struct ReminderOperationResult", 5}, fields); !read) {
        return base::fail(read.error());
    }
    return result;
}

base::Result<ReminderSnapshotResponse> snapshot_from_json(const Json& value) {
    ReminderSnapshotResponse snapshot;
    const Field fields[] = {
        field("reminders", snapshot.reminders, list_of(reminder_from_json)),
        field("modificationRecords", snapshot.modification_records, list_of(modification_record_from_json)),
    };
    if (auto read = read_record(value, {"struct ReminderSnapshotResponse", 2}, fields); !read) {
        return base::fail(read.error());
    }
    return snapshot;
}

// ---- The state file's text ------------------------------------------------------------

namespace {

// Which repeated keys a map allows: the account ids, and the reminder ids inside
// an account. Every other object is a record, where a repeat is refused.
bool repeat_allowed(const base::JsonPath& path) {
    // path = [.., "key"]: the object holding the repeat is path without its last element.
    const auto depth = path.size();
    if (depth == 2 && path[0] == "accounts") return true;
    if (depth == 4 && path[0] == "accounts" && path[2] == "reminders") return true;
    return false;
}

// Where the first repeat of the last key of `path` stands in the text.
std::optional<std::size_t> repeated_key_offset(std::string_view text, const Json& root, const base::JsonPath& path) {
    if (path.empty()) return std::nullopt;
    const Json* object = &root;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        if (object->is_object()) {
            auto found = object->find(path[i]);
            if (found == object->end()) return std::nullopt;
            object = &*found;
        } else if (object->is_array()) {
            std::size_t index = 0;
            try {
                index = std::stoul(path[i]);
            } catch (const std::exception&) {
                return std::nullopt;
            }
            if (index >= object->size()) return std::nullopt;
            object = &(*object)[index];
        } else {
            return std::nullopt;
        }
    }
    return base::JsonTextPositions::index(text, root).key_of(*object, path.back(), 1);
}

}  // namespace

base::Result<ReminderStateFile> parse_state_file_text(std::string_view text) {
    // Syntax errors of the parser already name their line and column.
    if (base::skip_utf8_bom(text).size() != text.size()) {
        return base::fail("byte-order mark before the JSON value" + base::text_position_suffix(text, 0));
    }
    auto parsed = base::parse_strict_json(text);
    if (!parsed) return base::fail(parsed.error());
    const Json& root = parsed->value;
    for (const auto& path : parsed->repeated_keys) {
        // A file in the array form has no named maps: every repeat there is a record's.
        if (!root.is_object() || !repeat_allowed(path)) {
            const std::string key = path.empty() ? std::string() : path.back();
            std::string error = "duplicate field `" + key + "`";
            if (auto at = repeated_key_offset(text, root, path)) error += base::text_position_suffix(text, *at);
            return base::fail(std::move(error));
        }
    }
    FaultNote fault;
    auto file = [&] {
        FaultScope scope(fault);
        return state_file_from_json(root);
    }();
    if (file || fault.node == nullptr) return file;
    const auto positions = base::JsonTextPositions::index(text, root);
    std::optional<std::size_t> at;
    switch (fault.at) {
        case FaultNote::At::value: at = positions.start_of(*fault.node); break;
        case FaultNote::At::end: at = positions.end_of(*fault.node); break;
        case FaultNote::At::key: at = positions.key_of(*fault.node, fault.key); break;
    }
    if (!at) return file;
    return base::fail(file.error() + base::text_position_suffix(text, *at));
}

base::Result<std::string> state_file_text(const ReminderStateFile& file) {
    try {
        return to_json(file).dump(2);
    } catch (const std::exception& error) {
        return base::fail(error.what());
    }
}

// ---- Writers ---------------------------------------------------------------------------

Json to_json(const ReminderModificationActor& actor) {
    Json json = Json::object();
    json["kind"] = actor.kind;
    json["actorRef"] = optional_json(actor.actor_ref);
    return json;
}

Json to_json(const ReminderSource& source) {
    Json json = Json::object();
    json["kind"] = source.kind;
    json["sourceRef"] = optional_json(source.source_ref);
    json["originPetId"] = optional_json(source.origin_pet_id);
    return json;
}

Json to_json(const ReminderRevision& revision) {
    Json json = Json::object();
    json["content"] = revision.content;
    json["triggerAt"] = revision.trigger_at;
    json["scheduleGeneration"] = revision.schedule_generation;
    json["acknowledgedScheduleGeneration"] = optional_json(revision.acknowledged_schedule_generation);
    return json;
}

Json to_json(const ReminderModificationRecord& record) {
    Json json = Json::object();
    json["operationId"] = record.operation_id;
    json["reminderId"] = record.reminder_id;
    json["action"] = record.action;
    json["actor"] = to_json(record.actor);
    json["result"] = record.result ? to_json(*record.result) : Json(nullptr);
    json["createdAt"] = record.created_at;
    return json;
}

Json to_json(const Reminder& reminder) {
    Json json = Json::object();
    json["id"] = reminder.id;
    json["content"] = reminder.content;
    json["triggerAt"] = reminder.trigger_at;
    json["scheduleGeneration"] = reminder.schedule_generation;
    json["acknowledgedScheduleGeneration"] = optional_json(reminder.acknowledged_schedule_generation);
    json["source"] = to_json(reminder.source);
    json["createdAt"] = reminder.created_at;
    json["updatedAt"] = reminder.updated_at;
    return json;
}

Json to_json(const ReminderOperation& operation) {
    Json json = Json::object();
    json["kind"] = std::string(operation_kind(operation));
    json["operationId"] = operation_id_of(operation);
    json["reminderId"] = reminder_id_of(operation);
    json["actor"] = to_json(actor_of(operation));
    std::visit(
        [&json](const auto& op) {
            using Op = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<Op, CreateReminderOperation>) {
                json["content"] = op.content;
                json["triggerAt"] = op.trigger_at;
                json["source"] = to_json(op.source);
                // Left out when not given, so a written operation reads back equal.
                if (op.acknowledge_on_create) json["acknowledgeOnCreate"] = *op.acknowledge_on_create;
            } else if constexpr (std::is_same_v<Op, EditReminderOperation>) {
                if (op.content) json["content"] = *op.content;
                if (op.trigger_at) json["triggerAt"] = *op.trigger_at;
            } else if constexpr (std::is_same_v<Op, ScheduleReminderOperation>) {
                json["baseScheduleGeneration"] = op.base_schedule_generation;
            } else if constexpr (std::is_same_v<Op, SnoozeReminderOperation>) {
                json["baseScheduleGeneration"] = op.base_schedule_generation;
                json["triggerAt"] = op.trigger_at;
            }
        },
        operation);
    return json;
}

Json to_json(const ReminderDeliveryMember& member) {
    Json json = Json::object();
    json["reminderId"] = member.reminder_id;
    json["scheduleGeneration"] = member.schedule_generation;
    return json;
}

Json to_json(const ReminderDeliveryState& delivery) {
    Json json = Json::object();
    Json visible = Json::array();
    for (const auto& member : delivery.visible) visible.push_back(to_json(member));
    json["visible"] = std::move(visible);
    json["autoDismissAtMs"] = delivery.auto_dismiss_at_ms ? Json(*delivery.auto_dismiss_at_ms) : Json(nullptr);
    return json;
}

Json to_json(const TutorialHandoff& handoff) {
    Json json = Json::object();
    json["runId"] = handoff.run_id;
    json["opened"] = handoff.opened;
    return json;
}

Json to_json(const ReminderAccountState& account) {
    Json json = Json::object();
    Json reminders = Json::object();
    for (const auto& [id, reminder] : account.reminders) reminders[id] = to_json(reminder);
    json["reminders"] = std::move(reminders);
    Json pending = Json::array();
    for (const auto& operation : account.pending_operations) pending.push_back(to_json(operation));
    json["pendingOperations"] = std::move(pending);
    Json records = Json::array();
    for (const auto& record : account.modification_records) records.push_back(to_json(record));
    json["modificationRecords"] = std::move(records);
    json["delivery"] = to_json(account.delivery);
    json["tutorialHandoff"] = account.tutorial_handoff ? to_json(*account.tutorial_handoff) : Json(nullptr);
    return json;
}

Json to_json(const ReminderStateFile& file) {
    Json json = Json::object();
    json["schemaVersion"] = file.schema_version;
    Json accounts = Json::object();
    for (const auto& [id, account] : file.accounts) accounts[id] = to_json(account);
    json["accounts"] = std::move(accounts);
    return json;
}

// ---- Queries ------------------------------------------------------------------------------

const ReminderOperation* find_pending_operation(const std::vector<ReminderOperation>& pending,
                                                const ReminderOperation& operation) {
    const auto& id = operation_id_of(operation);
    for (const auto& candidate : pending) {
        if (operation_id_of(candidate) == id) return &candidate;
    }
    return nullptr;
}

std::optional<Reminder> resolve_delivery_member(const std::map<std::string, Reminder>& reminders,
                                                const ReminderDeliveryMember& member) {
    auto found = reminders.find(member.reminder_id);
    if (found == reminders.end() || found->second.schedule_generation != member.schedule_generation) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace reminders
