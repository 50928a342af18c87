#pragma once
// The base of every error of the system. what() is the user-visible English text.
#include <stdexcept>
#include <string>

namespace lirm {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace lirm
