#pragma once
// A request for the user to type a secret (a token, a secret variable's value)
// into the application's own window, so the value never passes through an AI
// agent; and where the entered value will go.
#include <string>
#include <variant>

namespace lirm {

// Equal when the case and all its texts are equal.
struct SecretTarget {
    // The value becomes a credential of that account, of that kind ("full" or
    // "read-only") and role.
    struct Credential {
        std::string accountRef;
        std::string kind;
        std::string role;
        bool operator==(const Credential&) const = default;
    };
    // The value becomes the secret variable `key` of that variable set.
    struct Variable {
        std::string varset;
        std::string key;
        bool operator==(const Variable&) const = default;
    };

    std::variant<Credential, Variable> value;

    static SecretTarget credential(std::string accountRef, std::string kind, std::string role) {
        return {Credential{std::move(accountRef), std::move(kind), std::move(role)}};
    }
    static SecretTarget variable(std::string varset, std::string key) {
        return {Variable{std::move(varset), std::move(key)}};
    }

    // The case's fields, or null for the other case.
    const Credential* asCredential() const { return std::get_if<Credential>(&value); }
    const Variable* asVariable() const { return std::get_if<Variable>(&value); }

    bool operator==(const SecretTarget&) const = default;
};

// Identified by `id` (a lower-case UUID text, also the key of its waiting
// caller); equal when every field is equal.
struct SecretPrompt {
    std::string id;
    // The sheet's headline and the explanation under it.
    std::string title;
    std::string message;
    SecretTarget target;
    // Asked for by an AI agent.
    bool fromAgent = false;

    bool operator==(const SecretPrompt&) const = default;
};

} // namespace lirm
