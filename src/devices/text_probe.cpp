#include "devices/text_probe.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/utf8.hpp"
#include "platform/unicode_case.hpp"

namespace devices {

namespace {

// How often a byte turns up in text, roughly: the lower, the rarer. The probe
// tests its two rarest bytes first.
int commonness(unsigned char c) {
    static constexpr std::string_view kByFrequency = " etaoinsrhldcumfpgwybvkxjqz";
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    const std::size_t at = kByFrequency.find(static_cast<char>(c));
    if (at != std::string_view::npos) return 100 - static_cast<int>(at);
    if (c >= '0' && c <= '9') return 60;
    if (c >= 0x80) return 50;
    return 40;
}

#if defined(__SSE2__)
using Bytes16 = char __attribute__((vector_size(16)));
// Sixteen byte-wide counters: unsigned, as a count may pass 127 and wraps only by design.
using Counts16 = unsigned char __attribute__((vector_size(16)));
Bytes16 load16(const char* at) {
    Bytes16 v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
Bytes16 splat16(char c) { return Bytes16{} + c; }
unsigned mask16(Bytes16 v) { return static_cast<unsigned>(__builtin_ia32_pmovmskb128(v)); }
#endif

}  // namespace

ProbeForm::ProbeForm(std::string form, bool fold_letters) : bytes(std::move(form)), folds(bytes.size(), '\0') {
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        if (fold_letters && bytes[k] >= 'a' && bytes[k] <= 'z') folds[k] = 0x20;
    }
    // The two rarest bytes, in order.
    std::vector<std::size_t> order(bytes.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return commonness(static_cast<unsigned char>(bytes[a])) < commonness(static_cast<unsigned char>(bytes[b]));
    });
    first = std::min(order[0], order[order.size() > 1 ? 1 : 0]);
    last = std::max(order[0], order[order.size() > 1 ? 1 : 0]);
}

std::uint64_t count_line_feeds(std::string_view text) {
    std::uint64_t count = 0;
    std::size_t at = 0;
#if defined(__SSE2__)
    const Bytes16 feed = splat16('\n');
    while (at + 16 <= text.size()) {
        // Each lane counts up to 255 of its places before the lanes are summed.
        const std::size_t rounds = std::min<std::size_t>((text.size() - at) / 16, 255);
        Counts16 lanes{};
        for (std::size_t r = 0; r < rounds; ++r, at += 16) {
            // A hit compares as all ones, 255 unsigned: taking it away adds one.
            lanes -= static_cast<Counts16>(load16(text.data() + at) == feed);
        }
        unsigned char sums[16];
        std::memcpy(sums, &lanes, sizeof sums);
        for (unsigned char lane : sums) count += lane;
    }
#endif
    for (; at < text.size(); ++at) count += text[at] == '\n' ? 1 : 0;
    return count;
}

std::optional<Probe> Probe::for_needle(std::string_view needle, bool ignore_case) {
    if (needle.empty() || !base::is_valid_utf8(needle)) return std::nullopt;
    // A replacement character also stands for bytes that are not UTF-8.
    if (needle.find("\xEF\xBF\xBD") != std::string_view::npos) return std::nullopt;
    if (!ignore_case) return Probe({ProbeForm(std::string(needle), false)}, true);
    // The rarer a probe's hits, the better: a run of three ASCII bytes, then a
    // character beyond ASCII with few sources, then shorter runs, then the
    // letters "i" and "k" through their sources.
    const std::string_view run = longest_ascii_run(needle);
    const bool run_is_needle = run.size() == needle.size();
    if (run.size() >= 3) return Probe({ProbeForm(std::string(run), true)}, run_is_needle);
    std::optional<Probe> best;
    int best_rank = 0;
    const auto consider = [&](Probe probe, int rank) {
        if (!best || rank < best_rank) {
            best = std::move(probe);
            best_rank = rank;
        }
    };
    if (!run.empty()) consider(Probe({ProbeForm(std::string(run), true)}, run_is_needle), run.size() == 2 ? 3 : 5);
    for (std::size_t at = 0; at < needle.size();) {
        const auto [c, length] = base::utf8_character_at(needle, at);
        at += length;
        if (auto probe = for_character(c)) {
            consider(std::move(*probe), c < 0x80 ? 6 : 1 + static_cast<int>(probe->forms_.size()) / 4);
        }
    }
    return best;
}

