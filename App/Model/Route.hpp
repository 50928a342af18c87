#pragma once
// The page the main window shows. Cases with a payload carry one text (a
// platform id, a variable set id, a folder path); the others carry none, and
// equality and hashing look at the payload only for the cases that have one.
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace lirm {

class Route {
public:
    // In declared order. platform, varset and folder carry a payload.
    enum class Case {
        accounts,
        home,
        platform,
        varset,
        folder,
        varsets,
        activity,
        agent,
        scan,
        settings,
        tools
    };

    // The accounts page, the default.
    Route() = default;

    static Route accounts() { return Route(Case::accounts); }
    static Route home() { return Route(Case::home); }
    static Route platform(std::string id) { return Route(Case::platform, std::move(id)); }
    static Route varset(std::string id) { return Route(Case::varset, std::move(id)); }
    static Route folder(std::string path) { return Route(Case::folder, std::move(path)); }
    static Route varsets() { return Route(Case::varsets); }
    static Route activity() { return Route(Case::activity); }
    static Route agent() { return Route(Case::agent); }
    static Route scan() { return Route(Case::scan); }
    static Route settings() { return Route(Case::settings); }
    static Route tools() { return Route(Case::tools); }

    Case kind() const { return case_; }
    // The payload; empty for the cases without one.
    const std::string& payload() const { return payload_; }
    static bool hasPayload(Case kind);

    bool operator==(const Route& other) const;

private:
    explicit Route(Case kind, std::string payload = {}) : case_(kind), payload_(std::move(payload)) {}

    Case case_ = Case::accounts;
    std::string payload_;
};

} // namespace lirm

template <> struct std::hash<lirm::Route> {
    std::size_t operator()(const lirm::Route& route) const noexcept;
};
