#pragma once

#include <cstddef>
#include <utility>

namespace renderer {

namespace detail {

/// Stands in for any one member's value in an aggregate's initializer.
struct AnyMember {
    template <class T>
    operator T() const; // only named in unevaluated checks
};

template <class T, std::size_t... I>
constexpr bool initializableWith(std::index_sequence<I...>) {
    return requires { T{(void(I), AnyMember{})...}; };
}

} // namespace detail

/// The number of non-static data members of the aggregate `T`: the most initializers its braces take.
/// A list that names a type's members checks itself against it with this, so that a member added to
/// the type and not to the list fails the build.
template <class T, std::size_t N = 0>
constexpr std::size_t memberCount() {
    if constexpr (detail::initializableWith<T>(std::make_index_sequence<N + 1>()))
        return memberCount<T, N + 1>();
    else
        return N;
}

} // namespace renderer
