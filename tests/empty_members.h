/*
 * Reports by position which callbacks of an aggregate are unset. empty_members gets the number of
 * members from field_count, which tries brace initialisation at compile time, then unpacks the
 * object with a structured binding of that many names and passes each member to note. It needs
 * C++20 for the requires expression.
 */
#pragma once

// Which callbacks of a struct of std::function members (a controller's view
// or ops) are empty, found by the struct's own members, so a member added
// later is checked without a list to keep.
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumivane::test {

namespace detail {

// A placeholder that claims to convert to whatever type a member has. The conversion has no body
// because it is used only inside a requires expression, which is never evaluated.
struct AnyField {
    template <typename T> operator T() const;
};

// The pack yields one placeholder per index; the comma operator drops the index itself.
template <typename T, std::size_t... I> constexpr bool brace_init_with(std::index_sequence<I...>) {
    return requires {
        T{(void(I), AnyField{})...};
    };
}

// The search runs downwards because an aggregate also accepts fewer initialisers than it has
// members: with three members 1, 2 and 3 all compile, and only the first hit from above is the
// count.
template <typename T, std::size_t N = 16> constexpr std::size_t field_count() {
    if constexpr (N == 0)
        return 0;
    else if constexpr (brace_init_with<T>(std::make_index_sequence<N>{}))
        return N;
    else
        return field_count<T, N - 1>();
}

template <typename F> struct is_function : std::false_type {};
template <typename R, typename... A> struct is_function<std::function<R(A...)>> : std::true_type {};

// Members of other types are passed over, but the caller has already counted them, so positions
// stay true. The branches must be constexpr because !f need not compile for every type.
template <typename F> void note(const F& f, std::size_t i, std::vector<std::size_t>& out) {
    if constexpr (is_function<F>::value) {
        if (!f)
            out.push_back(i);
    } else if constexpr (std::is_pointer_v<F>) {
        if (!f)
            out.push_back(i);
    }
}

} // namespace detail

// Positions (from 0, in declaration order) of the empty std::function and
// null pointer members of an aggregate of at most 15 members.
template <typename T> std::vector<std::size_t> empty_members(const T& t) {
    constexpr std::size_t n = detail::field_count<T>();
    // The search starts at 16, so a result of 16 means 16 or more members and is refused.
    static_assert(n > 0 && n < 16, "not an aggregate of up to 15 members");
    std::vector<std::size_t> out;
    // A fold over the comma operator runs from left to right, so i follows the declaration order.
    const auto each = [&out](const auto&... m) {
        std::size_t i = 0;
        (detail::note(m, i++, out), ...);
    };
    // A structured binding must name exactly as many members as there are, hence one branch per
    // count. A higher limit needs new branches, a higher starting N and a changed assertion.
    if constexpr (n == 1) {
        const auto& [m0] = t;
        each(m0);
    } else if constexpr (n == 2) {
        const auto& [m0, m1] = t;
        each(m0, m1);
    } else if constexpr (n == 3) {
        const auto& [m0, m1, m2] = t;
        each(m0, m1, m2);
    } else if constexpr (n == 4) {
        const auto& [m0, m1, m2, m3] = t;
        each(m0, m1, m2, m3);
    } else if constexpr (n == 5) {
        const auto& [m0, m1, m2, m3, m4] = t;
        each(m0, m1, m2, m3, m4);
    } else if constexpr (n == 6) {
        const auto& [m0, m1, m2, m3, m4, m5] = t;
        each(m0, m1, m2, m3, m4, m5);
    } else if constexpr (n == 7) {
        const auto& [m0, m1, m2, m3, m4, m5, m6] = t;
        each(m0, m1, m2, m3, m4, m5, m6);
    } else if constexpr (n == 8) {
        const auto& [m0, m1, m2, m3, m4, m5, m6, m7] = t;
        each(m0, m1, m2, m3, m4, m5, m6, m7);
    } else if constexpr (n == 9) {
        const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8] = t;
        each(m0, m1, m2, m3, m4, m5, m6, m7, m8);
    } else if constexpr (n == 10) {
        const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9] = t;
        each(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9);
    } else if constexpr (n == 11) {
        const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10] = t;
        each(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10);
    } else if constexpr (n == 12) {
        const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11] = t;
        each(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11);
    } else if constexpr (n == 13) {
        const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12] = t;
        each(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12);
    } else if constexpr (n == 14) {
        const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13] = t;
        each(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13);
    } else if constexpr (n == 15) {
        const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14] = t;
        each(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14);
    }
    // With three callbacks of which only the second is empty, the result is {1}.
    return out;
}

} // namespace lumivane::test
