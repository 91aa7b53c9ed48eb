/*
 * Fills 16 bytes from getrandom, sets the version and variant bits and writes the bytes as
 * hyphenated hexadecimal; a failed read returns the errno text instead.
 */
#include "base/uuid.hpp"

#include "base/text.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/random.h>
#include <system_error>

namespace base {

Result<std::string> new_uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked when a signal arrives.
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            // An interrupted call delivered nothing, so the same request is repeated with `filled`
            // unchanged.
            if (errno == EINTR) continue;
            return fail(std::generic_category().message(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    // The masks keep the random low bits: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes
    // 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

    const std::span<const std::uint8_t> all(bytes);
    return base::hex_lower(all.subspan(0, 4)) + '-' + base::hex_lower(all.subspan(4, 2)) + '-' +
           base::hex_lower(all.subspan(6, 2)) + '-' + base::hex_lower(all.subspan(8, 2)) + '-' +
           base::hex_lower(all.subspan(10, 6));
}

}  // namespace base
