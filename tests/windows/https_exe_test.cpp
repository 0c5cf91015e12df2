// The fetcher's HTTPS table (tests/launcher/https_fetch_cases.hpp) through
// tarv-fetch-probe.exe under Wine, so through the system's TLS: Wine's
// Schannel, which rests on GnuTLS.
//
// curl picks its way into Schannel by the version of Windows it runs on:
// from Windows 10 1809 on it describes the connection with SCH_CREDENTIALS
// (and offers TLS 1.3 from Windows 11 on), before that with SCHANNEL_CRED.
// Wine 8 reports Windows 7 unless told otherwise, so these runs have a Wine
// prefix of their own that reports Windows 11 (build 22631), the path of
// the players' systems; a second copy of the probe is shown Windows 7 there
// for what Wine only honours on the older path.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/launcher/https_fetch_cases.hpp"
#include "tests/support/files.hpp"
#include "tests/windows/wine.hpp"

namespace tarv::wine_test {
namespace {

namespace fs = std::filesystem;
namespace cases = launcher::https_cases;

const std::string PROBE = "tarv-fetch-probe.exe";
const std::string OLD_PATH_PROBE = "tarv-fetch-probe-win7.exe";

// Wine takes the version it reports from these keys when none is set for the
// program or the prefix; a version set for one program's name wins.
const std::string WINDOWS_VERSIONS = fmt::format(
    "REGEDIT4\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion]\n"
    "\"CurrentVersion\"=\"10.0\"\n"
    "\"CurrentMajorVersionNumber\"=dword:0000000a\n"
    "\"CurrentMinorVersionNumber\"=dword:00000000\n"
    "\"CurrentBuild\"=\"22631\"\n"
    "\"CurrentBuildNumber\"=\"22631\"\n\n"
    "[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\{}]\n"
    "\"Version\"=\"win7\"\n",
    OLD_PATH_PROBE);

// Rows that Wine 8 cannot play on the SCH_CREDENTIALS path: its Schannel
// ignores the TLS parameters there ("fixme:secur32:get_enabled_protocols
// handle TLS parameters") and speaks what its own settings allow, SSL 3.0 to
// TLS 1.2, whatever curl asks for. Windows 10 and 11 honour them.
const std::map<std::string, std::string> NOT_ON_WINE = {
    {"TLS 1.3 only", "Wine offers no TLS 1.3 here"},
    {"TLS 1.0 and 1.1 only", "Wine offers TLS 1.0 and 1.1 though curl leaves them out"},
};

fs::path tls_prefix() {
    const char* prefix = std::getenv("TARV_WINE_TLS_PREFIX");
    return prefix ? fs::path(prefix) : fs::path();
}

std::string first_line(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.pop_back();
    return line;
}

class FetchProbeUnderWine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!setup_problem().empty() || !tls_prefix().is_absolute()) return;
        folder_ = std::make_unique<test::ScratchDir>();
        const auto probe = windows_bin_dir() / PROBE;
        std::error_code ec;
        fs::copy_file(probe, folder_->path() / PROBE, ec);
        if (!ec) fs::copy_file(probe, folder_->path() / OLD_PATH_PROBE, ec);
        const auto versions = folder_->path() / "versions.reg";
        if (ec || !test::write_file(versions, WINDOWS_VERSIONS)) {
            ready_ = "cannot copy " + probe.string();
            return;
        }
        const auto imported = run_headless_in(tls_prefix(), "reg", {"import", wine_path(versions)});
        ready_ = imported.status == 0 ? "" : "reg import failed: " + imported.failure + imported.err;
    }
    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override {
        ASSERT_EQ(setup_problem(), "");
        ASSERT_TRUE(tls_prefix().is_absolute()) << "TARV_WINE_TLS_PREFIX is not set by the cross build's ctest";
        ASSERT_EQ(ready_, "");
    }

    // Runs `probe` against the case's host and checks its line and status
    // against what `client` prints.
    static void check(const cases::Case& c, const std::string& probe, cases::Client client) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        std::string problem;
        const auto host = cases::CaseHost::start(c, dir.path(), problem);
        ASSERT_NE(host, nullptr) << problem;
        std::vector<std::string> args;
        if (c.budget.count() > 0) args = {"--budget-ms", std::to_string(c.budget.count())};
        args.push_back(host->location());
        args.push_back(std::to_string(c.limit));
        if (host->ca_file()) args.push_back(wine_path(*host->ca_file()));

        const auto run = run_headless_in(tls_prefix(), wine_path(folder_->path() / probe), args);
        ASSERT_EQ(run.failure, "");
        const std::string line = first_line(run.out);
        const std::string expected = host->expected(client);
        EXPECT_TRUE(cases::line_matches(line, expected)) << line << "\nexpected: " << expected << "\n" << run.err;
        EXPECT_EQ(run.status, expected.starts_with("ok ") ? 0 : 1) << run.err;
    }

    static std::unique_ptr<test::ScratchDir> folder_;
    static std::string ready_;
};
std::unique_ptr<test::ScratchDir> FetchProbeUnderWine::folder_;
std::string FetchProbeUnderWine::ready_ = "not set up";

TEST_F(FetchProbeUnderWine, EveryCaseThatWineCanPlayOnWindows11) {
    for (const auto& c : cases::cases()) {
        if (const auto skip = NOT_ON_WINE.find(c.name); skip != NOT_ON_WINE.end()) {
            std::printf("not under Wine: %s (%s)\n", c.name, skip->second.c_str());
            continue;
        }
        check(c, PROBE, cases::Client::schannel);
    }
}

// On the older path Wine honours the protocols curl asks for: TLS 1.2 alone,
// since curl offers TLS 1.3 only from Windows 11 on.
TEST_F(FetchProbeUnderWine, TlsVersionsOnTheOlderPath) {
    int rows = 0;
    for (const auto& c : cases::cases()) {
        if (c.tls_versions.empty()) continue;
        check(c, OLD_PATH_PROBE, cases::Client::schannel_no_1_3);
        ++rows;
    }
    EXPECT_EQ(rows, 3);
}

}  // namespace
}  // namespace tarv::wine_test
