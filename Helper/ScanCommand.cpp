// lirm scan [PATH] [--no-git]: the env files below a folder and what is in them.
#include "Helper/HelperCommand.hpp"
#include "Helper/Support/AppConnection.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmIPC/IPCMessage.hpp"

namespace lirm {

namespace {

int runScan(ArgumentReader& arguments) {
    std::optional<std::string> path;
    bool checkGit = true;
    while (!arguments.atEnd()) {
        if (arguments.takeFlag("--no-git")) {
            checkGit = false;
        } else if (arguments.atOption()) {
            arguments.fail("Unknown option " + arguments.peek() + ".");
        } else if (path) {
            arguments.fail("Name one folder to scan.");
        } else {
            path = arguments.take();
        }
    }
    // The application's own working folder means nothing here: always send a
    // complete path.
    const std::string root = LirmPaths::absolute(path.value_or("."), HelperEnvironment::workingFolder());
    IPCClient client = AppConnection::connect();
    printAnswerText(client.call(IPCMethod::scan, JSONValue::object({{"path", root}, {"check_git", checkGit}}),
                                HelperTimeouts::standard),
                    "text");
    return 0;
}

} // namespace

extern const HelperCommand scanCommand{
    "scan",
    "Find env files below a folder and the secrets in them.",
    "lirm scan [PATH] [--no-git]",
    R"(Scans PATH (this folder when left out) up to six folders deep for env files
and lists every entry, with secrets shown only as previews, and the secrets that
occur in more than one place.

  --no-git   Skip the checks whether a file is ignored by git or a secret was
             ever committed.
)",
    runScan,
};

} // namespace lirm
