#pragma once

#include <ostream>

namespace quillet {
namespace {

// Table rows print as their names when a case fails, not as raw bytes. GoogleTest finds
// PrintTo by argument-dependent lookup, in the case type's own namespace only: a test
// whose cases live in a namespace nested deeper than quillet's unnamed one brings it in
// there with `using quillet::PrintTo;`.
template <class Case>
requires requires(const Case& c) {
    c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace
}  // namespace quillet
