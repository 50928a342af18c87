"""Puts what the project reads beside what the readers people use read, and fails on every
difference that the corpus does not list as intended, with its reason, and on every listed
difference that is gone.

  differential.py env  --driver D --corpus C [--node-modules M]
  differential.py toml --driver D --corpus C

env: each snippet of C/env-snippets.json is read by the project and by python-dotenv
(without and with interpolation) and npm dotenv 16 and 18 (each without and with
dotenv-expand); each value of C/env-values.json is rendered by the project between two
other entries and must read back exactly, by the project and by every reader.
toml: each document of C/toml-documents.json is read by the project and by tomllib.

A corpus item may carry "differs": {reader or group: reason}. Exit status 0 when all is as
listed, 1 on any other difference, 77 (skipped) when a reader could not run: the readers
that could run are still compared, and what was skipped is said.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SKIPPED = 77

ENV_READERS = [
    "python-dotenv",
    "python-dotenv-interpolate",
    "dotenv16",
    "dotenv16-expand",
    "dotenv18",
    "dotenv18-expand",
]
GROUPS = {
    "all": ENV_READERS,
    "python": ["python-dotenv", "python-dotenv-interpolate"],
    "node": ["dotenv16", "dotenv16-expand", "dotenv18", "dotenv18-expand"],
    "expand": ["python-dotenv-interpolate", "dotenv16-expand", "dotenv18-expand"],
    "dotenv-expand": ["dotenv16-expand", "dotenv18-expand"],
    "plain": ["python-dotenv", "dotenv16", "dotenv18"],
}

# The readers' own programs see only this, so that expansion and command substitution
# find nothing of the machine's environment.
CLEAN_ENV = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}


def canonical(value):
    # Text equality of sorted JSON keeps true and 1 apart, which Python's == would not.
    return json.dumps(value, sort_keys=True, ensure_ascii=False)


def run_json(command, request, env=None):
    done = subprocess.run(
        command,
        input=json.dumps(request),
        capture_output=True,
        text=True,
        env=env,
        timeout=240,
    )
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(command), done.returncode, done.stderr.strip()))
    return json.loads(done.stdout)


def load(corpus, name):
    with open(os.path.join(corpus, name), encoding="utf-8") as f:
        items = json.load(f)
    names = [item["name"] for item in items]
    repeated = sorted({n for n in names if names.count(n) > 1})
    if repeated:
        raise SystemExit("%s names %s more than once" % (name, ", ".join(repeated)))
    return items


def listed(item, readers):
    """reader → reason for every reader the item lists as differing."""
    reasons = {}
    for name, reason in item.get("differs", {}).items():
        members = GROUPS.get(name, [name])
        for member in members:
            if member not in readers:
                raise SystemExit("%s lists unknown reader %s" % (item["name"], name))
            reasons[member] = reason
    return reasons


def show(value):
    return json.dumps(value, ensure_ascii=False)


class Outcome:
    def __init__(self):
        self.failures = []
        self.intended = 0
        self.agreed = 0

    def check(self, item, reader, expected, got, reasons, context=""):
        same = canonical(expected) == canonical(got)
        reason = reasons.get(reader)
        if same and reason is None:
            self.agreed += 1
        elif not same and reason is not None:
            self.intended += 1
        elif same:
            self.failures.append(
                "%s: %s now reads it as the project does; drop the listed difference (%s)%s"
                % (item["name"], reader, reason, context)
            )
        else:
            self.failures.append(
                "%s: %s differs%s\n    project: %s\n    %s: %s"
                % (item["name"], reader, context, show(expected), reader, show(got))
            )


def node_readers(args, skipped):
    node = shutil.which("node", path="/usr/bin:/bin:/usr/local/bin")
    if node is None:
        skipped.append("npm dotenv: node is not installed (install nodejs and npm)")
        return None
    modules = os.path.abspath(args.node_modules) if args.node_modules else None
    missing = [m for m in ("dotenv16", "dotenv18", "dotenv-expand11", "dotenv-expand1000")
               if not modules or not os.path.isdir(os.path.join(modules, m))]
    if missing:
        skipped.append("npm dotenv: %s not installed under %s (the npm set-up test installs them)"
                       % (", ".join(missing), modules))
        return None
    return lambda request: run_json([node, os.path.join(HERE, "node_readers.js"), modules], request, CLEAN_ENV)


def python_readers(skipped):
    # Debian's python-dotenv, read by Debian's Python whatever python3 comes first on PATH.
    probe = subprocess.run(["/usr/bin/python3", "-c", "import dotenv"], capture_output=True, env=CLEAN_ENV)
    if probe.returncode != 0:
        skipped.append("python-dotenv: /usr/bin/python3 cannot import dotenv (install python3-dotenv)")
        return None
    return lambda request: run_json(["/usr/bin/python3", os.path.join(HERE, "python_readers.py")], request, CLEAN_ENV)


def read_all(readers, texts):
    out = {}
    for read in readers:
        out.update(read({"texts": texts}))
    return out


def env(args):
    snippets = load(args.corpus, "env-snippets.json")
    values = load(args.corpus, "env-values.json")
    skipped = []
    readers = [r for r in (python_readers(skipped), node_readers(args, skipped)) if r is not None]
    outcome = Outcome()

    # Reading.
    texts = [s["text"] for s in snippets]
    project = run_json([args.driver, "env-parse"], {"texts": texts})
    others = read_all(readers, texts)
    for index, snippet in enumerate(snippets):
        reasons = listed(snippet, ENV_READERS)
        for reader in ENV_READERS:
            if reader in others:
                got = others[reader][index]
                outcome.check(snippet, reader, project[index]["values"], got.get("values", got), reasons)

    # Writing: the value between two neighbours, so that a form that runs on into the next
    # line shows too.
    neighbours = [["BEFORE", "before"], ["AFTER", 'after "it"']]
    pairs = [[neighbours[0], ["VALUE", v["value"]], neighbours[1]] for v in values]
    rendered = run_json([args.driver, "env-render"], {"pairs": pairs})
    expected = [{"BEFORE": "before", "VALUE": v["value"], "AFTER": 'after "it"'} for v in values]
    project = run_json([args.driver, "env-parse"], {"texts": rendered})
    others = read_all(readers, rendered)
    for index, value in enumerate(values):
        context = " reading back %s" % show(rendered[index])
        if canonical(project[index]["values"]) != canonical(expected[index]):
            outcome.failures.append("%s: the project does not read back its own rendering%s: %s"
                                    % (value["name"], context, show(project[index]["values"])))
        reasons = listed(value, ENV_READERS)
        for reader in ENV_READERS:
            if reader in others:
                got = others[reader][index]
                outcome.check(value, reader, expected[index], got.get("values", got), reasons, context)

    return report(outcome, skipped, "%d env snippets and %d rendered values" % (len(snippets), len(values)))


def tomllib_reading(text):
    import tomllib

    def plain(value):
        # Values outside the subset get a tag, so that they can never equal a project value.
        if isinstance(value, dict):
            return {k: plain(v) for k, v in value.items()}
        if isinstance(value, list):
            return [plain(v) for v in value]
        if isinstance(value, (str, bool, int)):
            return value
        return {"non-subset " + type(value).__name__: str(value)}

    try:
        return {"table": plain(tomllib.loads(text))}
    except tomllib.TOMLDecodeError as error:
        return {"error": str(error)}


def toml(args):
    documents = load(args.corpus, "toml-documents.json")
    outcome = Outcome()
    project = run_json([args.driver, "toml-parse"], {"texts": [d["text"] for d in documents]})
    for index, document in enumerate(documents):
        reasons = listed(document, ["tomllib"])
        ours = project[index]
        theirs = tomllib_reading(document["text"])
        # Both refusing agrees when they name the same line: they word their errors
        # differently.
        if "error" in ours and "error" in theirs:
            found = re.search(r"at line (\d+)", theirs["error"])
            ours = "refused on line %d" % ours["error"]["line"]
            theirs = "refused on line %s: %s" % (found.group(1) if found else "?", theirs["error"])
            if found and ours == "refused on line %s" % found.group(1):
                theirs = ours
        else:
            ours = ours.get("table", {"refused": ours.get("error")})
            theirs = theirs.get("table", {"refused": theirs.get("error")})
        outcome.check(document, "tomllib", ours, theirs, reasons)
    return report(outcome, [], "%d TOML documents" % len(documents))


def report(outcome, skipped, what):
    for failure in outcome.failures:
        print("FAIL " + failure)
    print("%s: %d readings agree, %d differ as listed, %d differ otherwise"
          % (what, outcome.agreed, outcome.intended, len(outcome.failures)))
    if outcome.failures:
        return 1
    if skipped:
        for reason in skipped:
            print("SKIPPED " + reason)
        return SKIPPED
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mode", choices=["env", "toml"])
    parser.add_argument("--driver", required=True)
    parser.add_argument("--corpus", default=os.path.join(HERE, "corpus"))
    parser.add_argument("--node-modules")
    args = parser.parse_args()
    sys.exit(env(args) if args.mode == "env" else toml(args))


if __name__ == "__main__":
    main()
