#pragma once
// The launcher tests' names for the test-support library's files and scratch
// folder.

#include "tests/support/files.hpp"

namespace tarv::launcher::testing {

using test::read_file;
using test::ScratchDir;
using test::write_file;

}  // namespace tarv::launcher::testing
