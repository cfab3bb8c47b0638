"""boardsim boot --json prints what the result's JSON Schema describes.

Run by CTest with Debian's python3-jsonschema:

    python3 ResultSchema.py SCHEMA BOARDSIM SCENARIO_DIR

Checks:
  * the schema is a valid draft 2020-12 schema; every object in it forbids keys it
    does not list and requires every key it lists, and every property says what it
    is, so the schema documents every field and a field it does not know fails;
  * for every shipped scenario, and for the default one with --s3 and with each
    --only, boardsim prints one JSON document on standard output and nothing on
    standard error, exits 0, and the document is valid under the schema.
"""

import json
import pathlib
import subprocess
import sys

import jsonschema


def schema_objects(node, path="#"):
    """Every object schema (a schema with "properties") in the schema, with its place."""
    if isinstance(node, dict):
        if "properties" in node:
            yield path, node
        for key, value in node.items():
            yield from schema_objects(value, f"{path}/{key}")
    elif isinstance(node, list):
        for index, value in enumerate(node):
            yield from schema_objects(value, f"{path}/{index}")


def main():
    schema_path, boardsim, scenario_dir = sys.argv[1:4]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    failures = []
    for place, obj in schema_objects(schema):
        if obj.get("additionalProperties") is not False:
            failures.append(f"{place}: does not forbid unknown keys")
        if sorted(obj.get("required", [])) != sorted(obj["properties"]):
            failures.append(f"{place}: does not require every key it lists")
        for key, prop in obj["properties"].items():
            if "description" not in prop:
                failures.append(f"{place}/properties/{key}: no description")

    runs = []
    shipped = sorted(p for p in pathlib.Path(scenario_dir).glob("*.json") if not p.name.endswith(".schema.json"))
    if not shipped:
        failures.append(f"no scenarios in {scenario_dir}")
    for scenario in shipped:
        runs.append([str(scenario)])
    default = str(pathlib.Path(scenario_dir) / "default.json")
    runs += [[default, "--s3"], [default, "--only", "fan"], [default, "--only", "ec"]]

    for arguments in runs:
        name = " ".join(pathlib.Path(a).name if a.endswith(".json") else a for a in arguments)
        run = subprocess.run([boardsim, "boot", "--json"] + arguments, capture_output=True, text=True, check=False)
        if run.returncode != 0 or run.stderr:
            failures.append(f"{name}: exit code {run.returncode}, standard error {run.stderr.strip()!r}")
            continue
        try:
            document = json.loads(run.stdout)
        except json.JSONDecodeError as error:
            failures.append(f"{name}: standard output is not one JSON document: {error}")
            continue
        for error in sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path)):
            place = "/" + "/".join(str(t) for t in error.absolute_path)
            failures.append(f"{name}: {place}: {error.message}")

    for failure in failures:
        print(failure)
    print(f"{len(runs)} boots checked against {schema_path}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
