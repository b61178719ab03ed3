#!/usr/bin/env python3
"""Validates the --json outputs the tests collected against docs/schemas/.

    check_json_schemas.py SCHEMA_DIR OUTPUT_DIR

SCHEMA_DIR holds one NAME.schema.json per command (draft 2020-12) and common.schema.json, which
the others refer to. OUTPUT_DIR holds one folder per schema NAME, each with the JSON documents
the tests' command runs printed or wrote (tests/tool_runner.h puts them there). Every schema
must itself be a valid schema, every folder must have a schema and every document must validate.
Exit status 0 when all do, 1 otherwise, with one line per document that does not.
"""

import json
import pathlib
import sys

import jsonschema


def load_schemas(schema_dir):
    schemas = {}
    for path in sorted(schema_dir.glob("*.schema.json")):
        schema = json.loads(path.read_text())
        jsonschema.Draft202012Validator.check_schema(schema)
        schemas[path.name[: -len(".schema.json")]] = schema
    return schemas


def validator_for(schema, schemas):
    """A validator that resolves the schemas' references to one another by file name."""
    by_id = {s["$id"]: s for s in schemas.values()}
    try:
        import referencing  # jsonschema 4.18 and later

        registry = referencing.Registry().with_resources(
            (uri, referencing.Resource.from_contents(s)) for uri, s in by_id.items()
        )
        return jsonschema.Draft202012Validator(schema, registry=registry)
    except ImportError:
        resolver = jsonschema.RefResolver(schema["$id"], schema, store=by_id)
        return jsonschema.Draft202012Validator(schema, resolver=resolver)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 64
    schema_dir, output_dir = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    schemas = load_schemas(schema_dir)
    failures = 0
    checked = 0
    folders = sorted(p for p in output_dir.iterdir() if p.is_dir()) if output_dir.is_dir() else []
    for folder in folders:
        if folder.name not in schemas:
            print(f"{folder}: no schema {folder.name}.schema.json in {schema_dir}")
            failures += 1
            continue
        validator = validator_for(schemas[folder.name], schemas)
        for path in sorted(folder.glob("*.json")):
            checked += 1
            try:
                document = json.loads(path.read_text())
            except ValueError as e:
                print(f"{path}: not JSON: {e}")
                failures += 1
                continue
            errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
            for error in errors[:5]:
                # Under oneOf/anyOf the deepest reason says which key is wrong.
                error = jsonschema.exceptions.best_match([error])
                where = "/".join(str(p) for p in error.absolute_path) or "(top)"
                print(f"{path}: {where}: {error.message[:300]}")
            failures += 1 if errors else 0
    print(f"{checked} JSON outputs checked against {len(schemas)} schemas, {failures} failing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
