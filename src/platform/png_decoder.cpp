/*
 * Converts between PNG bytes and RGBA rasters through libpng's simplified API, which reports
 * failure by a zero return and a text inside its own image struct.
 */
#include "platform/png_decoder.hpp"

#include <png.h>

#include <cstring>

namespace platform {

base::Result<RgbaImage> decode_png_rgba(std::string_view bytes) {
    // The simplified API keeps libpng's longjmp error path inside libpng.
    png_image image;
    // libpng expects a zeroed struct with only the version set before reading begins.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        std::string message = image.message;
        png_image_free(&image);
        return base::fail(message);
    }
    // Must be set before PNG_IMAGE_SIZE, which computes from it: a 3 by 2 image needs 3 * 2 * 4 =
    // 24 bytes. The row stride of 0 below then means rows packed without gaps.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage decoded;
    decoded.width = image.width;
    decoded.height = image.height;
    decoded.pixels.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr) == 0) {
        std::string message = image.message;
        png_image_free(&image);
        return base::fail(message);
    }
    png_image_free(&image);
    return decoded;
}

base::Result<std::string> encode_png_rgba(const RgbaImage& image) {
    // Widening the width first keeps the product out of 32-bit arithmetic, which 70000 by 70000
    // pixels would overflow. libpng is given no buffer length, so this check is what keeps it
    // inside `pixels`.
    if (image.pixels.size() != std::size_t{image.width} * image.height * 4) {
        return base::fail("the pixels do not match the image's size");
    }
    png_image description;
    std::memset(&description, 0, sizeof description);
    description.version = PNG_IMAGE_VERSION;
    description.width = image.width;
    description.height = image.height;
    description.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer this call only works out the size; the second one writes.
    if (png_image_write_to_memory(&description, nullptr, &size, 0, image.pixels.data(), 0, nullptr) == 0) {
        return base::fail(description.message);
    }
    std::string bytes(size, '\0');
    if (png_image_write_to_memory(&description, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr) == 0) {
        return base::fail(description.message);
    }
    // The second call sets `size` to the bytes it wrote, so the string is cut to that.
    bytes.resize(size);
    return bytes;
}

}  // namespace platform
