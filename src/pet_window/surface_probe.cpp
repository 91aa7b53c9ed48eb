/*
 * Turns the page's JSON into a Probe in two stages. Reading settles the shape: read_fields matches
 * keys or positions and hands each value to a typed reader through store, and the first error ends
 * the read. Validation then checks ranges, counts and surface kinds on the finished record.
 * read_probe does not call validate_probe, so a successful read alone says nothing about the
 * bounds.
 */
#include "pet_window/surface_probe.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <span>
#include <string_view>

#include "base/strict_json.hpp"

namespace pet_window {
namespace {

// 2^53 - 1 is the largest integer up to which a double holds each whole number exactly, so a
// larger number from a page script may already have been rounded.
constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;
// The order is part of the format: a key's index is the case number in read_probe and also its
// position in the array form. Reordering the keys without the switch would store values in the
// wrong fields. The same holds for kSurfaceKeys and read_surface.
constexpr std::array<std::string_view, 7> kProbeKeys = {"pet_id",   "asset_state_id", "generation", "observed_at_ms",
                                                         "viewport", "dpr",            "surfaces"};
constexpr std::array<std::string_view, 3> kSurfaceKeys = {"kind", "rect", "ancestor_coverage"};
constexpr std::array<std::string_view, 5> kSurfaceKinds = {"wellness_bubble", "tutorial_bubble", "skill_bubble",
                                                           "gmail_bubble", "pet"};

base::Result<std::string> text(const base::Json& value) {
    if (!value.is_string()) return base::fail(base::invalid_type(value, "a string"));
    return value.get<std::string>();
}

// A non-negative number is accepted whether the JSON value holds it as signed or unsigned. A
// negative one gets an error that quotes it, and a floating-point value, even 3.0, gets the type
// error.
base::Result<std::uint64_t> unsigned_integer(const base::Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        if (value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
        return base::fail("invalid value: integer `" + std::to_string(value.get<std::int64_t>()) + "`, expected u64");
    }
    return base::fail(base::invalid_type(value, "u64"));
}

// Whole numbers are accepted as well, so a dpr written as 2 reads as 2.0. Range checks are left to
// validation.
base::Result<double> number(const base::Json& value) {
    if (!value.is_number()) return base::fail(base::invalid_type(value, "f64"));
    return value.get<double>();
}

template <std::size_t N>
base::Result<std::array<double, N>> numbers(const base::Json& value) {
    const std::string expected = "an array of length " + std::to_string(N);
    if (!value.is_array()) return base::fail(base::invalid_type(value, expected));
    // The exact length is settled before the loop, so indexing stays in bounds and no element of
    // the result is left at its zero default.
    if (value.size() != N) return base::fail("invalid length " + std::to_string(value.size()) + ", expected " + expected);
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        auto read = number(value[i]);
        if (!read) return base::fail(read.error());
        out[i] = *read;
    }
    return out;
}

std::string one_of(std::span<const std::string_view> keys) {
    std::string out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) out += ", ";
        out += "`" + std::string(keys[i]) + "`";
    }
    return out;
}

// Reads a record given as an object with exactly `keys` or as an array of their
// values in that order; `assign(i, value)` reads the i-th field.
base::Status read_fields(const base::Json& value, std::string_view record, std::span<const std::string_view> keys,
                         const std::function<base::Status(std::size_t, const base::Json&)>& assign) {
    // In the array form position alone decides the field, so the length must match exactly before
    // the first value is assigned.
    if (value.is_array()) {
        if (value.size() != keys.size()) {
            return base::fail("invalid length " + std::to_string(value.size()) + ", expected struct " +
                              std::string(record) + " with " + std::to_string(keys.size()) + " elements");
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (auto read = assign(i, value[i]); !read) return read;
        }
        return base::ok();
    }
    if (!value.is_object()) return base::fail(base::invalid_type(value, "struct " + std::string(record)));
    // Members come in the object's own order, not that of the keys, so assign must not rely on
    // fields read earlier. With several faults, the first member met decides the error, and a
    // missing field is reported only if all present members were read.
    for (const auto& [key, member] : value.items()) {
        const auto found = std::find(keys.begin(), keys.end(), key);
        if (found == keys.end()) {
            return base::fail("unknown field `" + key + "`, expected one of " + one_of(keys));
        }
        if (auto read = assign(static_cast<std::size_t>(found - keys.begin()), member); !read) return read;
    }
    // The loop above has refused foreign keys; this one finds absent ones. Together they enforce
    // exactly the listed set.
    for (auto key : keys) {
        if (!value.contains(key)) return base::fail("missing field `" + std::string(key) + "`");
    }
    return base::ok();
}

