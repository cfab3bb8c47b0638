"""The scenario JSON Schema and boardsim's parser give the same verdicts.

Run by CTest with Debian's python3-jsonschema:

    python3 SchemaAgreement.py SCHEMA BOARDSIM SCENARIO_DIR MALFORMED_TABLE WELL_FORMED_TABLE

Checks:
  * the schema is a valid draft 2020-12 schema, and every object in it that does
    not map free keys (sensor ids, byte offsets) forbids unknown keys;
  * every shipped scenario, and every scenario of the well-formed table (the key
    forms no shipped scenario uses), is valid under the schema and accepted by
    boardsim validate (exit code 0);
  * each of them with a misspelt key added to any one of its objects is rejected
    by both, and boardsim names that key's JSON Pointer;
  * every malformed scenario of the table is rejected by both (exit code 2), and
    the place boardsim names lies at or below a place the schema complains about.

boardsim's verdicts come from one run of boardsim validate over every document.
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


def validate_all(boardsim, paths):
    """boardsim validate's verdict on each file, in one run: None for "ok", else the
    JSON Pointer it names ("" for the file as a whole)."""
    run = subprocess.run([boardsim, "validate", *paths], capture_output=True, text=True, check=False)
    lines = run.stdout.splitlines()
    verdicts = {}
    for path, line in zip(paths, lines):
        prefix = path + ": "
        if not line.startswith(prefix):
            verdicts[path] = "?" + line
            continue
        rest = line[len(prefix):]
        verdicts[path] = None if rest == "ok" else rest.split(": ", 1)[0] if rest.startswith("/") else ""
    return run.returncode, len(lines), verdicts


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
        self.pending = []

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

    def write(self, name, document):
        path = os.path.join(self.workdir, name + ".json")
        with open(path, "w", encoding="utf-8") as out:
            out.write(json.dumps(document))
        return path

    # boardsim's verdicts are collected and given by one run of boardsim validate
    # (settle); the schema's are taken at once.
    def check_shipped(self, name, document):
        errors = list(self.validator.iter_errors(document))
        if errors:
            self.fail(f"{name}: the schema rejects a shipped scenario: {errors[0].message}")
        self.pending.append((name, self.write(name, document), None, None))

    def check_rejected(self, name, document, expected_pointer=None):
        paths = schema_error_paths(self.validator, document)
        if not paths:
            self.fail(f"{name}: the schema accepts it")
        self.pending.append((name, self.write(name, document), paths, expected_pointer))

    def settle(self):
        files = [path for _, path, _, _ in self.pending]
        code, lines, verdicts = validate_all(self.boardsim, files)
        rejected = sum(1 for _, _, paths, _ in self.pending if paths is not None)
        if code != (2 if rejected else 0) or lines != len(files):
            self.fail(f"boardsim validate: exit code {code} and {lines} lines for {len(files)} files")
        for name, path, paths, expected_pointer in self.pending:
            pointer = verdicts.get(path, "?")
            if paths is None:
                if pointer is not None:
                    self.fail(f"{name}: boardsim refuses it at {pointer!r}")
                continue
            if pointer is None or pointer.startswith("?"):
                self.fail(f"{name}: boardsim accepts it ({pointer!r})")
                continue
            if expected_pointer is not None and pointer != expected_pointer:
                self.fail(f"{name}: boardsim names {pointer!r}, expected {expected_pointer!r}")
            tokens = pointer_tokens(pointer)
            if paths and not any(tokens[:len(p)] == p for p in paths):
                self.fail(f"{name}: boardsim names {pointer!r}, the schema complains about "
                          f"{sorted(set(pointer_of(p) for p in paths))}")
        self.pending = []


def check_accepted(checker, name, document):
    """Both accept it, and both refuse it with a misspelt key in any of its objects."""
    checker.check_shipped(name, document)
    misspelt = 0
    for n, tokens in enumerate(objects_in(document)):
        broken = copy.deepcopy(document)
        target = broken
        for token in tokens:
            target = target[token]
        target[MISSPELT] = 1
        checker.check_rejected(f"{name}-misspelt-{n}", broken, pointer_of(tokens + [MISSPELT]))
        misspelt += 1
    return misspelt


def main(schema_path, boardsim, scenario_dir, table_path, well_formed_path):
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
            misspelt += check_accepted(checker, path.stem, document)
        with open(well_formed_path, encoding="utf-8") as f:
            well_formed = json.load(f)
        for row in well_formed:
            misspelt += check_accepted(checker, row["name"], row["scenario"])

        with open(table_path, encoding="utf-8") as f:
            table = json.load(f)
        judged = 0
        for row in table:
            if "scenario" not in row or "parserOnly" in row:
                continue  # not JSON, or a rule the schema cannot express
            expected = row["error"].split(": ", 1)[0] if row["error"].startswith("/") else None
            checker.check_rejected(row["name"], row["scenario"], expected)
            judged += 1

        checker.settle()
        for failure in checker.failures:
            print("FAIL", failure)
        print(f"{len(shipped)} shipped and {len(well_formed)} well-formed scenarios, {misspelt} misspelt keys, "
              f"{judged} malformed scenarios judged")
        return 1 if checker.failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
