#pragma once
// Reading the words of one subcommand: options that take a value ("--account REF"
// or "--account=REF"), flags, the words after "--". A wrong command line is a
// UsageError, reported with exit code 2.
#include "LirmCore/Support/Error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

class UsageError : public Error {
public:
    // command: the subcommand whose help the message points to; empty for none.
    UsageError(std::string_view command, const std::string& message);
    const std::string& command() const { return command_; }

private:
    std::string command_;
};

class ArgumentReader {
public:
    ArgumentReader(std::string_view command, std::vector<std::string> words);

    bool atEnd() const { return next_ >= words_.size(); }
    const std::string& peek() const { return words_.at(next_); }
    std::string take() { return words_.at(next_++); }

    // The next word is "--": takes it.
    bool takeSeparator();
    // The next word is the flag: takes it.
    bool takeFlag(std::string_view flag);
    // The next word is the option ("--name value" or "--name=value"): takes it and
    // answers the value. A missing value is a UsageError.
    std::optional<std::string> takeValue(std::string_view option);
    // The next word looks like an option (starts with "-" and is not "-" alone).
    bool atOption() const;
    // Every word not read yet.
    std::vector<std::string> rest();

    [[noreturn]] void fail(const std::string& message) const;
    // Fails unless every word was read.
    void expectEnd() const;

private:
    std::string command_;
    std::vector<std::string> words_;
    std::size_t next_ = 0;
};

} // namespace lirm
