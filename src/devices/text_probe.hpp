#pragma once
// Finding where a line may hold a needle in raw text, without decoding or lowering the
// text, and counting line feeds: the two loops that run over most of what grep reads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devices {

// One run of bytes a line must hold for the needle to be in it, compared byte
// by byte; a fold of 0x20 lets an ASCII letter match in either case.
struct ProbeForm {
    std::string bytes;
    std::string folds;
    std::size_t first = 0;  // the two bytes tested before the others
    std::size_t last = 0;

    ProbeForm(std::string form, bool fold_letters);

    // A character's bytes, its last two tested first: the end of a character tells
    // it apart better than its lead byte.
    static ProbeForm character(std::string bytes) {
        ProbeForm form(std::move(bytes), false);
        form.last = form.bytes.size() - 1;
        form.first = form.last > 0 ? form.last - 1 : 0;
        return form;
    }

    bool byte_matches(std::size_t k, char c) const { return static_cast<char>(c | folds[k]) == bytes[k]; }

    // Whether the form lies in `text` with its `last` byte at `at`, wholly after `from`.
    bool lies_at(std::string_view text, std::size_t from, std::size_t at) const {
        if (at < last || at - last < from || at - last + bytes.size() > text.size()) return false;
        const std::size_t start = at - last;
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            if (!byte_matches(k, text[start + k])) return false;
        }
        return true;
    }
};

// The line feeds in `text`. Numbering lines means counting every one of them, so
// this runs over most of what is searched and must keep up with the probe.
std::uint64_t count_line_feeds(std::string_view text);

// Finds the places in raw text where a line may hold the needle, without decoding
// or lowering the text: a line whose well-formed, lowered text holds the needle
// holds one of the probe's forms in its bytes. Lines found are then checked whole,
// unless the forms are the needle itself.
class Probe {
public:
    // Nothing when the needle's lines are only found by lowering the text.
    static std::optional<Probe> for_needle(std::string_view needle, bool ignore_case);

    // A probe for the characters that lower to `c`; nothing when they are not known.
    static std::optional<Probe> for_character(char32_t c);

    bool proves_match() const { return proves_match_; }

    // Where a form lies at or after `from` in `text`, or npos.
    std::size_t find(std::string_view text, std::size_t from) const;

private:
    // A character lowers to at most this many: more, and another part of the needle is looked for.
    static constexpr std::size_t kMaxForms = 8;

    // `find` for `N` forms, or for up to `N` when that is the most there can be.
    template <std::size_t N>
    std::size_t find_among(std::string_view text, std::size_t from) const;

    Probe(std::vector<ProbeForm> forms, bool proves_match);

    // The longest run of the lowered needle that only the same ASCII letters, in
    // either case, can lower to: no other character lowers to ASCII but the Kelvin
    // sign (to "k") and the dotted capital I (to "i" and a dot), so those two
    // letters end a run. A line whose lower case holds the needle holds the run.
    static std::string_view longest_ascii_run(std::string_view needle);

    std::vector<ProbeForm> forms_;
    bool proves_match_ = false;
    std::size_t nearest_last_ = 0;  // the smallest `last` of a form
    std::size_t widest_gap_ = 0;    // the largest distance between a form's two tested bytes
};

}  // namespace devices