template <class T, class Reader>
base::Status store(T& field, const base::Json& value, Reader reader) {
    auto read = reader(value);
    // On failure the field keeps its earlier value, and only the error text is passed on.
    if (!read) return base::fail(read.error());
    field = std::move(*read);
    return base::ok();
}

bool finite_in(double value, double low_exclusive, double high_inclusive) {
    // The lower bound is excluded and the upper one included: with bounds 0 and 16, a dpr of 16
    // passes and 0 fails.
    return std::isfinite(value) && value > low_exclusive && value <= high_inclusive;
}

}  // namespace

base::Result<Surface> read_surface(const base::Json& value) {
    Surface surface;
    auto read = read_fields(value, "Surface", kSurfaceKeys, [&](std::size_t i, const base::Json& field) {
        switch (i) {
            case 0: return store(surface.kind, field, text);
            case 1: return store(surface.rect, field, numbers<4>);
            // Only index 2 reaches the default, since read_fields passes no index beyond the key
            // list. A key added to the list needs its own case, or it would be stored here.
            default: return store(surface.ancestor_coverage, field, number);
        }
    });
    if (!read) return base::fail(read.error());
    return surface;
}

base::Result<Probe> read_probe(const base::Json& value) {
    Probe probe;
    // Reads a list of whatever length, the empty one included; the count is limited later in
    // validate_probe. One bad surface fails the whole probe.
    auto surfaces = [](const base::Json& field) -> base::Result<std::vector<Surface>> {
        if (!field.is_array()) return base::fail(base::invalid_type(field, "a sequence"));
        std::vector<Surface> out;
        for (const auto& item : field) {
            auto surface = read_surface(item);
            if (!surface) return base::fail(surface.error());
            out.push_back(std::move(*surface));
        }
        return out;
    };
    auto read = read_fields(value, "Probe", kProbeKeys, [&](std::size_t i, const base::Json& field) {
        switch (i) {
            case 0: return store(probe.pet_id, field, text);
            case 1: return store(probe.asset_state_id, field, text);
            case 2: return store(probe.generation, field, unsigned_integer);
            case 3: return store(probe.observed_at_ms, field, unsigned_integer);
            case 4: return store(probe.viewport, field, numbers<2>);
            case 5: return store(probe.dpr, field, number);
            default: return store(probe.surfaces, field, surfaces);
        }
    });
    if (!read) return base::fail(read.error());
    return probe;
}

// An empty list passes here, so the demand for at least one surface rests with validate_probe.
bool validate_surface_list(const std::vector<Surface>& surfaces) {
    for (const auto& surface : surfaces) {
        if (std::find(kSurfaceKinds.begin(), kSurfaceKinds.end(), surface.kind) == kSurfaceKinds.end()) return false;
        if (!is_valid_surface_rect(surface.rect)) return false;
        const double coverage = surface.ancestor_coverage;
        // The finite test is needed for NaN, which compares false against both bounds and would
        // otherwise pass.
        if (!std::isfinite(coverage) || coverage < 0.0 || coverage > 1.0) return false;
    }
    return true;
}

bool validate_probe(const Probe& probe) {
    // The size is counted in bytes, so an id with characters outside ASCII reaches the limit with
    // fewer than 128 characters.
    if (probe.pet_id.size() > 128) return false;
    // Zero is refused; it is also the value the field has before anything is read into it.
    if (probe.generation < 1 || probe.generation > kMaxSafeInteger) return false;
    if (probe.observed_at_ms < 1 || probe.observed_at_ms > kMaxSafeInteger) return false;
    if (!finite_in(probe.viewport[0], 0.0, 100000.0) || !finite_in(probe.viewport[1], 0.0, 100000.0)) return false;
    if (!finite_in(probe.dpr, 0.0, 16.0)) return false;
    // The count is checked before the surfaces are walked, so the walk covers at most 8.
    if (probe.surfaces.empty() || probe.surfaces.size() > 8) return false;
    return validate_surface_list(probe.surfaces);
}

}  // namespace pet_window
