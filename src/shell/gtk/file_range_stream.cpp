#include "shell/gtk/file_range_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include "shell/gtk/gobject_cast.hpp"

namespace shell::gtk {
namespace {

// GObject allocates and frees the instance; the descriptor's owner is built in
// it when the instance is initialised and destroyed when it is finalized.
struct FileRangeStream {
    GInputStream parent;
    base::UniqueFd fd;
    std::uint64_t offset;
    std::uint64_t remaining;
};

struct FileRangeStreamClass {
    GInputStreamClass parent_class;
};

GObjectClass* parent_class = nullptr;

// GIO runs this on a worker thread for WebKit's asynchronous reads (a regular
// file cannot be polled), so the main loop never waits on the disk.
gssize read_range(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
    auto* self = as<FileRangeStream>(stream);
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, self->remaining));
    if (wanted == 0) return 0;
    for (;;) {
        const ssize_t got = ::pread(self->fd.get(), buffer, wanted, static_cast<off_t>(self->offset));
        if (got == 0) {
            // The file was cut short after its length was announced: ending the body
            // here would hand the page a truncated file as if it were whole.
            g_set_error(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT,
                        "the file ended %" G_GUINT64_FORMAT " bytes before its announced length", self->remaining);
            return -1;
        }
        if (got > 0) {
            self->offset += static_cast<std::uint64_t>(got);
            self->remaining -= static_cast<std::uint64_t>(got);
            return got;
        }
        if (errno == EINTR) continue;
        const int failure = errno;
        g_set_error(error, G_IO_ERROR, g_io_error_from_errno(failure), "could not read the file: %s",
                    g_strerror(failure));
        return -1;
    }
}

gssize skip_range(GInputStream* stream, gsize count, GCancellable* cancellable, GError** error) {
    auto* self = as<FileRangeStream>(stream);
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    const std::uint64_t skipped = std::min<std::uint64_t>(count, self->remaining);
    self->offset += skipped;
    self->remaining -= skipped;
    return static_cast<gssize>(skipped);
}

gboolean close_range(GInputStream* stream, GCancellable*, GError**) {
    as<FileRangeStream>(stream)->fd.reset();
    return TRUE;
}

void finalize_range(GObject* object) {
    as<FileRangeStream>(object)->fd.~UniqueFd();
    parent_class->finalize(object);
}

// Registered by hand: the type macros expand to casts our warnings refuse.
GType file_range_stream_type() {
    static const GType type = g_type_register_static_simple(
        G_TYPE_INPUT_STREAM, "PemblyFileRangeStream", sizeof(FileRangeStreamClass),
        [](gpointer type_class, gpointer) {
            parent_class = as<GObjectClass>(g_type_class_peek_parent(type_class));
            auto* stream_class = as<GInputStreamClass>(type_class);
            stream_class->read_fn = read_range;
            stream_class->skip = skip_range;
            stream_class->close_fn = close_range;
            as<GObjectClass>(type_class)->finalize = finalize_range;
        },
        sizeof(FileRangeStream),
        [](GTypeInstance* instance, gpointer) {
            auto* self = as<FileRangeStream>(instance);
            new (&self->fd) base::UniqueFd();
            self->offset = 0;
            self->remaining = 0;
        },
        GTypeFlags{});
    return type;
}

}  // namespace

GInputStream* file_range_stream_new(base::UniqueFd file, std::uint64_t first, std::uint64_t length) {
    auto* self = as<FileRangeStream>(g_object_new(file_range_stream_type(), nullptr));
    self->fd = std::move(file);
    self->offset = first;
    self->remaining = length;
    return as<GInputStream>(self);
}

}  // namespace shell::gtk
