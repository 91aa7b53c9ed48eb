/*
 * Tests the two steps a probe passes before use. read_probe turns JSON into a Probe and judges
 * only its shape: keys, types and lengths, with an error text that names the problem.
 * validate_probe then checks the values of a probe that was read, and answers just yes or no. The
 * tests start from one good probe and spoil a single thing at a time.
 */
#include "pet_window/surface_probe.hpp"

#include <gtest/gtest.h>

namespace {

// A probe that passes both steps. It is built anew at each call, so a test may change its copy
// freely.
base::Json probe_object() {
    return {{"pet_id", "pet-1"},
            {"asset_state_id", "0123abcd"},
            {"generation", 7},
            {"observed_at_ms", 1700000000000},
            {"viewport", {408, 632}},
            {"dpr", 1.5},
            {"surfaces", {{{"kind", "pet"}, {"rect", {116, 340, 408, 632}}, {"ancestor_coverage", 1}}}}};
}

TEST(ProbeReader, ReadsTheObjectAndTheArrayFormAlike) {
    auto from_object = pet_window::read_probe(probe_object());
    ASSERT_TRUE(from_object) << from_object.error();
    // The array form has no names, so the order of the values decides which field each one fills,
    // and a surface inside it may be written the same way.
    base::Json array = base::Json::array(
        {"pet-1", "0123abcd", 7, 1700000000000, {408, 632}, 1.5, {base::Json::array({"pet", {116, 340, 408, 632}, 1})}});
    auto from_array = pet_window::read_probe(array);
    ASSERT_TRUE(from_array) << from_array.error();
    EXPECT_EQ(from_array->pet_id, from_object->pet_id);
    EXPECT_EQ(from_array->generation, 7u);
    EXPECT_EQ(from_array->surfaces.at(0).rect, from_object->surfaces.at(0).rect);
    EXPECT_TRUE(pet_window::validate_probe(*from_array));

    auto six = array;
    // The last element, the surfaces, is dropped. The length must be exactly seven, so one too
    // many is refused below as well.
    six.erase(six.size() - 1);
    EXPECT_EQ(pet_window::read_probe(six).error(), "invalid length 6, expected struct Probe with 7 elements");
    auto eight = array;
    eight.push_back(1);
    EXPECT_FALSE(pet_window::read_probe(eight));
}

TEST(ProbeReader, RefusesWhatIsNotExactlyTheRecord) {
    struct Case {
        const char* what;
        std::function<void(base::Json&)> change;
        std::string error_part;
    };
    // The two bad generations fail differently: -1 is a whole number outside the unsigned range,
    // an invalid value, while 1.5 is not a whole number at all, an invalid type.
    const std::vector<Case> cases = {
        {"extra key", [](base::Json& p) { p["scale"] = 1; }, "unknown field `scale`"},
        {"missing key", [](base::Json& p) { p.erase("dpr"); }, "missing field `dpr`"},
        {"negative generation", [](base::Json& p) { p["generation"] = -1; }, "invalid value"},
        {"fractional generation", [](base::Json& p) { p["generation"] = 1.5; }, "invalid type"},
        {"null text", [](base::Json& p) { p["pet_id"] = nullptr; }, "invalid type: null"},
        {"short rect", [](base::Json& p) { p["surfaces"][0]["rect"] = {1, 2, 3}; }, "invalid length 3"},
        {"long viewport", [](base::Json& p) { p["viewport"] = {1, 2, 3}; }, "invalid length 3"},
        {"surface of another type", [](base::Json& p) { p["surfaces"][0] = "pet"; }, "struct Surface"},
        {"not a record", [](base::Json& p) { p = 5; }, "struct Probe"},
    };
    for (const auto& c : cases) {
        auto probe = probe_object();
        c.change(probe);
        auto read = pet_window::read_probe(probe);
        ASSERT_FALSE(read) << c.what;
        // Only a part of the message is compared, which leaves the rest of its wording free to
        // change.
        EXPECT_NE(read.error().find(c.error_part), std::string::npos) << c.what << ": " << read.error();
    }
    // A surface can also be read on its own, here in the array form.
    auto surface = pet_window::read_surface(base::Json::array({"pet", {0, 0, 10, 10}, 1}));
    EXPECT_TRUE(surface);
}

TEST(ProbeBounds, HoldEveryLimit) {
    struct Case {
        const char* what;
        std::function<void(pet_window::Probe&)> change;
        bool valid;
    };
    // Most limits are tested on both sides. The generation runs from 1 to 2^53 - 1, the range in
    // which a double still holds every whole number exactly. Coverage may be 1 but not 1.0000001,
    // and a rect may reach 1000000 on either side of zero. Eight copies of the same surface pass,
    // so repeated kinds are allowed and only the number counts.
    const std::vector<Case> cases = {
        {"generation 0", [](auto& p) { p.generation = 0; }, false},
        {"generation 2^53", [](auto& p) { p.generation = std::uint64_t{1} << 53; }, false},
        {"generation 2^53-1", [](auto& p) { p.generation = (std::uint64_t{1} << 53) - 1; }, true},
        {"observed 0", [](auto& p) { p.observed_at_ms = 0; }, false},
        {"largest viewport", [](auto& p) { p.viewport = {100000, 100000}; }, true},
        {"viewport too wide", [](auto& p) { p.viewport = {100000.5, 10}; }, false},
        {"empty viewport", [](auto& p) { p.viewport = {0, 10}; }, false},
        {"dpr 16", [](auto& p) { p.dpr = 16; }, true},
        {"dpr 16.01", [](auto& p) { p.dpr = 16.01; }, false},
        {"pet id 128 bytes", [](auto& p) { p.pet_id = std::string(128, 'a'); }, true},
        {"pet id 129 bytes", [](auto& p) { p.pet_id = std::string(129, 'a'); }, false},
        {"no surfaces", [](auto& p) { p.surfaces.clear(); }, false},
        {"eight surfaces", [](auto& p) { p.surfaces.resize(8, p.surfaces[0]); }, true},
        {"nine surfaces", [](auto& p) { p.surfaces.resize(9, p.surfaces[0]); }, false},
        {"kind in capitals", [](auto& p) { p.surfaces[0].kind = "Pet"; }, false},
        {"unknown kind", [](auto& p) { p.surfaces[0].kind = "bubble"; }, false},
        {"zero-width rect", [](auto& p) { p.surfaces[0].rect = {0, 0, 0, 10}; }, false},
        {"widest rect", [](auto& p) { p.surfaces[0].rect = {-1000000, 0, 1000000, 1}; }, true},
        {"coverage 1", [](auto& p) { p.surfaces[0].ancestor_coverage = 1; }, true},
        {"coverage above 1", [](auto& p) { p.surfaces[0].ancestor_coverage = 1.0000001; }, false},
    };
    // Read once and copied for each case below, so that a change stays within its own case.
    const auto base_probe = *pet_window::read_probe(probe_object());
    for (const auto& c : cases) {
        auto probe = base_probe;
        c.change(probe);
        EXPECT_EQ(pet_window::validate_probe(probe), c.valid) << c.what;
    }
}

}  // namespace
