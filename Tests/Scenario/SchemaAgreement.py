"""The scenario JSON Schema and boardsim's parser give the same verdicts.

Run by CTest with Debian's python3-jsonschema:

    python3 SchemaAgreement.py SCHEMA BOARDSIM SCENARIO_DIR MALFORMED_TABLE

Checks:
  * the schema is a valid draft 2020-12 schema, and every object in it that does
    not map free keys (sensor ids, byte offsets) forbids unknown keys;
  * every shipped scenario is valid under the schema and boots (exit code 0);
  * every shipped scenario with a misspelt key added to any one of its objects is
    rejected by both, and boardsim names that key's JSON Pointer;
  * every malformed scenario of the table is rejected by both (exit code 2), and
    the place boardsim names lies at or below a place the schema complains about.
"""

import copy
import json
import os
import pathlib
import subprocess
import sys
import tempfile

import jsonschema

MISSPELT = "misspeltKey"


def pointer_tokens(pointer):
    if pointer == "":
        return []
    return [t.replace("~1", "/").replace("~0", "~") for t in pointer[1:].split("/")]


def pointer_of(tokens):
    return "".join("/" + str(t).replace("~", "~0").replace("/", "~1") for t in tokens)


def schema_error_paths(validator, document):
    """Every place the schema complains about, nested alternatives included."""
    paths = []
    pending = list(validator.iter_errors(document))
    while pending:
        error = pending.pop()
        paths.append([str(t) for t in error.absolute_path])
        pending.extend(error.context or [])
    return paths


def run_boardsim(boardsim, document_text, workdir, name):
    path = os.path.join(workdir, name + ".json")
    with open(path, "w", encoding="utf-8") as out:
        out.write(document_text)
    run = subprocess.run([boardsim, "boot", path], capture_output=True, text=True, check=False)
    pointer = None
    prefix = path + ": "
    if run.stderr.startswith(prefix):
        rest = run.stderr[len(prefix):]
        pointer = rest.split(": ", 1)[0] if rest.startswith("/") else ""
    return run, pointer


def objects_in(document, tokens=()):
    """The JSON Pointer tokens of every object in a document."""
    if isinstance(document, dict):
        yield list(tokens)
        for key, value in document.items():
            yield from objects_in(value, tokens + (key,))
    elif isinstance(document, list):
        for index, value in enumerate(document):
            yield from objects_in(value, tokens + (index,))


def schemas_in(schema, where="#"):
    if isinstance(schema, dict):
        yield where, schema
        for key, value in schema.items():
            yield from schemas_in(value, where + "/" + key)
    elif isinstance(schema, list):
        for index, value in enumerate(schema):
            yield from schemas_in(value, where + "/" + str(index))


class Checker:
    def __init__(self, schema_path, boardsim, workdir):
        with open(schema_path, encoding="utf-8") as f:
            self.schema = json.load(f)
        self.boardsim = boardsim
        self.workdir = workdir
        self.failures = []

    def fail(self, what):
        self.failures.append(what)

    def check_schema(self):
        jsonschema.Draft202012Validator.check_schema(self.schema)
        self.validator = jsonschema.Draft202012Validator(self.schema)
        if self.schema.get("$schema") != "https://json-schema.org/draft/2020-12/schema":
            self.fail("schema: not declared as draft 2020-12")
        for where, sub in schemas_in(self.schema):
            if sub.get("type") == "object" and sub.get("additionalProperties") is not False \
                    and "propertyNames" not in sub:
                self.fail(f"schema {where}: an object that does not forbid unknown keys")

    def check_shipped(self, name, document):
        errors = list(self.validator.iter_errors(document))
        if errors:
            self.fail(f"{name}: the schema rejects a shipped scenario: {errors[0].message}")
        run, _ = run_boardsim(self.boardsim, json.dumps(document), self.workdir, name)
        if run.returncode != 0 or run.stdout == "":
            self.fail(f"{name}: boardsim exit code {run.returncode}: {run.stderr.strip()}")

    def check_rejected(self, name, document, expected_pointer=None):
        paths = schema_error_paths(self.validator, document)
        if not paths:
            self.fail(f"{name}: the schema accepts it")
        run, pointer = run_boardsim(self.boardsim, json.dumps(document), self.workdir, name)
        if run.returncode != 2 or run.stdout != "" or pointer is None:
            self.fail(f"{name}: boardsim exit code {run.returncode}, "
                      f"{len(run.stdout)} characters of report, message {run.stderr.strip()!r}")
            return
        if expected_pointer is not None and pointer != expected_pointer:
            self.fail(f"{name}: boardsim names {pointer!r}, expected {expected_pointer!r}")
        tokens = pointer_tokens(pointer)
        if paths and not any(tokens[:len(p)] == p for p in paths):
            self.fail(f"{name}: boardsim names {pointer!r}, the schema complains about "
                      f"{sorted(set(pointer_of(p) for p in paths))}")


def main(schema_path, boardsim, scenario_dir, table_path):
    with tempfile.TemporaryDirectory(prefix="boardsim-schema-") as workdir:
        checker = Checker(schema_path, boardsim, workdir)
        checker.check_schema()

        shipped = sorted(p for p in pathlib.Path(scenario_dir).glob("*.json")
                         if not p.name.endswith(".schema.json"))
        if not shipped:
            checker.fail(f"no shipped scenarios in {scenario_dir}")
        misspelt = 0
        for path in shipped:
            with open(path, encoding="utf-8") as f:
                document = json.load(f)
            checker.check_shipped(path.stem, document)
            for n, tokens in enumerate(objects_in(document)):
                broken = copy.deepcopy(document)
                target = broken
                for token in tokens:
                    target = target[token]
                target[MISSPELT] = 1
                checker.check_rejected(f"{path.stem}-misspelt-{n}", broken, pointer_of(tokens + [MISSPELT]))
                misspelt += 1

        with open(table_path, encoding="utf-8") as f:
            table = json.load(f)
        judged = 0
        for row in table:
            if "scenario" not in row or "parserOnly" in row:
                continue  # not JSON, or a rule the schema cannot express
            expected = row["error"].split(": ", 1)[0] if row["error"].startswith("/") else None
            checker.check_rejected(row["name"], row["scenario"], expected)
            judged += 1

        for failure in checker.failures:
            print("FAIL", failure)
        print(f"{len(shipped)} shipped scenarios, {misspelt} misspelt keys, {judged} malformed scenarios judged")
        return 1 if checker.failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
