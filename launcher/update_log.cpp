#include "launcher/update_log.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace tarv::launcher {
namespace {

// Line breaks of Unicode and the bidirectional embedding, override and
// isolate controls (U+202A-U+202E, U+2066-U+2069).
bool is_hidden_mover(char32_t c) {
    return c == 0x85 || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string escape_log_text(std::string_view message) {
    const std::string text = lossy_utf8(message);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t len = std::max<std::size_t>(1, utf8_sequence_length(text, i));
        const std::string_view seq(text.data() + i, len);
        i += len;
        // C0 controls, DEL, and the line breaks of Unicode (NEL, U+2028,
        // U+2029): each could end the line or move what a reader sees. The
        // backslash too, or a message could spell an escape it did not
        // contain; and the bidirectional controls, which reorder what a
        // reader sees of the rest of the line.
        if (c < 0x20 || c == 0x7F || c == '\\') {
            out += fmt::format("\\x{:02x}", c);
        } else if (const auto cp = utf8_code_point_at(seq, 0); cp && is_hidden_mover(cp->code_point)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp->code_point));
        } else {
            out += seq;
        }
    }
    return out;
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point now) {
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

std::string format_log_line(std::uint64_t seconds, std::string_view message) {
    return fmt::format("{} {}\n", seconds, escape_log_text(message));
}

std::filesystem::path prepare_overlay_log(FileSystem& fs, const std::filesystem::path& log_dir) {
    const auto current = log_dir / OVERLAY_LOG_FILE;
    const auto previous = log_dir / OVERLAY_PREVIOUS_LOG_FILE;
    if (!fs.exists(current)) return current;
    auto bytes = fs.read_file(current, OVERLAY_LOG_LIMIT + 1);
    if (!bytes) return current;
    if (bytes->size() <= OVERLAY_LOG_LIMIT) {
        (void)fs.rename_replacing(current, previous);
        return current;
    }
    bytes->resize(OVERLAY_LOG_LIMIT - OVERLAY_LOG_CUT_NOTE.size());
    *bytes += OVERLAY_LOG_CUT_NOTE;
    // The file itself stays: an overlay that still runs may hold it, and
    // the next start empties it.
    (void)fs.write_file_synced(previous, *bytes);
    return current;
}

void append_log(FileSystem& fs, const std::filesystem::path& log_dir, std::string_view message) {
    const auto line = format_log_line(unix_seconds(std::chrono::system_clock::now()), message);
    (void)fs.append_file(log_dir / LOG_FILE, line);
}

}  // namespace tarv::launcher
