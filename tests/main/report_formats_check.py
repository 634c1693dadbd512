#!/usr/bin/env python3
"""Checks a run's CSV and Prometheus outputs against its JSON report.

Usage: report_formats_check.py REPORT.json REPORT.csv REPORT.prom

The CSV must parse with the csv module, one row per line; the Prometheus
text must follow the text exposition format (names, HELP and TYPE before the
samples of their metric, a metric's samples together, label escapes, no
repeated series, a line feed after every line). Both must carry the JSON
report's figures for every key, and only those: with ReturningVisits and
NewVisits in the report, their columns and gauges too. Prints what is wrong
and exits 1, or exits 0.
"""
import csv
import io
import json
import re
import sys

METRIC_NAME = re.compile(r"[a-zA-Z_:][a-zA-Z0-9_:]*\Z")
LABEL_NAME = re.compile(r"[a-zA-Z_][a-zA-Z0-9_]*\Z")
TYPES = {"counter", "gauge", "histogram", "summary", "untyped"}
GAUGES = {"geotally_traffic_bytes": "Traffic", "geotally_requests": "Visits",
          "geotally_unique_visitors": "UniqueVisits",
          "geotally_returning_visitors": "ReturningVisits", "geotally_new_visitors": "NewVisits"}
FIGURES = ["Traffic", "Visits", "UniqueVisits"]
SPLIT = ["ReturningVisits", "NewVisits"]


class Invalid(Exception):
    pass


def read_json(path):
    def no_repeats(pairs):
        keys = [key for key, _ in pairs]
        if len(keys) != len(set(keys)):
            raise Invalid(f"{path}: a key repeated")
        return dict(pairs)
    with open(path, encoding="utf-8") as f:
        return json.load(f, object_pairs_hook=no_repeats)


def csv_key(key):
    """The key as the CSV shows it: control characters as U+FFFD."""
    return re.sub("[\x00-\x1f\x7f]", "\ufffd", key)


def figures_of(report):
    """The figures every key of the report has: the three, or the five of the split."""
    named = {tuple(figures) for figures in report.values()}
    if len(named) > 1:
        raise Invalid(f"json: keys with different figures {named}")
    if named and list(named.pop()) not in (FIGURES, FIGURES + SPLIT):
        raise Invalid("json: figures other than the report's")
    if any(all(name in figures for name in SPLIT) and
           figures["ReturningVisits"] + figures["NewVisits"] != figures["UniqueVisits"]
           for figures in report.values()):
        raise Invalid("json: returning and new visitors do not add up to the unique ones")
    split = any("NewVisits" in figures for figures in report.values())
    return FIGURES + SPLIT if split else FIGURES


def check_csv(path, report):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")  # fails on anything not UTF-8
    rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    if len(text.splitlines()) != len(rows):
        raise Invalid("csv: a row spans more than one line")
    figures = figures_of(report)
    if rows[0] != ["Key"] + figures:
        raise Invalid(f"csv: header {rows[0]}")
    seen = {}
    for row in rows[1:]:
        if len(row) != 1 + len(figures):
            raise Invalid(f"csv: row {row} has not {1 + len(figures)} fields")
        if row[0] in seen:
            raise Invalid(f"csv: key {row[0]!r} twice")
        seen[row[0]] = {name: int(value) for name, value in zip(figures, row[1:])}
    expected = {csv_key(key): figures for key, figures in report.items()}
    if seen != expected:
        raise Invalid(f"csv: {seen} is not the report's {expected}")


def read_label_value(text, at):
    """The value of a label from text[at] (after the opening quote) and where it ends."""
    value = []
    while True:
        if at >= len(text):
            raise Invalid("prometheus: label value without its closing quote")
        c = text[at]
        if c == '"':
            return "".join(value), at + 1
        if c == "\n":
            raise Invalid("prometheus: a line feed in a label value")
        if c == "\\":
            escaped = text[at + 1:at + 2]
            if escaped not in ("\\", '"', "n"):
                raise Invalid(f"prometheus: escape \\{escaped} in a label value")
            value.append("\n" if escaped == "n" else escaped)
            at += 2
        else:
            value.append(c)
            at += 1


def parse_sample(line):
    """(name, labels as a tuple of pairs, value) of one sample line."""
    match = re.match(r"[^{ ]+", line)
    name = match.group(0) if match else ""
    if not METRIC_NAME.match(name):
        raise Invalid(f"prometheus: metric name {name!r}")
    at, labels = len(name), []
    if line[at:at + 1] == "{":
        at += 1
        while line[at:at + 1] != "}":
            label = re.match(r"([^=]*)=\"", line[at:])
            if not label or not LABEL_NAME.match(label.group(1)):
                raise Invalid(f"prometheus: label in {line!r}")
            value, at = read_label_value(line, at + label.end())
            labels.append((label.group(1), value))
            if line[at:at + 1] == ",":
                at += 1
        at += 1
    fields = line[at:].split()
    if not line[at:at + 1] == " " or len(fields) not in (1, 2):
        raise Invalid(f"prometheus: value of {line!r}")
    return name, tuple(labels), float(fields[0])


def check_prometheus(path, report):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    if not text.endswith("\n"):
        raise Invalid("prometheus: the last line has no line feed")
    helped, typed, finished, series = set(), {}, set(), {}
    current = None
    for line in text[:-1].split("\n"):
        if line.startswith("# HELP ") or line.startswith("# TYPE "):
            words = line.split(" ", 3)
            name = words[2] if len(words) > 2 else ""
            if not METRIC_NAME.match(name) or name in finished or name == current:
                raise Invalid(f"prometheus: {line!r} after the samples of its metric")
            if words[1] == "HELP":
                if name in helped or re.search(r"\\[^\\n]", words[3] if len(words) > 3 else ""):
                    raise Invalid(f"prometheus: {line!r}")
                helped.add(name)
            else:
                if name in typed or len(words) != 4 or words[3] not in TYPES:
                    raise Invalid(f"prometheus: {line!r}")
                typed[name] = words[3]
            continue
        if line.startswith("#") or not line.strip():
            continue
        name, labels, value = parse_sample(line)
        if name != current:
            if name in finished:
                raise Invalid(f"prometheus: the samples of {name} are not together")
            if current:
                finished.add(current)
            current = name
        if (name, labels) in series:
            raise Invalid(f"prometheus: series {name}{labels} twice")
        series[(name, labels)] = value
    gauges = {name: figure for name, figure in GAUGES.items() if figure in figures_of(report)}
    for name, figure in gauges.items():
        if typed.get(name) != "gauge" or name not in helped:
            raise Invalid(f"prometheus: {name} lacks its HELP or its TYPE gauge")
        got = {dict(labels)["country"]: value for (metric, labels), value in series.items()
               if metric == name}
        expected = {key: float(figures[figure]) for key, figures in report.items()}
        if got != expected:
            raise Invalid(f"prometheus: {name} {got} is not the report's {expected}")
    if set(metric for metric, _ in series) - set(gauges) or set(typed) - set(gauges):
        raise Invalid("prometheus: metrics besides the report's gauges")


def main():
    report_path, csv_path, prometheus_path = sys.argv[1:4]
    try:
        report = read_json(report_path)
        check_csv(csv_path, report)
        check_prometheus(prometheus_path, report)
    except (Invalid, UnicodeDecodeError, csv.Error, ValueError) as error:
        print(error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
