// tarv-mapgen: writes the placeholder map of the "Gateway" world as a PNG.

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/result.hpp"
#include "tools/mapgen/png_encode.hpp"
#include "tools/mapgen/terrain.hpp"

namespace {

constexpr std::uint32_t DEFAULT_SIZE = 8192;
// Both limits are inclusive. The map is square, so 16384 means 16384 x 16384 x 3 bytes, or 768 MiB
// of pixels before compression.
constexpr std::uint32_t MIN_SIZE = 16;
constexpr std::uint32_t MAX_SIZE = 16384;
constexpr unsigned MAX_THREADS = 256;

constexpr std::string_view USAGE = "usage: tarv-mapgen [--size N] [--threads N] OUT.png";

struct Options {
    std::uint32_t size = DEFAULT_SIZE;
    unsigned threads = 0;  // 0: one per core
    std::string out;
};

// Accepts plain decimal digits only. from_chars skips no spaces and takes no sign for an unsigned
// type, so "-5" and "+5" fail. Text such as "12k" parses but stops early, which the end check
// catches. A number too large for 32 bits is reported through ec and never wraps into the range.
tarv::Result<std::uint32_t> parse_count(std::string_view name, std::string_view text, std::uint32_t lo,
                                        std::uint32_t hi) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < lo || value > hi) {
        return tarv::fail(fmt::format("{} must be a whole number from {} to {}, got \"{}\"", name, lo, hi, text));
    }
    return value;
}

// Options and the output path may come in any order, and a repeated option keeps its last value.
// The word after an option is always taken as its value, so "--size --threads" fails in
// parse_count.
tarv::Result<Options> parse_args(const std::vector<std::string_view>& args) {
    Options opt;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--size" || arg == "--threads") {
            if (i + 1 == args.size()) {
                return tarv::fail(fmt::format("{} needs a value", arg));
            }
            const std::string_view text = args[++i];
            auto n =
                arg == "--size" ? parse_count(arg, text, MIN_SIZE, MAX_SIZE) : parse_count(arg, text, 1, MAX_THREADS);
            if (!n) {
                return tarv::fail(n.error());
            }
            (arg == "--size" ? opt.size : opt.threads) = *n;
        } else if (arg.starts_with("-") && arg.size() > 1) {
            return tarv::fail(fmt::format("unknown option \"{}\"", arg));
        } else if (!opt.out.empty()) {
            return tarv::fail(fmt::format("more than one output file (\"{}\", \"{}\")", opt.out, arg));
        } else {
            opt.out = arg;
        }
    }
    // An empty argument also ends here, since an empty path counts as not given.
    if (opt.out.empty()) {
        return tarv::fail("no output file given");
    }
    return opt;
}

// Readers (the build, a second build racing this one) see either no file or
// the complete one: the bytes go to a temporary beside the target first.
tarv::Status write_atomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The process id keeps two concurrent runs from writing the same temporary. Staying in the
    // target's directory keeps the rename within one file system.
    const std::string temp = fmt::format("{}.tmp.{}", path, ::getpid());
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) {
        return tarv::fail(fmt::format("create {}: {}", temp, tarv::last_os_error()));
    }
    // The steps short-circuit, so the first failure leaves its error code in place. The sync comes
    // before the rename, so the final name is not given to data that has yet to reach the disk.
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0 &&
                         ::fsync(::fileno(f)) == 0;
    // Saved before fclose, which may overwrite the error code. The value matters only if `written`
    // is false.
    const int write_error = tarv::last_os_error_code();
    if (std::fclose(f) != 0 || !written) {
        const int code = written ? tarv::last_os_error_code() : write_error;
        std::remove(temp.c_str());
        return tarv::fail(fmt::format("write {}: {}", temp, tarv::os_error_text(code)));
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        // Read before std::remove, which can set an error of its own.
        const int code = tarv::last_os_error_code();
        std::remove(temp.c_str());
        return tarv::fail(fmt::format("rename {} to {}: {}", temp, path, tarv::os_error_text(code)));
    }
    return {};
}

// Renders and encodes the whole image in memory, then writes it, so a failed encode never touches
// the output path. Returns the exit code.
int run(const Options& opt) {
    const auto started = std::chrono::steady_clock::now();
    // hardware_concurrency may return 0 when the core count is unknown, hence the floor of one.
    const unsigned threads = opt.threads != 0 ? opt.threads : std::max(1u, std::thread::hardware_concurrency());
    const std::uint32_t size = opt.size;
    auto png = tarv::mapgen::encode_png_rgb8(
        size, size,
        [size](std::uint32_t first, std::uint32_t rows, std::span<std::uint8_t> out) {
            tarv::mapgen::render_rows(size, first, rows, out);
        },
        threads);
    if (!png) {
        fmt::print(stderr, "tarv-mapgen: encode map: {}\n", png.error());
        return 1;
    }
    if (auto written = write_atomically(opt.out, *png); !written) {
        fmt::print(stderr, "tarv-mapgen: {}\n", written.error());
        return 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    fmt::print("tarv-mapgen: wrote {} ({}x{}, {} bytes) in {:.2f} s on {} threads\n", opt.out, size, size, png->size(),
               took.count(), threads);
    return 0;
}

}  // namespace

// Exit codes: 0 for success or help, 1 for a failure while making or writing the map, 2 for bad
// arguments. Help is recognised only as the sole argument.
int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        fmt::print("{}\n", USAGE);
        return 0;
    }
    auto opt = parse_args(args);
    if (!opt) {
        fmt::print(stderr, "tarv-mapgen: {}\n{}\n", opt.error(), USAGE);
        return 2;
    }
    // Catches what is not returned as a Result, such as a failed allocation for the large buffers.
    try {
        return run(*opt);
    } catch (const std::exception& e) {
        fmt::print(stderr, "tarv-mapgen: {}\n", e.what());
        return 1;
    }
}
