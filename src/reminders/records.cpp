/*
 * Describes each reminder record to the codec as a field table, and reads and writes reminder JSON
 * through those tables. Simple records are built first and nested into larger ones, up to the
 * account and the whole state file. An operation is a variant, so its "kind" word is read first
 * and selects the table for the rest. State file text passes a byte-order mark check, the strict
 * parse, the repeated key check and then the record reader, whose failures get a text position.
 * Writers share the same tables, and two atomic sizes carry over between calls as reservation
 * hints.
 */
#include "reminders/records.hpp"

#include <atomic>
#include <type_traits>

#include "base/json_positions.hpp"
#include "base/record_codec.hpp"
#include "base/strict_json.hpp"

namespace reminders {
namespace {

using base::Json;
namespace codec = base::codec;
using codec::FaultNote;
using codec::field;
using codec::note_fault;
using codec::or_null;
using codec::Record;
using codec::required;
using codec::text;
using codec::u64;

// Keys are read in the order the text gives them and an unknown one is refused;
// the array form must hold at least `array_minimum` values.
codec::RecordRules rules(std::string_view name, std::size_t array_minimum, std::string_view tag_key = {}) {
    // The minimum is given apart from the field list and has to be kept in step with it.
    // ReminderAccountState, for instance, lists five fields and asks for four, leaving the last
    // one, tutorialHandoff, outside the minimum.
    codec::RecordRules out;
    out.name = name;
    out.refuse_unknown_keys = true;
    out.array_minimum = array_minimum;
    out.too_long = codec::RecordRules::TooLong::fewer;
    out.tag_key = tag_key;
    return out;
}

// Like the tables below, this one is a function-local static: built on the first call, under the
// language's guard against two threads building it at once, and kept until the program ends. A
// table that nests another calls its function while being built, so the inner one is ready first
// whatever the order of first use. The order of the fields is part of the format, since the array
// form is read by position.
const Record<ReminderModificationActor>& actor_record() {
    using R = ReminderModificationActor;
    static const Record<R> record(
        rules("struct ReminderModificationActor", 2),
        {required("kind", &R::kind, text()), field("actorRef", &R::actor_ref, or_null(text()))});
    return record;
}

const Record<ReminderSource>& source_record() {
    using R = ReminderSource;
    static const Record<R> record(
        rules("struct ReminderSource", 3),
        {required("kind", &R::kind, text()), field("sourceRef", &R::source_ref, or_null(text())),
         field("originPetId", &R::origin_pet_id, or_null(text()))});
    return record;
}

// A reminder's text and schedule without its id or source; modificationRecords carry it as the
// result of a change.
const Record<ReminderRevision>& revision_record() {
    using R = ReminderRevision;
    static const Record<R> record(
        rules("struct ReminderRevision", 4),
        {required("content", &R::content, text()), required("triggerAt", &R::trigger_at, text()),
         required("scheduleGeneration", &R::schedule_generation, u64()),
         field("acknowledgedScheduleGeneration", &R::acknowledged_schedule_generation, or_null(u64()))});
    return record;
}

// Names a reminder at one particular schedule, not the reminder as such: resolve_delivery_member
// finds nothing once the generation has moved on.
const Record<ReminderDeliveryMember>& member_record() {
    using R = ReminderDeliveryMember;
    static const Record<R> record(rules("struct ReminderDeliveryMember", 2),
                                  {required("reminderId", &R::reminder_id, text()),
                                   required("scheduleGeneration", &R::schedule_generation, u64())});
    return record;
}

// The queued groups may be left out (older files) and are never written, but a
// null list is refused like any other.
const Record<ReminderDeliveryState>& delivery_record() {
    using R = ReminderDeliveryState;
    static const Record<R> record(rules("struct ReminderDeliveryState", 1),
                                  {required("visible", &R::visible, codec::list(member_record().kind())),
                                   field("autoDismissAtMs", &R::auto_dismiss_at_ms, or_null(codec::i64())),
                                   field("queued", &R::queued, codec::list(codec::list(member_record().kind())),
                                         codec::Need::optional, codec::Emit::never)});
    return record;
}

const Record<TutorialHandoff>& handoff_record() {
    using R = TutorialHandoff;
    static const Record<R> record(
        rules("struct TutorialHandoff", 2),
        {required("runId", &R::run_id, text()), required("opened", &R::opened, codec::boolean())});
    return record;
}

// The two generations are read independently and not compared here. Reminder::acknowledged()
// compares them later: 3 and 3 is acknowledged, while 4 with an acknowledged 3, or with none, is
// open.
const Record<Reminder>& reminder_record() {
    using R = Reminder;
    static const Record<R> record(
        rules("struct Reminder", 8),
        {required("id", &R::id, text()), required("content", &R::content, text()),
         required("triggerAt", &R::trigger_at, text()), required("scheduleGeneration", &R::schedule_generation, u64()),
         field("acknowledgedScheduleGeneration", &R::acknowledged_schedule_generation, or_null(u64())),
         required("source", &R::source, source_record().kind()), required("createdAt", &R::created_at, text()),
         required("updatedAt", &R::updated_at, text())});
    return record;
}

// The action is read as plain text, so a word outside the operation kinds is not refused by this
// table, unlike the "kind" of an operation.
const Record<ReminderModificationRecord>& modification_record() {
    using R = ReminderModificationRecord;
    static const Record<R> record(
        rules("struct ReminderModificationRecord", 6),
        {required("operationId", &R::operation_id, text()), required("reminderId", &R::reminder_id, text()),
         required("action", &R::action, text()), required("actor", &R::actor, actor_record().kind()),
         field("result", &R::result, or_null(revision_record().kind())),
         required("createdAt", &R::created_at, text())});
    return record;
}

// ---- Operations: records tagged by "kind" ----------------------------------------------

// The members every operation begins with, then its own; written after the tag.
template <class Operation>
std::vector<codec::Field<Operation>> operation_fields(std::vector<codec::Field<Operation>> own) {
    // These three come before the operation's own fields, so in the array form the values after
    // the tag are operationId, reminderId, actor and then the rest. The array minimums of the
    // operation tables count these three as well.
    std::vector<codec::Field<Operation>> fields = {
        required("operationId", &Operation::operation_id, text()),
        required("reminderId", &Operation::reminder_id, text()),
        required("actor", &Operation::actor, actor_record().kind()),
    };
    // The loop variable hides codec::field inside the loop; the helper cannot be called by its
    // short name there.
    for (auto& field : own) fields.push_back(std::move(field));
    return fields;
}

// Optional members of an operation are left out when not given, so a written
// operation reads back equal.
template <class R, class T>
codec::Field<R> omittable(std::string_view key, std::optional<T> R::*member, codec::Kind<T> kind) {
    // A null is accepted on reading and means the same as a missing key, but it is not written
    // back: an edit sent with a null content is stored without that key.
    return field(key, member, or_null(std::move(kind)), codec::Need::optional, codec::Emit::when_set);
}

// The minimum of 6 is the three shared fields plus content, triggerAt and source.
// acknowledgeOnCreate stands last so that an array may end before it.
const Record<CreateReminderOperation>& create_record() {
    using R = CreateReminderOperation;
    static const Record<R> record(
        rules("struct CreateReminderOperation", 6, "kind"),
        operation_fields<R>({required("content", &R::content, text()), required("triggerAt", &R::trigger_at, text()),
                             required("source", &R::source, source_record().kind()),
                             omittable("acknowledgeOnCreate", &R::acknowledge_on_create, codec::boolean())}));
    return record;
}

// In the object form either member may be missing, and an edit with neither still reads. The array
// form asks for 5 values, the three shared ones and both of these, so a member that is not given
// needs a null in its place.
const Record<EditReminderOperation>& edit_record() {
    using R = EditReminderOperation;
    static const Record<R> record(rules("struct EditReminderOperation", 5, "kind"),
                                  operation_fields<R>({omittable("content", &R::content, text()),
                                                       omittable("triggerAt", &R::trigger_at, text())}));
    return record;
}

// Read for the kind "acknowledge". The base generation is the schedule the sender refers to; it is
// only read here, not compared with the reminder's present one.
const Record<ScheduleReminderOperation>& schedule_record() {
    using R = ScheduleReminderOperation;
    static const Record<R> record(
        rules("struct ScheduleReminderOperation", 4, "kind"),
        operation_fields<R>({required("baseScheduleGeneration", &R::base_schedule_generation, u64())}));
    return record;
}

const Record<SnoozeReminderOperation>& snooze_record() {
    using R = SnoozeReminderOperation;
    static const Record<R> record(
        rules("struct SnoozeReminderOperation", 5, "kind"),
        operation_fields<R>({required("baseScheduleGeneration", &R::base_schedule_generation, u64()),
                             required("triggerAt", &R::trigger_at, text())}));
    return record;
}

// A delete has nothing beyond the shared fields, hence the empty list and the minimum of 3.
const Record<DeleteReminderOperation>& delete_record() {
    static const Record<DeleteReminderOperation> record(rules("struct DeleteReminderOperation", 3, "kind"),
                                                        operation_fields<DeleteReminderOperation>({}));
    return record;
}

// The records of the operations, in the order of the variant's alternatives.
template <class Operation>
const Record<Operation>& operation_record_of() {
    // Chosen at compile time, so each instance contains just its own return. An alternative added
    // to the variant needs a branch here, and its word in operation_tag, operation_record and
    // operation_kind.
    if constexpr (std::is_same_v<Operation, CreateReminderOperation>) return create_record();
    if constexpr (std::is_same_v<Operation, EditReminderOperation>) return edit_record();
    if constexpr (std::is_same_v<Operation, ScheduleReminderOperation>) return schedule_record();
    if constexpr (std::is_same_v<Operation, SnoozeReminderOperation>) return snooze_record();
    if constexpr (std::is_same_v<Operation, DeleteReminderOperation>) return delete_record();
}

// Reads one concrete operation and widens it to the variant. The record's error text is passed on
// unchanged.
template <class Operation>
base::Result<ReminderOperation> read_operation(const Json& value) {
    auto operation = operation_record_of<Operation>().read(value);
    if (!operation) return base::fail(std::move(operation.error()));
    return ReminderOperation(std::move(*operation));
}

// Expects a kind that operation_tag has already accepted, as operation_from_json ensures. The last
// return takes whatever is not one of the first four words, so a new kind must get its own test
// above it or it would be read as a delete.
base::Result<ReminderOperation> operation_record(std::string_view kind, const Json& value) {
    if (kind == "create") return read_operation<CreateReminderOperation>(value);
    if (kind == "edit") return read_operation<EditReminderOperation>(value);
    if (kind == "acknowledge") return read_operation<ScheduleReminderOperation>(value);
    if (kind == "snooze") return read_operation<SnoozeReminderOperation>(value);
    return read_operation<DeleteReminderOperation>(value);
}

// The value and its word are the same text, so reading serves as a check that the word is one of
// the five, and the result can be compared directly in operation_record.
const codec::Kind<std::string>& operation_tag() {
    static const auto kind = codec::words<std::string>({{"create", "create"},
                                                        {"edit", "edit"},
                                                        {"acknowledge", "acknowledge"},
                                                        {"snooze", "snooze"},
                                                        {"delete", "delete"}},
                                                       "variant identifier");
    return kind;
}

// An operation's object: "kind" first, then its record's fields.
void write_operation_text(const ReminderOperation& operation, base::JsonTextWriter& out) {
    out.begin_object();
    out.key("kind");
    out.string(operation_kind(operation));
    // The object is already open and holds the tag, so only the fields are written here, without
    // braces of their own. The decay strips the const reference from the visited type, which would
    // otherwise match none of the branches in operation_record_of.
    std::visit([&out](const auto& op) { operation_record_of<std::decay_t<decltype(op)>>().write_text_fields(op, out); },
               operation);
    out.end_object();
}

// Bundles the reader, the JSON value writer and the text writer of an operation, so that lists can
// treat the variant like any record. The lambda is there because to_json is overloaded and its
// bare name would not say which one is meant.
codec::Kind<ReminderOperation> operation_kind_of_value() {
    return {operation_from_json, [](const ReminderOperation& operation) { return to_json(operation); },
            write_operation_text};
}

// Reminders are a map by id while the other collections are lists, whose order is kept. The key of
// a reminder and the id inside it are read separately, and this table does not compare them.
const Record<ReminderAccountState>& account_record() {
    using R = ReminderAccountState;
    static const Record<R> record(
        rules("struct ReminderAccountState", 4),
        {required("reminders", &R::reminders, codec::map(reminder_record().kind())),
         required("pendingOperations", &R::pending_operations, codec::list(operation_kind_of_value())),
         required("modificationRecords", &R::modification_records, codec::list(modification_record().kind())),
         required("delivery", &R::delivery, delivery_record().kind()),
         field("tutorialHandoff", &R::tutorial_handoff, or_null(handoff_record().kind()))});
    return record;
}

// The version is read as a number and not compared here or in parse_state_file_text; a caller that
// depends on it has to check it against kReminderSchemaVersion.
const Record<ReminderStateFile>& file_record() {
    using R = ReminderStateFile;
    static const Record<R> record(rules("struct ReminderStateFile", 2),
                                  {required("schemaVersion", &R::schema_version, codec::u32()),
                                   required("accounts", &R::accounts, codec::map(account_record().kind()))});
    return record;
}

const Record<ReminderOperationResult>& operation_result_record() {
    using R = ReminderOperationResult;
    static const Record<R> record(
        rules("struct ReminderOperationResult", 5),
        {required("operationId", &R::operation_id, text()), required("reminderId", &R::reminder_id, text()),
         required(
             "outcome", &R::outcome,
             codec::words<ReminderOperationOutcome>({{ReminderOperationOutcome::Applied, "applied"},
                                                     {ReminderOperationOutcome::StaleGeneration, "stale_generation"},
                                                     {ReminderOperationOutcome::Deleted, "deleted"}},
                                                    "variant identifier")),
         required("replayed", &R::replayed, codec::boolean()),
         field("currentScheduleGeneration", &R::current_schedule_generation, or_null(u64()))});
    return record;
}

// The reminders arrive as a list here, not as the map by id that an account holds.
const Record<ReminderSnapshotResponse>& snapshot_record() {
    using R = ReminderSnapshotResponse;
    static const Record<R> record(
        rules("struct ReminderSnapshotResponse", 2),
        {required("reminders", &R::reminders, codec::list(reminder_record().kind())),
         required("modificationRecords", &R::modification_records, codec::list(modification_record().kind()))});
    return record;
}

}  // namespace

// ---- Operation accessors ------------------------------------------------------------

std::string_view operation_kind(const ReminderOperation& operation) {
    // Indexed by the variant's alternative number, so the words must stand in the order of its
    // types: a SnoozeReminderOperation has index 3 and gives "snooze". Reordering one without the
    // other would write operations under the wrong tag.
    constexpr std::string_view kWords[] = {"create", "edit", "acknowledge", "snooze", "delete"};
    return kWords[operation.index()];
}

// The lambda states its reference return type because a deduced one would be a copy, and the
// function would then return a reference to a dead temporary. The result refers into the operation
// and is valid only as long as that is.
const std::string& operation_id_of(const ReminderOperation& operation) {
    return std::visit([](const auto& op) -> const std::string& { return op.operation_id; }, operation);
}

const std::string& reminder_id_of(const ReminderOperation& operation) {
    return std::visit([](const auto& op) -> const std::string& { return op.reminder_id; }, operation);
}

const ReminderModificationActor& actor_of(const ReminderOperation& operation) {
    return std::visit([](const auto& op) -> const ReminderModificationActor& { return op.actor; }, operation);
}

// Whatever is not Recreated gives "deletion_won", so a third outcome would need its own branch.
std::string_view conflict_outcome_word(ReminderConflictOutcome outcome) {
    return outcome == ReminderConflictOutcome::Recreated ? "recreated" : "deletion_won";
}

// ---- Readers ---------------------------------------------------------------------------

base::Result<ReminderOperation> operation_from_json(const Json& value) {
    // Each failure below notes the JSON node at fault before returning, which lets
    // parse_state_file_text add a position to the message.
    if (!value.is_object() && !value.is_array()) {
        note_fault(value);
        return base::fail(base::invalid_type(value, "internally tagged enum ReminderOperation"));
    }
    const Json* tag = nullptr;
    // In an object the tag is found by its key wherever it stands; in an array it has to be the
    // first value. The pointer refers into the value, and null means that no tag was given, as
    // with an empty array. A "kind" holding null is found, and is left to the tag reader.
    if (value.is_object()) {
        auto found = value.find("kind");
        if (found != value.end()) tag = &*found;
    } else if (!value.empty()) {
        tag = &value[0];
    }
    if (tag == nullptr) {
        // A missing tag has no place of its own, so the end of the value is noted, where the
        // search for it ran out.
        note_fault(value, FaultNote::At::end);
        return base::fail(codec::missing_field("kind"));
    }
    auto kind = operation_tag().read(*tag);
    if (!kind) {
        note_fault(*tag);
        return base::fail(kind.error());
    }
    // The whole value is handed on, tag included; the operation's rules name "kind" as the tag
    // key, so it does not count as an unknown one.
    return operation_record(*kind, value);
}

// Uses the same operation reader as pendingOperations in the state file, so operations sent in a
// list and stored ones follow the same rules.
base::Result<std::vector<ReminderOperation>> operations_from_json(const Json& value) {
    return codec::list(operation_kind_of_value()).read(value);
}

base::Result<ReminderStateFile> state_file_from_json(const Json& value) { return file_record().read(value); }

base::Result<ReminderOperationResult> operation_result_from_json(const Json& value) {
    return operation_result_record().read(value);
}

base::Result<ReminderSnapshotResponse> snapshot_from_json(const Json& value) { return snapshot_record().read(value); }

// ---- The state file's text ------------------------------------------------------------

namespace {

// Which repeated keys a map allows: the account ids, and the reminder ids inside
// an account. Every other object is a record, where a repeat is refused.
bool repeat_allowed(const base::JsonPath& path) {
    // path = [.., "key"]: the object holding the repeat is path without its last element.
    const auto depth = path.size();
    // For example ["accounts", "a1"] has depth 2 and ["accounts", "a1", "reminders", "r1"] depth
    // 4, and both may repeat. ["accounts"] alone, or ["accounts", "a1", "delivery"], repeats a
    // record's member and is refused.
    if (depth == 2 && path[0] == "accounts") return true;
    if (depth == 4 && path[0] == "accounts" && path[2] == "reminders") return true;
    return false;
}

// Where the first repeat of the last key of `path` stands in the text.
std::optional<std::size_t> repeated_key_offset(std::string_view text, const Json& root, const base::JsonPath& path) {
    if (path.empty()) return std::nullopt;
    const Json* object = &root;
    // Walks to the object that holds the repeated key, stopping before the last element, which is
    // the key itself.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        if (object->is_object()) {
            auto found = object->find(path[i]);
            // The tree keeps one entry per key, so a path that led through an earlier, replaced
            // account may no longer exist. The error then goes out without a position.
            if (found == object->end()) return std::nullopt;
            object = &*found;
        } else if (object->is_array()) {
            std::size_t index = 0;
            try {
                // Path elements are texts, for arrays too. stoul throws for one that is no number
                // or is too large, and either case just means no position.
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
    // Occurrences count from 0, so 1 is the second standing of the key, the first that repeats it.
    return base::JsonTextPositions::index(text, root).key_of(*object, path.back(), 1);
}

}  // namespace

// The order of the checks decides which error is reported: repeated keys are refused before any
// record is read, so they win over a wrong type or a missing field elsewhere in the text.
base::Result<ReminderStateFile> parse_state_file_text(std::string_view text) {
    // Syntax errors of the parser already name their line and column.
    if (base::skip_utf8_bom(text).size() != text.size()) {
        return base::fail("byte-order mark before the JSON value" + base::text_position_suffix(text, 0));
    }
    auto parsed = base::parse_strict_json(text);
    if (!parsed) return base::fail(parsed.error());
    const Json& root = parsed->value;
    // An allowed repeat needs no action, as the parsed value already holds the later entry.
    for (const auto& path : parsed->repeated_keys) {
        // A file in the array form has no named maps: every repeat there is a record's.
        if (!root.is_object() || !repeat_allowed(path)) {
            const std::string key = path.empty() ? std::string() : path.back();
            std::string error = codec::duplicate_field(key);
            if (auto at = repeated_key_offset(text, root, path)) error += base::text_position_suffix(text, *at);
            return base::fail(std::move(error));
        }
    }
    FaultNote fault;
    // The lambda bounds the life of the scope: faults noted by the readers go to this variable
    // only while the file is being read, and the scope has ended before the note is examined.
    auto file = [&] {
        codec::FaultScope scope(fault);
        return state_file_from_json(root);
    }();
    // Success ends here, and so does a failure for which no node was noted; that one keeps its
    // plain message.
    if (file || fault.node == nullptr) return file;
    // Built only after a failure, so a good file does not pay for indexing its text. The noted
    // node points into the parsed value, which must stay alive and unchanged until the lookups
    // below are done.
    const auto positions = base::JsonTextPositions::index(text, root);
    std::optional<std::size_t> at;
    switch (fault.at) {
        case FaultNote::At::value: at = positions.start_of(*fault.node); break;
        case FaultNote::At::end: at = positions.end_of(*fault.node); break;
        case FaultNote::At::key: at = positions.key_of(*fault.node, fault.key); break;
    }
    // Without a position the error is still returned, just without the suffix.
    if (!at) return file;
    return base::fail(file.error() + base::text_position_suffix(text, *at));
}

namespace {

// The size of the last text of each kind. The texts change by an entry or two
// from one to the next; reserving that much at once spares growing a string of
// megabytes by doubling, which copies it again and again.
std::atomic<std::size_t> last_file_size{0};
// Kept apart from the file's size because the two differ widely: the file holds all accounts with
// indentation, an answer a single account in compact form.
std::atomic<std::size_t> last_answer_size{0};

void reserve_like_last(std::string& text, const std::atomic<std::size_t>& last) {
    // Relaxed order is enough, since the number is only a hint and no other data depends on it. A
    // stale value costs at most some memory or an extra growth of the string.
    const std::size_t size = last.load(std::memory_order_relaxed);
    // Adds a sixteenth and 1024 bytes of room: after a text of 1,600,000 bytes it reserves
    // 1,701,024. The first call finds 0 and reserves 1024.
    text.reserve(size + size / 16 + 1024);
}

}  // namespace

base::Result<std::string> state_file_text(const ReminderStateFile& file) {
    std::string text;
    reserve_like_last(text, last_file_size);
    // The writer reports text it cannot write by throwing; the catch turns that into a failed
    // result, and the partly written string is dropped.
    try {
        base::JsonTextWriter out(text, 2);
        file_record().write_text(file, out);
    } catch (const std::exception& error) {
        return base::fail(error.what());
    }
    // Reached only after a complete write, so a failed one does not leave a short length as the
    // next hint.
    last_file_size.store(text.size(), std::memory_order_relaxed);
    return text;
}

namespace {

// Runs the given writing step on a fresh compact writer and supplies what the answers share: the
// reservation, the error prefix and the size hint. The writer lives only inside the try block, so
// it is gone before the text is measured and returned.
template <class Write>
base::Result<base::JsonText> answer_text(Write write) {
    base::JsonText answer;
    reserve_like_last(answer.text, last_answer_size);
    try {
        base::JsonTextWriter out(answer.text);
        write(out);
    } catch (const std::exception& error) {
        return base::fail(std::string("JSON error: ") + error.what());
    }
    last_answer_size.store(answer.text.size(), std::memory_order_relaxed);
    return answer;
}

}  // namespace

base::Result<base::JsonText> account_state_text(const ReminderAccountState& account) {
    return answer_text([&account](base::JsonTextWriter& out) { account_record().write_text(account, out); });
}

base::Result<base::JsonText> sync_result_text(const ReminderAccountState& account,
                                              std::optional<ReminderConflictOutcome> outcome) {
    return answer_text([&](base::JsonTextWriter& out) {
        out.begin_object();
        out.key("account");
        // Writes the account as the value of the key just given, from the same table as the state
        // file, so a field added there appears in this answer too.
        account_record().write_text(account, out);
        out.key("conflictOutcome");
        // The key is written in both cases; no conflict shows as null, not as a missing member.
        if (outcome) {
            out.string(conflict_outcome_word(*outcome));
        } else {
            out.null();
        }
        out.end_object();
    });
}

// ---- Writers ---------------------------------------------------------------------------

Json to_json(const ReminderModificationActor& actor) { return actor_record().write(actor); }
Json to_json(const ReminderSource& source) { return source_record().write(source); }
Json to_json(const ReminderRevision& revision) { return revision_record().write(revision); }
Json to_json(const ReminderModificationRecord& record) { return modification_record().write(record); }
Json to_json(const Reminder& reminder) { return reminder_record().write(reminder); }

Json to_json(const ReminderOperation& operation) {
    Json json = Json::object();
    json["kind"] = std::string(operation_kind(operation));
    // write_into adds the fields to the object that already holds "kind", where the record's write
    // would produce a separate object without the tag.
    std::visit([&json](const auto& op) { operation_record_of<std::decay_t<decltype(op)>>().write_into(op, json); },
               operation);
    return json;
}

Json to_json(const ReminderDeliveryMember& member) { return member_record().write(member); }
Json to_json(const ReminderDeliveryState& delivery) { return delivery_record().write(delivery); }
Json to_json(const TutorialHandoff& handoff) { return handoff_record().write(handoff); }
Json to_json(const ReminderAccountState& account) { return account_record().write(account); }
Json to_json(const ReminderStateFile& file) { return file_record().write(file); }

// ---- Queries ------------------------------------------------------------------------------

const ReminderOperation* find_pending_operation(const std::vector<ReminderOperation>& pending,
                                                const ReminderOperation& operation) {
    // Only the id is compared, so an operation of another kind or with other content counts as the
    // same one if it shares the id. The returned pointer refers into the given list and is invalid
    // once that list grows or is destroyed.
    const auto& id = operation_id_of(operation);
    for (const auto& candidate : pending) {
        if (operation_id_of(candidate) == id) return &candidate;
    }
    return nullptr;
}

// A member noted at generation 2 finds nothing once the reminder stands at 3, just as if the
// reminder had been deleted; the caller cannot tell the two apart. The copy stays usable after the
// map changes.
std::optional<Reminder> resolve_delivery_member(const std::map<std::string, Reminder>& reminders,
                                                const ReminderDeliveryMember& member) {
    auto found = reminders.find(member.reminder_id);
    if (found == reminders.end() || found->second.schedule_generation != member.schedule_generation) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace reminders
