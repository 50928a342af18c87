/*
 * Merges the process environment with the plan into one list of entries, then uses that list both
 * to look the program up and to start it. Checks that can refuse the run, such as building the
 * masker or an empty command, come before signals and files are touched. Failures inside the run
 * end in one handler that turns them into an exit code.
 */
#include "Helper/Support/PlanRunner.hpp"

#include "Helper/Support/ChildProcess.hpp"
#include "Helper/Support/ExitStatus.hpp"
#include "LirmIPC/GeneratedFiles.hpp"
#include "Helper/Support/ProgramSearch.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

extern char** environ;

namespace lirm::PlanRunner {

namespace {

std::string_view nameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// The first entry of that name wins. One without "=" is passed over by the size test, while
// "PATH=" gives an empty string: the program search takes that as the working folder, but nullopt
// as its default folders.
std::optional<std::string> valueIn(const std::vector<std::string>& entries, std::string_view name) {
    for (const std::string& entry : entries) {
        if (nameOf(entry) == name && entry.size() > name.size()) {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

void printWarnings(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) {
        std::fprintf(stderr, "lirm: %s\n", warning.c_str());
    }
}

} // namespace

// Names in both unset and env end up set, because env is appended last. With base A=1, B=2, unset
// B and env A=3, B=4 the result is A=3, B=4, with no name from env left twice.
std::vector<std::string> environment(const std::vector<std::string>& base, const ExecPlan& plan) {
    const std::set<std::string, std::less<>> removed(plan.unset.begin(), plan.unset.end());
    std::vector<std::string> out;
    out.reserve(base.size() + plan.env.size());
    for (const std::string& entry : base) {
        const std::string_view name = nameOf(entry);
        if (removed.find(name) == removed.end() && plan.env.find(std::string(name)) == plan.env.end()) {
            out.push_back(entry);
        }
    }
    // The search set is given its length, 2, because a plain literal would end at the NUL and only
    // "=" would be looked for.
    for (const auto& [name, value] : plan.env) {
        // A name that holds "=" or NUL cannot be put into an environment as itself.
        if (!name.empty() && name.find_first_of(std::string_view("=\0", 2)) == std::string::npos) {
            out.push_back(name + "=" + value);
        }
    }
    return out;
}

int run(const ExecPlan& plan) {
    try {
        std::vector<std::string> base;
        for (char** entry = environ; *entry; ++entry) {
            base.emplace_back(*entry);
        }
        const std::vector<std::string> entries = environment(base, plan);

        // Built before anything is written: should masking be unavailable, nothing
        // runs unmasked.
        std::optional<Masker> masker;
        // With nothing to mask the masker stays empty even when the plan asks for masking, so the
        // Unicode support is not needed for it.
        if (plan.maskOutput && !plan.mask.empty()) {
            masker.emplace(plan.mask);
        }
        if (plan.argv.empty() || plan.argv.front().empty()) {
            throw Error("The Lirm app sent an empty command.");
        }

        // Declared before the files, so it is destroyed after them and still exists while their
        // destructor runs.
        PlanSignals signals;
        GeneratedFiles files(plan.files);
        files.write();

        const std::string& name = plan.argv.front();
        // PATH comes from the merged entries, so a plan that sets or removes it also changes where
        // the program is found.
        const std::optional<std::string> program = ProgramSearch::find(name, valueIn(entries, "PATH"));
        if (!program) {
            std::fprintf(stderr, "lirm: %s: command not found\n", name.c_str());
            return ExitStatus::notFound;
        }
        printWarnings(plan.warnings);
        try {
            const int code = ChildProcess::run(*program, plan.argv, entries, masker);
            files.removeTemporary();
            return code;
        } catch (const LaunchFailure& failure) {
            std::fprintf(stderr, "lirm: %s\n", failure.what());
            // A name with "/" comes back from the search unchecked, so a missing "./tool" is first
            // noticed here and still gives the not-found code.
            return failure.errorNumber() == ENOENT ? ExitStatus::notFound : ExitStatus::cannotRun;
        }
    } catch (const std::exception& failure) {
        return ExitStatus::report(failure);
    }
}

} // namespace lirm::PlanRunner
