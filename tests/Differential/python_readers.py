"""Reads every text of {"texts": [...]} (standard input) with python-dotenv, without and
with its variable interpolation, and prints {"<reader>": [{"values": {...}}...]}. Each text
is read from a file, as applications read it: python-dotenv opens files with Python's
universal newlines, which is part of how it reads line ends.

A key python-dotenv lists without a value (a line with no "=") is kept as null, so that it
shows as a difference rather than disappearing."""
import json
import logging
import os
import sys
import tempfile

from dotenv import dotenv_values

# python-dotenv logs each line it cannot parse; what it read is what is compared.
logging.disable(logging.CRITICAL)


def read(path, interpolate):
    try:
        values = dotenv_values(dotenv_path=path, interpolate=interpolate, encoding="utf-8")
        return {"values": dict(values)}
    except Exception as error:  # a reader that fails is a reading like any other
        return {"error": "%s: %s" % (type(error).__name__, error)}


def main():
    request = json.load(sys.stdin)
    answer = {"python-dotenv": [], "python-dotenv-interpolate": []}
    with tempfile.TemporaryDirectory() as folder:
        for index, text in enumerate(request["texts"]):
            path = os.path.join(folder, "%d.env" % index)
            with open(path, "wb") as file:
                file.write(text.encode("utf-8", "surrogateescape"))
            answer["python-dotenv"].append(read(path, False))
            answer["python-dotenv-interpolate"].append(read(path, True))
    json.dump(answer, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
