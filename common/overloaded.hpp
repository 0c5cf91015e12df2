#pragma once

namespace tarv {

// One visitor from several lambdas, for std::visit over a variant.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Clang 16 (the fuzz build) does not deduce an aggregate's arguments itself.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace tarv
