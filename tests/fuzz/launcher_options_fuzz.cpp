// The launcher's command line. Input: NUL-separated arguments, the program
// name first (an argument can hold no NUL).

#include <algorithm>

#include "launcher/options.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using tarv::launcher::NativeString;

// The search starts past the program name, so `args` must hold at least one element; splitting
// gives one piece even for empty input.
bool appears(const std::vector<NativeString>& args, std::string_view arg) {
    return std::any_of(args.begin() + 1, args.end(),
                       [&](const NativeString& a) { return tarv::launcher::native_equals(a, arg); });
}

// `part` keeps the order of `whole`, taking some of its elements.
bool is_subsequence(const std::vector<NativeString>& part, const std::vector<NativeString>& whole) {
    // Taking the earliest match for each element and stepping past it means no element of `whole`
    // is used twice: {a, a} against {a, b} fails, since the second search starts at b.
    auto it = whole.begin();
    for (const auto& p : part) {
        it = std::find(it, whole.end(), p);
        if (it == whole.end()) return false;
        ++it;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = tarv::fuzz::as_text(data, size);
    std::vector<NativeString> args;
    for (const auto& piece : tarv::fuzz::split_nul(bytes)) args.emplace_back(piece);

    const auto options = tarv::launcher::parse_launcher_options(args);
    if (!options) {
        const std::string& m = options.error();
        FUZZ_REQUIRE(m == "--manifest requires a URL or path" || m == "--install-dir requires a path" ||
                         m == "--current-version requires a version",
                     m);
        // A value can only be missing when its option comes last, so the message must open with
        // the final argument: {"x", "--manifest"} gives "--manifest requires a URL or path".
        FUZZ_REQUIRE(args.size() > 1 && m.starts_with(args.back() + " "), m);
        return 0;
    }
    // These checks run one way only, because a "--force" after "--" belongs to the overlay and
    // leaves the flag unset.
    FUZZ_REQUIRE(!options->force || appears(args, "--force"), bytes);
    FUZZ_REQUIRE(!options->no_launch || appears(args, "--no-launch"), bytes);
    FUZZ_REQUIRE(!options->allow_downgrade || appears(args, "--allow-downgrade"), bytes);
    // The macro evaluates its detail only on failure, which here implies a manifest is present, so
    // the dereference is valid.
    FUZZ_REQUIRE(!options->manifest || tarv::is_valid_utf8(*options->manifest), *options->manifest);
    FUZZ_REQUIRE(!options->current_version || tarv::is_valid_utf8(*options->current_version), bytes);
    FUZZ_REQUIRE(is_subsequence(options->overlay_args, args), bytes);

    // Everything after "--" goes to the overlay untouched, names included.
    std::vector<NativeString> passed{args.front(), NativeString("--")};
    passed.insert(passed.end(), args.begin() + 1, args.end());
    const auto after = tarv::launcher::parse_launcher_options(passed);
    FUZZ_REQUIRE(after.has_value(), after.error());
    FUZZ_REQUIRE(!after->force && !after->no_launch && !after->allow_downgrade && !after->manifest &&
                     !after->install_dir && !after->current_version,
                 bytes);
    // The four-iterator form also compares lengths, so a dropped or added argument fails too.
    FUZZ_REQUIRE(std::equal(after->overlay_args.begin(), after->overlay_args.end(), args.begin() + 1, args.end()),
                 bytes);
    return 0;
}
