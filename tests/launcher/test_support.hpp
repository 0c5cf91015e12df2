#pragma once
// The launcher tests' names for the test-support library's files and scratch
// folder.

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "launcher/download/sha256.hpp"
#include "tests/support/files.hpp"

namespace tarv::launcher::testing {

using test::read_file;
using test::ScratchDir;
using test::write_file;

// "version.json" as an install of `exe` as `version` writes it.
inline std::string installed_record(std::string_view version, std::string_view exe) {
    return fmt::format("{{\n  \"version\": \"{}\",\n  \"sha256\": \"{}\"\n}}", version, sha256_hex(exe).value_or(""));
}

}  // namespace tarv::launcher::testing
