#pragma once

namespace tarv {

// One visitor from several lambdas, for std::visit over a variant.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace tarv