std::optional<Probe> Probe::for_character(char32_t c) {
    auto sources = platform::lowercase_sources(c);
    if (!sources || sources->empty() || sources->size() > kMaxForms) return std::nullopt;
    std::vector<ProbeForm> forms;
    for (char32_t source : *sources) forms.push_back(ProbeForm::character(base::utf8_of(source)));
    return Probe(std::move(forms), false);
}

std::size_t Probe::find(std::string_view text, std::size_t from) const {
    // A fixed number of forms lets the compiler keep every wanted byte in a register.
    switch (forms_.size()) {
        case 1: return find_among<1>(text, from);
        case 2: return find_among<2>(text, from);
        case 3: return find_among<3>(text, from);
        default: return find_among<kMaxForms>(text, from);
    }
}

template <std::size_t N>
std::size_t Probe::find_among(std::string_view text, std::size_t from) const {
    const std::size_t count = N == kMaxForms ? forms_.size() : N;
    std::size_t at = from + nearest_last_;  // where the forms' `last` bytes are looked for
#if defined(__SSE2__)
    // Bytes are compared sixteen places at a time once every form's first
    // tested byte lies inside the text.
    for (; at < widest_gap_ && at < text.size(); ++at) {
        for (const auto& form : forms_) {
            if (form.lies_at(text, from, at)) return at - form.last;
        }
    }
    if (at + 16 <= text.size()) {
        std::array<Bytes16, N> first_folds, first_bytes, last_folds, last_bytes;
        std::array<std::size_t, N> gaps{};
        for (std::size_t f = 0; f < count; ++f) {
            const auto& form = forms_[f];
            first_folds[f] = splat16(form.folds[form.first]);
            first_bytes[f] = splat16(form.bytes[form.first]);
            last_folds[f] = splat16(form.folds[form.last]);
            last_bytes[f] = splat16(form.bytes[form.last]);
            gaps[f] = form.last - form.first;
        }
        for (; at + 16 <= text.size(); at += 16) {
            unsigned hits = 0;
            const Bytes16 here = load16(text.data() + at);
            for (std::size_t f = 0; f < count; ++f) {
                const Bytes16 before = load16(text.data() + at - gaps[f]);
                hits |= mask16(static_cast<Bytes16>(((before | first_folds[f]) == first_bytes[f]) &
                                                    ((here | last_folds[f]) == last_bytes[f])));
            }
            while (hits != 0) {
                const std::size_t hit = at + static_cast<std::size_t>(__builtin_ctz(hits));
                for (const auto& form : forms_) {
                    if (form.lies_at(text, from, hit)) return hit - form.last;
                }
                hits &= hits - 1;
            }
        }
    }
#endif
    for (; at < text.size(); ++at) {
        for (const auto& form : forms_) {
            if (form.lies_at(text, from, at)) return at - form.last;
        }
    }
    return std::string_view::npos;
}

Probe::Probe(std::vector<ProbeForm> forms, bool proves_match) : forms_(std::move(forms)), proves_match_(proves_match) {
    nearest_last_ = forms_.front().last;
    for (const auto& form : forms_) {
        nearest_last_ = std::min(nearest_last_, form.last);
        widest_gap_ = std::max(widest_gap_, form.last - form.first);
    }
}

std::string_view Probe::longest_ascii_run(std::string_view needle) {
    std::string_view best;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= needle.size(); ++at) {
        const bool ends = at == needle.size() || static_cast<unsigned char>(needle[at]) >= 0x80 || needle[at] == 'k' ||
                          needle[at] == 'i';
        if (!ends) continue;
        if (at - start > best.size()) best = needle.substr(start, at - start);
        start = at + 1;
    }
    return best;
}

}  // namespace devices
