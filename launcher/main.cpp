#include "launcher/launcher.hpp"

int main(int argc, char** argv) {
    const auto args = tarv::launcher::native_arguments(argc, argv);
    return tarv::launcher::run_launcher(args);
}
