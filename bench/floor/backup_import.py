"""The floor of the backup import: the same rewrite done by Python's sqlite3.

Reads the backup file as one parsed tree, then in one transaction drops the
indexes and insert triggers the plan names, deletes every table, inserts the
rows with executemany, builds the indexes and triggers again, runs the stored
rows' checks and commits. The plan (a JSON file written by the benchmark)
holds the statements and columns the desk's import uses, so both do the same
SQL. Prints the seconds it took on standard output.

Usage: python3 backup_import.py DATABASE BACKUP PLAN
"""
import json
import sqlite3
import sys
import time


def main():
    database, backup, plan_path = sys.argv[1:4]
    with open(plan_path, encoding="utf-8") as f:
        plan = json.load(f)
    db = sqlite3.connect(database, isolation_level=None)
    for pragma in plan["pragmas"]:
        db.execute(pragma)
    started = time.perf_counter()
    with open(backup, encoding="utf-8") as f:
        doc = json.load(f)
    now = int(time.time() * 1000)
    db.execute("BEGIN IMMEDIATE")
    try:
        for statement in plan["before"]:
            db.execute(statement)
        for table, columns in plan["tables"]:
            rows = doc.get(table)
            if not rows:
                continue
            names = [c for c, _ in columns]
            keys = [k for _, k in columns]
            stamps = [i for i, c in enumerate(names) if c in ("created_at", "updated_at")]
            insert = f"INSERT INTO {table} ({', '.join(names)}) VALUES ({', '.join('?' * len(names))})"

            def values(row):
                v = [row.get(k) for k in keys]
                for i in stamps:
                    if v[i] is None:
                        v[i] = now
                return v

            db.executemany(insert, map(values, rows))
        for statement in plan["after"]:
            db.execute(statement)
        db.execute("COMMIT")
    except BaseException:
        db.execute("ROLLBACK")
        raise
    print(f"{time.perf_counter() - started:.3f}")


if __name__ == "__main__":
    main()
