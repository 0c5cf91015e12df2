#pragma once
// Per-test surroundings: environment variables set or removed and restored
// afterwards; and the scratch folder of the test-support library.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "tests/support/files.hpp"

namespace tarv::test {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) put(name, value);
    }

    void set(const std::string& name, const std::string& value) {
        remember(name);
        put(name, value);
    }
    void unset(const std::string& name) {
        remember(name);
        put(name, std::nullopt);
    }

private:
    void remember(const std::string& name) {
        if (saved_.contains(name)) return;
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    static void put(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
        // An empty value removes the variable here, as Windows has no set-but-empty through the CRT.
        _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
#endif
    }

    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tarv::test
