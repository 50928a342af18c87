#pragma once
// What one env entry is, as EnvClassifier decides it: a platform CLI's variable, a secret, a
// reference into the system, or plain configuration.
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace lirm {

struct EnvClass {
    // A variable a platform's manifest names (a token, an account field).
    struct Platform {
        std::string platform; // the platform id
        std::string role;     // the env role
        bool secret = false;  // PlatformManifest::isSecretRole of the role
        bool operator==(const Platform&) const = default;
    };
    // A secret recognised by its value or by its key.
    struct Secret {
        std::string reason;
        bool operator==(const Secret&) const = default;
    };
    // The value already points into the system ("lirm://…"): the whole value.
    struct Reference {
        std::string reference;
        bool operator==(const Reference&) const = default;
    };
    struct Config {
        bool operator==(const Config&) const = default;
    };

    std::variant<Platform, Secret, Reference, Config> value = Config{};

    static EnvClass platform(std::string platform, std::string role, bool secret) {
        return EnvClass{Platform{std::move(platform), std::move(role), secret}};
    }
    static EnvClass secret(std::string reason) { return EnvClass{Secret{std::move(reason)}}; }
    static EnvClass reference(std::string reference) { return EnvClass{Reference{std::move(reference)}}; }
    static EnvClass config() { return EnvClass{Config{}}; }

    // The case's payload, or nullptr for another case: `if (auto* p = c.as<EnvClass::Platform>())`.
    template <class Case> const Case* as() const { return std::get_if<Case>(&value); }

    // "platform", "secret", "reference" or "config".
    std::string_view label() const;
    // Secret cases, and platform cases whose role is secret.
    bool isSecret() const;

    bool operator==(const EnvClass&) const = default;
};

} // namespace lirm
