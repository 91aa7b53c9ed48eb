/*
 * Turns the tutorial's JSON values into typed steps, actions and targets and back again, with an
 * error text naming what was wrong. Words are looked up by position: the index of a word in its
 * array is the enum's numeric value, so arrays and enums must keep the same order. Targets work
 * alike, with kTargetKeys and target_fields as two parallel lists. Reading stops at the first
 * error.
 */
#include "assistant/tutorial_records.hpp"

#include <set>

#include "shell/arguments.hpp"

namespace assistant {
namespace {

// Puts each word in backticks with a comma and a space between two of them, for the end of an
// error message.
template <std::size_t N>
std::string expected_list(const std::array<std::string_view, N>& words) {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) out += ", ";
        out += "`" + std::string(words[i]) + "`";
    }
    return out;
}

// Takes "summon" or {"summon": null}; any other shape is a type error, an unlisted word an unknown
// variant. Case counts. The word ask-typing is found in kStepWords at i = 2 and becomes
// Step::AskTyping, whose value is 2.
template <class E, std::size_t N>
base::Result<E> read_word(const base::Json& value, const std::array<std::string_view, N>& words,
                          std::string_view type_name) {
    const std::string* word = nullptr;
    if (value.is_string()) {
        word = value.get_ptr<const std::string*>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        word = &value.begin().key();
    } else {
        return base::fail(shell::invalid_type(value, "enum " + std::string(type_name)));
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (words[i] == *word) return static_cast<E>(i);
    }
    return base::fail("unknown variant `" + *word + "`, expected one of " + expected_list(words));
}

// Entry i here names the field at entry i of target_fields, and the array form of a target follows
// the same order, so a change must be made in both lists.
constexpr std::array<std::string_view, 10> kTargetKeys = {
    "accountId", "petId", "petName", "petPronoun", "sittingImage",
    "frontImage", "lowerLeftImage", "sittingVideo", "frontVideo", "lowerLeftVideo"};

std::array<std::string*, 10> target_fields(Target& t) {
    return {&t.account_id,    &t.pet_id,      &t.pet_name,         &t.pet_pronoun, &t.sitting_image,
            &t.front_image,   &t.lower_left_image, &t.sitting_video, &t.front_video, &t.lower_left_video};
}

}  // namespace

// A Step added without its word in kStepWords would read past the end of the array.
std::string_view step_word(Step step) { return kStepWords[static_cast<std::size_t>(step)]; }

std::optional<Step> step_named(std::string_view word) {
    for (std::size_t i = 0; i < kStepWords.size(); ++i) {
        if (kStepWords[i] == word) return static_cast<Step>(i);
    }
    return std::nullopt;
}

std::optional<Action> action_named(std::string_view word) {
    for (std::size_t i = 0; i < kActionWords.size(); ++i) {
        if (kActionWords[i] == word) return static_cast<Action>(i);
    }
    return std::nullopt;
}

base::Result<Step> read_step_value(const base::Json& value) { return read_word<Step>(value, kStepWords, "Step"); }

base::Result<Action> read_action_value(const base::Json& value) {
    return read_word<Action>(value, kActionWords, "Action");
}

base::Result<Target> read_target_value(const base::Json& value) {
    Target target;
    auto fields = target_fields(target);
    if (value.is_array()) {
        if (value.size() != kTargetKeys.size()) {
            return base::fail("invalid length " + std::to_string(value.size()) + ", expected struct Target with 10 elements");
        }
        for (std::size_t i = 0; i < kTargetKeys.size(); ++i) {
            if (!value[i].is_string()) return base::fail(shell::invalid_type(value[i], "a string"));
            *fields[i] = value[i].get<std::string>();
        }
    } else if (value.is_object()) {
        std::set<std::string_view> seen;
        for (auto it = value.begin(); it != value.end(); ++it) {
            // The array size, 10, stands for not found, since the valid indexes are 0 to 9.
            std::size_t index = kTargetKeys.size();
            for (std::size_t i = 0; i < kTargetKeys.size(); ++i) {
                if (kTargetKeys[i] == it.key()) index = i;
            }
            if (index == kTargetKeys.size()) {
                return base::fail("unknown field `" + it.key() + "`, expected one of " + expected_list(kTargetKeys));
            }
            if (!it.value().is_string()) return base::fail(shell::invalid_type(it.value(), "a string"));
            *fields[index] = it.value().get<std::string>();
            seen.insert(kTargetKeys[index]);
        }
        // Gaps are reported in the order of kTargetKeys, so an empty object complains of accountId
        // first.
        for (auto key : kTargetKeys) {
            if (!seen.contains(key)) return base::fail("missing field `" + std::string(key) + "`");
        }
    } else {
        return base::fail(shell::invalid_type(value, "struct Target"));
    }
    // Checked for both shapes once the fields are filled; the other nine strings are taken as they
    // come, empty ones included.
    if (target.pet_pronoun != "he" && target.pet_pronoun != "she" && target.pet_pronoun != "they") {
        return base::fail("unknown variant `" + target.pet_pronoun + "`, expected one of `he`, `she`, `they`");
    }
    return target;
}

base::Json target_json(const Target& target) {
    // target_fields needs a Target it may change, hence the copy.
    Target copy = target;
    auto fields = target_fields(copy);
    base::Json out = base::Json::object();
    for (std::size_t i = 0; i < kTargetKeys.size(); ++i) out[std::string(kTargetKeys[i])] = *fields[i];
    return out;
}

base::Json snapshot_json(const AssistantTutorialSnapshot& snapshot) {
    base::Json out = base::Json::object();
    out["version"] = 1;
    out["runEpoch"] = snapshot.run_epoch;
    out["runId"] = snapshot.run_id;
    out["step"] = std::string(step_word(snapshot.step));
    out["target"] = target_json(snapshot.target);
    return out;
}

}  // namespace assistant
