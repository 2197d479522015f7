#pragma once

#include <ostream>

namespace quillet {
namespace {

// Table rows print as their names when a case fails, not as raw bytes.
template <class Case>
requires requires(const Case& c) {
    c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace
}  // namespace quillet
