// What checking the installed executable against its record costs the
// launcher at every start: `damaged_executable` (read through the file
// system seam, SHA-256) over a copy of FILE in a scratch install folder.
// Prints the median and the fastest of RUNS in milliseconds of wall time;
// the first run reads from the disk unless the file was cached already.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "launcher/download/sha256.hpp"
#include "launcher/install/install.hpp"
#include "launcher/install/install_layout.hpp"
#include "launcher/release/manifest.hpp"
#include "launcher/system/file_system.hpp"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using namespace tarv::launcher;
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench-start-digest FILE [RUNS]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const std::string bytes = std::move(buffer).str();
    if (!in || bytes.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;
    const auto dir = fs::temp_directory_path() / ("tarv-start-digest-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / overlay_executable_name(), std::ios::binary) << bytes;
    std::ofstream(dir / VERSION_FILE, std::ios::binary)
        << *serialize_installed_version(InstalledVersion{"1.0.0", *sha256_hex(bytes)});

    auto& files = real_file_system();
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto damaged = damaged_executable(files, dir);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (damaged) {
            std::fprintf(stderr, "the copy counted as damaged\n");
            return 1;
        }
    }
    fs::remove_all(dir);
    std::sort(ms.begin(), ms.end());
    std::printf("%zu bytes: median %.1f ms, fastest %.1f ms over %d runs (%.0f MiB/s at the median)\n", bytes.size(),
                ms[ms.size() / 2], ms.front(), runs, bytes.size() / 1048576.0 / (ms[ms.size() / 2] / 1000.0));
    return 0;
}
